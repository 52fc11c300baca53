// Per-thread error information: the error object interfaces, the thread's
// slot, and ISupportErrorInfo.
//
// Each thread holds at most one error object. SetErrorInfo replaces it (null
// clears it); GetErrorInfo hands it to the caller and clears the slot, as COM
// does; PeekErrorInfo hands out a reference and leaves it in place, for a
// reader (the method trace) that must not take it from the client. The slot's
// reference is dropped when the thread ends.
#pragma once

#include <string_view>

#include "platform/com/Bstr.h"
#include "platform/com/Guid.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"

struct IErrorInfo : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{1CF2B120-547D-101B-8E65-08002B2BC2DF}");
  // The interface that defined the error (GUID_NULL when not set).
  [[nodiscard]] virtual HRESULT GetGUID(GUID* pGUID) = 0;
  // Each string getter hands out a new BSTR (null when the field was not set).
  [[nodiscard]] virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
  [[nodiscard]] virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
  [[nodiscard]] virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
  [[nodiscard]] virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{22F03340-547D-101B-8E65-08002B2BC2DF}");
  [[nodiscard]] virtual HRESULT SetGUID(REFGUID rguid) = 0;
  // Each string setter copies the zero-terminated text (null clears the field).
  [[nodiscard]] virtual HRESULT SetSource(LPOLESTR szSource) = 0;
  [[nodiscard]] virtual HRESULT SetDescription(LPOLESTR szDescription) = 0;
  [[nodiscard]] virtual HRESULT SetHelpFile(LPOLESTR szHelpFile) = 0;
  [[nodiscard]] virtual HRESULT SetHelpContext(DWORD dwHelpContext) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

// Implemented by objects whose interfaces leave error information after a
// failed call: S_OK for such an interface, S_FALSE otherwise.
struct ISupportErrorInfo : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{DF0B3D60-548F-101B-8E65-08002B2BC2DF}");
  [[nodiscard]] virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

inline constexpr IID IID_IErrorInfo = IErrorInfo::kIid;
inline constexpr IID IID_ICreateErrorInfo = ICreateErrorInfo::kIid;
inline constexpr IID IID_ISupportErrorInfo = ISupportErrorInfo::kIid;

// A new, empty error object (which also answers IErrorInfo). E_INVALIDARG for
// a null out pointer, E_OUTOFMEMORY.
[[nodiscard]] HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) noexcept;
// Makes perrinfo (may be null) the thread's error object, releasing the one
// before. dwReserved must be 0 (E_INVALIDARG).
[[nodiscard]] HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) noexcept;
// Takes the thread's error object: S_OK with it, or S_FALSE with null when
// there is none; the slot is empty afterwards. E_INVALIDARG for a null out
// pointer or dwReserved not 0.
[[nodiscard]] HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) noexcept;

namespace com {

// As GetErrorInfo, but the thread keeps its error object (the caller gets a
// reference of its own).
[[nodiscard]] HRESULT PeekErrorInfo(IErrorInfo** pperrinfo) noexcept;

// Fields of a new error object.
struct ErrorFields {
  GUID iid = GUID_NULL;
  std::u16string_view source;  // empty: not set
  std::u16string_view description;
  std::u16string_view helpFile;  // empty: not set
  DWORD helpContext = 0;
};

// Builds an error object from fields and makes it the thread's error
// information. E_OUTOFMEMORY when it cannot be made (the slot is then cleared).
[[nodiscard]] HRESULT SetThreadError(const ErrorFields& fields) noexcept;

// Adds a line ("\r\n" and line) to the description of the thread's error
// object, keeping its other fields; S_FALSE when the thread has none (or one
// that cannot be changed).
[[nodiscard]] HRESULT AppendErrorLine(std::string_view line) noexcept;

// The description of the thread's error object as UTF-8, taking the object
// (GetErrorInfo) or only reading it (peek); "" when there is none or it has no
// description.
std::string TakeErrorDescription();
std::string PeekErrorDescription();

}  // namespace com

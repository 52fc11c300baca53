// IDispatch, the late-bound calling interface of OLE Automation, with its
// argument and exception records, and a name-table lookup for implementers.
//
// A caller asks GetIDsOfNames for a member's DISPID and then calls Invoke with
// the arguments in reverse order of the member's parameters (rgvarg[0] is the
// last parameter).
#pragma once

#include <span>

#include "platform/com/Bstr.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

struct ITypeInfo;  // declared with the type-information runtime

using DISPID = LONG;
using MEMBERID = DISPID;
using LCID = DWORD;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

struct IDispatch : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{00020400-0000-0000-C000-000000000046}");
  // 1 when type information is available through GetTypeInfo, else 0.
  [[nodiscard]] virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
  [[nodiscard]] virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  // riid must be IID_NULL. Fills rgDispId[0] with the member's DISPID (and the
  // rest with the named parameters'); DISP_E_UNKNOWNNAME when a name is unknown.
  [[nodiscard]] virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                              DISPID* rgDispId) = 0;
  [[nodiscard]] virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                       DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                       UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};
inline constexpr IID IID_IDispatch = IDispatch::kIid;
inline constexpr IID IID_NULL = GUID_NULL;

namespace com {

// One member of an implementer's name table.
struct DispatchName {
  std::u16string_view name;
  DISPID id;
};

// GetIDsOfNames over a name table: the first name is looked up without regard
// to ASCII case, as OLE Automation does; named parameters are not supported
// (DISP_E_UNKNOWNNAME for cNames > 1, with DISPID_UNKNOWN for each of them).
// E_INVALIDARG for null arguments or cNames 0.
[[nodiscard]] HRESULT FindDispIds(std::span<const DispatchName> table, LPOLESTR* rgszNames, UINT cNames,
                                  DISPID* rgDispId) noexcept;

}  // namespace com

// The process's global interface table: an interface pointer kept under a
// cookie, so that any thread can fetch it later.
//
// Every thread of this platform shares one apartment model (calls are direct,
// never marshalled), so the table holds one reference per entry and hands out
// the interface asked for by QueryInterface on the stored pointer. Reached by
// CoCreateInstance of CLSID_StdGlobalInterfaceTable, which always gives the
// same process-wide object.
#pragma once

#include "platform/com/Guid.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"

struct IGlobalInterfaceTable : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{00000146-0000-0000-C000-000000000046}");
  // Stores pUnk (one reference) and gives a new non-zero cookie. E_INVALIDARG
  // for null arguments.
  [[nodiscard]] virtual HRESULT RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) = 0;
  // Drops the entry and its reference. E_INVALIDARG for an unknown cookie.
  [[nodiscard]] virtual HRESULT RevokeInterfaceFromGlobal(DWORD dwCookie) = 0;
  // The entry's object as riid (a new reference). E_INVALIDARG for an unknown
  // cookie; QueryInterface's failure otherwise.
  [[nodiscard]] virtual HRESULT GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) = 0;

 protected:
  ~IGlobalInterfaceTable() = default;
};
inline constexpr IID IID_IGlobalInterfaceTable = IGlobalInterfaceTable::kIid;
inline constexpr CLSID CLSID_StdGlobalInterfaceTable =
    com::MakeGuid("{00000323-0000-0000-C000-000000000046}");

namespace com {

// The process-wide table (not reference counted; it lives as long as the process).
IGlobalInterfaceTable* GlobalInterfaceTable() noexcept;

}  // namespace com

// Component categories: which classes implement (or require) a category, as
// the registry records it, reached through CoCreateInstance of
// CLSID_StdComponentCategoriesMgr for ICatInformation.
//
// A class implements category C when HKCR\CLSID\{class}\Implemented
// Categories\{C} exists, and requires it when ...\Required Categories\{C}
// exists. Category descriptions (HKCR\Component Categories) are not read.
#pragma once

#include "platform/com/Guid.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"

// Enumerates GUIDs (class identifiers here).
struct IEnumGUID : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{0002E000-0000-0000-C000-000000000046}");
  // Up to celt GUIDs into rgelt: S_OK when celt came, S_FALSE when fewer
  // (the end was reached). pceltFetched may be null only when celt is 1.
  [[nodiscard]] virtual HRESULT Next(ULONG celt, GUID* rgelt, ULONG* pceltFetched) = 0;
  [[nodiscard]] virtual HRESULT Skip(ULONG celt) = 0;
  [[nodiscard]] virtual HRESULT Reset() = 0;
  [[nodiscard]] virtual HRESULT Clone(IEnumGUID** ppenum) = 0;

 protected:
  ~IEnumGUID() = default;
};
using IEnumCLSID = IEnumGUID;
inline constexpr IID IID_IEnumGUID = IEnumGUID::kIid;

struct IEnumCATEGORYINFO;  // category descriptions are not offered

struct ICatInformation : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{0002E013-0000-0000-C000-000000000046}");
  // Not offered (E_NOTIMPL).
  [[nodiscard]] virtual HRESULT EnumCategories(DWORD lcid, IEnumCATEGORYINFO** ppenumCategoryInfo) = 0;
  // Not offered (E_NOTIMPL).
  [[nodiscard]] virtual HRESULT GetCategoryDesc(REFGUID rcatid, DWORD lcid, LPOLESTR* pszDesc) = 0;
  // The registered classes that implement at least one of rgcatidImpl and
  // require nothing outside rgcatidReq. cImplemented (ULONG)-1 skips the
  // first test, cRequired (ULONG)-1 the second. The classes are read now;
  // the enumerator keeps that list.
  [[nodiscard]] virtual HRESULT EnumClassesOfCategories(ULONG cImplemented, const CATID rgcatidImpl[],
                                                        ULONG cRequired, const CATID rgcatidReq[],
                                                        IEnumGUID** ppenumClsid) = 0;
  // S_OK when rclsid passes the tests of EnumClassesOfCategories, else S_FALSE.
  [[nodiscard]] virtual HRESULT IsClassOfCategories(REFCLSID rclsid, ULONG cImplemented,
                                                    const CATID rgcatidImpl[], ULONG cRequired,
                                                    const CATID rgcatidReq[]) = 0;
  // Not offered (E_NOTIMPL).
  [[nodiscard]] virtual HRESULT EnumImplCategoriesOfClass(REFCLSID rclsid, IEnumGUID** ppenumCatid) = 0;
  // Not offered (E_NOTIMPL).
  [[nodiscard]] virtual HRESULT EnumReqCategoriesOfClass(REFCLSID rclsid, IEnumGUID** ppenumCatid) = 0;

 protected:
  ~ICatInformation() = default;
};
inline constexpr IID IID_ICatInformation = ICatInformation::kIid;
inline constexpr CLSID CLSID_StdComponentCategoriesMgr =
    com::MakeGuid("{0002E005-0000-0000-C000-000000000046}");

namespace com {

// Creates the categories manager for riid (activation's factory uses it).
[[nodiscard]] HRESULT CreateComponentCategoriesManager(REFIID riid, void** ppv);

}  // namespace com

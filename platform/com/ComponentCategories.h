// Component categories: which classes implement (or require) a category, as
// the registry records it. The standard component categories manager
// (CoCreateInstance of CLSID_StdComponentCategoriesMgr) reads them through
// ICatInformation and writes them through ICatRegister; both are faces of
// one object.
//
// The registry layout:
//   HKCR\Component Categories\{C}                   the description of C in each
//                                                   locale, in a value named by the
//                                                   locale id in hex ("409")
//   HKCR\CLSID\{class}\Implemented Categories\{C}   the class implements C
//   HKCR\CLSID\{class}\Required Categories\{C}      the class requires C
// Category descriptions are written but not read. Writes go to the machine's
// classes (as every write through HKEY_CLASSES_ROOT does) in one locked
// update per call; a call that fails changes nothing.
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

using LCID = DWORD;

// One category to register: its description in one locale.
struct CATEGORYINFO {
  CATID catid;
  LCID lcid;
  OLECHAR szDescription[128];  // zero-terminated, or the whole array when it holds no zero
};

struct ICatRegister : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{0002E012-0000-0000-C000-000000000046}");
  // Writes each category's description under its locale id (a category
  // registered again keeps its other locales). E_INVALIDARG for a null list
  // with a count, or a description a registry value cannot hold.
  [[nodiscard]] virtual HRESULT RegisterCategories(ULONG cCategories, CATEGORYINFO rgCategoryInfo[]) = 0;
  // Removes each category's key with every description; a category that is
  // not registered is passed over.
  [[nodiscard]] virtual HRESULT UnRegisterCategories(ULONG cCategories, CATID rgcatid[]) = 0;
  // Records that rclsid implements each of rgcatid.
  [[nodiscard]] virtual HRESULT RegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories,
                                                            CATID rgcatid[]) = 0;
  // Removes those records, and the class's Implemented Categories key once it
  // is empty; the class key itself stays.
  [[nodiscard]] virtual HRESULT UnRegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories,
                                                              CATID rgcatid[]) = 0;
  // Not offered (E_NOTIMPL).
  [[nodiscard]] virtual HRESULT RegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories,
                                                           CATID rgcatid[]) = 0;
  // Not offered (E_NOTIMPL).
  [[nodiscard]] virtual HRESULT UnRegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories,
                                                             CATID rgcatid[]) = 0;

 protected:
  ~ICatRegister() = default;
};
inline constexpr IID IID_ICatRegister = ICatRegister::kIid;

inline constexpr CLSID CLSID_StdComponentCategoriesMgr =
    com::MakeGuid("{0002E005-0000-0000-C000-000000000046}");

namespace com {

// Creates the categories manager (ICatInformation and ICatRegister) for riid;
// activation's factory uses it.
[[nodiscard]] HRESULT CreateComponentCategoriesManager(REFIID riid, void** ppv);

}  // namespace com

// IProvideClassInfo and IProvideClassInfo2: a class's own type information,
// and a face that serves them from the class's registered type library.
//
//   class Widget : public com::Object<Widget, IWidget, com::ProvideClassInfo2Impl<Widget>> {
//    public:
//     com::ClassInfoCache& ClassInfo() {
//       static com::ClassInfoCache c(LIBID_X, 1, 3, CLSID_Widget);
//       return c;
//     }
//   };
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/com/Guid.h"
#include "platform/com/Object.h"
#include "platform/com/TypeInfo.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"

// IProvideClassInfo2::GetGUID kinds.
inline constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

struct IProvideClassInfo : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{B196B283-BAB4-101A-B69C-00AA00341D07}");
  // The type information of the object's class (its coclass).
  [[nodiscard]] virtual HRESULT GetClassInfo(ITypeInfo** ppTI) = 0;

 protected:
  ~IProvideClassInfo() = default;
};
inline constexpr IID IID_IProvideClassInfo = IProvideClassInfo::kIid;

struct IProvideClassInfo2 : IProvideClassInfo {
  static constexpr IID kIid = com::MakeGuid("{A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851}");
  // A GUID of the class by kind: GUIDKIND_DEFAULT_SOURCE_DISP_IID is the IID
  // of its default event interface.
  [[nodiscard]] virtual HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) = 0;

 protected:
  ~IProvideClassInfo2() = default;
};
inline constexpr IID IID_IProvideClassInfo2 = IProvideClassInfo2::kIid;

namespace com {

// The type information of one class, loaded on first use and kept for the
// life of the cache (a class keeps its cache in a static, so for the life of
// the module). A failed load is returned and tried again on the next call;
// the first success is kept. Loads run one at a time.
class ClassInfoCache {
 public:
  using Loader = HRESULT (*)(ITypeLib** ppTLib);

  // From the registry: LoadRegTypeLib(libid, major, minor, language-neutral).
  ClassInfoCache(REFGUID libid, WORD major, WORD minor, REFCLSID clsid) noexcept
      : m_libid(libid), m_major(major), m_minor(minor), m_clsid(clsid) {}
  // From a loader of the library's own.
  ClassInfoCache(Loader loader, REFCLSID clsid) noexcept : m_loader(loader), m_clsid(clsid) {}
  ClassInfoCache(const ClassInfoCache&) = delete;
  ClassInfoCache& operator=(const ClassInfoCache&) = delete;
  // Releases the kept type information. Libraries stay loaded for the life of
  // the process, so its code is still there at exit.
  ~ClassInfoCache() {
    if (m_info) m_info->Release();
  }

  // A new reference to the class's type information. E_POINTER for a null
  // out pointer; a failure of the load or of the lookup of the class (with
  // *ppTI null): TYPE_E_ELEMENTNOTFOUND when the library describes no class
  // of that CLSID.
  [[nodiscard]] HRESULT Get(ITypeInfo** ppTI) noexcept;

 private:
  // Held while the type information loads (registry files, a type library):
  // no fork waits for it. A child renews it on first use (m_generation: the
  // fork generation of the process it was last made new in); a load under
  // way in a parent thread at the fork is simply not there in the child,
  // which sees m_info unset and loads again.
  std::mutex m_mutex;
  std::atomic<std::uint32_t> m_generation{0};
  ITypeInfo* m_info = nullptr;
  GUID m_libid = GUID_NULL;
  WORD m_major = 0;
  WORD m_minor = 0;
  Loader m_loader = nullptr;
  CLSID m_clsid;
};

// GetGUID of a class without an event source: *pGUID is GUID_NULL and the
// result E_FAIL for GUIDKIND_DEFAULT_SOURCE_DISP_IID, E_INVALIDARG for any
// other kind. E_POINTER for a null pGUID.
[[nodiscard]] HRESULT GetGuidOfClassWithoutEvents(DWORD dwGuidKind, GUID* pGUID) noexcept;

// The IProvideClassInfo2 face of Derived, which gives `ClassInfoCache&
// ClassInfo()`. The face serves IProvideClassInfo too, listed first. It takes
// no object lock.
template <class Derived>
class ProvideClassInfo2Impl : public IProvideClassInfo2 {
 public:
  using ComInterfaces = Interfaces<Through<IProvideClassInfo, IProvideClassInfo2>, IProvideClassInfo2>;

  [[nodiscard]] HRESULT GetClassInfo(ITypeInfo** ppTI) override {
    return static_cast<Derived*>(this)->ClassInfo().Get(ppTI);
  }
  [[nodiscard]] HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) override {
    return GetGuidOfClassWithoutEvents(dwGuidKind, pGUID);
  }

 protected:
  ~ProvideClassInfo2Impl() = default;
};

}  // namespace com

// IClassFactory and a generic factory for an object-base class.
#pragma once

#include "platform/com/Object.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"

struct IClassFactory : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{00000001-0000-0000-C000-000000000046}");
  // A new object answering riid; with an outer unknown riid must be IUnknown.
  [[nodiscard]] virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  // Holds (TRUE) or lets go (FALSE) of the module, as a live object would.
  [[nodiscard]] virtual HRESULT LockServer(INT fLock) = 0;

 protected:
  ~IClassFactory() = default;
};
inline constexpr IID IID_IClassFactory = IClassFactory::kIid;

// The signature of a module's DllGetClassObject.
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);

namespace com {

// Class factory for T (an com::Object). Aggregation is allowed when T allows
// it (`static constexpr bool kAggregatable = true`), else refused with
// CLASS_E_NOAGGREGATION. The factory itself does not count as a live object:
// a module caches it, and only LockServer holds the module.
template <class T>
class ClassFactory final : public Object<ClassFactory<T>, IClassFactory> {
 public:
  static constexpr bool kCountsInModule = false;

  [[nodiscard]] HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) {
      if constexpr (!requires { T::kAggregatable; }) {
        return CLASS_E_NOAGGREGATION;
      } else if constexpr (!T::kAggregatable) {
        return CLASS_E_NOAGGREGATION;
      }
    }
    return CreateAggregatable<T>(outer, riid, ppv);
  }
  [[nodiscard]] HRESULT LockServer(INT lock) override {
    if (lock)
      ModuleAddRef();
    else
      ModuleRelease();
    return S_OK;
  }
};

}  // namespace com

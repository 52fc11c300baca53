// The COM object layers of the two node classes: _Driver puts the object
// root (reference count, QueryInterface over the faces, creation and final
// release) under a CDriver, _RepCap under a CRepCap.
//
//   class TorvaneOrx4n : public _Driver<TorvaneOrx4n, ITorvaneOrx4n, ...> { ... };
//
// Creation (com::CreateInstance) runs CDriver::FinalConstruct, which is
// InitializeIdentity, and fails when it fails; the last Release runs
// FinalRelease (TerminateIdentity on the driver, the release of the links on
// an instance) before the object is deleted. The references the node tree
// holds go through the same AddRef and Release.
//
// A driver and its inputs hold references on each other while the tree is
// built. So that a client that lets go of everything without Close leaves
// nothing behind, the release of a driver, and of an input still linked to
// one, asks the driver (under its lifetime lock) whether only its own tree
// would still hold it; if so the driver closes itself first, which breaks the
// cycle (CDriver::CloseUnheld). An aggregated driver leaves its lifetime to
// the outer object.
#pragma once

#include <mutex>

#include "framework/node/Driver.h"
#include "framework/node/RepCap.h"
#include "platform/com/Object.h"

template <class T, class... Faces>
class _Driver : public CDriver, public com::Object<T, Faces...> {
  using Root = com::Object<T, Faces...>;

 public:
  [[nodiscard]] HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return Root::QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return Root::AddRef(); }
  ULONG Release() override {
    if (this->GetOuterUnknown()) return Root::Release();
    std::unique_lock lock(GetLifetimeLock());
    const ULONG count = Root::RefCount();
    if (IsHeldOnlyByTree(count - 1)) {
      // The caller's reference keeps the object alive through the close.
      lock.unlock();
      CloseUnheld();
    } else if (count > 1) {
      return Root::Release();  // cannot reach 0: the lock outlives it
    } else {
      lock.unlock();  // the last reference: the object and its lock go
    }
    return Root::Release();
  }
  ULONG GetReferenceCount() const noexcept override { return Root::RefCount(); }
  void ReleaseCallReference() noexcept override {
    ULONG left = 0;
    if (this->GetOuterUnknown() || !Root::ReleaseKeeping(1, &left)) (void)Release();
  }
};

template <class T, class... Faces>
class _RepCap : public CRepCap, public com::Object<T, Faces...> {
  using Root = com::Object<T, Faces...>;

 public:
  [[nodiscard]] HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return Root::QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return Root::AddRef(); }
  ULONG Release() override {
    if (this->GetOuterUnknown()) return Root::Release();
    // While a reference besides the collection's remains, this release
    // cannot leave the tree alone holding the driver: nothing to ask.
    if (ULONG left = 0; Root::ReleaseKeeping(2, &left)) return left;
    // The root reference keeps the driver (and its lock) alive meanwhile.
    const com::ComPtr<CNode> root = GetRootReference();
    CDriver* driver = root ? root->GetDriver() : nullptr;
    if (!driver) return Root::Release();
    std::unique_lock lock(driver->GetLifetimeLock());
    const ULONG left = Root::Release();
    // Only the driver's collection holds this input now; does anything but
    // the tree (and the reference taken above) still hold the driver?
    if (left == 1 && driver->IsHeldOnlyByTree(driver->GetReferenceCount() - 1)) {
      lock.unlock();
      driver->CloseUnheld();
    }
    return left;
  }
  ULONG GetReferenceCount() const noexcept override { return Root::RefCount(); }
};

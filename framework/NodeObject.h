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
#pragma once

#include "framework/Driver.h"
#include "framework/RepCap.h"
#include "platform/com/Object.h"

template <class T, class... Faces>
class _Driver : public CDriver, public com::Object<T, Faces...> {
  using Root = com::Object<T, Faces...>;

 public:
  [[nodiscard]] HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return Root::QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return Root::AddRef(); }
  ULONG Release() override { return Root::Release(); }
};

template <class T, class... Faces>
class _RepCap : public CRepCap, public com::Object<T, Faces...> {
  using Root = com::Object<T, Faces...>;

 public:
  [[nodiscard]] HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return Root::QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return Root::AddRef(); }
  ULONG Release() override { return Root::Release(); }
};

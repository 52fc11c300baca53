// A VISA-COM session of this library's own in which a test double answers
// the interfaces it names, and the resource manager that opens such sessions:
// the driver's VISA-COM session runs on a real loopback resource while what
// it forwards to those interfaces is recorded. Register the manager with
// SplicingRegistration after the library's own classes are registered (the
// class registered last is the one created).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/visa/ResourceManager.h"
#include "platform/visa/VisaCom.h"

namespace orxtest {

// The double and the interfaces it answers in place of the real session.
struct Splice {
  IUnknown* stand = nullptr;
  std::vector<IID> iids;
};

// The splice that the next sessions opened are given.
inline Splice& CurrentSplice() {
  static Splice splice;
  return splice;
}

class SplicedSession final : public com::Object<SplicedSession, IVisaSession> {
 public:
  static constexpr bool kCountsInModule = false;
  SplicedSession(IVisaSession* inner, const Splice& splice)
      : m_inner(inner), m_stand(splice.stand), m_iids(splice.iids) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (std::ranges::find(m_iids, riid) != m_iids.end()) return m_stand->QueryInterface(riid, ppv);
    if (riid == IID_IUnknown || riid == IVisaSession::kIid) return Object::QueryInterface(riid, ppv);
    return m_inner->QueryInterface(riid, ppv);
  }
  HRESULT get_ResourceName(BSTR* p) override { return m_inner->get_ResourceName(p); }
  HRESULT get_ResourceClass(BSTR* p) override { return m_inner->get_ResourceClass(p); }
  HRESULT get_ResourceManufacturerName(BSTR* p) override { return m_inner->get_ResourceManufacturerName(p); }
  HRESULT get_ResourceManufacturerID(SHORT* p) override { return m_inner->get_ResourceManufacturerID(p); }
  HRESULT get_HardwareInterfaceName(BSTR* p) override { return m_inner->get_HardwareInterfaceName(p); }
  HRESULT get_HardwareInterfaceType(SHORT* p) override { return m_inner->get_HardwareInterfaceType(p); }
  HRESULT get_HardwareInterfaceNumber(SHORT* p) override { return m_inner->get_HardwareInterfaceNumber(p); }
  HRESULT get_Timeout(LONG* p) override { return m_inner->get_Timeout(p); }
  HRESULT put_Timeout(LONG v) override { return m_inner->put_Timeout(v); }
  HRESULT get_LastStatus(HRESULT* p) override { return m_inner->get_LastStatus(p); }
  HRESULT GetAttribute(LONG a, VARIANT* p) override { return m_inner->GetAttribute(a, p); }
  HRESULT SetAttribute(LONG a, VARIANT v) override { return m_inner->SetAttribute(a, v); }
  HRESULT LockRsrc(AccessMode type, LONG timeout, BSTR requested, BSTR* key) override {
    return m_inner->LockRsrc(type, timeout, requested, key);
  }
  HRESULT UnlockRsrc() override { return m_inner->UnlockRsrc(); }
  HRESULT Close() override { return m_inner->Close(); }

 private:
  com::ComPtr<IVisaSession> m_inner;
  com::ComPtr<IUnknown> m_stand;
  std::vector<IID> m_iids;
};

// The resource manager the session creates: this library's own, whose
// sessions come spliced with CurrentSplice().
class SplicingManager final : public com::Object<SplicingManager, IResourceManager> {
 public:
  static constexpr bool kCountsInModule = false;
  HRESULT Open(BSTR name, AccessMode mode, LONG timeout, BSTR options, IVisaSession** vi) override {
    com::ComPtr<IResourceManager> real;
    if (HRESULT hr = com::CreateInstance<visa::ResourceManager>(real.ReleaseAndGetAddressOf()); FAILED(hr))
      return hr;
    com::ComPtr<IVisaSession> inner;
    if (HRESULT hr = real->Open(name, mode, timeout, options, inner.ReleaseAndGetAddressOf()); FAILED(hr))
      return hr;
    return com::CreateInstance<SplicedSession>(vi, inner.Get(), CurrentSplice());
  }
};

// SplicingManager registered as the resource manager while this lives, its
// sessions spliced with the stand-in for the interfaces given.
class SplicingRegistration {
 public:
  SplicingRegistration(IUnknown* stand, std::vector<IID> iids) {
    CurrentSplice() = {stand, std::move(iids)};
    com::ComPtr<IClassFactory> factory;
    EXPECT_EQ(com::CreateInstance<com::ClassFactory<SplicingManager>>(factory.ReleaseAndGetAddressOf()),
              S_OK);
    EXPECT_EQ(CoRegisterClassObject(CLSID_ResourceManager, factory.Get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &m_cookie),
              S_OK);
  }
  ~SplicingRegistration() {
    EXPECT_EQ(CoRevokeClassObject(m_cookie), S_OK);
    CurrentSplice() = {};
  }
  SplicingRegistration(const SplicingRegistration&) = delete;
  SplicingRegistration& operator=(const SplicingRegistration&) = delete;

 private:
  DWORD m_cookie = 0;
};

}  // namespace orxtest

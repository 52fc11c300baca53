/*
 * Creates VISA message sessions for the COM resource manager and hands out class factories for the
 * resource manager and formatted I/O classes. Open checks the access mode and the parsed resource
 * name, creates a MessageSession, initializes it, and gives it to the caller only once that
 * succeeds. GetClassObject maps class IDs to factories, and RegisterClassObjects registers those
 * factories with COM once, while the library loads.
 */
#include "platform/visa/ResourceManager.h"

#include <new>

#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/Exceptions.h"
#include "platform/os/AtLoad.h"
#include "platform/visa/ClassObjects.h"
#include "platform/visa/FormattedIO488.h"
#include "platform/visa/MessageSession.h"
#include "platform/visa/ResourceName.h"
#include "platform/visa/VisaError.h"

namespace visa {

HRESULT ResourceManager::Open(BSTR resourceName, AccessMode mode, LONG openTimeout, BSTR, IVisaSession** vi) {
  try {
    if (!vi) return ReportHresult(E_POINTER, "null pointer", IID_IResourceManager);
    *vi = nullptr;
    if (mode != NO_LOCK && mode != EXCLUSIVE_LOCK && mode != SHARED_LOCK && mode != LOAD_CONFIG)
      return ReportStatus(kErrorInvalidAccessMode, {}, IID_IResourceManager);
    const ParseResult parsed = ParseResource(com::Utf8FromBstr(resourceName));
    if (!parsed.resource) return ReportStatus(kErrorInvalidResourceName, parsed.error, IID_IResourceManager);

    // The ComPtr owns the new session: when Initialize fails it is released on return, and Detach
    // passes ownership to the caller only on success.
    com::ComPtr<IMessage> message;
    HRESULT hr = com::CreateInstance<MessageSession>(message.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return ReportHresult(hr, "cannot create a session", IID_IResourceManager);
    hr = static_cast<MessageSession*>(message.Get())->Initialize(*parsed.resource, mode, openTimeout);
    if (FAILED(hr)) return hr;  // the session set the error information
    *vi = message.Detach();
    return hr;
  } catch (...) {
    const HRESULT hr = com::HResultFromCurrentException();
    return ReportHresult(hr, hr == E_OUTOFMEMORY ? "out of memory" : "unexpected failure",
                         IID_IResourceManager);
  }
}

HRESULT ResourceManager::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IResourceManager ? S_OK : S_FALSE;
}

[[nodiscard]] HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) noexcept {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Both resource manager class IDs get the same factory type.
  if (clsid == CLSID_ResourceManager || clsid == CLSID_ResourceManagerAlt)
    return com::CreateAggregatable<com::ClassFactory<ResourceManager>>(nullptr, riid, ppv);
  if (clsid == CLSID_FormattedIO488)
    return com::CreateAggregatable<com::ClassFactory<FormattedIO488>>(nullptr, riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

namespace {
[[nodiscard]] HRESULT RegisterClassObjectsOnce() noexcept {
  // Stops at the first class that fails; classes registered before it stay registered.
  for (const CLSID* clsid : {&CLSID_ResourceManager, &CLSID_ResourceManagerAlt, &CLSID_FormattedIO488}) {
    com::ComPtr<IUnknown> factory;
    HRESULT hr =
        GetClassObject(*clsid, IID_IUnknown, reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()));
    DWORD cookie = 0;
    if (SUCCEEDED(hr))
      hr = CoRegisterClassObject(*clsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
}  // namespace

[[nodiscard]] HRESULT RegisterClassObjects() noexcept {
  // Registered while the library loads: a fork never finds it half done.
  return os::AtLoad<HRESULT, &RegisterClassObjectsOnce>::Get();
}

}  // namespace visa

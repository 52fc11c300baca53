// A minimal in-process server for the activation tests.
#include "ComTestServer.h"

#include "platform/com/ClassFactory.h"
#include "platform/com/ErrorInfo.h"

namespace {

// The single class this module can create.
class Served final : public com::Object<Served, ISupportErrorInfo> {
 public:
  // Answers S_FALSE for every interface, so no interface of this object reports error information.
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_FALSE; }
};

}  // namespace

// *ppv is cleared before any refusal; then a class factory for Served is built and asked for riid,
// so an interface the factory lacks fails in QueryInterface.
extern "C" ORX_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != comtest::kServedClass) return CLASS_E_CLASSNOTAVAILABLE;
  com::ComPtr<IClassFactory> factory;
  const HRESULT hr = com::CreateInstance<com::ClassFactory<Served>>(factory.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  return factory->QueryInterface(riid, ppv);
}

#include "io/visacom/IoSessionFactory.h"

#include <new>

#include "io/visacom/VisaComSession.h"

namespace orx {

void IoSessionDeleter::operator()(IIoSession* session) const noexcept {
  // Every session handed out is a CIoSession, which has a virtual destructor.
  delete dynamic_cast<CIoSession*>(session);
}

[[nodiscard]] HRESULT CreateVisaComIoSession(IoSessionPtr& out) noexcept {
  out.reset();
  // The VISA-COM classes of this library serve the open; registering twice does nothing.
  const HRESULT hr = visa::RegisterClassObjects();
  if (FAILED(hr)) return hr;
  auto* session = new (std::nothrow) CVisaComSession();
  if (!session) return E_OUTOFMEMORY;
  out.reset(static_cast<CIoSession*>(session));
  return S_OK;
}

}  // namespace orx

// The own hooks of direct I/O (ITorvaneOrx4nSystem): each hands the call to
// the embedded VISA-COM session and returns its result unchanged. Direct I/O
// passes the session's buffers, terminators and status poll, and reports no
// VISA-COM failure as a driver message of its own.
#include "driver/SystemMembers.h"

#include "driver/TorvaneOrx4n.h"
#include "framework/error/MessageTable.h"

namespace {

// The text of IoGeneral (42) ends the insertion with its own period.
constexpr const char* kNotInSimulation = "Direct I/O operations are not available in simulation mode";

// IoGeneral (42) while the driver simulates: there is no session to reach.
// S_OK otherwise.
HRESULT RefuseWhileSimulating(CNode& node) {
  return node.GetSimulate() ? node.ReportError(orx::kMsgIoGeneral, {kNotInSimulation}) : S_OK;
}

}  // namespace

HRESULT TorvaneOrx4n::System_ReadBytes(SAFEARRAY** Val) {
  if (const HRESULT hr = RefuseWhileSimulating(*this); FAILED(hr)) return hr;
  return GetVisaComSession().GetDirectIo()->ReadBytes(Val);
}

HRESULT TorvaneOrx4n::System_ReadString(BSTR* Val) {
  if (const HRESULT hr = RefuseWhileSimulating(*this); FAILED(hr)) return hr;
  return GetVisaComSession().GetDirectIo()->ReadString(Val);
}

HRESULT TorvaneOrx4n::System_WriteBytes(SAFEARRAY** Buffer, int64_t* Val) {
  if (const HRESULT hr = RefuseWhileSimulating(*this); FAILED(hr)) return hr;
  int32_t written = 0;
  const HRESULT hr = GetVisaComSession().GetDirectIo()->WriteBytes(*Buffer, &written);
  if (SUCCEEDED(hr)) *Val = written;
  return hr;
}

HRESULT TorvaneOrx4n::System_WriteString(BSTR Data) {
  if (const HRESULT hr = RefuseWhileSimulating(*this); FAILED(hr)) return hr;
  return GetVisaComSession().GetDirectIo()->WriteString(Data);
}

HRESULT TorvaneOrx4n::System_get_IOTimeout(int32_t* Val) {
  if (const HRESULT hr = RefuseWhileSimulating(*this); FAILED(hr)) return hr;
  return static_cast<IIoSession&>(GetVisaComSession()).GetTimeout(Val);
}

HRESULT TorvaneOrx4n::System_put_IOTimeout(int32_t newVal) {
  if (const HRESULT hr = RefuseWhileSimulating(*this); FAILED(hr)) return hr;
  return static_cast<IIoSession&>(GetVisaComSession()).SetTimeout(newVal);
}

HRESULT TorvaneOrx4n::System_get_DirectIO(IFormattedIO488** Val) {
  if (const HRESULT hr = RefuseWhileSimulating(*this); FAILED(hr)) return hr;
  return GetVisaComSession().GetDirectIo()->GetIFormattedIO488Pointer(Val);
}

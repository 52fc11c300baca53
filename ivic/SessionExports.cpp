// The session functions of the IVI-C library (include/tvorx4n_sessions.def):
// open, close, the session lock and the last error. Each is defined against
// its declaration in include/tvorx4n.h.
#include <cstdio>
#include <string>
#include <string_view>

#include "include/TorvaneOrx4nIds.h"
#include "include/tvorx4n.h"
#include "ivic/Session.h"
#include "ivic/Status.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/Types.h"
#include "platform/ivi/IviSession.h"
#include "platform/os/ModulePath.h"
#include "platform/os/Path.h"
#include "platform/os/Registry.h"

namespace {

// The text of an open when the driver's COM class is not registered.
constexpr char kNotRegistered[] =
    "The driver class TorvaneOrx4n is not registered: register libtvorx4n.so.1 with orx-regsvr first.";

// The text of a failed open without a text of its own when the driver class
// is registered for another file than this library's own, or "" when it is
// not. Files are compared by device and inode, as the loader tells a library
// it has loaded, so a link to this library's file is this library. A
// registered path that activation refuses anyway (relative, or naming no
// file) is left to activation, which says what is wrong with it, as it does
// for a second copy of this library (a file with a COM runtime of its own).
// Any other file (a module of other classes, which refused the driver's
// class without a text) is named with the failure hr.
std::string OtherFileText(const std::string& registered, HRESULT hr) {
  if (registered.empty() || os::IsRelativePath(registered) || !os::PathExists(registered)) return {};
  const std::string inUse = os::ModulePath();
  if (inUse.empty() || os::SameFile(inUse, registered)) return {};
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return "The driver class TorvaneOrx4n is registered for '" + registered + "', not the library in use, '" +
         inUse + "', and it failed with " + code +
         " and no text of its own. Register the library in use with orx-regsvr --user '" + inUse + "'.";
}

// A failed open's status, hr the HRESULT of the failed step. A failure
// without a text, when the driver class is registered for another file than
// this library's own, gets a text that says so.
ViStatus OpenFailed(ViStatus status, HRESULT hr) noexcept {
  ViStatus code = VI_SUCCESS;
  if (IviSession_GetError(VI_NULL, 0, &code, nullptr) > 1) return status;  // it has a text of its own
  try {
    std::string registered;
    if (FAILED(com::RegisteredServerFile(CLSID_TorvaneOrx4n, &registered))) return status;
    const std::string text = OtherFileText(registered, hr);
    return text.empty() ? status : IviCSetError(VI_NULL, status, text.c_str());
  } catch (...) {
    return status;
  }
}

// A BSTR of a client's C string (UTF-8), or a null BSTR for a null string.
// False when memory runs out.
bool BstrFromClientString(const char* text, com::Bstr* out) noexcept {
  if (!text) return true;
  *out = com::Bstr::FromUtf8(std::string_view(text));
  return out->Get() != nullptr;
}

VARIANT_BOOL AsVariantBool(ViBoolean value) noexcept {
  return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// The two open functions; function names the one called, for the text of a
// null session pointer.
ViStatus Open(const char* function, ViRsrc ResourceName, ViBoolean IdQuery, ViBoolean Reset,
              ViConstString OptionString, ViSession* Vi) noexcept {
  return IviCGuarded(VI_NULL, [&]() -> ViStatus {
    if (!Vi) return ivic::SetFilledError(VI_NULL, IVI_ERROR_NULL_POINTER, {function, "Vi"});
    *Vi = VI_NULL;
    // The class lookup and the steps of Initialize read the registry of one
    // moment, each store once.
    const os::RegistryReadScope registryReads;
    com::ComPtr<IUnknown> object;
    HRESULT hr = CreateDriverObject(object.ReleaseAndGetAddressOf());
    if (hr == REGDB_E_CLASSNOTREG)  // the one mistake every new user makes: say what to do
      return IviCSetError(VI_NULL, VI_ERROR, kNotRegistered);
    if (FAILED(hr) || !object) return OpenFailed(IviCSetUnmappedError(VI_NULL, hr), hr);
    com::ComPtr<IIviDriver> driver;
    hr = object.As(&driver);
    if (FAILED(hr)) return OpenFailed(IviCStatusFromHResult(VI_NULL, hr), hr);

    com::Bstr resource;
    com::Bstr options;
    if (!BstrFromClientString(ResourceName, &resource) || !BstrFromClientString(OptionString, &options))
      return IviCSetError(VI_NULL, IVI_ERROR_OUT_OF_MEMORY, GetStatusText(IVI_ERROR_OUT_OF_MEMORY));
    hr = driver->Initialize(resource.Get(), AsVariantBool(IdQuery), AsVariantBool(Reset), options.Get());
    // A failed Initialize leaves the driver uninitialised; releasing it ends it.
    if (FAILED(hr)) return OpenFailed(IviCStatusFromHResult(VI_NULL, hr), hr);

    ViSession session = VI_NULL;
    const ViStatus status = IviCCreateSession(driver.Get(), &session);
    if (status != VI_SUCCESS) return status;
    *Vi = session;
    return IviCStatusFromHResult(session, hr);  // 0, or a warning with its text
  });
}

}  // namespace

extern "C" ORX_EXPORT ViStatus tvorx4n_init(ViRsrc ResourceName, ViBoolean IdQuery, ViBoolean Reset,
                                            ViSession* Vi) {
  return Open("tvorx4n_init", ResourceName, IdQuery, Reset, "", Vi);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_InitWithOptions(ViRsrc ResourceName, ViBoolean IdQuery,
                                                       ViBoolean Reset, ViConstString OptionString,
                                                       ViSession* Vi) {
  return Open("tvorx4n_InitWithOptions", ResourceName, IdQuery, Reset, OptionString, Vi);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_close(ViSession Vi) {
  return IviCGuarded(Vi, [&]() -> ViStatus {
    com::ComPtr<IUnknown> object;
    const ViStatus found = IviCGetDriver(Vi, object.ReleaseAndGetAddressOf());
    if (found != VI_SUCCESS) return found;
    // The kept inputs go before the driver takes its tree apart.
    ivic::ForgetSessionInputs(Vi);
    com::ComPtr<IIviDriver> driver;
    HRESULT hr = object.As(&driver);
    if (SUCCEEDED(hr)) hr = driver->Close();
    // Recorded against VI_NULL: the session is disposed below whatever Close
    // did, and the error of a disposed session could no longer be read.
    const ViStatus closed = IviCStatusFromHResult(VI_NULL, hr);
    const ViStatus ended = IviCCloseSession(Vi);
    return closed != VI_SUCCESS ? closed : ended;
  });
}

extern "C" ORX_EXPORT ViStatus tvorx4n_LockSession(ViSession Vi, ViBoolean* CallerHasLock) {
  return IviSession_Lock(Vi, CallerHasLock);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_UnlockSession(ViSession Vi, ViBoolean* CallerHasLock) {
  return IviSession_Unlock(Vi, CallerHasLock);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_GetError(ViSession Vi, ViStatus* ErrorCode, ViInt32 BufferSize,
                                                ViChar Description[]) {
  return IviSession_GetError(Vi, BufferSize, ErrorCode, Description);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_ClearError(ViSession Vi) {
  return IviSession_ClearError(Vi);
}

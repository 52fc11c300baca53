// Entry points of libtvorx4n.so that COM activation and registration call.
#include <atomic>
#include <new>
#include <string>

#include "module/ObjectMap.h"
#include "module/Registration.h"
#include "platform/com/Activation.h"
#include "platform/com/Exceptions.h"
#include "platform/com/Object.h"
#include "platform/os/ModulePath.h"

namespace {

// Set by DllInstall with the command line "user" and kept for the life of the process.
std::atomic<bool> g_perUserRegistration{false};

// From load on the library keeps itself opened: activating its own classes
// loads its file by path, which must hand back the library as it is, even on
// the way out of exit, and never run these initialisers again.
[[maybe_unused]] const bool kHeldOpen = os::HoldModuleOf(&g_perUserRegistration);

os::RegScope RegistrationScope() noexcept {
  return g_perUserRegistration.load(std::memory_order_acquire) ? os::RegScope::kUser : os::RegScope::kMachine;
}

HRESULT HresultOf(const os::Status& status) noexcept {
  return status.IsOk() ? S_OK : HRESULT_FROM_WIN32(status.Win32());
}

// Nothing leaves an export: an exception becomes its HRESULT.
using com::Guarded;

bool IsUserCommandLine(const OLECHAR* text) noexcept {
  static constexpr char16_t kUser[] = u"user";
  for (size_t i = 0; i < 4; ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kUser[i]) return false;
  }
  return text[4] == u'\0';
}

HRESULT RunRegistration(bool registering) {
  const std::string modulePath = os::ModulePath();
  if (modulePath.empty()) return E_UNEXPECTED;
  os::Registry registry;
  return HresultOf(registering ? orx::RegisterModule(registry, RegistrationScope(), modulePath)
                               : orx::UnregisterModule(registry, RegistrationScope(), modulePath));
}

}  // namespace

// S_OK when no object of the module is alive, no client holds one of its
// class objects and no client holds the server locked; S_FALSE otherwise.
extern "C" ORX_EXPORT HRESULT DllCanUnloadNow() {
  return com::ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

// The class object of a class the module serves, as riid. The out pointer is
// cleared first; CLASS_E_CLASSNOTAVAILABLE for any class outside the object
// map and for a class that is registered only (the input class). A class
// registered for another copy of the library, which carries a COM runtime of
// its own, is refused as object activation refuses that copy
// (com::CheckOwnServer).
extern "C" ORX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (const orx::ObjectMapEntry* entry = orx::FindObjectMapEntry(rclsid); entry && entry->servesClassObject)
    if (const HRESULT hr = com::CheckOwnServer(rclsid); FAILED(hr)) return hr;
  return orx::GetClassObject(rclsid, riid, ppv);
}

// Registers the AppID, every class of the object map and the type library,
// per machine, or per user after DllInstall(..., "user"). One atomic update:
// on failure nothing is written and the failure is returned.
extern "C" ORX_EXPORT HRESULT DllRegisterServer() {
  return Guarded([] { return RunRegistration(true); });
}

// Removes what DllRegisterServer wrote, keeping the shared parent keys.
extern "C" ORX_EXPORT HRESULT DllUnregisterServer() {
  return Guarded([] { return RunRegistration(false); });
}

// A command line of exactly "user" (any case) selects per-user registration
// for the rest of the process. Then install registers (unregistering again
// when that fails, and returning the registration's failure), uninstall
// unregisters.
extern "C" ORX_EXPORT HRESULT DllInstall(INT bInstall, const OLECHAR* pszCmdLine) {
  if (pszCmdLine && IsUserCommandLine(pszCmdLine))
    g_perUserRegistration.store(true, std::memory_order_release);
  if (!bInstall) return DllUnregisterServer();
  const HRESULT hr = DllRegisterServer();
  if (FAILED(hr)) (void)DllUnregisterServer();
  return hr;
}

// A COM server module for the registration tool's tests: it registers one
// class naming its own file, and misbehaves as ORX_REGSVR_TEST_MODULE says:
//
//   print          prints a line with stdio when loaded and in its entry point
//   fork-helper    forks, when loaded, a helper that lives until the
//                  descriptor ORX_REGSVR_TEST_HELPER_FD reads end of file
//   loop-in-loader never returns from its initialiser
//   hang           its entry points never return
//   fail           its entry points fail (E_FAIL) and write nothing
//   crash          its entry points write what they write, then crash
//   nothing        its entry points succeed and write nothing
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/com/Types.h"
#include "platform/os/ModulePath.h"
#include "platform/os/Registry.h"

namespace {

constexpr std::string_view kClassKey = "SOFTWARE\\Classes\\CLSID\\{5A1E7E57-0000-4000-8000-0000000000A1}";

std::string_view Mode() {
  const char* mode = std::getenv("ORX_REGSVR_TEST_MODULE");
  return mode ? mode : "";
}

[[noreturn]] void NeverReturn() {
  for (;;) ::pause();
}

bool g_perUser = false;

HRESULT Run(bool registering, const char* entryPoint) {
  const std::string_view mode = Mode();
  if (mode == "print") std::printf("%s ran\n", entryPoint);
  if (mode == "hang") NeverReturn();
  if (mode == "fail") return E_FAIL;
  if (mode == "nothing") return S_OK;
  const std::string path = os::ModulePath();
  const os::Status s =
      os::Registry().Update(g_perUser ? os::RegScope::kUser : os::RegScope::kMachine, [&](os::RegTree& tree) {
        const std::string server = std::string(kClassKey) + "\\InprocServer32";
        if (!registering) {
          const os::Status deleted = tree.DeleteTree(kClassKey);
          return deleted.Code() == os::Error::kFileNotFound ? os::Status() : deleted;
        }
        if (os::Status created = tree.CreateKey(server); !created.IsOk()) return created;
        return tree.SetValue(server, "", os::RegValue::Sz(path));
      });
  if (mode == "crash") ::raise(SIGSEGV);
  return s.IsOk() ? S_OK : E_FAIL;
}

__attribute__((constructor)) void Loaded() {
  const std::string_view mode = Mode();
  if (mode == "print") std::printf("the module is loaded\n");
  if (mode == "loop-in-loader") NeverReturn();
  if (mode != "fork-helper") return;
  const char* fd = std::getenv("ORX_REGSVR_TEST_HELPER_FD");
  if (!fd || ::fork() != 0) return;
  // The helper: a daemon of the module's, with every other descriptor it
  // was given still open.
  for (const int stdio : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::close(stdio);
  char byte;
  while (::read(std::atoi(fd), &byte, 1) != 0) {
  }
  ::_exit(0);
}

}  // namespace

extern "C" ORX_EXPORT HRESULT DllRegisterServer() {
  return Run(true, "DllRegisterServer");
}

extern "C" ORX_EXPORT HRESULT DllUnregisterServer() {
  return Run(false, "DllUnregisterServer");
}

extern "C" ORX_EXPORT HRESULT DllInstall(INT install, const OLECHAR* commandLine) {
  g_perUser = commandLine && std::u16string_view(commandLine) == u"user";
  return Run(install != 0, "DllInstall");
}

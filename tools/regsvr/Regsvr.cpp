#include "tools/regsvr/Regsvr.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/Types.h"
#include "platform/os/Path.h"
#include "platform/os/Registry.h"

namespace orx::regsvr {
namespace {

using RegisterFunction = HRESULT (*)();
using InstallFunction = HRESULT (*)(INT install, const OLECHAR* commandLine);

constexpr std::string_view kUsage =
    "usage: orx-regsvr [--user] MODULE...\n"
    "       orx-regsvr --unregister [--user] MODULE...\n"
    "       orx-regsvr --list [--machine | --user]\n"
    "       orx-regsvr --help\n"
    "\n"
    "  MODULE        a COM server module (libtvorx4n.so), by absolute or relative path;\n"
    "                its DllRegisterServer (or DllInstall for --user) writes its classes\n"
    "  --unregister  remove what the modules registered (DllUnregisterServer)\n"
    "  --user        the current user's store instead of the machine's\n"
    "                (DllInstall(TRUE/FALSE, \"user\"))\n"
    "  --list        print the COM classes registered (CLSID, ProgID, threading model,\n"
    "                module, tab-separated) in both stores, or in one\n"
    "  --machine     with --list: the machine store only\n"
    "  --help, -h    this text\n"
    "\n"
    "Stores: machine /var/lib/tvorx4n/registry.xml, user $XDG_CONFIG_HOME/tvorx4n/registry.xml\n"
    "(~/.config/tvorx4n/registry.xml); with ORX_REGISTRY_DIR set, machine.xml and user.xml\n"
    "in that folder. Exit status: 0 done, 1 a module failed, 2 bad usage.\n";

struct KnownResult {
  HRESULT hr;
  const char* text;
};

constexpr KnownResult kKnownResults[] = {
    {E_ACCESSDENIED, "access denied: no permission to write the registry file"},
    {E_OUTOFMEMORY, "out of memory"},
    {E_UNEXPECTED, "unexpected failure"},
    {HRESULT_FROM_WIN32(3), "the registry folder cannot be created"},
    {HRESULT_FROM_WIN32(87), "a registry name or value is not valid"},
    {HRESULT_FROM_WIN32(167), "the registry lock file cannot be locked"},
    {HRESULT_FROM_WIN32(1012), "the registry file cannot be read"},
    {HRESULT_FROM_WIN32(1013), "the registry file cannot be written"},
    {HRESULT_FROM_WIN32(1015), "the registry file is corrupt"},
};

std::string Describe(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  std::string text = code;
  for (const KnownResult& known : kKnownResults)
    if (known.hr == hr) return text + " (" + known.text + ")";
  return text;
}

// Loads a module and runs one of its registration entry points.
bool RunEntryPoint(const std::string& module, bool registering, bool perUser, std::ostream& err) {
  const std::string path = os::AbsolutePath(module);
  if (path.empty()) {
    err << "orx-regsvr: cannot make '" << module << "' an absolute path\n";
    return false;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    err << "orx-regsvr: cannot load '" << path << "': " << (why ? why : "unknown error") << "\n";
    return false;
  }
  const char* name = perUser ? "DllInstall" : registering ? "DllRegisterServer" : "DllUnregisterServer";
  void* symbol = dlsym(handle, name);
  bool ok = false;
  if (!symbol) {
    err << "orx-regsvr: '" << path << "' does not export " << name << "\n";
  } else {
    HRESULT hr;
    if (perUser) {
      InstallFunction install;
      std::memcpy(&install, &symbol, sizeof symbol);
      hr = install(registering ? 1 : 0, u"user");
    } else {
      RegisterFunction run;
      std::memcpy(&run, &symbol, sizeof symbol);
      hr = run();
    }
    ok = SUCCEEDED(hr);
    if (!ok) err << "orx-regsvr: " << name << " in '" << path << "' failed: " << Describe(hr) << "\n";
  }
  dlclose(handle);
  return ok;
}

std::string TextOf(const os::RegSnapshot& snapshot, os::RegRoot root, const std::string& key,
                   std::string_view name) {
  os::RegValue value;
  if (!snapshot.QueryValue(root, key, name, &value).IsOk()) return "-";
  if (value.type == os::RegType::kDword) return std::to_string(value.dword);
  return value.text.empty() ? "-" : value.text;
}

// One line per class that has an InprocServer32: CLSID, ProgID, threading
// model and module, separated by tabs ("-" for what is missing).
int List(std::string_view view, std::ostream& out, std::ostream& err) {
  os::Registry registry;
  os::RegSnapshot snapshot;
  if (os::Status s = registry.Load(&snapshot); !s.IsOk()) {
    err << "orx-regsvr: " << s.Text() << "\n";
    return kExitFailed;
  }
  os::RegRoot root = os::RegRoot::kClassesRoot;
  std::string prefix;
  if (view != "merged") {
    root = view == "machine" ? os::RegRoot::kLocalMachine : os::RegRoot::kCurrentUser;
    prefix = std::string(os::kClassesKey) + "\\";
  }
  std::vector<std::string> classes;
  const os::Status s = snapshot.EnumSubKeys(root, prefix + "CLSID", &classes);
  if (s.Code() == os::Error::kFileNotFound) return kExitOk;
  if (!s.IsOk()) {
    err << "orx-regsvr: " << s.Text() << "\n";
    return kExitFailed;
  }
  for (const std::string& clsid : classes) {
    const std::string key = prefix + "CLSID\\" + clsid;
    if (!snapshot.CheckKey(root, key + "\\InprocServer32").IsOk()) continue;
    out << clsid << '\t' << TextOf(snapshot, root, key + "\\ProgID", "") << '\t'
        << TextOf(snapshot, root, key + "\\InprocServer32", "ThreadingModel") << '\t'
        << TextOf(snapshot, root, key + "\\InprocServer32", "") << '\n';
  }
  return kExitOk;
}

}  // namespace

int Run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  bool list = false, unregister = false, user = false, machine = false;
  std::vector<std::string> modules;
  for (std::string_view arg : args) {
    if (arg == "--list")
      list = true;
    else if (arg == "--unregister" || arg == "-u")
      unregister = true;
    else if (arg == "--user")
      user = true;
    else if (arg == "--machine")
      machine = true;
    else if (arg == "--help" || arg == "-h") {
      out << kUsage;
      return kExitOk;
    } else if (arg.starts_with("-")) {
      err << "orx-regsvr: unknown option '" << arg << "'\n" << kUsage;
      return kExitUsage;
    } else {
      modules.emplace_back(arg);
    }
  }
  if (list) {
    if (unregister || !modules.empty() || (user && machine)) {
      err << kUsage;
      return kExitUsage;
    }
    return List(user ? "user" : machine ? "machine" : "merged", out, err);
  }
  if (modules.empty() || machine) {
    err << kUsage;
    return kExitUsage;
  }
  int result = kExitOk;
  for (const std::string& module : modules)
    if (!RunEntryPoint(module, !unregister, user, err)) result = kExitFailed;
  return result;
}

}  // namespace orx::regsvr

#include "tools/regsvr/Regsvr.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/Types.h"
#include "platform/os/Path.h"
#include "platform/os/Registry.h"
#include "platform/os/Text.h"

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
    "  --unregister  remove what the modules registered (DllUnregisterServer); for a\n"
    "                module file that no longer exists, every registration in the\n"
    "                store that names its path\n"
    "  --user        the current user's store instead of the machine's\n"
    "                (DllInstall(TRUE/FALSE, \"user\"))\n"
    "  --list        print the COM classes registered (CLSID, ProgID, threading model,\n"
    "                module, tab-separated) in both stores, or in one\n"
    "  --machine     with --list: the machine store only\n"
    "  --help, -h    this text\n"
    "\n"
    "Stores: machine /var/lib/tvorx4n/registry.xml, user $XDG_CONFIG_HOME/tvorx4n/registry.xml\n"
    "(~/.config/tvorx4n/registry.xml); with ORX_REGISTRY_DIR set, machine.xml and user.xml\n"
    "in that folder. Writing the machine's store needs root; --user needs none.\n"
    "Exit status: 0 done, 1 a module failed, 2 bad usage.\n";

struct KnownResult {
  HRESULT hr;
  const char* text;
  bool writeFailure;  // the store file or its folder could not be written
};

constexpr KnownResult kKnownResults[] = {
    {E_ACCESSDENIED, "access denied: no permission to write the registry file", true},
    {E_OUTOFMEMORY, "out of memory", false},
    {E_UNEXPECTED, "unexpected failure", false},
    {HRESULT_FROM_WIN32(3), "the registry folder cannot be created", true},
    {HRESULT_FROM_WIN32(5), "access denied: no permission to write the registry file", true},
    {HRESULT_FROM_WIN32(87), "a registry name or value is not valid", false},
    {HRESULT_FROM_WIN32(167), "the registry lock file cannot be locked", true},
    {HRESULT_FROM_WIN32(1012), "the registry file cannot be read", false},
    {HRESULT_FROM_WIN32(1013), "the registry file cannot be written", true},
    {HRESULT_FROM_WIN32(1015), "the registry file is corrupt", false},
};

const KnownResult* Known(HRESULT hr) {
  for (const KnownResult& known : kKnownResults)
    if (known.hr == hr) return &known;
  return nullptr;
}

std::string Describe(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  std::string text = code;
  if (const KnownResult* known = Known(hr)) return text + " (" + known->text + ")";
  return text;
}

os::RegScope ScopeOf(bool perUser) {
  return perUser ? os::RegScope::kUser : os::RegScope::kMachine;
}

// What to do about a store that cannot be written.
std::string WriteAdvice(bool perUser, const std::string& storeFile) {
  if (perUser)
    return "cannot write the user's registry file " + storeFile +
           ": check that its folder is yours and writable (or set ORX_REGISTRY_DIR)";
  return "cannot write the machine's registry file " + storeFile +
         ": run as root (sudo orx-regsvr ...), or use --user to register for the current user only";
}

// What a store holds that names one module file: the classes whose
// InprocServer32 is that file and the type library versions whose win32 or
// win64 entry is that file.
struct Registrations {
  struct Class {
    std::string clsid;
    std::string progId;
    std::string versionIndependentProgId;
    std::string appId;
  };
  std::vector<Class> classes;
  std::vector<std::string> typeLibraries;  // "{LIBID}\\version"

  bool Empty() const { return classes.empty() && typeLibraries.empty(); }
};

std::string DefaultText(const os::RegKey* key) {
  const os::RegValue* value = key ? key->Value("") : nullptr;
  return value && value->type != os::RegType::kDword ? value->text : std::string();
}

std::string ValueText(const os::RegKey* key, std::string_view name) {
  const os::RegValue* value = key ? key->Value(name) : nullptr;
  return value && value->type != os::RegType::kDword ? value->text : std::string();
}

Registrations FindRegistrations(const os::RegTree& tree, const std::string& modulePath) {
  Registrations found;
  const std::string classes(os::kClassesKey);
  if (const os::RegKey* clsids = tree.FindKey(classes + "\\CLSID")) {
    for (const auto& [name, key] : clsids->SubKeys()) {
      if (DefaultText(key->SubKey("InprocServer32")) != modulePath) continue;
      found.classes.push_back({key->Name(), DefaultText(key->SubKey("ProgID")),
                               DefaultText(key->SubKey("VersionIndependentProgID")),
                               ValueText(key.get(), "AppID")});
    }
  }
  if (const os::RegKey* libraries = tree.FindKey(classes + "\\TypeLib")) {
    for (const auto& [libName, library] : libraries->SubKeys())
      for (const auto& [versionName, version] : library->SubKeys()) {
        bool names = false;
        for (const auto& [localeName, locale] : version->SubKeys())
          for (const char* platform : {"win32", "win64"})
            if (DefaultText(locale->SubKey(platform)) == modulePath) names = true;
        if (names) found.typeLibraries.push_back(library->Name() + "\\" + version->Name());
      }
  }
  return found;
}

// "TorvaneOrx4n.TorvaneOrx4n.1, TorvaneOrx4n.Input.1 and type library {...} 1.3".
std::string Summary(const Registrations& found) {
  std::vector<std::string> items;
  for (const Registrations::Class& c : found.classes) items.push_back(c.progId.empty() ? c.clsid : c.progId);
  for (const std::string& library : found.typeLibraries) {
    const size_t slash = library.find('\\');  // "{LIBID}\\version"
    items.push_back("type library " + library.substr(0, slash) + " " + library.substr(slash + 1));
  }
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

// Removes what FindRegistrations found, with the ProgIDs that point at the
// classes and the AppID keys that no remaining class uses.
os::Status RemoveRegistrations(os::RegTree& tree, const Registrations& found, const std::string& modulePath) {
  const std::string classes(os::kClassesKey);
  auto remove = [&](const std::string& key) {
    os::Status s = tree.DeleteTree(classes + "\\" + key);
    return s.Code() == os::Error::kFileNotFound ? os::Status() : s;
  };
  for (const Registrations::Class& c : found.classes) {
    if (os::Status s = remove("CLSID\\" + c.clsid); !s.IsOk()) return s;
    for (const std::string& progId : {c.progId, c.versionIndependentProgId}) {
      if (progId.empty()) continue;
      const os::RegKey* key = tree.FindKey(classes + "\\" + progId + "\\CLSID");
      if (key && os::EqualsNoCase(DefaultText(key), c.clsid))
        if (os::Status s = remove(progId); !s.IsOk()) return s;
    }
  }
  for (const std::string& library : found.typeLibraries) {
    if (os::Status s = remove("TypeLib\\" + library); !s.IsOk()) return s;
    const std::string libid = library.substr(0, library.find('\\'));
    const os::RegKey* key = tree.FindKey(classes + "\\TypeLib\\" + libid);
    if (key && key->IsEmpty())
      if (os::Status s = remove("TypeLib\\" + libid); !s.IsOk()) return s;
  }
  for (const Registrations::Class& c : found.classes) {
    if (c.appId.empty()) continue;
    bool used = false;
    if (const os::RegKey* clsids = tree.FindKey(classes + "\\CLSID"))
      for (const auto& [name, key] : clsids->SubKeys())
        if (os::EqualsNoCase(ValueText(key.get(), "AppID"), c.appId)) used = true;
    if (used) continue;
    if (os::Status s = remove("AppID\\" + c.appId); !s.IsOk()) return s;
    const std::string fileName(os::FileNamePart(modulePath));
    const os::RegKey* byName = tree.FindKey(classes + "\\AppID\\" + fileName);
    if (byName && os::EqualsNoCase(ValueText(byName, "AppID"), c.appId))
      if (os::Status s = remove("AppID\\" + fileName); !s.IsOk()) return s;
  }
  return {};
}

// What the scope's store holds for a module; empty when it cannot be read.
Registrations RegistrationsIn(bool perUser, const std::string& modulePath) {
  os::Registry registry;
  os::RegTree tree;
  if (!registry.Load(ScopeOf(perUser), &tree).IsOk()) return {};
  return FindRegistrations(tree, modulePath);
}

// --unregister of a module file that is gone: its own entry points cannot
// run, so the registrations that name its path are removed from the store.
bool RemoveStale(const std::string& path, bool perUser, std::ostream& out, std::ostream& err) {
  os::Registry registry;
  const std::string& storeFile = registry.PathOf(ScopeOf(perUser));
  Registrations found;
  const os::Status s = registry.Update(ScopeOf(perUser), [&](os::RegTree& tree) {
    found = FindRegistrations(tree, path);
    return RemoveRegistrations(tree, found, path);
  });
  if (!s.IsOk()) {
    err << "orx-regsvr: cannot remove the registrations of '" << path << "': " << s.Text() << "\n";
    const os::Error code = s.Code();
    if (code == os::Error::kAccessDenied || code == os::Error::kPathNotFound ||
        code == os::Error::kLockFailed || code == os::Error::kCantWrite)
      err << "orx-regsvr: " << WriteAdvice(perUser, storeFile) << "\n";
    return false;
  }
  if (found.Empty()) {
    err << "orx-regsvr: '" << path << "' does not exist, and nothing in " << storeFile << " names it"
        << (perUser ? "" : " (for a per-user registration add --user)") << "\n";
    return false;
  }
  out << "removed " << Summary(found) << " of '" << path << "' (the file no longer exists) from " << storeFile
      << "\n";
  return true;
}

// Loads a module and runs one of its registration entry points; on success
// prints one line with what was registered or removed and where.
bool RunEntryPoint(const std::string& module, bool registering, bool perUser, std::ostream& out,
                   std::ostream& err) {
  const std::string path = os::AbsolutePath(module);
  if (path.empty()) {
    err << "orx-regsvr: cannot make '" << module << "' an absolute path\n";
    return false;
  }
  if (!registering && !os::PathExists(path)) return RemoveStale(path, perUser, out, err);
  const std::string storeFile = os::Registry().PathOf(ScopeOf(perUser));
  // What unregistering removes is read before it is gone.
  const Registrations before = registering ? Registrations() : RegistrationsIn(perUser, path);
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
    if (!ok) {
      err << "orx-regsvr: " << name << " in '" << path << "' failed: " << Describe(hr) << "\n";
      if (const KnownResult* known = Known(hr); known && known->writeFailure)
        err << "orx-regsvr: " << WriteAdvice(perUser, storeFile) << "\n";
    }
  }
  dlclose(handle);
  if (!ok) return false;
  const Registrations what = registering ? RegistrationsIn(perUser, path) : before;
  const std::string summary = what.Empty() ? std::string("nothing") : Summary(what);
  if (registering)
    out << "registered " << summary << " of '" << path << "' in " << storeFile << "\n";
  else
    out << "removed " << summary << " of '" << path << "' from " << storeFile << "\n";
  return true;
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
    if (!RunEntryPoint(module, !unregister, user, out, err)) result = kExitFailed;
  return result;
}

}  // namespace orx::regsvr

#include "tools/regsvr/Regsvr.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/Types.h"
#include "platform/os/AppIdKeys.h"
#include "platform/os/ElfFile.h"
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
    "  MODULE        a COM server module, by absolute or relative path: the driver by\n"
    "                its soname, e.g. /usr/local/lib/libtvorx4n.so.1; its\n"
    "                DllRegisterServer (or DllInstall for --user) writes its classes\n"
    "  --unregister  remove what the modules registered (DllUnregisterServer); for a\n"
    "                module file that no longer exists or does not load (damaged,\n"
    "                cut short), or whose entry point is missing, fails, dies or\n"
    "                never returns, every registration in the store that names that\n"
    "                file, and the line says why\n"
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
    "A module that has not answered within 30 s is ended and reported with that bound.\n"
    "Exit status: 0 done, 1 a module failed, 2 bad usage.\n";

static_assert(kAnswerBound == std::chrono::seconds(30), "the usage text states the bound");

// What a failure of a module's entry point concerns: the store file is
// named with every failure about it, and with the way out where there is one.
enum class About : uint8_t { kModule, kStore, kStoreWrite, kStoreCorrupt };

struct KnownResult {
  HRESULT hr;
  const char* text;
  About about;
};

constexpr KnownResult kKnownResults[] = {
    {E_ACCESSDENIED, "access denied: no permission to write the registry file", About::kStoreWrite},
    {E_OUTOFMEMORY, "out of memory", About::kModule},
    {E_UNEXPECTED, "unexpected failure", About::kModule},
    {HRESULT_FROM_WIN32(3), "the registry folder cannot be created", About::kStoreWrite},
    {HRESULT_FROM_WIN32(5), "access denied: no permission to write the registry file", About::kStoreWrite},
    {HRESULT_FROM_WIN32(87), "a registry name or value is not valid", About::kModule},
    {HRESULT_FROM_WIN32(167), "the registry lock file cannot be locked", About::kStoreWrite},
    {HRESULT_FROM_WIN32(1012), "the registry file cannot be read", About::kStore},
    {HRESULT_FROM_WIN32(1013), "the registry file cannot be written", About::kStoreWrite},
    {HRESULT_FROM_WIN32(1015), "the registry file is corrupt", About::kStoreCorrupt},
};

const KnownResult* Known(HRESULT hr) {
  for (const KnownResult& known : kKnownResults)
    if (known.hr == hr) return &known;
  return nullptr;
}

// "0x800703F7 (the registry file is corrupt): /var/lib/tvorx4n/registry.xml".
std::string Describe(HRESULT hr, const std::string& storeFile) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  std::string text = code;
  const KnownResult* known = Known(hr);
  if (!known) return text;
  text += std::string(" (") + known->text + ")";
  return known->about == About::kModule ? text : text + ": " + storeFile;
}

os::RegScope ScopeOf(bool perUser) {
  return perUser ? os::RegScope::kUser : os::RegScope::kMachine;
}

// What to do about a store that cannot be written, when registering or
// unregistering.
std::string WriteAdvice(bool registering, bool perUser, const std::string& storeFile) {
  if (perUser)
    return "cannot write the user's registry file " + storeFile +
           ": check that its folder is yours and writable (or set ORX_REGISTRY_DIR)";
  return "cannot write the machine's registry file " + storeFile +
         ": run as root (sudo orx-regsvr ...), or " +
         (registering ? "use --user to register for the current user only"
                      : "use --user to unregister what was registered for the current user only");
}

// Registrations a store holds: classes with an InprocServer32, type library
// versions with a win32 or win64 entry, each with the module file it names,
// and the names of the AppID keys. Of what one file took over of another's,
// also the ProgID keys alone (a class of its own under the ProgID of another
// file's class).
struct Registrations {
  struct Class {
    std::string clsid;
    std::string progId;
    std::string versionIndependentProgId;
    std::string appId;
    std::string module;
  };
  struct TypeLibrary {
    std::string key;  // "{LIBID}\\version"
    std::string module;
  };
  struct ProgId {
    std::string name;    // "TorvaneOrx4n.Input"
    std::string module;  // the file of the class it pointed at
  };
  std::vector<Class> classes;
  std::vector<ProgId> progIds;
  std::vector<TypeLibrary> typeLibraries;
  std::vector<std::string> appIds;

  bool Empty() const { return classes.empty() && progIds.empty() && typeLibraries.empty() && appIds.empty(); }
};

std::string DefaultText(const os::RegKey* key) {
  const os::RegValue* value = key ? key->Value("") : nullptr;
  return value && value->type != os::RegType::kDword ? value->text : std::string();
}

std::string ValueText(const os::RegKey* key, std::string_view name) {
  const os::RegValue* value = key ? key->Value(name) : nullptr;
  return value && value->type != os::RegType::kDword ? value->text : std::string();
}

// The classes and type libraries of the store whose module file matches, and
// every AppID key.
template <typename Match>
Registrations Collect(const os::RegTree& tree, const Match& matches) {
  Registrations found;
  const std::string classes(os::kClassesKey);
  if (const os::RegKey* clsids = tree.FindKey(classes + "\\CLSID")) {
    for (const auto& [name, key] : clsids->SubKeys()) {
      const os::RegKey* server = key->SubKey("InprocServer32");
      if (!server || !matches(DefaultText(server))) continue;
      found.classes.push_back({key->Name(), DefaultText(key->SubKey("ProgID")),
                               DefaultText(key->SubKey("VersionIndependentProgID")),
                               ValueText(key.get(), "AppID"), DefaultText(server)});
    }
  }
  if (const os::RegKey* libraries = tree.FindKey(classes + "\\TypeLib")) {
    for (const auto& [libName, library] : libraries->SubKeys())
      for (const auto& [versionName, version] : library->SubKeys()) {
        std::string module;
        for (const auto& [localeName, locale] : version->SubKeys())
          for (const char* platform : {"win32", "win64"})
            if (const os::RegKey* entry = locale->SubKey(platform); entry && matches(DefaultText(entry)))
              module = DefaultText(entry);
        if (!module.empty())
          found.typeLibraries.push_back({library->Name() + "\\" + version->Name(), module});
      }
  }
  if (const os::RegKey* appIds = tree.FindKey(classes + "\\AppID"))
    for (const auto& [name, key] : appIds->SubKeys()) found.appIds.push_back(key->Name());
  return found;
}

// The classes and type libraries that name the module file at path: the
// same file under any name while it exists (a symbolic link to it, another
// spelling of its folder), the exact path once it is gone.
Registrations FindRegistrations(const os::RegTree& tree, const std::string& path) {
  Registrations found = Collect(tree, [&](const std::string& module) { return os::SameFile(module, path); });
  found.appIds.clear();
  return found;
}

// Everything the store holds.
Registrations AllRegistrations(const os::RegTree& tree) {
  return Collect(tree, [](const std::string&) { return true; });
}

// Whether the list has an item of that name: a class by its CLSID, a ProgID
// key by its name, a type library version by its key, an AppID key by its
// name.
const std::string& NameOf(const Registrations::Class& c) {
  return c.clsid;
}
const std::string& NameOf(const Registrations::ProgId& p) {
  return p.name;
}
const std::string& NameOf(const Registrations::TypeLibrary& t) {
  return t.key;
}
const std::string& NameOf(const std::string& appId) {
  return appId;
}
template <typename Item>
bool Holds(const std::vector<Item>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(),
                     [&](const Item& item) { return os::EqualsNoCase(NameOf(item), name); });
}

// What before holds that after no longer does.
Registrations Removed(const Registrations& before, const Registrations& after) {
  Registrations removed;
  for (const Registrations::Class& c : before.classes)
    if (!Holds(after.classes, c.clsid)) removed.classes.push_back(c);
  for (const Registrations::TypeLibrary& t : before.typeLibraries)
    if (!Holds(after.typeLibraries, t.key)) removed.typeLibraries.push_back(t);
  for (const std::string& a : before.appIds)
    if (!Holds(after.appIds, a)) removed.appIds.push_back(a);
  return removed;
}

// The CLSID that the ProgID key progId of tree points at; "" when none.
std::string ClsidOf(const os::RegTree& tree, const std::string& progId) {
  if (progId.empty()) return {};
  return DefaultText(tree.FindKey(std::string(os::kClassesKey) + "\\" + progId + "\\CLSID"));
}

// What a registration of path took over in now of what files other than path
// had registered in before: their classes and type library versions under
// the same names, and the ProgID keys of path's classes that pointed at
// another file's class (one not taken over whole) and now point at path's.
Registrations TakenOver(const os::RegTree& before, const std::string& path, const os::RegTree& now) {
  const Registrations registered = FindRegistrations(now, path);
  const Registrations others =
      Collect(before, [&](const std::string& module) { return !os::SameFile(module, path); });
  Registrations taken = others;
  taken.appIds.clear();
  std::erase_if(taken.classes,
                [&](const Registrations::Class& c) { return !Holds(registered.classes, c.clsid); });
  std::erase_if(taken.typeLibraries,
                [&](const Registrations::TypeLibrary& t) { return !Holds(registered.typeLibraries, t.key); });
  for (const Registrations::Class& c : registered.classes)
    for (const std::string& progId : {c.progId, c.versionIndependentProgId}) {
      if (progId.empty() || !os::EqualsNoCase(ClsidOf(now, progId), c.clsid) || Holds(taken.progIds, progId))
        continue;
      const std::string had = ClsidOf(before, progId);
      if (Holds(taken.classes, had)) continue;
      for (const Registrations::Class& other : others.classes)
        if (os::EqualsNoCase(other.clsid, had)) {
          taken.progIds.push_back({progId, other.module});
          break;
        }
    }
  return taken;
}

// "TorvaneOrx4n.Input.1, TorvaneOrx4n.TorvaneOrx4n.1 and type library {...} 1.3";
// a ProgID key alone as "ProgID TorvaneOrx4n.Input"; of the AppID keys, the
// AppIDs themselves, or, when only module-name keys were left, those.
std::string Summary(const Registrations& found) {
  std::vector<std::string> items;
  for (const Registrations::Class& c : found.classes) items.push_back(c.progId.empty() ? c.clsid : c.progId);
  for (const Registrations::ProgId& progId : found.progIds) items.push_back("ProgID " + progId.name);
  for (const Registrations::TypeLibrary& library : found.typeLibraries) {
    const size_t slash = library.key.find('\\');  // "{LIBID}\\version"
    items.push_back("type library " + library.key.substr(0, slash) + " " + library.key.substr(slash + 1));
  }
  bool anyAppId = false;
  for (const std::string& appId : found.appIds) anyAppId = anyAppId || appId.starts_with('{');
  for (const std::string& appId : found.appIds)
    if (appId.starts_with('{') == anyAppId) items.push_back("AppID " + appId);
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

// " (registered as '/usr/lib/libtvorx4n.so')" for the module files that the
// removed registrations named under another spelling than path; "" otherwise.
std::string RegisteredAs(const Registrations& removed, const std::string& path) {
  std::vector<std::string> others;
  const auto note = [&](const std::string& module) {
    if (module == path) return;
    for (const std::string& seen : others)
      if (seen == module) return;
    others.push_back(module);
  };
  for (const Registrations::Class& c : removed.classes) note(c.module);
  for (const Registrations::TypeLibrary& t : removed.typeLibraries) note(t.module);
  std::string text;
  for (const std::string& module : others) text += (text.empty() ? "'" : ", '") + module + "'";
  return text.empty() ? text : " (registered as " + text + ")";
}

// Removes what FindRegistrations found, with the ProgIDs that point at the
// classes and the AppIDs that no remaining class uses.
os::Status RemoveRegistrations(os::RegTree& tree, const Registrations& found) {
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
  for (const Registrations::TypeLibrary& library : found.typeLibraries) {
    if (os::Status s = remove("TypeLib\\" + library.key); !s.IsOk()) return s;
    const std::string libid = library.key.substr(0, library.key.find('\\'));
    const os::RegKey* key = tree.FindKey(classes + "\\TypeLib\\" + libid);
    if (key && key->IsEmpty())
      if (os::Status s = remove("TypeLib\\" + libid); !s.IsOk()) return s;
  }
  for (const Registrations::Class& c : found.classes)
    if (os::Status s = os::RemoveAppIdUnlessUsed(tree, classes, c.appId); !s.IsOk()) return s;
  return {};
}

// Copies key, with everything below it, to path in tree.
os::Status CopyKey(const os::RegKey& key, const std::string& path, os::RegTree& tree) {
  if (os::Status s = tree.CreateKey(path); !s.IsOk()) return s;
  for (const auto& [name, value] : key.Values())
    if (os::Status s = tree.SetValue(path, name, value); !s.IsOk()) return s;
  for (const auto& [name, sub] : key.SubKeys())
    if (os::Status s = CopyKey(*sub, path + "\\" + sub->Name(), tree); !s.IsOk()) return s;
  return {};
}

// Whether two keys hold the same, below them too, under the same spelling
// of every name; two missing keys are the same.
bool SameKey(const os::RegKey* a, const os::RegKey* b) {
  if (!a || !b) return a == b;
  if (a->Name() != b->Name() || a->Values().size() != b->Values().size() ||
      a->SubKeys().size() != b->SubKeys().size())
    return false;
  // Both maps are in the same (case-folded) order of names.
  return std::equal(
             a->Values().begin(), a->Values().end(), b->Values().begin(),
             [](const auto& x, const auto& y) { return x.first == y.first && x.second == y.second; }) &&
         std::equal(a->SubKeys().begin(), a->SubKeys().end(), b->SubKeys().begin(),
                    [](const auto& x, const auto& y) { return SameKey(x.second.get(), y.second.get()); });
}

// The keys, under the classes key, of a class's registration in tree: its
// CLSID key and the ProgID keys that it names and that point at it.
std::vector<std::string> KeysOf(const os::RegTree& tree, const Registrations::Class& c) {
  std::vector<std::string> keys{"CLSID\\" + c.clsid};
  for (const std::string& progId : {c.progId, c.versionIndependentProgId})
    if (!progId.empty() && os::EqualsNoCase(ClsidOf(tree, progId), c.clsid)) keys.push_back(progId);
  return keys;
}

// What undoing a failed registration of a file did: the rows that it had
// added, taken out; the registrations as they were before it, put back (the
// file's own earlier ones, and what it had taken over of other files').
struct Undone {
  Registrations removed;
  Registrations putBack;
  bool changed = false;  // anything of the store changed
};

// Puts every key that a registration of path may have written back as before
// held it: the keys of the classes that name the file in tree or did in
// before (with the ProgID keys that point at them and their AppID keys), and
// of its type library versions. A key that before did not have is taken out,
// one that it had and that differs is put back whole, one as it was stays.
os::Status Undo(os::RegTree& tree, const os::RegTree& before, const std::string& path, Undone& undone) {
  undone = Undone();
  const std::string classes(os::kClassesKey);
  const Registrations now = FindRegistrations(tree, path);
  const Registrations had = FindRegistrations(before, path);
  const Registrations all = AllRegistrations(tree);
  const Registrations taken = TakenOver(before, path, tree);
  std::vector<std::string> keys;
  const auto add = [&](const std::string& key) {
    if (std::none_of(keys.begin(), keys.end(),
                     [&](const std::string& k) { return os::EqualsNoCase(k, key); }))
      keys.push_back(key);
  };
  // An AppID and the module-name keys that map file names to it.
  const auto addAppId = [&](const os::RegTree& in, const std::string& appId) {
    const os::RegKey* appIds = in.FindKey(classes + "\\AppID");
    if (appId.empty() || !appIds) return;
    for (const auto& [name, key] : appIds->SubKeys())
      if (os::EqualsNoCase(key->Name(), appId) || os::EqualsNoCase(ValueText(key.get(), "AppID"), appId))
        add("AppID\\" + key->Name());
  };
  using Side = std::pair<const os::RegTree*, const Registrations*>;
  for (const auto& [in, found] : {Side(&tree, &now), Side(&before, &had)}) {
    for (const Registrations::Class& c : found->classes) {
      for (const std::string& key : KeysOf(*in, c)) add(key);
      addAppId(tree, c.appId);
      addAppId(before, c.appId);
    }
    for (const Registrations::TypeLibrary& library : found->typeLibraries) add("TypeLib\\" + library.key);
  }
  std::vector<std::string> changed;
  for (const std::string& key : keys) {
    const std::string full = classes + "\\" + key;
    const os::RegKey* was = before.FindKey(full);
    const os::RegKey* is = tree.FindKey(full);
    if (SameKey(was, is)) continue;
    changed.push_back(key);
    if (is)
      if (os::Status s = tree.DeleteTree(full); !s.IsOk()) return s;
    // Under the name as before spelled it.
    if (was)
      if (os::Status s = CopyKey(*was, full.substr(0, full.rfind('\\') + 1) + was->Name(), tree); !s.IsOk())
        return s;
  }
  // A type library left without a version goes too, unless before had it.
  for (const auto* found : {&now, &had})
    for (const Registrations::TypeLibrary& library : found->typeLibraries) {
      const std::string libid = classes + "\\TypeLib\\" + library.key.substr(0, library.key.find('\\'));
      const os::RegKey* key = tree.FindKey(libid);
      if (!key || !key->IsEmpty() || before.FindKey(libid)) continue;
      changed.push_back(libid);
      if (os::Status s = tree.DeleteTree(libid); !s.IsOk()) return s;
    }
  const auto wasChanged = [&](const std::string& key) {
    return std::any_of(changed.begin(), changed.end(),
                       [&](const std::string& k) { return os::EqualsNoCase(k, key); });
  };
  undone.changed = !changed.empty();
  for (const Registrations::Class& c : now.classes)
    if (!Holds(had.classes, c.clsid)) undone.removed.classes.push_back(c);
  for (const Registrations::TypeLibrary& t : now.typeLibraries)
    if (!Holds(had.typeLibraries, t.key)) undone.removed.typeLibraries.push_back(t);
  undone.removed.appIds = Removed(all, AllRegistrations(tree)).appIds;
  for (const Registrations::Class& c : had.classes) {
    const std::vector<std::string> keysOf = KeysOf(before, c);
    if (std::any_of(keysOf.begin(), keysOf.end(), wasChanged)) undone.putBack.classes.push_back(c);
  }
  for (const Registrations::TypeLibrary& t : had.typeLibraries)
    if (wasChanged("TypeLib\\" + t.key)) undone.putBack.typeLibraries.push_back(t);
  undone.putBack.classes.insert(undone.putBack.classes.end(), taken.classes.begin(), taken.classes.end());
  undone.putBack.progIds = taken.progIds;
  undone.putBack.typeLibraries.insert(undone.putBack.typeLibraries.end(), taken.typeLibraries.begin(),
                                      taken.typeLibraries.end());
  return {};
}

// What the scope's store holds; empty when it cannot be read.
Registrations RegistrationsIn(bool perUser) {
  os::Registry registry;
  os::RegTree tree;
  if (!registry.Load(ScopeOf(perUser), &tree).IsOk()) return {};
  return AllRegistrations(tree);
}

// The line of a removal; a removal of nothing says where it looked.
void PrintRemoved(const Registrations& removed, const std::string& path, std::string_view note, bool perUser,
                  const std::string& storeFile, std::ostream& out) {
  if (removed.Empty()) {
    out << "removed nothing: nothing in " << storeFile << " names '" << path << "'"
        << (perUser ? "" : " (for a per-user registration add --user)") << "\n";
    return;
  }
  out << "removed " << Summary(removed) << " of '" << path << "'" << note << RegisteredAs(removed, path)
      << " from " << storeFile << "\n";
}

// One line for each file of which the classes, ProgIDs and type libraries of
// others were replaced or put back: "replaced the registration of
// TorvaneOrx4n.Input.1 and type library {...} 1.3 of '/opt/a/libtvorx4n.so'".
void PrintOtherFiles(const Registrations& others, std::string_view what, std::ostream& out) {
  std::vector<std::string> modules;
  const auto note = [&](const std::string& module) {
    if (std::find(modules.begin(), modules.end(), module) == modules.end()) modules.push_back(module);
  };
  for (const Registrations::Class& c : others.classes) note(c.module);
  for (const Registrations::ProgId& p : others.progIds) note(p.module);
  for (const Registrations::TypeLibrary& t : others.typeLibraries) note(t.module);
  for (const std::string& module : modules) {
    Registrations of;
    for (const Registrations::Class& c : others.classes)
      if (c.module == module) of.classes.push_back(c);
    for (const Registrations::ProgId& p : others.progIds)
      if (p.module == module) of.progIds.push_back(p);
    for (const Registrations::TypeLibrary& t : others.typeLibraries)
      if (t.module == module) of.typeLibraries.push_back(t);
    out << what << " the registration of " << Summary(of) << " of '" << module << "'\n";
  }
}

// Why a module's own entry points cannot run: its file is gone, or no longer
// loads (damaged, cut short, built for another machine).
struct Unloadable {
  std::string note;     // in the line of what was removed: " (the file no longer exists)"
  std::string failure;  // when nothing names it: "'/x/libtvorx4n.so.1' does not exist"
};

// --unregister of a module whose own entry points cannot run: the
// registrations that name its path are removed from the store.
bool RemoveStale(const std::string& path, const Unloadable& why, bool perUser, std::ostream& out,
                 std::ostream& err) {
  os::Registry registry;
  const std::string& storeFile = registry.PathOf(ScopeOf(perUser));
  Registrations removed;
  const os::Status s = registry.Update(ScopeOf(perUser), [&](os::RegTree& tree) {
    const Registrations before = AllRegistrations(tree);
    const Registrations found = FindRegistrations(tree, path);
    if (found.Empty()) return os::Status();
    if (os::Status status = RemoveRegistrations(tree, found); !status.IsOk()) return status;
    removed = Removed(before, AllRegistrations(tree));
    return os::Status();
  });
  if (!s.IsOk()) {
    err << "orx-regsvr: cannot remove the registrations of '" << path << "': " << s.Text() << "\n";
    const os::Error code = s.Code();
    if (code == os::Error::kAccessDenied || code == os::Error::kPathNotFound ||
        code == os::Error::kLockFailed || code == os::Error::kCantWrite)
      err << "orx-regsvr: " << WriteAdvice(false, perUser, storeFile) << "\n";
    return false;
  }
  if (removed.Empty()) {
    err << "orx-regsvr: " << why.failure << ", and nothing in " << storeFile << " names it"
        << (perUser ? "" : " (for a per-user registration add --user)") << "\n";
    return false;
  }
  PrintRemoved(removed, path, why.note, perUser, storeFile, out);
  return true;
}

// How a module's entry point ran in the child process that loaded it.
struct ChildRun {
  // kGarbled: what came through the pipe is not the child's records (the
  // module wrote into it too), so how the entry point ran is not known.
  enum class End : uint8_t { kRan, kNotLoaded, kNoEntryPoint, kDied, kTimedOut, kGarbled };
  End end = End::kDied;
  bool loaded = false;  // the loader had returned the module
  HRESULT hr = E_UNEXPECTED;
  std::string text;  // kNotLoaded: the loader's text; kDied: what the child died of
};

// "SIGSEGV (Segmentation fault)", or "exit status 127" for a child that
// ended without telling how its entry point ran.
std::string DiedOf(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = sigabbrev_np(signal);
    const std::string signalName = name ? "SIG" + std::string(name) : "signal " + std::to_string(signal);
    return signalName + " (" + strsignal(signal) + ")";
  }
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

// "5 s", "200 ms".
std::string BoundText(std::chrono::milliseconds bound) {
  const auto ms = bound.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// The child's records: a type, the payload's size (4 bytes, host order) and
// the payload. 'L' (empty) once the loader returned the module; then one
// final record: 'E' and the loader's text, 'S' (no such entry point) or 'H'
// and the HRESULT.
constexpr size_t kRecordHead = 1 + sizeof(uint32_t);
// Far more than the child ever says (a loader's text names a few files): a
// pipe that holds more was written by someone else.
constexpr size_t kMaxAnswer = 64 * 1024;

bool IsFinal(char type) {
  return type == 'E' || type == 'S' || type == 'H';
}

// How the child's answer reads: whole records up to and with the final one;
// whole records that stop before it (the child ended on the way); or bytes
// that are no whole records (the child writes each record with one write,
// and a child that ended has nothing more on its way: someone else wrote).
enum class Answer : uint8_t { kFinal, kUnfinished, kGarbled };

// Calls record(type, payload) for each whole record of said, up to and with
// the final one.
template <typename OnRecord>
Answer ForEachRecord(std::string_view said, const OnRecord& record) {
  while (said.size() >= kRecordHead) {
    uint32_t size = 0;
    std::memcpy(&size, said.data() + 1, sizeof size);
    if (said.size() - kRecordHead < size) return Answer::kGarbled;
    const char type = said[0];
    record(type, said.substr(kRecordHead, size));
    if (IsFinal(type)) return Answer::kFinal;
    said.remove_prefix(kRecordHead + size);
  }
  return said.empty() ? Answer::kUnfinished : Answer::kGarbled;
}

// The child: loads the module and runs its entry point, and tells the
// parent on fd how it went, in records. What the module printed with stdio
// is flushed before the final record, so that it comes before the tool's
// line. It dies of whatever the module does to it, with the signal's own
// action, so that the parent learns what it died of.
[[noreturn]] void LoadAndRunInChild(int fd, const std::string& path, const char* name, bool perUser,
                                    bool registering) {
  for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    (void)sigaction(signal, &action, nullptr);
  }
  const auto tell = [fd](char type, std::string_view payload) {
    if (IsFinal(type)) std::fflush(nullptr);
    std::string record(kRecordHead, type);
    const auto size = static_cast<uint32_t>(payload.size());
    std::memcpy(record.data() + 1, &size, sizeof size);
    record.append(payload);
    const char* from = record.data();
    size_t left = record.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, from, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(3);
      from += n;
      left -= static_cast<size_t>(n);
    }
  };
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = dlerror();
    tell('E', error ? error : "unknown error");
    ::_exit(0);
  }
  tell('L', {});
  void* symbol = dlsym(handle, name);
  if (!symbol) {
    tell('S', {});
    ::_exit(0);
  }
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
  tell('H', std::string_view(reinterpret_cast<const char*>(&hr), sizeof hr));
  // Its writes are done: nothing of the module runs again (no unloading, no
  // exit handlers), whatever state a damaged module left behind.
  ::_exit(0);
}

// Reads what the pipe holds now into said, up to kMaxAnswer; false once
// nothing more can come (every writer closed it) or it holds too much.
bool ReadAnswer(int fd, std::string& said) {
  for (;;) {
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN;
    if (n == 0) return false;
    said.append(buffer, static_cast<size_t>(n));
    if (said.size() > kMaxAnswer) return false;
  }
}

// Waits for the child pid to end, reading its answer from fd meanwhile, until
// the deadline; then kills it. false (and failure) when it is lost.
// afterRead, when set, is called after each read of the loop.
bool AwaitChild(pid_t pid, int fd, std::chrono::milliseconds bound, const AfterRead& afterRead,
                std::string& said, int& status, bool& timedOut, std::string& failure) {
  // An event when the child ends; without one (an old kernel), a look at
  // it every few milliseconds.
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool reading = true;
  timedOut = false;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      failure = std::string("the child process was lost: ") + std::strerror(errno);
      if (ended >= 0) ::close(ended);
      return false;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      timedOut = true;
      break;
    }
    pollfd events[2] = {{reading ? fd : -1, POLLIN, 0}, {ended, POLLIN, 0}};
    const int wait =
        ended >= 0 ? static_cast<int>(left.count()) : static_cast<int>(std::min<long long>(left.count(), 5));
    if (::poll(events, ended >= 0 ? 2 : 1, wait) > 0 && events[0].revents != 0) {
      reading = ReadAnswer(fd, said);
      // The child may end from here on, before the look at it above: what
      // it wrote after this read is taken below.
      if (afterRead) afterRead(pid);
    }
  }
  if (ended >= 0) ::close(ended);
  // The child has ended, so everything it wrote is in the pipe, its final
  // record too when it ended between a read and the look at it: taken to the
  // pipe's end, or to what is there now when a helper it forked keeps the
  // pipe open.
  if (reading) (void)ReadAnswer(fd, said);
  return true;
}

// fd when it is above the standard descriptors; else a copy of it above
// them, close-on-exec, with fd closed. -1 (errno set) when none can be made.
int AboveStdio(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

// Loads the module at path in a child process and runs its entry point name
// there: a file that crashes the loader, or whose code crashes or never
// returns, ends the child, never this tool. The child is waited for by its
// own pid, whatever this process does with SIGCHLD, and its answer read by
// its records: a helper process that the module forked, and that holds the
// pipe, holds nothing up. false (with the reason in failure) when no child
// could be made or it was lost.
bool RunInChild(const std::string& path, const char* name, bool perUser, bool registering,
                std::chrono::milliseconds bound, const AfterRead& afterRead, ChildRun& run,
                std::string& failure) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    failure = std::string("no pipe to a child process: ") + std::strerror(errno);
    return false;
  }
  // A tool started with standard descriptors closed would get the pipe in
  // their place, and what the module prints on stdout or stderr would fall
  // among the records: the pipe is kept above them.
  pipe[0] = AboveStdio(pipe[0]);
  const int readError = errno;
  pipe[1] = AboveStdio(pipe[1]);
  if (pipe[0] < 0 || pipe[1] < 0) {
    failure = std::string("no pipe to a child process: ") + std::strerror(pipe[0] < 0 ? readError : errno);
    for (const int end : pipe)
      if (end >= 0) ::close(end);
    return false;
  }
  // With SIGCHLD ignored (as a parent may leave it across exec) the system
  // reaps the child itself, and waitpid finds none.
  struct sigaction inherited {};
  (void)sigaction(SIGCHLD, nullptr, &inherited);
  const bool reaped = inherited.sa_handler == SIG_IGN || (inherited.sa_flags & SA_NOCLDWAIT) != 0;
  if (reaped) {
    struct sigaction own {};
    own.sa_handler = SIG_DFL;
    sigemptyset(&own.sa_mask);
    (void)sigaction(SIGCHLD, &own, nullptr);
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    LoadAndRunInChild(pipe[1], path, name, perUser, registering);
  }
  ::close(pipe[1]);
  std::string said;
  int status = 0;
  bool timedOut = false;
  bool awaited = false;
  if (pid < 0) {
    failure = std::string("no child process: ") + std::strerror(errno);
  } else {
    (void)::fcntl(pipe[0], F_SETFL, O_NONBLOCK);
    awaited = AwaitChild(pid, pipe[0], bound, afterRead, said, status, timedOut, failure);
  }
  ::close(pipe[0]);
  if (reaped) (void)sigaction(SIGCHLD, &inherited, nullptr);
  if (!awaited) return false;
  run = ChildRun();
  bool wellFormed = true;
  const Answer answer = ForEachRecord(said, [&](char type, std::string_view payload) {
    if (type == 'L') {
      wellFormed = wellFormed && !run.loaded && payload.empty();
      run.loaded = true;
    } else if (type == 'E' && !run.loaded) {
      run.end = ChildRun::End::kNotLoaded;
      run.text = std::string(payload);
    } else if (type == 'S' && run.loaded && payload.empty()) {
      run.end = ChildRun::End::kNoEntryPoint;
    } else if (type == 'H' && run.loaded && payload.size() == sizeof(HRESULT)) {
      run.end = ChildRun::End::kRan;
      std::memcpy(&run.hr, payload.data(), sizeof(HRESULT));
    } else {
      wellFormed = false;
    }
  });
  if (answer == Answer::kFinal && wellFormed) return true;
  // What ended the child tells more than what it left in the pipe.
  if (timedOut) {
    run.end = ChildRun::End::kTimedOut;
    run.text = BoundText(bound);
  } else if (WIFSIGNALED(status) || (answer != Answer::kGarbled && wellFormed)) {
    run.end = ChildRun::End::kDied;
    run.text = DiedOf(status);
  } else {
    run.end = ChildRun::End::kGarbled;
  }
  return true;
}

// After a registration of path that failed once the module may have written:
// leaves the store as before held it. What the registration added is taken
// out; the file's own earlier registration, and what the module had taken
// over of other files' registrations, are put back. Says what it took out
// (with note, why) and what it put back; nothing when nothing changed.
void UndoRegistration(const std::string& path, const std::string& note, const os::RegTree& before,
                      bool perUser, const std::string& storeFile, std::ostream& out, std::ostream& err) {
  // A store that cannot be read holds nothing that the module wrote; one in
  // which nothing differs from before is not written at all.
  {
    os::RegTree now;
    Undone undone;
    if (!os::Registry().Load(ScopeOf(perUser), &now).IsOk()) return;
    if (Undo(now, before, path, undone).IsOk() && !undone.changed) return;
  }
  Undone undone;
  const os::Status s = os::Registry().Update(
      ScopeOf(perUser), [&](os::RegTree& tree) { return Undo(tree, before, path, undone); });
  if (!s.IsOk()) {
    err << "orx-regsvr: what the registration of '" << path << "' wrote cannot be undone in " << storeFile
        << ": " << s.Text() << "\n";
    return;
  }
  if (!undone.removed.Empty()) PrintRemoved(undone.removed, path, note, perUser, storeFile, out);
  PrintOtherFiles(undone.putBack, "put back", out);
}

// How a module's entry point failed, in the words of each place that says it.
struct Failure {
  std::string registering;  // the line of a failed registration, after "orx-regsvr: "
  Unloadable unregistering;
};

// Loads a module (in a child process) and runs one of its registration entry
// points; on success prints one line with what was registered or removed
// and where, and for a registration one more for each other file whose
// registrations it replaced.
bool RunEntryPoint(const std::string& module, bool registering, bool perUser, std::chrono::milliseconds bound,
                   const AfterRead& afterRead, std::ostream& out, std::ostream& err) {
  const std::string path = os::AbsolutePath(module);
  if (path.empty()) {
    err << "orx-regsvr: cannot make '" << module << "' an absolute path\n";
    return false;
  }
  if (!registering && !os::PathExists(path))
    return RemoveStale(path, {" (the file no longer exists)", "'" + path + "' does not exist"}, perUser, out,
                       err);
  const std::string storeFile = os::Registry().PathOf(ScopeOf(perUser));
  // What unregistering removes is what the store held before and holds no
  // longer. The store before a registration is what a failed one puts
  // back; what other files had registered in it is named when the module
  // takes it over.
  Registrations before;
  os::RegTree storeBefore;
  if (registering) {
    if (!os::Registry().Load(ScopeOf(perUser), &storeBefore).IsOk()) storeBefore = os::RegTree();
  } else {
    before = RegistrationsIn(perUser);
  }
  const char* name = perUser ? "DllInstall" : registering ? "DllRegisterServer" : "DllUnregisterServer";
  // A file cut short is refused before the loader maps pages past its end;
  // one damaged otherwise may still crash the loader, in the child.
  std::string why = os::ElfLoadProblem(path);
  ChildRun run;
  bool ran = false;  // code of the module may have run, and written
  if (why.empty()) {
    std::string failure;
    if (!RunInChild(path, name, perUser, registering, bound, afterRead, run, failure)) {
      err << "orx-regsvr: cannot load '" << path << "': " << failure << "\n";
      return false;
    }
    ran = run.end != ChildRun::End::kNotLoaded;
    if (run.end == ChildRun::End::kNotLoaded) why = run.text;
    if (run.end == ChildRun::End::kDied && !run.loaded) why = "the loader died of " + run.text;
    if (run.end == ChildRun::End::kTimedOut && !run.loaded)
      why = "the loader did not return within " + run.text;
  }
  // A failure: unregistering takes out what names the file; a registration
  // that failed once the module may have written leaves the store as it was.
  const auto failed = [&](const Failure& failure) {
    if (!registering) return RemoveStale(path, failure.unregistering, perUser, out, err);
    err << "orx-regsvr: " << failure.registering << "\n";
    if (ran) UndoRegistration(path, failure.unregistering.note, storeBefore, perUser, storeFile, out, err);
    return false;
  };
  if (!why.empty())
    return failed({"cannot load '" + path + "': " + why,
                   {" (the file does not load: " + why + ")", "cannot load '" + path + "': " + why}});
  if (run.end == ChildRun::End::kDied || run.end == ChildRun::End::kTimedOut) {
    // Loaded, and its own entry point crashed or never returned: its rows
    // are taken out by the file they name, as of a file that does not load.
    const std::string stopped =
        name + (run.end == ChildRun::End::kDied ? " died of " : std::string(" did not return within ")) +
        run.text;
    return failed({stopped + " in '" + path + "'", {" (its " + stopped + ")", "'" + path + "': " + stopped}});
  }
  if (run.end == ChildRun::End::kGarbled) {
    const std::string garbled = " was garbled (the module wrote into the pipe that carries it)";
    return failed({"the answer of " + std::string(name) + " in '" + path + "'" + garbled,
                   {" (the answer of its " + std::string(name) + garbled + ")",
                    "'" + path + "': the answer of " + name + garbled}});
  }
  if (run.end == ChildRun::End::kNoEntryPoint)
    return failed(
        {"'" + path + "' does not export " + name,
         {" (it does not export " + std::string(name) + ")", "'" + path + "' does not export " + name}});
  const HRESULT hr = run.hr;
  if (FAILED(hr)) {
    const KnownResult* known = Known(hr);
    const bool aboutStore = known && known->about != About::kModule;
    // A module that fails to remove its own rows, for itself: they are
    // taken out by the file they name. A store that cannot be read or
    // written is named with the way out.
    const std::string failure = name + std::string(" failed: ") + Describe(hr, storeFile);
    if (!registering && !aboutStore)
      return RemoveStale(path, {" (its " + failure + ")", "'" + path + "': " + failure}, perUser, out, err);
    err << "orx-regsvr: " << name << " in '" << path << "' failed: " << Describe(hr, storeFile) << "\n";
    if (known && known->about == About::kStoreWrite)
      err << "orx-regsvr: " << WriteAdvice(registering, perUser, storeFile) << "\n";
    else if (known && known->about == About::kStoreCorrupt)
      err << "orx-regsvr: " << storeFile
          << " is not a registry file this tool can read: repair it, or move it aside and register again\n";
    if (registering)
      UndoRegistration(path, " (its " + failure + ")", storeBefore, perUser, storeFile, out, err);
    return false;
  }
  if (!registering) {
    PrintRemoved(Removed(before, RegistrationsIn(perUser)), path, "", perUser, storeFile, out);
    return true;
  }
  os::RegTree tree;
  Registrations what;
  if (os::Registry().Load(ScopeOf(perUser), &tree).IsOk()) what = FindRegistrations(tree, path);
  // A server registers at least its own classes: success with nothing
  // written is no registration.
  if (what.Empty()) {
    err << "orx-regsvr: " << name << " in '" << path << "' returned success but registered nothing in "
        << storeFile << "\n";
    return false;
  }
  out << "registered " << Summary(what) << " of '" << path << "' in " << storeFile << "\n";
  PrintOtherFiles(TakenOver(storeBefore, path, tree), "replaced", out);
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
  if (!s.IsOk() && s.Code() != os::Error::kFileNotFound) {
    err << "orx-regsvr: " << s.Text() << "\n";
    return kExitFailed;
  }
  size_t listed = 0;
  for (const std::string& clsid : classes) {
    const std::string key = prefix + "CLSID\\" + clsid;
    if (!snapshot.CheckKey(root, key + "\\InprocServer32").IsOk()) continue;
    ++listed;
    out << clsid << '\t' << TextOf(snapshot, root, key + "\\ProgID", "") << '\t'
        << TextOf(snapshot, root, key + "\\InprocServer32", "ThreadingModel") << '\t'
        << TextOf(snapshot, root, key + "\\InprocServer32", "") << '\n';
  }
  // The listing stays empty for scripts; a reader is told where nothing was found.
  if (listed == 0) {
    const os::RegistryPaths& paths = registry.Paths();
    err << "orx-regsvr: no classes are registered in "
        << (view == "machine" ? paths.machine
            : view == "user"  ? paths.user
                              : paths.machine + " or " + paths.user)
        << "\n";
  }
  return kExitOk;
}

}  // namespace

int Run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  return Run(args, out, err, kAnswerBound);
}

int Run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
        std::chrono::milliseconds answerBound) {
  return Run(args, out, err, answerBound, AfterRead());
}

int Run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
        std::chrono::milliseconds answerBound, const AfterRead& afterRead) {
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
    if (!RunEntryPoint(module, !unregister, user, answerBound, afterRead, out, err)) result = kExitFailed;
  return result;
}

}  // namespace orx::regsvr

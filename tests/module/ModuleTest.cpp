// The entry points of the built libtvorx4n.so, loaded as a client loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "LibraryRuntime.h"
#include "TestPaths.h"
#include "module/ClassIds.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ErrorInfo.h"
#include "platform/os/ModulePath.h"
#include "support/Matchers.h"
#include "support/TempRegistry.h"

namespace {

using com::ComPtr;
using orxtest::HexHr;

// Class, AppID and type-library ids exactly as the registry text holds them; Registered builds its
// expected rows from these, and the rows are compared as exact strings.
constexpr const char* kDriverClsid = "{83644C2A-C950-46BA-8B38-87F92B47C3E8}";
constexpr const char* kInputClsid = "{71F49954-C297-45A4-833E-7434166ED581}";
constexpr const char* kAppId = "{e05b3fb7-059c-4ad1-8567-98fbf7ddbff8}";
constexpr const char* kLibId = "{E1DE53E9-1D8B-4104-ABA3-9BBD49550465}";

// An absolute ORX_BINARY_DIR points at the freshly built library; a relative or missing one falls
// back to ORX_TVORX4N_FILE.
std::string LibraryPath() {
  if (const char* dir = std::getenv("ORX_BINARY_DIR"); dir && dir[0] == '/')
    return std::string(dir) + "/libtvorx4n.so";
  return ORX_TVORX4N_FILE;
}

// Looks up an export and turns the data pointer that dlsym returns into function type F by copying
// its bytes, since a direct cast between object and function pointers is not portable C++. A
// missing symbol fails the test and yields a null function.
template <class F>
F Symbol(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  EXPECT_NE(symbol, nullptr) << name;
  F function;
  std::memcpy(&function, &symbol, sizeof symbol);
  return function;
}

// The module, loaded once for the test program (later loads by activation
// reach the same copy), with the functions of its COM runtime that a client
// linked with it calls: the library carries a runtime of its own, apart from
// the one this program is linked with, and activation through this
// program's runtime refuses the library's classes.
struct Module {
  // Never closed: Loaded has no dlclose, so the function pointers below stay valid for the whole
  // program.
  void* handle = nullptr;
  // Each entry point is null if the library lacks that export.
  HRESULT (*canUnloadNow)() = nullptr;
  HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT (*registerServer)() = nullptr;
  HRESULT (*unregisterServer)() = nullptr;
  HRESULT (*install)(INT, const OLECHAR*) = nullptr;
  orxtest::LibraryRuntime runtime;
};

// Loads the library on first use into a function-local static, so every test shares one handle and
// the load runs once even if several threads reach it. A failed dlopen aborts the program, because
// no test here can run without the library.
const Module& Loaded() {
  static const Module module = [] {
    Module m;
    m.handle = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m.handle) {
      ADD_FAILURE() << "cannot load " << LibraryPath() << ": " << dlerror();
      std::abort();
    }
    m.canUnloadNow = Symbol<decltype(m.canUnloadNow)>(m.handle, "DllCanUnloadNow");
    m.getClassObject = Symbol<decltype(m.getClassObject)>(m.handle, "DllGetClassObject");
    m.registerServer = Symbol<decltype(m.registerServer)>(m.handle, "DllRegisterServer");
    m.unregisterServer = Symbol<decltype(m.unregisterServer)>(m.handle, "DllUnregisterServer");
    m.install = Symbol<decltype(m.install)>(m.handle, "DllInstall");
    m.runtime = orxtest::LibraryRuntime::Of(m.handle);
    return m;
  }();
  return module;
}

// Every key and value of a store's classes, one line each, in order.
void Flatten(const os::RegKey& key, const std::string& path, std::vector<std::string>* out) {
  // Depth first: the key's own path, then each value as "path [name]=text", then each subkey under
  // "path\\name". The top call passes an empty path, so the root adds no line of its own.
  if (!path.empty()) out->push_back(path);
  for (const auto& [name, value] : key.Values()) out->push_back(path + " [" + name + "]=" + value.text);
  for (const auto& [name, sub] : key.SubKeys())
    Flatten(*sub, path.empty() ? sub->Name() : path + "\\" + sub->Name(), out);
}

class ModuleTest : public ::testing::Test {
 protected:
  // The classes of a scope as lines; empty when the store holds no classes key.
  std::vector<std::string> Classes(os::RegScope scope) {
    os::RegTree tree;
    const os::Status status = m_temp.Store().Load(scope, &tree);
    EXPECT_TRUE(status.IsOk()) << status.Text();
    std::vector<std::string> lines;
    if (const os::RegKey* classes = tree.FindKey(os::kClassesKey)) Flatten(*classes, "", &lines);
    return lines;
  }
  bool StoreExists(os::RegScope scope) {
    // Tests for the file itself, so a scope that was never written shows as absent rather than as
    // an empty store.
    return std::ifstream(scope == os::RegScope::kMachine ? m_temp.MachineFile() : m_temp.UserFile()).good();
  }
  void SetClasses(const std::string& path, const std::string& value) {
    // Writes a default value under the classes key of the local-machine root, which
    // Classes(kMachine) reads back; tests use it to plant stale or foreign keys before
    // registration runs.
    const os::Status status = m_temp.Store().SetValue(
        os::RegRoot::kLocalMachine, std::string(os::kClassesKey) + "\\" + path, "", os::RegValue::Sz(value));
    ASSERT_TRUE(status.IsOk()) << status.Text();
  }

  // What registration writes, for the module at path.
  static std::vector<std::string> Registered(const std::string& path) {
    // Splits at the last slash: "/a/b/lib.so" gives folder "/a/b" for HELPDIR and file "lib.so"
    // for the AppID key named after the module file.
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string file = path.substr(path.rfind('/') + 1);
    // Twelve rows per class: the CLSID key with its name and AppID, InprocServer32 with the path
    // and ThreadingModel Both, ProgID with the ".1" name, TypeLib, and the version-independent
    // ProgID.
    auto classRows = [&](std::string clsid, std::string name, std::string progId) {
      const std::string key = std::string("CLSID\\") + clsid;
      return std::vector<std::string>{
          key,
          key + " []=" + name + " Class",
          key + " [AppID]=" + kAppId,
          key + "\\InprocServer32",
          key + "\\InprocServer32 []=" + path,
          key + "\\InprocServer32 [ThreadingModel]=Both",
          key + "\\ProgID",
          key + "\\ProgID []=" + progId + ".1",
          key + "\\TypeLib",
          key + "\\TypeLib []=" + kLibId,
          key + "\\VersionIndependentProgID",
          key + "\\VersionIndependentProgID []=" + progId,
      };
    };
    // Parent keys appear as rows of their own, because Flatten emits every key path, even one that
    // holds only subkeys.
    std::vector<std::string> rows = {
        "AppID",
        std::string("AppID\\") + file,
        std::string("AppID\\") + file + " [AppID]=" + kAppId,
        std::string("AppID\\") + kAppId,
        std::string("AppID\\") + kAppId + " []=TorvaneOrx4nLib",
        "CLSID",
    };
    for (auto& row : classRows(kInputClsid, "TorvaneOrx4nInput", "TorvaneOrx4n.Input")) rows.push_back(row);
    for (auto& row : classRows(kDriverClsid, "TorvaneOrx4n", "TorvaneOrx4n.TorvaneOrx4n"))
      rows.push_back(row);
    for (const char* progId : {"TorvaneOrx4n.Input", "TorvaneOrx4n.TorvaneOrx4n"}) {
      // The driver is whichever ProgID is not the input's. Each ProgID gets a CurVer pointing at
      // its ".1" name, and both the plain and the ".1" names carry the class name and CLSID.
      const bool driver = std::strcmp(progId, "TorvaneOrx4n.Input") != 0;
      const std::string clsid = driver ? kDriverClsid : kInputClsid;
      const std::string name = driver ? "TorvaneOrx4n Class" : "TorvaneOrx4nInput Class";
      const std::string p(progId);
      for (std::string row : {p, p + " []=" + name, p + "\\CLSID", p + "\\CLSID []=" + clsid, p + "\\CurVer",
                              p + "\\CurVer []=" + p + ".1", p + ".1", p + ".1 []=" + name, p + ".1\\CLSID",
                              p + ".1\\CLSID []=" + clsid})
        rows.push_back(row);
    }
    // The type library registers version 1.3, locale 0 and win64, pointing at the module path,
    // with HELPDIR set to the module's folder.
    const std::string lib = std::string("TypeLib\\") + kLibId;
    for (std::string row :
         {std::string("TypeLib"), lib, lib + "\\1.3", lib + "\\1.3 []=IVI TorvaneOrx4n 1.3 Type Library",
          lib + "\\1.3\\0", lib + "\\1.3\\0\\win64", lib + "\\1.3\\0\\win64 []=" + path, lib + "\\1.3\\FLAGS",
          lib + "\\1.3\\FLAGS []=0", lib + "\\1.3\\HELPDIR", lib + "\\1.3\\HELPDIR []=" + folder})
      rows.push_back(row);
    // Sorted without regard to case, the same order the tests apply to what they read back, so the
    // two lists compare row by row.
    std::sort(rows.begin(), rows.end(),
              [](const std::string& a, const std::string& b) { return os::NoCaseLess()(a, b); });
    return rows;
  }

  orxtest::TempRegistry m_temp;
  const Module& m_module = Loaded();
};

// DllRegisterServer writes to the machine scope only; the user store file must not even be
// created.
TEST_F(ModuleTest, RegisterServerWritesExactlyTheRegistrationRowsPerMachine) {
  ASSERT_EQ(HexHr(m_module.registerServer()), HexHr(S_OK));
  std::vector<std::string> lines = Classes(os::RegScope::kMachine);
  std::sort(lines.begin(), lines.end(),
            [](const std::string& a, const std::string& b) { return os::NoCaseLess()(a, b); });
  EXPECT_EQ(lines, Registered(LibraryPath()));
  EXPECT_FALSE(StoreExists(os::RegScope::kUser));
}

// Follows the chain a client walks: the version-independent ProgID, its CurVer, the versioned
// ProgID's CLSID, then that class's server path and threading model.
TEST_F(ModuleTest, TheVersionIndependentProgIdLeadsThroughCurVerToTheDriverClass) {
  ASSERT_EQ(m_module.registerServer(), S_OK);
  os::RegSnapshot hkcr;
  ASSERT_TRUE(m_temp.Store().Load(&hkcr).IsOk());
  // Reads a value from the merged classes-root snapshot; by default it reads the key's unnamed
  // value, and a missing value fails the check and returns empty text.
  auto text = [&](const std::string& key, const char* name = "") {
    os::RegValue value;
    EXPECT_TRUE(hkcr.QueryValue(os::RegRoot::kClassesRoot, key, name, &value).IsOk()) << key;
    return value.text;
  };
  const std::string current = text("TorvaneOrx4n.TorvaneOrx4n\\CurVer");
  EXPECT_EQ(current, "TorvaneOrx4n.TorvaneOrx4n.1");
  const std::string clsid = text(current + "\\CLSID");
  EXPECT_EQ(clsid, kDriverClsid);
  EXPECT_EQ(text("CLSID\\" + clsid + "\\InprocServer32"), LibraryPath());
  EXPECT_EQ(text("CLSID\\" + clsid + "\\InprocServer32", "ThreadingModel"), "Both");
}

TEST_F(ModuleTest, RegisteringAgainReplacesTheClassKeysWhole) {
  // A stale subkey planted under the driver's CLSID must be gone after registration, and
  // registering twice must leave exactly one set of rows.
  SetClasses(std::string("CLSID\\") + kDriverClsid + "\\Stale", "from an older version");
  ASSERT_EQ(m_module.registerServer(), S_OK);
  ASSERT_EQ(m_module.registerServer(), S_OK);
  std::vector<std::string> lines = Classes(os::RegScope::kMachine);
  std::sort(lines.begin(), lines.end(),
            [](const std::string& a, const std::string& b) { return os::NoCaseLess()(a, b); });
  EXPECT_EQ(lines, Registered(LibraryPath()));
}

TEST_F(ModuleTest, UnregisterServerKeepsTheSharedParentsAndOtherServersKeys) {
  // Foreign keys under the shared AppID, CLSID and TypeLib parents, including another version of
  // this same type library, must survive unregistration, while every key of this module goes.
  SetClasses("CLSID\\{00000000-0000-0000-0000-0000000000AA}\\InprocServer32", "/other/server.so");
  SetClasses("AppID\\{00000000-0000-0000-0000-0000000000BB}", "Other");
  SetClasses("TypeLib\\" + std::string(kLibId) + "\\2.0", "a later version of the library");
  ASSERT_EQ(m_module.registerServer(), S_OK);
  ASSERT_EQ(HexHr(m_module.unregisterServer()), HexHr(S_OK));
  const std::vector<std::string> expected = {
      "AppID",
      "AppID\\{00000000-0000-0000-0000-0000000000BB}",
      "AppID\\{00000000-0000-0000-0000-0000000000BB} []=Other",
      "CLSID",
      "CLSID\\{00000000-0000-0000-0000-0000000000AA}",
      "CLSID\\{00000000-0000-0000-0000-0000000000AA}\\InprocServer32",
      "CLSID\\{00000000-0000-0000-0000-0000000000AA}\\InprocServer32 []=/other/server.so",
      "TypeLib",
      "TypeLib\\" + std::string(kLibId),
      "TypeLib\\" + std::string(kLibId) + "\\2.0",
      "TypeLib\\" + std::string(kLibId) + "\\2.0 []=a later version of the library",
  };
  // Compared without sorting, so this also fixes the order in which the store yields its keys.
  EXPECT_EQ(Classes(os::RegScope::kMachine), expected);
  // Unregistering what is not registered succeeds and changes nothing.
  ASSERT_EQ(HexHr(m_module.unregisterServer()), HexHr(S_OK));
  EXPECT_EQ(Classes(os::RegScope::kMachine), expected);
}

TEST_F(ModuleTest, InstallWithTheCommandLineUserRegistersForTheUserOnly) {
  const struct {
    const char16_t* commandLine;
    bool perUser;
  } cases[] = {
      {u"user", true},   {u"USER", true}, {u"uSeR", true},  {u"users", false},
      {u"user ", false}, {u"", false},    {nullptr, false}, {u"use", false},
  };
  // "user" matches in any case, but only as the whole string; a plural, a trailing space, a
  // prefix, empty text and null all fall back to per-machine registration.
  for (const auto& c : cases) {
    SCOPED_TRACE(
        c.commandLine
            ? std::string(c.commandLine, c.commandLine + std::char_traits<char16_t>::length(c.commandLine))
            : std::string("(null)"));
    // Per-user registration, once chosen, lasts for the process: each case runs in a child.
    EXPECT_EXIT(_exit(m_module.install(1, c.commandLine) == S_OK ? 0 : 1), ::testing::ExitedWithCode(0), "");
    // The child exits through _exit, which skips test teardown, so its exit status carries only
    // whether DllInstall returned S_OK.
    const os::RegScope written = c.perUser ? os::RegScope::kUser : os::RegScope::kMachine;
    const os::RegScope untouched = c.perUser ? os::RegScope::kMachine : os::RegScope::kUser;
    std::vector<std::string> lines = Classes(written);
    std::sort(lines.begin(), lines.end(),
              [](const std::string& a, const std::string& b) { return os::NoCaseLess()(a, b); });
    EXPECT_EQ(lines, Registered(LibraryPath()));
    EXPECT_FALSE(StoreExists(untouched));
    // Both store files are removed, so the next case starts with neither scope written.
    std::remove(m_temp.MachineFile().c_str());
    std::remove(m_temp.UserFile().c_str());
  }
}

TEST_F(ModuleTest, UninstallWithTheCommandLineUserUnregistersTheUsersClasses) {
  ASSERT_EQ(m_module.registerServer(), S_OK);  // per machine, in this process
  // The child registers per user and then uninstalls with "User", which shows the case-insensitive
  // match holds for uninstall too. The per-machine rows written in the parent must stay.
  EXPECT_EXIT(_exit(m_module.install(1, u"user") == S_OK && m_module.install(0, u"User") == S_OK ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
  // Uninstalling leaves only the three shared parent keys, now empty, in the user store.
  EXPECT_EQ(Classes(os::RegScope::kUser), (std::vector<std::string>{"AppID", "CLSID", "TypeLib"}));
  std::vector<std::string> machine = Classes(os::RegScope::kMachine);
  std::sort(machine.begin(), machine.end(),
            [](const std::string& a, const std::string& b) { return os::NoCaseLess()(a, b); });
  EXPECT_EQ(machine, Registered(LibraryPath()));
}

TEST_F(ModuleTest, AFailedRegistrationReturnsItsFailureAndWritesNothing) {
  std::ofstream(m_temp.Folder() + "/plain") << "a file where a folder should be";
  // A regular file where a directory should be makes the registry folder unreachable, so both
  // registration entry points must report ERROR_PATH_NOT_FOUND.
  setenv("ORX_REGISTRY_DIR", (m_temp.Folder() + "/plain/registry").c_str(), 1);
  EXPECT_EQ(HexHr(m_module.registerServer()), HexHr(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)));
  EXPECT_EQ(HexHr(m_module.install(1, nullptr)), HexHr(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)));
  // Restores a usable registry folder for the rest of the test.
  setenv("ORX_REGISTRY_DIR", m_temp.Folder().c_str(), 1);

  // A damaged store is reported and left as it was.
  std::ofstream(m_temp.MachineFile()) << "<registry version=\"1\"><key";
  EXPECT_EQ(HexHr(m_module.install(1, nullptr)), HexHr(HRESULT_FROM_WIN32(1015)));  // ERROR_REGISTRY_CORRUPT
  // The file is read back whole to show that the failed install left the truncated content byte
  // for byte.
  std::ifstream in(m_temp.MachineFile());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<registry version=\"1\"><key");
}

TEST_F(ModuleTest, GetClassObjectServesNoClassOutsideTheMapNorTheInputClass) {
  // A null out pointer gives E_POINTER, even for the driver class, which is served.
  EXPECT_EQ(HexHr(m_module.getClassObject(orx::CLSID_TorvaneOrx4n, IID_IClassFactory, nullptr)),
            HexHr(E_POINTER));
  // None of these yields a class object: the input class (by either IID), an unknown CLSID, or the
  // type library's id. Each failure must also null the out pointer.
  const struct {
    const char* what;
    CLSID clsid;
    IID iid;
  } cases[] = {
      {"input class", orx::CLSID_TorvaneOrx4nInput, IID_IClassFactory},
      {"input class as IUnknown", orx::CLSID_TorvaneOrx4nInput, IID_IUnknown},
      {"unknown class", com::MakeGuid("{00000000-0000-0000-0000-0000000000CC}"), IID_IClassFactory},
      {"the library's id", orx::LIBID_TorvaneOrx4nLib, IID_IClassFactory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(HexHr(m_module.getClassObject(c.clsid, c.iid, &out)), HexHr(CLASS_E_CLASSNOTAVAILABLE));
    EXPECT_EQ(out, nullptr);
  }
}

// Activation through the registry, as a client makes it.
class ModuleActivationTest : public ModuleTest {
 protected:
  // Joins both runtimes, the library's and this program's, then registers the module per machine
  // so activation by CLSID and by ProgID can find it.
  void SetUp() override {
    ASSERT_EQ(m_module.runtime.coInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(m_module.registerServer(), S_OK);
  }
  void TearDown() override {
    // Leaves the runtimes in the reverse of the order they were joined.
    CoUninitialize();
    m_module.runtime.coUninitialize();
  }

  // CoCreateInstance of the library's runtime.
  HRESULT Create(REFCLSID clsid, DWORD context, REFIID iid, void** out) {
    return m_module.runtime.coCreateInstance(clsid, nullptr, context, iid, out);
  }

  // Whether the module serves the driver class's class object.
  bool DriverClassIsServed() {
    ComPtr<IClassFactory> factory;
    return m_module.getClassObject(orx::CLSID_TorvaneOrx4n, IID_IClassFactory,
                                   reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())) == S_OK;
  }
};

TEST_F(ModuleActivationTest, RegisteredClassesWithoutAClassObjectAndUnknownClassesFail) {
  void* out = reinterpret_cast<void*>(1);
  // The input class is registered but has no class object, so activation fails with
  // CLASS_E_CLASSNOTAVAILABLE; an unregistered CLSID fails earlier, with REGDB_E_CLASSNOTREG.
  EXPECT_EQ(HexHr(Create(orx::CLSID_TorvaneOrx4nInput, CLSCTX_INPROC_SERVER, IID_IUnknown, &out)),
            HexHr(CLASS_E_CLASSNOTAVAILABLE));
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(HexHr(Create(com::MakeGuid("{00000000-0000-0000-0000-0000000000CC}"), CLSCTX_INPROC_SERVER,
                         IID_IUnknown, &out)),
            HexHr(REGDB_E_CLASSNOTREG));
  EXPECT_EQ(out, nullptr);
  // Once unregistered, the input class falls into the unregistered case too.
  ASSERT_EQ(m_module.unregisterServer(), S_OK);
  EXPECT_EQ(HexHr(Create(orx::CLSID_TorvaneOrx4nInput, CLSCTX_INPROC_SERVER, IID_IUnknown, &out)),
            HexHr(REGDB_E_CLASSNOTREG));
}

TEST_F(ModuleActivationTest, TheDriverClassIsCreatedByClsidAndTheModuleStaysWhileItLives) {
  ASSERT_TRUE(DriverClassIsServed()) << "the module serves no class object for the driver class";
  // DllCanUnloadNow gives S_OK only while nothing holds the module: a live driver turns it to
  // S_FALSE, and releasing the driver turns it back.
  EXPECT_EQ(HexHr(m_module.canUnloadNow()), HexHr(S_OK));
  ComPtr<IUnknown> driver;
  ASSERT_EQ(HexHr(Create(orx::CLSID_TorvaneOrx4n, CLSCTX_INPROC_SERVER, IID_IUnknown,
                         reinterpret_cast<void**>(driver.ReleaseAndGetAddressOf()))),
            HexHr(S_OK));
  EXPECT_EQ(HexHr(m_module.canUnloadNow()), HexHr(S_FALSE));
  driver = nullptr;
  EXPECT_EQ(HexHr(m_module.canUnloadNow()), HexHr(S_OK));

  // A client holding the class object, or a server lock, keeps the module too.
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(m_module.getClassObject(orx::CLSID_TorvaneOrx4n, IID_IClassFactory,
                                    reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())),
            S_OK);
  EXPECT_EQ(HexHr(m_module.canUnloadNow()), HexHr(S_FALSE));
  // The server lock outlives the factory reference it was taken through, and it is undone with
  // LockServer(0) on a class object fetched anew.
  EXPECT_EQ(factory->LockServer(1), S_OK);
  factory = nullptr;
  EXPECT_EQ(HexHr(m_module.canUnloadNow()), HexHr(S_FALSE));
  ASSERT_EQ(m_module.getClassObject(orx::CLSID_TorvaneOrx4n, IID_IClassFactory,
                                    reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())),
            S_OK);
  EXPECT_EQ(factory->LockServer(0), S_OK);
  factory = nullptr;
  EXPECT_EQ(HexHr(m_module.canUnloadNow()), HexHr(S_OK));
}

TEST_F(ModuleActivationTest, TheDriverClassIsCreatedByItsProgId) {
  ASSERT_TRUE(DriverClassIsServed()) << "the module serves no class object for the driver class";
  // Both the version-independent and the versioned ProgID resolve through their CLSID value, and
  // CLSCTX_ALL still yields S_OK for the in-process server.
  for (const char* progId : {"TorvaneOrx4n.TorvaneOrx4n", "TorvaneOrx4n.TorvaneOrx4n.1"}) {
    SCOPED_TRACE(progId);
    os::RegValue value;
    ASSERT_TRUE(m_temp.Store()
                    .QueryValue(os::RegRoot::kClassesRoot, std::string(progId) + "\\CLSID", "", &value)
                    .IsOk());
    const std::optional<GUID> clsid = com::ParseGuid(value.text);
    ASSERT_TRUE(clsid);
    ComPtr<IUnknown> driver;
    EXPECT_EQ(HexHr(Create(*clsid, CLSCTX_ALL, IID_IUnknown,
                           reinterpret_cast<void**>(driver.ReleaseAndGetAddressOf()))),
              HexHr(S_OK));
  }
}

// This program's own runtime, linked in, is not the library's: its
// activation refuses the library's classes, naming both files, rather than
// hand out an object whose calls would find this thread in none of the
// library's apartments. The library's own runtime serves them (above).
TEST_F(ModuleActivationTest, ThisProgramsOwnRuntimeRefusesTheLibrarysClasses) {
  // The program's own file is found from the address of its linked CoCreateInstance, so the error
  // text can be checked for that file's name.
  const std::string program = os::ModulePathOf(reinterpret_cast<const void*>(&CoCreateInstance));
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(
      HexHr(CoCreateInstance(orx::CLSID_TorvaneOrx4n, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out)),
      HexHr(CO_E_ERRORINDLL));
  EXPECT_EQ(out, nullptr);
  // The description names the class, its ProgID, both files and two remedies; the expected text is
  // built from the same paths, so it holds wherever the build lives.
  EXPECT_EQ(com::TakeErrorDescription(),
            "Class {83644C2A-C950-46BA-8B38-87F92B47C3E8} (TorvaneOrx4n.TorvaneOrx4n.1) is registered for '" +
                LibraryPath() + "', another copy of the library in use, '" + program +
                "', with a COM runtime of its own: the library in use cannot work through it. Register the "
                "library in use with orx-regsvr --user '" +
                program + "', or load '" + LibraryPath() + "' instead.");
}

}  // namespace

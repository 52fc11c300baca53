/*
 * Exercises the COM runtime layer: per-thread apartment initialisation, CoCreateInstance through
 * class objects registered by the process, classes built into the runtime, and in-process servers
 * found in a temporary registry, plus ProgID lookups and error info. ActivationTest enters the
 * multithreaded apartment in SetUp and leaves it in TearDown. Its TempRegistry member, built anew
 * for each test, holds the stores whose InprocServer32 defaults decide which shared library
 * activation loads. Failure cases check both the HRESULT and the error description left on the
 * calling thread. Because a loaded module stays loaded, tests that load servers give each case its
 * own CLSID through TestClass.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "TempRegistry.h"
#include "TestPaths.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ComponentCategories.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/GlobalInterfaceTable.h"
#include "server/ComTestServer.h"
#include "support/DamagedElf.h"
#include "support/Matchers.h"

namespace {

using com::ComPtr;
using orxtest::HexHr;

// Runs f on a new thread, which starts outside COM.
template <class F>
void OnNewThread(F f) {
  // join() returns only when f has finished, so the lambdas may capture locals by reference and
  // the caller can read their results right afterwards.
  std::thread(f).join();
}

TEST(Apartment, InitialisationCountsPerThread) {
  OnNewThread([] {
    // The first call gives S_OK, a repeat in the same mode gives S_FALSE, and a call in the other
    // mode gives RPC_E_CHANGED_MODE without being counted. So two CoUninitialize calls take the
    // thread out, and the next init, even in another mode, is S_OK again.
    EXPECT_EQ(HexHr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)), HexHr(S_OK));
    EXPECT_EQ(HexHr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)), HexHr(S_FALSE));
    EXPECT_EQ(HexHr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)), HexHr(RPC_E_CHANGED_MODE));
    CoUninitialize();
    CoUninitialize();  // the thread has left COM now
    EXPECT_EQ(HexHr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)), HexHr(S_OK));
    EXPECT_EQ(HexHr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)), HexHr(RPC_E_CHANGED_MODE));
    CoUninitialize();
    CoUninitialize();  // one too many: ignored
  });
  // Back on the test's own thread, a non-null reserved pointer and an unknown flag value are both
  // rejected.
  int reserved = 0;
  EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
  EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
}

TEST(Apartment, TheThreadsRecordAnswersAsTheThreadDoes) {
  OnNewThread([] {
    // The record pointer is the same on every call from one thread, and ThreadHasApartment answers
    // the same with or without it after each init and uninit; a null record answers false.
    const com::ThreadApartmentRecord* record = com::ThreadApartmentOfThisThread();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(com::ThreadApartmentOfThisThread(), record);
    const auto expectInApartment = [record](bool in) {
      EXPECT_EQ(com::ThreadHasApartment(), in);
      EXPECT_EQ(com::ThreadHasApartment(record), in);
    };
    expectInApartment(false);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    expectInApartment(true);
    CoUninitialize();
    expectInApartment(false);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    expectInApartment(true);
    CoUninitialize();
    expectInApartment(false);
    EXPECT_FALSE(com::ThreadHasApartment(nullptr));
  });
}

TEST(Apartment, ActivationNeedsComOnTheThreadOrAMultithreadedApartment) {
  auto createTable = [] {
    ComPtr<IGlobalInterfaceTable> table;
    return CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_ALL, IID_IGlobalInterfaceTable,
                            reinterpret_cast<void**>(table.ReleaseAndGetAddressOf()));
  };
  HRESULT hr = S_OK;
  std::string text;
  OnNewThread([&] {
    // This thread has never called CoInitializeEx, and the description is taken on the same thread
    // right after the failure.
    hr = createTable();
    text = com::TakeErrorDescription();
  });
  EXPECT_EQ(HexHr(hr), HexHr(CO_E_NOTINITIALIZED));
  // The text says what to call first.
  EXPECT_EQ(text, "Class " + com::FormatGuid(CLSID_StdGlobalInterfaceTable) +
                      " cannot be created: this thread has not called CoInitializeEx. Call "
                      "CoInitializeEx(nullptr, COINIT_MULTITHREADED) on it first.");

  // While one thread is in the multithreaded apartment, every thread belongs to it.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // The new thread makes no COM call of its own; the main thread's multithreaded apartment is
  // enough for activation there.
  OnNewThread([&] { hr = createTable(); });
  EXPECT_EQ(HexHr(hr), HexHr(S_OK));
  CoUninitialize();

  // A single-threaded apartment does not extend to other threads.
  OnNewThread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(createTable(), S_OK);
    // The inner thread's result lands in hr and is read after both threads have been joined; the
    // outer thread's single-threaded apartment does not cover it.
    OnNewThread([&] { hr = createTable(); });
    CoUninitialize();
  });
  EXPECT_EQ(HexHr(hr), HexHr(CO_E_NOTINITIALIZED));
}

// ---- Class objects registered by the process -----------------------------------

constexpr CLSID kWidgetClass = com::MakeGuid("{5B9E6C0A-7F41-4E0B-8D0C-2A1B3C4D5E60}");
// Any GUID that is neither a result nor GUID_NULL, to see what a call leaves behind.
constexpr GUID kPlainGuid = com::MakeGuid("{5B9E6C0A-7F41-4E0B-8D0C-2A1B3C4D5EFF}");

// Minimal class with one interface, which the tests create through ClassFactory<Widget>.
class Widget final : public com::Object<Widget, ISupportErrorInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_FALSE; }
};

class ActivationTest : public ::testing::Test {
 protected:
  // Every ActivationTest runs inside the multithreaded apartment; TearDown leaves it so that the
  // next test starts from the same state.
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }

  template <class I>
  HRESULT Create(REFCLSID clsid, ComPtr<I>& out, DWORD context = CLSCTX_ALL) {
    // The IID comes from I, so out receives the interface its type names.
    return CoCreateInstance(clsid, nullptr, context, com::IidOf<I>(),
                            reinterpret_cast<void**>(out.ReleaseAndGetAddressOf()));
  }

  // Registers a class object of Widget for the process.
  static void RegisterWidget(ComPtr<IClassFactory>& factory, DWORD& cookie) {
    // These ASSERTs return only from this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(com::CreateInstance<com::ClassFactory<Widget>>(factory.ReleaseAndGetAddressOf()), S_OK);
    // REGCLS_MULTIPLEUSE keeps the object serving every creation until CoRevokeClassObject is
    // called with cookie.
    ASSERT_EQ(
        CoRegisterClassObject(kWidgetClass, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
        S_OK);
  }

  comtest::TempRegistry m_registry;
};

TEST_F(ActivationTest, RegisteredClassObjectServesTheProcessUntilRevoked) {
  ComPtr<IClassFactory> factory;
  DWORD cookie = 0;
  ASSERT_NO_FATAL_FAILURE(RegisterWidget(factory, cookie));
  EXPECT_NE(cookie, 0u);

  ComPtr<ISupportErrorInfo> widget;
  EXPECT_EQ(Create(kWidgetClass, widget), S_OK);
  ASSERT_TRUE(widget);
  ComPtr<IClassFactory> fetched;
  // The class object was registered for CLSCTX_INPROC_SERVER, yet a CLSCTX_LOCAL_SERVER request
  // returns the very same factory.
  ASSERT_EQ(CoGetClassObject(kWidgetClass, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(fetched.ReleaseAndGetAddressOf())),
            S_OK);
  EXPECT_EQ(fetched.Get(), factory.Get());

  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  // A cookie that has already been revoked is refused. Once revoked, the class is not registered
  // anywhere, so widget is left empty.
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
  EXPECT_EQ(HexHr(Create(kWidgetClass, widget)), HexHr(REGDB_E_CLASSNOTREG));
  EXPECT_FALSE(widget);
}

TEST_F(ActivationTest, AggregationIsRefusedUnlessTheClassAllowsIt) {
  ComPtr<IClassFactory> factory;
  DWORD cookie = 0;
  ASSERT_NO_FATAL_FAILURE(RegisterWidget(factory, cookie));
  Widget outerObject;  // any IUnknown serves as the outer object here
  // out starts non-null so the check shows it is cleared on refusal; asking for IID_IUnknown,
  // which aggregation requires, is refused the same way.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kWidgetClass, &outerObject, CLSCTX_ALL, IID_ISupportErrorInfo, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CoCreateInstance(kWidgetClass, &outerObject, CLSCTX_ALL, IID_IUnknown, &out),
            CLASS_E_NOAGGREGATION);
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(ActivationTest, FactoryLockHoldsTheModuleButTheFactoryDoesNot) {
  // Counts are relative to before, since other objects of the process may hold the module.
  // Creating the factory adds 0, LockServer(1) adds 1 and a live Widget adds 1 more; dropping the
  // widget and calling LockServer(0) return the count to before.
  const ULONG before = com::ModuleLockCount();
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(com::CreateInstance<com::ClassFactory<Widget>>(factory.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(com::ModuleLockCount(), before);
  ASSERT_EQ(factory->LockServer(1), S_OK);
  EXPECT_EQ(com::ModuleLockCount(), before + 1);
  ComPtr<ISupportErrorInfo> widget;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ISupportErrorInfo,
                                    reinterpret_cast<void**>(widget.ReleaseAndGetAddressOf())),
            S_OK);
  EXPECT_EQ(com::ModuleLockCount(), before + 2);  // a live object holds it too
  widget = nullptr;
  ASSERT_EQ(factory->LockServer(0), S_OK);
  EXPECT_EQ(com::ModuleLockCount(), before);
}

TEST_F(ActivationTest, RuntimeClassesNeedNoRegistration) {
  ComPtr<ICatInformation> categories;
  EXPECT_EQ(Create(CLSID_StdComponentCategoriesMgr, categories), S_OK);
  ComPtr<IGlobalInterfaceTable> table;
  // Neither runtime class has a registry entry in this test; the global interface table is created
  // even when only CLSCTX_LOCAL_SERVER is asked for.
  EXPECT_EQ(Create(CLSID_StdGlobalInterfaceTable, table, CLSCTX_LOCAL_SERVER), S_OK);
  void* out;
  // CoCreateInstance does not hand out the class object itself (E_NOINTERFACE), and a zero context
  // or a null out pointer is E_INVALIDARG.
  EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_ALL, IID_IClassFactory, &out),
            E_NOINTERFACE);
  EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, 0, IID_IUnknown, &out), E_INVALIDARG);
  EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr),
            E_INVALIDARG);
}

// ---- In-process servers from the registry ------------------------------------------

std::string ClassKey(REFCLSID clsid) {
  // Key path below the classes root, with the class's GUID as FormatGuid writes it.
  return "CLSID\\" + com::FormatGuid(clsid);
}

TEST_F(ActivationTest, RegisteredServerIsLoadedAndAsked) {
  // Both classes are registered to the same test server module, so their different results come
  // from what the module itself serves.
  for (CLSID clsid : {comtest::kServedClass, comtest::kRefusedClass})
    m_registry.SetClassesDefault(os::RegScope::kMachine, ClassKey(clsid) + "\\InprocServer32",
                                 ORX_COM_TEST_SERVER);

  ComPtr<ISupportErrorInfo> served;
  ASSERT_EQ(HexHr(Create(comtest::kServedClass, served)), HexHr(S_OK));
  ComPtr<IUnknown> identity;
  // As() to IUnknown succeeding shows that the created object answers QueryInterface.
  EXPECT_EQ(served.As(&identity), S_OK);

  // Registered, but the module has no class object for it.
  ComPtr<IUnknown> refused;
  EXPECT_EQ(HexHr(Create(comtest::kRefusedClass, refused)), HexHr(CLASS_E_CLASSNOTAVAILABLE));
  EXPECT_FALSE(refused);

  // Only in-process servers exist.
  EXPECT_EQ(HexHr(Create(comtest::kServedClass, served, CLSCTX_LOCAL_SERVER)), HexHr(REGDB_E_CLASSNOTREG));
}

// The nth class of a test; a class of its own for each case, since a module
// once loaded stays loaded.
CLSID TestClass(uint8_t n) {
  // Only the last byte of Data4 varies: n = 3 gives 0x13 there and n = 0x40 gives 0x50, so each n
  // used in this file names its own class.
  CLSID clsid = com::MakeGuid("{6A0C1F52-3D2B-4C84-9B61-1F2E3D4C5B00}");
  clsid.Data4[7] = static_cast<uint8_t>(0x10 + n);
  return clsid;
}

TEST_F(ActivationTest, ServerLookupFailuresHaveTheirOwnResultsAndTexts) {
  using ::testing::AllOf;
  using ::testing::HasSubstr;
  using ::testing::StartsWith;
  // absent.so is never created; notes.so is plain text, so it exists but cannot be loaded as a
  // library.
  const std::string absent = m_registry.Dir() + "/absent.so";
  const std::string notLibrary = m_registry.Dir() + "/notes.so";
  std::ofstream(notLibrary) << "not a shared library\n";
  // The n passed to these text builders must equal the case's position in cases, because the loop
  // below gives case i the class TestClass(i); reordering the cases means renumbering them.
  auto server = [](const std::string& path, uint8_t n) {
    return "In-process server \"" + path + "\" of class " + com::FormatGuid(TestClass(n));
  };
  auto relative = [](const std::string& path, uint8_t n) {
    return "In-process server path \"" + path + "\" registered for class " + com::FormatGuid(TestClass(n)) +
           " is relative; the registered path must be absolute.";
  };
  auto notRegistered = [](const CLSID& clsid) {
    return "Class " + com::FormatGuid(clsid) +
           " is not registered: register the module that serves it (libtvorx4n.so.1 for the driver's "
           "classes) "
           "with orx-regsvr first.";
  };
  // As the cases below show, the first module lacks a library it depends on and the second lacks
  // DllGetClassObject.
  const std::string dependent = ORX_COM_TEST_MISSING_DEPENDENCY, noEntry = ORX_COM_TEST_NO_ENTRY_POINT;
  struct Case {
    const char* name;
    std::string serverPath;
    HRESULT hr;
    ::testing::Matcher<std::string> text;
    // Selects the store that receives the registration; only the last case uses the user store,
    // and its texts then carry --user.
    os::RegScope scope = os::RegScope::kMachine;
  } cases[] = {
      // The loader's own words follow ours; they name the file that failed.
      // A registration whose file is gone says the two ways out.
      {"library missing", absent, CO_E_DLLNOTFOUND,
       AllOf(
           StartsWith(server(absent, 0) + " was not found: "), HasSubstr(absent + ": "),
           ::testing::EndsWith(". Register the module again with orx-regsvr where it is now, or remove this "
                               "registration with orx-regsvr --unregister '" +
                               absent + "'."))},
      {"not a shared library", notLibrary, CO_E_ERRORINDLL,
       AllOf(StartsWith(server(notLibrary, 1) + " could not be loaded: "), HasSubstr(notLibrary + ": "))},
      {"dependency missing", dependent, CO_E_ERRORINDLL,
       AllOf(StartsWith(server(dependent, 2) + " could not be loaded: "),
             HasSubstr("liborx_com_test_dependency.so"))},
      {"no DllGetClassObject", noEntry, CO_E_ERRORINDLL,
       server(noEntry, 3) + " does not export DllGetClassObject."},
      {"bare file name", "libm.so.6", CO_E_DLLNOTFOUND, relative("libm.so.6", 4)},
      {"relative path", "server/lib.so", CO_E_DLLNOTFOUND, relative("server/lib.so", 5)},
      {"empty server path", "", REGDB_E_CLASSNOTREG, notRegistered(TestClass(6))},
      // Registered per user: the commands are of the user's store.
      {"library missing, registered per user", absent, CO_E_DLLNOTFOUND,
       ::testing::EndsWith(". Register the module again with orx-regsvr --user where it is now, or remove "
                           "this registration with orx-regsvr --user --unregister '" +
                           absent + "'."),
       os::RegScope::kUser},
  };
  uint8_t n = 0;
  // An empty registered path counts as no registration (REGDB_E_CLASSNOTREG), while a bare file
  // name or a relative path is refused as relative rather than searched for.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CLSID clsid = TestClass(n++);
    m_registry.SetClassesDefault(c.scope, ClassKey(clsid) + "\\InprocServer32", c.serverPath);
    // Clearing the thread's error object first means the text FailsWith reads comes from this
    // Create alone.
    ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
    ComPtr<IUnknown> object;
    EXPECT_THAT(Create(clsid, object), orxtest::FailsWith(c.hr, c.text));
    EXPECT_FALSE(object);
  }

  // After the eight cases n is 8. TestClass(8) gets a class key with only a default value and no
  // InprocServer32 subkey, TestClass(9) gets no key at all, and both give the same not-registered
  // text.
  const CLSID noServerKey = TestClass(n++);
  m_registry.SetClassesDefault(os::RegScope::kMachine, ClassKey(noServerKey), "A class without a server");
  for (const CLSID& clsid : {noServerKey, TestClass(n++)}) {
    ComPtr<IUnknown> object;
    EXPECT_THAT(Create(clsid, object), orxtest::FailsWith(REGDB_E_CLASSNOTREG, notRegistered(clsid)));
  }
}

// A registered server file that is damaged is refused with what is wrong
// before the loader maps it: of a copy cut inside a load segment the loader
// mapped pages past the file's end, and the process died of SIGBUS.
TEST_F(ActivationTest, ADamagedServerFileIsRefusedBeforeItIsLoaded) {
  // The layout of the intact server is read once and passed to each damage, which spoils its own
  // copy and supplies the text expected for it.
  const orxtest::ElfLayout layout = orxtest::ElfLayoutOf(ORX_COM_TEST_SERVER);
  ASSERT_FALSE(layout.loads.empty());
  uint8_t n = 0x40;  // classes of their own, apart from the other tests'
  for (const orxtest::ElfDamage& damage : orxtest::ElfDamages()) {
    SCOPED_TRACE(damage.what);
    const std::string copy = m_registry.Dir() + "/damaged-" + std::to_string(n) + ".so";
    // Each damage gets a fresh copy named after its n, so one damage never sees another's changes.
    std::filesystem::copy_file(ORX_COM_TEST_SERVER, copy);
    damage.spoil(copy, layout);
    const CLSID clsid = TestClass(n++);
    m_registry.SetClassesDefault(os::RegScope::kMachine, ClassKey(clsid) + "\\InprocServer32", copy);
    ComPtr<IUnknown> object;
    // The expected text ends with the damaged copy's path and then what damage.says for it, and no
    // object is created.
    EXPECT_THAT(Create(clsid, object),
                orxtest::FailsWith(CO_E_ERRORINDLL,
                                   "In-process server \"" + copy + "\" of class " + com::FormatGuid(clsid) +
                                       " could not be loaded: " + copy + ": " + damage.says(layout)));
    EXPECT_FALSE(object);
  }
}

// The file that activation would load is the registered path, as registered,
// only while neither the runtime nor a class object of this process serves
// the class first.
TEST_F(ActivationTest, TheRegisteredServerFileIsTheOneActivationWouldLoad) {
  // Widget is registered as a process class object so that the last case can show it comes before
  // the registry entry set for it.
  ComPtr<IClassFactory> factory;
  DWORD cookie = 0;
  ASSERT_NO_FATAL_FAILURE(RegisterWidget(factory, cookie));
  const std::string absent = m_registry.Dir() + "/absent.so";
  const struct {
    const char* what;
    CLSID clsid;
    const char* serverPath;  // null: none registered
    std::string file;
  } cases[] = {
      {"a registered server", TestClass(20), ORX_COM_TEST_SERVER, ORX_COM_TEST_SERVER},
      {"a server whose file is gone", TestClass(21), absent.c_str(), absent},
      {"a relative path", TestClass(22), "server/lib.so", "server/lib.so"},
      {"a class not registered", TestClass(23), nullptr, ""},
      {"a class of the runtime", CLSID_StdGlobalInterfaceTable, ORX_COM_TEST_SERVER, ""},
      {"a class object of this process", kWidgetClass, ORX_COM_TEST_SERVER, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases with a null serverPath write nothing, so that class has no key at all. In every case
    // RegisteredServerFile succeeds and overwrites file, leaving it empty when something other
    // than a registered file would serve the class.
    if (c.serverPath)
      m_registry.SetClassesDefault(os::RegScope::kMachine, ClassKey(c.clsid) + "\\InprocServer32",
                                   c.serverPath);
    std::string file = "unchanged";
    EXPECT_EQ(HexHr(com::RegisteredServerFile(c.clsid, &file)), HexHr(S_OK));
    // Paths come back as registered: the relative path is not resolved and the missing file is not
    // checked.
    EXPECT_EQ(file, c.file);
  }
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);

  // A registry that cannot be read is left to activation, which names it.
  std::ofstream(m_registry.Dir() + "/machine.xml") << "not a registry";
  // Even with the store unreadable the call succeeds and clears file, leaving the error to
  // activation; only a null out pointer is an error, E_POINTER.
  std::string file = "unchanged";
  EXPECT_EQ(HexHr(com::RegisteredServerFile(TestClass(20), &file)), HexHr(S_OK));
  EXPECT_EQ(file, "");
  EXPECT_EQ(HexHr(com::RegisteredServerFile(TestClass(20), nullptr)), HexHr(E_POINTER));
}

TEST_F(ActivationTest, PerUserRegistrationHidesTheMachines) {
  const std::string key = ClassKey(comtest::kServedClass) + "\\InprocServer32";
  // The machine entry alone names a missing file; adding a user entry for the same key makes
  // activation load the real server, so the user entry is the one used.
  m_registry.SetClassesDefault(os::RegScope::kMachine, key, m_registry.Dir() + "/absent.so");
  ComPtr<IUnknown> object;
  EXPECT_EQ(HexHr(Create(comtest::kServedClass, object)), HexHr(CO_E_DLLNOTFOUND));
  m_registry.SetClassesDefault(os::RegScope::kUser, key, ORX_COM_TEST_SERVER);
  EXPECT_EQ(HexHr(Create(comtest::kServedClass, object)), HexHr(S_OK));
}

// A class looked up again while the stores are unchanged finds the server
// kept from the last look-up; every change of the stores is seen.
TEST_F(ActivationTest, AServerLookedUpAgainFollowsEveryChangeOfTheRegistration) {
  const std::string key = ClassKey(comtest::kServedClass) + "\\InprocServer32";
  const std::string absent = m_registry.Dir() + "/absent.so";
  const struct {
    const char* what;
    std::function<void()> change;
    HRESULT hr;
  } steps[] = {
      {"a server that is missing", [&] { m_registry.SetClassesDefault(os::RegScope::kMachine, key, absent); },
       CO_E_DLLNOTFOUND},
      {"the real server",
       [&] { m_registry.SetClassesDefault(os::RegScope::kMachine, key, ORX_COM_TEST_SERVER); }, S_OK},
      {"the server key removed",
       [&] {
         // A failed ASSERT here returns from this lambda only.
         ASSERT_TRUE(m_registry.Store()
                         .DeleteTree(os::RegRoot::kClassesRoot, ClassKey(comtest::kServedClass))
                         .IsOk());
       },
       REGDB_E_CLASSNOTREG},
      {"registered again",
       [&] { m_registry.SetClassesDefault(os::RegScope::kMachine, key, ORX_COM_TEST_SERVER); }, S_OK},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // Each step is checked twice, since the second Create could answer from a server kept by the
    // first; object is non-null exactly when the step expects S_OK.
    for (int twice = 0; twice < 2; ++twice) {
      ComPtr<IUnknown> object;
      EXPECT_EQ(HexHr(Create(comtest::kServedClass, object)), HexHr(step.hr));
      EXPECT_EQ(object != nullptr, step.hr == S_OK);
    }
  }
}

TEST_F(ActivationTest, ProgIdComesFromTheClassKey) {
  // ProgIDFromCLSID reads the default value of the class key's ProgID subkey, and the caller frees
  // the returned string with CoTaskMemFree.
  m_registry.SetClassesDefault(os::RegScope::kMachine, ClassKey(kWidgetClass) + "\\ProgID", "Maker.Widget.1");
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(kWidgetClass, &progId), S_OK);
  EXPECT_EQ(std::u16string_view(progId), u"Maker.Widget.1");
  CoTaskMemFree(progId);
  // A class without that entry gives REGDB_E_CLASSNOTREG and a null string; a null out pointer is
  // E_INVALIDARG.
  EXPECT_EQ(ProgIDFromCLSID(comtest::kServedClass, &progId), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(progId, nullptr);
  EXPECT_EQ(ProgIDFromCLSID(kWidgetClass, nullptr), E_INVALIDARG);
}

TEST_F(ActivationTest, ProgIdLeadsToItsClass) {
  const auto set = [&](const std::string& key, const std::string& value) {
    m_registry.SetClassesDefault(os::RegScope::kMachine, key, value);
  };
  set("Maker.Widget.1\\CLSID", com::FormatGuid(kWidgetClass));
  set("Maker.Widget\\CurVer", "Maker.Widget.1");
  set("Maker.Pinned\\CLSID", com::FormatGuid(comtest::kServedClass));
  set("Maker.Pinned\\CurVer", "Maker.Widget.1");
  set("Maker.Dangling\\CurVer", "Maker.Absent.1");
  set("Maker.Loop\\CurVer", "Maker.Loop");
  set("Maker.Hop\\CurVer", "Maker.Widget");  // CurVer is followed one step only
  set("Maker.Nested\\CurVer", "Maker.Widget.1\\Deeper");
  set("Maker.Widget.1\\Deeper\\CLSID", com::FormatGuid(kWidgetClass));
  set("Maker.Garbled\\CLSID", "not a class id");
  set("Maker.Garbled\\CurVer", "Maker.Widget.1");
  // A ProgID of 256 characters, which is refused like an unknown one.
  const std::u16string overlong(256, u'A');
  // The lookup rules these cases show: a ProgID's own CLSID subkey is read first. CurVer is
  // followed once, to a key that must itself have a CLSID. A CurVer value with a backslash, or one
  // naming a missing key, fails, and a garbled CLSID fails without falling back to CurVer.
  struct Case {
    const char16_t* progId;
    HRESULT hr;
    CLSID clsid;
  } cases[] = {
      {u"Maker.Widget.1", S_OK, kWidgetClass},
      {u"maker.WIDGET.1", S_OK, kWidgetClass},         // key names ignore case
      {u"Maker.Widget", S_OK, kWidgetClass},           // through CurVer
      {u"Maker.Pinned", S_OK, comtest::kServedClass},  // its own CLSID key wins over CurVer
      {u"Maker.Dangling", CO_E_CLASSSTRING, GUID_NULL},
      {u"Maker.Loop", CO_E_CLASSSTRING, GUID_NULL},
      {u"Maker.Hop", CO_E_CLASSSTRING, GUID_NULL},
      {u"Maker.Nested", CO_E_CLASSSTRING, GUID_NULL},
      {u"Maker.Garbled", CO_E_CLASSSTRING, GUID_NULL},
      {u"Maker.Unknown", CO_E_CLASSSTRING, GUID_NULL},
      {u"Maker.Widget.1\\Deeper", CO_E_CLASSSTRING, GUID_NULL},  // a ProgID is one key, not a path
      {u"", CO_E_CLASSSTRING, GUID_NULL},
      {overlong.c_str(), CO_E_CLASSSTRING, GUID_NULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(com::Utf8FromUtf16(c.progId));
    // clsid starts as kPlainGuid so that failures are seen to write GUID_NULL.
    CLSID clsid = kPlainGuid;
    EXPECT_EQ(HexHr(CLSIDFromProgID(c.progId, &clsid)), HexHr(c.hr));
    EXPECT_EQ(clsid, c.clsid);
  }

  CLSID clsid = kPlainGuid;
  // A null ProgID is E_INVALIDARG and still zeroes clsid; a null out pointer is E_POINTER.
  EXPECT_EQ(HexHr(CLSIDFromProgID(nullptr, &clsid)), HexHr(E_INVALIDARG));
  EXPECT_EQ(clsid, GUID_NULL);
  EXPECT_EQ(HexHr(CLSIDFromProgID(u"Maker.Widget.1", nullptr)), HexHr(E_POINTER));

  std::ofstream(m_registry.Dir() + "/machine.xml") << "<not a registry";
  // An unreadable store gives REGDB_E_READREGDB, which tells a broken registry apart from an
  // unknown ProgID.
  EXPECT_EQ(HexHr(CLSIDFromProgID(u"Maker.Widget.1", &clsid)), HexHr(REGDB_E_READREGDB));
}

TEST_F(ActivationTest, AtlReportErrorNamesTheClassProgId) {
  m_registry.SetClassesDefault(os::RegScope::kMachine, ClassKey(kWidgetClass) + "\\ProgID", "Maker.Widget.1");
  // Any IID serves here; it only has to come back through GetGUID.
  constexpr IID kInterface = com::MakeGuid("{DB8CBF02-D6D3-11D4-AA51-00A024EE30BD}");
  struct Case {
    const char* name;
    CLSID clsid;
    const char* source;
  } cases[] = {{"registered class", kWidgetClass, "Maker.Widget.1"},
               {"unregistered class", comtest::kServedClass, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // AtlReportError returns the HRESULT it is given and leaves an error object on the thread. Its
    // source is the class's ProgID, or empty when the class has none registered.
    EXPECT_EQ(AtlReportError(c.clsid, u"Could not create instance.", kInterface, E_FAIL), E_FAIL);
    ComPtr<IErrorInfo> info;
    // GetErrorInfo with 0 takes the object just set on this thread.
    ASSERT_EQ(GetErrorInfo(0, info.ReleaseAndGetAddressOf()), S_OK);
    com::Bstr text;
    ASSERT_EQ(info->GetSource(text.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(text.ToUtf8(), c.source);
    ASSERT_EQ(info->GetDescription(text.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(text.ToUtf8(), "Could not create instance.");
    GUID guid;
    ASSERT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(guid, kInterface);
  }
}

}  // namespace

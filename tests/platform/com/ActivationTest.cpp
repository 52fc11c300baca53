#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TempRegistry.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ComponentCategories.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/GlobalInterfaceTable.h"
#include "server/ComTestServer.h"
#include "support/Matchers.h"

namespace {

using com::ComPtr;
using orxtest::HexHr;

// Runs f on a new thread, which starts outside COM.
template <class F>
void OnNewThread(F f) {
  std::thread(f).join();
}

TEST(Apartment, InitialisationCountsPerThread) {
  OnNewThread([] {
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
  int reserved = 0;
  EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
  EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
}

TEST(Apartment, ActivationNeedsComOnTheThreadOrAMultithreadedApartment) {
  auto createTable = [] {
    ComPtr<IGlobalInterfaceTable> table;
    return CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_ALL, IID_IGlobalInterfaceTable,
                            reinterpret_cast<void**>(table.ReleaseAndGetAddressOf()));
  };
  HRESULT hr = S_OK;
  OnNewThread([&] { hr = createTable(); });
  EXPECT_EQ(HexHr(hr), HexHr(CO_E_NOTINITIALIZED));

  // While one thread is in the multithreaded apartment, every thread belongs to it.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  OnNewThread([&] { hr = createTable(); });
  EXPECT_EQ(HexHr(hr), HexHr(S_OK));
  CoUninitialize();

  // A single-threaded apartment does not extend to other threads.
  OnNewThread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(createTable(), S_OK);
    OnNewThread([&] { hr = createTable(); });
    CoUninitialize();
  });
  EXPECT_EQ(HexHr(hr), HexHr(CO_E_NOTINITIALIZED));
}

// ---- Class objects registered by the process -----------------------------------

constexpr CLSID kWidgetClass = com::MakeGuid("{5B9E6C0A-7F41-4E0B-8D0C-2A1B3C4D5E60}");

class Widget final : public com::Object<Widget, ISupportErrorInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_FALSE; }
};

class ActivationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }

  template <class I>
  HRESULT Create(REFCLSID clsid, ComPtr<I>& out, DWORD context = CLSCTX_ALL) {
    return CoCreateInstance(clsid, nullptr, context, com::IidOf<I>(),
                            reinterpret_cast<void**>(out.ReleaseAndGetAddressOf()));
  }

  comtest::TempRegistry m_registry;
};

TEST_F(ActivationTest, RegisteredClassObjectServesTheProcessUntilRevoked) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(com::CreateInstance<com::ClassFactory<Widget>>(factory.ReleaseAndGetAddressOf()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(
      CoRegisterClassObject(kWidgetClass, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
      S_OK);
  EXPECT_NE(cookie, 0u);

  ComPtr<ISupportErrorInfo> widget;
  EXPECT_EQ(Create(kWidgetClass, widget), S_OK);
  ASSERT_TRUE(widget);
  ComPtr<IClassFactory> fetched;
  ASSERT_EQ(CoGetClassObject(kWidgetClass, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(fetched.ReleaseAndGetAddressOf())),
            S_OK);
  EXPECT_EQ(fetched.Get(), factory.Get());

  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
  EXPECT_EQ(HexHr(Create(kWidgetClass, widget)), HexHr(REGDB_E_CLASSNOTREG));
  EXPECT_FALSE(widget);
}

TEST_F(ActivationTest, AggregationIsRefusedUnlessTheClassAllowsIt) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(com::CreateInstance<com::ClassFactory<Widget>>(factory.ReleaseAndGetAddressOf()), S_OK);
  DWORD cookie;
  ASSERT_EQ(
      CoRegisterClassObject(kWidgetClass, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
      S_OK);
  Widget outerObject;  // any IUnknown serves as the outer object here
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kWidgetClass, &outerObject, CLSCTX_ALL, IID_ISupportErrorInfo, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CoCreateInstance(kWidgetClass, &outerObject, CLSCTX_ALL, IID_IUnknown, &out),
            CLASS_E_NOAGGREGATION);
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(ActivationTest, FactoryLockHoldsTheModuleButTheFactoryDoesNot) {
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
  EXPECT_EQ(Create(CLSID_StdGlobalInterfaceTable, table, CLSCTX_LOCAL_SERVER), S_OK);
  void* out;
  EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_ALL, IID_IClassFactory, &out),
            E_NOINTERFACE);
  EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, 0, IID_IUnknown, &out), E_INVALIDARG);
  EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr),
            E_INVALIDARG);
}

// ---- In-process servers from the registry ------------------------------------------

std::string ClassKey(REFCLSID clsid) {
  return "CLSID\\" + com::FormatGuid(clsid);
}

TEST_F(ActivationTest, RegisteredServerIsLoadedAndAsked) {
  for (CLSID clsid : {comtest::kServedClass, comtest::kRefusedClass})
    m_registry.SetClassesDefault(os::RegScope::kMachine, ClassKey(clsid) + "\\InprocServer32",
                                 ORX_COM_TEST_SERVER);

  ComPtr<ISupportErrorInfo> served;
  ASSERT_EQ(HexHr(Create(comtest::kServedClass, served)), HexHr(S_OK));
  ComPtr<IUnknown> identity;
  EXPECT_EQ(served.As(&identity), S_OK);

  // Registered, but the module has no class object for it.
  ComPtr<IUnknown> refused;
  EXPECT_EQ(HexHr(Create(comtest::kRefusedClass, refused)), HexHr(CLASS_E_CLASSNOTAVAILABLE));
  EXPECT_FALSE(refused);

  // Only in-process servers exist.
  EXPECT_EQ(HexHr(Create(comtest::kServedClass, served, CLSCTX_LOCAL_SERVER)), HexHr(REGDB_E_CLASSNOTREG));
}

TEST_F(ActivationTest, ServerLookupFailuresHaveTheirOwnResults) {
  const CLSID missingLibrary = com::MakeGuid("{6A0C1F52-3D2B-4C84-9B61-1F2E3D4C5B10}");
  const CLSID noEntryPoint = com::MakeGuid("{6A0C1F52-3D2B-4C84-9B61-1F2E3D4C5B11}");
  const CLSID noServerKey = com::MakeGuid("{6A0C1F52-3D2B-4C84-9B61-1F2E3D4C5B12}");
  const CLSID emptyPath = com::MakeGuid("{6A0C1F52-3D2B-4C84-9B61-1F2E3D4C5B13}");
  m_registry.SetClassesDefault(os::RegScope::kMachine, ClassKey(missingLibrary) + "\\InprocServer32",
                               m_registry.Dir() + "/absent.so");
  m_registry.SetClassesDefault(os::RegScope::kMachine, ClassKey(noEntryPoint) + "\\InprocServer32",
                               "libm.so.6");
  m_registry.SetClassesDefault(os::RegScope::kMachine, ClassKey(noServerKey), "A class without a server");
  m_registry.SetClassesDefault(os::RegScope::kMachine, ClassKey(emptyPath) + "\\InprocServer32", "");
  struct Case {
    const char* name;
    CLSID clsid;
    HRESULT hr;
  } cases[] = {
      {"not registered", com::MakeGuid("{6A0C1F52-3D2B-4C84-9B61-1F2E3D4C5BFF}"), REGDB_E_CLASSNOTREG},
      {"library missing", missingLibrary, CO_E_DLLNOTFOUND},
      {"no DllGetClassObject", noEntryPoint, CO_E_ERRORINDLL},
      {"no InprocServer32 key", noServerKey, REGDB_E_CLASSNOTREG},
      {"empty server path", emptyPath, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IUnknown> object;
    EXPECT_EQ(HexHr(Create(c.clsid, object)), HexHr(c.hr));
    EXPECT_FALSE(object);
  }
}

TEST_F(ActivationTest, PerUserRegistrationHidesTheMachines) {
  const std::string key = ClassKey(comtest::kServedClass) + "\\InprocServer32";
  m_registry.SetClassesDefault(os::RegScope::kMachine, key, m_registry.Dir() + "/absent.so");
  ComPtr<IUnknown> object;
  EXPECT_EQ(HexHr(Create(comtest::kServedClass, object)), HexHr(CO_E_DLLNOTFOUND));
  m_registry.SetClassesDefault(os::RegScope::kUser, key, ORX_COM_TEST_SERVER);
  EXPECT_EQ(HexHr(Create(comtest::kServedClass, object)), HexHr(S_OK));
}

TEST_F(ActivationTest, ProgIdComesFromTheClassKey) {
  m_registry.SetClassesDefault(os::RegScope::kMachine, ClassKey(kWidgetClass) + "\\ProgID", "Maker.Widget.1");
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(kWidgetClass, &progId), S_OK);
  EXPECT_EQ(std::u16string_view(progId), u"Maker.Widget.1");
  CoTaskMemFree(progId);
  EXPECT_EQ(ProgIDFromCLSID(comtest::kServedClass, &progId), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(progId, nullptr);
  EXPECT_EQ(ProgIDFromCLSID(kWidgetClass, nullptr), E_INVALIDARG);
}

TEST_F(ActivationTest, AtlReportErrorNamesTheClassProgId) {
  m_registry.SetClassesDefault(os::RegScope::kMachine, ClassKey(kWidgetClass) + "\\ProgID", "Maker.Widget.1");
  constexpr IID kInterface = com::MakeGuid("{DB8CBF02-D6D3-11D4-AA51-00A024EE30BD}");
  struct Case {
    const char* name;
    CLSID clsid;
    const char* source;
  } cases[] = {{"registered class", kWidgetClass, "Maker.Widget.1"},
               {"unregistered class", comtest::kServedClass, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AtlReportError(c.clsid, u"Could not create instance.", kInterface, E_FAIL), E_FAIL);
    ComPtr<IErrorInfo> info;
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

// ---- Component categories -----------------------------------------------------------

constexpr CATID kListeners = com::MakeGuid("{A1B2C3D4-0000-4000-8000-000000000001}");
constexpr CATID kOther = com::MakeGuid("{A1B2C3D4-0000-4000-8000-000000000002}");
constexpr CATID kNeeded = com::MakeGuid("{A1B2C3D4-0000-4000-8000-000000000003}");

class CategoriesTest : public ActivationTest {
 protected:
  void SetUp() override {
    ActivationTest::SetUp();
    ASSERT_EQ(Create(CLSID_StdComponentCategoriesMgr, m_categories), S_OK);
  }
  void Implements(REFCLSID clsid, REFGUID catid) {
    m_registry.CreateClassesKey(ClassKey(clsid) + "\\Implemented Categories\\" + com::FormatGuid(catid));
  }
  void Requires(REFCLSID clsid, REFGUID catid) {
    m_registry.CreateClassesKey(ClassKey(clsid) + "\\Required Categories\\" + com::FormatGuid(catid));
  }
  std::vector<std::string> Enumerate(ULONG cImpl, const CATID* impl, ULONG cReq, const CATID* req) {
    ComPtr<IEnumGUID> classes;
    EXPECT_EQ(m_categories->EnumClassesOfCategories(cImpl, impl, cReq, req, classes.ReleaseAndGetAddressOf()),
              S_OK);
    std::vector<std::string> found;
    if (!classes) return found;
    GUID batch[64];
    ULONG fetched = 0;
    HRESULT hr;
    do {
      hr = classes->Next(64, batch, &fetched);
      for (ULONG i = 0; i < fetched; ++i) found.push_back(com::FormatGuid(batch[i]));
    } while (hr == S_OK);
    EXPECT_EQ(hr, S_FALSE);
    std::sort(found.begin(), found.end());
    return found;
  }

  ComPtr<ICatInformation> m_categories;
};

const CLSID kPlain = com::MakeGuid("{00000000-0000-4000-8000-00000000000A}");
const CLSID kDemanding = com::MakeGuid("{00000000-0000-4000-8000-00000000000B}");
const CLSID kUnrelated = com::MakeGuid("{00000000-0000-4000-8000-00000000000C}");

TEST_F(CategoriesTest, EnumeratesTheClassesOfACategory) {
  Implements(kPlain, kListeners);
  Implements(kDemanding, kListeners);
  Requires(kDemanding, kNeeded);
  Implements(kUnrelated, kOther);
  m_registry.CreateClassesKey("CLSID\\not-a-guid\\Implemented Categories\\" + com::FormatGuid(kListeners));

  const std::string plain = com::FormatGuid(kPlain), demanding = com::FormatGuid(kDemanding);
  struct Case {
    const char* name;
    ULONG cRequired;
    std::vector<CATID> required;
    std::vector<std::string> expected;
  } cases[] = {
      {"no required categories allowed", 0, {}, {plain}},
      {"required categories ignored", static_cast<ULONG>(-1), {}, {plain, demanding}},
      {"its required category allowed", 1, {kNeeded}, {plain, demanding}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Enumerate(1, &kListeners, c.cRequired, c.required.data()), c.expected);
  }
  const CATID both[] = {kOther, kListeners};
  EXPECT_EQ(Enumerate(2, both, static_cast<ULONG>(-1), nullptr).size(), 3u);

  EXPECT_EQ(m_categories->IsClassOfCategories(kPlain, 1, &kListeners, 0, nullptr), S_OK);
  EXPECT_EQ(m_categories->IsClassOfCategories(kUnrelated, 1, &kListeners, 0, nullptr), S_FALSE);
  EXPECT_EQ(m_categories->IsClassOfCategories(kDemanding, 1, &kListeners, 0, nullptr), S_FALSE);
}

TEST_F(CategoriesTest, EmptyStoreHasNoClasses) {
  EXPECT_TRUE(Enumerate(1, &kListeners, 0, nullptr).empty());
}

TEST_F(CategoriesTest, DamagedStoreFailsTheEnumeration) {
  std::ofstream(m_registry.Dir() + "/machine.xml") << "<not a registry";
  ComPtr<IEnumGUID> classes;
  EXPECT_EQ(
      m_categories->EnumClassesOfCategories(1, &kListeners, 0, nullptr, classes.ReleaseAndGetAddressOf()),
      REGDB_E_READREGDB);
  EXPECT_FALSE(classes);
}

TEST_F(CategoriesTest, EnumeratorSkipsResetsAndClones) {
  for (const CLSID& clsid : {kPlain, kUnrelated}) Implements(clsid, kListeners);
  ComPtr<IEnumGUID> classes;
  ASSERT_EQ(
      m_categories->EnumClassesOfCategories(1, &kListeners, 0, nullptr, classes.ReleaseAndGetAddressOf()),
      S_OK);
  GUID one;
  ASSERT_EQ(classes->Next(1, &one, nullptr), S_OK);
  ComPtr<IEnumGUID> clone;
  ASSERT_EQ(classes->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
  GUID next, cloneNext;
  ASSERT_EQ(classes->Next(1, &next, nullptr), S_OK);
  ASSERT_EQ(clone->Next(1, &cloneNext, nullptr), S_OK);
  EXPECT_EQ(next, cloneNext);  // the clone starts where the original was
  EXPECT_EQ(classes->Next(1, &next, nullptr), S_FALSE);
  ASSERT_EQ(classes->Reset(), S_OK);
  EXPECT_EQ(classes->Skip(2), S_OK);
  EXPECT_EQ(classes->Skip(1), S_FALSE);
  GUID batch[2];
  EXPECT_EQ(classes->Next(2, batch, nullptr), E_INVALIDARG);  // a count is needed for more than one
}

TEST_F(CategoriesTest, UnofferedMembersSayNotImplemented) {
  ComPtr<IEnumGUID> out;
  EXPECT_EQ(m_categories->EnumImplCategoriesOfClass(kPlain, out.ReleaseAndGetAddressOf()), E_NOTIMPL);
  EXPECT_EQ(m_categories->EnumReqCategoriesOfClass(kPlain, out.ReleaseAndGetAddressOf()), E_NOTIMPL);
  LPOLESTR description = nullptr;
  EXPECT_EQ(m_categories->GetCategoryDesc(kListeners, 0, &description), E_NOTIMPL);
  EXPECT_EQ(m_categories->EnumClassesOfCategories(1, nullptr, 0, nullptr, out.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
}

}  // namespace

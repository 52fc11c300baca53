/*
 * Registers in-process COM class factories for dispatch listener classes, marks some of their
 * class ids as members of the trace-listener category in a temporary registry, and checks how the
 * trace log's StartTrace finds, loads, keeps and releases listeners, and what each listener
 * receives. Listener<N> records each OnTraceEvent call into g_events[N], so a test can tell which
 * class got which events. The fixture registers the factories in SetUp and revokes them by cookie
 * in TearDown, inside a multithreaded COM apartment that SetUp enters and TearDown leaves.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TraceTestSupport.h"
#include "framework/trace/MethodTrace.h"
#include "framework/trace/TraceLog.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/Dispatch.h"
#include "platform/com/ErrorInfo.h"

namespace {

using tracetest::IsWellFormedXml;

// One OnTraceEvent call's arguments in call order: process id, identifier string (the tests expect
// the one given to StartTrace), event kind, and the XML text of the traced element.
struct Event {
  uint32_t processId;
  std::string identifier;
  int32_t kind;
  std::string text;
};

// What each listener class received, by class number.
std::vector<Event> g_events[3];

// The DISPID that GetIDsOfNames hands out for OnTraceEvent, and the only one Invoke accepts.
constexpr DISPID kOnTraceEvent = 7;

// A trace listener: takes "OnTraceEvent" (any case) and records its arguments.
template <int N>
class Listener final : public com::Object<Listener<N>, IDispatch> {
 public:
  // Reports no type information, so a caller can reach the method only by name through
  // GetIDsOfNames.
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Resolves the requested names against the one-entry table through com::FindDispIds, which fills
  // ids and returns the status passed back to the caller.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    static constexpr com::DispatchName kNames[] = {{u"OnTraceEvent", kOnTraceEvent}};
    return com::FindDispIds(kNames, names, count, ids);
  }
  // Accepts only a method call to kOnTraceEvent with exactly four arguments. A wrong id, wrong
  // flags, null params or the wrong count all give DISP_E_BADPARAMCOUNT, and wrong types give
  // DISP_E_TYPEMISMATCH; nothing is recorded in either case.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) override {
    if (id != kOnTraceEvent || flags != DISPATCH_METHOD || !params || params->cArgs != 4)
      return DISP_E_BADPARAMCOUNT;
    const VARIANT* a = params->rgvarg;  // in reverse order
    if (a[3].vt != VT_UI4 || a[2].vt != VT_BSTR || a[1].vt != VT_I4 || a[0].vt != VT_BSTR)
      return DISP_E_TYPEMISMATCH;
    // Because rgvarg runs last-first, a[3] is the process id and a[0] the text. The BSTRs are
    // converted to UTF-8 before the event is stored.
    g_events[N].push_back(
        {a[3].ulVal, com::Utf8FromBstr(a[2].bstrVal), a[1].lVal, com::Utf8FromBstr(a[0].bstrVal)});
    return S_OK;
  }
};

// A class of the category that has no IDispatch.
class NotAListener final : public com::Object<NotAListener, ISupportErrorInfo> {
 public:
  // Returns S_FALSE for every interface; the class only sits in the category without IDispatch,
  // and the tests expect StartTrace to leave it out of the listener count.
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_FALSE; }
};

// These are the class ids for the two listeners, the category member without IDispatch, a category
// entry with no registered factory, and a registered listener left outside the category.
constexpr CLSID kListener1 = com::MakeGuid("{7A0C1E52-3D4B-4F6A-9B8C-1D2E3F405161}");
constexpr CLSID kListener2 = com::MakeGuid("{7A0C1E52-3D4B-4F6A-9B8C-1D2E3F405162}");
constexpr CLSID kNoDispatch = com::MakeGuid("{7A0C1E52-3D4B-4F6A-9B8C-1D2E3F405163}");
constexpr CLSID kUnregistered = com::MakeGuid("{7A0C1E52-3D4B-4F6A-9B8C-1D2E3F405164}");
constexpr CLSID kOtherCategory = com::MakeGuid("{7A0C1E52-3D4B-4F6A-9B8C-1D2E3F405165}");

class TraceListeners : public tracetest::TraceLogFixture {
 protected:
  // COM must be entered before CoRegisterClassObject. g_events is cleared because it is global and
  // outlives each test. kUnregistered gets a category key without a factory and kOtherCategory
  // gets a factory without a category key, so only kListener1 and kListener2 should load.
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    for (auto& events : g_events) events.clear();
    Register<com::ClassFactory<Listener<1>>>(kListener1);
    Register<com::ClassFactory<Listener<2>>>(kListener2);
    Register<com::ClassFactory<NotAListener>>(kNoDispatch);
    Register<com::ClassFactory<Listener<0>>>(kOtherCategory);
    for (const CLSID& clsid : {kListener1, kListener2, kNoDispatch, kUnregistered}) InCategory(clsid);
  }
  // Revokes every registered factory before leaving COM. A test that leaves COM must enter it
  // again first, so these calls still run on an initialized thread.
  void TearDown() override {
    for (DWORD cookie : m_cookies) EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    CoUninitialize();
  }

  // Creates one factory and registers it for multiple use; the cookie is kept for TearDown. A
  // failed ASSERT here returns only from this helper, so SetUp goes on to the next registration.
  template <class Factory>
  void Register(REFCLSID clsid) {
    com::ComPtr<IClassFactory> factory;
    ASSERT_EQ(com::CreateInstance<Factory>(factory.ReleaseAndGetAddressOf()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(clsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    m_cookies.push_back(cookie);
  }
  // Marks a class as a category member by creating the key Implemented Categories\<category id>
  // under its CLSID key in the temporary registry's local-machine classes root.
  void InCategory(REFCLSID clsid) {
    const std::string key = std::string(os::kClassesKey) + "\\CLSID\\" + com::FormatGuid(clsid) +
                            "\\Implemented Categories\\" + com::FormatGuid(CATID_TorvaneOrx4nTraceListener);
    ASSERT_TRUE(m_registry.Store().CreateKey(os::RegRoot::kLocalMachine, key).IsOk());
  }

  std::vector<DWORD> m_cookies;
};

// Opens one traced call and a second one inside it while the first is still in scope. Destruction
// runs in reverse, so Inner ends first and listeners should see a single top-level Outer element
// that holds Inner. The outer call's one parameter is a null input string.
void TopLevelCallWithNestedCall(CTraceLog& log) {
  HRESULT hr = S_OK;
  CMethodTrace outer(&log, "ITorvaneOrx4n", "Outer", &hr, {CTraceParameter::InString("s", nullptr)});
  HRESULT innerHr = S_OK;
  CMethodTrace inner(&log, "ITorvaneOrx4nInput", "Inner", &innerHr);
}

// Two top-level calls must reach each of the two listeners as exactly two events. Each event
// carries this process id, the identifier, kind 1, and the Outer element text, which also appears
// in the file after one tab.
TEST_F(TraceListeners, EachListenerGetsEachTopLevelCallOnce) {
  m_log.SetTrace(true);
  ASSERT_EQ(m_log.StartTrace("TorvaneOrx4n"), S_OK);
  EXPECT_EQ(m_log.GetListenerCount(), 2u);  // the category's classes that answer IDispatch
  // Listeners are loaded once per log: a second start adds none.
  m_log.CloseTraceLog();
  ASSERT_EQ(m_log.StartTrace("TorvaneOrx4n"), S_OK);
  EXPECT_EQ(m_log.GetListenerCount(), 2u);

  TopLevelCallWithNestedCall(m_log);
  TopLevelCallWithNestedCall(m_log);
  const std::string path = m_log.GetFilePath();
  m_log.CloseTraceLog();
  const std::string file = tracetest::ReadFile(path);

  // Listener<0> is registered but outside the category, so it must never be invoked.
  EXPECT_TRUE(g_events[0].empty());
  for (int n : {1, 2}) {
    SCOPED_TRACE("listener " + std::to_string(n));
    ASSERT_EQ(g_events[n].size(), 2u);
    for (const Event& event : g_events[n]) {
      EXPECT_EQ(event.processId, static_cast<uint32_t>(::getpid()));
      EXPECT_EQ(event.identifier, "TorvaneOrx4n");
      EXPECT_EQ(event.kind, 1);
      // One complete top-level element, as in the file but for its first indent.
      EXPECT_EQ(event.text.rfind("<Method Name=\"Outer\"", 0), 0u) << event.text;
      // The number 11 is the length of "</Method>\r\n", so the text must end with the element's
      // end tag and its line break.
      EXPECT_EQ(event.text.substr(event.text.size() - 11), "</Method>\r\n");
      EXPECT_NE(file.find("\t" + event.text), std::string::npos) << event.text;
      pugi::xml_document doc;
      ASSERT_TRUE(IsWellFormedXml(event.text, &doc)) << event.text;
      EXPECT_STREQ(doc.child("Method").child("Method").attribute("Name").value(), "Inner");
    }
  }
}

// With Trace off, StartTrace still loads both listeners but opens no file, and a traced call then
// produces no event.
TEST_F(TraceListeners, ListenersAreLoadedWithTraceOffAndGetNothingThen) {
  ASSERT_EQ(m_log.StartTrace("TorvaneOrx4n"), S_OK);
  EXPECT_EQ(m_log.GetListenerCount(), 2u);
  EXPECT_FALSE(m_log.HasFile());
  TopLevelCallWithNestedCall(m_log);
  EXPECT_TRUE(g_events[1].empty());
}

// UndoStartTrace closes the file the start opened, leaving it well formed, and releases the
// listeners that start loaded.
TEST_F(TraceListeners, UndoStartReleasesWhatTheStartLoaded) {
  m_log.SetTrace(true);
  ASSERT_EQ(m_log.StartTrace("TorvaneOrx4n"), S_OK);
  const std::string path = m_log.GetFilePath();
  m_log.UndoStartTrace();
  EXPECT_EQ(m_log.GetListenerCount(), 0u);
  EXPECT_EQ(m_log.GetState(), CTraceState::kClosed);
  EXPECT_TRUE(IsWellFormedXml(tracetest::ReadFile(path)));

  // A retry loads them again; undoing a start that loaded nothing keeps them.
  ASSERT_EQ(m_log.StartTrace("TorvaneOrx4n"), S_OK);
  // Closing keeps the loaded listeners, so the next start finds them already present and loads
  // none itself.
  m_log.CloseTraceLog();
  ASSERT_EQ(m_log.StartTrace("TorvaneOrx4n"), S_OK);
  m_log.UndoStartTrace();
  EXPECT_EQ(m_log.GetListenerCount(), 2u);
}

// Each start looks at the registry as it is then: a listener placed in the
// category, or taken out, between two starts is seen by the second one.
TEST_F(TraceListeners, AStartSeesTheListenersRegisteredSinceTheLastOne) {
  // Deleting the second listener's whole Implemented Categories key takes it out of the category
  // while its factory stays registered.
  const std::string second =
      std::string(os::kClassesKey) + "\\CLSID\\" + com::FormatGuid(kListener2) + "\\Implemented Categories";
  ASSERT_TRUE(m_registry.Store().DeleteTree(os::RegRoot::kLocalMachine, second).IsOk());
  ASSERT_EQ(m_log.StartTrace("TorvaneOrx4n"), S_OK);
  EXPECT_EQ(m_log.GetListenerCount(), 1u);
  m_log.UndoStartTrace();
  ASSERT_EQ(m_log.StartTrace("TorvaneOrx4n"), S_OK);  // nothing changed
  EXPECT_EQ(m_log.GetListenerCount(), 1u);
  m_log.UndoStartTrace();

  // Restoring the key lets the next start load both listeners again.
  InCategory(kListener2);
  ASSERT_EQ(m_log.StartTrace("TorvaneOrx4n"), S_OK);
  EXPECT_EQ(m_log.GetListenerCount(), 2u);
  m_log.UndoStartTrace();

  ASSERT_TRUE(m_registry.Store().DeleteTree(os::RegRoot::kLocalMachine, second).IsOk());
  ASSERT_EQ(m_log.StartTrace("TorvaneOrx4n"), S_OK);
  EXPECT_EQ(m_log.GetListenerCount(), 1u);
}

// Once COM is left on this thread, StartTrace returns CO_E_NOTINITIALIZED and loads nothing. COM
// is entered again so that TearDown's revokes and CoUninitialize stay balanced.
TEST_F(TraceListeners, StartFailsWhenTheThreadIsOutsideCom) {
  CoUninitialize();
  EXPECT_EQ(m_log.StartTrace("TorvaneOrx4n"), CO_E_NOTINITIALIZED);
  EXPECT_EQ(m_log.GetListenerCount(), 0u);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
}

}  // namespace

// A stand-in for the driver class and the global interface table, for the
// IVI-C session tests that run without the real driver.
//
// FakeDriverFixture serves CLSID_TorvaneOrx4n from a class object registered
// in the process (CoRegisterClassObject wins over the registry), whose
// objects answer IIviDriver only: Initialize and Close return what the test
// scripted and leave its text as the thread's error information. It also
// puts a global interface table in place that passes every call to the
// process's table, counts what this layer left registered and refuses the
// step a test names. At the end of each test it checks that no driver
// object is alive, no session is open and nothing is registered.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "include/TorvaneOrx4n.h"
#include "include/tvorx4n.h"
#include "ivic/Session.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/GlobalInterfaceTable.h"
#include "platform/com/Object.h"
#include "platform/ivi/IviSession.h"
#include "support/TempRegistry.h"

namespace ivictest {

// What the next driver objects do, and what they saw. Tests set the script
// before they start other threads.
struct FakeScript {
  HRESULT initializeResult = S_OK;
  std::u16string initializeText;  // left as error information when not empty
  bool initializeThrows = false;  // a misbehaving member: throws std::bad_alloc
  HRESULT closeResult = S_OK;
  std::u16string closeText;
  bool answersIiviDriver = true;  // false: the class makes an object without IIviDriver
};
struct FakeSeen {
  std::mutex mutex;
  bool resourceNull = false;
  std::string resource;
  std::string options;
  bool optionsNull = false;
  VARIANT_BOOL idQuery = 0;
  VARIANT_BOOL reset = 0;
};
struct FakeState {
  FakeScript script;
  FakeSeen seen;
  std::atomic<int> created{0};
  std::atomic<int> alive{0};
  std::atomic<int> initializeCalls{0};
  std::atomic<int> closeCalls{0};
  // While set, Close waits (after marking closing) until the test clears it.
  std::atomic<bool> holdClose{false};
  std::atomic<bool> closing{false};
};
inline FakeState& Fake() {
  static FakeState state;
  return state;
}

inline HRESULT Raise(HRESULT hr, const std::u16string& text) {
  if (!text.empty()) {
    com::ErrorFields fields;
    fields.description = text;
    (void)com::SetThreadError(fields);
  }
  return hr;
}

class FakeDriver final : public com::Object<FakeDriver, IIviDriver> {
 public:
  FakeDriver() {
    ++Fake().created;
    ++Fake().alive;
  }
  ~FakeDriver() override { --Fake().alive; }

  HRESULT get_DriverOperation(IIviDriverOperation**) override { return E_NOTIMPL; }
  HRESULT get_Identity(IIviDriverIdentity**) override { return E_NOTIMPL; }
  HRESULT get_Utility(IIviDriverUtility**) override { return E_NOTIMPL; }
  HRESULT Initialize(BSTR resource, VARIANT_BOOL idQuery, VARIANT_BOOL reset, BSTR options) override {
    ++Fake().initializeCalls;
    {
      std::lock_guard lock(Fake().seen.mutex);
      Fake().seen.resourceNull = resource == nullptr;
      Fake().seen.resource = com::Utf8FromBstr(resource);
      Fake().seen.optionsNull = options == nullptr;
      Fake().seen.options = com::Utf8FromBstr(options);
      Fake().seen.idQuery = idQuery;
      Fake().seen.reset = reset;
    }
    if (Fake().script.initializeThrows) throw std::bad_alloc();
    m_initialized = SUCCEEDED(Fake().script.initializeResult);
    return Raise(Fake().script.initializeResult, Fake().script.initializeText);
  }
  HRESULT get_Initialized(VARIANT_BOOL* val) override {
    *val = m_initialized ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT Close() override {
    ++Fake().closeCalls;
    Fake().closing = true;
    while (Fake().holdClose) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_initialized = false;
    return Raise(Fake().script.closeResult, Fake().script.closeText);
  }

 private:
  bool m_initialized = false;
};

// An object of the class that is no driver.
class NotADriver final : public com::Object<NotADriver, ISupportErrorInfo> {
 public:
  NotADriver() {
    ++Fake().created;
    ++Fake().alive;
  }
  ~NotADriver() override { --Fake().alive; }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_FALSE; }
};

class FakeFactory final : public com::Object<FakeFactory, IClassFactory> {
 public:
  static constexpr bool kCountsInModule = false;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (Fake().script.answersIiviDriver) return com::CreateAggregatable<FakeDriver>(outer, riid, ppv);
    return com::CreateAggregatable<NotADriver>(outer, riid, ppv);
  }
  HRESULT LockServer(INT) override { return S_OK; }
};

// The step of the global interface table that refuses.
enum class Refuse { kNothing, kTable, kRegister, kGet, kRevoke };

struct TableState {
  std::atomic<Refuse> refuse{Refuse::kNothing};
  std::atomic<int> registered{0};  // entries made through the stand-in and not revoked
  std::atomic<DWORD> lastCookie{0};
};
inline TableState& Table() {
  static TableState state;
  return state;
}

class StandInTable final : public IGlobalInterfaceTable {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return Real()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT RegisterInterfaceInGlobal(IUnknown* unknown, REFIID riid, DWORD* cookie) override {
    if (Table().refuse == Refuse::kRegister) return E_OUTOFMEMORY;
    const HRESULT hr = Real()->RegisterInterfaceInGlobal(unknown, riid, cookie);
    if (SUCCEEDED(hr)) {
      ++Table().registered;
      Table().lastCookie = *cookie;
    }
    return hr;
  }
  HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override {
    if (Table().refuse == Refuse::kRevoke) return E_INVALIDARG;
    const HRESULT hr = Real()->RevokeInterfaceFromGlobal(cookie);
    if (SUCCEEDED(hr)) --Table().registered;
    return hr;
  }
  HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** ppv) override {
    if (Table().refuse == Refuse::kGet) return E_INVALIDARG;
    return Real()->GetInterfaceFromGlobal(cookie, riid, ppv);
  }

 private:
  static IGlobalInterfaceTable* Real() { return com::GlobalInterfaceTable(); }
};

inline HRESULT StandInTableSource(IGlobalInterfaceTable** table) {
  if (Table().refuse == Refuse::kTable) return REGDB_E_CLASSNOTREG;
  static StandInTable standIn;
  *table = &standIn;
  return S_OK;
}

// The recorded error of a session, or of the calling thread for VI_NULL,
// through the exported function (which clears it).
struct Recorded {
  ViStatus code = 0;
  std::string text;
};
inline Recorded TakeError(ViSession vi) {
  Recorded error;
  ViChar text[512] = "";
  EXPECT_EQ(tvorx4n_GetError(vi, &error.code, sizeof text, text), VI_SUCCESS);
  error.text = text;
  return error;
}

class FakeDriverFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake().script = FakeScript{};
    Fake().created = 0;
    Fake().initializeCalls = 0;
    Fake().closeCalls = 0;
    Fake().holdClose = false;
    Fake().closing = false;
    Table().refuse = Refuse::kNothing;
    Table().registered = 0;
    m_previousSource = ivic::SetGlobalTableSource(&StandInTableSource);
    m_openSessions = ivi::OpenSessionCount();
    ASSERT_EQ(com::CreateInstance<FakeFactory>(m_factory.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_TorvaneOrx4n, m_factory.Get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &m_classCookie),
              S_OK);
    (void)tvorx4n_ClearError(VI_NULL);
  }
  void TearDown() override {
    if (m_classCookie) {
      EXPECT_EQ(CoRevokeClassObject(m_classCookie), S_OK);
    }
    ivic::SetGlobalTableSource(m_previousSource);
    EXPECT_EQ(Fake().alive, 0) << "a driver object outlived its session";
    EXPECT_EQ(ivi::OpenSessionCount(), m_openSessions) << "a session was left open";
    EXPECT_EQ(Table().registered, 0) << "a driver was left in the global interface table";
  }

  // Stops serving the driver class, so that activation fails.
  void StopServingTheClass() {
    ASSERT_EQ(CoRevokeClassObject(m_classCookie), S_OK);
    m_classCookie = 0;
  }

  // Opens a session on a fake driver that initialises.
  ViSession Open() {
    ViSession vi = VI_NULL;
    EXPECT_EQ(tvorx4n_InitWithOptions(const_cast<ViChar*>("TCPIP::fake::INSTR"), VI_TRUE, VI_FALSE, "", &vi),
              VI_SUCCESS);
    EXPECT_NE(vi, VI_NULL);
    return vi;
  }

 private:
  orxtest::TempRegistry m_registry;  // activation never reads a real registry
  com::ComPtr<IClassFactory> m_factory;
  DWORD m_classCookie = 0;
  ivic::GlobalTableSource m_previousSource = nullptr;
  std::size_t m_openSessions = 0;
};

}  // namespace ivictest

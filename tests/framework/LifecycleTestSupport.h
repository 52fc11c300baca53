// Fixtures of the lifecycle tests: a scripted session that runs the driver's
// real status poll, a driver with one input "Input1" whose hooks are logged,
// and a temporary IVI Configuration Store.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TestNodes.h"
#include "TraceTestSupport.h"
#include "framework/node/RepCap.h"
#include "framework/trace/MethodTrace.h"
#include "framework/trace/TraceLog.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "support/HResults.h"
#include "support/TempRegistry.h"

namespace lifetest {

// The HRESULT a session gives for a read that timed out (message 43).
using orxtest::kIoTimeout;

// A session whose exchanges are scripted: every message written goes to
// `wire` in order, each read takes the next answer (text or failure), and the
// polling forms run the poller given to Initialize, as the real session does.
class ScriptedSession : public orxtest::FakeIoSession {
 public:
  void Answer(std::string text) { m_answers.emplace_back(S_OK, std::move(text)); }
  void AnswerFailure(HRESULT hr) { m_answers.emplace_back(hr, std::string()); }
  size_t AnswersLeft() const { return m_answers.size(); }

  std::vector<std::string> wire;  // complete messages, in order
  std::vector<std::string> log;   // Initialize, Close, Clear and the reads' timeouts
  bool open = false;
  HRESULT nextInitialize = S_OK;

  HRESULT Initialize(const std::string& resource, IInstrErrorPoller* poller, IErrorReporter*,
                     IEnumFormatter*) override {
    log.push_back("Initialize(" + resource + ")");
    if (FAILED(nextInitialize)) return std::exchange(nextInitialize, S_OK);
    m_poller = poller;
    open = true;
    return S_OK;
  }
  HRESULT Close() override {
    log.push_back("Close");
    open = false;
    return S_OK;
  }
  HRESULT Clear() override {
    log.push_back("Clear");
    return S_OK;
  }
  HRESULT WriteString(const char* text, bool flush, int32_t timeout) override {
    return WriteString(std::string(text), flush, timeout);
  }
  HRESULT WriteString(const std::string& text, bool flush, int32_t timeout) override {
    const HRESULT hr = WriteStringNoPoll(text, flush, timeout);
    return SUCCEEDED(hr) && flush ? Poll() : hr;
  }
  HRESULT WriteStringNoPoll(const char* text, bool flush, int32_t timeout) override {
    return WriteStringNoPoll(std::string(text), flush, timeout);
  }
  HRESULT WriteStringNoPoll(const std::string& text, bool flush, int32_t) override {
    m_pending += text;
    if (flush) wire.push_back(std::exchange(m_pending, std::string()));
    return S_OK;
  }
  HRESULT ReadStringNoPoll(std::string* out, int32_t timeout) override { return Read(out, timeout); }
  HRESULT QueryString(const std::string& command, std::string* out, int32_t timeout) override {
    const HRESULT hr = Exchange(command, out, timeout);
    return SUCCEEDED(hr) ? Poll() : hr;
  }
  HRESULT QueryStringNoPoll(const std::string& command, std::string* out, int32_t timeout) override {
    return Exchange(command, out, timeout);
  }
  HRESULT PollInstrumentErrors() override { return Poll(); }
  HRESULT Queryf(const std::string&, const std::string&, orx::IoArgList) override {
    ADD_FAILURE() << "a polling query where the no-poll form is required";
    return E_UNEXPECTED;
  }

 private:
  HRESULT Poll() { return m_poller ? m_poller->PollInstrumentStatus() : S_OK; }
  HRESULT Exchange(const std::string& command, std::string* out, int32_t timeout) {
    (void)WriteStringNoPoll(command, true, timeout);
    return Read(out, timeout);
  }
  HRESULT Read(std::string* out, int32_t timeout) {
    if (timeout != kIoKeepTimeout) log.push_back("timeout " + std::to_string(timeout));
    if (m_answers.empty()) return kIoTimeout;
    auto [hr, text] = std::move(m_answers.front());
    m_answers.pop_front();
    if (SUCCEEDED(hr)) *out = std::move(text);
    return hr;
  }

  std::deque<std::pair<HRESULT, std::string>> m_answers;
  std::string m_pending;
  IInstrErrorPoller* m_poller = nullptr;
};

// The hooks that ran, in order, across the driver and its inputs.
inline std::vector<std::string>& Events() {
  static std::vector<std::string> events;
  return events;
}

class LifeInput : public _RepCap<LifeInput, orxtest::ITestInput> {
 public:
  const std::string& GetClassName() override {
    static const std::string name = "TorvaneOrx4nInput";
    return name;
  }
  const CRepCapInfo* const* GetRepCapTable() override {
    static const CRepCapInfo* const table[] = {nullptr};
    return table;
  }
  HRESULT OnInitialize() override {
    Events().push_back("init " + GetName());
    return std::exchange(nextInitialize, S_OK);
  }
  HRESULT OnClose() override {
    Events().push_back("close " + GetName());
    return S_OK;
  }
  void OnReset() override { Events().push_back("reset " + GetName()); }

  static CNode* CreateNode() {
    if (failCreation) return nullptr;
    // Handed out holding no reference, as the input class's creator does.
    auto* input = new (std::nothrow) LifeInput();
    if (!input) return nullptr;
    ++created;
    return input;
  }
  static const std::string* PhysicalNames() {
    static const std::string names[] = {"Input1", ""};
    return names;
  }

  static inline HRESULT nextInitialize = S_OK;
  static inline bool failCreation = false;
  static inline int created = 0;
};

inline const CRepCapInfo* const* LifeRepCapTable() {
  static const CRepCapInfo descriptor{"TorvaneOrx4nInput", &LifeInput::CreateNode, &LifeInput::PhysicalNames};
  static const CRepCapInfo* const table[] = {&descriptor, nullptr};
  return table;
}

// A root driver with one input. With `ownSession` false it uses the session
// CDriver embeds (the VISA-COM session the product class runs on); else the
// scripted one.
class LifeDriver : public _Driver<LifeDriver, orxtest::ITestRoot> {
 public:
  IIoSession* GetIoSession() override { return ownSession ? &session : CDriver::GetIoSession(); }
  const std::string& GetClassName() override {
    static const std::string name = "TorvaneOrx4n";
    return name;
  }
  const CRepCapInfo* const* GetRepCapTable() override { return LifeRepCapTable(); }
  HRESULT OnInitialize() override {
    Events().push_back("init driver");
    return S_OK;
  }
  HRESULT OnClose() override {
    Events().push_back("close driver");
    return S_OK;
  }
  void OnReset() override { Events().push_back("reset driver"); }
  HRESULT OnFinalConstruct() override { return S_OK; }
  void OnFinalRelease() override {}
  HRESULT CallUtilityReset() override {
    ++utilityResets;
    return CDriver::CallUtilityReset();
  }

  // Initialize and Close the way the root's method bodies call them: under
  // the call lock, with the call context and the method trace.
  HRESULT InitializeCall(const std::string& resource, bool idQuery, bool reset, const std::string& options) {
    static const CCallContext context(orxtest::kRootInterfaceId, "IIviDriver", "Initialize");
    com::Bstr name = com::Bstr::FromUtf8(resource);
    com::Bstr optionString = com::Bstr::FromUtf8(options);
    HRESULT hr = S_OK;
    CCallScope call(*this, context);
    CMethodTrace trace(GetTraceLog(), "IIviDriver", "Initialize", &hr, {});
    hr = Initialize(name.Get(), idQuery ? VARIANT_TRUE : VARIANT_FALSE, reset ? VARIANT_TRUE : VARIANT_FALSE,
                    optionString.Get());
    return hr;
  }
  HRESULT CloseCall() {
    static const CCallContext context(orxtest::kRootInterfaceId, "IIviDriver", "Close");
    HRESULT hr = S_OK;
    CCallScope call(*this, context);
    if (!call.IsInitialized()) return call.ReportNotInitialized();
    CMethodTrace trace(GetTraceLog(), "IIviDriver", "Close", &hr, {});
    hr = Close();
    return hr;
  }

  const COperationFlags& Flags() const { return m_flags; }
  COperationFlags& MutableFlags() { return m_flags; }
  const std::string& Model() const { return m_instrumentModel; }
  const std::string& Manufacturer() const { return m_instrumentManufacturer; }
  const std::string& Serial() const { return m_serialNumber; }
  const std::string& Firmware() const { return m_firmwareRevision; }
  const std::string& IdnReply() const { return m_idnReply; }
  const std::string& LogicalName() const { return m_logicalName; }
  const std::string& DriverSetup() const { return m_driverSetup; }
  const std::string& OptionString() const { return m_optionString; }
  void SetModel(std::string model) { m_instrumentModel = std::move(model); }
  void SetInitialized(bool on) { m_initialized = on; }
  auto& InitOptions() { return m_initOptions; }
  auto& DriverSetupOptions() { return m_driverSetupOptions; }
  auto& InitialSettings() { return m_initialSettings; }
  auto& VirtualNames() { return m_virtualNames; }
  auto& PhysicalNames() { return m_physicalNames; }
  auto& QualifiedNames() { return m_qualifiedNames; }
  void SetSavedFlags(const COperationFlags& flags) { m_savedFlags = flags; }

  // The input "Input1", or null.
  LifeInput* Input() {
    auto it = GetChildCollections().find("TorvaneOrx4nInput");
    if (it == GetChildCollections().end() || it->second.empty()) return nullptr;
    return static_cast<LifeInput*>(it->second.front());
  }

  ScriptedSession session;
  bool ownSession = true;
  int utilityResets = 0;
};

// Points the IVI Configuration Store at a file of a temporary folder for the
// life of the object (no file: no store), and the master store nowhere.
class TempStore {
 public:
  TempStore() {
    Save("ORX_IVI_CONFIG_STORE", m_previousStore);
    Save("ORX_IVI_MASTER_STORE", m_previousMaster);
    setenv("ORX_IVI_CONFIG_STORE", Path().c_str(), 1);
    setenv("ORX_IVI_MASTER_STORE", (m_folder / "no-master.xml").c_str(), 1);
  }
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;
  ~TempStore() {
    Restore("ORX_IVI_CONFIG_STORE", m_previousStore);
    Restore("ORX_IVI_MASTER_STORE", m_previousMaster);
  }
  std::string Path() const { return m_folder / "IviConfigurationStore.xml"; }
  void Write(std::string_view xml) const { tracetest::WriteFile(Path(), xml); }

 private:
  static void Save(const char* name, std::optional<std::string>& previous) {
    if (const char* value = std::getenv(name)) previous = value;
  }
  static void Restore(const char* name, const std::optional<std::string>& previous) {
    if (previous)
      setenv(name, previous->c_str(), 1);
    else
      unsetenv(name);
  }

  tracetest::TempFolder m_folder;
  std::optional<std::string> m_previousStore;
  std::optional<std::string> m_previousMaster;
};

// COM joined on the test's thread, for the trace listeners' lookup.
class ComThread {
 public:
  ComThread() { m_hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~ComThread() {
    if (SUCCEEDED(m_hr)) CoUninitialize();
  }
  ComThread(const ComThread&) = delete;
  ComThread& operator=(const ComThread&) = delete;

 private:
  HRESULT m_hr = E_FAIL;
};

// A driver with a scripted session, COM joined, an empty registry and no
// configuration store; a driver left initialised is closed at the end.
class LifeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Events().clear();
    LifeInput::nextInitialize = S_OK;
    LifeInput::failCreation = false;
    rootRef = orxtest::Create<LifeDriver, orxtest::ITestRoot>(&driver);
  }
  void TearDown() override {
    if (driver && driver->IsInitialized()) (void)driver->Close();
    (void)orxtest::TakeError();
  }
  // Initializes against the scripted session; *IDN? is answered with idn.
  HRESULT InitializeWith(const std::string& options, const std::string& idn = "Torvane,ORX270N,SN42,2.01",
                         bool idQuery = true, bool reset = false) {
    if (!idn.empty()) driver->session.Answer(idn);
    return driver->InitializeCall("TCPIP::127.0.0.1::5025::SOCKET", idQuery, reset, options);
  }

  orxtest::TempRegistry registry;
  TempStore store;
  ComThread com;
  tracetest::TempFolder folder;
  LifeDriver* driver = nullptr;
  com::ComPtr<orxtest::ITestRoot> rootRef;
};

}  // namespace lifetest

// A stand-in for the driver's root object with its inputs, for the tests of
// the inherent functions and of the selector resolver that run without the
// real driver classes.
//
// FakeRootFixture serves CLSID_TorvaneOrx4n from a class object registered in
// the process, whose objects answer IIviDriver, IIviDriverUtility,
// IIviDriverOperation, IIviDriverIdentity and ITorvaneOrx4nInputs, and opens
// a session on one. Every member of those interfaces that the IVI-C layer
// calls records its name and returns what the test scripted, leaving the
// scripted text as the thread's error information. ITorvaneOrx4nInputs holds
// the scripted inputs and finds them as the driver does (blanks trimmed, the
// empty name for a driver with one input, names without regard to case; an
// unknown name fails with the driver's error). An input answers the 13
// interfaces of an input object (every member E_NOTIMPL), or only
// ITorvaneOrx4nInput when the script says so. At the end of each test the
// session is closed and no object may be left alive.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "include/TorvaneOrx4n.h"
#include "include/tvorx4n.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Object.h"
#include "platform/os/Text.h"
#include "support/TempRegistry.h"

namespace ivictest {

// Stubs of every interface: each member of its own answers E_NOTIMPL. A
// class made of stubs overrides what it needs.
namespace stubs {
// clang-format off
#define ORX_UNPAREN(...) __VA_ARGS__
#define ORX_IN(type, name) type
#define ORX_INOUT(type, name) type
#define ORX_RETVAL(type, name) type
#define ORX_PUT(type) type
#define ORX_IN_ARRAY(element, name) SAFEARRAY**
#define ORX_INOUT_ARRAY(element, name) SAFEARRAY**
#define ORX_RETVAL_ARRAY(element, name) SAFEARRAY**
#define ORX_STUB_OPEN(name, base, iid, help) struct Stub##name : ::name {
#define ORX_STUB_MEMBER(iface, slot, memberId, name, params, help) HRESULT name(ORX_UNPAREN params) override { return E_NOTIMPL; }
#define ORX_STUB_GET(iface, slot, memberId, name, params, help) HRESULT get_##name(ORX_UNPAREN params) override { return E_NOTIMPL; }
#define ORX_STUB_PUT(iface, slot, memberId, name, params) HRESULT put_##name(ORX_UNPAREN params) override { return E_NOTIMPL; }
#define ORX_STUB_CLOSE(name) };
#define ORX_INTERFACE ORX_STUB_OPEN
#define ORX_METHOD ORX_STUB_MEMBER
#define ORX_PROPGET ORX_STUB_GET
#define ORX_PROPPUT ORX_STUB_PUT
#define ORX_END_INTERFACE ORX_STUB_CLOSE
#include "include/IviDriverInterfaces.def"
#define ORX_INTERFACE ORX_STUB_OPEN
#define ORX_METHOD ORX_STUB_MEMBER
#define ORX_PROPGET ORX_STUB_GET
#define ORX_PROPPUT ORX_STUB_PUT
#define ORX_END_INTERFACE ORX_STUB_CLOSE
#include "include/TorvaneOrx4nInterfaces.def"
#undef ORX_STUB_OPEN
#undef ORX_STUB_MEMBER
#undef ORX_STUB_GET
#undef ORX_STUB_PUT
#undef ORX_STUB_CLOSE
#undef ORX_UNPAREN
#undef ORX_IN
#undef ORX_INOUT
#undef ORX_RETVAL
#undef ORX_PUT
#undef ORX_IN_ARRAY
#undef ORX_INOUT_ARRAY
#undef ORX_RETVAL_ARRAY
// clang-format on
}  // namespace stubs

// What a member returns: its HRESULT, and the text left as error information
// when not empty.
struct Outcome {
  HRESULT result = S_OK;
  std::u16string text;
};

// What the next root objects do. Set it before the session is opened (the
// inputs are made with the root).
struct RootScript {
  std::map<std::string, Outcome> outcomes;  // by member name; S_OK when absent
  int32_t value = 0;                        // SelfTest's result, ErrorQuery's code
  std::u16string message;                   // their message, and the next warning or record
  std::u16string revision = u"1.2.3.4";
  std::u16string firmware = u"FW 2.0";
  std::vector<std::string> inputs = {"Input1"};
  bool bareInputs = false;  // inputs answer ITorvaneOrx4nInput only
};
struct RootSeen {
  std::vector<std::string> calls;  // member names, in order (QueryInterface not included)
  int32_t valueIn = 0;             // the value SelfTest or ErrorQuery was handed
  bool messageInWasNull = false;
  std::vector<std::string> itemNames;  // what get_Item was asked for
};
struct RootState {
  RootScript script;
  RootSeen seen;
  std::mutex mutex;
  std::atomic<int> alive{0};  // roots and inputs
  std::map<const IUnknown*, std::string> inputNames;
};
inline RootState& Root() {
  static RootState state;
  return state;
}

// The name of the input that the pointer (any of its interfaces) belongs to;
// "" for an object that is no fake input.
inline std::string InputName(IUnknown* face) {
  com::ComPtr<IUnknown> identity;
  if (!face ||
      FAILED(face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.ReleaseAndGetAddressOf()))))
    return "";
  std::lock_guard lock(Root().mutex);
  const auto it = Root().inputNames.find(identity.Get());
  return it == Root().inputNames.end() ? "" : it->second;
}

// Records the call as seen and returns the outcome scripted for member.
inline HRESULT Called(const std::string& member, const std::string& seen) {
  Outcome outcome;
  {
    std::lock_guard lock(Root().mutex);
    Root().seen.calls.push_back(seen);
    if (const auto it = Root().script.outcomes.find(member); it != Root().script.outcomes.end())
      outcome = it->second;
  }
  if (!outcome.text.empty()) {
    com::ErrorFields fields;
    fields.description = outcome.text;
    (void)com::SetThreadError(fields);
  }
  return outcome.result;
}
inline HRESULT Called(const char* member) {
  return Called(member, member);
}

template <class Derived, class... Faces>
class CountedObject : public com::Object<Derived, Faces...> {
 public:
  CountedObject() { ++Root().alive; }
  ~CountedObject() override { --Root().alive; }
};

template <class Derived, class... Faces>
class FakeInputBase : public CountedObject<Derived, Faces...> {
 public:
  void Name(std::string name) {
    m_identity = this->GetUnknown();
    std::lock_guard lock(Root().mutex);
    Root().inputNames[m_identity] = std::move(name);
  }
  ~FakeInputBase() override {
    std::lock_guard lock(Root().mutex);
    Root().inputNames.erase(m_identity);
  }

 protected:
  std::string OwnName() const {
    std::lock_guard lock(Root().mutex);
    const auto it = Root().inputNames.find(m_identity);
    return it == Root().inputNames.end() ? "" : it->second;
  }

 private:
  const IUnknown* m_identity = nullptr;
};

// An input object with all 13 interfaces. ITorvaneOrx4nInput's Enabled
// records each call as "put_Enabled <input> <value>" (or "get_Enabled
// <input>") and answers the outcome scripted under "put_Enabled <input>"
// ("get_Enabled <input>"); a get delivers VARIANT_TRUE unless it fails.
class FakeInput final
    : public FakeInputBase<FakeInput, stubs::StubITorvaneOrx4nInput, stubs::StubITorvaneOrx4nInputArbitary,
                           stubs::StubITorvaneOrx4nInputConductance, stubs::StubITorvaneOrx4nInputCurrent,
                           stubs::StubITorvaneOrx4nInputPower, stubs::StubITorvaneOrx4nInputVoltage,
                           stubs::StubITorvaneOrx4nMemory, stubs::StubITorvaneOrx4nProgram,
                           stubs::StubITorvaneOrx4nPrograms, stubs::StubITorvaneOrx4nPulse,
                           stubs::StubITorvaneOrx4nSine, stubs::StubITorvaneOrx4nStep,
                           stubs::StubITorvaneOrx4nStepTrigger> {
 public:
  HRESULT put_Enabled(VARIANT_BOOL value) override {
    const std::string member = "put_Enabled " + OwnName();
    return Called(member, member + " " + std::to_string(value));
  }
  HRESULT get_Enabled(VARIANT_BOOL* value) override {
    const std::string member = "get_Enabled " + OwnName();
    const HRESULT hr = Called(member, member);
    if (SUCCEEDED(hr)) *value = VARIANT_TRUE;
    return hr;
  }
};
// An input that gives ITorvaneOrx4nInput only.
class BareInput final : public FakeInputBase<BareInput, stubs::StubITorvaneOrx4nInput> {};

class FakeRoot final : public CountedObject<FakeRoot, stubs::StubIIviDriver, stubs::StubIIviDriverUtility,
                                            stubs::StubIIviDriverOperation, stubs::StubIIviDriverIdentity,
                                            stubs::StubITorvaneOrx4nInputs> {
 public:
  HRESULT FinalConstruct() {
    for (const std::string& name : Root().script.inputs) {
      com::ComPtr<ITorvaneOrx4nInput> input;
      const HRESULT hr =
          Root().script.bareInputs ? MakeInput<BareInput>(name, &input) : MakeInput<FakeInput>(name, &input);
      if (FAILED(hr)) return hr;
      m_inputs.push_back({name, input});
    }
    return S_OK;
  }

  // IIviDriver
  HRESULT Initialize(BSTR, VARIANT_BOOL, VARIANT_BOOL, BSTR) override { return S_OK; }
  HRESULT Close() override {
    m_inputs.clear();
    return S_OK;
  }
  // IIviDriverUtility
  HRESULT Reset() override { return Called("Reset"); }
  HRESULT ResetWithDefaults() override { return Called("ResetWithDefaults"); }
  HRESULT Disable() override { return Called("Disable"); }
  HRESULT SelfTest(int32_t* result, BSTR* message) override {
    return ValueAndMessage("SelfTest", result, message);
  }
  HRESULT ErrorQuery(int32_t* code, BSTR* message) override {
    return ValueAndMessage("ErrorQuery", code, message);
  }
  // IIviDriverOperation
  HRESULT InvalidateAllAttributes() override { return Called("InvalidateAllAttributes"); }
  HRESULT ClearInterchangeWarnings() override { return Called("ClearInterchangeWarnings"); }
  HRESULT GetNextInterchangeWarning(BSTR* val) override {
    return Text("GetNextInterchangeWarning", Root().script.message, val);
  }
  HRESULT ResetInterchangeCheck() override { return Called("ResetInterchangeCheck"); }
  HRESULT GetNextCoercionRecord(BSTR* val) override {
    return Text("GetNextCoercionRecord", Root().script.message, val);
  }
  // IIviComponentIdentity and IIviDriverIdentity
  HRESULT get_Description(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_Revision(BSTR* val) override { return Text("get_Revision", Root().script.revision, val); }
  HRESULT get_Vendor(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_InstrumentFirmwareRevision(BSTR* val) override {
    return Text("get_InstrumentFirmwareRevision", Root().script.firmware, val);
  }
  // ITorvaneOrx4nInputs
  HRESULT get_Count(int32_t* val) override {
    *val = static_cast<int32_t>(m_inputs.size());
    return S_OK;
  }
  HRESULT get_Item(BSTR name, ITorvaneOrx4nInput** val) override {
    const std::string asked = com::Utf8FromBstr(name);
    const HRESULT hr = Called("get_Item");
    {
      std::lock_guard lock(Root().mutex);
      Root().seen.itemNames.push_back(asked);
    }
    if (FAILED(hr)) return hr;
    const std::string_view trimmed = os::TrimSpace(asked);
    for (const auto& [inputName, input] : m_inputs)
      if ((trimmed.empty() && m_inputs.size() == 1) || os::EqualsNoCase(trimmed, inputName))
        return input.CopyTo(val);
    com::ErrorFields fields;
    fields.description = u"TorvaneOrx4n: Unknown physical repeated capability selector.";
    (void)com::SetThreadError(fields);
    return static_cast<HRESULT>(0x80047067u);
  }

 private:
  template <class T>
  static HRESULT MakeInput(const std::string& name, com::ComPtr<ITorvaneOrx4nInput>* input) {
    const HRESULT hr = com::CreateInstance<T>(input->ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) static_cast<T*>(static_cast<stubs::StubITorvaneOrx4nInput*>(input->Get()))->Name(name);
    return hr;
  }
  static HRESULT ValueAndMessage(const char* member, int32_t* value, BSTR* message) {
    {
      std::lock_guard lock(Root().mutex);
      Root().seen.valueIn = *value;
      Root().seen.messageInWasNull = *message == nullptr;
    }
    const HRESULT hr = Called(member);
    if (FAILED(hr)) return hr;
    *value = Root().script.value;
    *message = com::BstrFromUtf8(com::Utf8FromUtf16(Root().script.message));
    return hr;
  }
  static HRESULT Text(const char* member, const std::u16string& text, BSTR* val) {
    const HRESULT hr = Called(member);
    if (FAILED(hr)) return hr;
    *val = com::BstrFromUtf8(com::Utf8FromUtf16(text));
    return hr;
  }

  std::vector<std::pair<std::string, com::ComPtr<ITorvaneOrx4nInput>>> m_inputs;
};

class FakeRootFactory final : public com::Object<FakeRootFactory, IClassFactory> {
 public:
  static constexpr bool kCountsInModule = false;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return com::CreateAggregatable<FakeRoot>(outer, riid, ppv);
  }
  HRESULT LockServer(INT) override { return S_OK; }
};

// The recorded error of a session, or of the calling thread for VI_NULL,
// through the exported function (which clears it).
struct RecordedError {
  ViStatus code = 0;
  std::string text;
};
inline RecordedError TakeRecordedError(ViSession vi) {
  RecordedError error;
  ViChar text[512] = "";
  EXPECT_EQ(tvorx4n_GetError(vi, &error.code, sizeof text, text), VI_SUCCESS);
  error.text = text;
  return error;
}

class FakeRootFixture : public ::testing::Test {
 protected:
  // Opens the session on a root made from the script that the test set up
  // beforehand (call Open() in the test after changing the script).
  // FakeRoot.cpp: the one file that makes the fake objects, so that each test
  // file does not compile every stub of every interface.
  void SetUp() override;
  void TearDown() override {
    if (m_vi != VI_NULL) {
      EXPECT_EQ(tvorx4n_close(m_vi), VI_SUCCESS);
    }
    EXPECT_EQ(CoRevokeClassObject(m_classCookie), S_OK);
    EXPECT_EQ(Root().alive, 0) << "a root or input object outlived its session";
  }

  ViSession Open() {
    EXPECT_EQ(
        tvorx4n_InitWithOptions(const_cast<ViChar*>("TCPIP::fake::INSTR"), VI_FALSE, VI_FALSE, "", &m_vi),
        VI_SUCCESS);
    {
      std::lock_guard lock(Root().mutex);
      Root().seen = RootSeen{};
    }
    return m_vi;
  }
  // The session Open gave was closed by the test.
  void ForgetSession() { m_vi = VI_NULL; }
  static RootScript& Script() { return Root().script; }
  static RootSeen Seen() {
    std::lock_guard lock(Root().mutex);
    return Root().seen;
  }
  static void ForgetCalls() {
    std::lock_guard lock(Root().mutex);
    Root().seen = RootSeen{};
  }

 private:
  orxtest::TempRegistry m_registry;
  com::ComPtr<IClassFactory> m_factory;
  DWORD m_classCookie = 0;
  ViSession m_vi = VI_NULL;
};

}  // namespace ivictest

// The VISA event members of the driver's VISA-COM session, against a VISA-COM
// whose event manager records what reaches it: each program value arrives as
// its VISA-COM value, the handler, user handle, custom event type and timeout
// pass unchanged, and VISA-COM's HRESULT and event come back unchanged. A
// value without a VISA-COM counterpart is refused before anything is
// forwarded. The session is a real one on a loopback peer; only its event
// manager is replaced (SplicedVisaSession.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "SplicedVisaSession.h"
#include "VisaComFixture.h"
#include "platform/visa/LoopbackPeer.h"
#include "support/HResults.h"
#include "support/Matchers.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using orxtest::kIoError;

// One call that reached the event manager.
struct EventCall {
  // The member's name; with the fields below it lets the defaulted operator== compare whole calls,
  // so each ElementsAre in the tests matches a recorded call field by field.
  std::string member;
  uint32_t type = 0;
  // Only EnableEvent, DisableEvent and DiscardEvents set the mechanism; the other members leave it
  // 0, so their expected calls write 0 in this place.
  uint32_t mechanism = 0;
  int32_t custom = 0;
  int32_t userHandle = 0;
  // Only InstallHandler sets this, and it is compared by pointer identity, not by contents.
  IEventHandler* handler = nullptr;
  // Only WaitOnEvent sets the timeout; every other recorded call keeps 0.
  int32_t timeout = 0;
  bool operator==(const EventCall&) const = default;
};
// Lets gtest print a mismatched call readably: type and mechanism in hex, then std::dec switches
// back so the signed fields print in decimal.
std::ostream& operator<<(std::ostream& out, const EventCall& c) {
  return out << c.member << "(type 0x" << std::hex << c.type << ", mechanism 0x" << c.mechanism << std::dec
             << ", custom " << c.custom << ", user " << c.userHandle << ", handler " << c.handler
             << ", timeout " << c.timeout << ")";
}

// Records every call and answers with `result`; WaitOnEvent hands out `event`.
class RecordingEventManager final : public com::Object<RecordingEventManager, IEventManager> {
 public:
  static constexpr bool kCountsInModule = false;
  // The queue length members are answered without recording: get reports 0 and put ignores its
  // value, so neither ever appears in calls.
  HRESULT get_MaximumQueueLength(LONG* pVal) override {
    *pVal = 0;
    return S_OK;
  }
  HRESULT put_MaximumQueueLength(LONG) override { return S_OK; }
  // Each recorded member builds an EventCall in the field order member, type, mechanism, custom,
  // user handle, handler, timeout; fields a member lacks stay at 0 or null.
  HRESULT EnableEvent(EventType type, EventMechanism mech, LONG custom) override {
    return Record({"EnableEvent", Bits(type), Bits(mech), custom});
  }
  HRESULT DisableEvent(EventType type, EventMechanism mech, LONG custom) override {
    return Record({"DisableEvent", Bits(type), Bits(mech), custom});
  }
  HRESULT DiscardEvents(EventType type, EventMechanism mech, LONG custom) override {
    return Record({"DiscardEvents", Bits(type), Bits(mech), custom});
  }
  HRESULT InstallHandler(EventType type, IEventHandler* handler, LONG userHandle, LONG custom) override {
    return Record({"InstallHandler", Bits(type), 0, custom, userHandle, handler});
  }
  HRESULT UninstallHandler(EventType type, LONG userHandle, LONG custom) override {
    return Record({"UninstallHandler", Bits(type), 0, custom, userHandle});
  }
  // The event is written before recording, whatever `result` holds. It is AddRef'd so the caller
  // owns its own reference, and it is null when no event is set. The answer test depends on this,
  // because the stub comes back even with a failing HRESULT.
  HRESULT WaitOnEvent(LONG timeout, EventType type, LONG custom, IVisaEvent** ppEvent) override {
    if (ppEvent) {
      *ppEvent = event.Get();
      if (event) event->AddRef();
    }
    return Record({"WaitOnEvent", Bits(type), 0, custom, 0, nullptr, timeout});
  }

  // Calls in arrival order; tests clear the list between cases so each check sees only its own
  // calls.
  std::vector<EventCall> calls;
  // Every recorded member returns this, so a test sets a warning or an error once and all members
  // answer it.
  HRESULT result = S_OK;
  com::ComPtr<IVisaEvent> event;

 private:
  // Converts an enum to its bits as uint32_t, so a value with the top bit set, such as 0xBFFF200E,
  // equals the unsigned constant in the expected calls.
  template <class E>
  static uint32_t Bits(E value) {
    return static_cast<uint32_t>(value);
  }
  // Appends first and then answers `result`, so a failing answer still leaves the call on record.
  HRESULT Record(EventCall call) {
    calls.push_back(std::move(call));
    return result;
  }
};

// Serves only as a distinct non-null pointer that InstallHandler's recorded call can be matched
// against.
class HandlerStub final : public com::Object<HandlerStub, IEventHandler> {
 public:
  static constexpr bool kCountsInModule = false;
  HRESULT HandleEvent(IEventManager*, IVisaEvent*, LONG) override { return S_OK; }
};
// Only its identity matters: the answer test checks that WaitOnEvent returns this exact object.
class EventStub final : public com::Object<EventStub, IVisaEvent> {
 public:
  static constexpr bool kCountsInModule = false;
  HRESULT get_Type(EventType* p) override {
    *p = EVENT_IO_COMPLETION;
    return S_OK;
  }
  HRESULT get_CustomEventType(LONG* p) override {
    *p = 0;
    return S_OK;
  }
  HRESULT Close() override { return S_OK; }
};

class VisaComEventsTest : public orxtest::VisaComFixture {
 protected:
  // The recorder and its splice must exist before Open, so the session opened on the loopback
  // resource gets the recorder for IID_IEventManager. Accept must then succeed on the peer's side.
  void SetUp() override {
    VisaComFixture::SetUp();  // this library's VISA-COM classes are registered by now
    ASSERT_EQ(com::CreateInstance<RecordingEventManager>(m_events.ReleaseAndGetAddressOf()), S_OK);
    m_splice = std::make_unique<orxtest::SplicingRegistration>(static_cast<IEventManager*>(m_events.Get()),
                                                               std::vector<IID>{IID_IEventManager});
    ASSERT_EQ(Open(m_peer.Resource()), S_OK);
    ASSERT_TRUE(m_peer.Accept());
  }
  // The base TearDown closes the session while the splice is still registered; the splice is
  // released only after that.
  void TearDown() override {
    VisaComFixture::TearDown();
    m_splice.reset();
  }
  std::vector<EventCall>& Calls() { return m_events->calls; }

  visa::test::LoopbackPeer m_peer;
  com::ComPtr<RecordingEventManager> m_events;
  std::unique_ptr<orxtest::SplicingRegistration> m_splice;
};

// Every event type the program names, as VISA-COM receives it from each
// member that takes one.
TEST_F(VisaComEventsTest, EachEventTypeArrivesAsItsVisaValue) {
  struct Case {
    int32_t type;
    uint32_t visa;
  };
  // Program event types 0 to 15 paired with the VISA-COM value each must arrive as. Type 3 is left
  // out because the refusal test shows it is refused.
  const Case cases[] = {
      {0, 0x3FFF2009},  {1, 0xBFFF200A},  {2, 0x3FFF200B},  {4, 0xBFFF200E},  {5, 0x3FFF2012},
      {6, 0x3FFF2013},  {7, 0x3FFF2014},  {8, 0x3FFF201D},  {9, 0x3FFF201E},  {10, 0x3FFF2020},
      {11, 0xBFFF2021}, {12, 0x3FFF2036}, {13, 0x3FFF2037}, {14, 0x3FFF7FFF}, {15, 0xFFFFFFFF},
  };
  com::ComPtr<IEventHandler> handler;
  ASSERT_EQ(com::CreateInstance<HandlerStub>(handler.ReleaseAndGetAddressOf()), S_OK);
  // Each type goes through all six members with mechanism Queue, custom 7, handle 42 and timeout
  // 250, so the expected calls differ only by c.visa. Queue arrives as 1, as the mechanism test
  // shows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Cleared per type so that ElementsAre sees exactly this type's six calls in order.
    Calls().clear();
    const auto type = static_cast<VisaEventType>(c.type);
    EXPECT_EQ(m_session->EnableEvent(type, VisaEventMechanism::Queue, 7), S_OK);
    EXPECT_EQ(m_session->DisableEvent(type, VisaEventMechanism::Queue, 7), S_OK);
    EXPECT_EQ(m_session->DiscardEvents(type, VisaEventMechanism::Queue, 7), S_OK);
    EXPECT_EQ(m_session->InstallHandler(type, handler.Get(), 42, 7), S_OK);
    EXPECT_EQ(m_session->UninstallHandler(type, 42, 7), S_OK);
    com::ComPtr<IVisaEvent> event;
    EXPECT_EQ(m_session->WaitOnEvent(250, type, 7, event.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_THAT(Calls(),
                ElementsAre(EventCall{"EnableEvent", c.visa, 1, 7}, EventCall{"DisableEvent", c.visa, 1, 7},
                            EventCall{"DiscardEvents", c.visa, 1, 7},
                            EventCall{"InstallHandler", c.visa, 0, 7, 42, handler.Get()},
                            EventCall{"UninstallHandler", c.visa, 0, 7, 42},
                            EventCall{"WaitOnEvent", c.visa, 0, 7, 0, nullptr, 250}));
  }
  // No type in the table makes the session report anything.
  EXPECT_THAT(m_reporter.Reports(), IsEmpty());
}

TEST_F(VisaComEventsTest, EachMechanismArrivesAsItsVisaValue) {
  struct Case {
    int32_t mechanism;
    uint32_t visa;
  };
  // Program mechanisms 0 to 3 arrive as 1, 2, 4 and 0xFFFFFFFF; 4 and -1 are refused in the
  // refusal test.
  const Case cases[] = {{0, 1}, {1, 2}, {2, 4}, {3, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mechanism);
    Calls().clear();
    const auto mechanism = static_cast<VisaEventMechanism>(c.mechanism);
    // Exception arrives as 0xBFFF200E, the same value program type 4 maps to in the type table.
    EXPECT_EQ(m_session->DiscardEvents(VisaEventType::Exception, mechanism, 0), S_OK);
    EXPECT_EQ(m_session->EnableEvent(VisaEventType::Exception, mechanism, 0), S_OK);
    EXPECT_THAT(Calls(), ElementsAre(EventCall{"DiscardEvents", 0xBFFF200E, c.visa, 0},
                                     EventCall{"EnableEvent", 0xBFFF200E, c.visa, 0}));
  }
}

// What VISA-COM answers comes back unchanged: a warning, an error, and the
// event WaitOnEvent hands out.
TEST_F(VisaComEventsTest, VisaComsAnswerComesBackUnchanged) {
  com::ComPtr<IVisaEvent> stub;
  ASSERT_EQ(com::CreateInstance<EventStub>(stub.ReleaseAndGetAddressOf()), S_OK);
  m_events->event = stub;
  // By the HRESULT sign bit, the first answer counts as success and the second as failure; each
  // must be returned exactly as given.
  for (const HRESULT answer : {static_cast<HRESULT>(0x00040004), static_cast<HRESULT>(0x80040015)}) {
    SCOPED_TRACE(orxtest::HexHr(answer));
    m_events->result = answer;
    com::ComPtr<IVisaEvent> event;
    EXPECT_EQ(m_session->WaitOnEvent(-1, VisaEventType::AllEnabled, 0, event.ReleaseAndGetAddressOf()),
              answer);
    // The stub comes back for the failing answer too, because the recorder writes the event before
    // it records.
    EXPECT_EQ(event.Get(), stub.Get());
    EXPECT_EQ(m_session->DiscardEvents(VisaEventType::AllEnabled, VisaEventMechanism::All, 0), answer);
    // A null handler is not refused by the session; it reaches VISA-COM, and VISA-COM's answer is
    // returned.
    EXPECT_EQ(m_session->InstallHandler(VisaEventType::IoCompletion, nullptr, 0, 0), answer);
  }
  // Neither answer makes the session report; it only returns what VISA-COM said.
  EXPECT_THAT(m_reporter.Reports(), IsEmpty());
}

// A type or mechanism without a VISA-COM value is refused with its text, the
// type checked first, and nothing reaches VISA-COM.
TEST_F(VisaComEventsTest, AValueWithoutAVisaCounterpartIsRefusedBeforeVisaComIsCalled) {
  com::ComPtr<IEventHandler> handler;
  ASSERT_EQ(com::CreateInstance<HandlerStub>(handler.ReleaseAndGetAddressOf()), S_OK);
  constexpr const char* kType = "Unsupported VISA event type.";
  constexpr const char* kMechanism = "Unsupported VISA event mechanism.";
  const auto type = [](int32_t value) { return static_cast<VisaEventType>(value); };
  const auto mechanism = [](int32_t value) { return static_cast<VisaEventMechanism>(value); };
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    const char* text;
  };
  com::ComPtr<IVisaEvent> event;
  // Types 3, 16 and -1 and mechanisms 4 and -1 have no VISA-COM value. The last case has both a
  // bad type and a bad mechanism and expects the type's text, which shows the type is checked
  // first.
  const Case cases[] = {
      {"InstallHandler type 3", [&] { return m_session->InstallHandler(type(3), handler.Get(), 1, 0); },
       kType},
      {"InstallHandler type 16", [&] { return m_session->InstallHandler(type(16), handler.Get(), 1, 0); },
       kType},
      {"UninstallHandler type -1", [&] { return m_session->UninstallHandler(type(-1), 1, 0); }, kType},
      {"WaitOnEvent type 3",
       [&] { return m_session->WaitOnEvent(10, type(3), 0, event.ReleaseAndGetAddressOf()); }, kType},
      {"DiscardEvents type 3",
       [&] { return m_session->DiscardEvents(type(3), VisaEventMechanism::Queue, 0); }, kType},
      {"DiscardEvents mechanism 4",
       [&] { return m_session->DiscardEvents(VisaEventType::IoCompletion, mechanism(4), 0); }, kMechanism},
      {"DiscardEvents mechanism -1",
       [&] { return m_session->DiscardEvents(VisaEventType::IoCompletion, mechanism(-1), 0); }, kMechanism},
      {"type 3 and mechanism 4", [&] { return m_session->DiscardEvents(type(3), mechanism(4), 0); }, kType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_reporter.Clear();
    // Each refusal returns kIoError with exactly one report, whose extra text names which kind of
    // value was refused.
    EXPECT_EQ(c.call(), kIoError);
    ASSERT_EQ(m_reporter.Reports().size(), 1u);
    EXPECT_EQ(m_reporter.Last().extra, c.text);
  }
  // The refused WaitOnEvent leaves its out-parameter null.
  EXPECT_EQ(event.Get(), nullptr);
  // Calls is never cleared in this test, so an empty list shows that no case forwarded anything.
  EXPECT_THAT(Calls(), IsEmpty());
}

}  // namespace

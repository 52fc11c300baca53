/*
 * Checks the message-session implementation against LoopbackPeer, a local TCP listener that plays
 * the instrument, down to exact bytes and HRESULTs for reads, writes, discards, attributes, locks,
 * events and formatted I/O. Most tests use the MessageSessionTest fixture, which opens one session
 * on the peer's resource, accepts its connection and sets a 2000 ms timeout before the body runs;
 * tests that need several or fresh connections build their own peers. Each peer send is paired
 * with a session read, and each session write with a bounded peer receive, so the order of calls
 * on the two sides decides what each side sees. Short sleeps let bytes arrive before calls that
 * must not wait, and error text is read with test::ErrorText right after the failing call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "VisaTestSupport.h"
#include "platform/com/Activation.h"
#include "platform/visa/ClassObjects.h"
#include "platform/visa/FormattedIO488.h"
#include "platform/visa/MessageSession.h"
#include "support/HResults.h"
#include "support/Matchers.h"

namespace visa {
namespace {

using ::orxtest::FailsWithCode;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A success status that a read returns in place of S_OK; the tests expect it whenever the read
// stopped at the termination character.
constexpr HRESULT kTermCharHr = 0x00040005;
// The success status the tests expect when a read stopped because it took count bytes; the
// termination-off cases show it also comes back when the count covers the whole reply exactly.
constexpr HRESULT kMaxCountHr = 0x00040006;
using orxtest::kVisaConnectionLost;
using orxtest::kVisaTimeout;

// The session is a member, so each test gets a fresh session and connection, and the peer's
// destructor closes that connection after the test.
class MessageSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // OpenSession must connect before Accept can return; the error text is streamed so that a
    // failed open shows its cause.
    ASSERT_EQ(test::OpenSession(m_peer.Resource(), m_message), S_OK) << test::ErrorText();
    // Accept waits at most 5 s, so a session that never connects fails here instead of hanging.
    ASSERT_TRUE(m_peer.Accept());
    // DirectCallsHandBackTheDeadlineTheyFixed assumes exactly this 2000 ms; change both together.
    ASSERT_EQ(m_message->put_Timeout(2000), S_OK);
  }

  // Reads with IMessage::Read; the bytes, and the HRESULT in hr.
  std::string Read(LONG count, HRESULT& hr) {
    com::SafeArrayPtr array;
    // ReleaseAndGetAddressOf drops any array from an earlier call, so the array holds only this
    // read's bytes.
    hr = m_message->Read(count, array.ReleaseAndGetAddressOf());
    return test::ArrayText(array.Get());
  }
  std::string ReadString(LONG count, HRESULT& hr) {
    com::Bstr text;
    // The count is the same argument Read takes; ReadStringCompletesACharacterThatTheCountCuts
    // shows the text may run a few bytes past it.
    hr = m_message->ReadString(count, text.ReleaseAndGetAddressOf());
    return text.ToUtf8();
  }

  test::LoopbackPeer m_peer;
  com::ComPtr<IMessage> m_message;
};

// One row of the boundary table: the peer's reply, whether the termination character is on, the
// count passed to Read, and the status and bytes the read must give.
struct BoundaryCase {
  std::string reply;
  bool termChar;
  LONG count;
  HRESULT hr;
  std::string bytes;
};

// A reply whose terminator falls exactly on the count reports the terminator,
// so a caller that reads on while the count is reached does not wait for
// bytes that will never come.
TEST(MessageSessionStatus, ReadStatusesAtTheCountBoundary) {
  // Traced: "abcd\n" with count 4 stops by count and leaves the "\n" unread; "ab\ncd" with count
  // 64 stops after three bytes at the newline; with termination off, "ab\ncd" and count 5 takes
  // all five bytes, the newline counting as data.
  const BoundaryCase cases[] = {
      {"abcd\n", true, 5, kTermCharHr, "abcd\n"},  {"abcd\n", true, 4, kMaxCountHr, "abcd"},
      {"abcd\n", true, 64, kTermCharHr, "abcd\n"}, {"ab\ncd", true, 64, kTermCharHr, "ab\n"},
      {"abcd\n", false, 5, kMaxCountHr, "abcd\n"}, {"ab\ncd", false, 5, kMaxCountHr, "ab\ncd"},
  };
  for (const BoundaryCase& c : cases) {
    SCOPED_TRACE(c.reply + " count " + std::to_string(c.count));
    // A fresh peer and session per case, so a byte one case leaves unread, such as the "\n" after
    // count 4, cannot reach the next case.
    test::LoopbackPeer peer;
    com::ComPtr<IMessage> message;
    ASSERT_EQ(test::OpenSession(peer.Resource(), message), S_OK);
    ASSERT_TRUE(peer.Accept());
    ASSERT_EQ(message->put_TerminationCharacterEnabled(c.termChar ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    peer.Send(c.reply);
    com::SafeArrayPtr array;
    EXPECT_EQ(message->Read(c.count, array.ReleaseAndGetAddressOf()), c.hr);
    EXPECT_EQ(test::ArrayText(array.Get()), c.bytes);
    // LastStatus must repeat the read's own status, success codes included, not just S_OK.
    HRESULT last = 0;
    EXPECT_EQ(message->get_LastStatus(&last), S_OK);
    EXPECT_EQ(last, c.hr);
  }
}

// Of "+1.5\n+2.5\n", the count of 3 takes "+1."; the held "5\n" is read next and ends at its
// newline, and the second reply comes only with the third read, so a read never runs past a
// termination character into the next reply.
TEST_F(MessageSessionTest, ReadsOnAfterTheCountAndKeepsTheRest) {
  ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  m_peer.Send("+1.5\n+2.5\n");
  HRESULT hr;
  EXPECT_EQ(Read(3, hr), "+1.");
  EXPECT_EQ(hr, kMaxCountHr);
  EXPECT_EQ(Read(64, hr), "5\n");
  EXPECT_EQ(hr, kTermCharHr);
  EXPECT_EQ(Read(64, hr), "+2.5\n");
  EXPECT_EQ(hr, kTermCharHr);
}

TEST_F(MessageSessionTest, ATimeoutFailsWithItsHresultAndText) {
  ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  // 200 ms keeps the test short; with termination on, "+1.2" never ends the read, so only the
  // timeout can.
  ASSERT_EQ(m_message->put_Timeout(200), S_OK);
  m_peer.Send("+1.2");  // never ends
  com::SafeArrayPtr array;
  EXPECT_THAT(m_message->Read(64, array.ReleaseAndGetAddressOf()), FailsWithCode(kVisaTimeout));
  // A failed read hands back no array at all.
  EXPECT_FALSE(array);
  const std::string text = test::ErrorText();
  EXPECT_THAT(text, HasSubstr("Timeout expired before operation completed."));
  // The error text names the peer's address and port as well as the status text.
  EXPECT_THAT(text, HasSubstr("127.0.0.1 port " + std::to_string(m_peer.Port())));
  HRESULT last = 0;
  EXPECT_EQ(m_message->get_LastStatus(&last), S_OK);
  EXPECT_EQ(last, kVisaTimeout);
}

TEST_F(MessageSessionTest, APeerThatClosesMidReplyIsALostConnection) {
  // The peer closes after three bytes of a reply that has no end; the read must fail with this
  // code and the lost-connection text.
  m_peer.Send("+1.");
  m_peer.CloseConnection();
  HRESULT hr;
  Read(64, hr);
  EXPECT_THAT(hr, FailsWithCode(static_cast<HRESULT>(0x800400A6u)));
  EXPECT_THAT(test::ErrorText(), HasSubstr("The connection for the given session has been lost."));
}

// ReceiveOnce returns one recv's worth, so the equality holds only if all 15 bytes of the command
// arrive together.
TEST_F(MessageSessionTest, WritesSendExactlyTheBytesInOneSegment) {
  LONG written = 0;
  com::Bstr command = com::Bstr::FromUtf8(":SOUR:VOLT 1.5\n");
  EXPECT_EQ(m_message->WriteString(command.Get(), &written), S_OK);
  EXPECT_EQ(written, 15);
  EXPECT_EQ(m_peer.ReceiveOnce(), ":SOUR:VOLT 1.5\n");

  // The explicit length 10 keeps the zero byte and what follows it; built from the literal alone
  // the string would end at the zero.
  com::SafeArrayPtr bytes = test::ByteArray(std::string("#14\x00\x0A\xFF\x01tail", 10));
  SAFEARRAY* raw = bytes.Get();
  // Write takes the address of the array pointer; with count 8 only the first eight of the ten
  // bytes go out, the embedded line feed among them, so a write does not stop at a line-feed byte.
  EXPECT_EQ(m_message->Write(&raw, 8, &written), S_OK);  // only the first count bytes
  EXPECT_EQ(written, 8);
  EXPECT_EQ(m_peer.ReceiveOnce(), std::string("#14\x00\x0A\xFF\x01t", 8));
}

// A deadline of 0 (or none) is fixed from the session's timeout when the
// call starts and handed back, so that the next call of the same operation
// runs by it; a given deadline is kept. A timeout that a signed 32-bit count
// cannot hold never expires.
TEST_F(MessageSessionTest, DirectCallsHandBackTheDeadlineTheyFixed) {
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  // Termination on, so ReadInto ends at "reply\n" with kTermCharHr instead of waiting for 16
  // bytes.
  ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  com::ComPtr<IMessageInput> input;
  // IMessageInput is taken from the same session object, so both interfaces share one connection
  // and one timeout.
  ASSERT_EQ(m_message.As(&input), S_OK);
  // Nanoseconds since the steady clock's epoch; the checks below require the deadline to lie
  // between the call's start and end, each plus 2000 ms.
  const auto now = [] {
    return duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  const int64_t timeoutNs = duration_cast<nanoseconds>(2000ms).count();
  const BYTE command[] = {'*', 'R', 'S', 'T', '\n'};
  LONG count = 0;
  const int64_t before = now();
  // Zero in means no deadline given, so the call fixes one and writes it back here.
  int64_t deadline = 0;
  EXPECT_EQ(input->WriteFrom(command, 5, &deadline, &count), S_OK);
  EXPECT_EQ(count, 5);
  EXPECT_GE(deadline, before + timeoutNs);
  EXPECT_LE(deadline, now() + timeoutNs);
  EXPECT_EQ(m_peer.ReceiveOnce(), "*RST\n");

  m_peer.Send("reply\n");
  BYTE reply[16] = {};
  // The deadline fixed by the write is passed on, and the read must keep it as given rather than
  // fix a new one.
  int64_t given = deadline;
  EXPECT_EQ(input->ReadInto(reply, 16, &given, &count), kTermCharHr);
  EXPECT_EQ(given, deadline);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply), static_cast<size_t>(count)), "reply\n");

  // A null deadline pointer is accepted and the write still sends all five bytes.
  EXPECT_EQ(input->WriteFrom(command, 5, nullptr, &count), S_OK);
  EXPECT_EQ(m_peer.ReceiveOnce(), "*RST\n");

  // Read as an unsigned 32-bit count, -5 is 4294967291, beyond 2147483647, so, like the infinite
  // timeout, it must give INT64_MAX, a deadline that never comes.
  for (const LONG timeout : {static_cast<LONG>(kTimeoutInfinite), LONG{-5}}) {
    SCOPED_TRACE(timeout);
    ASSERT_EQ(m_message->put_Timeout(timeout), S_OK);
    deadline = 0;
    EXPECT_EQ(input->WriteFrom(command, 5, &deadline, &count), S_OK);
    EXPECT_EQ(deadline, INT64_MAX);
    EXPECT_EQ(m_peer.ReceiveOnce(), "*RST\n");
  }
}

// Each bad call must fail with E_INVALIDARG, leave written at its sentinel, and put no byte on the
// wire; the final ReceiveFor checks the last point for all six cases at once.
TEST_F(MessageSessionTest, AWriteWithABadArrayOrCountSendsNothing) {
  com::SafeArrayPtr bytes = test::ByteArray("abc");
  SAFEARRAY* raw = bytes.Get();
  SAFEARRAY* none = nullptr;
  // Two bounds of two elements each from index 0: a two-by-two byte array, right element type but
  // wrong dimension count.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  com::SafeArrayPtr square(SafeArrayCreate(VT_UI1, 2, bounds));
  SAFEARRAY* rawSquare = square.Get();
  // A one-dimensional array of four 32-bit integers: right shape, wrong element type.
  com::SafeArrayPtr longs(SafeArrayCreateVector(VT_I4, 0, 4));
  SAFEARRAY* rawLongs = longs.Get();
  struct Case {
    const char* name;
    SAFEARRAY** array;
    LONG count;
  } cases[] = {
      {"count past the end", &raw, 4}, {"negative count", &raw, -1},      {"null array", &none, 0},
      {"no pointer", nullptr, 0},      {"two dimensions", &rawSquare, 1}, {"not bytes", &rawLongs, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sentinel -5 shows that the failed call never wrote to the count.
    LONG written = -5;
    EXPECT_THAT(m_message->Write(c.array, c.count, &written), FailsWithCode(E_INVALIDARG));
    EXPECT_EQ(written, -5);
  }
  // 50 ms is enough for stray bytes on loopback and bounds the wait when none come.
  EXPECT_EQ(m_peer.ReceiveFor(50ms), "");
}

// ReadString(2) takes 'h' and the first byte of é, then completes é, giving three bytes;
// ReadString(5) takes "llo " and the first byte of the three-byte €, then completes it, giving
// seven bytes. Both still report the count, and the newline comes alone with the termination
// status.
TEST_F(MessageSessionTest, ReadStringCompletesACharacterThatTheCountCuts) {
  ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  m_peer.Send("h\xC3\xA9llo \xE2\x82\xAC\n");  // "héllo €"
  HRESULT hr;
  EXPECT_EQ(ReadString(2, hr), "h\xC3\xA9");
  EXPECT_EQ(hr, kMaxCountHr);
  EXPECT_EQ(ReadString(5, hr), "llo \xE2\x82\xAC");
  EXPECT_EQ(hr, kMaxCountHr);
  EXPECT_EQ(ReadString(5, hr), "\n");
  EXPECT_EQ(hr, kTermCharHr);
}

// After "st" is read, Clear must drop the unread "ale\nstale too\n", or the next read would return
// it instead of "fresh\n".
TEST_F(MessageSessionTest, ClearAndDiscardDropStaleReplies) {
  ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  m_peer.Send("stale\nstale too\n");
  HRESULT hr;
  EXPECT_EQ(Read(2, hr), "st");
  EXPECT_EQ(m_message->Clear(), S_OK);
  m_peer.Send("fresh\n");
  EXPECT_EQ(ReadString(64, hr), "fresh\n");

  // A late reply (to a query whose reply was never read) that has arrived is
  // dropped without waiting.
  com::Bstr query(SysAllocString(u"*IDN?\n"));
  LONG written = 0;
  EXPECT_EQ(m_message->WriteString(query.Get(), &written), S_OK);
  m_peer.Send("late\n");
  // The sleep lets "late\n" reach the session's socket first, since the discard drops only what
  // has already arrived and does not wait for more.
  std::this_thread::sleep_for(50ms);
  com::ComPtr<IMessageInput> input;
  ASSERT_EQ(m_message.As(&input), S_OK);
  EXPECT_EQ(input->DiscardInput(), S_OK);
  m_peer.Send("answer\n");
  EXPECT_EQ(ReadString(64, hr), "answer\n");
}

// Whatever the connection holds is dropped, whatever went before: after a
// whole reply, on a new connection, after a command, after a query. A line
// that the instrument sent unasked is no reply to the next query.
TEST_F(MessageSessionTest, DiscardDropsWhateverTheConnectionHolds) {
  ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  com::ComPtr<IMessageInput> input;
  ASSERT_EQ(m_message.As(&input), S_OK);
  HRESULT hr;
  // Nothing sent yet on this connection.
  m_peer.Send("unasked\n");
  // Lets the unasked line arrive before the discard; the later sleeps do the same for their sends.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(input->DiscardInput(), S_OK);
  m_peer.Send("first\n");
  EXPECT_EQ(ReadString(64, hr), "first\n");
  // Each entry lists the messages written before the unasked lines arrive; every iteration ends by
  // reading "next\n", so the next one starts with nothing pending.
  const std::vector<const char16_t*> cases[] = {
      {},  // right after a whole reply
      {u"VOLT 12.5;:INP ON\n"},
      {u"SYST:ERR?\n"},
      {u"*IDN?\n", u"*CLS\n"},
  };
  for (const auto& messages : cases) {
    std::string sent;
    for (const char16_t* message : messages) {
      com::Bstr text(SysAllocString(message));
      LONG written = 0;
      ASSERT_EQ(m_message->WriteString(text.Get(), &written), S_OK);
      // Collected only to label the trace with what was written.
      sent += com::Utf8FromBstr(text.Get());
    }
    SCOPED_TRACE(sent);
    m_peer.Send("unasked\nand more\n");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(input->DiscardInput(), S_OK);
    m_peer.Send("next\n");
    EXPECT_EQ(ReadString(64, hr), "next\n");
  }
  // Bytes that came with an earlier reply and wait in the session go too.
  m_peer.Send("held\nextra\n");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ReadString(64, hr), "held\n");
  EXPECT_EQ(input->DiscardInput(), S_OK);
  m_peer.Send("next\n");
  EXPECT_EQ(ReadString(64, hr), "next\n");
}

// A peer that has closed is seen before anything is written, without
// waiting: by the discard before a query, or by the write of any message
// (also when the peer sent a line before it closed). Nothing is sent, and
// the failure is the lost connection with the peer named.
TEST_F(MessageSessionTest, APeerThatHasClosedIsSeenBeforeAMessageIsWritten) {
  // Each run closes its peer, so each builds its own peer and session instead of using the
  // fixture's.
  for (const bool discardFirst : {true, false}) {
    SCOPED_TRACE(discardFirst ? "discard, then write" : "write");
    test::LoopbackPeer peer;
    com::ComPtr<IMessage> message;
    ASSERT_EQ(test::OpenSession(peer.Resource(), message), S_OK) << test::ErrorText();
    ASSERT_TRUE(peer.Accept());
    com::ComPtr<IMessageInput> messageInput;
    ASSERT_EQ(message.As(&messageInput), S_OK);
    // The unread "bye\n" before the close must not hide the closed connection.
    peer.Send("bye\n");
    peer.CloseConnection();
    // Gives the close time to reach the session's side of the connection.
    std::this_thread::sleep_for(50ms);
    // The whole text is compared, so the status text, address, port and cause must all match
    // exactly.
    const std::string text = "The connection for the given session has been lost. (127.0.0.1 port " +
                             std::to_string(peer.Port()) + ": the peer closed the connection)";
    if (discardFirst) {
      // Once the discard has seen the close, the write below must fail the same way again.
      EXPECT_THAT(messageInput->DiscardInput(), FailsWithCode(kVisaConnectionLost));
      EXPECT_EQ(test::ErrorText(), text);
    }
    const uint8_t bytes[] = {'V', 'O', 'L', 'T', ' ', '1', '\n'};
    LONG written = -1;
    EXPECT_THAT(messageInput->WriteFrom(bytes, sizeof bytes, nullptr, &written),
                FailsWithCode(kVisaConnectionLost));
    // Unlike the invalid-argument writes, which leave the count alone, this failure sets the count
    // to 0.
    EXPECT_EQ(written, 0);
    EXPECT_EQ(test::ErrorText(), text);
  }
  // A peer that is there is written to as before.
  com::ComPtr<IMessageInput> input;
  // The fixture's own connection is untouched by the closed peers: discarding with nothing pending
  // succeeds and the write arrives whole.
  ASSERT_EQ(m_message.As(&input), S_OK);
  EXPECT_EQ(input->DiscardInput(), S_OK);
  LONG written = 0;
  com::Bstr command = com::Bstr::FromUtf8("*CLS\n");
  EXPECT_EQ(m_message->WriteString(command.Get(), &written), S_OK);
  EXPECT_EQ(m_peer.ReceiveOnce(), "*CLS\n");
}

TEST_F(MessageSessionTest, SocketsHaveNoStatusByteOrTrigger) {
  SHORT stb = 0;
  // A socket session refuses a status-byte read and a default-protocol trigger with the same code,
  // and protocol value 3 with a different one.
  EXPECT_THAT(m_message->ReadSTB(&stb), FailsWithCode(static_cast<HRESULT>(0x80040067u)));
  EXPECT_THAT(test::ErrorText(), HasSubstr("this resource has no status byte"));
  EXPECT_THAT(m_message->AssertTrigger(TRIG_PROT_DEFAULT), FailsWithCode(static_cast<HRESULT>(0x80040067u)));
  EXPECT_THAT(m_message->AssertTrigger(static_cast<TriggerProtocol>(3)),
              FailsWithCode(static_cast<HRESULT>(0x80040079u)));
}

TEST_F(MessageSessionTest, InformationOfASocketSession) {
  com::Bstr name, klass, intf;
  EXPECT_EQ(m_message->get_ResourceName(name.ReleaseAndGetAddressOf()), S_OK);
  // Opened as "TCPIP::...", the name comes back with board number 0 inserted, matching the
  // interface name and number below.
  EXPECT_EQ(name.ToUtf8(), "TCPIP0::127.0.0.1::" + std::to_string(m_peer.Port()) + "::SOCKET");
  EXPECT_EQ(m_message->get_ResourceClass(klass.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(klass.ToUtf8(), "SOCKET");
  EXPECT_EQ(m_message->get_HardwareInterfaceName(intf.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(intf.ToUtf8(), "TCPIP0");
  SHORT type = 0, number = -1;
  EXPECT_EQ(m_message->get_HardwareInterfaceType(&type), S_OK);
  EXPECT_EQ(type, INTF_TCPIP);
  EXPECT_EQ(m_message->get_HardwareInterfaceNumber(&number), S_OK);
  EXPECT_EQ(number, 0);
  // Defaults: line feed, not enabled, END on, 2 s.
  BYTE term = 0;
  // Each starts at the opposite of the expected default, so a getter that writes nothing fails its
  // check.
  VARIANT_BOOL enabled = VARIANT_TRUE, sendEnd = VARIANT_FALSE;
  EXPECT_EQ(m_message->get_TerminationCharacter(&term), S_OK);
  EXPECT_EQ(term, '\n');
  EXPECT_EQ(m_message->get_TerminationCharacterEnabled(&enabled), S_OK);
  EXPECT_EQ(enabled, VARIANT_FALSE);
  EXPECT_EQ(m_message->get_SendEndEnabled(&sendEnd), S_OK);
  EXPECT_EQ(sendEnd, VARIANT_TRUE);
}

// Builds a VT_I4 VARIANT by value; it holds no allocated data.
VARIANT I4(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

TEST_F(MessageSessionTest, AttributesReadBackWhatWasSet) {
  struct Case {
    AttributeId id;
    LONG set;
    VARTYPE vt;
    uint64_t value;
  } cases[] = {
      {kAttrTermChar, ';', VT_UI1, ';'},
      {kAttrTermCharEnabled, 1, VT_BOOL, 1},
      {kAttrSendEndEnabled, 0, VT_BOOL, 0},
      {kAttrTimeout, -1, VT_UI4, 0xFFFFFFFFu},  // a 32-bit value keeps its bits: infinite
      {kAttrTimeout, 1500, VT_UI4, 1500},
      {kAttrMaxQueueLength, 7, VT_UI4, 7},
      {kAttrIoProtocol, PROT_NORMAL, VT_UI2, PROT_NORMAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(m_message->SetAttribute(static_cast<LONG>(c.id), I4(c.set)), S_OK) << test::ErrorText();
    com::Variant value;
    ASSERT_EQ(m_message->GetAttribute(static_cast<LONG>(c.id), value.Get()), S_OK);
    EXPECT_EQ(value->vt, c.vt);
    // Picks the union member by the expected type; for VT_BOOL it compares with zero, since
    // VARIANT_TRUE is -1 and the table stores 1.
    const uint64_t got = c.vt == VT_UI1    ? value->bVal
                         : c.vt == VT_UI2  ? value->uiVal
                         : c.vt == VT_BOOL ? (value->boolVal != 0)
                                           : value->ulVal;
    EXPECT_EQ(got, c.value);
  }
  // The typed getters must see values set through SetAttribute: ';' from the first row and 1500
  // from the later of the two timeout rows.
  BYTE term = 0;
  EXPECT_EQ(m_message->get_TerminationCharacter(&term), S_OK);
  EXPECT_EQ(term, ';');
  LONG timeout = 0;
  EXPECT_EQ(m_message->get_Timeout(&timeout), S_OK);
  EXPECT_EQ(timeout, 1500);

  com::Variant name, port;
  EXPECT_EQ(m_message->GetAttribute(static_cast<LONG>(kAttrResourceName), name.Get()), S_OK);
  EXPECT_EQ(name->vt, VT_BSTR);
  EXPECT_EQ(com::Utf8FromBstr(name->bstrVal),
            "TCPIP0::127.0.0.1::" + std::to_string(m_peer.Port()) + "::SOCKET");
  EXPECT_EQ(m_message->GetAttribute(static_cast<LONG>(kAttrTcpipPort), port.Get()), S_OK);
  // The port attribute is read through its 16-bit member and must equal the peer's listening port.
  EXPECT_EQ(port->uiVal, m_peer.Port());
}

TEST_F(MessageSessionTest, AttributesRefuseWhatTheyCannotTake) {
  struct Case {
    AttributeId id;
    LONG value;
    HRESULT hr;
  } cases[] = {
      {kAttrResourceName, 0, static_cast<HRESULT>(0x8004001Fu)},   // read-only
      {kAttrInterfaceType, 4, static_cast<HRESULT>(0x8004001Fu)},  // read-only
      {kAttrAsrlBaud, 9600, static_cast<HRESULT>(0x8004001Du)},    // not on a socket
      {0x3FFF0FFF, 1, static_cast<HRESULT>(0x8004001Du)},          // unknown
      {kAttrTermChar, 256, static_cast<HRESULT>(0x8004001Eu)},     // too big for 8 bits
      {kAttrIoProtocol, PROT_4882_STRS, static_cast<HRESULT>(0x8004001Eu)},
      {kAttrMaxQueueLength, 0, static_cast<HRESULT>(0x8004001Eu)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_THAT(m_message->SetAttribute(static_cast<LONG>(c.id), I4(c.value)), FailsWithCode(c.hr));
    // Every refusal leaves error text that says why.
    EXPECT_NE(test::ErrorText(), "");
  }
  BYTE term = 0;
  EXPECT_EQ(m_message->get_TerminationCharacter(&term), S_OK);
  // The refused 256 must not be cut to 8 bits and stored; the default line feed stays.
  EXPECT_EQ(term, '\n');  // unchanged by the refused value
  com::Variant text;
  VariantInit(text.Get());
  text->vt = VT_BSTR;
  text->bstrVal = SysAllocString(u"not a number");
  // A string where a number is needed gets the same code as an out-of-range number.
  EXPECT_THAT(m_message->SetAttribute(static_cast<LONG>(kAttrTimeout), *text.Get()),
              FailsWithCode(static_cast<HRESULT>(0x8004001Eu)));
}

TEST_F(MessageSessionTest, AClosedSessionRefusesEverything) {
  // A whole reply read first: nothing is left to discard, and the discard
  // still refuses once the session is closed.
  ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  m_peer.Send("reply\n");
  HRESULT hr;
  EXPECT_EQ(ReadString(64, hr), "reply\n");
  // After Close, every call below, including a second Close, gets the same code.
  EXPECT_EQ(m_message->Close(), S_OK);
  com::ComPtr<IMessageInput> input;
  ASSERT_EQ(m_message.As(&input), S_OK);
  EXPECT_THAT(input->DiscardInput(), FailsWithCode(static_cast<HRESULT>(0x8004000Eu)));
  LONG timeout = 0;
  EXPECT_THAT(m_message->get_Timeout(&timeout), FailsWithCode(static_cast<HRESULT>(0x8004000Eu)));
  com::SafeArrayPtr array;
  EXPECT_THAT(m_message->Read(10, array.ReleaseAndGetAddressOf()),
              FailsWithCode(static_cast<HRESULT>(0x8004000Eu)));
  EXPECT_THAT(m_message->Close(), FailsWithCode(static_cast<HRESULT>(0x8004000Eu)));
  EXPECT_THAT(test::ErrorText(), HasSubstr("closed"));
}

// One failed open: the resource string, the access mode, and the code and error-text fragment it
// must give.
struct OpenFailure {
  std::string name;
  AccessMode mode;
  HRESULT hr;
  std::string text;
};

TEST(ResourceManagerOpen, FailuresGiveTheirStatusAndText) {
  // ClosedPort gives a port where nothing listens, so the connection is refused; the .invalid
  // domain never resolves; port 70000 is past 65535; and the serial cases tell apart a missing
  // port number, a file that exists but is no serial device, and a path that does not exist.
  const OpenFailure cases[] = {
      {"TCPIP::127.0.0.1::" + std::to_string(test::ClosedPort()) + "::SOCKET", NO_LOCK,
       static_cast<HRESULT>(0x800400A7u), "Connection refused"},
      {"TCPIP::no-such-instrument.invalid::5025::SOCKET", NO_LOCK, static_cast<HRESULT>(0x80040011u),
       "cannot resolve host no-such-instrument.invalid"},
      {"TCPIP::127.0.0.1::5025", NO_LOCK, static_cast<HRESULT>(0x80040012u), "::SOCKET"},
      {"TCPIP::127.0.0.1::70000::SOCKET", NO_LOCK, static_cast<HRESULT>(0x80040012u), "between 1 and 65535"},
      {"TCPIP::127.0.0.1::5025::SOCKET", static_cast<AccessMode>(3), static_cast<HRESULT>(0x80040013u),
       "Invalid access mode."},
      {"GPIB0::5::INSTR", NO_LOCK, static_cast<HRESULT>(0x8004009Eu), "no GPIB library"},
      {"ASRL::INSTR", NO_LOCK, static_cast<HRESULT>(0x80040011u), "ASRL0 names no serial port"},
      {"ASRL/dev/null::INSTR", NO_LOCK, static_cast<HRESULT>(0x80040011u), "not a serial device"},
      {"ASRL/dev/no-such-port::INSTR", NO_LOCK, static_cast<HRESULT>(0x80040011u), "No such file"},
  };
  for (const OpenFailure& c : cases) {
    SCOPED_TRACE(c.name);
    com::ComPtr<IMessage> message;
    EXPECT_THAT(test::OpenSession(c.name, message, c.mode), FailsWithCode(c.hr));
    EXPECT_THAT(test::ErrorText(), HasSubstr(c.text));
    // A failed open must leave the out pointer empty.
    EXPECT_FALSE(message);
  }
}

TEST(ResourceManagerOpen, VxiAndUsbResourcesReachTheirTransports) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"TCPIP::no-such-instrument.invalid::inst0::INSTR", "no-such-instrument.invalid"},
      {"USB::0x1234::0x5678::SN1::INSTR", "USBTMC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    com::ComPtr<IMessage> message;
    // The shared code with a host or transport name in the text shows each name was parsed and
    // handed to its transport.
    EXPECT_THAT(test::OpenSession(c.name, message), FailsWithCode(static_cast<HRESULT>(0x80040011u)));
    EXPECT_THAT(test::ErrorText(), HasSubstr(c.text));
    EXPECT_FALSE(message);
  }
}

TEST(VisaClassObjects, TheClassesAreCreatableThroughCom) {
  // COM must be initialised before the class objects are registered and created; CoUninitialize at
  // the end pairs with this call.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  EXPECT_EQ(RegisterClassObjects(), S_OK);
  EXPECT_EQ(RegisterClassObjects(), S_OK);  // once only
  constexpr DWORD kContext =
      CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
  for (const CLSID* clsid : {&CLSID_ResourceManager, &CLSID_ResourceManagerAlt}) {
    com::ComPtr<IResourceManager> manager;
    EXPECT_EQ(CoCreateInstance(*clsid, nullptr, kContext, IID_IResourceManager,
                               reinterpret_cast<void**>(manager.ReleaseAndGetAddressOf())),
              S_OK);
    EXPECT_TRUE(manager);
  }
  com::ComPtr<IFormattedIO488> io;
  EXPECT_EQ(CoCreateInstance(CLSID_FormattedIO488, nullptr, kContext, IID_IFormattedIO488,
                             reinterpret_cast<void**>(io.ReleaseAndGetAddressOf())),
            S_OK);
  void* none = nullptr;
  // A message session is not creatable alone; asking for its class object must be refused.
  EXPECT_EQ(GetClassObject(IID_IMessage, IID_IUnknown, &none), CLASS_E_CLASSNOTAVAILABLE);
  CoUninitialize();
}

// ------------------------------------------------------------------ locks

class SessionLockTest : public ::testing::Test {
 protected:
  // Three sessions on one peer, each accepted right after its open, so a failed connection stops
  // SetUp at once.
  void SetUp() override {
    for (auto& session : m_sessions) {
      ASSERT_EQ(test::OpenSession(m_peer.Resource(), session), S_OK);
      ASSERT_TRUE(m_peer.Accept());
    }
  }
  HRESULT Lock(int session, AccessMode mode, const std::string& key, std::string& accessKey,
               LONG timeout = 100) {
    com::Bstr requested = com::Bstr::FromUtf8(key);
    com::Bstr out;
    const HRESULT hr =
        m_sessions[session]->LockRsrc(mode, timeout, requested.Get(), out.ReleaseAndGetAddressOf());
    accessKey = out.ToUtf8();
    return hr;
  }

  test::LoopbackPeer m_peer;
  com::ComPtr<IMessage> m_sessions[3];
};

TEST_F(SessionLockTest, AnExclusiveLockKeepsOtherSessionsOut) {
  std::string key;
  EXPECT_EQ(Lock(0, EXCLUSIVE_LOCK, "", key), S_OK);
  // A second lock by the holder nests and returns a success code; two unlocks are then needed, and
  // the third fails.
  EXPECT_EQ(Lock(0, EXCLUSIVE_LOCK, "", key), 0x0004009A);  // nested
  EXPECT_THAT(Lock(1, EXCLUSIVE_LOCK, "", key), FailsWithCode(static_cast<HRESULT>(0x8004000Fu)));
  LONG written = 0;
  com::Bstr text = com::Bstr::FromUtf8("*RST\n");
  EXPECT_THAT(m_sessions[1]->WriteString(text.Get(), &written),
              FailsWithCode(static_cast<HRESULT>(0x8004000Fu)));
  EXPECT_THAT(test::ErrorText(), HasSubstr("another session holds a lock"));
  com::Variant state;
  EXPECT_EQ(m_sessions[0]->GetAttribute(static_cast<LONG>(kAttrResourceLockState), state.Get()), S_OK);
  EXPECT_EQ(state->ulVal, static_cast<ULONG>(EXCLUSIVE_LOCK));

  EXPECT_EQ(m_sessions[0]->UnlockRsrc(), 0x0004009A);  // still held once
  EXPECT_EQ(m_sessions[0]->UnlockRsrc(), S_OK);
  EXPECT_THAT(m_sessions[0]->UnlockRsrc(), FailsWithCode(static_cast<HRESULT>(0x8004009Cu)));
  // Once the lock is fully released, session 1 can write and take the lock itself.
  EXPECT_EQ(m_sessions[1]->WriteString(text.Get(), &written), S_OK);
  EXPECT_EQ(Lock(1, EXCLUSIVE_LOCK, "", key), S_OK);
}

TEST_F(SessionLockTest, ASharedLockAdmitsTheSameKeyOnly) {
  std::string key0, key1, key2;
  EXPECT_EQ(Lock(0, SHARED_LOCK, "", key0), S_OK);
  // An empty requested key makes the session create one; session 1 then joins with that key and
  // gets it back unchanged.
  EXPECT_FALSE(key0.empty());  // a key was made up
  EXPECT_EQ(Lock(1, SHARED_LOCK, key0, key1), S_OK);
  EXPECT_EQ(key1, key0);
  EXPECT_THAT(Lock(2, SHARED_LOCK, "other-key", key2), FailsWithCode(static_cast<HRESULT>(0x8004000Fu)));
  EXPECT_THAT(Lock(2, EXCLUSIVE_LOCK, "", key2), FailsWithCode(static_cast<HRESULT>(0x8004000Fu)));
  // Unlike "other-key", "bad key" is refused with a code of its own, as is access mode 4.
  EXPECT_THAT(Lock(2, SHARED_LOCK, "bad key", key2), FailsWithCode(static_cast<HRESULT>(0x80040021u)));
  EXPECT_THAT(Lock(2, static_cast<AccessMode>(4), "", key2),
              FailsWithCode(static_cast<HRESULT>(0x80040020u)));
  EXPECT_EQ(m_sessions[0]->UnlockRsrc(), S_OK);
  EXPECT_EQ(m_sessions[1]->UnlockRsrc(), S_OK);
  // Only after both holders unlock can session 2 take a shared lock with its own key, which comes
  // back as given.
  EXPECT_EQ(Lock(2, SHARED_LOCK, "other-key", key2), S_OK);
  EXPECT_EQ(key2, "other-key");
}

TEST_F(SessionLockTest, ALockDiesWithItsSession) {
  std::string key;
  EXPECT_EQ(Lock(0, EXCLUSIVE_LOCK, "", key), S_OK);
  // Closing the holder must free the lock, so session 1 gets it within its 100 ms.
  EXPECT_EQ(m_sessions[0]->Close(), S_OK);
  EXPECT_EQ(Lock(1, EXCLUSIVE_LOCK, "", key), S_OK);
}

// ------------------------------------------------------------------ events

class CountingHandler final : public com::Object<CountingHandler, IEventHandler> {
 public:
  HRESULT HandleEvent(IEventManager*, IVisaEvent* event, LONG userHandle) override {
    EventType type{};
    // Counts only I/O-completion events, but records the user handle of every call.
    if (event && SUCCEEDED(event->get_Type(&type)) && type == EVENT_IO_COMPLETION) ++calls;
    lastHandle = userHandle;
    return S_OK;
  }
  int calls = 0;
  LONG lastHandle = 0;
};

TEST_F(MessageSessionTest, EventsQueueAndReachHandlers) {
  com::ComPtr<IEventManager> events;
  ASSERT_EQ(m_message.As(&events), S_OK);
  // PostEvent is not on the COM interfaces; the cast assumes the object behind m_message is a
  // MessageSession.
  auto* session = static_cast<MessageSession*>(m_message.Get());
  struct Case {
    const char* what;
    HRESULT hr;
    HRESULT expected;
  };
  com::ComPtr<IVisaEvent> event;
  // A braced list is evaluated left to right, so these calls run in order: the first enable comes
  // before "enable again", and the waits see the state the enables left.
  const Case cases[] = {
      {"enable", events->EnableEvent(EVENT_IO_COMPLETION, EVENT_QUEUE, 0), S_OK},
      {"enable again", events->EnableEvent(EVENT_IO_COMPLETION, EVENT_QUEUE, 0), 0x00040002},
      {"service requests need an instrument", events->EnableEvent(EVENT_SERVICE_REQ, EVENT_QUEUE, 0),
       static_cast<HRESULT>(0x80040026u)},
      {"all mechanisms cannot be enabled", events->EnableEvent(EVENT_EXCEPTION, EVENT_ALL_MECH, 0),
       static_cast<HRESULT>(0x80040027u)},
      {"handler first", events->EnableEvent(EVENT_EXCEPTION, EVENT_HNDLR, 0),
       static_cast<HRESULT>(0x80040028u)},
      {"nothing queued", events->WaitOnEvent(20, EVENT_IO_COMPLETION, 0, event.ReleaseAndGetAddressOf()),
       kVisaTimeout},
      {"not enabled", events->WaitOnEvent(20, EVENT_EXCEPTION, 0, event.ReleaseAndGetAddressOf()),
       static_cast<HRESULT>(0x8004002Fu)},
      {"disable what is off", events->DisableEvent(EVENT_EXCEPTION, EVENT_QUEUE, 0), 0x00040003},
      {"discard an empty queue", events->DiscardEvents(ALL_ENABLED_EVENTS, EVENT_ALL_MECH, 0), 0x00040004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.hr, c.expected);
  }

  session->PostEvent(EVENT_IO_COMPLETION);
  // The event was posted before the wait, so a zero timeout is enough to take it from the queue.
  ASSERT_EQ(events->WaitOnEvent(0, CUSTOM_EVENT_TYPE, EVENT_IO_COMPLETION, event.ReleaseAndGetAddressOf()),
            S_OK);
  EventType type{};
  EXPECT_EQ(event->get_Type(&type), S_OK);
  EXPECT_EQ(type, EVENT_IO_COMPLETION);

  // An event that arrives while a waiter waits wakes it.
  std::thread poster([session] {
    std::this_thread::sleep_for(20ms);
    session->PostEvent(EVENT_IO_COMPLETION);
  });
  EXPECT_EQ(events->WaitOnEvent(5000, ALL_ENABLED_EVENTS, 0, event.ReleaseAndGetAddressOf()), S_OK);
  // Joined before the next step so the thread is done with the session pointer.
  poster.join();

  com::ComPtr<CountingHandler> handler(new CountingHandler);
  EXPECT_EQ(events->InstallHandler(EVENT_IO_COMPLETION, handler.Get(), 42, 0), S_OK);
  EXPECT_EQ(events->EnableEvent(EVENT_IO_COMPLETION, EVENT_SUSPEND_HNDLR, 0), S_OK);
  session->PostEvent(EVENT_IO_COMPLETION);
  // With the handler suspended, the posted event is held rather than delivered.
  EXPECT_EQ(handler->calls, 0);  // held while suspended
  EXPECT_EQ(events->EnableEvent(EVENT_IO_COMPLETION, EVENT_HNDLR, 0), S_OK);
  // Switching to the handler mechanism delivers the held event at once, within the enable call.
  EXPECT_EQ(handler->calls, 1);
  session->PostEvent(EVENT_IO_COMPLETION);
  EXPECT_EQ(handler->calls, 2);
  EXPECT_EQ(handler->lastHandle, 42);
  // Uninstalling with a user handle other than the installed 42 fails and leaves the handler
  // installed.
  EXPECT_THAT(events->UninstallHandler(EVENT_IO_COMPLETION, 7, 0),
              FailsWithCode(static_cast<HRESULT>(0x80040029u)));
  EXPECT_EQ(events->UninstallHandler(EVENT_IO_COMPLETION, 42, 0), S_OK);
}

// ------------------------------------------------------- formatted I/O

TEST_F(MessageSessionTest, FormattedIoWritesAndReadsStrings) {
  ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  com::ComPtr<IFormattedIO488> io;
  ASSERT_EQ(com::CreateInstance<FormattedIO488>(io.ReleaseAndGetAddressOf()), S_OK);
  com::Bstr text;
  // An unbound formatter refuses reads with this code until putref_IO gives it a session.
  EXPECT_THAT(io->ReadString(text.ReleaseAndGetAddressOf()),
              FailsWithCode(static_cast<HRESULT>(0x8004003Au)));
  ASSERT_EQ(io->putref_IO(m_message.Get()), S_OK);

  com::Bstr a = com::Bstr::FromUtf8(":MEAS:VOLT?;"), b = com::Bstr::FromUtf8(":MEAS:CURR?\n");
  EXPECT_EQ(io->WriteString(a.Get(), VARIANT_FALSE), S_OK);
  // VARIANT_FALSE keeps the text buffered, so nothing arrives within 30 ms; the next call with
  // VARIANT_TRUE sends both parts as one message.
  EXPECT_EQ(m_peer.ReceiveFor(30ms), "");  // still buffered
  EXPECT_EQ(io->WriteString(b.Get(), VARIANT_TRUE), S_OK);
  EXPECT_EQ(m_peer.ReceiveOnce(), ":MEAS:VOLT?;:MEAS:CURR?\n");

  // 10001 bytes take at least three reads of 4096 (4096, 4096, 1809), so ReadString must join them
  // up to the newline.
  const std::string reply = std::string(10000, '7') + "\n";  // several reads of 4096
  m_peer.Send(reply);
  EXPECT_EQ(io->ReadString(text.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(text.ToUtf8(), reply);

  com::ComPtr<IMessage> bound;
  EXPECT_EQ(io->get_IO(bound.ReleaseAndGetAddressOf()), S_OK);
  // get_IO returns the very session that was bound.
  EXPECT_EQ(bound.Get(), m_message.Get());
}

}  // namespace
}  // namespace visa

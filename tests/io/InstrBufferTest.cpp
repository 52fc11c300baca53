/*
 * Tests for CInstrBuffer, the buffered formatted-I/O layer between callers and an instrument
 * transport, checked against a fake transport that queues replies and records writes and a fake
 * reporter that keeps the last reported error. Reads are checked for hiding the read terminator,
 * for returning the more-data code and for refilling in pieces of the buffer capacity. They are
 * also checked for push-back, flushing and draining. Writes are checked for splitting into
 * capacity-sized pieces with END on the last one and for adding exactly one write terminator per
 * message. Null pointers, wrong SAFEARRAYs and short sends are checked for their reports, and a
 * failed transport read must leave the buffer usable.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/engine/FormattedIo.h"
#include "io/session/InstrBuffer.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "support/FakeCallbacks.h"
#include "support/FakeTransport.h"
#include "support/Matchers.h"

namespace {

using orxtest::FailsWithCode;
using orxtest::Succeeds;
using ::testing::ElementsAre;

// Returned when a read stops at the caller's count while response bytes remain.
constexpr HRESULT kMore = S_IO_MORE_DATA;

class InstrBuffer : public ::testing::Test {
 protected:
  orxtest::FakeTransport m_transport;
  orxtest::FakeErrorReporter m_reporter;
  // Both the read and the write terminator start as a line feed, which every expectation below
  // relies on.
  CInstrBuffer m_buffer{&m_transport, &m_reporter, "\n", "\n"};

  // The output string is sized to count up front and trimmed to what was delivered.
  std::string Read(int count, HRESULT* hr, bool flushRead = false) {
    std::string out(static_cast<size_t>(count), '\0');
    // -1 marks "not set", so a call that fails without writing the count yields an empty string.
    int got = -1;
    *hr = m_buffer.Read(out.data(), count, &got, flushRead);
    out.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return out;
  }

  std::string ReadBinary(int count, HRESULT* hr) {
    std::string out(static_cast<size_t>(count), '\0');
    int got = -1;
    *hr = m_buffer.ReadBinary(reinterpret_cast<BYTE*>(out.data()), count, &got, false);
    out.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return out;
  }

  // Each recorded write becomes its byte count, plus "+END" when END went with it, so the chunking
  // can be compared as strings.
  static std::vector<std::string> Pieces(const std::vector<orxtest::FakeTransport::WriteCall>& writes) {
    std::vector<std::string> out;
    for (const auto& w : writes) out.push_back(std::to_string(w.bytes.size()) + (w.end ? "+END" : ""));
    return out;
  }
};

// A second queued reply and two transport reads show that the first read consumed its terminator,
// not just hid it.
TEST_F(InstrBuffer, TextReadsHideTheReadTerminator) {
  m_transport.QueueReply("12\n");
  HRESULT hr = E_FAIL;
  EXPECT_EQ(Read(10, &hr), "12");
  EXPECT_EQ(hr, S_OK);
  // The terminator went with the data: the next read fetches a new response.
  m_transport.QueueReply("3\n");
  EXPECT_EQ(Read(10, &hr), "3");
  EXPECT_EQ(m_transport.ReadCalls(), 2);
}

TEST_F(InstrBuffer, BinaryReadsSeeTheTerminatorAndSwitchTheTermCharOff) {
  ASSERT_THAT(m_transport.SetTerminationCharacterEnabled(true), Succeeds());
  m_transport.QueueReply("12\n");
  HRESULT hr = E_FAIL;
  EXPECT_EQ(ReadBinary(3, &hr), "12\n");
  EXPECT_EQ(hr, S_OK);
  // Starting from enabled, the binary read switches the termination character off and then
  // restores it, so three switches in all.
  EXPECT_EQ(m_transport.TermCharSwitches(), 3);  // on, off for the read, on again
  bool enabled = false;
  ASSERT_THAT(m_transport.GetTerminationCharacterEnabled(&enabled), Succeeds());
  EXPECT_TRUE(enabled);
}

// With capacity 8, the 21 bytes (20 letters plus the terminator) arrive as 8, 8 and 5, which makes
// three transport reads.
TEST_F(InstrBuffer, LongResponseArrivesInPiecesOfTheCapacity) {
  ASSERT_THAT(m_buffer.SetBufferSize(0, 8), Succeeds());
  const std::string data = "ABCDEFGHIJKLMNOPQRST";
  m_transport.QueueReply(data + "\n");
  HRESULT hr = E_FAIL;
  EXPECT_EQ(Read(100, &hr), data);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(m_transport.ReadCalls(), 3);
}

// After 'B', the buffer has already looked ahead and seen only the terminator, so it reports S_OK
// rather than kMore followed by an empty read.
TEST_F(InstrBuffer, MoreDataIsNeverFollowedByAnEmptyRead) {
  // "AB" fills the buffer exactly; only the terminator follows.
  ASSERT_THAT(m_buffer.SetBufferSize(0, 2), Succeeds());
  m_transport.QueueReply("AB\n");
  HRESULT hr = E_FAIL;
  EXPECT_EQ(Read(1, &hr), "A");
  EXPECT_EQ(hr, kMore);
  EXPECT_EQ(Read(1, &hr), "B");
  EXPECT_EQ(hr, S_OK);
}

TEST_F(InstrBuffer, PushBackReachesOverARefill) {
  ASSERT_THAT(m_buffer.SetBufferSize(0, 1), Succeeds());
  m_transport.QueueReply("AB\n");
  char c = 0;
  // With capacity 1, reading 'A' already fetched the piece holding 'B', hence kMore.
  EXPECT_EQ(m_buffer.ReadChar(&c), kMore);  // the next piece is fetched already
  EXPECT_EQ(c, 'A');
  // PushBack must still restore 'A' even though the buffer was refilled since it was read.
  EXPECT_THAT(m_buffer.PushBack(), Succeeds());
  EXPECT_EQ(m_buffer.ReadChar(&c), kMore);
  EXPECT_EQ(c, 'A');
  EXPECT_EQ(m_buffer.ReadChar(&c), S_OK);
  EXPECT_EQ(c, 'B');
  EXPECT_THAT(m_buffer.PushBack(), Succeeds());  // the last byte can be read again
  EXPECT_EQ(m_buffer.ReadChar(&c), S_OK);
  EXPECT_EQ(c, 'B');
}

// A fresh buffer has nothing to push back, and this is reported with code 20 and the text below.
TEST_F(InstrBuffer, PushBackWithoutAReadFails) {
  EXPECT_THAT(m_buffer.PushBack(), FailsWithCode(orxtest::FakeErrorReporter::HResultOf(20)));
  EXPECT_EQ(m_reporter.Last().extra,
            "Can't push character back into read buffer.  Buffer has not been read from.");
}

// The whole 11-byte reply fits the default buffer, so discarding it needs no further transport
// read.
TEST_F(InstrBuffer, FlushReadDrainsOnlyWhatTheDeviceStillHolds) {
  m_transport.QueueReply("0123456789\n");
  HRESULT hr = E_FAIL;
  EXPECT_EQ(Read(1, &hr), "0");
  EXPECT_EQ(hr, kMore);
  EXPECT_THAT(m_buffer.FlushRead(), Succeeds());
  EXPECT_EQ(m_transport.ReadCalls(), 1);

  // With capacity 4, the 2501-byte reply takes many reads to drain, and the flush must stop at its
  // terminator without eating the next queued reply.
  ASSERT_THAT(m_buffer.SetBufferSize(0, 4), Succeeds());
  m_transport.QueueReply(std::string(2500, 'x') + "\n");
  m_transport.QueueReply("next\n");
  EXPECT_EQ(Read(1, &hr), "x");
  EXPECT_THAT(m_buffer.FlushRead(), Succeeds());
  EXPECT_EQ(Read(10, &hr), "next");
}

// A response that never ends makes FlushRead give up and report code 42 instead of looping
// forever.
TEST_F(InstrBuffer, DrainingAnEndlessResponseStops) {
  m_transport.QueueEndless('x');
  HRESULT hr = E_FAIL;
  EXPECT_EQ(Read(1, &hr), "x");
  EXPECT_THAT(m_buffer.FlushRead(), FailsWithCode(orxtest::FakeErrorReporter::HResultOf(42)));
  EXPECT_THAT(m_reporter.Last().extra,
              ::testing::StartsWith("Discarding the rest of the response stopped after "));
}

// 10000 bytes plus the terminator make 10001, which the default 4096-byte buffer sends as 4096 +
// 4096 + 1809, with END only on the last piece.
TEST_F(InstrBuffer, WritesLeaveInPiecesAndTheLastCarriesEnd) {
  const std::string data(10000, 'w');
  int written = 0;
  EXPECT_THAT(m_buffer.Write(data.data(), static_cast<int>(data.size()), &written, false), Succeeds());
  EXPECT_EQ(written, 10000);
  EXPECT_THAT(m_buffer.FlushWrite(true), Succeeds());
  EXPECT_THAT(Pieces(m_transport.Writes()), ElementsAre("4096", "4096", "1809+END"));
  EXPECT_EQ(m_transport.Sent(), data + "\n");
  // END sending is left enabled afterward.
  bool end = false;
  ASSERT_THAT(m_transport.GetSendEndEnabled(&end), Succeeds());
  EXPECT_TRUE(end);
}

// Flushing an empty buffer writes nothing, and text already ending in the terminator gets none
// added.
TEST_F(InstrBuffer, FlushAddsNoSecondTerminatorAndNothingWhenEmpty) {
  EXPECT_THAT(m_buffer.FlushWrite(true), Succeeds());
  EXPECT_TRUE(m_transport.Writes().empty());
  EXPECT_THAT(m_buffer.WriteCString("*CLS\n", nullptr, true), Succeeds());
  EXPECT_EQ(m_transport.Messages(), (std::vector<std::string>{"*CLS\n"}));
}

// Text that ends with the terminator is a complete message; block data that
// ends with the same byte is not, and the terminator still follows it once.
// A message that fills the buffer exactly leaves in one piece with its
// terminator and END. Text that already ends with the terminator gets no
// second one, whether it fits the buffer or not, and whether text was
// buffered before it or it is flushed later.
TEST(InstrBufferMessages, EveryMessageEndsWithExactlyOneTerminator) {
  // block selects WriteBinary over Write, and flush is passed as the last argument.
  struct Step {
    bool block;
    std::string bytes;
    bool flush;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> messages;
  };
  // full exactly fills the default 4096-byte write buffer, and fullBlock is the same size with a
  // line feed as its last byte.
  const std::string full(4096, 'w');
  const std::string fullBlock = std::string(4095, 'b') + "\n";
  const Case cases[] = {
      {"text ending with the terminator", {{false, "*CLS\n", true}}, {"*CLS\n"}},
      {"block ending with a line feed",
       {{false, "ARB:DATA #14", false}, {true, std::string("\x00\x01\x02\n", 4), true}},
       {std::string("ARB:DATA #14\x00\x01\x02\n\n", 17)}},
      {"block, then the next message",
       {{false, "ARB:DATA #11", false}, {true, "\n", true}, {false, "*CLS", true}},
       {"ARB:DATA #11\n\n", "*CLS\n"}},
      {"block, then an empty text write", {{true, "\n", false}, {false, "", true}}, {"\n\n"}},
      {"block, then the terminator as text", {{true, "\n", false}, {false, "\n", true}}, {"\n\n"}},
      {"block, then text ending with the terminator", {{true, "\n", false}, {false, "X\n", true}}, {"\nX\n"}},
      {"text filling the buffer", {{false, full, true}}, {full + "\n"}},
      {"text with its terminator filling the buffer", {{false, fullBlock, true}}, {fullBlock}},
      {"text with its terminator past the buffer", {{false, full + "\n", true}}, {full + "\n"}},
      {"text with its terminator after buffered text",
       {{false, "*CLS", false}, {false, ";*RST\n", true}},
       {"*CLS;*RST\n"}},
      {"text with its terminator, not flushed", {{false, "*CLS\n", false}, {false, "", true}}, {"*CLS\n"}},
      {"block filling the buffer, line feed last", {{true, fullBlock, true}}, {fullBlock + "\n"}},
      {"block across the buffer, line feed last",
       {{false, "D #44097", false}, {true, fullBlock + "\n", true}},
       {"D #44097" + fullBlock + "\n\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orxtest::FakeTransport transport;
    orxtest::FakeErrorReporter reporter;
    // Each case uses a fresh buffer and transport, so messages from one case cannot leak into the
    // next.
    CInstrBuffer buffer(&transport, &reporter, "\n", "\n");
    for (const Step& step : c.steps) {
      int written = -1;
      const HRESULT hr =
          step.block
              ? buffer.WriteBinary(step.bytes.data(), static_cast<int>(step.bytes.size()), &written,
                                   step.flush)
              : buffer.Write(step.bytes.data(), static_cast<int>(step.bytes.size()), &written, step.flush);
      ASSERT_THAT(hr, Succeeds());
      EXPECT_EQ(written, static_cast<int>(step.bytes.size()));
    }
    // Messages checks how the bytes were split into messages, and Sent checks the bytes
    // themselves.
    EXPECT_EQ(transport.Messages(), c.messages);
    std::string all;
    for (const std::string& m : c.messages) all += m;
    EXPECT_EQ(transport.Sent(), all);
  }
}

// With the terminator added, and with text that ends with it.
TEST(InstrBufferMessages, ShortSendIsAnIoError) {
  struct Case {
    const char* text;
    const char* report;
  };
  const Case cases[] = {
      {"ABCDE", "Flush of formatted I/O write buffer only successfully sent 3 of 6 bytes to the device."},
      {"ABCD\n", "Flush of formatted I/O write buffer only successfully sent 3 of 5 bytes to the device."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    orxtest::FakeTransport transport;
    orxtest::FakeErrorReporter reporter;
    CInstrBuffer buffer(&transport, &reporter, "\n", "\n");
    // The transport accepts only 3 bytes of the next write: 3 of 6 for "ABCDE" plus the added
    // terminator, and 3 of 5 for "ABCD\n", which gets none.
    transport.LimitNextWrite(3);
    int written = -1;
    EXPECT_THAT(buffer.WriteCString(c.text, &written, true),
                FailsWithCode(orxtest::FakeErrorReporter::HResultOf(42)));
    // On failure, written keeps the caller's -1.
    EXPECT_EQ(written, -1);
    EXPECT_EQ(reporter.Last().extra, c.report);
    // The buffer was emptied nonetheless.
    EXPECT_THAT(buffer.FlushWrite(true), Succeeds());
    // The second flush sends nothing, so only the failed write is recorded.
    EXPECT_EQ(transport.Writes().size(), 1u);
  }
}

// The terminator is applied at flush time, so text buffered before the change still ends with the
// new "\r\n".
TEST_F(InstrBuffer, WriteTerminatorChangeKeepsWhatIsBuffered) {
  EXPECT_THAT(m_buffer.WriteCString("AB", nullptr, false), Succeeds());
  EXPECT_THAT(m_buffer.SetWriteTerminator("\r\n"), Succeeds());
  EXPECT_THAT(m_buffer.FlushWrite(true), Succeeds());
  EXPECT_EQ(m_transport.Sent(), "AB\r\n");
}

// Only the full two-byte sequence ends the response, so a lone carriage return stays in the data.
TEST_F(InstrBuffer, TwoByteReadTerminatorIsHidden) {
  m_buffer.SetReadTerminator("\r\n");
  m_transport.QueueReply("A\rB\r\n");
  HRESULT hr = E_FAIL;
  EXPECT_EQ(Read(10, &hr), "A\rB");
  EXPECT_EQ(hr, S_OK);
}

// The BSTR carries the raw response bytes, 3 of them without the terminator, rather than a widened
// string.
TEST_F(InstrBuffer, ByteStringsAndArraysKeepTheirBytes) {
  m_transport.QueueReply("\xC3\xA9Z\n");
  BSTR text = nullptr;
  EXPECT_EQ(m_buffer.ReadBstr(&text, 10, false), S_OK);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringByteLen(text), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), 3), "\xC3\xA9Z");
  SysFreeString(text);

  m_transport.QueueReply("XY\n");
  SAFEARRAY* psa = nullptr;
  // The SAFEARRAY likewise holds the 2 data bytes without the terminator.
  EXPECT_THAT(m_buffer.ReadSafeArray(&psa, 10, false), Succeeds());
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(com::ElementCount(psa), 2u);
  EXPECT_THAT(SafeArrayDestroy(psa), Succeeds());
}

// Null out-pointers are reported with code 22, and the parameter name is the last insertion.
TEST_F(InstrBuffer, NullPointersAndBadArraysAreReported) {
  EXPECT_THAT(m_buffer.Read(static_cast<BYTE*>(nullptr), 1, nullptr, false),
              FailsWithCode(orxtest::FakeErrorReporter::HResultOf(22)));
  EXPECT_EQ(m_reporter.Last().insertions.back(), "pBuf");
  EXPECT_THAT(m_buffer.ReadBstr(nullptr, 1, false), FailsWithCode(orxtest::FakeErrorReporter::HResultOf(22)));
  EXPECT_EQ(m_reporter.Last().insertions.back(), "pbstrBuf");

  // A VT_I2 array is rejected with code 8, and a count of 3 on a 2-element byte array fails with
  // E_INVALIDARG.
  com::SafeArrayPtr shorts(SafeArrayCreateVector(VT_I2, 0, 2));
  EXPECT_THAT(m_buffer.WriteSafeArray(shorts.Get(), 2, nullptr, true),
              FailsWithCode(orxtest::FakeErrorReporter::HResultOf(8)));
  EXPECT_EQ(m_reporter.Last().extra, "SAFEARRAY was not of the expected type.");
  com::SafeArrayPtr bytes(SafeArrayCreateVector(VT_UI1, 0, 2));
  EXPECT_THAT(m_buffer.WriteSafeArray(bytes.Get(), 3, nullptr, true), FailsWithCode(E_INVALIDARG));
  EXPECT_THAT(m_buffer.WriteSafeArray(bytes.Get(), 2, nullptr, true), Succeeds());
  // A valid 2-byte array is sent as its two zero bytes plus the write terminator.
  EXPECT_EQ(m_transport.Messages(), (std::vector<std::string>{std::string(2, '\0') + "\n"}));
}

// After SetBufferSize(3, 10) the read size still reads back as 4096, a size of 0 is rejected, and
// a write size of 16 reads back exactly.
TEST_F(InstrBuffer, BufferSizes) {
  EXPECT_THAT(m_buffer.SetBufferSize(3, 10), Succeeds());
  int size = 0;
  EXPECT_THAT(m_buffer.GetReadBufferSize(&size), Succeeds());
  EXPECT_EQ(size, 4096);
  EXPECT_THAT(m_buffer.SetBufferSize(2, 0), FailsWithCode(E_INVALIDARG));
  EXPECT_THAT(m_buffer.SetBufferSize(2, 16), Succeeds());
  EXPECT_THAT(m_buffer.GetWriteBufferSize(&size), Succeeds());
  EXPECT_EQ(size, 16);
  EXPECT_THAT(m_buffer.GetWriteBufferSize(nullptr), FailsWithCode(E_POINTER));
  // A fresh buffer reports its option as enabled.
  EXPECT_TRUE(m_buffer.GetOption());
}

// A timed-out read returns no data and passes the transport's code through, and the next reply is
// still read normally.
TEST_F(InstrBuffer, TransportFailureLeavesTheBufferAsItWas) {
  m_transport.FailNextRead(orxtest::FakeTransport::kTimeout);
  HRESULT hr = S_OK;
  EXPECT_EQ(Read(5, &hr), "");
  EXPECT_EQ(hr, orxtest::FakeTransport::kTimeout);
  m_transport.QueueReply("OK\n");
  EXPECT_EQ(Read(5, &hr), "OK");
  EXPECT_EQ(hr, S_OK);
}

}  // namespace

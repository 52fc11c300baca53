/*
 * Runs the session's typed writes and reads once for each of five element types, then checks
 * strings, raw bytes, reply caps and argument checks. Wire<T> gives each type its VARTYPE, its
 * IoElementType, a chunk length, a sample value with its expected text, the wire bytes of the two
 * elements 1 and 2, and the texts it cannot hold. Each test drives SessionRig's session and then
 * checks what the rig's device was sent or still holds, how many times the poller was polled, and
 * what the reporter recorded.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/engine/FormattedIo.h"
#include "io/session/IoSession.h"
#include "io/session/ReplyRoom.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "support/FakeCallbacks.h"
#include "support/HResults.h"
#include "support/Matchers.h"
#include "support/RecordingTransport.h"

namespace {

using orxtest::FakeErrorReporter;
using orxtest::RecordingTransport;
using orxtest::SessionRig;
using orxtest::Succeeds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using namespace std::string_literals;

// What each element type looks like on the wire.
template <class T>
struct Wire;
// For the unsigned byte, "-0.9" is expected to be refused, so the range is checked on the parsed
// value before truncation toward zero (truncation alone would yield 0).
template <>
struct Wire<BYTE> {
  static constexpr VARTYPE kVt = VT_UI1;
  static constexpr IoElementType kType = IoElementType::Byte;
  // kChunk times the element size is 4096 bytes for every type (4096×1, 2048×2, 1024×4, 512×8);
  // the growing-array test sizes its lists around this length.
  static constexpr int kChunk = 4096;
  static constexpr BYTE kSample = 200;
  static inline const std::string kSampleText = "200";
  static inline const std::string kOneTwo = "\x01\x02"s;  // 1 and 2, most significant byte first
  // Integer types truncate the reply "12.7" to 12; the float and double types keep 12.7.
  static constexpr BYTE kTwelvePointSeven = 12;
  static inline const std::vector<std::string> kOverflows = {"256", "-0.9", "-1"};
};
template <>
struct Wire<int16_t> {
  static constexpr VARTYPE kVt = VT_I2;
  static constexpr IoElementType kType = IoElementType::Short;
  static constexpr int kChunk = 2048;
  static constexpr int16_t kSample = -5;
  static inline const std::string kSampleText = "-5";
  static inline const std::string kOneTwo = "\x00\x01\x00\x02"s;
  static constexpr int16_t kTwelvePointSeven = 12;
  static inline const std::vector<std::string> kOverflows = {"32768", "-32769"};
};
template <>
struct Wire<int32_t> {
  static constexpr VARTYPE kVt = VT_I4;
  static constexpr IoElementType kType = IoElementType::Long;
  static constexpr int kChunk = 1024;
  // This is written as -2147483647 - 1 because the literal 2147483648 does not fit an int; it
  // checks that the minimum's text is written in full.
  static constexpr int32_t kSample = -2147483647 - 1;
  static inline const std::string kSampleText = "-2147483648";
  static inline const std::string kOneTwo = "\x00\x00\x00\x01\x00\x00\x00\x02"s;
  static constexpr int32_t kTwelvePointSeven = 12;
  // One past the maximum, and a value below the minimum in exponent form.
  static inline const std::vector<std::string> kOverflows = {"2147483648", "-2.2E+09"};
};
template <>
struct Wire<float> {
  static constexpr VARTYPE kVt = VT_R4;
  static constexpr IoElementType kType = IoElementType::Float;
  static constexpr int kChunk = 1024;
  static constexpr float kSample = 0.5f;
  static inline const std::string kSampleText = "0.5";
  static inline const std::string kOneTwo = "\x3F\x80\x00\x00\x40\x00\x00\x00"s;
  static constexpr float kTwelvePointSeven = 12.7f;
  // 1E+39 is beyond the largest finite float.
  static inline const std::vector<std::string> kOverflows = {"1E+39"};
};
template <>
struct Wire<double> {
  static constexpr VARTYPE kVt = VT_R8;
  static constexpr IoElementType kType = IoElementType::Double;
  static constexpr int kChunk = 512;
  static constexpr double kSample = 1e-7;
  static inline const std::string kSampleText = "1e-07";
  static inline const std::string kOneTwo =
      "\x3F\xF0\x00\x00\x00\x00\x00\x00\x40\x00\x00\x00\x00\x00\x00\x00"s;
  static constexpr double kTwelvePointSeven = 12.7;
  // A double has no listed overflow, so the overflow loop does nothing for it.
  static inline const std::vector<std::string> kOverflows = {};
};

// The bytes of each element reversed: the host order of the wire bytes.
std::string HostOrder(const std::string& wire, size_t size) {
  // Reverses each whole element of size bytes in place, and leaves a trailing partial element as
  // it is. For int16_t, "\x00\x01\x00\x02" becomes "\x01\x00\x02\x00"; for BYTE nothing changes.
  // Tests use it for the bytes expected once the byte-swap option is turned off.
  std::string host = wire;
  for (size_t i = 0; i + size <= host.size(); i += size)
    std::reverse(host.begin() + i, host.begin() + i + size);
  return host;
}

template <class T>
SAFEARRAY* MakeArray(const std::vector<T>& values, VARTYPE vt) {
  // Builds a zero-based vector of type vt, which the caller owns (tests wrap it in SafeArrayPtr);
  // the copy assumes T matches vt in size.
  SAFEARRAY* psa = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(values.size()));
  if (!values.empty()) std::memcpy(psa->pvData, values.data(), values.size() * sizeof(T));
  return psa;
}

template <class T>
std::vector<T> ArrayValues(SAFEARRAY* psa) {
  // Reads ElementCount elements straight from pvData without locking the array; T must be the
  // array's element type.
  const auto* p = static_cast<const T*>(psa->pvData);
  return std::vector<T>(p, p + com::ElementCount(psa));
}

template <class T>
class TypedIo : public ::testing::Test, protected SessionRig {
 protected:
  using W = Wire<T>;
  static constexpr size_t kSize = sizeof(T);
  const std::vector<T> kOneTwoThree{T(1), T(2), T(3)};
};

using ElementTypes = ::testing::Types<BYTE, int16_t, int32_t, float, double>;
// Each TYPED_TEST below runs once for each type in ElementTypes.
TYPED_TEST_SUITE(TypedIo, ElementTypes);

// ---------------------------------------------------------------------------
// Writes

TYPED_TEST(TypedIo, WriteNumberSendsDecimalText) {
  using W = typename TestFixture::W;
  // This ends the message with "SET " followed by the sample's text; the next call leaves its text
  // unterminated, so the NoPoll call's "7" joins it (for BYTE: "2007\n").
  ASSERT_THAT(this->session.WriteNumber("SET ", W::kSample, true, kIoKeepTimeout), Succeeds());
  ASSERT_THAT(this->session.WriteNumber(W::kSample, false, kIoKeepTimeout), Succeeds());
  ASSERT_THAT(this->session.WriteNumberNoPoll("", TypeParam(7), true, kIoKeepTimeout), Succeeds());
  EXPECT_THAT(this->device.Messages(), ElementsAre("SET " + W::kSampleText + "\n", W::kSampleText + "7\n"));
  // Across the three calls, exactly one poll is expected.
  EXPECT_EQ(this->poller.polls, 1);
}

TYPED_TEST(TypedIo, WriteListJoinsTheElementsWithTheSeparator) {
  using W = typename TestFixture::W;
  const auto& values = this->kOneTwoThree;
  // Count 3 with "," gives "LIST 1,2,3\n"; the count-1 call below writes only the first element
  // with no separator, and the SAFEARRAY form uses ", " as it is given.
  ASSERT_THAT(this->session.WriteList("LIST ", values.data(), 3, ",", true, kIoKeepTimeout), Succeeds());
  ASSERT_THAT(this->session.WriteListNoPoll(values.data(), 1, ",", true, kIoKeepTimeout), Succeeds());
  com::SafeArrayPtr array(MakeArray(values, W::kVt));
  ASSERT_THAT(this->session.WriteList("LIST ", array.Get(), ", ", true, kIoKeepTimeout), Succeeds());
  EXPECT_THAT(this->device.Messages(), ElementsAre("LIST 1,2,3\n", "1\n", "LIST 1, 2, 3\n"));
  // The NoPoll variant adds no poll, so the two polling calls account for both.
  EXPECT_EQ(this->poller.polls, 2);
}

TYPED_TEST(TypedIo, WriteBinaryBlockFollowsTheByteSwapOption) {
  using W = typename TestFixture::W;
  const std::vector<TypeParam> values{TypeParam(1), TypeParam(2)};
  // This is a definite-length block header: "#", the digit count of the length, then the length.
  // For int32_t, 2×4 = 8 gives "#18"; for double, 16 gives "#216".
  const std::string length = std::to_string(2 * TestFixture::kSize);
  const std::string header = "#" + std::to_string(length.size()) + length;
  ASSERT_THAT(this->session.WriteBinaryBlock("ARB ", values.data(), 2, true, kIoKeepTimeout), Succeeds());
  com::SafeArrayPtr array(MakeArray(values, W::kVt));
  ASSERT_THAT(this->session.WriteBinaryBlock(array.Get(), true, kIoKeepTimeout), Succeeds());
  // Both blocks above carry the wire bytes; once this option is off, the third block carries each
  // element in host order.
  ASSERT_THAT(this->session.SetBufferOption(false), Succeeds());
  ASSERT_THAT(this->session.WriteBinaryBlockNoPoll("ARB ", values.data(), 2, true, kIoKeepTimeout),
              Succeeds());
  EXPECT_THAT(this->device.Messages(),
              ElementsAre("ARB " + header + W::kOneTwo + "\n", header + W::kOneTwo + "\n",
                          "ARB " + header + HostOrder(W::kOneTwo, TestFixture::kSize) + "\n"));
}

// ---------------------------------------------------------------------------
// Reads

TYPED_TEST(TypedIo, ReadNumberTruncatesTowardZeroAndChecksTheRange) {
  using W = typename TestFixture::W;
  // Only the first number is read; the ",5" that follows is discarded, since no input is pending
  // afterward.
  this->device.Arrive("12.7,5\n");
  TypeParam value{};
  ASSERT_THAT(this->session.ReadNumber(&value, true, kIoKeepTimeout), Succeeds());
  EXPECT_EQ(value, W::kTwelvePointSeven);
  EXPECT_EQ(this->poller.polls, 1);
  EXPECT_EQ(this->device.PendingInput(), 0u);

  for (const std::string& reply : W::kOverflows) {
    SCOPED_TRACE(reply);
    this->device.Arrive(reply + "\n");
    TypeParam untouched = TypeParam(3);
    // On a range failure the output keeps its earlier value 3, and the reporter's id 42 gives the
    // returned status.
    EXPECT_EQ(this->session.ReadNumber(&untouched, true, kIoKeepTimeout), FakeErrorReporter::HResultOf(42));
    EXPECT_EQ(untouched, TypeParam(3));
    EXPECT_THAT(this->reporter.Last().extra,
                ::testing::StartsWith("Overflow or underflow reading value of '"));
  }
}

TYPED_TEST(TypedIo, QueryNumberWritesTheCommandAndReadsTheReply) {
  this->device.QueueReply("+3\n");
  TypeParam value{};
  ASSERT_THAT(this->session.QueryNumber("MEAS?", &value, true, kIoKeepTimeout), Succeeds());
  EXPECT_EQ(value, TypeParam(3));
  EXPECT_THAT(this->device.Messages(), ElementsAre("MEAS?\n"));
}

TYPED_TEST(TypedIo, ReadListStopsAtTheCountAndDiscardsTheRest) {
  TypeParam values[5] = {};
  int read = -1;
  this->device.Arrive("1,2,3\n");
  // Three values fill three of five slots; read reports 3 and the last two slots stay 0.
  ASSERT_THAT(this->session.ReadList(values, 5, &read, ",", kIoKeepTimeout), Succeeds());
  EXPECT_EQ(read, 3);
  EXPECT_THAT(values, ElementsAre(TypeParam(1), TypeParam(2), TypeParam(3), TypeParam(0), TypeParam(0)));

  // Spaces around the separator are accepted; with count 2 the list stops at 5 and the rest of
  // that message ("6") is dropped, while the following "next" message is kept for the string read.
  this->device.Arrive("4 , 5,6\n");
  this->device.Arrive("next\n");
  ASSERT_THAT(this->session.ReadListNoPoll(values, 2, &read, ",", kIoKeepTimeout), Succeeds());
  EXPECT_EQ(read, 2);
  EXPECT_EQ(values[0], TypeParam(4));
  EXPECT_EQ(values[1], TypeParam(5));
  std::string rest;
  ASSERT_THAT(this->session.ReadStringNoPoll(&rest, kIoKeepTimeout), Succeeds());
  EXPECT_EQ(rest, "next");
}

// A list longer than several chunks of the growing array keeps every element.
TYPED_TEST(TypedIo, ReadListIntoAGrowingArrayKeepsEveryElement) {
  using W = typename TestFixture::W;
  // The lengths cover one element, exactly one chunk, one past a chunk, and three chunks plus
  // seven; the values i % 100 fit even a BYTE.
  for (int n : {1, W::kChunk, W::kChunk + 1, 3 * W::kChunk + 7}) {
    SCOPED_TRACE(n);
    std::string reply;
    for (int i = 0; i < n; ++i) reply += (i ? "," : "") + std::to_string(i % 100);
    this->device.QueueReply(reply + "\n");
    SAFEARRAY* psa = nullptr;
    ASSERT_THAT(this->session.QueryList("DATA?", &psa, W::kType, ",", kIoKeepTimeout), Succeeds());
    com::SafeArrayPtr owner(psa);
    VARTYPE vt = VT_EMPTY;
    ASSERT_THAT(SafeArrayGetVartype(psa, &vt), Succeeds());
    EXPECT_EQ(vt, W::kVt);
    const std::vector<TypeParam> got = ArrayValues<TypeParam>(psa);
    ASSERT_EQ(got.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      if (got[i] != TypeParam(i % 100)) {
        ADD_FAILURE() << "element " << i;
        break;
      }
    }
    // The whole reply, including its terminator, is consumed by the query.
    EXPECT_EQ(this->device.PendingInput(), 0u);
  }
}

TYPED_TEST(TypedIo, ReadBinaryBlockSwapsAndFinishesTheBlock) {
  using W = typename TestFixture::W;
  const std::string length = std::to_string(2 * TestFixture::kSize);
  const std::string header = "#" + std::to_string(length.size()) + length;
  // The block is the header, the two elements, then the terminating line feed that ends the
  // message.
  const std::string block = header + W::kOneTwo + "\n";

  // Typed form, with room for more than the block holds.
  this->device.Arrive(block);
  this->device.Arrive("next\n");
  TypeParam values[4] = {};
  int read = 0;
  // There is room for four, but the header declares two elements, so read is 2, and the terminator
  // is consumed so that "next" is the following reply.
  ASSERT_THAT(this->session.ReadBinaryBlock(values, 4, &read, false, true, kIoKeepTimeout), Succeeds());
  EXPECT_EQ(read, 2);
  EXPECT_EQ(values[0], TypeParam(1));
  EXPECT_EQ(values[1], TypeParam(2));
  std::string rest;
  ASSERT_THAT(this->session.ReadStringNoPoll(&rest, kIoKeepTimeout), Succeeds());
  EXPECT_EQ(rest, "next");

  // SAFEARRAY form, after bytes that come before the header.
  this->device.Arrive("junk" + block);
  SAFEARRAY* psa = nullptr;
  ASSERT_THAT(this->session.ReadBinaryBlock(&psa, W::kType, true, true, kIoKeepTimeout), Succeeds());
  com::SafeArrayPtr owner(psa);
  EXPECT_THAT(ArrayValues<TypeParam>(psa), ElementsAre(TypeParam(1), TypeParam(2)));
  EXPECT_EQ(this->device.PendingInput(), 0u);

  // Host order when the option is off.
  ASSERT_THAT(this->session.SetBufferOption(false), Succeeds());
  // With the option off, the reply is in host order and still reads back as 1 and 2.
  this->device.Arrive(header + HostOrder(W::kOneTwo, TestFixture::kSize) + "\n");
  ASSERT_THAT(this->session.ReadBinaryBlockNoPoll(values, 2, &read, false, true, kIoKeepTimeout), Succeeds());
  EXPECT_EQ(values[0], TypeParam(1));
  EXPECT_EQ(values[1], TypeParam(2));
}

// ---------------------------------------------------------------------------
// Strings, raw bytes and failures

class TypedIoSession : public ::testing::Test, protected SessionRig {};

TEST_F(TypedIoSession, ReadStringTakesAResponseLongerThanTheBuffer) {
  // The 10000 bytes come as one reply and are taken with a single poll.
  const std::string big(10000, 'x');
  device.Arrive(big + "\n");
  BSTR text = nullptr;
  ASSERT_THAT(session.ReadString(&text, kIoKeepTimeout), Succeeds());
  com::Bstr owner(text);
  EXPECT_EQ(com::Utf8FromBstr(text), big);
  EXPECT_EQ(poller.polls, 1);
}

// The reply goes from the buffer into the string a piece (4096 bytes) at a
// time; the piece of the read that fails is not kept.
TEST_F(TypedIoSession, ReadStringKeepsNoPieceOfAFailedRead) {
  // The reply has 6000 bytes and no end: the first 4096-byte piece is appended, and the read of
  // the next 1904 bytes then times out, so that piece is not kept.
  device.Arrive(std::string(6000, 'x'), false);  // the end never comes
  std::string text;
  EXPECT_EQ(session.ReadStringNoPoll(&text, kIoKeepTimeout), RecordingTransport::kTimeout);
  EXPECT_EQ(text, std::string(4096, 'x'));
}

// A reply that never ends is refused at the cap of a reply, and its string
// never takes more than that: the room it grows into is not doubled past the
// cap (moving tens of MiB takes longer than a read, past the call's timeout).
TEST_F(TypedIoSession, AReplyPastTheCapIsRefusedWithinTheCap) {
  // The reply runs three pieces past the cap with no end; it is refused once the text reaches
  // exactly kMaxReplyBytes, whose message states 67108864, and capacity stays within one piece of
  // it.
  device.Arrive(std::string(kMaxReplyBytes + 3 * 4096, 'x'), false);
  std::string text;
  EXPECT_EQ(session.ReadStringNoPoll(&text, kIoKeepTimeout), orxtest::kUnexpectedResponse);
  EXPECT_EQ(reporter.Last().extra, "The response is longer than 67108864 bytes.");
  EXPECT_EQ(text.size(), kMaxReplyBytes);
  EXPECT_LE(text.capacity(), kMaxReplyBytes + 4096);
}

// A reply that passes a mebibyte gets room for the largest it may become at
// once, and from then on never moves while it grows.
TEST(MakeReplyRoom, AReplyPastAMebibyteNeverMovesAgain) {
  constexpr size_t kPiece = 4096;
  // The largest is 4 MiB plus one piece, 4198400 bytes, a whole number (1025) of pieces, so the
  // loop ends with the size exactly at kLargest.
  constexpr size_t kLargest = (size_t{4} << 20) + kPiece;
  const std::string piece(kPiece, 'x');
  std::string reply;
  const char* settled = nullptr;
  while (reply.size() + kPiece <= kLargest) {
    orx::MakeReplyRoom(reply, kPiece, kLargest);
    reply += piece;
    // Moves before the text passes kSmallReply are allowed; after that, the data pointer must
    // never change again.
    if (reply.size() <= orx::kSmallReply) continue;
    if (!settled) settled = reply.data();
    ASSERT_EQ(reply.data(), settled) << "moved at " << reply.size() << " bytes";
  }
  EXPECT_EQ(reply.size(), kLargest);
  // Room is reserved for exactly the largest size, with nothing beyond it.
  EXPECT_EQ(reply.capacity(), kLargest);
}

TEST_F(TypedIoSession, ListOfFiveThousandDoublesReadsEveryElement) {
  constexpr int kCount = 5000;
  std::string reply;
  // Each value ends in .25, which a double holds exactly, so exact equality with i + 0.25 can be
  // asserted.
  for (int i = 0; i < kCount; ++i) reply += (i ? "," : "") + std::to_string(i) + ".25";
  device.QueueReply(reply + "\n");
  SAFEARRAY* psa = nullptr;
  ASSERT_THAT(session.QueryList("TRAC?", &psa, IoElementType::Double, ",", kIoKeepTimeout), Succeeds());
  com::SafeArrayPtr owner(psa);
  const std::vector<double> got = ArrayValues<double>(psa);
  ASSERT_EQ(got.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[i], i + 0.25) << i;
}

TEST_F(TypedIoSession, StringListsSplitAtTheSeparators) {
  struct Case {
    const char* reply;
    int count;
    std::vector<std::string> expected;
  };
  // Spaces inside a field are kept (" DIGITAL0"), count 2 drops "C" with the rest of the reply,
  // and the empty field in "A,,B" yields no element.
  const Case cases[] = {
      {"A,B\n", 5, {"A", "B"}},
      {"TRIGOUT, DIGITAL0\n", 5, {"TRIGOUT", " DIGITAL0"}},
      {"A,B,C\n", 2, {"A", "B"}},
      {"A,,B\n", 5, {"A", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    device.Arrive(c.reply);
    // The slots are outputs: what they held is the caller's, not freed here.
    BSTR held = SysAllocString(u"mine");
    // Every slot starts as the same caller string; only the first read slots are replaced, and
    // held must still read "mine" afterward.
    std::vector<BSTR> slots(5, held);
    int read = 0;
    ASSERT_THAT(session.ReadList(slots.data(), c.count, &read, ",", kIoKeepTimeout), Succeeds());
    std::vector<std::string> got;
    for (int i = 0; i < read; ++i) {
      got.push_back(com::Utf8FromBstr(slots[i]));
      SysFreeString(slots[i]);
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(com::Utf8FromBstr(held), "mine");
    SysFreeString(held);
    EXPECT_EQ(device.PendingInput(), 0u);
  }
}

TEST_F(TypedIoSession, StringListIntoAGrowingArrayKeepsEveryElement) {
  constexpr int kCount = 1300;  // two and a half chunks
  std::string reply;
  for (int i = 0; i < kCount; ++i) reply += (i ? "," : "") + ("E" + std::to_string(i));
  device.QueueReply(reply + "\n");
  SAFEARRAY* psa = nullptr;
  ASSERT_THAT(session.QueryList("NAMES?", &psa, IoElementType::String, ",", kIoKeepTimeout), Succeeds());
  com::SafeArrayPtr owner(psa);
  ASSERT_EQ(com::ElementCount(psa), static_cast<ULONG>(kCount));
  const auto* names = static_cast<BSTR*>(psa->pvData);
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(com::Utf8FromBstr(names[i]), "E" + std::to_string(i)) << i;
}

TEST_F(TypedIoSession, RawBytesGoOutAndComeInAsTheyAre) {
  const BYTE bytes[] = {'A', 0, '\n', 0xFF};
  int written = 0;
  // The first write is left unended; the single 'Z' with end set completes one message, so the
  // embedded NUL, line feed and 0xFF all go out inside it.
  ASSERT_THAT(session.WriteBytes(bytes, 4, &written, false, kIoKeepTimeout), Succeeds());
  ASSERT_THAT(session.WriteBytes(BYTE{'Z'}, true, kIoKeepTimeout), Succeeds());
  EXPECT_EQ(written, 4);
  // The line feed inside the data does not end the message.
  EXPECT_THAT(device.Messages(), ElementsAre("A\0\n\xFFZ\n"s));

  device.Arrive("ABCDE\n");
  SAFEARRAY* psa = nullptr;
  // Three bytes are taken from "ABCDE\n" and the rest of that reply is discarded.
  ASSERT_THAT(session.ReadBytes(&psa, 3, true, kIoKeepTimeout), Succeeds());
  com::SafeArrayPtr owner(psa);
  EXPECT_THAT(ArrayValues<BYTE>(psa), ElementsAre('A', 'B', 'C'));
  EXPECT_EQ(device.PendingInput(), 0u);
}

TEST_F(TypedIoSession, BadArgumentsAreReportedAndNothingIsSent) {
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    int32_t message;
    std::string parameter;  // an insertion of the report
    std::string extra;
  };
  SAFEARRAY* out = nullptr;
  com::SafeArrayPtr strings(SafeArrayCreateVector(VT_BSTR, 0, 2));
  com::SafeArrayPtr bytes(SafeArrayCreateVector(VT_UI1, 0, 2));
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  com::SafeArrayPtr square(SafeArrayCreate(VT_R8, 2, bounds));
  com::SafeArrayPtr oneBased(SafeArrayCreateVector(VT_R8, 1, 2));
  const double d[1] = {1.0};
  // Each case must produce exactly one report with the listed id, an insertion naming the
  // parameter, and the given extra text. In the 1e9 case, 125000000 doubles × 8 is 1000000000
  // bytes, one more than the block's limit.
  const Case cases[] = {
      {"list eType 3", [&] { return session.ReadList(&out, static_cast<IoElementType>(3), ",", -2); }, 8,
       "eType", ""},
      {"block eType string",
       [&] { return session.ReadBinaryBlock(&out, IoElementType::String, false, true, -2); }, 8, "eType", ""},
      {"list of BSTRs", [&] { return session.WriteList("L ", strings.Get(), ",", true, -2); }, 8, "pszValues",
       "Unknown type of array passed to WriteList function."},
      {"block of BSTRs", [&] { return session.WriteBinaryBlock(strings.Get(), true, -2); }, 8, "pszValues",
       "Unknown type of array passed to WriteList function."},
      {"two dimensions", [&] { return session.WriteList(square.Get(), ",", true, -2); }, 8, "psa",
       "SAFEARRAY is not one-dimensional."},
      {"one-based", [&] { return session.WriteBinaryBlock(oneBased.Get(), true, -2); }, 8, "psa",
       "SAFEARRAY is not zero-based."},
      {"null array", [&] { return session.WriteList(nullptr, ",", true, -2); }, 22, "SAFEARRAY is NULL.", ""},
      {"null elements",
       [&] { return session.WriteList(static_cast<const double*>(nullptr), 2, ",", true, -2); }, 22,
       "pValues", ""},
      {"negative count", [&] { return session.WriteBinaryBlock(d, -1, true, -2); }, 8, "count", ""},
      {"block of 1e9 bytes", [&] { return session.WriteBinaryBlock("ARB ", d, 125'000'000, true, -2); }, 8,
       "count", "A binary block carries at most 999999999 data bytes."},
      {"null list after a command",
       [&] { return session.WriteList("L ", static_cast<const int16_t*>(nullptr), 1, ",", true, -2); }, 22,
       "pValues", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reporter.Clear();
    EXPECT_EQ(c.call(), FakeErrorReporter::HResultOf(c.message));
    ASSERT_EQ(reporter.Reports().size(), 1u);
    EXPECT_EQ(reporter.Last().id, c.message);
    EXPECT_THAT(reporter.Last().insertions, ::testing::Contains(c.parameter));
    EXPECT_EQ(reporter.Last().extra, c.extra);
  }
  // More bytes than the array holds.
  EXPECT_EQ(session.WriteBytes(bytes.Get(), 3, nullptr, true, -2), E_INVALIDARG);
  ASSERT_THAT(session.FlushWrite(true, -2), Succeeds());
  // After the flush, nothing appears on the device, so no refused call left output in the write
  // buffer; none of them polled either.
  EXPECT_THAT(device.Writes(), IsEmpty());
  EXPECT_EQ(poller.polls, 0);
}

TEST_F(TypedIoSession, ShortBlockHeaderIsReportedAndNothingIsRead) {
  // The header promises five length digits, but only three follow before the line feed; read stays
  // -1 and there is no poll.
  device.Arrive("#5123\n");
  int32_t values[4] = {};
  int read = -1;
  EXPECT_EQ(session.ReadBinaryBlock(values, 4, &read, false, true, kIoKeepTimeout),
            FakeErrorReporter::HResultOf(23));
  EXPECT_EQ(read, -1);
  EXPECT_EQ(poller.polls, 0);
}

}  // namespace

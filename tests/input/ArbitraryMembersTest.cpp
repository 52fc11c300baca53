// The arbitrary I-V characteristic (ITorvaneOrx4nInputArbitary): the block's value conversions byte by byte,
// SetData and GetData on a recording device (exact block bytes, refusals before any I/O, the caller's array
// filled or made), the rows with default hooks, simulation and the model gate, and the main path against the
// instrument simulator over TCP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "InputFixture.h"
#include "WireInput.h"
#include "include/TorvaneOrx4n.h"
#include "input/ArbitraryMembers.h"
#include "platform/com/SafeArray.h"
#include "support/HResults.h"

namespace {

using orx::input::arbitrary::IvNumberOf;
using orx::input::arbitrary::IvValueOf;
using orx::input::arbitrary::PutIvValue;
using orxtest::FailsWith;
using orxtest::HexHr;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using orxtest::kInvalidValue;
using orxtest::kModelNotSupported;
using orxtest::kNotInitialized;
using orxtest::kNullPointer;
using orxtest::kUnexpectedResponse;

// Builds a one-dimensional VT_R8 array with the given lower bound, so callers can pass arrays that
// start at index 1 as well as at 0. The data is locked and copied only when there are values, so
// an empty vector gives a zero-length array.
com::SafeArrayPtr Doubles(const std::vector<double>& values, LONG lower = 0) {
  com::SafeArrayPtr array(SafeArrayCreateVector(VT_R8, lower, static_cast<ULONG>(values.size())));
  if (!values.empty()) {
    com::SafeArrayData data(array.Get());
    std::copy(values.begin(), values.end(), static_cast<double*>(data.Data()));
  }
  return array;
}

// Copies the doubles out in index order, using com::ElementCount for the length. A null array
// reads as empty, so a call that made no array compares equal to an empty list.
std::vector<double> Elements(SAFEARRAY* array) {
  if (!array) return {};
  const ULONG count = com::ElementCount(array);
  com::SafeArrayData data(array);
  const auto* first = static_cast<const double*>(data.Data());
  return std::vector<double>(first, first + count);
}

// The bytes of a block value, least significant first.
std::string Bytes(int32_t value) {
  // PutIvValue fills the four-byte buffer, and the buffer is returned as a string so expected
  // messages can be joined, as in Bytes(-1000000) + Bytes(12500000).
  std::array<uint8_t, 4> out{};
  PutIvValue(value, out);
  return std::string(out.begin(), out.end());
}

// --- The value conversions ---

TEST(IvBlock, AValueIsItsNumberInMillionthsRoundedHalvesAwayFromZero) {
  struct Case {
    double x;
    int32_t value;
  };
  // These cases fix the scale and the rounding. 1.5 becomes 1500000. 5e-7 is half a millionth and
  // rounds away from zero to 1, and -2.5e-6 rounds to -3. The two extremes land exactly on
  // INT32_MAX and INT32_MIN.
  const Case cases[] = {
      {1.5, 1500000}, {0.25, 250000},           {12.5, 12500000},          {-1, -1000000}, {0, 0},
      {5e-7, 1},      // 0.5 millionths
      {-2.5e-6, -3},  // -2.5 millionths
      {1.4e-6, 1},    {2147.483647, INT32_MAX}, {-2147.483648, INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    // The 12345 sentinel shows that success overwrites the output and that a refusal leaves it
    // untouched.
    int32_t value = 12345;
    EXPECT_TRUE(IvValueOf(c.x, &value));
    EXPECT_EQ(value, c.value);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 2147.4836475 is INT32_MAX plus half a millionth, so rounding away from zero would give
  // 2147483648, which does not fit. The same holds for -2147.4836485 below INT32_MIN. NaN and both
  // infinities are refused as well.
  for (const double x : {2148.0, -2148.0, 2147.4836475, -2147.4836485, 1e300, nan, inf, -inf}) {
    SCOPED_TRACE(x);
    int32_t value = 12345;
    EXPECT_FALSE(IvValueOf(x, &value));
    EXPECT_EQ(value, 12345);
  }
}

TEST(IvBlock, ValuesTravelLeastSignificantByteFirstAndReadBackSigned) {
  struct Case {
    int32_t value;
    std::array<uint8_t, 4> bytes;
  };
  // 167772160 is chosen so that its last byte is the line-feed code, which the SetData case below
  // relies on.
  const Case cases[] = {
      {1500000, {0x60, 0xE3, 0x16, 0x00}},   {250000, {0x90, 0xD0, 0x03, 0x00}},
      {12500000, {0x20, 0xBC, 0xBE, 0x00}},  {-1000000, {0xC0, 0xBD, 0xF0, 0xFF}},
      {-1, {0xFF, 0xFF, 0xFF, 0xFF}},        {INT32_MIN, {0x00, 0x00, 0x00, 0x80}},
      {167772160, {0x00, 0x00, 0x00, 0x0A}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::array<uint8_t, 4> out{};
    PutIvValue(c.value, out);
    EXPECT_EQ(out, c.bytes);
    // IvNumberOf reads the bytes back as a signed value divided by 1e6, so the bytes of 1500000
    // read as 1.5 and the all-ones bytes read as -1e-6.
    EXPECT_EQ(IvNumberOf(c.bytes), c.value / 1e6);
  }
}

// --- SetData ---

TEST(ArbitraryHooks, SetDataSendsTheValuesAsOneBlockAndPolls) {
  struct Case {
    const char* name;
    std::vector<double> values;
    LONG lower;
    std::string message;
  };
  // A message is "ARB:DATA " followed by "#", the digit count of the byte length, the length, four
  // bytes per value and one "\n". Two values make 8 bytes and "#18", and three make 12 bytes and
  // "#212". Every element is sent whatever the array's lower bound. The first string gets an
  // explicit length because it contains NUL bytes.
  const Case cases[] = {
      {"two", {1.5, 0.25}, 0, std::string("ARB:DATA #18\x60\xE3\x16\x00\x90\xD0\x03\x00\n", 21)},
      {"negative", {-1, 12.5}, 0, "ARB:DATA #18" + Bytes(-1000000) + Bytes(12500000) + "\n"},
      {"lower bound 1",
       {0.000001, -0.000001, 0},
       1,
       "ARB:DATA #212" + Bytes(1) + Bytes(-1) + Bytes(0) + "\n"},
      // The last data byte is a line feed; the terminator still follows it, once.
      {"line feed last", {167.77216}, 0, std::string("ARB:DATA #14\x00\x00\x00\x0A\n", 17)},
  };
  inputtest::WireInput wire;
  com::ComPtr<ITorvaneOrx4nInputArbitary> arb = wire.Face<ITorvaneOrx4nInputArbitary>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from Forget, so the expectations of one message and one poll apply to that
    // case alone.
    wire.Forget();
    com::SafeArrayPtr values = Doubles(c.values, c.lower);
    SAFEARRAY* raw = values.Get();
    EXPECT_EQ(HexHr(arb->SetData(&raw)), HexHr(S_OK));
    EXPECT_THAT(wire.device.Messages(), ElementsAre(c.message));
    EXPECT_EQ(wire.poller.polls, 1);
  }
  // A characteristic of many values: the block crosses the session's write buffer.
  std::vector<double> many(5000);
  std::string data;
  for (size_t i = 0; i < many.size(); ++i) {
    // The 5000 values run from -2.5005 in steps of 0.001. At four bytes each they make 20000
    // bytes, a five-digit length, hence the header "#520000".
    many[i] = static_cast<double>(i) * 1e-3 - 2.5005;
    int32_t value = 0;
    ASSERT_TRUE(IvValueOf(many[i], &value));
    data += Bytes(value);
  }
  wire.Forget();
  com::SafeArrayPtr values = Doubles(many);
  SAFEARRAY* raw = values.Get();
  EXPECT_EQ(HexHr(arb->SetData(&raw)), HexHr(S_OK));
  EXPECT_THAT(wire.device.Messages(), ElementsAre("ARB:DATA #520000" + data + "\n"));
}

TEST(ArbitraryHooks, SetDataRefusesWhatItCannotSendBeforeAnyIo) {
  inputtest::WireInput wire;
  com::ComPtr<ITorvaneOrx4nInputArbitary> arb = wire.Face<ITorvaneOrx4nInputArbitary>();
  EXPECT_THAT(
      arb->SetData(nullptr),
      FailsWith(kNullPointer, "TorvaneOrx4n: Null pointer passed for method 'SetData', parameter 'Data'."));

  com::SafeArrayPtr empty = Doubles({});
  com::SafeArrayPtr longs(SafeArrayCreateVector(VT_I4, 0, 2));
  com::SafeArrayPtr floats(SafeArrayCreateVector(VT_R4, 0, 2));
  SAFEARRAYBOUND square[] = {{2, 0}, {2, 0}};
  com::SafeArrayPtr matrix(SafeArrayCreate(VT_R8, 2, square));
  // A null array, an empty one, element types other than VT_R8 and a two-dimensional array are all
  // refused with E_INVALIDARG.
  for (SAFEARRAY* array :
       {static_cast<SAFEARRAY*>(nullptr), empty.Get(), longs.Get(), floats.Get(), matrix.Get()}) {
    SAFEARRAY* raw = array;
    EXPECT_EQ(HexHr(arb->SetData(&raw)), HexHr(E_INVALIDARG));
  }

  struct Case {
    std::vector<double> values;
    const char* shown;
  };
  // A refused value is shown in the message as written. 2148 exceeds the largest convertible
  // number, 2147.483647. The first case shows that one bad value anywhere refuses the whole call.
  const Case cases[] = {
      {{1, 2148}, "2148"},
      {{-2148}, "-2148"},
      {{0.5, std::numeric_limits<double>::quiet_NaN()}, "nan"},
      {{std::numeric_limits<double>::infinity()}, "inf"},
      {{2147.4836475}, "2147.4836475"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    com::SafeArrayPtr values = Doubles(c.values);
    SAFEARRAY* raw = values.Get();
    EXPECT_THAT(arb->SetData(&raw),
                FailsWith(kInvalidValue, std::string("TorvaneOrx4n: Invalid value '") + c.shown +
                                             "' for method 'SetData', parameter 'Data'."));
  }
  // Nothing was sent and nothing was polled after all these refusals, which shows that every check
  // runs before any I/O.
  EXPECT_THAT(wire.device.Sent(), IsEmpty());
  EXPECT_EQ(wire.poller.polls, 0);
}

// --- GetData ---

std::string Block(const std::vector<int32_t>& values) {
  // Builds a reply with the same header rule: three values give "#212" plus 12 bytes plus "\n",
  // and no values give "#10\n".
  std::string data;
  for (const int32_t value : values) data += Bytes(value);
  const std::string length = std::to_string(data.size());
  return "#" + std::to_string(length.size()) + length + data + "\n";
}

TEST(ArbitraryHooks, GetDataFillsTheCallersArrayAtTheBlocksIndicesOrMakesANewOne) {
  struct Case {
    const char* name;
    std::string reply;
    bool callerArray;
    std::vector<double> before;
    LONG lower;
    std::vector<double> after;
  };
  // Without a caller array, GetData makes a zero-based array sized to the block. With one, it
  // keeps the caller's size and fills array index i from block index i. So with lower bound 1,
  // block values 2 and 3 land at indices 1 and 2, block index 0 has no slot, and index 3 keeps its
  // 9.
  const Case cases[] = {
      {"new array", Block({1500000, -1000000, 0}), false, {}, 0, {1.5, -1, 0}},
      {"shorter array", Block({1500000, -1000000, 7}), true, {9, 9}, 0, {1.5, -1}},
      {"longer array", Block({1500000, -1000000, 7}), true, {9, 9, 9, 9, 9}, 0, {1.5, -1, 7e-6, 9, 9}},
      {"lower bound 1", Block({1, 2, 3}), true, {9, 9, 9}, 1, {2e-6, 3e-6, 9}},
      {"all bits set", "#14\xFF\xFF\xFF\xFF\n", false, {}, 0, {-1e-6}},
      {"empty block", "#10\n", false, {}, 0, {}},
  };
  inputtest::WireInput wire;
  com::ComPtr<ITorvaneOrx4nInputArbitary> arb = wire.Face<ITorvaneOrx4nInputArbitary>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire.Forget();
    wire.device.QueueReply(c.reply);
    com::SafeArrayPtr array;
    // Without a caller array, raw stays null, which asks GetData to make the array.
    if (c.callerArray) array = Doubles(c.before, c.lower);
    SAFEARRAY* raw = array.Get();
    EXPECT_EQ(HexHr(arb->GetData(&raw)), HexHr(S_OK));
    if (c.callerArray) {
      EXPECT_EQ(raw, array.Get());
    } else {
      ASSERT_NE(raw, nullptr);
      // The new array is handed to the SafeArrayPtr so it is released when the case ends.
      array.Reset(raw);
      LONG lower = -1;
      EXPECT_EQ(SafeArrayGetLBound(raw, 1, &lower), S_OK);
      EXPECT_EQ(lower, 0);
    }
    EXPECT_THAT(Elements(array.Get()), ElementsAreArray(c.after));
    EXPECT_THAT(wire.device.Messages(), ElementsAre("ARB:DATA?\n"));
    EXPECT_EQ(wire.poller.polls, 1);
  }
}

TEST(ArbitraryHooks, AFailedGetDataLeavesTheCallersArray) {
  inputtest::WireInput wire;
  com::ComPtr<ITorvaneOrx4nInputArbitary> arb = wire.Face<ITorvaneOrx4nInputArbitary>();
  struct Case {
    const char* name;
    std::string reply;
  };
  // One reply has no block header. The other ends before the 8 bytes its header declares. Both
  // fail with E_UNEXPECTED and leave the array pointer and its contents unchanged.
  const Case cases[] = {
      {"no block", "1,2,3\n"},
      {"short block", "#18\x01\x02\x03\n"},
  };
  com::SafeArrayPtr array = Doubles({4, 5});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire.device.QueueReply(c.reply);
    SAFEARRAY* raw = array.Get();
    EXPECT_THAT(arb->GetData(&raw),
                orxtest::FailsWith(E_UNEXPECTED,
                                   "TorvaneOrx4n: Method ITorvaneOrx4nInputArbitary.GetData could not read "
                                   "the binary block of the instrument's reply to ARB:DATA?."));
    EXPECT_EQ(raw, array.Get());
    EXPECT_THAT(Elements(array.Get()), ElementsAre(4, 5));
  }
  // A block whose length is no whole number of values.
  wire.device.QueueReply("#16\x01\x02\x03\x04\x05\x06\n");
  SAFEARRAY* raw = array.Get();
  EXPECT_THAT(arb->GetData(&raw), FailsWith(kUnexpectedResponse, HasSubstr("The I-V block holds 6 bytes")));
  EXPECT_THAT(Elements(array.Get()), ElementsAre(4, 5));

  // An array of another type or shape is refused before anything is sent.
  wire.Forget();
  com::SafeArrayPtr longs(SafeArrayCreateVector(VT_I4, 0, 2));
  SAFEARRAYBOUND square[] = {{2, 0}, {2, 0}};
  com::SafeArrayPtr matrix(SafeArrayCreate(VT_R8, 2, square));
  for (SAFEARRAY* wrong : {longs.Get(), matrix.Get()}) {
    raw = wrong;
    EXPECT_EQ(HexHr(arb->GetData(&raw)), HexHr(E_INVALIDARG));
    EXPECT_EQ(raw, wrong);
  }
  EXPECT_THAT(
      arb->GetData(nullptr),
      FailsWith(kNullPointer, "TorvaneOrx4n: Null pointer passed for method 'GetData', parameter 'Data'."));
  EXPECT_THAT(wire.device.Sent(), IsEmpty());
}

// --- The rows with default hooks ---

TEST(ArbitraryMembers, TheRowsSendTheirTemplates) {
  inputtest::WireInput wire;
  com::ComPtr<ITorvaneOrx4nInputArbitary> arb = wire.Face<ITorvaneOrx4nInputArbitary>();
  // Each row sends its own template. SetMap writes its numbers as given, and put_Response writes
  // scientific notation with fifteen fraction digits. Each of the seven calls polls once, and
  // get_Count parses the reply "+4" as 4.
  EXPECT_EQ(arb->SetMap(3, 12.5, 0.75), S_OK);
  EXPECT_EQ(arb->Apply(), S_OK);
  EXPECT_EQ(arb->Clear(), S_OK);
  EXPECT_EQ(arb->put_Count(-1), S_OK);
  EXPECT_EQ(arb->put_Response(100), S_OK);
  wire.device.QueueReply("+4\n");
  int32_t count = 0;
  EXPECT_EQ(arb->get_Count(&count), S_OK);
  EXPECT_EQ(count, 4);
  wire.device.QueueReply("2.500000E-01\n");
  double response = 0;
  EXPECT_EQ(arb->get_Response(&response), S_OK);
  EXPECT_EQ(response, 0.25);
  EXPECT_THAT(wire.device.Messages(),
              ElementsAre("ARB:MAP 3,12.5,0.75\n", ":ARB:APPL\n", ":ARB:CLE\n", ":ARB:COUN -1\n",
                          ":ARB:RESP 1.000000000000000E+02\n", ":ARB:COUN?\n", ":ARB:RESP?\n"));
  EXPECT_EQ(wire.poller.polls, 7);
}

TEST(ArbitraryMembers, WhileSimulatingCountAndResponseAreCachedAndResponseIsGatedOnThe4NSeries) {
  inputtest::WireInput wire;
  com::ComPtr<ITorvaneOrx4nInputArbitary> arb = wire.Face<ITorvaneOrx4nInputArbitary>();
  // While simulating, Count is served from a cache that starts at 0 and keeps what put_Count
  // stores. get_Response answers 0.
  wire.driver->SetSimulate(true);
  int32_t count = 5;
  EXPECT_EQ(arb->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(arb->put_Count(-1), S_OK);
  EXPECT_EQ(arb->get_Count(&count), S_OK);
  EXPECT_EQ(count, -1);
  double response = 5;
  EXPECT_EQ(arb->get_Response(&response), S_OK);
  EXPECT_EQ(response, 0);

  // With model ORX130N, the null-pointer check still comes before the model gate. Both Response
  // accessors are refused, put_Count still succeeds, and the device sees nothing throughout the
  // test.
  wire.driver->SetModel("ORX130N");
  EXPECT_THAT(arb->get_Response(nullptr),
              FailsWith(kNullPointer,
                        "TorvaneOrx4n: Null pointer passed for method 'get_Response', parameter 'val'."));
  const std::string prefix = "TorvaneOrx4n: Instrument model does not support this feature: ";
  EXPECT_THAT(arb->get_Response(&response), FailsWith(kModelNotSupported, prefix + "get_Response."));
  EXPECT_THAT(arb->put_Response(1), FailsWith(kModelNotSupported, prefix + "put_Response."));
  EXPECT_EQ(arb->put_Count(7), S_OK);
  EXPECT_THAT(wire.device.Sent(), IsEmpty());
}

// --- Against the instrument simulator over TCP ---

class ArbitraryMembersTest : public inputtest::InputFixture {};

TEST_F(ArbitraryMembersTest, TheCharacteristicTravelsAsOneBlockBothWays) {
  orx::sim::ServerOptions server;
  server.model = "ORX650NT";
  StartSimulator(server);
  // With QueryInstrStatus=true, the transcripts below show an "*ESR?" after each command.
  ASSERT_EQ(InitializeOnSimulator(false, false, "QueryInstrStatus=true"), S_OK);
  com::ComPtr<ITorvaneOrx4nInputArbitary> arb;
  ASSERT_EQ(Input()->get_Arbitary(arb.ReleaseAndGetAddressOf()), S_OK);

  ForgetTranscript();
  // The values include one whose last byte is a line feed and INT32_MAX in millionths, and all of
  // them survive the round trip exactly. Six values make 24 bytes, so the header is "#224".
  const std::vector<double> values = {0, 0, 12.5, -0.75, 167.77216, 2147.483647};
  com::SafeArrayPtr array = Doubles(values);
  SAFEARRAY* raw = array.Get();
  ASSERT_EQ(HexHr(arb->SetData(&raw)), HexHr(S_OK));
  SAFEARRAY* read = nullptr;
  ASSERT_EQ(HexHr(arb->GetData(&read)), HexHr(S_OK));
  com::SafeArrayPtr readBack(read);
  EXPECT_THAT(Elements(readBack.Get()), ElementsAreArray(values));
  // The transcript shows the block's bytes escaped: printable ones as they are, a line feed as \n.
  EXPECT_THAT(Sent(), ElementsAre("ARB:DATA #224\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00 \\xbc\\xbe\\x00"
                                  "P\\x8e\\xf4\\xff\\x00\\x00\\x00\\n\\xff\\xff\\xff\\x7f",
                                  "*ESR?", "ARB:DATA?", "*ESR?"));

  // Point by point, then the instrument's default.
  ForgetTranscript();
  // The count read back is the 4 written earlier, even with Clear sent in between.
  ASSERT_EQ(arb->put_Count(4), S_OK);
  ASSERT_EQ(arb->SetMap(3, 12.5, 0.75), S_OK);
  ASSERT_EQ(arb->Apply(), S_OK);
  ASSERT_EQ(arb->Clear(), S_OK);
  int32_t count = 0;
  ASSERT_EQ(arb->get_Count(&count), S_OK);
  EXPECT_EQ(count, 4);
  EXPECT_THAT(Sent(), ElementsAre(":ARB:COUN 4", "*ESR?", "ARB:MAP 3,12.5,0.75", "*ESR?", ":ARB:APPL",
                                  "*ESR?", ":ARB:CLE", "*ESR?", ":ARB:COUN?", "*ESR?"));
}

TEST_F(ArbitraryMembersTest, WhileSimulatingTheMethodsFailWithMessage12) {
  // After a simulated initialization, every method that must talk to the instrument fails with
  // kNotInitialized. GetData leaves the caller's array pointer and its contents as they were.
  ASSERT_EQ(InitializeSimulated(), S_OK);
  com::ComPtr<ITorvaneOrx4nInputArbitary> arb;
  ASSERT_EQ(Input()->get_Arbitary(arb.ReleaseAndGetAddressOf()), S_OK);
  com::SafeArrayPtr array = Doubles({1});
  SAFEARRAY* raw = array.Get();
  EXPECT_EQ(HexHr(arb->Apply()), HexHr(kNotInitialized));
  EXPECT_EQ(HexHr(arb->Clear()), HexHr(kNotInitialized));
  EXPECT_EQ(HexHr(arb->SetMap(1, 1, 1)), HexHr(kNotInitialized));
  EXPECT_EQ(HexHr(arb->SetData(&raw)), HexHr(kNotInitialized));
  EXPECT_EQ(HexHr(arb->GetData(&raw)), HexHr(kNotInitialized));
  EXPECT_EQ(raw, array.Get());
  EXPECT_THAT(Elements(array.Get()), ElementsAre(1));
}

}  // namespace

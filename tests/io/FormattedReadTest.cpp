/*
 * Tests formatted reading of instrument replies. Each ReadCase queues a reply on the fake
 * transport and scans it with a format into destinations that Slots builds from its letters. It
 * then compares the HRESULT, the destinations rendered as text and, on S_IO_MORE_DATA, the part of
 * the reply left unread. Check repeats every case with read buffers of 1 to 10 bytes and of 4096,
 * so a reply split anywhere between transport reads must give the same result. The cases expect
 * "77" for an integer destination the scan leaves alone and "~" for an untouched character buffer.
 * The fixture's fake enum formatter supplies the keywords for the enum conversions.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReadHarness.h"
#include "support/Matchers.h"

namespace {

using orxtest::FailsWithCode;
using orxtest::ReadHarness;
using orxtest::Slots;

constexpr HRESULT kMore = S_IO_MORE_DATA;
// This is the failure the fake formatter returns when the text matches no keyword. The cases
// expect it to come back from the scan unchanged.
constexpr HRESULT kNoKeyword = orxtest::FakeEnumFormatter::kParseFailure;

struct ReadCase {
  std::string reply;
  const char* format;
  const char* slots;  // destination letters, see ReadHarness.h
  HRESULT hr;
  std::string stored;
  std::string rest = "";  // what stays unread when the result is S_IO_MORE_DATA
  // For a buffer, the '#' count goes in as the room available and comes back as the number of
  // characters stored. With 20, "%#s" stores 19 letters and a terminator and writes back 19; with
  // 64, "%#T" stores "L1\n" and writes back 3.
  int32_t hash = 0;       // the starting value of '#' counts
};

class FormattedRead : public ::testing::Test {
 protected:
  // Each entry is an enum name, a value and the keywords that stand for it. VARIANT_BOOL -1
  // answers to "ON" or "1".
  orxtest::FakeEnumFormatter m_enums{{
      {"VARIANT_BOOL", -1, {"ON", "1"}},
      {"VARIANT_BOOL", 0, {"OFF", "0"}},
      {"TorvaneOrx4nRangeTypeEnum", 0, {"LOW"}},
      {"TorvaneOrx4nRangeTypeEnum", 1, {"MED"}},
      {"TorvaneOrx4nRangeTypeEnum", 2, {"HIGH"}},
      {"TorvaneOrx4nGateEnum", 3, {"GATE3"}},
  }};

  // Runs every case with read buffers of 1 to 10 bytes and of 4096, so that
  // every split of the reply between two transport reads is met.
  void Check(const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
      for (int capacity : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 4096}) {
        SCOPED_TRACE(std::string(c.format) + " on \"" + c.reply + "\", read buffer " +
                     std::to_string(capacity));
        ReadHarness h(capacity);
        h.Transport().QueueReply(c.reply);
        Slots slots;
        // c.hash seeds every '#' destination before the scan.
        orx::IoArgList args = slots.Args(c.slots, c.hash);
        EXPECT_EQ(h.Scan(&m_enums, c.format, args), c.hr);
        EXPECT_EQ(slots.Render(c.slots), c.stored);
        // The unread rest is only meaningful when the scan stopped with data still waiting.
        if (c.hr == kMore) {
          EXPECT_EQ(h.Rest(), c.rest);
        }
      }
    }
  }
};

TEST_F(FormattedRead, DriverResponseFormats) {
  Check({
      {"-113,\"Undefined header\"\n", "%d,%$Ct", "iC", S_OK, "-113|\"Undefined header\""},
      {"CC;1\n", "%$C[^;];%d", "Ci", S_OK, "CC|1"},
      {"RUN,2,5\n", "%$C[^,],%d,%d", "Cii", S_OK, "RUN|2|5"},
      {"1.5E+00;2.5E+01\n", "%lf;%lf", "dd", S_OK, "1.5|25"},
      {"0.500\n", "%@3le", "d", S_OK, "0.5"},
      {"1\n", "%{VARIANT_BOOL}[^\n]", "h", S_OK, "-1"},
      {"GATE3\n", "%{TorvaneOrx4nGateEnum}[^\n]", "i", S_OK, "3"},
      {"5,TEXT\n", "%d,%#$Cs", "i#C", S_OK, "5|4|TEXT"},
  });
}

// A reply that runs out before a conversion still succeeds and leaves that destination untouched.
// An empty reply gives the first conversion nothing, and that fails.
TEST_F(FormattedRead, ResponseEndingEarlyLeavesLaterArgumentsAlone) {
  Check({
      {"5\n", "%d,%d", "ii", S_OK, "5|77"},
      {"5,\n", "%d,%d", "ii", S_OK, "5|77"},
      {"", "%d", "i", E_UNEXPECTED, "77"},
      {"\n", "%$Ct", "C", S_OK, ""},
  });
}

// A buffer width counts the terminator: "%10s" stores 9 characters and "%1s" stores none. "T"
// keeps the line feed it stops on, while "s" stops at white space.
TEST_F(FormattedRead, Strings) {
  Check({
      {"ABCDEFGHIJKLMN   XYZ\n", "%10s", "c", kMore, "ABCDEFGHI", "XYZ"},
      {"AB CD\n", "%1s", "c", kMore, "", "CD"},
      {"  ON\nOFF\n", "%$Cs", "C", S_OK, "ON\nOFF"},
      {"L1\nL2\n", "%$CT", "C", kMore, "L1\n", "L2"},
      {"L1\nL2\n", "%#T", "#c", kMore, "3|L1\n", "L2", 64},
      {"L1\n", "%$CT", "C", S_OK, "L1"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ\n", "%#s", "#c", S_OK, "19|ABCDEFGHIJKLMNOPQRS", "", 20},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ\n", "%#$Cs", "#C", S_OK, "26|ABCDEFGHIJKLMNOPQRSTUVWXYZ", "", 0},
      {"ABC 7\n", "%*#s%d", "#i", S_OK, "5|7", "", 5},
      {"1 2\n", "%*d %d", "i", S_OK, "2"},
      {"ABCDE\n", "%3c", "c", kMore, "ABC", "DE"},
      {"ABCDE\n", "%#c", "#c", kMore, "2|AB", "CDE", 2},
      {"abc1\n", "%2[a-z]%$Ct", "cC", S_OK, "ab|c1"},
      {"abc1\n", "%$C[a-z]%d", "Ci", S_OK, "abc|1"},
      {"x;y\n", "%$B[^;];%$Bs", "BB", S_OK, "x|y"},
      {"x\n", "%*$Bs", "", S_OK, ""},
  });
}

// Each expects E_INVALIDARG with the buffer left untouched and the '#' count still 0.
TEST_F(FormattedRead, CharacterBuffersNeedAWidth) {
  // Without a width nothing bounds the text; nothing is read.
  Check({
      {"ABC\n", "%s", "c", E_INVALIDARG, "~"},
      {"ABC\n", "%t", "c", E_INVALIDARG, "~"},
      {"ABC\n", "%#s", "#c", E_INVALIDARG, "0|~", "", 0},
      {"abc\n", "%[a-z]", "c", E_INVALIDARG, "~"},
  });
}

// A blank in the format matches any run of white space, including none. A literal that does not
// match fails the scan and leaves later destinations alone.
TEST_F(FormattedRead, Literals) {
  Check({
      {"1  ;  X\n", "%d ; %$Ct", "iC", S_OK, "1| X"},
      {"1;X\n", "%d ; %$Ct", "iC", S_OK, "1|X"},
      {"5%\n", "%d%%", "i", S_OK, "5"},
      {"1;2\n", "%d,%d", "ii", E_UNEXPECTED, "1|77"},
      {"1, 2\n", "%d,%d", "ii", S_OK, "1|2"},  // a number skips white space before it
  });
}

// "%x" takes a lower-case "0x" prefix, but "0X1F" stores 0 and leaves "X1F". A width of 1 on "-5"
// covers only the sign and fails. Each size rejects values out of its range; for "%Id" the cases
// accept 9223372036854775806 and refuse 9223372036854775807.
TEST_F(FormattedRead, Integers) {
  Check({
      {"0x1F\n", "%x", "i", S_OK, "31"},
      {"1f\n", "%x", "i", S_OK, "31"},
      {"0X1F\n", "%x%$Ct", "iC", S_OK, "0|X1F"},
      {"17\n", "%o", "i", S_OK, "15"},
      {"010\n", "%i", "i", S_OK, "10"},
      {"+5\n", "%d", "i", S_OK, "5"},
      {"-5\n", "%1d", "i", E_UNEXPECTED, "77"},
      {"12345\n", "%3d%d", "ii", S_OK, "123|45"},
      {"0x1F\n", "%2x", "i", E_UNEXPECTED, "77"},
      {"-\n", "%d", "i", E_UNEXPECTED, "77"},
      {"0x\n", "%x", "i", E_UNEXPECTED, "77"},
      {"X\n", "%d", "i", E_UNEXPECTED, "77"},
      {"2.5E+01\n", "%d%$Ct", "iC", S_OK, "2|.5E+01"},
      {"255\n", "%bd", "b", S_OK, "255"},
      {"-1\n", "%bd", "b", E_UNEXPECTED, "77"},
      {"256\n", "%bd", "b", E_UNEXPECTED, "77"},
      {"-32768\n", "%hd", "h", S_OK, "-32768"},
      {"32768\n", "%hd", "h", E_UNEXPECTED, "77"},
      {"-2147483648\n", "%d", "i", S_OK, "-2147483648"},
      {"2147483648\n", "%d", "i", E_UNEXPECTED, "77"},
      {"9223372036854775806\n", "%Id", "I", S_OK, "9223372036854775806"},
      {"9223372036854775807\n", "%Id", "I", E_UNEXPECTED, "77"},
      {"99999999999999999999999\n", "%Id", "I", E_UNEXPECTED, "77"},
      {"5\n", "%*d", "", S_OK, ""},
  });
}

// An "@" form takes IEEE 488 numbers: "2.5E+01" gives 25, and "-1.9" into a 16-bit integer gives
// -1. "#H", "#B" and "#Q" prefixes give hexadecimal, binary and octal, a lower-case "#h" or a
// prefix with no digits fails, and the target range still applies ("#H100" into a byte).
TEST_F(FormattedRead, IntegersInIeee488Forms) {
  Check({
      {"2.5E+01\n", "%@3d", "i", S_OK, "25"},
      {"-1.9\n", "%@2hd", "h", S_OK, "-1"},
      {"255.5\n", "%@1bd", "b", E_UNEXPECTED, "77"},
      {"3E+09\n", "%@3d", "i", E_UNEXPECTED, "77"},
      {"#HFF\n", "%@Hbd", "b", S_OK, "255"},
      {"#H100\n", "%@Hbd", "b", E_UNEXPECTED, "77"},
      {"  #B101,#Q17\n", "%@Bd,%@Qd", "ii", S_OK, "5|15"},
      {"#h1F\n", "%@Hd", "i", E_UNEXPECTED, "77"},
      {"#H\n", "%@Hd", "i", E_UNEXPECTED, "77"},
      {"#HFF\n", "%@Hlf", "d", S_OK, "255"},
      {"#H7FFFFFFF\n", "%@Hlf", "d", E_UNEXPECTED, "77"},
  });
}

// A trailing "e" or "E" with no exponent digits is left off the number. Overflow fails, while
// "1e-999" reads as 0 for a double, but 1e-40 into a float is refused. "%3lf" on "1.25" stops
// after "1.2".
TEST_F(FormattedRead, Reals) {
  Check({
      {"1.5\n", "%lf", "d", S_OK, "1.5"},
      {"1.5,\n", "%lf", "d", kMore, "1.5", ","},
      {"5.\n", "%lf", "d", S_OK, "5"},
      {".5\n", "%lf", "d", S_OK, "0.5"},
      {"+1e5\n", "%lf", "d", S_OK, "1e+05"},
      {"1e\n", "%lf", "d", S_OK, "1"},
      {"1.5E\n", "%lf", "d", S_OK, "1.5"},
      {"-.e\n", "%lf", "d", E_UNEXPECTED, "77"},
      {"1e999\n", "%lf", "d", E_UNEXPECTED, "77"},
      {"1e-999\n", "%lf", "d", S_OK, "0"},
      {"1e-40\n", "%f", "f", E_UNEXPECTED, "77"},
      {"0\n", "%f", "f", S_OK, "0"},
      {"3.5E+38\n", "%f", "f", E_UNEXPECTED, "77"},
      {"1.25\n", "%3lf%$Ct", "dC", S_OK, "1.2|5"},
  });
}

// "q" needs single quotes and "Q" double quotes, and a bare keyword is refused by both. Enum names
// are case-sensitive. A keyword must match the whole word, so "OFFSET" is not "OFF".
TEST_F(FormattedRead, EnumKeywords) {
  Check({
      {"'HIGH'\n", "%{TorvaneOrx4nRangeTypeEnum}qs", "i", kNoKeyword, "77"},
      {"\"HIGH\"\n", "%{TorvaneOrx4nRangeTypeEnum}Qs", "i", S_OK, "2"},
      {"HIGH\n", "%{TorvaneOrx4nRangeTypeEnum}qs", "i", kNoKeyword, "77"},
      {"  MED LOW\n", "%{TorvaneOrx4nRangeTypeEnum}s%{TorvaneOrx4nRangeTypeEnum}s", "ii", S_OK, "1|0"},
      {"ON\nX\n", "%{VARIANT_BOOL}[^\n]", "h", kMore, "-1", "\nX"},
      // A reply longer than every keyword is no keyword, not its first letters.
      {"OFFSET\n", "%{VARIANT_BOOL}[^\n]", "h", kNoKeyword, "77"},
      {"OFFSET\n", "%{VARIANT_BOOL}s", "h", kNoKeyword, "77"},
      {"ONE\n", "%{variant_bool}s", "h", kNoKeyword, "77"},
      {"ON \n", "%{VARIANT_BOOL}s", "h", kMore, "-1", " "},
      {"XYZ\n", "%{TorvaneOrx4nFunctionEnum}[^\n]", "i", kNoKeyword, "77"},
  });
}

// With no formatter every enum conversion fails before taking any argument, so both stay in the
// list.
TEST_F(FormattedRead, EnumConversionsNeedTheFormatter) {
  for (const char* format : {"%{VARIANT_BOOL}s", "%{VARIANT_BOOL}[^\n]", "%{VARIANT_BOOL},$Ss"}) {
    SCOPED_TRACE(format);
    ReadHarness h;
    h.Transport().QueueReply("ON\n");
    int16_t value = 5;
    SAFEARRAY* psa = nullptr;
    orx::IoArgList args{&value, &psa};
    EXPECT_THAT(h.Scan(nullptr, format, args), FailsWithCode(E_INVALIDARG));
    EXPECT_EQ(args.Remaining(), 2u);
  }
}

TEST_F(FormattedRead, WrongDestinationsAreRefused) {
  Check({
      {"5\n", "%d", "h", E_INVALIDARG, "77"},  // int16_t* for a 32-bit conversion
      {"5\n", "%lf", "f", E_INVALIDARG, "77"},
      {"5\n", "%hd", "i", E_INVALIDARG, "77"},
      {"5\n", "%#s", "c", E_INVALIDARG, "~"},  // a buffer where the count belongs
      {"AB\n", "%$Cs", "c", E_INVALIDARG, "~"},
      {"AB\n", "%$Bs", "C", E_INVALIDARG, "~"},
      {"5\n", "%d", "", E_INVALIDARG, ""},
  });
  ReadHarness h;
  h.Transport().QueueReply("5\n");
  // A null destination pointer is refused even though the type matches.
  orx::IoArgList args{static_cast<int32_t*>(nullptr)};
  EXPECT_THAT(h.Scan(nullptr, "%d", args), FailsWithCode(E_INVALIDARG));
  orx::IoArgList none;
  // A null reader is refused. An empty format with no arguments succeeds, and a bad format fails
  // with E_UNEXPECTED even when no argument is given.
  EXPECT_THAT(CFormattedIo::VScanf(nullptr, nullptr, "%d", none), FailsWithCode(E_INVALIDARG));
  EXPECT_THAT(h.Scan(nullptr, "", none), orxtest::Succeeds());
  EXPECT_THAT(h.Scan(nullptr, "%k", none), FailsWithCode(E_UNEXPECTED));
}

// The transport's error code comes back as it is, and the destination keeps its 77.
TEST_F(FormattedRead, ReadFailuresPassThrough) {
  ReadHarness h;
  h.Transport().FailNextRead(orxtest::FakeTransport::kTimeout);
  int32_t value = 77;
  orx::IoArgList args{&value};
  EXPECT_THAT(h.Scan(nullptr, "%d", args), FailsWithCode(orxtest::FakeTransport::kTimeout));
  EXPECT_EQ(value, 77);
}

}  // namespace

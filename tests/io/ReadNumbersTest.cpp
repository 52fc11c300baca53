#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "ReadHarness.h"
#include "io/engine/ReadEngine.h"
#include "io/engine/StringReader.h"
#include "support/Matchers.h"

namespace {

using orx::fmt::kMaxNumberText;
using orxtest::FailsWithCode;
using orxtest::LendingReply;
using orxtest::ReadHarness;
using orxtest::Slots;
using orxtest::Succeeds;

constexpr HRESULT kMore = S_IO_MORE_DATA;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

struct ReadCase {
  std::string reply;
  const char* format;
  const char* slots;
  HRESULT hr;
  std::string stored;
  std::string rest = "";
  int32_t hash = 0;
  bool swap = true;  // the buffer's byte-swap option
};

class ReadNumbers : public ::testing::Test {
 protected:
  orxtest::FakeEnumFormatter m_enums{{
      {"VARIANT_BOOL", -1, {"ON"}},
      {"VARIANT_BOOL", 0, {"OFF"}},
      {"TorvaneOrx4nGateEnum", 3, {"GATE3"}},
      {"TorvaneOrx4nGateEnum", 4, {"GATE4"}},
  }};

  // Every case with read buffers of 1 to 10 bytes and of 4096.
  void Check(const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
      for (int capacity : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 4096}) {
        SCOPED_TRACE(std::string(c.format) + " on \"" + c.reply + "\", read buffer " +
                     std::to_string(capacity));
        ReadHarness h(capacity);
        (void)h.Buffer().SetOption(c.swap);
        h.Transport().QueueReply(c.reply);
        Slots slots;
        orx::IoArgList args = slots.Args(c.slots, c.hash);
        EXPECT_EQ(h.Scan(&m_enums, c.format, args), c.hr);
        EXPECT_EQ(slots.Render(c.slots), c.stored);
        if (c.hr == kMore) {
          EXPECT_EQ(h.Rest(), c.rest);
        }
      }
    }
  }
};

TEST_F(ReadNumbers, NumberLists) {
  Check({
      {"1.5,2.5\n", "%#,$Sle", "#S", S_OK, "2|R8[1.5,2.5]"},
      {"1.000E+00,2.500E-01\n", "%@3(,)$Sle", "S", S_OK, "R8[1,0.25]"},
      {"1,2,3,4\n", "%,3d", "A", kMore, "1,2,3,77,77,77,77,77,", "4"},
      {"1 , 2\n", "%,$Sd", "S", S_OK, "I4[1,2]"},
      {"1,2;3\n", "%,$Slf%d", "Si", S_OK, "R8[1,2]|3"},
      {"1,2,\n", "%,$Sd", "S", S_OK, "I4[1,2]"},
      {"1 2 3\n", "%(s)3d", "A", S_OK, "1,2,3,77,77,77,77,77,"},
      {"1;2:3\n", "%(;:)$Shd", "S", S_OK, "I2[1,2,3]"},
      {"7,8\n", "%#,$SId", "#S", S_OK, "2|I8[7,8]"},
      {"255,0\n", "%,$Sbd", "S", S_OK, "UI1[255,0]"},
      {"1.5,2\n", "%,$Sf", "S", S_OK, "R4[1.5,2]"},
      {"#H10,#HFF\n", "%@H,$Sd", "S", S_OK, "I4[16,255]"},
      {"1,2,3\n", "%,#d", "#A", kMore, "2|1,2,77,77,77,77,77,77,", "3", 2},
      {"1,2,3\n", "%*,$Sd", "", S_OK, ""},
      {"x\n", "%,$Sd", "S", E_UNEXPECTED, "null"},
      {"1,x\n", "%,$Sd", "S", E_UNEXPECTED, "null"},  // the collected elements are dropped
      {"1,2\n", "%,lf", "D", E_UNEXPECTED, "77,77,77,77,77,77,77,77,", ""},
      {"256\n", "%,$Sbd", "S", E_UNEXPECTED, "null"},
  });
}

TEST_F(ReadNumbers, StringAndEnumLists) {
  Check({
      {"TRIGOUT,DIGITAL0\n", "%(,)$S$Bs", "S", S_OK, "BSTR[TRIGOUT,DIGITAL0]"},
      {"TRIGOUT, DIGITAL0\n", "%(,)$S$Bs", "S", S_OK, "BSTR[TRIGOUT, DIGITAL0]"},
      {"\"A,B\", \"C\"\n", "%(,)$S$BQs", "S", S_OK, "BSTR[A,B,C]"},
      {"'A',B\n", "%(,)$S$Bqs", "S", S_OK, "BSTR['A',]"},  // outside quotes nothing is kept
      {"ON, OFF\n", "%{VARIANT_BOOL}(,)$Ss", "S", S_OK, "I2[-1,0]"},
      {"GATE4,GATE3\n", "%{TorvaneOrx4nGateEnum},$Ss", "S", S_OK, "I4[4,3]"},
      {"GATE4,GATE3\n", "%{TorvaneOrx4nGateEnum},2s", "A", S_OK, "4,3,77,77,77,77,77,77,"},
      {"ON,MAYBE\n", "%{VARIANT_BOOL},$Ss", "S", orxtest::FakeEnumFormatter::kParseFailure, "null"},
      {"\n", "%(,)$S$Bs", "S", S_OK, "BSTR[]"},
      {"a,b,c\n", "%,2$Cs", "L", kMore, "a,b,~,~,", "c"},
      {"a b  c\n", "%(s)3$Bs", "W", S_OK, "a,b,c,"},
      {"abc,defghij\n", "%5,3s", "P", kMore, "abc,defgh,,", "ij"},
      {"abc\n", "%,3s", "P", E_UNEXPECTED, ",,,"},
      {"a,b\n", "%,$S$Cs", "S", E_UNEXPECTED, "null"},
      {"a,b\n", "%#(,)$S$Bs", "#S", S_OK, "2|BSTR[a,b]"},
  });
}

TEST_F(ReadNumbers, EnumListNeedsTheFormatter) {
  ReadHarness h;
  h.Transport().QueueReply("ON\n");
  SAFEARRAY* psa = nullptr;
  orx::IoArgList args{&psa};
  EXPECT_THAT(h.Scan(nullptr, "%{VARIANT_BOOL},$Ss", args), FailsWithCode(E_INVALIDARG));
  EXPECT_EQ(psa, nullptr);
}

TEST_F(ReadNumbers, SafeArrayOfTheCallerIsReplacedOnlyOnSuccess) {
  ReadHarness h;
  h.Transport().QueueReply("1,x\n");
  SAFEARRAY* old = SafeArrayCreateVector(VT_I4, 0, 1);
  SAFEARRAY* psa = old;
  orx::IoArgList args{&psa};
  EXPECT_THAT(h.Scan(nullptr, "%,$Sd", args), FailsWithCode(E_UNEXPECTED));
  EXPECT_EQ(psa, old);
  h.Transport().QueueReply("4,5\n");
  ASSERT_THAT(h.Buffer().FlushRead(), Succeeds());
  orx::IoArgList again{&psa};
  EXPECT_THAT(h.Scan(nullptr, "%,$Sd", again), Succeeds());
  EXPECT_EQ(orxtest::SafeArrayText(psa), "I4[4,5]");
  EXPECT_THAT(SafeArrayDestroy(psa), Succeeds());
}

TEST_F(ReadNumbers, BlocksTheDriverReads) {
  const std::string oneMinusTwo = Bytes({0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE});
  Check({
      {"#18" + oneMinusTwo + "\n", "%#$Slb", "#S", S_OK, "2|I4[1,-2]"},
      {"#18" + oneMinusTwo + "\n", "%$Slb", "S", S_OK, "I4[16777216,-16777217]", "", 0, false},
      {"#16" + Bytes({0, 1, 0, 2, 0, 3}) + "\n", "%#hb", "#H", S_OK, "2|1,2,77,77,77,77,77,77,", "", 2},
      {"#14" + Bytes({0, 1, 0, 2}) + "\n", "%#hb", "#H", S_OK, "2|1,2,77,77,77,77,77,77,", "", 8},
      {"#14" + Bytes({0, 1, 0, 2}) + "\n", "%1hb%$Ct", "HC", S_OK, "1,77,77,77,77,77,77,77,|~"},
      {"#0" + Bytes({0, 1, 0, 2}) + "\n", "%#hb", "#H", S_OK, "2|1,2,77,77,77,77,77,77,", "", 8},
      {"#0" + Bytes({0, 1, 0, 2}) + "\n", "%hb", "H", E_UNEXPECTED, "77,77,77,77,77,77,77,77,"},
      {"#0" + Bytes({0, 1}) + "\n", "%$Shb", "S", E_OUTOFMEMORY, "null"},
      {"#10\n", "%#$Sb", "#S", S_OK, "0|UI1[]"},
      {"#3100" + std::string(100, 'x') + "\n", "%*b%$Ct", "C", S_OK, "~"},
      {"#16" + std::string(6, 'x') + "\n", "%*#hb", "#", S_OK, "3", "", 1},
      {"#0" + std::string(6, 'x') + "\n", "%*#hb", "#", S_OK, "3", "", 4},
      {"#15ABCDE;7\n", "%#b;%d", "#Yi", S_OK, "3|65,66,67,77,77,77,77,77,|7", "", 3},
      {"#18" + Bytes({0x3F, 0xF0, 0, 0, 0, 0, 0, 0}) + "\n", "%$SZb", "S", S_OK, "R8[1]"},
      {"#14" + Bytes({0x3F, 0xC0, 0, 0}) + "\n", "%$Szb", "S", S_OK, "R4[1.5]"},
      {Bytes({1, 2, 3}), "%!ol$Shy", "S", S_OK, "I2[513]"},
      {Bytes({1, 2, 3, 4, 5}), "%$Shy", "S", S_OK, "I2[258,772]"},
      {Bytes({1, 2, 3, 4}) + "\n", "%2!olhy", "H", S_OK, "513,1027,77,77,77,77,77,77,"},
      {Bytes({1, 2, 3, 4}) + ",\n", "%2hy,", "H", S_OK, "258,772,77,77,77,77,77,77,"},
      {"xyz\n", "%*#y", "#", S_OK, "0", "", -1},
  });
}

TEST_F(ReadNumbers, HostileReplies) {
  Check({
      // Block headers: digits only, the length under the cap, the data whole.
      {"#A12\n", "%$Sb", "S", E_UNEXPECTED, "null"},
      {"#2A1" + std::string(10, 'x') + "\n", "%$Sb", "S", E_UNEXPECTED, "null"},
      {"#-5xxxxx\n", "%$Sb", "S", E_UNEXPECTED, "null"},
      {"#C1234567890123456789\n", "%$Sb", "S", E_UNEXPECTED, "null"},
      {"#99999999999999999999\n", "%$Sb", "S", E_UNEXPECTED, "null"},
      {"#9999999999\n", "%4b", "c", E_UNEXPECTED, "~"},
      {"#867108865\n", "%$Sb", "S", E_UNEXPECTED, "null"},
      {"#15AB\n", "%$Sb", "S", E_UNEXPECTED, "null"},
      {"#15AB\n", "%#b", "#Y", E_UNEXPECTED, "4|77,77,77,77,77,77,77,77,", "", 4},
      {"#15AB\n", "%*b", "", E_UNEXPECTED, ""},
      {"#3", "%$Sb", "S", E_UNEXPECTED, "null"},
      {"#", "%$Sb", "S", E_UNEXPECTED, "null"},
      {"x#14abcd\n", "%$Sb", "S", E_UNEXPECTED, "null"},
      // Replies that end inside a number.
      {"-", "%d", "i", E_UNEXPECTED, "77"},
      {"1.5E", "%lf", "d", S_OK, "1.5"},
      {"#H", "%@Hd", "i", E_UNEXPECTED, "77"},
      {"0x", "%x", "i", E_UNEXPECTED, "77"},
      {"1,2,", "%,$Sd", "S", S_OK, "I4[1,2]"},
      {std::string(5000, '7'), "%d", "i", E_UNEXPECTED, "77"},
      // A keyword with more letters is no keyword.
      {"OFFSET\n", "%{VARIANT_BOOL}[^\n]", "h", orxtest::FakeEnumFormatter::kParseFailure, "77"},
  });
}

TEST_F(ReadNumbers, EndlessReplyIsRefusedWithinBoundedMemory) {
  struct Case {
    const char* format;
    const char* slots;
  };
  for (const Case& c :
       {Case{"%$Ct", "C"}, Case{"%*t", ""}, Case{"%$C[^\n]", "C"}, Case{"%d", "i"}, Case{"%!ol$Sy", "S"}}) {
    SCOPED_TRACE(c.format);
    ReadHarness h;
    h.Transport().QueueEndless(c.slots[0] == 'i' ? ' ' : 'A');
    Slots slots;
    orx::IoArgList args = slots.Args(c.slots, 0);
    EXPECT_THAT(h.Scan(nullptr, c.format, args), FailsWithCode(E_UNEXPECTED));
  }
}

TEST_F(ReadNumbers, TypedReadsCheckTheRangeOfTheirType) {
  orxtest::FakeErrorReporter reporter;
  const HRESULT ioError = orxtest::FakeErrorReporter::HResultOf(42);
  EXPECT_THAT(CFormattedIo::ReportReadOverflow<uint8_t>(&reporter, 255.0), Succeeds());
  EXPECT_THAT(CFormattedIo::ReportReadOverflow<uint8_t>(&reporter, 300.0), FailsWithCode(ioError));
  EXPECT_EQ(reporter.Last().extra, "Overflow or underflow reading value of '3.000000e+02' into a BYTE.");
  EXPECT_THAT(CFormattedIo::ReportReadOverflow<int16_t>(&reporter, -32769.0), FailsWithCode(ioError));
  EXPECT_EQ(reporter.Last().extra, "Overflow or underflow reading value of '-3.276900e+04' into a short.");
  EXPECT_THAT(CFormattedIo::ReportReadOverflow<int32_t>(&reporter, 2147483648.0), FailsWithCode(ioError));
  EXPECT_EQ(reporter.Last().extra, "Overflow or underflow reading value of '2.147484e+09' into a long.");
  EXPECT_THAT(CFormattedIo::ReportReadOverflow<float>(&reporter, 1e-39), FailsWithCode(ioError));
  EXPECT_EQ(reporter.Last().extra,
            "Overflow or underflow reading value of '1.000000e-39' into a single-precision float.");
  EXPECT_THAT(CFormattedIo::ReportReadOverflow<float>(&reporter, 0.0), Succeeds());
  EXPECT_EQ(reporter.Reports().size(), 4u);

  ReadHarness h;
  h.Transport().QueueReply("  -2.5E+02\n");
  double d = 0;
  EXPECT_EQ(CFormattedIo::ReadNumber<double>(&h.Buffer(), -1, &d), S_OK);
  EXPECT_EQ(d, -250.0);
  EXPECT_THAT(CFormattedIo::ReadNumber<double>(&h.Buffer(), -1, nullptr), FailsWithCode(E_POINTER));
}

// A buffer that lends its bytes lets the engine scan them in place; whatever
// the views, and whether or not they say that they reach the end of the
// response (as a whole reply in a string does), every read ends as it does
// byte by byte through the session's buffer: the same result, the same
// values, the same bytes left unread.
TEST_F(ReadNumbers, LentBytesReadAsByteByByte) {
  struct Case {
    std::string data;  // the response without its read terminator
    const char* format;
    const char* slots;
    int32_t hash = 0;
  };
  const std::string longNumber(kMaxNumberText + 1, '7');
  const std::vector<Case> cases = {
      {"+1.234567E-01,-2.500000E+02,3E0,.5", "%,#lf", "#D", 8},
      {"1 2  3\t4", "%(s)#d", "#A", 8},
      {"1 , 2 ,3,", "%,#d", "#A", 8},
      {"   \t 42 ,7", "%d,%d", "ii"},
      {"123456", "%3d%d", "ii"},
      {"1.5e+10", "%4lf%lf", "dd"},
      {"1e", "%lf%$Ct", "dC"},
      {"1e+x", "%lf%$Ct", "dC"},
      {"-.,", "%lf,", "d"},
      {"+-1", "%lf", "d"},
      {"0x1F,0X", "%x,%x", "ii"},
      {"0778", "%o%d", "ii"},
      {"#HFF,#Q17,#B101", "%@Hd,%@Qd,%@Bd", "iii"},
      {"2.5E+01;7", "%@1d;%d", "ii"},
      {longNumber, "%lf", "d"},
      // Numbers that end at, before and across the last byte of a view, and
      // at the longest number text.
      {"12,", "%lf%$Ct", "dC"},
      {std::string("12") + '\0', "%lf%$Ct", "dC"},
      {std::string("12\0", 3) + "5", "%lf%$Ct", "dC"},
      {"   ", "%lf", "d"},
      {"-", "%lf", "d"},
      {"1.5;2.5", "%lf;%lf", "dd"},
      {std::string(kMaxNumberText, '7'), "%lf", "d"},
      {std::string(kMaxNumberText, '7') + ",1", "%lf,%lf", "dd"},
      {std::string(kMaxNumberText - 2, ' ') + "12,3", "%lf,%lf", "dd"},
      {longNumber.substr(1) + ",5", "%d,%d", "ii"},
      {std::string(100, ' ') + "5", "%d", "i"},
      {"hello world", "%$Cs %$Ct", "CC"},
      {"abc,def", "%$C[^,],%$Ct", "CC"},
      {"abcdef", "%3c%$Ct", "cC"},
      {"VOLT 1.5 ; CURR 2", "VOLT %lf ; CURR %d", "di"},
      {"a,b,c", "%,#$Cs", "#L", 3},
      {"ON, OFF", "%{VARIANT_BOOL}(,)$Ss", "S"},
      {"GATE3 7", "%{TorvaneOrx4nGateEnum}s %d", "ii"},
      {"", "%lf", "d"},
      {"5", "%d%d", "ii"},
      // Texts that run across many views, stop inside one, end at a width,
      // or reach the longest text a conversion takes (and one byte more).
      {std::string(10000, 'x') + ",y z", "%$C[^,],%$Cs %$Ct", "CCC"},
      {"abcdefghijkl mn", "%5$Cs%$Ct", "CC"},
      {std::string(kMaxTextBytes, 'x'), "%$Ct", "C"},
      {std::string(kMaxTextBytes + 1, 'x'), "%$Ct", "C"},
      {std::string(kMaxTextBytes - 1, 'x') + ",y", "%$C[^,],%$Ct", "CC"},
  };
  for (const Case& c : cases) {
    ReadHarness h;
    h.Transport().QueueReply(c.data + "\n");
    Slots expected;
    orx::IoArgList expectedArgs = expected.Args(c.slots, c.hash);
    const HRESULT hr = h.Scan(&m_enums, c.format, expectedArgs);
    const std::string rest = hr == kMore ? h.Rest() : "";
    // The same scan from another reply must fill the same slots and leave the same rest.
    auto scansAlike = [&](auto& reply) {
      Slots slots;
      orx::IoArgList args = slots.Args(c.slots, c.hash);
      EXPECT_EQ(CFormattedIo::VScanf(&reply, &m_enums, c.format, args), hr);
      EXPECT_EQ(slots.Render(c.slots), expected.Render(c.slots));
      if (hr == kMore) {
        EXPECT_EQ(reply.Rest(), rest);
      }
    };
    for (bool toTheEnd : {false, true}) {
      for (size_t lend : toTheEnd ? std::vector<size_t>{1, 2, 3, 7, 4096}
                                  : std::vector<size_t>{0, 1, 2, 3, 4, 5, 7, 16, 4096}) {
        SCOPED_TRACE(std::string(c.format) + " on \"" + c.data.substr(0, 40) + "\", views of " +
                     std::to_string(lend) + (toTheEnd ? " to the end" : ""));
        LendingReply reply(c.data, lend, toTheEnd);
        scansAlike(reply);
        if (lend >= 4 && c.data.size() >= 4) {
          EXPECT_GT(reply.UsefulViews(), 0);
        }
      }
    }
    SCOPED_TRACE(std::string(c.format) + " on \"" + c.data.substr(0, 40) + "\" from a string");
    CStringReader reply(c.data);
    scansAlike(reply);
  }
}

// The rules of a driver member's reply, against the scanf-like rules of the
// formatted I/O API on the same text. Under member rules a plain decimal
// integer conversion reads an integer in every form an instrument sends (NR1,
// NR2, NR3, signs, either exponent letter, white space before it) and takes
// it only whole and within its type's range; "@3" truncates but checks the
// range; a number text must be complete; what ends a list stays unread for
// the caller to judge. Each case is read through the session's buffer in
// pieces, from a string (as a member's reply is) and from views of every
// size: the same outcome every way.
TEST_F(ReadNumbers, MemberRulesReadNumbersAsInstrumentsSendThem) {
  constexpr HRESULT kNotTaken = E_IO_NUMBER_NOT_TAKEN;
  constexpr HRESULT kIncomplete = E_IO_NUMBER_INCOMPLETE;
  struct Outcome {
    HRESULT hr;
    std::string stored;
    std::string rest = "";  // while more data is pending
  };
  struct Case {
    std::string data;  // the response without its read terminator
    const char* format;
    const char* slots;
    Outcome member;
    Outcome scanf;
  };
  const std::vector<Case> cases = {
      // Whole numbers in every form.
      {"7", "%d", "i", {S_OK, "7"}, {S_OK, "7"}},
      {"-7", "%d", "i", {S_OK, "-7"}, {S_OK, "-7"}},
      {" \t +42", "%d", "i", {S_OK, "42"}, {S_OK, "42"}},
      {"+7.000000E+00", "%d", "i", {S_OK, "7"}, {kMore, "7", ".000000E+00"}},
      {"+7.000000e+00", "%d", "i", {S_OK, "7"}, {kMore, "7", ".000000e+00"}},
      {"-1.5E+01", "%d", "i", {S_OK, "-15"}, {kMore, "-1", ".5E+01"}},
      {"+1.000000E+01", "%d", "i", {S_OK, "10"}, {kMore, "1", ".000000E+01"}},
      {"1.0500E+02", "%d", "i", {S_OK, "105"}, {kMore, "1", ".0500E+02"}},
      {"70E-1", "%d", "i", {S_OK, "7"}, {kMore, "70", "E-1"}},
      {"7.", "%d", "i", {S_OK, "7"}, {kMore, "7", "."}},
      {".7E1", "%d", "i", {S_OK, "7"}, {E_UNEXPECTED, "77"}},
      {"+0.000000E+00", "%d", "i", {S_OK, "0"}, {kMore, "0", ".000000E+00"}},
      {"-0.0", "%d", "i", {S_OK, "0"}, {kMore, "0", ".0"}},
      {"2.147483647E+09", "%d", "i", {S_OK, "2147483647"}, {kMore, "2", ".147483647E+09"}},
      {"-2.147483648E+09", "%d", "i", {S_OK, "-2147483648"}, {kMore, "-2", ".147483648E+09"}},
      {"+1.2E+01", "%i", "i", {S_OK, "12"}, {kMore, "1", ".2E+01"}},
      {"3.2767E+04", "%hd", "h", {S_OK, "32767"}, {kMore, "3", ".2767E+04"}},
      {"2.55E+02", "%bd", "b", {S_OK, "255"}, {kMore, "2", ".55E+02"}},
      {"9.0E+15", "%Id", "I", {S_OK, "9000000000000000"}, {kMore, "9", ".0E+15"}},
      // Fractions, NaN and values out of range: not taken, nothing stored.
      {"7.5", "%d", "i", {kNotTaken, "77"}, {kMore, "7", ".5"}},
      {"75E-1", "%d", "i", {kNotTaken, "77"}, {kMore, "75", "E-1"}},
      // Zeros before the last non-zero digit do not count as trailing ones.
      {"+1.050000E+01", "%d", "i", {kNotTaken, "77"}, {kMore, "1", ".050000E+01"}},
      {"+1.050000E+00", "%d", "i", {kNotTaken, "77"}, {kMore, "1", ".050000E+00"}},
      {"7.0000000000000001", "%d", "i", {kNotTaken, "77"}, {kMore, "7", ".0000000000000001"}},
      {"9.91E+37", "%d", "i", {kNotTaken, "77"}, {kMore, "9", ".91E+37"}},
      {"2147483648", "%d", "i", {kNotTaken, "77"}, {E_UNEXPECTED, "77"}},
      {"2.147483648E+09", "%d", "i", {kNotTaken, "77"}, {kMore, "2", ".147483648E+09"}},
      {"1E+999", "%d", "i", {kNotTaken, "77"}, {kMore, "1", "E+999"}},
      {"3.2768E+04", "%hd", "h", {kNotTaken, "77"}, {kMore, "3", ".2768E+04"}},
      {"-1.0", "%bd", "b", {kNotTaken, "77"}, {E_UNEXPECTED, "77"}},
      // An exponent without digits; what is no number at all.
      {"7e", "%d", "i", {kIncomplete, "77"}, {kMore, "7", "e"}},
      {"7.0E+", "%d", "i", {kIncomplete, "77"}, {kMore, "7", ".0E+"}},
      {"x1", "%d", "i", {E_UNEXPECTED, "77"}, {E_UNEXPECTED, "77"}},
      {"--5", "%d", "i", {E_UNEXPECTED, "77"}, {E_UNEXPECTED, "77"}},
      {"+.E1", "%d", "i", {E_UNEXPECTED, "77"}, {E_UNEXPECTED, "77"}},
      {"", "%d", "i", {E_UNEXPECTED, "77"}, {E_UNEXPECTED, "77"}},
      // What follows the number is the caller's to judge; other bases read as before.
      {"1x", "%d", "i", {kMore, "1", "x"}, {kMore, "1", "x"}},
      {"0x10", "%d", "i", {kMore, "0", "x10"}, {kMore, "0", "x10"}},
      {"1.5", "%x", "i", {kMore, "1", ".5"}, {kMore, "1", ".5"}},
      // The typed form truncates toward zero after its range check.
      {"+1.000000E+00", "%@3d", "i", {S_OK, "1"}, {S_OK, "1"}},
      {"1.9", "%@3d", "i", {S_OK, "1"}, {S_OK, "1"}},
      {"-1.9", "%@3d", "i", {S_OK, "-1"}, {S_OK, "-1"}},
      {"1E+10", "%@3d", "i", {kNotTaken, "77"}, {E_UNEXPECTED, "77"}},
      {"1E", "%@3d", "i", {kIncomplete, "77"}, {S_OK, "1"}},
      {"1x", "%@3d", "i", {kMore, "1", "x"}, {kMore, "1", "x"}},
      // Integers among other conversions, suppressed ones too.
      {"RUN,+3.000000E+00,+1.000000E+01,+0.000000E+00",
       "%$C[^,] ,%d ,%d ,%*d",
       "Cii",
       {S_OK, "RUN|3|10"},
       {E_UNEXPECTED, "RUN|3|77"}},
      {"CURR;+1.000000E+00", "%$C[^;];%d", "Ci", {S_OK, "CURR|1"}, {kMore, "CURR|1", ".000000E+00"}},
      // Reals.
      {"+7.25E+00", "%le", "d", {S_OK, "7.25"}, {S_OK, "7.25"}},
      {"7.25e", "%le", "d", {kIncomplete, "77"}, {S_OK, "7.25"}},
      {"7.25E-", "%lf", "d", {kIncomplete, "77"}, {S_OK, "7.25"}},
      {"+7.25V", "%le", "d", {kMore, "7.25", "V"}, {kMore, "7.25", "V"}},
      // Lists: what ends one stays unread, a separator at the end too.
      {"+1.0,+2.0,+3.0", "%,$Sle", "S", {S_OK, "R8[1,2,3]"}, {S_OK, "R8[1,2,3]"}},
      {"+1.0,+2.0,+3.0V", "%,$Sle", "S", {kMore, "R8[1,2,3]", "V"}, {S_OK, "R8[1,2,3]"}},
      {"+1.0,+2.0,+3.0 V", "%,$Sle", "S", {kMore, "R8[1,2,3]", "V"}, {S_OK, "R8[1,2,3]"}},
      {"1,2,", "%,$Sle", "S", {kMore, "R8[1,2]", ","}, {S_OK, "R8[1,2]"}},
      {"1;2", "%,$Sd", "S", {kMore, "I4[1]", ";2"}, {kMore, "I4[1]", "2"}},
      {"1.5,7.25e", "%,$Sle", "S", {kIncomplete, "null"}, {S_OK, "R8[1.5,7.25]"}},
      {"7.25e", "%@3(,)$Sle", "S", {kIncomplete, "null"}, {S_OK, "R8[7.25]"}},
      {"+1.0E+00,+2.0E+00", "%,$Sd", "S", {S_OK, "I4[1,2]"}, {kMore, "I4[1]", "0E+00,+2.0E+00"}},
      {"1,2.5", "%,$Sd", "S", {kNotTaken, "null"}, {kMore, "I4[1,2]", "5"}},
  };
  for (const Case& c : cases) {
    for (const ReadRules rules : {ReadRules::Member, ReadRules::Scanf}) {
      const bool member = rules == ReadRules::Member;
      const Outcome& want = member ? c.member : c.scanf;
      const std::string what =
          std::string(c.format) + " on \"" + c.data + "\"" + (member ? ", member rules" : ", scanf rules");
      auto expectOutcome = [&](HRESULT hr, const Slots& slots, auto rest) {
        EXPECT_EQ(orxtest::HexHr(hr), orxtest::HexHr(want.hr));
        EXPECT_EQ(slots.Render(c.slots), want.stored);
        if (hr == kMore) {
          EXPECT_EQ(rest(), want.rest);
        }
      };
      for (int capacity : {1, 2, 3, 5, 4096}) {
        SCOPED_TRACE(what + ", read buffer " + std::to_string(capacity));
        ReadHarness h(capacity);
        h.Transport().QueueReply(c.data + "\n");
        Slots slots;
        orx::IoArgList args = slots.Args(c.slots, 0);
        expectOutcome(h.Scan(&m_enums, c.format, args, rules), slots, [&] { return h.Rest(); });
      }
      for (size_t lend : {1, 2, 3, 7, 4096}) {
        for (bool toTheEnd : {false, true}) {
          SCOPED_TRACE(what + ", views of " + std::to_string(lend) + (toTheEnd ? " to the end" : ""));
          LendingReply reply(c.data, lend, toTheEnd);
          Slots slots;
          orx::IoArgList args = slots.Args(c.slots, 0);
          expectOutcome(CFormattedIo::VScanf(&reply, &m_enums, c.format, args, rules), slots,
                        [&] { return reply.Rest(); });
        }
      }
      SCOPED_TRACE(what + " from a string");
      CStringReader reply(c.data);
      Slots slots;
      orx::IoArgList args = slots.Args(c.slots, 0);
      expectOutcome(CFormattedIo::VScanf(&reply, &m_enums, c.format, args, rules), slots,
                    [&] { return std::string(reply.Rest()); });
    }
  }
}

// The typed reads of the session read one number, then go on with the
// buffer's own reads: the number hands back what it took from a view.
TEST_F(ReadNumbers, NumberHandsBackWhatItTookFromAView) {
  LendingReply reply("1.5, 2.5E1", 4096);
  double d = 0;
  EXPECT_EQ(CFormattedIo::ReadNumber<double>(&reply, 100, &d), kMore);
  EXPECT_EQ(d, 1.5);
  char ch = 0;
  EXPECT_EQ(reply.ReadChar(&ch), kMore);
  EXPECT_EQ(ch, ',');
  EXPECT_EQ(CFormattedIo::ReadNumber<double>(&reply, 100, &d), S_OK);
  EXPECT_EQ(d, 25.0);
  EXPECT_GT(reply.UsefulViews(), 0);
}

// Decimal texts: short plain ones, ones at the edges of the exact path
// (digits, powers, exponent digits), long and extreme ones, texts that end
// early, and random decimals with and without exponents.
std::vector<std::string> DecimalTexts() {
  std::vector<std::string> texts = {"12.5",
                                    "-12.5",
                                    "0.1",
                                    "-0",
                                    "0",
                                    "0.0",
                                    ".5",
                                    "5.",
                                    "-.25",
                                    "+7.5",
                                    "1e5",
                                    "1E-5",
                                    "2.5e+01",
                                    "3e22",
                                    "3e23",
                                    "1e-22",
                                    "1e-23",
                                    "9007199254740992",
                                    "9007199254740993",
                                    "1234567890123456789",
                                    "12345678901234567890",
                                    "0.000000000000000000001",
                                    "123456789012345.678",
                                    "1e0005",
                                    "1e00005",
                                    "1.5abc",
                                    "1e",
                                    "1e+",
                                    "4.35",
                                    "0.3",
                                    "2.675",
                                    "1.7976931348623157e308",
                                    "4.9e-324",
                                    "00000000000000000000012.5"};
  std::mt19937_64 random(20261215);
  for (int i = 0; i < 20000; ++i) {
    std::string digits = std::to_string(random() % 10000000000000000000ull).substr(0, 1 + random() % 20);
    const size_t point = random() % (digits.size() + 2);
    if (point <= digits.size()) digits.insert(point, ".");
    if (random() % 2) digits.insert(0, "-");
    if (random() % 3 == 0)
      digits += (random() % 2 ? "e" : "E") + std::to_string(static_cast<int>(random() % 61) - 30);
    texts.push_back(digits);
  }
  return texts;
}

// Short plain decimals take an exact path, all other texts the general
// parser: either way a decimal text reads as strtod reads it, to the bit.
TEST_F(ReadNumbers, DecimalTextsReadAsStrtodReadsThem) {
  for (const std::string& text : DecimalTexts()) {
    SCOPED_TRACE(text);
    char* end = nullptr;
    const double expected = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) continue;
    double value = 0;
    ASSERT_EQ(CFormattedIo::ParseNumber<double>(text, &value, 10), S_OK);
    EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << value << " " << expected;
  }
}

// A reply number that lies whole in the buffer's view is scanned and valued
// in one pass; one read byte by byte, or cut by the end of a view, is
// collected first and parsed after. Every way, it reads as strtod reads it,
// to the bit.
TEST_F(ReadNumbers, ReplyNumbersReadAsStrtodReadsThemInViewsAndByteByByte) {
  for (const std::string& text : DecimalTexts()) {
    char* end = nullptr;
    const double expected = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) continue;
    for (const auto& [reply, lend, toTheEnd] :
         {std::tuple{text + ";\n", size_t{4096}, false}, std::tuple{" " + text, size_t{4096}, true},
          std::tuple{text + "\n", size_t{3}, false}, std::tuple{text + "\n", size_t{0}, false}}) {
      SCOPED_TRACE("\"" + reply + "\" in views of " + std::to_string(lend) + (toTheEnd ? " to the end" : ""));
      LendingReply source(reply, lend, toTheEnd);
      double value = 0;
      orx::IoArgList args{&value};
      ASSERT_TRUE(SUCCEEDED(CFormattedIo::VScanf(&source, nullptr, "%lf", args)));
      EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << value << " " << expected;
    }
  }
}

TEST_F(ReadNumbers, ParseNumberConvertsInEveryBase) {
  struct Case {
    const char* text;
    int base;
    HRESULT hr;
    int64_t value;
  };
  const Case cases[] = {
      {"0x1f", 16, S_OK, 31},
      {"1F", 16, S_OK, 31},
      {"0x", 16, S_OK, 0},
      {"101", 2, S_OK, 5},
      {"777", 8, S_OK, 511},
      {"-12", 10, S_OK, -12},
      {"+", 10, E_UNEXPECTED, 0},
      {"", 10, E_UNEXPECTED, 0},
      {"12abc", 10, S_OK, 12},
      {"9223372036854775807", 10, E_UNEXPECTED, 0},
      {"-9223372036854775808", 10, E_UNEXPECTED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t v = 0;
    EXPECT_EQ(CFormattedIo::ParseNumber<int64_t>(c.text, &v, c.base), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(v, c.value);
    }
  }
  EXPECT_THAT(CFormattedIo::ParseNumber<int32_t>("1", nullptr, 10), FailsWithCode(E_POINTER));
}

}  // namespace

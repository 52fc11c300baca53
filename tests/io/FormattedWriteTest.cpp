/*
 * Tests formatted writing. FormattedWrite formats into a std::string through FormatToString with a
 * fake enum formatter and checks the HRESULT and the exact text. Several tests build the expected
 * text with snprintf over many values, flags, widths and precisions, so the engine must agree with
 * the C library. SessionWrite sends through a CInstrBuffer to a fake transport and checks which
 * line feeds end a message, the byte order of blocks, and that transport failures pass through.
 * Bytes, Vector and BstrVector build raw byte strings and one-dimensional zero-based SAFEARRAYs
 * for the list and block cases.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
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

using orx::IoArgList;
using orxtest::FailsWithCode;
using orxtest::Succeeds;

// This builds a string from byte values so that zero bytes stay inside it, where a string literal
// would end at the first zero.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// This creates a zero-based vector of values.size() elements and copies the raw bytes in, so
// sizeof(T) must match the element size of vt. An empty vector skips the copy.
template <class T>
com::SafeArrayPtr Vector(VARTYPE vt, std::vector<T> values) {
  com::SafeArrayPtr a(SafeArrayCreateVector(vt, 0, static_cast<ULONG>(values.size())));
  if (!values.empty()) std::memcpy(a.Get()->pvData, values.data(), values.size() * sizeof(T));
  return a;
}

// Each element gets its own BSTR built from the UTF-8 text.
com::SafeArrayPtr BstrVector(std::vector<std::string> values) {
  com::SafeArrayPtr a(SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(values.size())));
  auto* slots = static_cast<BSTR*>(a.Get()->pvData);
  for (size_t i = 0; i < values.size(); ++i) slots[i] = com::BstrFromUtf8(values[i]);
  return a;
}

struct Case {
  const char* format;
  IoArgList args;
  HRESULT hr;
  std::string written;
};

class FormattedWrite : public ::testing::Test {
 protected:
  // The first keyword of each entry is the one the cases expect to be written, such as "ON" for
  // -1.
  orxtest::FakeEnumFormatter m_enums{{
      {"TorvaneOrx4nRangeTypeEnum", 0, {"LOW"}},
      {"TorvaneOrx4nRangeTypeEnum", 1, {"MED"}},
      {"TorvaneOrx4nRangeTypeEnum", 2, {"HIGH"}},
      {"VARIANT_BOOL", -1, {"ON", "1"}},
      {"VARIANT_BOOL", 0, {"OFF", "0"}},
      {"TorvaneOrx4nDataFormatEnum", 0, {"VOLT"}},
      {"TorvaneOrx4nDataFormatEnum", 1, {"CURR"}},
      {"TorvaneOrx4nDataFormatEnum", 2, {"POW"}},
  }};

  // Formats into a string (the string writer: block elements in host order).
  HRESULT Format(const std::string& format, IoArgList args, std::string* out) {
    return CFormattedIo::FormatToString(*out, &m_enums, format, std::move(args));
  }

  // Each case: the HRESULT and the exact text written.
  void Check(std::vector<Case>& cases) {
    for (Case& c : cases) {
      SCOPED_TRACE(c.format);
      std::string out;
      // The arguments are moved out, so each Case can be formatted only once. That is why Check
      // takes the cases by non-const reference.
      EXPECT_EQ(Format(c.format, std::move(c.args), &out), c.hr);
      EXPECT_EQ(out, c.written);
    }
  }
};

TEST_F(FormattedWrite, CommandTemplatesAndNumberForms) {
  // The case below stores only the raw BSTR, so seq1 must outlive the cases vector.
  com::Bstr seq1 = com::Bstr::FromUtf8("SEQ1");
  std::vector<Case> cases = {
      {"TRIG:ACQ:COUN %d", {5}, S_OK, "TRIG:ACQ:COUN 5"},
      {":CURR %0.15lg", {0.1}, S_OK, ":CURR 0.1"},
      {"TRIG:ACQ:INT:TIME %0@3.15lg", {0.5}, S_OK, "TRIG:ACQ:INT:TIME 5.000000000000000E-01"},
      {"PROG:STEP%d:DWEL %@3le\n", {2, 0.01}, S_OK, "PROG:STEP2:DWEL 1.000000E-02\n"},
      {"ARB:MAP %d,%0.15lg,%0.15lg", {3, 0.25, 12.0}, S_OK, "ARB:MAP 3,0.25,12"},
      {":PROG:CRE %$BQs", {seq1.Get()}, S_OK, ":PROG:CRE \"SEQ1\""},
      {":CURR:RANG %{TorvaneOrx4nRangeTypeEnum}s", {1}, S_OK, ":CURR:RANG MED"},
      {"INP:SHOR %{VARIANT_BOOL}s", {VARIANT_TRUE}, S_OK, "INP:SHOR ON"},
      {"%@1d / %@2d / %@3d", {7, 7, 7}, S_OK, "7 / 7.000000 / 7.000000E+00"},
      {"%@1lf %@1lf %@1lf %@1lf", {2.5, -2.6, 2.4, -2.5}, S_OK, "3 -3 2 -2"},
      {"%@Hd|%@H8d|%-@H8d|%0@H8d|%@H.4d",
       {255, 255, 255, 255, 255},
       S_OK,
       "#HFF|    #HFF|#HFF    |#H0000FF|#H00FF"},
      {"%@Qd %@Hd", {8, 0}, S_OK, "#Q10 #H0"},
      {"%@Bd|%@B8d|%-@B8d|%0@B8d|%@B.4d", {5, 5, 5, 5, 5}, S_OK, "#B101|   #B101|#B101   |#B000101|#B0101"},
      {"%-6qs|", {"ab"}, S_OK, "'ab'  |"},
      {"%c%c", {'O', 'K'}, S_OK, "OK"},
      {"%*d|", {-5, 42}, S_OK, "42   |"},
      {"%*.*lf", {8, 2, 3.14159}, S_OK, "    3.14"},
      {"%0*d", {5, 42}, S_OK, "00042"},
      {"%bd %hd %Id %ld %x %hx %u",
       {200, -2, int64_t{1} << 40, -7, -1, -1, -1},
       S_OK,
       "200 -2 1099511627776 -7 ffffffff ffff 4294967295"},
      {"%+d % d %05d %-5d| %.3d %.0d|", {5, 5, -42, 42, 7, 0}, S_OK, "+5  5 -0042 42   | 007 |"},
      {"%e %E %g %G %f %+.1f",
       {1234.5, 0.00012, 1e-5, 1e20, -0.5, 2.25},
       S_OK,
       "1.234500e+03 1.200000E-04 1e-05 1E+20 -0.500000 +2.2"},
      {"%@1d", {-3}, S_OK, "-3"},
      {"%@1 5d|%@H 5d|% 5d", {3, 255, 3}, S_OK, "    3| #HFF|    3"},
      {"%@Hd %@Bd", {-1, -1}, S_OK, "#HFFFFFFFF #B11111111111111111111111111111111"},
      {"%@H2d|%0@H2d", {0, 0}, S_OK, "#H0|#H0"},
      {"%@B16d", {5}, S_OK, "           #B101"},
      {"%@HId %@Q.3d", {int64_t{-1}, 8}, S_OK, "#HFFFFFFFFFFFFFFFF #Q010"},
      {"%qs %Qs", {"it's", "say \"hi\""}, S_OK, "'it''s' \"say \"\"hi\"\"\""},
      {"%.3qs", {"abcdef"}, S_OK, "'ab"},
      {"%5s|%-5s|%.2s", {"ab", "ab", "abc"}, S_OK, "   ab|ab   |ab"},
      {"%$Cs %s", {std::string("driver"), std::string("text")}, S_OK, "driver text"},
      {"50%% OK", {}, S_OK, "50% OK"},
      {"{DataFromat}", {}, S_OK, "{DataFromat}"},
      {"", {}, S_OK, ""},
  };
  Check(cases);
}

// The text of a conversion is built on the stack up to a hundred-odd bytes;
// wider fields and longer precisions must come out whole all the same. The C
// library (C locale) says what the plain printf conversions give.
TEST_F(FormattedWrite, WideFieldsAndLongPrecisions) {
  // The 70000-byte buffer holds every expected text here, and snprintf's return value gives its
  // length.
  auto cLibrary = [](const char* format, auto value) {
    std::vector<char> text(70000);
    const int n = std::snprintf(text.data(), text.size(), format, value);
    return std::string(text.data(), static_cast<size_t>(n));
  };
  const std::string longText(300, 'w');
  // The "@" forms are checked by their lengths. "%@H300d" of 255 is 296 blanks plus "#HFF".
  // "%0@Q200d" of 8 puts 196 zeros between "#Q" and "10". "%@B200.150d" of 5 gives 150 digits (147
  // zeros and "101"), then "#B", padded by 48 blanks to 200.
  std::vector<Case> cases = {
      {"%-300d|", {42}, S_OK, cLibrary("%-300d|", 42)},
      {"%0300d", {-42}, S_OK, cLibrary("%0300d", -42)},
      {"%.200x", {255}, S_OK, cLibrary("%.200x", 255)},
      {"%300.150f", {-1.0 / 3}, S_OK, cLibrary("%300.150f", -1.0 / 3)},
      {"%.300e", {1e-300}, S_OK, cLibrary("%.300e", 1e-300)},
      {"%+0250.100lg", {12.5}, S_OK, cLibrary("%+0250.100g", 12.5)},
      {"%.2000f", {1e308}, S_OK, cLibrary("%.2000f", 1e308)},
      {"%200s|%-200.150s|",
       {"ab", longText.c_str()},
       S_OK,
       cLibrary("%200s|", "ab") + cLibrary("%-200.150s|", longText.c_str())},
      {"%300c", {'Z'}, S_OK, cLibrary("%300c", 'Z')},
      {"%.20Qs", {"say \"hi\" to all of them"}, S_OK, "\"say \"\"hi\"\" to all o"},
      {"%@H300d|%-@H130d|",
       {255, 255},
       S_OK,
       std::string(296, ' ') + "#HFF|#HFF" + std::string(126, ' ') + "|"},
      {"%0@Q200d", {8}, S_OK, "#Q" + std::string(196, '0') + "10"},
      {"%@B200.150d", {5}, S_OK, std::string(48, ' ') + "#B" + std::string(147, '0') + "101"},
      {"%@3.180lf", {0.5}, S_OK, "5." + std::string(180, '0') + "E-01"},
  };
  Check(cases);
}

// The g conversion takes short paths for values with few digits, and writes
// their text as it is when the field neither pads nor adds a sign; at every
// precision, for short decimals (the usual settings) near 1 and far from it,
// long decimals, powers of ten at the form switch, subnormals and random bit
// patterns, it must match the C library: "%.*lg" runs the direct path, "%1.*lg"
// (a width that never pads) the same values through the field handling, and
// the precisions written out take their field as parsed.
TEST_F(FormattedWrite, RealsMatchTheCLibraryAtEveryPrecision) {
  std::vector<double> values = {12.5,
                                0.1,
                                1.0 / 3,
                                1e-4,
                                9.9999e-5,
                                1e-5,
                                1.5e-4,
                                100,
                                1e15,
                                1e16,
                                123456789012345.0,
                                999999999999999.0,
                                9.5,
                                0.95,
                                2.5e-300,
                                1e308,
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::max(),
                                0.0,
                                -0.0,
                                std::numeric_limits<double>::infinity()};
  // The fixed seed makes the random values the same on every run.
  std::mt19937_64 random(20261215);
  for (int i = 0; i < 3000; ++i) {
    // Short decimals: an integer from -1000000 to 1000000 divided by 10 to a power from 0 to 11.
    values.push_back(static_cast<double>(static_cast<int64_t>(random() % 2000001) - 1000000) /
                     std::pow(10.0, static_cast<double>(random() % 12)));
    // A random 64-bit pattern read as a double reaches subnormals, infinities and extreme
    // exponents. NaN patterns are left out.
    double bits = 0;
    const uint64_t pattern = random();
    std::memcpy(&bits, &pattern, sizeof bits);
    if (!std::isnan(bits)) values.push_back(bits);
    // Short decimals far from 1, where the exact short path runs out of
    // powers of ten, and long ones that it must leave to the shortest digits.
    const double scale = std::pow(10.0, static_cast<double>(random() % 50) - 25);
    // scale runs from 10^-25 to 10^24, with a short (up to 5-digit) and a long (up to 18-digit)
    // integer for each.
    values.push_back(static_cast<double>(random() % 100000) * scale);
    values.push_back(static_cast<double>(random() % 1000000000000000000ull) * scale);
  }
  for (double value : {0.3, 0.7, 1.1, 2.675, 1e-22, 3e-23, 1.25e-7, 4.35, 0.1 + 0.2, 1e22,
                       9.999999999999999e14, 99999999999999.95, 123456789.123456, 5e-324})
    values.push_back(value);
  // Every value is also tried negated, which covers -0.0 and the sign handling.
  for (const char* conversion : {"%0.15lg", "%lg", "%.3g", "%1.15lg"}) {
    for (double value : values) {
      for (double signed_value : {value, -value}) {
        char expected[400];
        std::snprintf(expected, sizeof expected, conversion, signed_value);
        std::string out;
        // ASSERT stops at the first mismatch, so one wrong path does not flood the log over
        // thousands of values.
        ASSERT_EQ(Format(conversion, {signed_value}, &out), S_OK);
        ASSERT_EQ(out, expected) << conversion << " " << std::hexfloat << signed_value;
      }
    }
  }
  // Here the precision comes from an argument and runs from 0 to 17 for each value. "%015.*lg"
  // drives the zero-padding path.
  for (const char* conversion : {"%.*lg", "%1.*lg", "%+.*G", "%015.*lg"}) {
    for (int precision = 0; precision <= 17; ++precision) {
      for (double value : values) {
        for (double signed_value : {value, -value}) {
          char expected[400];
          std::snprintf(expected, sizeof expected, conversion, precision, signed_value);
          std::string out;
          ASSERT_EQ(Format(conversion, {precision, signed_value}, &out), S_OK);
          ASSERT_EQ(out, expected) << conversion << " " << precision << " " << std::hexfloat << signed_value;
        }
      }
    }
  }
}

// The integer conversions against the C library for every mix of flags,
// width and precision: with a precision, the "0" flag pads with blanks, as
// C does ("%08.3d" of 5 is "     005"), and without one with zeros after
// the sign. A negative precision from "*" counts as none, so zeros pad again.
TEST_F(FormattedWrite, IntegersMatchTheCLibraryUnderEveryFlagWidthAndPrecision) {
  // The engine's size letter, the C library's, and values of that size.
  const struct {
    // The engine's "I" is the 64-bit size, which the C library spells "ll".
    const char* engine;
    const char* c;
    std::vector<int64_t> values;
  } sizes[] = {
      {"", "", {0, 5, -5, 42, -42, 123456, -123456, INT32_MAX, INT32_MIN}},
      {"h", "h", {0, 5, -5, 42, -42, 12345, -12345, INT16_MAX, INT16_MIN}},
      {"I", "ll", {0, 5, -5, int64_t{1} << 40, -(int64_t{1} << 40), INT64_MAX, INT64_MIN}},
  };
  // These include combinations C resolves by rule: "-" overrides "0", and "+" overrides " ".
  const char* const flags[] = {"", "0", "0+", "0 ", "0-", "-0", "+0", "0+ ", "+", " ", "-"};
  const char* const widths[] = {"", "1", "8", "12", "25"};
  const char* const precisions[] = {"", ".0", ".1", ".3", ".10"};
  // One format per size, letter and flags holds every width and precision,
  // each field between bars, so that the test adds few formats to the
  // engine's cache of parsed formats.
  for (const auto& size : sizes) {
    // (The engine's conversions have no "X": upper-case digits are "@H"'s.)
    for (const char letter : {'d', 'i', 'u', 'x', 'o'}) {
      for (const char* flag : flags) {
        std::string engine;
        std::vector<std::string> cFields;
        for (const char* width : widths) {
          for (const char* precision : precisions) {
            const std::string field = std::string("%") + flag + width + precision;
            engine += field + size.engine + letter + "|";
            cFields.push_back(field + size.c + letter + "|");
          }
        }
        // Only the "ll" entry starts with 'l'. For "" the first character is the terminator, and
        // for "h" it is 'h'.
        const bool wide = size.c[0] == 'l';
        for (const int64_t value : size.values) {
          std::string expected;
          for (const std::string& c : cFields) {
            char text[64];
            if (wide)
              std::snprintf(text, sizeof text, c.c_str(), static_cast<long long>(value));
            else
              std::snprintf(text, sizeof text, c.c_str(), static_cast<int>(value));
            expected += text;
          }
          // One argument per field, all with the same value, typed to match the engine's size.
          std::vector<orx::IoArg> args(cFields.size(),
                                       wide ? orx::IoArg(value) : orx::IoArg(static_cast<int32_t>(value)));
          std::string out;
          ASSERT_EQ(Format(engine, IoArgList(std::move(args)), &out), S_OK) << engine << " " << value;
          ASSERT_EQ(out, expected) << engine << " " << value;
        }
      }
    }
  }
  // Width and precision from arguments; -1 is no precision.
  for (const char* format : {"%0*.*d", "%0*.*x", "%+0*.*i", "%0*.*o"}) {
    // -1 for "*" precision counts as no precision, so "0" pads with zeros again. Width 9 is fixed.
    for (const int precision : {-1, 0, 3}) {
      for (const int32_t value : {0, 7, -7}) {
        char expected[64];
        std::snprintf(expected, sizeof expected, format, 9, precision, value);
        std::string out;
        ASSERT_EQ(Format(format, {9, precision, value}, &out), S_OK) << format << " " << precision;
        ASSERT_EQ(out, expected) << format << " " << precision << " " << value;
      }
    }
  }
}

TEST_F(FormattedWrite, FailuresStopAtTheFirstBadConversion) {
  com::Bstr text = com::Bstr::FromUtf8("A\rB");
  const char* none = nullptr;
  // The format is parsed before anything is written, so a bad format writes nothing. An argument
  // error keeps the text written before it, such as "A" and "1|". Text containing a line feed,
  // carriage return or tab, a type mismatch, an out-of-range value and a field wider than
  // kMaxFieldWidth are all refused.
  std::vector<Case> cases = {
      {"AB%k", {}, E_UNEXPECTED, ""},  // a bad format writes nothing at all
      {"AB%", {}, E_UNEXPECTED, ""},
      {"A%sB", {none}, E_INVALIDARG, "A"},
      {"A%$Bs", {static_cast<BSTR>(nullptr)}, E_INVALIDARG, "A"},
      {"%c", {'\0'}, E_UNEXPECTED, ""},
      {"%@1lf", {std::numeric_limits<double>::quiet_NaN()}, E_UNEXPECTED, ""},
      {"%@Hf", {3e9}, E_UNEXPECTED, ""},
      {"%@Bf", {-3e9}, E_UNEXPECTED, ""},
      // Client text may not end or split the command.
      {"PROG:NAME %s", {"A\nB"}, E_INVALIDARG, "PROG:NAME "},
      {"%$BQs", {text.Get()}, E_INVALIDARG, ""},
      {"%$Cs", {std::string("tab\there")}, E_INVALIDARG, ""},
      // A type mismatch is an error, never a reinterpretation.
      {"%d", {1.5}, E_INVALIDARG, ""},
      {"%f", {5}, E_INVALIDARG, ""},
      {"%s", {5}, E_INVALIDARG, ""},
      {"%bd", {256}, E_INVALIDARG, ""},
      {"%d|%d", {1}, E_INVALIDARG, "1|"},
      {"%{VARIANT_BOOL}s", {70000}, E_INVALIDARG, ""},
      // The enum converter's failure comes back unchanged.
      {"X %{TorvaneOrx4nRangeTypeEnum}s", {9}, orxtest::FakeEnumFormatter::kFormatFailure, "X "},
      {"%*d", {kMaxFieldWidth + 1, 1}, E_INVALIDARG, ""},
      // Written out, the same bounds hold.
      {"A%65537d", {1}, E_INVALIDARG, "A"},
      {"%.65537lg", {1.5}, E_INVALIDARG, ""},
  };
  Check(cases);
}

// With no formatter the enum conversion fails without taking its argument, so one stays in the
// list.
TEST_F(FormattedWrite, EnumWithoutFormatterTakesNoArgument) {
  auto values = Vector<int32_t>(VT_I4, {1});
  for (const char* format : {"%{VARIANT_BOOL}s", "%{TorvaneOrx4nGateEnum}s", "%{Gate},1$Ss"}) {
    SCOPED_TRACE(format);
    std::string out;
    IoArgList args{int16_t{-1}};
    CFormattedIo::CCStringWriter writer(&out);
    EXPECT_THAT(CFormattedIo::VPrintf(&writer, nullptr, format, args), FailsWithCode(E_INVALIDARG));
    EXPECT_EQ(args.Remaining(), 1u);
  }
}

// The writer appends to what the string already holds. Two conversions take exactly two of the
// three arguments, and a null writer is refused.
TEST_F(FormattedWrite, AppendsToTheStringAndLeavesTheArgumentsThatFollow) {
  std::string out = "head:";
  IoArgList args{1, 2, 3};
  CFormattedIo::CCStringWriter writer(&out);
  EXPECT_THAT(CFormattedIo::VPrintf(&writer, nullptr, "%d,%d", args), Succeeds());
  EXPECT_EQ(out, "head:1,2");
  EXPECT_EQ(args.Remaining(), 1u);
  EXPECT_THAT(CFormattedIo::VPrintf(nullptr, nullptr, "x", args), FailsWithCode(E_INVALIDARG));
}

TEST_F(FormattedWrite, ListsAndBlocks) {
  const int32_t one23[] = {1, 2, 3};
  const int32_t one2[] = {1, 2};
  const double halves[] = {0.5, 2.0};
  const int64_t wide[] = {int64_t{1} << 40, -1};
  const int16_t shorts[] = {1, 2, 3};
  const float floats[] = {1.5f, -2.0f};
  const uint8_t five[] = {1, 2, 3, 4, 5};
  const char* const names[] = {"A", "B"};
  const std::string strings[] = {"x", "y"};
  std::vector<uint8_t> thousand(1000);
  for (size_t i = 0; i < thousand.size(); ++i) thousand[i] = static_cast<uint8_t>(i);
  auto i4 = Vector<int32_t>(VT_I4, {10, 20});
  auto i4three = Vector<int32_t>(VT_I4, {10, 20, 30});
  auto empty = Vector<int32_t>(VT_I4, {});
  auto bstrs = BstrVector({"A", "B"});
  auto formats = Vector<int32_t>(VT_I4, {0, 1, 2, 2, 1, 0});
  auto arb = Vector<int32_t>(VT_I4, {1, 2, 3});
  auto three = Vector<int16_t>(VT_I2, {1, 2, 3});
  auto bytes = Vector<uint8_t>(VT_UI1, {});
  auto bools = Vector<int16_t>(VT_I2, {-1, 0});
  // A count of 0 on a pointer list writes nothing, while for a SAFEARRAY 0 means every element,
  // and 5 on three elements writes three. "#212" is a definite-length block: the digit count 2,
  // then the byte count 12. With the string writer the elements come out in host byte order, so
  // these bytes assume a little-endian host. "B" writes the indefinite "#0" form and ends it with
  // a line feed. "y" writes bare bytes, big-endian unless "!ol" asks for little-endian.
  std::vector<Case> cases = {
      {"%,3d", {one23}, S_OK, "1,2,3"},
      {"%(;)3d / %(s)3d", {one23, one23}, S_OK, "1;2;3 / 1 2 3"},
      {"%(n)2d", {one2}, S_OK, "1\n2"},
      {"%,$Sd", {i4.Get()}, S_OK, "10,20"},
      {"%,5$Sd / %,2$Sd / %,0$Sd",
       {i4three.Get(), i4three.Get(), i4three.Get()},
       S_OK,
       "10,20,30 / 10,20 / 10,20,30"},
      {"%@3,2lf", {halves}, S_OK, "5.000000E-01,2.000000E+00"},
      {"%,2Id", {wide}, S_OK, "1099511627776,-1"},
      {"%(;)3hd %,2f %+.1,2f", {shorts, floats, floats}, S_OK, "1;2;3 1.500000,-2.000000 +1.5,-2.0"},
      {"%(,)$S$Bqs", {bstrs.Get()}, S_OK, "'A','B'"},
      {"%,2Qs %,*$Cs", {names, 2, strings}, S_OK, "\"A\",\"B\" x,y"},
      {"%{TorvaneOrx4nDataFormatEnum},6$Ss", {formats.Get()}, S_OK, "VOLT,CURR,POW,POW,CURR,VOLT"},
      {"%{VARIANT_BOOL}(;)$Ss", {bools.Get()}, S_OK, "ON;OFF"},
      {"%,0d|%,1d|%,$Sd|", {one23, one23, empty.Get()}, S_OK, "|1||"},
      {"ARB:DATA %$Slb", {arb.Get()}, S_OK, "ARB:DATA #212" + Bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0})},
      {"%5b|%0b|%$Sb", {five, five, bytes.Get()}, S_OK, "#15" + Bytes({1, 2, 3, 4, 5}) + "|#10|#10"},
      {"%3hB", {shorts}, S_OK, "#0" + Bytes({1, 0, 2, 0, 3, 0}) + "\n"},
      {"%2!olhy|%2hy|%2!oly|%2!olly",
       {shorts, shorts, five, one2},
       S_OK,
       Bytes({1, 0, 2, 0}) + "|" + Bytes({0, 1, 0, 2}) + "|" + Bytes({1, 2}) + "|" +
           Bytes({1, 0, 0, 0, 2, 0, 0, 0})},
      {"%5$Shy", {three.Get()}, S_OK, Bytes({0, 1, 0, 2, 0, 3})},
      {"%1000b", {thousand.data()}, S_OK, "#41000" + std::string(thousand.begin(), thousand.end())},
  };
  Check(cases);
}

TEST_F(FormattedWrite, BadListAndBlockArguments) {
  const int32_t one23[] = {1, 2, 3};
  const char* const withNull[] = {"A", nullptr};
  const uint8_t bytes2[] = {1, 2};
  auto r8 = Vector<double>(VT_R8, {1.0});
  auto i2 = Vector<int16_t>(VT_I2, {1});
  com::SafeArrayPtr twoDims;
  {
    // Two dimensions of 2 elements each, lower bound 0. Only one-dimensional arrays are accepted.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    twoDims.Reset(SafeArrayCreate(VT_I4, 2, bounds));
  }
  // Two elements with lower bound 1. The cases expect zero-based arrays, so this is refused.
  com::SafeArrayPtr lowerOne(SafeArrayCreateVector(VT_I4, 1, 2));
  auto bstrs = BstrVector({"A"});
  // A list or raw block without a count, or a quoted SAFEARRAY string list without "$B", is a
  // format error (E_UNEXPECTED). Elements of the wrong size or type are E_INVALIDARG, except that
  // "l" on 32-bit elements is accepted. A null string in a list fails after the strings before it
  // are written.
  std::vector<Case> cases = {
      {"%,d", {one23}, E_UNEXPECTED, ""},
      {"%,Id", {one23}, E_UNEXPECTED, ""},
      {"%b", {one23}, E_UNEXPECTED, ""},
      {"%y", {bytes2}, E_UNEXPECTED, ""},
      {"%y", {one23}, E_INVALIDARG, ""},  // 32-bit elements for a byte block
      {"%,3d", {static_cast<const int32_t*>(nullptr)}, E_INVALIDARG, ""},
      {"%,$Sd", {static_cast<SAFEARRAY*>(nullptr)}, E_INVALIDARG, ""},
      {"%,$Sd", {twoDims.Get()}, E_INVALIDARG, ""},
      {"%,$Sd", {lowerOne.Get()}, E_INVALIDARG, ""},
      {"%,$Sd", {r8.Get()}, E_INVALIDARG, ""},
      {"%,3d", {r8.Get()}, E_INVALIDARG, ""},  // a SAFEARRAY where a pointer belongs
      {"%,3ld", {one23 + 0}, S_OK, "1,2,3"},
      {"%,3hd", {one23}, E_INVALIDARG, ""},  // 32-bit elements for a 16-bit list
      {"%(,)$Sqs", {bstrs.Get()}, E_UNEXPECTED, ""},
      {"%,2s", {withNull}, E_INVALIDARG, "A,"},
      {"%$Slb", {i2.Get()}, E_INVALIDARG, ""},  // 2-byte elements for a 4-byte block
      {"%{}s", {1}, E_UNEXPECTED, ""},
  };
  Check(cases);
}

// The session's buffer as the sink: bytes reach the transport in messages.
class SessionWrite : public ::testing::Test {
 protected:
  orxtest::FakeTransport m_transport;
  orxtest::FakeErrorReporter m_reporter;
  // The buffer is built with line feed as its terminators.
  CInstrBuffer m_buffer{&m_transport, &m_reporter, "\n", "\n"};

  HRESULT Printf(const std::string& format, IoArgList args) {
    return CFormattedIo::VPrintf(&m_buffer, nullptr, format, args);
  }
};

TEST_F(SessionWrite, LineFeedInLiteralTextCompletesTheMessage) {
  // A line feed in literal text sends "A\n" at once. "B" waits in the buffer until
  // FlushWrite(true) sends it with the terminator added.
  EXPECT_THAT(Printf("A\nB", {}), Succeeds());
  EXPECT_EQ(m_transport.Messages(), (std::vector<std::string>{"A\n"}));
  EXPECT_THAT(m_buffer.FlushWrite(true), Succeeds());
  EXPECT_EQ(m_transport.Messages(), (std::vector<std::string>{"A\n", "B\n"}));

  // A format ending in a line feed sends its message whole, with no second terminator.
  EXPECT_THAT(Printf("PROG:STEP%d:DWEL %@3le\n", {2, 0.01}), Succeeds());
  EXPECT_EQ(m_transport.Messages().back(), "PROG:STEP2:DWEL 1.000000E-02\n");
}

TEST_F(SessionWrite, ListSeparatorLineFeedDoesNotFlush) {
  const int32_t one2[] = {1, 2};
  // A line feed that comes from a list separator does not end the message. Nothing is sent until
  // the flush.
  EXPECT_THAT(Printf("%(n)2d", {one2}), Succeeds());
  EXPECT_TRUE(m_transport.Writes().empty());
  EXPECT_THAT(m_buffer.FlushWrite(true), Succeeds());
  EXPECT_EQ(m_transport.Messages(), (std::vector<std::string>{"1\n2\n"}));
}

TEST_F(SessionWrite, BlocksTravelMostSignificantByteFirst) {
  auto arb = Vector<int32_t>(VT_I4, {1, 2, 3});
  const int16_t shorts[] = {1, 2, 3};
  const double doubles[] = {1.0};
  EXPECT_THAT(Printf("ARB:DATA %$Slb\n", {arb.Get()}), Succeeds());
  EXPECT_THAT(Printf("%3hB\n", {shorts}), Succeeds());
  EXPECT_THAT(Printf("%1Zb\n", {doubles}), Succeeds());
  // In the session, elements go most significant byte first: 1 becomes 0,0,0,1, and the double 1.0
  // becomes 3F F0 followed by six zeros. "%3hB\n" ends with two line feeds: one the indefinite
  // block adds and one from the format.
  EXPECT_EQ(m_transport.Messages(),
            (std::vector<std::string>{"ARB:DATA #212" + Bytes({0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}) + "\n",
                                      "#0" + Bytes({0, 1, 0, 2, 0, 3}) + "\n\n",
                                      "#18" + Bytes({0x3F, 0xF0, 0, 0, 0, 0, 0, 0}) + "\n"}));
}

// A block whose last data byte is the write terminator still ends its
// message with one; a line feed written as text after it is the terminator.
TEST_F(SessionWrite, ABlockEndingWithALineFeedIsStillTerminated) {
  // The last data byte equals the write terminator. It must not count as one, so the message still
  // gets its own line feed.
  const uint8_t data[] = {0x00, 0x01, 0x02, 0x0A};
  struct Case {
    const char* format;
    std::string message;
  };
  const Case cases[] = {
      {"ARB:DATA %4b", "ARB:DATA #14" + Bytes({0, 1, 2, 10}) + "\n"},
      {"%4y", Bytes({0, 1, 2, 10}) + "\n"},
      {"ARB:DATA %4b\n", "ARB:DATA #14" + Bytes({0, 1, 2, 10}) + "\n"},
      {"%4B", "#0" + Bytes({0, 1, 2, 10}) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    orxtest::FakeTransport transport;
    CInstrBuffer buffer(&transport, &m_reporter, "\n", "\n");
    IoArgList args{data};
    EXPECT_THAT(CFormattedIo::VPrintf(&buffer, nullptr, c.format, args), Succeeds());
    EXPECT_THAT(buffer.FlushWrite(true), Succeeds());
    // "*CLS" arriving as a message of its own shows that the block's message was closed and
    // nothing was left pending.
    EXPECT_THAT(buffer.WriteCString("*CLS", nullptr, true), Succeeds());
    EXPECT_EQ(transport.Messages(), (std::vector<std::string>{c.message, "*CLS\n"}));
  }
}

TEST_F(SessionWrite, TransportFailurePassesThrough) {
  const uint8_t data[] = {1, 2};
  // The transport's timeout must come back from the formatted write as it is.
  m_transport.FailNextWrite(orxtest::FakeTransport::kTimeout);
  EXPECT_THAT(Printf("%2b\n", {data}), FailsWithCode(orxtest::FakeTransport::kTimeout));
}

}  // namespace

/*
 * Tests option-string handling in two layers. The first layer is free parsing functions that split
 * text into name/value pairs, locate the DriverSetup part, and read boolean words and clamped
 * decimals. The second is a LifeDriver whose ProcessOptionString applies that text to its
 * operation flags, init options, DriverSetup options and trace log. Driver tests build the driver
 * in a fixture and clear the thread's error information after each test, and several check which
 * pairs took effect when a later one failed, so the order of application is pinned too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "LifecycleTestSupport.h"
#include "framework/node/OptionString.h"
#include "support/HResults.h"
#include "support/Matchers.h"

namespace {

using namespace lifetest;
using orxtest::FailsWith;
using orxtest::TakeError;
using ::testing::ElementsAreArray;
using Pairs = std::vector<std::pair<std::string, std::string>>;

using orxtest::kBadOptionValue;
using orxtest::kInvalidValue;

TEST(OptionStringText, PairsAreFoundLeftToRightAndJunkIsSkipped) {
  struct Case {
    std::string text;
    Pairs pairs;
  };
  // Expected parses. "x=" gives no pair, while "k= \t " keeps k with an empty value. A segment
  // with a second '=' keeps only the text between the first two, so "a=b=c" gives a=b. A repeated
  // name keeps its last value and moves to the end. Names are compared case-sensitively. Text
  // without '=' gives nothing, and NUL bytes stay inside names and values.
  const Case cases[] = {
      {"", {}},
      {"Simulate=true,RangeCheck=false", {{"Simulate", "true"}, {"RangeCheck", "false"}}},
      {"  SIMULATE = TRUE ,  rangecheck=  0 ", {{"SIMULATE", "TRUE"}, {"rangecheck", "0"}}},
      {"a=b=c, d=e", {{"a", "b"}, {"d", "e"}}},
      {"name,=value, x=, =, ==,,=a=, y=1", {{"y", "1"}}},
      {"name, =value", {{"", "value"}}},  // a blank is a name character
      {"Model:ORX130N", {}},
      {"a=1, b=2, a=3", {{"b", "2"}, {"a", "3"}}},
      {"a=1, A=2", {{"a", "1"}, {"A", "2"}}},
      {"k= \t ", {{"k", ""}}},
      {std::string("n\0x=v\0w", 7), {{std::string("n\0x", 3), std::string("v\0w", 3)}}},
  };
  for (const Case& c : cases) {
    // Tags any failure with the input text so the table rows can be told apart.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(orx::ParseNameValuePairs(c.text), c.pairs);
  }
}

TEST(OptionStringText, HostileTextStaysBoundedAndLinear) {
  // A megabyte of separators, names without values and NULs parses to
  // nothing but the one pair at its end.
  std::string text;
  // Each round appends 7 bytes, so 131072 rounds build 917,504 bytes of pieces that make no pair,
  // ahead of the single real pair.
  for (int i = 0; i < 1 << 17; ++i) text += std::string("=,a\0==", 6) + ",";
  text += "last=1";
  const orx::NameValuePairs pairs = orx::ParseNameValuePairs(text);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].first, "last");
  // One very long pair is kept whole.
  const std::string longValue(1 << 20, 'v');
  // A value of 1,048,576 bytes must come back at full length.
  const orx::NameValuePairs one = orx::ParseNameValuePairs("k=" + longValue);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].second.size(), longValue.size());
}

TEST(OptionStringText, DriverSetupPartIsFoundWithoutRegardToCase) {
  struct Case {
    std::string text;
    bool found;
    std::string options;
    std::string driverSetup;
  };
  // The keyword matches in any case and may be followed by blanks and tabs before '='. The options
  // part is the untouched text before the keyword, and the DriverSetup part is everything after
  // '=', leading blank included. A keyword followed only by blanks still counts, with both parts
  // empty. Other text without '=' does not count, and no word boundary is needed, so
  // "xDriverSetup=" leaves "x".
  const Case cases[] = {
      {"Cache=false, DriverSetup=Model=ORX270N, Simulate=true", true, "Cache=false, ",
       "Model=ORX270N, Simulate=true"},
      {"driversetup=", true, "", ""},
      {"Simulate=1,DRIVERSETUP  \t= Trace=true", true, "Simulate=1,", " Trace=true"},
      {"DRIVERSETUP   ", true, "", ""},
      {"DRIVERSETUP  x=1", false, "", ""},
      {"Simulate=true", false, "", ""},
      {"xDriverSetup=Model=A", true, "x", "Model=A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto split = orx::FindDriverSetupPart(c.text);
    ASSERT_EQ(split.has_value(), c.found);
    if (!split) continue;
    EXPECT_EQ(split->options, c.options);
    EXPECT_EQ(split->driverSetup, c.driverSetup);
  }
}

TEST(OptionStringText, BooleanWordsAndClampedDecimals) {
  // true, vi_true and 1, and their false counterparts, are accepted in any case; anything else,
  // including empty text and "01", gives no value.
  const std::pair<const char*, std::optional<bool>> words[] = {
      {"true", true},      {"TRUE", true}, {"vi_true", true}, {"1", true}, {"false", false},
      {"VI_FALSE", false}, {"0", false},   {"yes", {}},       {"", {}},    {"01", {}},
  };
  for (const auto& [text, expected] : words) {
    SCOPED_TRACE(text);
    EXPECT_EQ(orx::ParseBoolWord(text), expected);
  }
  // Leading blanks are skipped, an optional sign is taken, and reading stops at the first
  // nondigit, giving 0 when no digit comes. Values beyond the int32 range clamp to its end, so
  // 2147483648 and 100000 nines both become INT32_MAX.
  const std::pair<std::string, int32_t> numbers[] = {
      {"123", 123},
      {"  -45xyz", -45},
      {"+7", 7},
      {"abc", 0},
      {"", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-99999999999999999999999999", INT32_MIN},
      {std::string(100000, '9'), INT32_MAX},
  };
  for (const auto& [text, expected] : numbers) {
    // Only the first 40 characters go into the trace, keeping the 100000-digit row's failure
    // output short.
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(orx::ParseDecimalClamped(text), expected);
  }
}

class OptionStringTest : public ::testing::Test {
 protected:
  // Create hands back the raw driver pointer through driver, while rootRef holds a client
  // reference that keeps the object alive for the test.
  void SetUp() override {
    rootRef = orxtest::Create<LifeDriver, orxtest::ITestRoot>(&driver);
    // Later tests dereference the trace log, so a missing log stops the test here.
    ASSERT_NE(driver->GetTraceLog(), nullptr);
  }
  // Drops error information left on the thread so it cannot reach the next test's checks.
  void TearDown() override { (void)TakeError(); }

  LifeDriver* driver = nullptr;
  com::ComPtr<orxtest::ITestRoot> rootRef;
};

TEST_F(OptionStringTest, SetsTheSixFlagsAndKeepsEveryPair) {
  struct Case {
    const char* text;
    COperationFlags flags;
  };
  // Expected flags per row; any flag not set here keeps its COperationFlags default.
  COperationFlags simulating;
  simulating.simulate = true;
  simulating.rangeCheck = false;
  COperationFlags allFlipped;
  allFlipped.cache = false;
  allFlipped.interchangeCheck = true;
  allFlipped.queryInstrumentStatus = true;
  allFlipped.rangeCheck = false;
  allFlipped.recordCoercions = true;
  allFlipped.simulate = true;
  const Case cases[] = {
      {"Simulate=true, RangeCheck=false", simulating},
      {"SIMULATE = VI_TRUE,rangecheck=VI_FALSE", simulating},
      {"simulate=1, rangeCheck=0, Other=x", simulating},
      {"Cache=false, InterchangeCheck=true, QueryInstrStatus=TRUE, RangeCheck=0, RecordCoercions=1, "
       "Simulate=vi_true",
       allFlipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Flags are reset before each row so only the row's own pairs decide the result.
    driver->MutableFlags() = COperationFlags{};
    ASSERT_EQ(driver->ProcessOptionString(c.text), S_OK);
    const COperationFlags& f = driver->Flags();
    EXPECT_EQ(f.cache, c.flags.cache);
    EXPECT_EQ(f.interchangeCheck, c.flags.interchangeCheck);
    EXPECT_EQ(f.queryInstrumentStatus, c.flags.queryInstrumentStatus);
    EXPECT_EQ(f.rangeCheck, c.flags.rangeCheck);
    EXPECT_EQ(f.recordCoercions, c.flags.recordCoercions);
    EXPECT_EQ(f.simulate, c.flags.simulate);
  }
  // After the loop the init options hold the last row's pairs; lookup by an upper-case name still
  // finds the value, with the value's case kept.
  EXPECT_EQ(driver->GetInitOption("SIMULATE"), "vi_true");
  ASSERT_EQ(driver->ProcessOptionString("Simulate=1, MyOption =  Some Value "), S_OK);
  EXPECT_EQ(driver->GetInitOption("myoption"), "Some Value");
  // "MyOption " is trimmed and stored as exactly one key, myoption.
  EXPECT_EQ(driver->InitOptions().count("myoption"), 1u);
  EXPECT_EQ(driver->GetInitOption("simulate"), "1");
  // Cache was set by an earlier string; each new option string empties the init options first.
  EXPECT_EQ(driver->GetInitOption("cache"), "");  // emptied by each option string
}

TEST_F(OptionStringTest, BadNamesAndValuesFailWithTheirMessages) {
  struct Case {
    const char* text;
    HRESULT hr;
    const char* message;
  };
  // Unknown boolean words are quoted trimmed with kBadOptionValue. A name or value blank after
  // trimming fails with kInvalidValue naming the ProcessInitOption parameter. DriverSetup keys
  // Trace and TraceArray use the same boolean words, so "2" is rejected.
  const Case cases[] = {
      {"Simulate=yes", kBadOptionValue, "TorvaneOrx4n: The 'yes' value in the option string is unknown."},
      {"Cache=  Maybe ", kBadOptionValue, "TorvaneOrx4n: The 'Maybe' value in the option string is unknown."},
      {"   =true", kInvalidValue,
       "TorvaneOrx4n: Invalid value '0' for method 'ProcessInitOption', parameter 'strNameIn'."},
      {"Simulate=   ", kInvalidValue,
       "TorvaneOrx4n: Invalid value '0' for method 'ProcessInitOption', parameter 'strValueIn'."},
      {"DriverSetup=Trace=sometimes", kBadOptionValue,
       "TorvaneOrx4n: The 'sometimes' value in the option string is unknown."},
      {"DriverSetup=TraceArray=2", kBadOptionValue,
       "TorvaneOrx4n: The '2' value in the option string is unknown."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(driver->ProcessOptionString(c.text), FailsWith(c.hr, std::string(c.message)));
    (void)TakeError();
  }
  // Unknown names and text that is no pair are not errors.
  EXPECT_EQ(driver->ProcessOptionString("NoSuchOption=whatever, lonely, =, ,"), S_OK);
}

TEST_F(OptionStringTest, PairsApplyInTheOrderOfTheTextAndTheFirstFailureStops) {
  // Cache=false comes first and applies; Simulate=yes fails; RangeCheck is never reached.
  EXPECT_EQ(driver->ProcessOptionString("Cache=false, Simulate=yes, RangeCheck=false"), kBadOptionValue);
  // Cache=false, applied before the failure, remains; RangeCheck keeps its default of true.
  EXPECT_FALSE(driver->Flags().cache);
  EXPECT_TRUE(driver->Flags().rangeCheck);
  driver->MutableFlags() = COperationFlags{};
  EXPECT_EQ(driver->ProcessOptionString("Simulate=yes, Cache=false"), kBadOptionValue);
  // With the failing pair first, nothing after it applies.
  EXPECT_TRUE(driver->Flags().cache);
  // A failing DriverSetup part stops the option string before its own pairs.
  driver->MutableFlags() = COperationFlags{};
  // The DriverSetup part is handled before the pairs ahead of it, so its failure leaves
  // Cache=false unapplied.
  EXPECT_EQ(driver->ProcessOptionString("Cache=false, DriverSetup=Trace=bad"), kBadOptionValue);
  EXPECT_TRUE(driver->Flags().cache);
  // Later DriverSetup keys see earlier ones: Trace on, then off again, leaves it off.
  ASSERT_EQ(driver->ProcessOptionString("DriverSetup=Trace=true, TraceName=a, Trace=false"), S_OK);
  EXPECT_FALSE(driver->GetTraceLog()->GetTrace());
}

TEST_F(OptionStringTest, DriverSetupTakesTheRestOfTheOptionString) {
  // Text after the mixed-case keyword, Simulate=true included, becomes DriverSetup options rather
  // than flags, so simulate stays false while cache, before the keyword, applies.
  ASSERT_EQ(driver->ProcessOptionString("Cache=false, dRiVeRsEtUp=Model=ORX270N, Simulate=true"), S_OK);
  EXPECT_EQ(driver->Model(), "ORX270N");
  EXPECT_FALSE(driver->Flags().simulate);
  EXPECT_FALSE(driver->Flags().cache);
  EXPECT_EQ(driver->GetDriverSetupOption("SIMULATE"), "true");
  EXPECT_EQ(driver->DriverSetup(), "Model=ORX270N, Simulate=true");
  // Only "NumPhases:" is rewritten; "Model:" makes no pair.
  ASSERT_EQ(driver->ProcessDriverSetup("Model:ORX880N, NumPhases:2"), S_OK);
  // "Model:" makes no pair, so the model from the previous string stays, while numphases replaces
  // the earlier DriverSetup options, leaving one.
  EXPECT_EQ(driver->Model(), "ORX270N");
  EXPECT_EQ(driver->GetDriverSetupOption("numphases"), "2");
  EXPECT_EQ(driver->DriverSetupOptions().size(), 1u);
  // The stored DriverSetup text keeps the colons as given.
  EXPECT_EQ(driver->DriverSetup(), "Model:ORX880N, NumPhases:2");
  // An empty option string leaves the DriverSetup as it was.
  ASSERT_EQ(driver->ProcessOptionString(""), S_OK);
  // An empty string has no DriverSetup part, so the earlier options remain.
  EXPECT_EQ(driver->GetDriverSetupOption("numphases"), "2");
}

TEST_F(OptionStringTest, DriverSetupKeysSetTheTraceLog) {
  // Trace keys match in any case, and numeric values are read as clamped decimals: "abc" gives 0,
  // 99999999999 gives INT32_MAX and " -5" gives -5. The unrecognised Extra is only stored.
  ASSERT_EQ(driver->ProcessOptionString("DriverSetup=TRACE=VI_TRUE, tracename=run1, TraceSizeMax=abc, "
                                        "TraceArray=1, TraceArraySizeMax=99999999999, TraceSaveInterval= -5, "
                                        "TraceTransform=my.xslt, Extra=1"),
            S_OK);
  const CTraceLog& log = *driver->GetTraceLog();
  EXPECT_TRUE(log.GetTrace());
  EXPECT_EQ(log.GetTraceName(), "run1");
  EXPECT_EQ(log.GetTraceSizeMax(), 0);
  EXPECT_TRUE(log.GetTraceArray());
  EXPECT_EQ(log.GetTraceArraySizeMax(), INT32_MAX);
  EXPECT_EQ(log.GetTraceSaveInterval(), -5);
  EXPECT_EQ(log.GetStylesheet(), "my.xslt");
  EXPECT_EQ(driver->GetDriverSetupOption("extra"), "1");
  // Stored options keep the raw text, not the parsed number.
  EXPECT_EQ(driver->GetDriverSetupOption("tracesizemax"), "abc");
  // Off is always accepted, also while no file is open.
  ASSERT_EQ(driver->ProcessOptionString("DriverSetup=Trace=false"), S_OK);
  EXPECT_FALSE(log.GetTrace());
  // Turning tracing off when it is already off succeeds as well.
  EXPECT_EQ(driver->ProcessOptionString("DriverSetup=Trace=FALSE"), S_OK);
}

TEST_F(OptionStringTest, HostileOptionStringsFailOrPassWithoutHarm) {
  // 1,048,576 copies of one character, used as a name, a value and both sides of a DriverSetup
  // pair.
  const std::string huge(1 << 20, 'x');
  // The NUL row is built with an explicit length of 27, so the text after the NUL is kept.
  const std::string cases[] = {
      huge,
      "Simulate=" + huge,
      "DriverSetup=" + huge + "=" + huge,
      std::string("Simulate=true\0, Cache=false", 27),
      std::string(100000, '='),
      std::string(100000, ','),
      [] {
        // 50000 pairs over 25000 names, so each name appears twice.
        std::string many;  // many distinct and repeated names
        for (int i = 0; i < 50000; ++i) many += "n" + std::to_string(i % 25000) + "=1,";
        return many;
      }(),
      "DriverSetup=DriverSetup=DriverSetup=Model=X",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 30));
    const HRESULT hr = driver->ProcessOptionString(text);
    // Each row must succeed or fail with kBadOptionValue; HexHr formats any other result for the
    // failure message.
    EXPECT_TRUE(hr == S_OK || hr == kBadOptionValue) << orxtest::HexHr(hr);
    (void)TakeError();
  }
}

}  // namespace

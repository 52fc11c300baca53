/*
 * Checks the enum conversion layer. It covers how a model-keyed map picks an entry for a model,
 * its series or all models, and how keyword tables turn enum values into command keywords and
 * replies back into values. It also covers how a type name plus the key of the current call
 * chooses a converter. The later tests go through the test driver's formatter interface, which
 * needs a call context pushed with CCallContextScope; without one, every formatter call fails with
 * E_FAIL and leaves its outputs as they were. Each fixture takes any pending thread error in
 * TearDown so it cannot leak into the next test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestNodes.h"
#include "framework/enums/EnumConverter.h"
#include "support/Matchers.h"

namespace {

using namespace orxtest;

// A table entry that records which model key it was made for.
class Tagged final : public CModelBasedType {
 public:
  // The model key goes to the base, and the map uses it to decide which lookups the entry answers;
  // tag only records which Add produced a hit.
  Tagged(std::string model, int tag) : CModelBasedType(std::move(model)), tag(tag) {}
  int tag;
};

// Returns the tag of the entry the map finds for the model, or 0 when nothing is found, so every
// tag used must be nonzero for a hit to differ from a miss.
int FoundTag(const CModelBasedMap<Tagged>& map, const std::string& model) {
  const Tagged* found = map.Find(model);
  return found ? found->tag : 0;
}

// A model entry shadows its series entry in either insertion order, while other models of the
// series fall back to the series entry; ORX9100NR gets nothing because the series entry does not
// answer for it and there is no all-models entry.
TEST(ModelBasedMap, AModelEntryWinsOverItsSeriesWhicheverComesFirst) {
  CModelBasedMap<Tagged> seriesFirst;
  seriesFirst.Add(std::make_unique<Tagged>("4NSeries", 1));
  seriesFirst.Add(std::make_unique<Tagged>("ORX880N", 2));
  EXPECT_EQ(FoundTag(seriesFirst, "ORX880N"), 2);
  EXPECT_EQ(FoundTag(seriesFirst, "ORX270N"), 1);

  CModelBasedMap<Tagged> modelFirst;
  modelFirst.Add(std::make_unique<Tagged>("ORX880N", 2));
  modelFirst.Add(std::make_unique<Tagged>("4NSeries", 1));
  EXPECT_EQ(FoundTag(modelFirst, "ORX880N"), 2);
  EXPECT_EQ(FoundTag(modelFirst, "ORX270N"), 1);
  EXPECT_EQ(FoundTag(modelFirst, "ORX130N"), 1);
  EXPECT_EQ(FoundTag(modelFirst, "ORX9100NR"), 0);  // no entry for all models
}

// A second entry for the same series is ignored, and keys that are not a known series, a known
// model or empty are dropped on Add; model keys compare with case, so the lowercase model key is
// dropped as well.
TEST(ModelBasedMap, OfTwoSeriesEntriesTheFirstWinsAndUnknownKeysAreDropped) {
  CModelBasedMap<Tagged> map;
  map.Add(std::make_unique<Tagged>("4NTSeries", 1));
  map.Add(std::make_unique<Tagged>("4NTSeries", 2));
  map.Add(std::make_unique<Tagged>("Elsewhere", 3));
  map.Add(std::make_unique<Tagged>("orx130n", 4));  // models compare with case
  EXPECT_EQ(FoundTag(map, "ORX650NT"), 1);
  EXPECT_EQ(FoundTag(map, "Elsewhere"), 0);
  EXPECT_EQ(FoundTag(map, "orx130n"), 0);
  // An empty key is the fallback for every model, the empty model included, but a matching series
  // entry still wins over it: ORX650NT keeps tag 1.
  map.Add(std::make_unique<Tagged>("", 5));
  EXPECT_EQ(FoundTag(map, "ORX130N"), 5);
  EXPECT_EQ(FoundTag(map, ""), 5);
  EXPECT_EQ(FoundTag(map, "ORX650NT"), 1);
  map.Add(std::make_unique<Tagged>("", 6));  // replaces the entry for all models
  EXPECT_EQ(FoundTag(map, "anything"), 6);
}

// One table for the empty model key with repeated values and keywords; ToCommand uses the last row
// of a value, and FromCommand uses the last row that lists a keyword.
TEST(EnumCommand, LaterRowsWinForTheirValueAndTheirKeywords) {
  std::vector<std::unique_ptr<CEnumCommand<TorvaneOrx4nGateEnum>>> tables;
  tables.push_back(std::make_unique<CEnumCommand<TorvaneOrx4nGateEnum>>(
      "", std::vector<CEnumCommandEntry<TorvaneOrx4nGateEnum>>{
              {TorvaneOrx4nGateNone, {"NONE", "OFF"}},
              {TorvaneOrx4nGateLoadOn, {"LOAD", "OFF"}},
              {TorvaneOrx4nGateNone, {"NIL"}},
              {TorvaneOrx4nGateProgramRun, {}},
          }));
  CEnumCommandConverter<TorvaneOrx4nGateEnum> converter(std::move(tables));
  std::string keyword;
  // None appears in two rows, and the later row's NIL is sent rather than NONE.
  EXPECT_TRUE(converter.ToCommand("", TorvaneOrx4nGateNone, keyword));
  EXPECT_EQ(keyword, "NIL");
  EXPECT_TRUE(converter.ToCommand("", TorvaneOrx4nGateProgramRun, keyword));
  EXPECT_EQ(keyword, "");  // a row without keywords sends the empty string
  int32_t value = -1;
  // OFF is listed for both None and LoadOn; the later LoadOn row owns it.
  EXPECT_TRUE(converter.FromCommand("", "OFF", &value));
  EXPECT_EQ(value, TorvaneOrx4nGateLoadOn);
  // NONE is still accepted for None even though NIL is what gets sent.
  EXPECT_TRUE(converter.FromCommand("", "NONE", &value));
  EXPECT_EQ(value, TorvaneOrx4nGateNone);
  // The 4 comes from NONE, LOAD or NIL, which shows that keywords only accepted, never sent, also
  // count toward the maximum.
  EXPECT_EQ(converter.GetMaxCommandLength(), 4);  // every accepted keyword counts
  keyword = "kept";
  // A value with no row fails and leaves the output string untouched.
  EXPECT_FALSE(converter.ToCommand("", 9, keyword));
  EXPECT_EQ(keyword, "kept");
}

// The short converter cuts the int32 to its low 16 bits and reads them as signed: 65535 becomes
// -1, which is sent as ON. A reply of 1 reads back as -1, the VARIANT_BOOL true value, not as 1.
TEST(EnumCommand, TheShortConverterTakesTheLow16BitsAndSignExtends) {
  CEnumCommandConverter<short>* converter = GetEnumCommandConverter<short>("ITorvaneOrx4nProgram.LastState");
  ASSERT_NE(converter, nullptr);
  std::string keyword;
  EXPECT_TRUE(converter->ToCommand("", 65535, keyword));
  EXPECT_EQ(keyword, "ON");
  EXPECT_TRUE(converter->ToCommand("", 0x10000, keyword));  // low 16 bits are 0
  EXPECT_EQ(keyword, "OFF");
  // 2 survives the cut as 2, which has no row.
  EXPECT_FALSE(converter->ToCommand("", 2, keyword));
  int32_t value = 0;
  EXPECT_TRUE(converter->FromCommand("", "1", &value));
  EXPECT_EQ(value, -1);
}

// Trimming removes space, tab, CR, LF, VT and FF from both ends but keeps inner blanks.
// LookupValue then compares the trimmed reply exactly and with case, so lowercase, shortened,
// lengthened, split, empty or digit replies all fail.
TEST(EnumCommand, RepliesAreTrimmedAtBothEndsAndMatchedExactly) {
  EXPECT_EQ(TrimKeywordReply(" \t\r\nHIGH \r\n\v\f"), "HIGH");
  EXPECT_EQ(TrimKeywordReply("   "), "");
  EXPECT_EQ(TrimKeywordReply("A B"), "A B");
  auto* converter = GetEnumCommandConverter<TorvaneOrx4nRangeTypeEnum>("ITorvaneOrx4nInput.CurrentRange");
  ASSERT_NE(converter, nullptr);
  const std::pair<const char*, bool> replies[] = {
      {"HIGH", true},    {"  HIGH\r\n", true}, {"high", false}, {"HI", false},
      {"HIGHER", false}, {"H IGH", false},     {"", false},     {"2", false},
  };
  for (const auto& [reply, matches] : replies) {
    SCOPED_TRACE(reply);
    // value starts at Low so the second check can prove that a failed lookup did not write it.
    TorvaneOrx4nRangeTypeEnum value = TorvaneOrx4nRangeTypeLow;
    EXPECT_EQ(converter->LookupValue("", reply, &value), matches);
    EXPECT_EQ(value, matches ? TorvaneOrx4nRangeTypeHigh : TorvaneOrx4nRangeTypeLow);
  }
}

// The bare name, the name with the driver prefix, with the Enum suffix, or with both, all reach
// the same converter and match without case. Other types, a doubled suffix, a foreign prefix, the
// prefix or suffix alone, and the empty name give null.
TEST(EnumDispatch, TypeNamesAnswerInFourFormsWithoutRegardToCase) {
  const std::string key = "ITorvaneOrx4nInput.CurrentRange";
  IEnumCommandConverter* expected = GetEnumCommandConverter<TorvaneOrx4nRangeTypeEnum>(key);
  ASSERT_NE(expected, nullptr);
  for (const char* name : {"RangeType", "TorvaneOrx4nRangeTypeEnum", "TorvaneOrx4nRangeType", "RangeTypeEnum",
                           "rangetype", "TORVANEORX4NRANGETYPEENUM", "torvaneOrx4nRangeType"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(GetEnumCommandConverter(name, key), expected);
  }
  for (const char* name :
       {"TorvaneOrx4nFunctionEnum", "Function", "TorvaneOrx4nMeasurementEnum", "TransientEnum",
        "RangeTypeEnumEnum", "XRangeType", "Enum", "TorvaneOrx4n", "VARIANT_BOOLEnum", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(GetEnumCommandConverter(name, key), nullptr);
  }
  // VARIANT_BOOL, in any case, resolves to the short converter of the same key.
  EXPECT_EQ(GetEnumCommandConverter("variant_bool", key), GetEnumCommandConverter<short>(key));
}

// rootRef keeps the created test driver alive for the test; driver points at the same object for
// direct calls.
class EnumFormatterTest : public ::testing::Test {
 protected:
  void SetUp() override { rootRef = Create<TestDriver, ITestRoot>(&driver); }
  void TearDown() override { (void)TakeError(); }

  TestDriver* driver = nullptr;
  com::ComPtr<ITestRoot> rootRef;
};

// The formatter picks its table from the type name together with the key of the pushed call,
// ITorvaneOrx4nInput.CurrentRange here; every accepted spelling of the type reaches that table,
// and the parse trims the reply before matching.
TEST_F(EnumFormatterTest, ChoosesTheTableByTypeNameAndTheKeyOfTheCall) {
  static const CCallContext range(kInputInterfaceId, "ITorvaneOrx4nInput", "put_CurrentRange");
  CCallContextScope pushed(*driver, range);
  IEnumFormatter& formatter = *driver;
  std::string keyword;
  EXPECT_EQ(formatter.FormatEnumValue("TorvaneOrx4nRangeTypeEnum", TorvaneOrx4nRangeTypeMedium, keyword),
            S_OK);
  EXPECT_EQ(keyword, "MED");
  int32_t value = -1;
  EXPECT_EQ(formatter.ParseEnumValue("RangeType", "  HIGH\r\n", &value), S_OK);
  EXPECT_EQ(value, TorvaneOrx4nRangeTypeHigh);
  EXPECT_EQ(formatter.GetMaxKeywordLength("rangetype"), 4);
  // The model never changes the rows: before and after initialisation.
  driver->SetModel("ORX880N");
  driver->SetInitialized(true);
  // Low is still sent as LOW after a model is set and initialisation is marked.
  EXPECT_EQ(formatter.FormatEnumValue("RangeType", TorvaneOrx4nRangeTypeLow, keyword), S_OK);
  EXPECT_EQ(keyword, "LOW");
}

// Each failure returns its own HRESULT with a message naming the method of the pushed context and
// the parameter nVal, and none of the failures writes keyword or value.
TEST_F(EnumFormatterTest, FailuresAreReportedWithTheirLines) {
  static const CCallContext range(kInputInterfaceId, "ITorvaneOrx4nInput", "put_CurrentRange");
  static const CCallContext unlisted(kInputInterfaceId, "ITorvaneOrx4nInput", "put_VoltageLevel");
  IEnumFormatter& formatter = *driver;
  std::string keyword = "kept";
  int32_t value = 42;
  {
    CCallContextScope pushed(*driver, range);
    EXPECT_THAT(
        formatter.FormatEnumValue("TorvaneOrx4nFunctionEnum", 1, keyword),
        FailsWith(
            static_cast<HRESULT>(0x80047000),
            "TorvaneOrx4n: Unrecoverable failure.\r\nUnrecognized enum name 'TorvaneOrx4nFunctionEnum'."));
    // An unrecognized type name gives a length of 0 rather than an error.
    EXPECT_EQ(formatter.GetMaxKeywordLength("TorvaneOrx4nFunctionEnum"), 0);
    // 3 has no row in this key's table.
    EXPECT_THAT(
        formatter.FormatEnumValue("RangeType", 3, keyword),
        FailsWith(static_cast<HRESULT>(0x80047010),
                  "TorvaneOrx4n: Invalid value '3' for method 'put_CurrentRange', parameter 'nVal'."));
    // Matching is with case after trimming, so the lowercase reply fails, and the message quotes
    // the reply untrimmed, newline included.
    EXPECT_THAT(
        formatter.ParseEnumValue("TorvaneOrx4nRangeTypeEnum", "high\n", &value),
        FailsWith(static_cast<HRESULT>(0x80047059),
                  "TorvaneOrx4n: Unexpected response from the instrument.\r\nUnexpected value 'high\n' for "
                  "enum 'TorvaneOrx4nRangeTypeEnum'."));
  }
  {
    // Under a key with no RangeType table, the type name itself is reported as unrecognized.
    CCallContextScope pushed(*driver, unlisted);
    EXPECT_THAT(formatter.ParseEnumValue("RangeType", "HIGH", &value),
                FailsWith(static_cast<HRESULT>(0x80047000),
                          "TorvaneOrx4n: Unrecoverable failure.\r\nUnrecognized enum name 'RangeType'."));
    EXPECT_EQ(formatter.GetMaxKeywordLength("RangeType"), 0);
    // VARIANT_BOOL has a default table for every other key: bool digits.
    EXPECT_EQ(formatter.FormatEnumValue("VARIANT_BOOL", VARIANT_TRUE, keyword), S_OK);
    EXPECT_EQ(keyword, "1");
  }
  // None of the failed parses wrote to value.
  EXPECT_EQ(value, 42);
  // No call in progress.
  EXPECT_EQ(formatter.FormatEnumValue("RangeType", 0, keyword), E_FAIL);
  EXPECT_EQ(formatter.ParseEnumValue("RangeType", "LOW", &value), E_FAIL);
  EXPECT_EQ(formatter.GetMaxKeywordLength("RangeType"), 0);
  // keyword still holds the 1 from the VARIANT_BOOL format, since the calls made without a context
  // did not write it.
  EXPECT_EQ(keyword, "1");
  EXPECT_EQ(value, 42);
}

// Under the UVPEnabled key VARIANT_BOOL is sent as digits and under POCPEnabled as ON/OFF. Both -1
// and 1 count as true, and 2 is rejected with the method named from the pushed context.
TEST_F(EnumFormatterTest, VariantBoolUnderDigitAndWordKeys) {
  static const CCallContext digits(kInputInterfaceId, "ITorvaneOrx4nInput", "put_UVPEnabled");
  static const CCallContext words(kInputInterfaceId, "ITorvaneOrx4nProgram", "put_POCPEnabled");
  IEnumFormatter& formatter = *driver;
  struct Case {
    const CCallContext* context;
    int32_t value;
    const char* sent;
  };
  const Case sends[] = {{&digits, -1, "1"}, {&digits, 1, "1"}, {&digits, 0, "0"},
                        {&words, -1, "ON"}, {&words, 1, "ON"}, {&words, 0, "OFF"}};
  for (const Case& c : sends) {
    SCOPED_TRACE(c.context->GetKey() + " " + std::to_string(c.value));
    CCallContextScope pushed(*driver, *c.context);
    std::string keyword;
    EXPECT_EQ(formatter.FormatEnumValue("VARIANT_BOOL", c.value, keyword), S_OK);
    EXPECT_EQ(keyword, c.sent);
  }
  CCallContextScope pushed(*driver, digits);
  std::string keyword;
  EXPECT_THAT(formatter.FormatEnumValue("VARIANT_BOOL", 2, keyword),
              FailsWith(static_cast<HRESULT>(0x80047010),
                        "TorvaneOrx4n: Invalid value '2' for method 'put_UVPEnabled', parameter 'nVal'."));
  // Under the digit key the longest keyword is the single digit.
  EXPECT_EQ(formatter.GetMaxKeywordLength("VARIANT_BOOL"), 1);
}

}  // namespace

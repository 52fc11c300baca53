/*
 * Walks every registry in kEnumRegistries and every key in each. It checks that the converter
 * found by type name and key round-trips each value of the type and accepts each keyword in its
 * rows exactly and with case. kTypeValues must list the registries in the same order as
 * kEnumRegistries, because the first test indexes both with one counter. The other tests pin down
 * differences between properties: one type can send and accept different keywords under different
 * keys, and the longest keyword is taken per key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "framework/enums/EnumConverter.h"
#include "framework/enums/EnumTables.h"
#include "platform/com/Types.h"

namespace {

using namespace orx;

// Changes only ASCII letters, whatever the locale; the tests use it to show that key lookup
// ignores case while keyword matching does not.
std::string Upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  return out;
}
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return out;
}

// Every value of each type, from the type library (VARIANT_BOOL: true and false).
struct TypeValues {
  // Must equal the name of the registry at the same index.
  std::string_view registry;
  std::vector<int32_t> values;
};
// VARIANT_BOOL lists -1 and 0, so a round trip of true must come back as -1.
const TypeValues kTypeValues[] = {
    {"VARIANT_BOOL", {-1, 0}},
    {"RangeType", {TorvaneOrx4nRangeTypeLow, TorvaneOrx4nRangeTypeMedium, TorvaneOrx4nRangeTypeHigh}},
    {"Protection", {TorvaneOrx4nProtectionLimit, TorvaneOrx4nProtectionTrip}},
    {"TriggerSource",
     {TorvaneOrx4nTriggerSourceImmediate, TorvaneOrx4nTriggerSourceSwFunc, TorvaneOrx4nTriggerSourceTALink,
      TorvaneOrx4nTriggerSourceDigital2, TorvaneOrx4nTriggerSourceMSync}},
    {"ResponseSpeed", {TorvaneOrx4nResponseSpeedNormal, TorvaneOrx4nResponseSpeedFast}},
    {"DataFormat",
     {TorvaneOrx4nDataFormatCurrent, TorvaneOrx4nDataFormatVoltage, TorvaneOrx4nDataFormatPower,
      TorvaneOrx4nDataFormatETime, TorvaneOrx4nDataFormatCapacity, TorvaneOrx4nDataFormatEnergy}},
    {"Gate", {TorvaneOrx4nGateNone, TorvaneOrx4nGateLoadOn, TorvaneOrx4nGateProgramRun}},
    {"TriggerAcquireSource",
     {TorvaneOrx4nTriggerAcquireSourceImmediate, TorvaneOrx4nTriggerAcquireSourceSwFunc,
      TorvaneOrx4nTriggerAcquireSourceDigital2, TorvaneOrx4nTriggerAcquireSourceTALink,
      TorvaneOrx4nTriggerAcquireSourceMSync, TorvaneOrx4nTriggerAcquireSourceLoadOff}},
    {"TriggerTransientSource",
     {TorvaneOrx4nTriggerTransientSourceImmediate, TorvaneOrx4nTriggerTransientSourceBus,
      TorvaneOrx4nTriggerTransientSourceDigital2, TorvaneOrx4nTriggerTransientSourceMSync}},
};

TEST(EnumTables, EveryKeyOfEveryRegistryConvertsEveryValueAndEveryKeyword) {
  // The counts must agree, and the names are checked per index below, or the two tables fall out
  // of step.
  ASSERT_EQ(std::size(kTypeValues), std::size(kEnumRegistries));
  std::set<IEnumCommandConverter*> seen;
  for (size_t t = 0; t < std::size(kEnumRegistries); ++t) {
    const EnumRegistryInfo& registry = kEnumRegistries[t];
    ASSERT_EQ(kTypeValues[t].registry, registry.name);
    const std::string typeName(registry.name);
    for (const RegistryKey& entry : registry.keys) {
      const std::string key(entry.key);
      SCOPED_TRACE(typeName + " " + key);
      IEnumCommandConverter* converter = GetEnumCommandConverter(typeName, key);
      ASSERT_NE(converter, nullptr);
      // Compared by pointer: no two keys in any registry may share a converter object, which the
      // final count of 40 relies on.
      EXPECT_TRUE(seen.insert(converter).second) << "each key has a converter of its own";
      // Keys are looked up without regard to case.
      EXPECT_EQ(GetEnumCommandConverter(typeName, Lower(key)), converter);
      EXPECT_EQ(GetEnumCommandConverter(typeName, Upper(key)), converter);

      // Every value of the type has a keyword, which reads back as the value.
      for (int32_t value : kTypeValues[t].values) {
        SCOPED_TRACE(value);
        std::string keyword;
        ASSERT_TRUE(converter->ToCommand("", value, keyword));
        int32_t back = 12345;
        // The reply is padded with a space and CRLF and read under a model key, so trimming must
        // apply and the model must not stop the match; back starts at 12345 so an output left
        // unwritten would show.
        EXPECT_TRUE(converter->FromCommand("ORX880N", " " + keyword + "\r\n", &back));
        EXPECT_EQ(back, value);
      }
      // Every keyword of a row is accepted back, exactly and with case.
      int32_t longest = 0;
      for (const KeywordRow& row : entry.rows) {
        // Each row has a sent and an accepted keyword; either may be empty and is then skipped.
        for (std::string_view keyword : {row.sent, row.accepted}) {
          if (keyword.empty()) continue;
          SCOPED_TRACE(std::string(keyword));
          longest = std::max(longest, static_cast<int32_t>(keyword.size()));
          int32_t back = 12345;
          EXPECT_TRUE(converter->FromCommand("", std::string(keyword), &back));
          // VARIANT_BOOL rows store true as 1, but reading yields -1, the sign-extended short.
          EXPECT_EQ(back, registry.name == "VARIANT_BOOL" && row.value == 1 ? -1 : row.value);
          back = 12345;
          // Only keywords with uppercase letters have a distinct lowercase form to reject; for
          // digit keywords the lowercase form is the keyword itself.
          if (Lower(keyword) != keyword) {
            EXPECT_FALSE(converter->FromCommand("", Lower(keyword), &back));
          }
          // A longer reply and one missing its first character both fail, and back must still be
          // 12345 after the three failures.
          EXPECT_FALSE(converter->FromCommand("", std::string(keyword) + "X", &back));
          EXPECT_FALSE(converter->FromCommand("", std::string(keyword.substr(1)), &back));
          EXPECT_EQ(back, 12345);
        }
      }
      // The maximum length spans both the sent and the accepted keywords of every row of the key.
      EXPECT_EQ(converter->GetMaxCommandLength(), longest);
      std::string keyword = "kept";
      // 99 is outside the listed values of every type here.
      EXPECT_FALSE(converter->ToCommand("", 99, keyword));
      EXPECT_EQ(keyword, "kept");
    }
    // An empty key selects the first key; an unlisted key has no converter,
    // except for VARIANT_BOOL, whose default converter has the digit rows.
    EXPECT_EQ(GetEnumCommandConverter(typeName, ""),
              GetEnumCommandConverter(typeName, std::string(registry.keys.front().key)));
    // This key belongs to no registry, so only a registry with default rows answers it.
    IEnumCommandConverter* unlisted = GetEnumCommandConverter(typeName, "ITorvaneOrx4nInput.VoltageLevel");
    EXPECT_EQ(unlisted != nullptr, !registry.defaultRows.empty()) << typeName;
  }
  EXPECT_EQ(seen.size(), 40u);  // plus the VARIANT_BOOL default: 41 converters
}

// Protection Trip is sent as TRIP, 1 or ON depending on the input kind. VARIANT_BOOL true is ON
// for LastState but 1 for LastBehavior and for the empty key, which falls back to the first key.
TEST(EnumTables, TheSameTypeSpeaksDifferentlyForDifferentProperties) {
  struct Case {
    const char* type;
    const char* key;
    int32_t value;
    const char* sent;
  };
  const Case sends[] = {
      {"Protection", "ITorvaneOrx4nInputVoltage.ProtectionBehavior", TorvaneOrx4nProtectionTrip, "TRIP"},
      {"Protection", "ITorvaneOrx4nInputCurrent.ProtectionBehavior", TorvaneOrx4nProtectionTrip, "1"},
      {"Protection", "ITorvaneOrx4nInputPower.ProtectionBehavior", TorvaneOrx4nProtectionTrip, "ON"},
      {"VARIANT_BOOL", "ITorvaneOrx4nProgram.LastState", VARIANT_TRUE, "ON"},
      {"VARIANT_BOOL", "ITorvaneOrx4nProgram.LastBehavior", VARIANT_TRUE, "1"},
      {"VARIANT_BOOL", "", VARIANT_TRUE, "1"},
      {"TriggerAcquireSource", "ITorvaneOrx4nTrigger.AcquireSource", TorvaneOrx4nTriggerAcquireSourceLoadOff,
       "LOADOFF"},
      {"DataFormat", "ITorvaneOrx4nData.SetDataFormat", TorvaneOrx4nDataFormatETime, "ETIM"},
      {"DataFormat", "ITorvaneOrx4nData.GetDataFormat", TorvaneOrx4nDataFormatETime, "ETIM"},
  };
  for (const Case& c : sends) {
    SCOPED_TRACE(std::string(c.type) + " " + c.key);
    IEnumCommandConverter* converter = GetEnumCommandConverter(c.type, c.key);
    ASSERT_NE(converter, nullptr);
    std::string keyword;
    EXPECT_TRUE(converter->ToCommand("", c.value, keyword));
    EXPECT_EQ(keyword, c.sent);
  }
  struct Reply {
    const char* type;
    const char* key;
    const char* reply;
    bool matches;
    int32_t value;
  };
  // A digit may be accepted where it is not sent: InputPower sends ON for Trip but accepts 1,
  // while InputVoltage rejects it. TAL maps to different values in the two trigger source types
  // and is absent from the transient source, as is LOADOFF.
  const Reply replies[] = {
      {"Protection", "ITorvaneOrx4nInputVoltage.ProtectionBehavior", "1", false, 0},
      {"Protection", "ITorvaneOrx4nInputCurrent.ProtectionBehavior", "1", true, TorvaneOrx4nProtectionTrip},
      {"Protection", "ITorvaneOrx4nInputPower.ProtectionBehavior", "1", true, TorvaneOrx4nProtectionTrip},
      {"VARIANT_BOOL", "ITorvaneOrx4nProgram.LastBehavior", "ON", false, 0},
      {"TriggerSource", "ITorvaneOrx4nPrograms.TriggerSource", "TAL", true, 2},
      {"TriggerAcquireSource", "ITorvaneOrx4nTrigger.AcquireSource", "TAL", true, 3},
      {"TriggerTransientSource", "ITorvaneOrx4nTrigger.TransientSource", "TAL", false, 0},
      {"TriggerTransientSource", "ITorvaneOrx4nTrigger.TransientSource", "LOADOFF", false, 0},
  };
  for (const Reply& r : replies) {
    SCOPED_TRACE(std::string(r.type) + " " + r.key + " " + r.reply);
    IEnumCommandConverter* converter = GetEnumCommandConverter(r.type, r.key);
    ASSERT_NE(converter, nullptr);
    // -99 shows whether a failed lookup wrote the output.
    int32_t value = -99;
    EXPECT_EQ(converter->FromCommand("", r.reply, &value), r.matches);
    EXPECT_EQ(value, r.matches ? r.value : -99);
  }
  // A key of one registry with another type's name has no converter.
  EXPECT_EQ(GetEnumCommandConverter("Gate", "ITorvaneOrx4nInput.CurrentRange"), nullptr);
  // An empty key falls back to the registry's first key, which for DataFormat is SetDataFormat.
  EXPECT_EQ(GetEnumCommandConverter("DataFormat", ""),
            GetEnumCommandConverter("DataFormat", "ITorvaneOrx4nData.SetDataFormat"));
}

// Each expected figure is the longest keyword, sent or accepted, among the rows of that key;
// Protection gives 4 under POCPBehavior but 3 under InputPower, so the length belongs to the key,
// not the type.
TEST(EnumTables, LongestKeywordsPerRowSet) {
  const std::pair<const char*, int32_t> cases[] = {
      {"ITorvaneOrx4nInput.Short", 1},
      {"ITorvaneOrx4nProgram.LastState", 3},
      {"ITorvaneOrx4nTrigger.AcquireIntervalState", 3},
  };
  for (const auto& [key, longest] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(GetEnumCommandConverter("VARIANT_BOOL", key)->GetMaxCommandLength(), longest);
  }
  EXPECT_EQ(GetEnumCommandConverter("Gate", "")->GetMaxCommandLength(), 8);
  EXPECT_EQ(GetEnumCommandConverter("TriggerAcquireSource", "")->GetMaxCommandLength(), 8);
  EXPECT_EQ(GetEnumCommandConverter("Protection", "ITorvaneOrx4nProgram.POCPBehavior")->GetMaxCommandLength(),
            4);
  EXPECT_EQ(GetEnumCommandConverter("Protection", "ITorvaneOrx4nInputPower.ProtectionBehavior")
                ->GetMaxCommandLength(),
            3);
}

}  // namespace

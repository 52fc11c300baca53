// The walk over every member row: the driver's row tables, the test rows,
// and a table of rows that are wrong in one way each, which the walk must
// name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "BodyTestRows.h"
#include "driver/TorvaneOrx4n.h"
#include "framework/member/LibraryFaces.h"
#include "input/TorvaneOrx4nInput.h"
#include "support/RowCheck.h"

namespace {

using namespace bodytest;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Every row table of the two classes: the very lists their faces look their
// rows up in, so a row file that a class lists is walked too.
std::vector<orx::RowTable> DriverRowTables() {
  // Copies the driver class's tables and then appends the input class's into a new vector. The
  // walk sees both lists as one sequence, and neither class's own list is changed.
  std::vector<orx::RowTable> tables(TorvaneOrx4n::RowTables().begin(), TorvaneOrx4n::RowTables().end());
  tables.insert(tables.end(), TorvaneOrx4nInput::RowTables().begin(), TorvaneOrx4nInput::RowTables().end());
  return tables;
}

TEST(MemberRowTables, EveryRowOfTheDriverHolds) {
  // CheckRowTables returns one text per fault it finds. An empty result means no row of either
  // class trips any of the checks that the broken rows below each exercise.
  EXPECT_THAT(orx::CheckRowTables(DriverRowTables()), IsEmpty());
}

// Every member of the library's interfaces has its row in one of the two
// classes' tables, so no face answers E_NOTIMPL.
TEST(MemberRowTables, EveryMemberOfTheLibraryHasARow) {
  // The tables are built once, outside the loops, since FindRow is called for every member of
  // every interface.
  const std::vector<orx::RowTable> tables = DriverRowTables();
  std::vector<std::string> missing;
  // Each member the type library declares must be found by interface name and C++ member name.
  // FindRow reports a miss with a negative table index. Each miss is collected as
  // "Interface::member", so one failure lists all of them.
  for (const auto& desc : orx::typelib::kLibrary.interfaces)
    for (const auto& entry : desc.entries)
      if (orx::FindRow(tables, desc.name, entry.cppName).table < 0)
        missing.push_back(std::string(desc.name) + "::" + std::string(entry.cppName));
  EXPECT_THAT(missing, IsEmpty());
}

TEST(MemberRowTables, EveryTestRowHolds) {
  // The test rows form a single table. Wrapping it in a one-element array gives CheckRowTables the
  // same list form as the driver's tables.
  const orx::RowTable tables[] = {kTestRowTable};
  EXPECT_THAT(orx::CheckRowTables(tables), IsEmpty());
}

// --- Rows wrong in one way each ---

using orx::MemberRow;
using orx::RangeRow;

// A GUID that differs from kInputInterfaceId. kFooOtherIid uses it so that ITestInput rows end up
// under two IIDs.
constexpr IID kOtherIid = com::MakeGuid("{1C1D2E3F-4A5B-4C6D-8E9F-A0B1C2D3E4F6}");

// clang-format off
constexpr MemberRow kGetWithoutQuery {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "get_Foo", .kind = MemberKind::Get, .params = {Out<double*>("val")}, .command = "FOO", .response = "%lf", .hook = HookKind::Query};
// The template "FOO? %0.15lg" carries a '?', which a put must not.
constexpr MemberRow kPutWithQuery    {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "put_Foo", .kind = MemberKind::Put, .params = {In<double>("val")}, .command = "FOO? %0.15lg", .hook = HookKind::Send};
// A method with a Send hook whose command "*OPC?" is a query, so its reply would stay unread.
constexpr MemberRow kSendOfAQuery    {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "Poll", .kind = MemberKind::Method, .command = "*OPC?", .hook = HookKind::Send};
constexpr MemberRow kWrongKind       {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "get_Foo", .kind = MemberKind::Put, .params = {In<double>("val")}, .command = "FOO %0.15lg", .hook = HookKind::Send};
// The enum directive needs a keyword table for ITestInput.Range, and none exists.
constexpr MemberRow kNoKeywordTable  {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "put_Range", .kind = MemberKind::Put, .params = {In<TorvaneOrx4nRangeTypeEnum>("val")}, .command = "RANG %{TorvaneOrx4nRangeTypeEnum}s", .hook = HookKind::Send};
// "%d" cannot take the double parameter.
constexpr MemberRow kRealAsInteger   {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "put_Foo", .kind = MemberKind::Put, .params = {In<double>("val")}, .command = "FOO %d", .hook = HookKind::Send};
// The directive names TorvaneOrx4nGateEnum, while the parameter is TorvaneOrx4nRangeTypeEnum.
constexpr MemberRow kOtherEnum       {.iid = ITorvaneOrx4nInput::kIid, .interfaceName = "ITorvaneOrx4nInput", .memberName = "put_CurrentRange", .kind = MemberKind::Put, .params = {In<TorvaneOrx4nRangeTypeEnum>("val")}, .command = "CURR:RANG %{TorvaneOrx4nGateEnum}s", .hook = HookKind::Send};
constexpr MemberRow kUnusedValue     {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "put_Foo", .kind = MemberKind::Put, .params = {In<double>("val")}, .command = "FOO", .hook = HookKind::Send};
constexpr MemberRow kTooManyValues   {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "put_Foo", .kind = MemberKind::Put, .params = {In<double>("val")}, .command = "FOO %0.15lg,%0.15lg", .hook = HookKind::Send};
constexpr MemberRow kWrongReply      {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "get_Foo", .kind = MemberKind::Get, .params = {Out<double*>("val")}, .command = "FOO?", .response = "%d", .hook = HookKind::Query};
// "%lf;%lf" fills two values, but the single Out pointer can take only one.
constexpr MemberRow kTwoRepliesOneOut{.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "get_Foo", .kind = MemberKind::Get, .params = {Out<double*>("val")}, .command = "FOO?", .response = "%lf;%lf", .hook = HookKind::Query};
constexpr MemberRow kMinMaxOfOne     {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "QueryFooMinMax", .kind = MemberKind::Method, .params = {InOut<double*>("Min")}, .command = "FOO? MIN;FOO? MAX", .response = "%lf;%lf", .hook = HookKind::QueryMinMax};
constexpr MemberRow kQueryNoFormat   {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "get_Foo", .kind = MemberKind::Get, .params = {Out<double*>("val")}, .command = "FOO?", .hook = HookKind::Query};
// The trailing lone '%' stops the template from parsing.
constexpr MemberRow kBadTemplate     {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "put_Foo", .kind = MemberKind::Put, .params = {In<double>("val")}, .command = "FOO %0.15lg%", .hook = HookKind::Send};
constexpr MemberRow kValueNotVal     {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "put_Foo", .kind = MemberKind::Put, .params = {In<double>("value")}, .command = "FOO %0.15lg", .hook = HookKind::Send};
// An [in] array parameter must be named with a leading '*'; "Data" lacks it.
constexpr MemberRow kArrayWithoutStar{.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "SetFoo", .kind = MemberKind::Method, .params = {InArray<double>("Data")}, .hook = HookKind::Own};
// Declares put_CurrentRange with a double, where the type library declares another type.
constexpr MemberRow kOtherLibraryType{.iid = ITorvaneOrx4nInput::kIid, .interfaceName = "ITorvaneOrx4nInput", .memberName = "put_CurrentRange", .kind = MemberKind::Put, .params = {In<double>("val")}, .command = "CURR:RANG %0.15lg", .hook = HookKind::Send};
// Initialize is placed under ITorvaneOrx4n, and the walk reports it as differing from the
// library's declaration.
constexpr MemberRow kInheritedMember {.iid = ITorvaneOrx4n::kIid, .interfaceName = "ITorvaneOrx4n", .memberName = "Initialize", .kind = MemberKind::Method, .params = {In<BSTR>("ResourceName"), In<VARIANT_BOOL>("IdQuery"), In<VARIANT_BOOL>("Reset"), In<BSTR>("OptionString")}, .initCheck = orx::kNoInitializedCheck, .hook = HookKind::Own};
// The library names this parameter "StepNumber", not "Step".
constexpr MemberRow kLibraryName     {.iid = ITorvaneOrx4nStep::kIid, .interfaceName = "ITorvaneOrx4nStep", .memberName = "Select", .kind = MemberKind::Method, .params = {In<int32_t>("Step")}, .hook = HookKind::Own};
constexpr MemberRow kRangeOnGet      {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "get_Foo", .kind = MemberKind::Get, .params = {Out<double*>("val")}, .range = Interval(0, 1), .command = "FOO?", .response = "%lf", .hook = HookKind::Query};
constexpr MemberRow kUpsideDown      {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "put_Foo", .kind = MemberKind::Put, .params = {In<double>("val")}, .range = Interval(1, 0), .command = "FOO %0.15lg", .hook = HookKind::Send};
// OneOf accepts 9, which the walk reports is not a value of TorvaneOrx4nRangeTypeEnum.
constexpr MemberRow kUndeclaredValue {.iid = ITorvaneOrx4nInput::kIid, .interfaceName = "ITorvaneOrx4nInput", .memberName = "put_CurrentRange", .kind = MemberKind::Put, .params = {In<TorvaneOrx4nRangeTypeEnum>("val")}, .range = OneOf({0, 9}), .command = "CURR:RANG %{TorvaneOrx4nRangeTypeEnum}s", .hook = HookKind::Send};
constexpr MemberRow kUnknownSeries   {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "Probe", .kind = MemberKind::Method, .refusedSeries = {"5NSeries"}, .hook = HookKind::Own};
// A simulated default is set on a put, where only a get may have one.
constexpr MemberRow kDefaultOnPut    {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "put_Foo", .kind = MemberKind::Put, .params = {In<double>("val")}, .sim = SimKind::Cache, .simDefault = 1, .command = "FOO %0.15lg", .hook = HookKind::Send};
// A cached get of a BSTR, while a cache entry may hold only a number, a VARIANT_BOOL or an enum.
constexpr MemberRow kCachedString    {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "get_Name", .kind = MemberKind::Get, .params = {Out<BSTR*>("val")}, .sim = SimKind::Cache, .hook = HookKind::Own};
// kFooGetDouble and kFooPutLong share the cache key of Foo with different types. kFooGetDouble
// also serves as a duplicate row of itself in two of the cases.
constexpr MemberRow kFooGetDouble    {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "get_Foo", .kind = MemberKind::Get, .params = {Out<double*>("val")}, .sim = SimKind::Cache, .command = "FOO?", .response = "%lf", .hook = HookKind::Query};
constexpr MemberRow kFooPutLong      {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "put_Foo", .kind = MemberKind::Put, .params = {In<int32_t>("val")}, .sim = SimKind::Cache, .command = "FOO %d", .hook = HookKind::Send};
constexpr MemberRow kFooOtherIid     {.iid = kOtherIid, .interfaceName = "ITestInput", .memberName = "put_Bar", .kind = MemberKind::Put, .params = {In<double>("val")}, .command = "BAR %0.15lg", .hook = HookKind::Send};
// clang-format on

struct BrokenCase {
  // name labels the case through SCOPED_TRACE, rows become the one table walked, and problem is a
  // substring the walk's output must contain.
  const char* name;
  std::vector<const MemberRow*> rows;
  const char* problem;
};

TEST(MemberRowTables, TheWalkNamesEveryKindOfFault) {
  // One pair of rows can drive several cases. The doubled kFooGetDouble is expected to report both
  // a second row of the member and more than one get or put under one key.
  const BrokenCase cases[] = {
      {"a get that does not query", {&kGetWithoutQuery}, "a get's template queries ('?')"},
      {"a put that queries", {&kPutWithQuery}, "a put's template holds no '?'"},
      {"a sent query", {&kSendOfAQuery}, "a sent command leaves a reply unread"},
      {"a kind against the name", {&kWrongKind}, "the kind does not match the name"},
      {"an enum without a keyword table",
       {&kNoKeywordTable},
       "no keyword table of 'TorvaneOrx4nRangeTypeEnum' for ITestInput.Range"},
      {"a real written as an integer", {&kRealAsInteger}, "a conversion does not take the parameter 'val'"},
      {"another enum's directive", {&kOtherEnum}, "a conversion does not take the parameter 'val'"},
      {"a value the template does not use", {&kUnusedValue}, "the template leaves [in] parameters unused"},
      {"more conversions than values", {&kTooManyValues}, "more conversions than [in] parameters"},
      {"a reply read into another type", {&kWrongReply}, "does not fill the parameter 'val'"},
      {"a reply of two values for one pointer",
       {&kTwoRepliesOneOut},
       "fills more values than the hook reads"},
      {"a min-max hook with one pointer", {&kMinMaxOfOne}, "the min-max hook reads into two pointers"},
      {"a query without a response format",
       {&kQueryNoFormat},
       "a query hook needs a command and a response format"},
      {"a template that does not parse", {&kBadTemplate}, "the command template does not parse"},
      {"a value not traced as val", {&kValueNotVal}, "is traced as 'val'"},
      {"an [in] array without its star", {&kArrayWithoutStar}, "traced with a leading '*'"},
      {"a type other than the library's",
       {&kOtherLibraryType},
       "differs from the type library's declaration"},
      {"an inherited member under the deriving interface",
       {&kInheritedMember},
       "differs from the type library's declaration"},
      {"a parameter not named as the library names it", {&kLibraryName}, "is traced as 'StepNumber'"},
      {"a range on a get", {&kRangeOnGet}, "only a put has a range table"},
      {"an interval upside down", {&kUpsideDown}, "min <= max"},
      {"an accepted value outside the enum",
       {&kUndeclaredValue},
       "the accepted value 9 is not one of TorvaneOrx4nRangeTypeEnum"},
      {"an unknown series", {&kUnknownSeries}, "unknown series '5NSeries'"},
      {"a default on a put", {&kDefaultOnPut}, "only a get has a simulated default"},
      {"a cached string", {&kCachedString}, "a cache entry holds a number, a VARIANT_BOOL or an enum"},
      {"a get and a put of one key with two types", {&kFooGetDouble, &kFooPutLong}, "hold different types"},
      {"a member in two rows", {&kFooGetDouble, &kFooGetDouble}, "a second row of the member"},
      {"two gets storing under one key", {&kFooGetDouble, &kFooGetDouble}, "more than one get or put"},
      {"two IIDs for one interface",
       {&kInputPutTime, &kFooOtherIid},
       "another IID than the interface's other rows"},
  };
  // Each case is walked on its own, so the faults of one case cannot hide or satisfy another's.
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's rows form a one-table list named "broken", built fresh on every pass.
    const orx::RowTable tables[] = {{"broken", c.rows}};
    // Contains(HasSubstr) needs only one reported text to hold the expected phrase, so any other
    // faults the same rows raise do not fail the case.
    EXPECT_THAT(orx::CheckRowTables(tables), Contains(HasSubstr(c.problem)));
  }
}

}  // namespace

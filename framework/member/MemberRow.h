// A COM member as one row of data.
//
// Every member of the driver's interfaces runs the same method body
// (MethodBody.h); what differs from member to member is a MemberRow: the
// declaring interface, the member, its parameters with their traced names, the
// initialized check, the refused model series, the range table, the
// simulation branch, the command template and response format, and which hook
// ends the call. Rows are `constexpr` and stand one per line, their fields
// aligned in columns under `// clang-format off`. A row of input/LevelMembers.h,
// its alignment dropped and wrapped here:
//
//   // clang-format off
//   inline constexpr MemberRow kInput_put_CurrentRange {.iid = ITorvaneOrx4nInput::kIid,
//       .interfaceName = "ITorvaneOrx4nInput", .memberName = "put_CurrentRange", .kind = MemberKind::Put,
//       .params = {In<TorvaneOrx4nRangeTypeEnum>("val")}, .refusedSeries = {"4NRSeries", "4NTSeries"},
//       .range = OneOf({0, 1, 2}), .sim = SimKind::Cache, .simKey = "ITorvaneOrx4nInput.CurrentRange",
//       .command = ":CURR:RANG %{TorvaneOrx4nRangeTypeEnum}s", .hook = HookKind::Send};
//   // clang-format on
//
// A field left out keeps its default: the initialized check, no refused
// series, no range table, no simulation branch, no template, an Own hook.
//
// A row of an interface that the type library describes is checked against
// it when its body is compiled (RowMatchesTypeLibrary): the member must be
// declared by that very interface, with the same kind and the same parameters
// in the same order. What the compiler cannot see (templates, keys, keyword
// tables) is checked by walking the row tables (tests/support/RowCheck.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "include/TorvaneOrx4nTypeLib.h"
#include "platform/com/Guid.h"

namespace orx {

using typelib::ParamDir;
using typelib::TypeDesc;

enum class MemberKind : uint8_t { Get, Put, Method };

// One parameter: direction, type as the type library writes it, and the name
// under which the call is traced and its null pointer reported ("val" for the
// value of a property accessor; "*Name" for an [in] array, whose null pointer
// is reported as "Name").
struct ParamRow {
  ParamDir dir = ParamDir::In;
  TypeDesc type{};
  std::string_view traced;
};

// [in] value of type T (double, int32_t, VARIANT_BOOL, BSTR or an enum of the library).
template <class T>
consteval ParamRow In(std::string_view traced) {
  return {ParamDir::In, typelib::detail::TypeOf<T>(), traced};
}
// [out, retval] pointer of type T (double*, BSTR*, ITorvaneOrx4nSystem** ...).
template <class T>
consteval ParamRow Out(std::string_view traced) {
  return {ParamDir::OutRetval, typelib::detail::TypeOf<T>(), traced};
}
// [in, out] pointer of type T.
template <class T>
consteval ParamRow InOut(std::string_view traced) {
  return {ParamDir::InOut, typelib::detail::TypeOf<T>(), traced};
}
// SAFEARRAY(E)* in the three directions.
template <class E>
consteval ParamRow InArray(std::string_view traced) {
  return {ParamDir::In, typelib::detail::ArrayParam<E>("", ParamDir::In).type, traced};
}
template <class E>
consteval ParamRow InOutArray(std::string_view traced) {
  return {ParamDir::InOut, typelib::detail::ArrayParam<E>("", ParamDir::InOut).type, traced};
}
template <class E>
consteval ParamRow OutArray(std::string_view traced) {
  return {ParamDir::OutRetval, typelib::detail::ArrayParam<E>("", ParamDir::OutRetval).type, traced};
}

// The parameters of a member, in declaration order.
struct ParamList {
  static constexpr std::size_t kMax = 8;

  constexpr ParamList() = default;
  constexpr ParamList(std::initializer_list<ParamRow> params) {
    for (const ParamRow& param : params) {
      if (count == kMax) throw "a member has more parameters than a row holds";
      items[count++] = param;
    }
  }
  constexpr std::size_t size() const { return count; }
  constexpr const ParamRow& operator[](std::size_t i) const { return items[i]; }
  constexpr const ParamRow* begin() const { return items.data(); }
  constexpr const ParamRow* end() const { return items.data() + count; }

  std::array<ParamRow, kMax> items{};
  std::size_t count = 0;
};

// Whether the body refuses the call while the node is not initialised.
enum class InitCheck : uint8_t { Check, None };
inline constexpr InitCheck kCheckInitialized = InitCheck::Check;
inline constexpr InitCheck kNoInitializedCheck = InitCheck::None;

// The range table of a put: none, a set of accepted values, or an interval.
enum class RangeKind : uint8_t { None, OneOf, Interval };

struct RangeRow {
  static constexpr std::size_t kMaxValues = 16;

  RangeKind kind = RangeKind::None;
  double min = 0;
  double max = 0;
  std::array<int32_t, kMaxValues> values{};
  std::size_t count = 0;
};

// [min, max], inclusive, with the tolerance of CheckRange (MethodBody.h).
consteval RangeRow Interval(double min, double max) {
  RangeRow range;
  range.kind = RangeKind::Interval;
  range.min = min;
  range.max = max;
  return range;
}

// The accepted values, in the order they are compared.
consteval RangeRow OneOf(std::initializer_list<int32_t> values) {
  RangeRow range;
  range.kind = RangeKind::OneOf;
  for (int32_t value : values) {
    if (range.count == RangeRow::kMaxValues) throw "more accepted values than a row holds";
    range.values[range.count++] = value;
  }
  return range;
}

// The simulation branch of a member while the driver simulates:
//   None   no branch: the member exchanges with the instrument (which a
//          simulating driver never opened, so the exchange fails);
//   Cache  a get answers from the node's cache entry of the key (the row's
//          default while the entry is invalid), a put stores its value there;
//   Skip   the call ends with S_OK: a get answers the zero that the
//          body's pointers step wrote (MethodBody.h).
enum class SimKind : uint8_t { None, Cache, Skip };

// The hook that ends the call:
//   Send         DefaultSendHook: sends the formatted command;
//   Query        DefaultQueryHook: sends the query and reads the reply into
//                the member's one out or in/out pointer;
//   QueryMinMax  DefaultQueryMinMaxHook: the same into its two pointers;
//   Own          the object's own operation, which the face names.
enum class HookKind : uint8_t { Send, Query, QueryMinMax, Own };

// What the body answers for an absent [in] array (the caller's SAFEARRAY* is
// null): E_INVALIDARG without a message, or NullPointer (22) naming the member and
// the array.
enum class AbsentArray : uint8_t { InvalidArg, NullPointer };

struct MemberRow {
  IID iid{};                         // of the declaring interface
  std::string_view interfaceName{};  // "ITorvaneOrx4nInput"
  std::string_view memberName{};     // "put_VoltageLevel", "Initialize"
  MemberKind kind = MemberKind::Method;
  ParamList params{};
  InitCheck initCheck = kCheckInitialized;
  std::array<std::string_view, 2> refusedSeries{};  // in the order they are asked; "" ends
  RangeRow range{};
  SimKind sim = SimKind::None;
  std::string_view simKey{};    // the property key of the cache entry (Cache only)
  double simDefault = 0;        // a simulated get's answer while nothing is stored
  std::string_view command{};   // the command template; "" when the hook builds its own exchange
  std::string_view response{};  // the response format of a query; "" otherwise
  HookKind hook = HookKind::Own;
  AbsentArray absentArray = AbsentArray::InvalidArg;
};

// A list of rows, as a row file gives it to the table walk (tests/support/RowCheck.h):
//
//   inline constexpr const orx::MemberRow* kDataRows[] = {&kData_SetDataFormat, ...};
//
// Every row file's table stands in the one explicit list that the walk's test
// runs over (tests/framework/MemberRowTablesTest.cpp).
struct RowTable {
  std::string_view name;
  std::span<const MemberRow* const> rows;
};

namespace detail {

// The property key that CCallContext builds, compared without building it.
constexpr bool IsKeyOf(std::string_view key, std::string_view interfaceName, std::string_view memberName) {
  std::string_view member = memberName;
  if (member.substr(0, 4) == "get_" || member.substr(0, 4) == "put_") member.remove_prefix(4);
  return key.size() == interfaceName.size() + 1 + member.size() &&
         key.substr(0, interfaceName.size()) == interfaceName && key[interfaceName.size()] == '.' &&
         key.substr(interfaceName.size() + 1) == member;
}

constexpr typelib::InvokeKind InvokeKindOf(MemberKind kind) {
  switch (kind) {
    case MemberKind::Get:
      return typelib::InvokeKind::PropertyGet;
    case MemberKind::Put:
      return typelib::InvokeKind::PropertyPut;
    case MemberKind::Method:
      break;
  }
  return typelib::InvokeKind::Method;
}

}  // namespace detail

// The row's kind agrees with its name, and a Cache row's key is the member's
// property key.
constexpr bool RowIsConsistent(const MemberRow& row) {
  const std::string_view prefix = row.memberName.substr(0, 4);
  const MemberKind named = prefix == "get_"   ? MemberKind::Get
                           : prefix == "put_" ? MemberKind::Put
                                              : MemberKind::Method;
  if (named != row.kind) return false;
  if (row.absentArray == AbsentArray::NullPointer) {
    bool hasInArray = false;
    for (const ParamRow& p : row.params) hasInArray = hasInArray || (p.type.array && p.dir == ParamDir::In);
    if (!hasInArray) return false;
  }
  if (row.sim == SimKind::Cache) return detail::IsKeyOf(row.simKey, row.interfaceName, row.memberName);
  return row.simKey.empty();
}

// For a row of an interface the type library describes: the member is
// declared by that interface (not only inherited), with the row's kind and
// the same parameter directions and types in the same order, and the row
// names the interface's IID. Rows of other interfaces pass. (Found entries
// are never compared with null, which g++ cannot evaluate at compile time
// under -fsanitize=undefined.)
constexpr bool RowMatchesTypeLibrary(const MemberRow& row) {
  if (!typelib::HasInterface(row.interfaceName)) return true;
  const typelib::InterfaceDesc& desc = *typelib::FindInterface(row.interfaceName);
  if (!(desc.iid == row.iid)) return false;
  for (const typelib::EntryDesc& entry : desc.entries) {
    if (entry.cppName != row.memberName) continue;
    if (entry.kind != detail::InvokeKindOf(row.kind) || entry.params.size() != row.params.size())
      return false;
    for (std::size_t i = 0; i < row.params.size(); ++i) {
      if (entry.params[i].dir != row.params[i].dir || !(entry.params[i].type == row.params[i].type))
        return false;
    }
    return true;
  }
  return false;
}

}  // namespace orx

// A COM member as one row of data.
//
// Every member of the driver's interfaces runs the same method body
// (MethodBody.h); what differs from member to member is a MemberRow: the
// declaring interface, the member, its parameters with their traced names, the
// initialized check, the refused model series, the range table, the
// simulation branch, the command template and response format, and which hook
// ends the call. Rows are `constexpr`, one per line under `// clang-format off`.
//
// A row of an interface that the type library describes is made by RowsOf
// (below), which takes the IID, the names, the kind and the parameters from
// the library; the row says only what varies. From input/LevelMembers.h:
//
// clang-format off
//   inline constexpr RowsOf kInput{"ITorvaneOrx4nInput"};
//   inline constexpr MemberRow kInput_put_CurrentRange     = kInput.Row("put_CurrentRange")    .Refuse("4NRSeries", "4NTSeries").Range(OneOf({0, 1, 2})).Cache().Send(":CURR:RANG %{TorvaneOrx4nRangeTypeEnum}s");
// clang-format on
//
// What a row does not say keeps its default: the initialized check, no
// refused series, no range table, no simulation branch, no template, an Own
// hook. Rows of interfaces the library does not describe (those of tests) are
// written field by field: {.iid = ..., .interfaceName = ..., ...}.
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
  SimKind sim = SimKind::None;  // a Cache row's entry is under the key CCallContext builds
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

// The row's kind agrees with its name, and only a row with an [in] array
// answers NullPointer for an absent one.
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
  return true;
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

namespace detail {

constexpr MemberKind MemberKindOf(typelib::InvokeKind kind) {
  switch (kind) {
    case typelib::InvokeKind::PropertyGet:
      return MemberKind::Get;
    case typelib::InvokeKind::PropertyPut:
      return MemberKind::Put;
    case typelib::InvokeKind::Method:
      break;
  }
  return MemberKind::Method;
}

// The traced name of a declared parameter: "val" for the value of a property
// accessor and for a method's [out, retval]; "*Name" for an [in] array (the
// type library keeps its name as the tail of the literal "*Name"); the
// library's name otherwise.
consteval std::string_view TracedNameOf(const typelib::ParamDesc& param) {
  if (param.dir == ParamDir::OutRetval || param.name.empty()) return "val";
  if (param.dir == ParamDir::In && param.type.array) {
    const std::string_view starred(param.name.data() - 1, param.name.size() + 1);
    if (starred.front() != '*') throw "an [in] array's name is not kept after a '*'";
    return starred;
  }
  return param.name;
}

}  // namespace detail

// A row in the making: RowsOf::Row gives the member as the type library
// declares it, ending in its own operation with the initialized check; each
// call adds one column and returns the row, which converts to its MemberRow.
struct RowMaker : MemberRow {
  consteval RowMaker NoInit() const {
    RowMaker row = *this;
    row.initCheck = kNoInitializedCheck;
    return row;
  }
  consteval RowMaker Refuse(std::string_view series, std::string_view other = {}) const {
    RowMaker row = *this;
    row.refusedSeries = {series, other};
    return row;
  }
  consteval RowMaker Range(const RangeRow& accepted) const {
    RowMaker row = *this;
    row.range = accepted;
    return row;
  }
  consteval RowMaker Cache(double getDefault = 0) const {
    RowMaker row = *this;
    row.sim = SimKind::Cache;
    row.simDefault = getDefault;
    return row;
  }
  consteval RowMaker Skip() const {
    RowMaker row = *this;
    row.sim = SimKind::Skip;
    return row;
  }
  consteval RowMaker AbsentIsNullPointer() const {
    RowMaker row = *this;
    row.absentArray = AbsentArray::NullPointer;
    return row;
  }
  // The hook: DefaultSendHook sends the command; DefaultQueryHook sends the
  // query and reads the response into the one pointer, DefaultQueryMinMaxHook
  // into the two; the own operation may use a command and a response too.
  consteval RowMaker Send(std::string_view command) const { return Ends(HookKind::Send, command, {}); }
  consteval RowMaker Query(std::string_view command, std::string_view response) const {
    return Ends(HookKind::Query, command, response);
  }
  consteval RowMaker QueryMinMax(std::string_view command, std::string_view response) const {
    return Ends(HookKind::QueryMinMax, command, response);
  }
  consteval RowMaker Own(std::string_view command, std::string_view response = {}) const {
    return Ends(HookKind::Own, command, response);
  }

 private:
  consteval RowMaker Ends(HookKind ending, std::string_view command, std::string_view reply) const {
    RowMaker row = *this;
    row.hook = ending;
    row.command = command;
    row.response = reply;
    return row;
  }
};

// The rows of one interface that the type library describes. Row takes the
// member's C++ name; the IID, the interface's and the member's names, the
// kind and the parameters with their traced names come from the library, so
// a member that the interface does not declare itself fails to compile
// (Row throws while the compiler evaluates it). What varies follows on the
// row, as RowMaker's calls.
class RowsOf {
 public:
  consteval explicit RowsOf(std::string_view interfaceName) : m_interfaceName(interfaceName) {
    if (!typelib::HasInterface(interfaceName)) throw "the type library does not describe the interface";
  }

  consteval RowMaker Row(std::string_view member) const {
    const typelib::InterfaceDesc& desc = *typelib::FindInterface(m_interfaceName);
    for (const typelib::EntryDesc& entry : desc.entries) {
      if (entry.cppName != member) continue;
      RowMaker row;
      row.iid = desc.iid;
      row.interfaceName = desc.name;
      row.memberName = entry.cppName;
      row.kind = detail::MemberKindOf(entry.kind);
      for (const typelib::ParamDesc& param : entry.params) {
        if (row.params.count == ParamList::kMax) throw "a member has more parameters than a row holds";
        row.params.items[row.params.count++] = {param.dir, param.type, detail::TracedNameOf(param)};
      }
      return row;
    }
    throw "the interface does not declare the member";
  }

 private:
  std::string_view m_interfaceName;
};

}  // namespace orx

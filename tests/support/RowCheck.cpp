/*
 * Checks every member row of the given tables and returns one problem line per broken rule. A
 * single Checker takes each row through a fixed sequence of checks, and each problem is prefixed
 * with the table and member. The write and response format checks record the enum names they meet;
 * CheckEnums then tests those names and clears them, so the format checks must run before it.
 * Remember builds maps across rows (members, IIDs per interface, cache keys), and CheckAcrossRows
 * reads them once every row is done.
 */
#include "support/RowCheck.h"

#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "framework/enums/EnumConverter.h"
#include "framework/member/CallContext.h"
#include "framework/node/ModelTable.h"
#include "io/engine/ParsedFormat.h"

namespace orx {

namespace {

using fmt::NumSource;
using fmt::ReadKind;
using fmt::WriteKind;

// Lowers ASCII capitals only and leaves every other byte as it is, with no locale involved.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares ASCII letters case-insensitively and is false when text is shorter than prefix.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  return true;
}

// A type name as the keyword tables compare it: "variant_bool", or an enum's
// name without "TorvaneOrx4n" and "Enum", in lower case ("rangetype").
std::string ShortEnumName(std::string_view name) {
  // 12 is the length of the prefix tested, so "TorvaneOrx4nRangeTypeEnum" becomes "RangeTypeEnum",
  // then "RangeType" after the next line, then "rangetype".
  if (StartsWithNoCase(name, "TorvaneOrx4n")) name.remove_prefix(12);
  // The suffix is also matched without regard to case, so a name that is just "Enum" ends up
  // empty.
  if (name.size() >= 4 && StartsWithNoCase(name.substr(name.size() - 4), "Enum")) name.remove_suffix(4);
  std::string text;
  for (char c : name) text += Lower(c);
  return text;
}

bool IsEnum(const TypeDesc& type) {
  return type.user == typelib::UserKind::Enum;
}

// The short name of the keyword type that a parameter's values need: a
// VARIANT_BOOL or an enum of the library; "" for other types.
std::string KeywordTypeOf(const TypeDesc& type) {
  if (IsEnum(type)) return ShortEnumName(type.userName);
  // The enum test runs first, so a user type whose vt is VT_BOOL does not count as a VARIANT_BOOL.
  if (type.vt == VT_BOOL && type.user == typelib::UserKind::None) return "variant_bool";
  return {};
}

bool IsIntegral(const TypeDesc& type) {
  // Integral means an enum, VT_I4, VT_BOOL, VT_UI1 or VT_I8, whether or not the type is an array.
  return IsEnum(type) || type.vt == VT_I4 || type.vt == VT_BOOL || type.vt == VT_UI1 || type.vt == VT_I8;
}

bool UsesArgumentField(const fmt::NumField& field) {
  return field.source == NumSource::Arg;
}

// Whether the write conversion takes the [in] value of p; why says otherwise.
bool WriteTakes(const fmt::WriteSpec& s, const ParamRow& p, std::string& why) {
  // A field taken from the argument list consumes an extra argument, which breaks the one-to-one
  // pairing of conversions with parameters, so such a conversion is refused before its type is
  // looked at.
  if (UsesArgumentField(s.width) || UsesArgumentField(s.precision) || UsesArgumentField(s.count)) {
    why = "takes a width, precision or count from the arguments";
    return false;
  }
  const TypeDesc& t = p.type;
  bool ok = false;
  // Literal leaves ok false. The caller skips literals, so that case is never reached from
  // CheckWriteFormat.
  switch (s.kind) {
    case WriteKind::Integer:
    case WriteKind::Char:
      ok = !t.array && IsIntegral(t);
      break;
    case WriteKind::Real:
      ok = !t.array && t.vt == VT_R8;
      break;
    case WriteKind::String:
      // A scalar string conversion matches a BSTR only when its strKind is 'B'. The StringList
      // case below has no strKind test.
      ok = !t.array && t.vt == VT_BSTR && s.strKind == 'B';
      break;
    case WriteKind::Enum:
      // Both sides are reduced by ShortEnumName, so a full type name and a short one in the format
      // compare equal.
      ok = !t.array && ShortEnumName(s.enumName) == KeywordTypeOf(t);
      break;
    case WriteKind::EnumList:
      ok = t.array && s.safeArray && ShortEnumName(s.enumName) == KeywordTypeOf(t);
      break;
    case WriteKind::IntegerList:
      ok = t.array && s.safeArray && IsIntegral(t);
      break;
    case WriteKind::RealList:
      ok = t.array && s.safeArray && t.vt == VT_R8;
      break;
    case WriteKind::StringList:
      ok = t.array && s.safeArray && t.vt == VT_BSTR;
      break;
    // Block conversions accept an array of any element type, as long as it is passed as a safe
    // array.
    case WriteKind::DefiniteBlock:
    case WriteKind::IndefiniteBlock:
    case WriteKind::RawBlock:
      ok = t.array && s.safeArray;
      break;
    case WriteKind::Literal:
      break;
  }
  // why is written only on a type mismatch; the argument-field case above sets its own text.
  if (!ok) why = "a conversion does not take the parameter '" + std::string(p.traced) + "'";
  return ok;
}

// Whether the read conversion stores into the out pointer p.
bool ReadFills(const fmt::ReadSpec& s, const ParamRow& p, std::string& why) {
  // Read conversions carry no precision field, so only width and count are tested.
  if (UsesArgumentField(s.width) || UsesArgumentField(s.count)) {
    why = "takes a width or count from the arguments";
    return false;
  }
  const TypeDesc& t = p.type;
  bool ok = false;
  switch (s.kind) {
    case ReadKind::Integer:
      // Unlike writing, an Integer read does not accept VT_UI1 or VT_I8, and accepts a
      // VARIANT_BOOL only with size 'h'.
      ok = !t.array && (IsEnum(t) || t.vt == VT_I4 || (t.vt == VT_BOOL && s.size == 'h'));
      break;
    case ReadKind::Real:
      ok = !t.array && t.vt == VT_R8;
      break;
    case ReadKind::Enum:
    case ReadKind::EnumScanSet:
      ok = !t.array && ShortEnumName(s.enumName) == KeywordTypeOf(t);
      break;
    case ReadKind::EnumList:
      ok = t.array && s.safeArray && ShortEnumName(s.enumName) == KeywordTypeOf(t);
      break;
    case ReadKind::IntegerList:
      ok = t.array && s.safeArray && IsIntegral(t);
      break;
    case ReadKind::RealList:
      ok = t.array && s.safeArray && t.vt == VT_R8;
      break;
    case ReadKind::StringList:
      ok = t.array && s.safeArray && t.vt == VT_BSTR;
      break;
    case ReadKind::Block:
    case ReadKind::RawBinary:
      ok = t.array && s.safeArray;
      break;
    case ReadKind::StringT:
    case ReadKind::Stringt:
    case ReadKind::Strings:
    case ReadKind::ScanSet:
      ok = !t.array && t.vt == VT_BSTR && s.strKind == 'B';
      break;
    // Char and Literal never fill a parameter. Literals are skipped by the caller, but a Char that
    // is not suppressed fails the row unless the hook is Own.
    case ReadKind::Char:
    case ReadKind::Literal:
      break;
  }
  if (!ok)
    why = "a conversion of the response format does not fill the parameter '" + std::string(p.traced) + "'";
  return ok;
}

// The values an enum directive's table must send: VARIANT_FALSE and
// VARIANT_TRUE, or every value of the library's enum; empty when the type
// name is neither.
std::vector<int32_t> ValuesOf(std::string_view enumName) {
  const std::string name = ShortEnumName(enumName);
  // 0 and -1 are VARIANT_FALSE and VARIANT_TRUE.
  if (name == "variant_bool") return {0, -1};
  // The first library enum whose short name matches is used.
  for (const typelib::EnumDesc& desc : typelib::kLibrary.enums) {
    if (ShortEnumName(desc.name) != name) continue;
    std::vector<int32_t> values;
    for (const typelib::EnumValueDesc& value : desc.values) values.push_back(value.value);
    return values;
  }
  return {};
}

bool IsDeclaredValue(const TypeDesc& type, int32_t value) {
  // Looks the enum up by its full userName; an unknown type makes every value undeclared.
  const typelib::EnumDesc* desc = typelib::FindEnum(type.userName);
  if (!desc) return false;
  for (const typelib::EnumValueDesc& v : desc->values)
    if (v.value == value) return true;
  return false;
}

// Usage of one cache key. The interface and property come from the first row that used the key,
// gets and puts count its rows, and valueType holds the most recent value type once typed is set.
struct KeyUse {
  std::string interfaceName;
  std::string property;
  int gets = 0;
  int puts = 0;
  TypeDesc valueType{};
  bool typed = false;
};

class Checker {
 public:
  std::vector<std::string> problems;

  // m_row must be set before any check, because Fail reads it. CheckCommand must come before
  // CheckEnums, which consumes and clears the enum names the format checks gather.
  void Check(std::string_view table, const MemberRow& row) {
    m_table = table;
    m_row = &row;
    CheckShape();
    CheckTracedNames();
    CheckCommand();
    CheckEnums();
    CheckSimulation();
    CheckRange();
    CheckSeries();
    Remember();
  }

  // Only counts are tested here. Property and type clashes are reported by Remember as each row
  // arrives.
  void CheckAcrossRows() {
    for (const auto& [key, use] : m_keys) {
      if (use.gets > 1 || use.puts > 1)
        problems.push_back("key " + key + ": more than one get or put stores under it");
    }
  }

 private:
  // Produces "<table>: <Interface>::<member>: <what>".
  void Fail(const std::string& what) {
    problems.push_back(std::string(m_table) + ": " + std::string(m_row->interfaceName) +
                       "::" + std::string(m_row->memberName) + ": " + what);
  }

  const ParamList& Params() const { return m_row->params; }

  // Select(true) returns every parameter that is not [in], both [out] and [out, retval];
  // Select(false) returns the [in] ones, each in declaration order.
  std::vector<const ParamRow*> Select(bool out) const {
    std::vector<const ParamRow*> selected;
    for (const ParamRow& p : Params())
      if ((p.dir != ParamDir::In) == out) selected.push_back(&p);
    return selected;
  }

  // The property's value: the last parameter of a get or put.
  const ParamRow* Value() const {
    // A method has no property value even when it has parameters; an empty parameter list gives
    // null too.
    if (m_row->kind == MemberKind::Method || Params().size() == 0) return nullptr;
    return &Params()[Params().size() - 1];
  }

  void CheckShape() {
    const MemberRow& row = *m_row;
    if (!RowIsConsistent(row)) Fail("the kind does not match the name");
    if (!RowMatchesTypeLibrary(row)) Fail("differs from the type library's declaration");
    // The messages state the rule that is broken.
    if (row.kind == MemberKind::Get && (!Value() || Value()->dir != ParamDir::OutRetval))
      Fail("a get ends in its [out, retval] value");
    // A put's value must be a non-array [in] parameter.
    if (row.kind == MemberKind::Put && (!Value() || Value()->dir != ParamDir::In || Value()->type.array))
      Fail("a put ends in its [in] value");
  }

  void CheckTracedNames() {
    const MemberRow& row = *m_row;
    // FindEntry is called only when the library knows the interface; otherwise entry stays null.
    const typelib::EntryDesc* entry = typelib::HasInterface(row.interfaceName)
                                          ? typelib::FindEntry(row.interfaceName, row.memberName)
                                          : nullptr;
    for (size_t i = 0; i < Params().size(); ++i) {
      const ParamRow& p = Params()[i];
      std::string expected;
      // The property value and any [out, retval] must be "val". Other parameters take the
      // library's name, with '*' added for an [in] array, so an [in] array named Values expects
      // "*Values". A parameter past the library's list has no expected name and is checked only
      // for the '*' rule.
      if (&p == Value() || p.dir == ParamDir::OutRetval) {
        expected = "val";  // a property's value and every [out, retval] alike
      } else if (entry && i < entry->params.size()) {
        expected = std::string(p.type.array && p.dir == ParamDir::In ? "*" : "") +
                   std::string(entry->params[i].name);
      }
      // The else chain reports at most one problem per parameter.
      if (p.traced.empty())
        Fail("a parameter has no traced name");
      else if (!expected.empty() && p.traced != expected)
        Fail("the parameter '" + std::string(p.traced) + "' is traced as '" + expected + "'");
      else if (p.type.array && p.dir == ParamDir::In && p.traced.front() != '*')
        Fail("an [in] array is traced with a leading '*'");
    }
  }

  void CheckCommand() {
    const MemberRow& row = *m_row;
    // Any '?' anywhere in the template counts as a query.
    const bool query = row.command.find('?') != std::string_view::npos;
    if (!row.command.empty()) {
      if (row.kind == MemberKind::Get && !query) Fail("a get's template queries ('?')");
      if (row.kind == MemberKind::Put && query) Fail("a put's template holds no '?'");
      // A method counts as a query when it has a response format, and then its template must hold
      // '?'.
      if (row.kind == MemberKind::Method && !row.response.empty() && !query)
        Fail("a query method's template queries ('?')");
      if (row.hook == HookKind::Send && query) Fail("a sent command leaves a reply unread ('?')");
    }
    switch (row.hook) {
      case HookKind::Send:
        if (row.command.empty() || !row.response.empty())
          Fail("the send hook needs a command and no response format");
        break;
      case HookKind::Query:
      case HookKind::QueryMinMax: {
        // Query expects exactly one non-[in] parameter and QueryMinMax exactly two.
        const size_t expected = row.hook == HookKind::Query ? 1 : 2;
        if (row.command.empty() || row.response.empty())
          Fail("a query hook needs a command and a response format");
        if (Select(true).size() != expected)
          Fail(expected == 1 ? "the query hook reads into one pointer"
                             : "the min-max hook reads into two pointers");
        break;
      }
      case HookKind::Own:
        // An Own hook may do without a command, but a response format with no command fails.
        if (row.command.empty() && !row.response.empty()) Fail("a response format without a command");
        break;
    }
    if (!row.command.empty()) CheckWriteFormat();
    if (!row.response.empty()) CheckReadFormat();
  }

  void CheckWriteFormat() {
    const auto parsed = ParsedWriteFormat::Get(m_row->command);
    // Fail returns void, so return Fail(...) reports the problem and ends the check in one step.
    if (FAILED(parsed->Status())) return Fail("the command template does not parse");
    const std::vector<const ParamRow*> in = Select(false);
    // next pairs each non-literal conversion with the next [in] parameter. For example, two
    // conversions and three [in] parameters leave next at 2, which fails below unless the hook is
    // Own.
    size_t next = 0;
    for (const fmt::WriteSpec& spec : parsed->Specs()) {
      if (spec.kind == WriteKind::Literal) continue;
      // The enum name is recorded before the count and type tests. Conversions after the first
      // failure are not visited, so their names are never recorded.
      if (spec.kind == WriteKind::Enum || spec.kind == WriteKind::EnumList) m_enumNames.insert(spec.enumName);
      if (next == in.size()) return Fail("the template has more conversions than [in] parameters");
      std::string why;
      if (!WriteTakes(spec, *in[next++], why)) return Fail(why);
    }
    if (m_row->hook != HookKind::Own && next != in.size()) Fail("the template leaves [in] parameters unused");
  }

  void CheckReadFormat() {
    const auto parsed = ParsedReadFormat::Get(m_row->response);
    if (FAILED(parsed->Status())) return Fail("the response format does not parse");
    const std::vector<const ParamRow*> out = Select(true);
    size_t next = 0;
    for (const fmt::ReadSpec& spec : parsed->Specs()) {
      if (spec.kind == ReadKind::Enum || spec.kind == ReadKind::EnumScanSet ||
          spec.kind == ReadKind::EnumList)
        m_enumNames.insert(spec.enumName);
      // Enum names are recorded even for suppressed conversions and Own hooks, which are not
      // paired with parameters.
      if (spec.kind == ReadKind::Literal || spec.suppress || m_row->hook == HookKind::Own) continue;
      if (next == out.size()) return Fail("the response format fills more values than the hook reads");
      std::string why;
      if (!ReadFills(spec, *out[next++], why)) return Fail(why);
    }
    if (m_row->hook != HookKind::Own && next != out.size())
      Fail("the response format leaves pointers of the hook unfilled");
  }

  // Every enum conversion of the row finds the keyword table of the member's
  // key, which sends a keyword for every value and reads it back.
  void CheckEnums() {
    // Builds the key with CCallContext::MakeKey from the row's interface and member names.
    const std::string key = CCallContext::MakeKey(m_row->interfaceName, m_row->memberName);
    for (const std::string& name : m_enumNames) {
      IEnumCommandConverter* converter = GetEnumCommandConverter(name, key);
      if (!converter) {
        Fail("no keyword table of '" + name + "' for " + key);
        continue;
      }
      const std::vector<int32_t> values = ValuesOf(name);
      if (values.empty()) Fail("'" + name + "' is no enum of the type library");
      // For each model and value, ToCommand, then FromCommand, then ToCommand again must give back
      // the same keyword. Two values that share one keyword still pass, as long as the keyword
      // read back maps to that same keyword.
      for (const ModelSeriesRow& model : kModelSeriesRows) {
        for (int32_t value : values) {
          std::string keyword;
          int32_t back = 0;
          std::string again;
          if (!converter->ToCommand(std::string(model.model), value, keyword)) {
            Fail("no keyword for " + name + " value " + std::to_string(value) + " on " +
                 std::string(model.model));
          } else if (!converter->FromCommand(std::string(model.model), keyword, &back) ||
                     !converter->ToCommand(std::string(model.model), back, again) || again != keyword) {
            Fail("the keyword '" + keyword + "' does not read back");
          }
        }
      }
    }
    // Cleared so that the next row starts with only its own enum names.
    m_enumNames.clear();
  }

  void CheckSimulation() {
    const MemberRow& row = *m_row;
    // Any nonzero simDefault counts as a default.
    const bool defaulted = row.simDefault != 0;
    if (row.sim == SimKind::Cache) {
      const ParamRow* value = Value();
      if (!value) return Fail("only a get or put has a cache entry");
      const TypeDesc& t = value->type;
      if (t.array || !(IsEnum(t) || t.vt == VT_I4 || t.vt == VT_R8 || t.vt == VT_BOOL))
        Fail("a cache entry holds a number, a VARIANT_BOOL or an enum");
      if (defaulted && row.kind != MemberKind::Get) Fail("only a get has a simulated default");
      // A VARIANT_BOOL default must be 0 or -1.
      if (t.vt == VT_BOOL && row.simDefault != 0 && row.simDefault != -1)
        Fail("a VARIANT_BOOL default is VARIANT_FALSE or VARIANT_TRUE");
    } else if (defaulted) {
      Fail("a default without a cache entry");
    }
  }

  void CheckRange() {
    const MemberRow& row = *m_row;
    const RangeRow& range = row.range;
    if (range.kind == RangeKind::None) return;
    if (row.kind != MemberKind::Put || !Value()) return Fail("only a put has a range table");
    const TypeDesc& t = Value()->type;
    // An interval needs finite bounds with min <= max and a long or double value. The return skips
    // the set checks below.
    if (range.kind == RangeKind::Interval) {
      if (!std::isfinite(range.min) || !std::isfinite(range.max) || range.min > range.max)
        Fail("an interval needs finite bounds, min <= max");
      if (t.vt != VT_R8 && t.vt != VT_I4) Fail("an interval bounds a double or a long");
      return;
    }
    // Otherwise the range is a set made of range.values[0] up to range.values[count - 1].
    if (range.count == 0) Fail("an empty set of accepted values");
    if (!IsIntegral(t)) Fail("a set of accepted values needs an integral value");
    // Only enum values are checked against the declaration; other integral types accept any
    // number.
    if (IsEnum(t)) {
      for (size_t i = 0; i < range.count; ++i)
        if (!IsDeclaredValue(t, range.values[i]))
          Fail("the accepted value " + std::to_string(range.values[i]) + " is not one of " +
               std::string(t.userName));
    }
  }

  void CheckSeries() {
    // An empty entry ends the list, so in {"A", "", "B"} the entry "B" fails, while further empty
    // entries pass.
    bool ended = false;
    for (std::string_view series : m_row->refusedSeries) {
      if (series.empty()) {
        ended = true;
        continue;
      }
      if (ended) Fail("a refused series after an empty one");
      if (!GetModelTable().HasSeries(std::string(series)))
        Fail("unknown series '" + std::string(series) + "'");
    }
  }

  void Remember() {
    const MemberRow& row = *m_row;
    const std::string member = std::string(row.interfaceName) + "::" + std::string(row.memberName);
    // Members are keyed as "Interface::member" across all tables, so a duplicate in another table
    // is also caught.
    if (!m_members.insert(member).second) Fail("a second row of the member");
    // The first row of an interface fixes its IID, and later rows must match it.
    const auto [it, added] = m_iids.emplace(std::string(row.interfaceName), row.iid);
    if (!added && !(it->second == row.iid)) Fail("another IID than the interface's other rows");
    // Only cache rows take part in the key checks below.
    if (row.sim != SimKind::Cache) return;
    const std::string key = CCallContext::MakeKey(row.interfaceName, row.memberName);
    std::string property(row.memberName);
    // Drops the first four characters of a get's or put's name, so that the get and the put of one
    // property share a single property string.
    if (row.kind != MemberKind::Method) property.erase(0, 4);
    // emplace keeps the entry that is already there, so a later row is compared against the first
    // row's interface and property.
    auto [use, fresh] = m_keys.emplace(key, KeyUse{std::string(row.interfaceName), property});
    if (!fresh && (use->second.interfaceName != row.interfaceName || use->second.property != property))
      Fail("the key " + key + " is another property's");
    (row.kind == MemberKind::Get ? use->second.gets : use->second.puts) += 1;
    if (const ParamRow* value = Value()) {
      TypeDesc type = value->type;
      type.pointers = 0;  // a get's out pointer holds the put's value type
      if (use->second.typed && !(use->second.valueType == type))
        Fail("the get and the put of " + key + " hold different types");
      // The latest row's type replaces the stored one; a clash has already been reported above.
      use->second.valueType = type;
      use->second.typed = true;
    }
  }

  // m_table and m_row refer to the caller's tables and stay valid only while Check runs.
  std::string_view m_table;
  const MemberRow* m_row = nullptr;
  std::set<std::string> m_enumNames;
  std::set<std::string> m_members;
  std::map<std::string, IID> m_iids;
  std::map<std::string, KeyUse> m_keys;
};

}  // namespace

// A single Checker spans all tables, so duplicate members, IIDs and keys are found across tables
// too.
std::vector<std::string> CheckRowTables(std::span<const RowTable> tables) {
  Checker checker;
  for (const RowTable& table : tables)
    for (const MemberRow* row : table.rows) checker.Check(table.name, *row);
  checker.CheckAcrossRows();
  return std::move(checker.problems);
}

}  // namespace orx

/*
 * Runs SCPI messages against a simulated load: Execute splits a message into program units, joins
 * each header to the compound-header path, resolves it to a table row and hands it to RunUnit.
 * Rows of a setting kind go through RunSetting, which parses the value, finds where its scope
 * keeps it (Locate) and then runs the row's on-set action. Other rows go through ActionOf's table
 * to one member function each. State lives in one store per scope, in the programs with their step
 * maps, and in the error queue and event status register. It also covers the run and waveform
 * flags, the logger, the integrator, the I-V data and the fault settings that GetFaults turns into
 * a Faults value. The constructor must fill every store before ResetInstrument runs.
 */
#include "tools/simulator/Instrument.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <string>

namespace orx::sim {

namespace {

using namespace scpierr;

// The five kinds that keep a value in a store; DefaultStore fills slots only for these, and
// RunUnit sends only these to RunSetting.
constexpr bool IsSetting(Kind kind) {
  return kind == Kind::Real || kind == Kind::Integer || kind == Kind::Boolean || kind == Kind::Keyword ||
         kind == Kind::KeywordList;
}

// SCPI command errors are -100 to -199. Execute stops reading the rest of a message after one of
// these, but goes on after execution and other errors.
constexpr bool IsCommandError(int code) {
  return code <= -100 && code > -200;
}

// The parameters column of the action table.
constexpr bool kParams = true;     // the command form takes parameters
constexpr bool kNoParams = false;  // neither form takes any

// Parameters of actions checked like settings.
constexpr HeaderRow kOnOffParam{.kind = Kind::Boolean, .min = 0, .max = 1};
constexpr HeaderRow kArbVoltageParam{
    .kind = Kind::Real, .rating = Rating::Voltage, .min = 0, .max = 1, .unit = "V"};
constexpr HeaderRow kArbCurrentParam{
    .kind = Kind::Real, .rating = Rating::Current, .min = 0, .max = 1, .unit = "A"};

// The tolerance is relative to the larger bound, so rounding in a scaled limit does not reject an
// exact entry. With min 0 and max 150 it is 1.5e-10, so 150.0000000001 still passes.
bool InRange(double value, double min, double max) {
  const double tolerance = 1e-12 * std::max({1.0, std::fabs(min), std::fabs(max)});
  return value >= min - tolerance && value <= max + tolerance;
}

// A value of the arbitrary I-V block: the value in millionths as a signed
// 32-bit integer, least significant byte first; 0 when it does not fit.
void AppendMicroUnits(std::string& block, double value) {
  // Example: 10.0 scales to 10000000, which is 0x989680, and is appended as the bytes 80 96 98 00.
  // NaN, infinity or anything beyond the int32 range is written as 0 instead.
  const double scaled = std::round(value * 1e6);
  std::int32_t n = 0;
  if (std::isfinite(scaled) && scaled >= std::numeric_limits<std::int32_t>::min() &&
      scaled <= std::numeric_limits<std::int32_t>::max()) {
    n = static_cast<std::int32_t>(scaled);
  }
  // The value is cast to unsigned so that the shifts of a negative value are well defined. Each
  // pass takes the next byte, starting from the lowest.
  const auto bits = static_cast<std::uint32_t>(n);
  for (int shift = 0; shift < 32; shift += 8) block.push_back(static_cast<char>((bits >> shift) & 0xFF));
}

// The characteristic after *RST and ARB:CLE: (0 V, 0 A) and (10 V, 1 A).
std::string DefaultArbData() {
  // Four values of four bytes each, taken as voltage then current per point, give 16 bytes. This
  // is the same layout ApplyArbitraryMap writes.
  std::string data;
  for (const double value : {0.0, 0.0, 10.0, 1.0}) AppendMicroUnits(data, value);
  return data;
}

// A row pointer into the static table, which stays valid for the program's life, together with the
// row's resolved index, suffix and slot.
struct Lookup {
  const HeaderRow* row;
  Resolved at;
};

// A header that the instrument itself reads; a miss is a bug of the table.
Lookup Resolve(std::string_view header) {
  // The header is parsed as a one-unit message so that it follows exactly the resolution path that
  // client headers take in Execute.
  MessageParser parser(header);
  ProgramUnit unit;
  if (parser.Next(unit) != 0) std::abort();
  const auto at = ResolveHeader(unit.nodes, unit.common);
  if (!at) std::abort();
  return {&HeaderRows()[at->row], *at};
}

// The same, resolved once per header: the table never changes, and the
// headers asked for are the few this file names (the faults are read for
// every message).
Lookup Find(std::string_view header) {
  // The mutex guards the cache, since Find is a free function whose static map is shared by every
  // Instrument. Entries are never erased, so a copy of a returned Lookup stays valid.
  static std::mutex mutex;
  // std::less<> lets find take the string_view directly, so a hit does not build a std::string.
  static std::map<std::string, Lookup, std::less<>> resolved;
  std::lock_guard lock(mutex);
  if (const auto it = resolved.find(header); it != resolved.end()) return it->second;
  return resolved.emplace(std::string(header), Resolve(header)).first->second;
}

std::size_t ScopeIndex(Scope scope) {
  return static_cast<std::size_t>(scope);
}

// Points that ARB:MAP can address: as many as ARB:COUN allows.
std::size_t ArbMapPoints() {
  // ARB:COUN's upper limit is the size of m_arbMap; ArbMap's range check against the current
  // ARB:COUN value then keeps every index inside the map.
  return static_cast<std::size_t>(Find("ARB:COUN").row->max);
}

}  // namespace

// Program and Step scope have no entry in m_stores: their values live in m_programs and each
// program's step map, and Locate sends them there.
Instrument::Instrument(const ModelInfo& model, std::string serial, std::string firmware)
    : m_model(&model), m_serial(std::move(serial)), m_firmware(std::move(firmware)) {
  // Status and Simulator stores are filled only here and by explicit actions. ResetInstrument
  // later refills just Root and Input, which is how *RST keeps the enable registers and fault
  // controls.
  for (const Scope scope : {Scope::Root, Scope::Input, Scope::Status, Scope::Simulator}) {
    m_stores[ScopeIndex(scope)] = DefaultStore(scope);
  }
  // One program exists from the start and is selected, so Program- and Step-scope headers work
  // without a PROG:CRE first.
  m_programs.push_back(Program{"PROG1", DefaultStore(Scope::Program), {}});
  m_selected = 0;
  // Clears the run, logger, integrator and I-V state, and refills Root and Input a second time
  // with the same defaults.
  ResetInstrument();
}

// ---------------------------------------------------------------------------
// Settings

double Instrument::Scale(const HeaderRow& row) const {
  // Real rows hold their limits and default as fractions of a model rating. For example, max 1
  // with Rating::Current on a model rated 40 A allows up to 40 A. Integer, Boolean and keyword
  // rows never scale; their callers pass 1.0 instead.
  switch (row.rating) {
    case Rating::Absolute:
      return 1.0;
    case Rating::Current:
      return m_model->current;
    case Rating::Voltage:
      return m_model->voltage;
    case Rating::Power:
      return m_model->power;
  }
  return 1.0;
}

Instrument::Value Instrument::DefaultValue(const HeaderRow& row) const {
  Value value;
  // For a Keyword row def is the index of the default keyword, which is stored as a number just as
  // ParseValue stores a chosen one.
  value.number = row.def * (row.kind == Kind::Real ? Scale(row) : 1.0);
  // A KeywordList keeps its value as the reply text, such as "CURR,VOLT"; number is unused for it.
  if (row.kind == Kind::KeywordList) value.text = std::string(row.text);
  return value;
}

Instrument::Store Instrument::DefaultStore(Scope scope) const {
  // Slots that belong to rows of action kinds stay default-constructed and are never read.
  Store store(SlotCount(scope));
  const auto rows = HeaderRows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Rows sharing an alias map to one slot. Each of them writes the slot here, so the last such
    // row in table order supplies the default.
    if (rows[i].scope == scope && IsSetting(rows[i].kind)) store[RowSlot(i)] = DefaultValue(rows[i]);
  }
  return store;
}

// Goes straight to m_stores, so it suits only headers outside Program and Step scope; those need
// Locate.
const Instrument::Value& Instrument::Setting(std::string_view header) const {
  const Lookup found = Find(header);
  return m_stores[ScopeIndex(found.row->scope)][found.at.slot];
}

Instrument::Value& Instrument::MutableSetting(std::string_view header) {
  const Lookup found = Find(header);
  return m_stores[ScopeIndex(found.row->scope)][found.at.slot];
}

std::string Instrument::SettingKeyword(std::string_view header) const {
  const Lookup found = Find(header);
  const auto keywords = SplitKeywords(found.row->keywords);
  // The stored number of a Keyword row is the index into its keyword list. An index out of range
  // yields an empty string, which matches no comparison made by callers.
  const auto index = static_cast<std::size_t>(m_stores[ScopeIndex(found.row->scope)][found.at.slot].number);
  return index < keywords.size() ? ShortForm(keywords[index]) : std::string();
}

void Instrument::SetKeyword(std::string_view header, std::string_view shortForm) {
  const Lookup found = Find(header);
  const auto keywords = SplitKeywords(found.row->keywords);
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    // Matches on the short form, such as "OVER". A form that matches no keyword leaves the stored
    // value unchanged.
    if (ShortForm(keywords[i]) == shortForm) {
      m_stores[ScopeIndex(found.row->scope)][found.at.slot].number = static_cast<double>(i);
    }
  }
}

// Points value at the storage for one resolved header. Program scope uses the selected program's
// settings, Step scope uses the step named by the header suffix, and every other scope uses
// m_stores. create is false for queries, so reading a step that was never written does not add it.
int Instrument::Locate(const HeaderRow& row, const Resolved& at, bool create, Value*& value) {
  if (row.scope != Scope::Program && row.scope != Scope::Step) {
    value = &m_stores[ScopeIndex(row.scope)][at.slot];
    return 0;
  }
  Program* program = SelectedProgram();
  if (program == nullptr) return kSettingsConflict;
  if (row.scope == Scope::Program) {
    value = &program->settings[at.slot];
    return 0;
  }
  // The suffix must lie between 1 and the program's current PROG:STEPS:COUN value. STEP alone
  // resolves to suffix 1.
  if (at.suffix < 1 || at.suffix > StepCountOf(*program)) return kHeaderSuffixOutOfRange;
  auto step = program->steps.find(at.suffix);
  if (step == program->steps.end()) {
    if (!create) {
      // An unwritten step answers with the row's default through a scratch member. The pointer
      // stays valid only until the next Locate call.
      m_unwrittenStep = DefaultValue(row);
      value = &m_unwrittenStep;
      return 0;
    }
    // The first set of any field of a step creates the whole step with defaults for all its other
    // fields.
    step = program->steps.emplace(at.suffix, DefaultStore(Scope::Step)).first;
  }
  value = &step->second[at.slot];
  return 0;
}

bool Instrument::ParseLimitKeyword(const HeaderRow& row, std::string_view text, double& value) const {
  const std::string upper = ToUpper(text);
  // MIN, MAX and DEF are returned in the unit the client writes, so a Real row's fractions are
  // scaled by the model rating here. The same scale is used by ParseValue's range check, so a
  // limit keyword always passes that check.
  const double scale = row.kind == Kind::Real ? Scale(row) : 1.0;
  if (MatchesMnemonic(upper, "MINimum")) {
    value = row.min * scale;
  } else if (MatchesMnemonic(upper, "MAXimum")) {
    value = row.max * scale;
  } else if (MatchesMnemonic(upper, "DEFault")) {
    value = row.def * scale;
  } else {
    return false;
  }
  return true;
}

int Instrument::ParseNumber(const HeaderRow& row, const Param& param, double& value) const {
  if (param.type != Param::Type::Text) return kDataTypeError;
  const std::string_view text = param.value;
  // A leading letter can only be a limit keyword; digits, sign or point go to the decimal parser.
  if ((text.front() >= 'A' && text.front() <= 'Z') || (text.front() >= 'a' && text.front() <= 'z')) {
    return ParseLimitKeyword(row, text, value) ? 0 : kDataTypeError;
  }
  const DecimalNumber number = ParseDecimal(text);
  if (!number.ok) return kNumericDataError;
  value = number.value;
  if (number.suffix.empty()) return 0;
  // A suffix is the row's unit with an optional multiplier: U (micro), M
  // (milli; mega in MHZ, as SCPI has it) or K (kilo).
  const std::string suffix = ToUpper(number.suffix);
  // The row's unit must end the suffix, and whatever comes before it is the multiplier. Rows
  // without a unit reject every suffix.
  if (row.unit.empty() || !suffix.ends_with(row.unit)) return kInvalidSuffix;
  // Example: "500MA" on an "A" row gives the suffix "MA" and the multiplier "M", so 500 becomes
  // 0.5. "2KW" on a "W" row becomes 2000.
  const std::string_view multiplier = std::string_view(suffix).substr(0, suffix.size() - row.unit.size());
  if (multiplier.empty()) return 0;
  if (multiplier == "U") {
    value *= 1e-6;
  } else if (multiplier == "M") {
    // Per SCPI, M before HZ means mega, so "1MHZ" becomes 1e6, while "1MA" stays milli at 0.001.
    value *= row.unit == "HZ" ? 1e6 : 1e-3;
  } else if (multiplier == "K") {
    value *= 1e3;
  } else {
    return kInvalidSuffix;
  }
  return 0;
}

// Used for parameters that have no row of their own: memory numbers, ARB:MAP points and the INP
// cut-off timer. No suffix and no MIN/MAX keywords are taken.
int Instrument::ParseInteger(const Param& param, double min, double max, double& value) const {
  if (param.type != Param::Type::Text) return kDataTypeError;
  const DecimalNumber number = ParseDecimal(param.value);
  if (!number.ok) return kDataTypeError;
  if (!number.suffix.empty()) return kInvalidSuffix;
  // Rounding comes before the range check, so 2.6 counts as 3 and is tested as 3.
  value = std::round(number.value);
  return InRange(value, min, max) ? 0 : kDataOutOfRange;
}

// Writes only the parts of value that a kind uses, and writes nothing when it returns an error.
// RunSetting relies on this to leave a setting unchanged after a bad parameter.
int Instrument::ParseValue(const HeaderRow& row, const Param& param, Value& value) const {
  if (param.type != Param::Type::Text) return kDataTypeError;
  const std::string upper = ToUpper(param.value);
  switch (row.kind) {
    case Kind::Real:
    case Kind::Integer: {
      double number = 0;
      if (const int error = ParseNumber(row, param, number); error != 0) return error;
      // An Integer row accepts fractional input and rounds it, as ParseInteger does, before the
      // range check.
      if (row.kind == Kind::Integer) number = std::round(number);
      const double scale = row.kind == Kind::Real ? Scale(row) : 1.0;
      // The comparison uses scaled limits because the parsed number is in absolute units. For
      // example, on a model rated 40 A a Current row with max 1 rejects 41.
      if (!InRange(number, row.min * scale, row.max * scale)) return kDataOutOfRange;
      value.number = number;
      return 0;
    }
    case Kind::Boolean: {
      if (upper == "ON" || upper == "OFF") {
        value.number = upper == "ON" ? 1 : 0;
        return 0;
      }
      const DecimalNumber number = ParseDecimal(param.value);
      if (!number.ok) return kIllegalParameterValue;
      if (!number.suffix.empty()) return kInvalidSuffix;
      // Any number is taken. "2" turns the setting on, and "0.4" rounds to 0 and turns it off.
      value.number = std::round(number.value) != 0 ? 1 : 0;
      return 0;
    }
    case Kind::Keyword:
    case Kind::KeywordList: {
      const auto keywords = SplitKeywords(row.keywords);
      for (std::size_t i = 0; i < keywords.size(); ++i) {
        if (MatchesMnemonic(upper, keywords[i])) {
          value.number = static_cast<double>(i);
          value.text = ShortForm(keywords[i]);
          return 0;
        }
      }
      // A number where a keyword was expected is a data type error. Any other unknown word is an
      // illegal parameter value.
      return ParseDecimal(param.value).ok ? kDataTypeError : kIllegalParameterValue;
    }
    default:
      return kExecutionError;
  }
}

// A KeywordList replies with its stored text, which ParseValue has already reduced to short forms.
std::string Instrument::FormatValue(const HeaderRow& row, const Value& value) const {
  switch (row.kind) {
    case Kind::Real:
      return FormatNr3(value.number);
    case Kind::Integer:
    case Kind::Boolean:
      return FormatNr1(std::llround(value.number));
    case Kind::Keyword: {
      const auto keywords = SplitKeywords(row.keywords);
      // Like SettingKeyword, an index past the list gives an empty reply instead of failing.
      const auto index = static_cast<std::size_t>(value.number);
      return index < keywords.size() ? ShortForm(keywords[index]) : std::string();
    }
    default:
      return value.text;
  }
}

// ---------------------------------------------------------------------------
// Messages

void Instrument::PushError(int code) {
  // The event status bit for the error's class is set whether or not the queue still has room.
  m_esr |= EsrBitOf(code);
  if (m_errors.size() < kErrorQueueSize) {
    m_errors.emplace_back(code, std::string(ScpiErrorText(code)));
    return;
  }
  // A full queue keeps its oldest errors; the newest slot tells of the loss.
  m_esr |= EsrBitOf(kQueueOverflow);
  // Once the queue is full, further errors keep rewriting this same last entry, so the queue holds
  // at most one overflow marker.
  m_errors.back() = {kQueueOverflow, std::string(ScpiErrorText(kQueueOverflow))};
}

void Instrument::ReportInputOverrun() {
  PushError(kInputBufferOverrun);
}

// Runs one message unit by unit and gathers the query answers into one reply. Each answer is
// separated by ';' and the reply ends in one '\n'. A message with no answered query gives empty
// bytes, so the caller sends nothing back.
Reply Instrument::Execute(std::string_view message) {
  Reply reply;
  MessageParser parser(message);
  std::vector<HeaderNode> path;  // the compound-header path, root at the start of a message
  std::size_t answered = 0;
  bool indefinite = false;
  while (!parser.AtEnd()) {
    ProgramUnit unit;
    if (const int error = parser.Next(unit); error != 0) {
      PushError(error);
      break;
    }
    std::vector<HeaderNode> nodes;
    // A rooted (":...") or common header starts from the root; any other header continues the
    // path. After "SOUR:CURR 1" the path is [SOUR], so "VOLT 2" resolves as SOUR:VOLT.
    if (!unit.common && !unit.rooted) nodes = path;
    nodes.insert(nodes.end(), unit.nodes.begin(), unit.nodes.end());
    const auto at = ResolveHeader(nodes, unit.common);
    if (!at) {
      PushError(kUndefinedHeader);
      break;
    }
    // A following header without ':' starts below the last node of this one;
    // common commands leave the path alone.
    if (!unit.common) path.assign(nodes.begin(), nodes.end() - 1);
    // Checked before running, so a query after *IDN? in the same message is skipped with an error.
    // Commands placed after it still run.
    if (unit.query && indefinite) {
      // *IDN? answers arbitrary ASCII, which must end the response message.
      PushError(kQueryUnterminatedAfterIndefinite);
      continue;
    }
    const HeaderRow& row = HeaderRows()[at->row];
    Response response;
    if (const int error = RunUnit(row, *at, unit, response); error != 0) {
      PushError(error);
      // After a command error the parser's position cannot be trusted, so the rest of the message
      // is dropped. Execution and device errors only skip their own unit.
      if (IsCommandError(error)) break;
      continue;
    }
    if (!unit.query) continue;
    // The 2 leaves room for the ';' before this answer and the final '\n'. An answer that would
    // pass kMaxReplyBytes is dropped with a query error, and later, shorter answers may still fit.
    if (reply.bytes.size() + response.text.size() + 2 > kMaxReplyBytes) {
      PushError(kQueryError);
      continue;
    }
    // answered counts only the answers actually added, so dropped or failed queries leave no empty
    // fields between separators.
    if (answered++ > 0) reply.bytes.push_back(';');
    // Only the first block answer is marked, with its offset inside the whole reply.
    if (response.block && reply.blockStart == std::string::npos) reply.blockStart = reply.bytes.size();
    reply.bytes += response.text;
    if (row.action == Action::Identify) indefinite = true;
  }
  if (answered > 0) reply.bytes.push_back('\n');
  return reply;
}

// A query of a Command row, or a command of a Query row, is reported as an undefined header.
// Custom rows decide for themselves in their action.
int Instrument::RunUnit(const HeaderRow& row, const Resolved& at, const ProgramUnit& unit, Response& out) {
  switch (row.kind) {
    case Kind::Command:
      if (unit.query) return kUndefinedHeader;
      return RunAction(row, unit, out);
    case Kind::Query:
      if (!unit.query) return kUndefinedHeader;
      return RunAction(row, unit, out);
    case Kind::Custom:
      return RunAction(row, unit, out);
    default:
      return RunSetting(row, at, unit, out);
  }
}

// Handles a setting row in both forms. The query form answers the stored value or the limit asked
// for, and the command form parses every parameter before storing any of them.
int Instrument::RunSetting(const HeaderRow& row, const Resolved& at, const ProgramUnit& unit, Response& out) {
  if (unit.query) {
    // A setting query takes at most one parameter, and it is valid only as MIN, MAX or DEF on a
    // numeric row.
    if (unit.params.size() > 1) return kParameterNotAllowed;
    if (unit.params.size() == 1) {
      // Only numbers have limits to ask for: "CURR? MAX".
      if (row.kind != Kind::Real && row.kind != Kind::Integer) return kParameterNotAllowed;
      const Param& param = unit.params.front();
      double limit = 0;
      if (param.type != Param::Type::Text) return kDataTypeError;
      if (!ParseLimitKeyword(row, param.value, limit)) return kIllegalParameterValue;
      out.text = FormatValue(row, Value{limit, {}});
      return 0;
    }
    Value* value = nullptr;
    if (const int error = Locate(row, at, false, value); error != 0) return error;
    out.text = FormatValue(row, *value);
    return 0;
  }

  if (unit.params.empty()) return kMissingParameter;
  // A KeywordList takes up to row.max items, each given as its own parameter; every other kind
  // takes exactly one.
  const std::size_t maxParams = row.kind == Kind::KeywordList ? static_cast<std::size_t>(row.max) : 1;
  if (unit.params.size() > maxParams) return kParameterNotAllowed;
  Value parsed;
  if (row.kind == Kind::KeywordList) {
    std::vector<double> seen;
    for (const Param& param : unit.params) {
      Value item;
      if (const int error = ParseValue(row, param, item); error != 0) return error;
      // Duplicates are found by keyword index, so "CURR,CURRENT" is rejected even though the two
      // texts differ.
      if (std::find(seen.begin(), seen.end(), item.number) != seen.end()) return kIllegalParameterValue;
      seen.push_back(item.number);
      if (!parsed.text.empty()) parsed.text.push_back(',');
      parsed.text += item.text;
    }
  } else if (const int error = ParseValue(row, unit.params.front(), parsed); error != 0) {
    return error;
  }
  Value* target = nullptr;
  // Locate runs only after parsing succeeds, so a bad value never creates a step in a program.
  if (const int error = Locate(row, at, true, target); error != 0) return error;
  *target = std::move(parsed);
  // Fault settings changed by SCPI bump the generation counter, just as SetFaults and FaultClear
  // do.
  if (row.scope == Scope::Simulator) ++m_faultGeneration;
  // The on-set action runs directly rather than through RunAction, because the set's parameters
  // have already been used. A row without an on-set action has Action::None, which does nothing.
  return (this->*ActionOf(row.action).run)(row, unit, out);  // the row's on-set action
}

// The parameter must be a quoted string of at most kMaxProgramName characters. An empty string is
// passed on, and each caller decides what it means.
int Instrument::ParseProgramName(const ProgramUnit& unit, std::string& name) const {
  if (unit.params.empty()) return kMissingParameter;
  if (unit.params.size() > 1) return kParameterNotAllowed;
  if (unit.params.front().type != Param::Type::String) return kDataTypeError;
  name = unit.params.front().value;
  return name.size() <= kMaxProgramName ? 0 : kIllegalParameterValue;
}

int Instrument::RunAction(const HeaderRow& row, const ProgramUnit& unit, Response& out) {
  const ActionRow& action = ActionOf(row.action);
  // The query form never takes parameters. The command form takes them only when the action's
  // column says kParams, and then the action checks their number and types itself.
  if ((unit.query || !action.params) && !unit.params.empty()) return kParameterNotAllowed;
  return (this->*action.run)(row, unit, out);
}

// Maps each Action to whether its command form takes parameters and the member function that runs
// it. The array is indexed by the enum value, so a new action needs a row here at the same
// position as in the enum.
const Instrument::ActionRow& Instrument::ActionOf(Action action) {
  using A = Action;
  using I = Instrument;
  // clang-format off
  static constexpr std::array<ActionRow, static_cast<std::size_t>(A::FaultClear) + 1> kActions = {{
      // common commands
      {A::None,                  kNoParams, &I::NoAction},
      {A::Identify,              kNoParams, &I::Identify},
      {A::Reset,                 kNoParams, &I::Reset},
      {A::ClearStatus,           kNoParams, &I::ClearStatus},
      {A::SelfTest,              kNoParams, &I::SelfTest},
      {A::OperationComplete,     kNoParams, &I::OperationComplete},
      {A::EventStatus,           kNoParams, &I::EventStatus},
      {A::StatusByte,            kNoParams, &I::StatusByte},
      {A::Save,                  kParams,   &I::Save},
      {A::Recall,                kParams,   &I::Recall},
      // system and status
      {A::ErrorQueue,            kNoParams, &I::ErrorQueue},
      {A::OperationCondition,    kNoParams, &I::OperationCondition},
      {A::QuestionableCondition, kNoParams, &I::QuestionableCondition},
      // data logger and integrator
      {A::DataPoints,            kNoParams, &I::DataPoints},
      {A::DataRemove,            kNoParams, &I::DataRemove},
      {A::IntegralReset,         kNoParams, &I::IntegralReset},
      {A::IntegralStart,         kNoParams, &I::IntegralStart},
      {A::IntegralStop,          kNoParams, &I::IntegralStop},
      // trigger system
      {A::Abort,                 kNoParams, &I::Abort},
      {A::AbortAcquire,          kNoParams, &I::AbortAcquire},
      {A::AbortPulse,            kNoParams, &I::AbortPulse},
      {A::AbortSine,             kNoParams, &I::AbortSine},
      {A::AbortTransient,        kNoParams, &I::AbortTransient},
      {A::InitiateAcquire,       kNoParams, &I::InitiateAcquire},
      {A::InitiateProgram,       kNoParams, &I::InitiateProgram},
      {A::InitiatePulse,         kNoParams, &I::InitiatePulse},
      {A::InitiateSine,          kNoParams, &I::InitiateSine},
      {A::AcquireMSync,          kNoParams, &I::AcquireMSync},
      {A::TransientMSync,        kNoParams, &I::TransientMSync},
      {A::TransientResume,       kNoParams, &I::TransientResume},
      {A::TransientSuspend,      kNoParams, &I::TransientSuspend},
      {A::TransientExecution,    kNoParams, &I::TransientExecution},
      // input
      {A::InputState,            kParams,   &I::InputState},
      {A::ProtectionClear,       kNoParams, &I::ProtectionClear},
      {A::Measure,               kNoParams, &I::Measure},
      {A::MeasureAll,            kNoParams, &I::MeasureAll},
      // arbitrary I-V characteristic
      {A::ArbApply,              kNoParams, &I::ArbApply},
      {A::ArbClear,              kNoParams, &I::ArbClear},
      {A::ArbMap,                kParams,   &I::ArbMap},
      {A::ArbData,               kParams,   &I::ArbData},
      // sequence programs and memories
      {A::ProgramList,           kNoParams, &I::ProgramList},
      {A::ProgramSelect,         kParams,   &I::ProgramSelect},
      {A::ProgramCreate,         kParams,   &I::ProgramCreate},
      {A::ProgramDelete,         kParams,   &I::ProgramDelete},
      {A::ProgramRename,         kParams,   &I::ProgramRename},
      {A::ProgramSave,           kNoParams, &I::ProgramSave},
      {A::StepCount,             kNoParams, &I::StepCount},
      {A::MemorySave,            kParams,   &I::MemorySave},
      {A::MemoryRecall,          kParams,   &I::MemoryRecall},
      // simulator controls
      {A::FaultClear,            kNoParams, &I::FaultClear},
  }};
  // clang-format on
  // One row per action, in enum order (FaultClear is the last action). (Whether
  // each row has a body is not asked here: g++ does not take a comparison of
  // a member pointer with null as a constant under -fsanitize=undefined.)
  static_assert(std::ranges::all_of(kActions, [](const ActionRow& row) {
    return &row - kActions.data() == static_cast<std::ptrdiff_t>(row.action);
  }));
  const auto index = static_cast<std::size_t>(action);
  // The emptiness check happens at run time, so a row with a null body stops the program on first
  // use.
  if (index >= kActions.size() || !kActions[index].run) std::abort();  // a bug of the table
  return kActions[index];
}

// ---------------------------------------------------------------------------
// Actions

int Instrument::NoAction(const HeaderRow&, const ProgramUnit&, Response&) {
  return 0;
}

// The four comma-separated fields are the manufacturer, model name, serial and firmware. The
// serial and firmware strings are the ones given to the constructor.
int Instrument::Identify(const HeaderRow&, const ProgramUnit&, Response& out) {
  out.text =
      std::string(kManufacturer) + "," + std::string(m_model->name) + "," + m_serial + "," + m_firmware;
  return 0;
}

int Instrument::Reset(const HeaderRow&, const ProgramUnit&, Response&) {
  ResetInstrument();
  return 0;
}

// Only the error queue and event register are cleared; the *ESE and *SRE enables in the Status
// store stay as they are.
int Instrument::ClearStatus(const HeaderRow&, const ProgramUnit&, Response&) {
  m_errors.clear();
  m_esr = 0;
  return 0;
}

int Instrument::SelfTest(const HeaderRow&, const ProgramUnit&, Response& out) {
  out.text = "0";
  return 0;
}

int Instrument::OperationComplete(const HeaderRow&, const ProgramUnit& unit, Response& out) {
  // Every command has finished by the time the next one is parsed.
  if (unit.query) {
    out.text = "1";
  } else {
    // Bit 0 of the event status register, Operation Complete, is set at once because nothing is
    // ever pending.
    m_esr |= 0x01;
  }
  return 0;
}

// Reading the event status register clears it.
int Instrument::EventStatus(const HeaderRow&, const ProgramUnit&, Response& out) {
  out.text = FormatNr1(m_esr);
  m_esr = 0;
  return 0;
}

// Builds the status byte from live state: bit 2 is set while the error queue holds entries, and
// bit 5 is set when an event bit is also enabled in *ESE.
int Instrument::StatusByte(const HeaderRow&, const ProgramUnit&, Response& out) {
  const auto ese = static_cast<unsigned>(Setting("*ESE").number);
  const auto sre = static_cast<unsigned>(Setting("*SRE").number);
  unsigned stb = (m_errors.empty() ? 0u : 0x04u) | ((m_esr & ese) != 0 ? 0x20u : 0u);
  // The 0xBF mask leaves bit 6 out of the *SRE test, so the summary bit is set only when some
  // other enabled bit is set.
  if ((stb & sre & 0xBFu) != 0) stb |= 0x40u;
  out.text = FormatNr1(stb);
  return 0;
}

int Instrument::Save(const HeaderRow&, const ProgramUnit& unit, Response&) {
  return SaveInput(m_setupMemories, unit);
}

int Instrument::Recall(const HeaderRow&, const ProgramUnit& unit, Response&) {
  return RecallInput(m_setupMemories, unit);
}

// Errors come out oldest first. An empty queue answers 0 with the no-error text, as SCPI requires.
int Instrument::ErrorQueue(const HeaderRow&, const ProgramUnit&, Response& out) {
  if (m_errors.empty()) {
    out.text = "0," + QuoteString(ScpiErrorText(kNoError));
  } else {
    out.text = FormatNr1(m_errors.front().first) + "," + QuoteString(m_errors.front().second);
    m_errors.pop_front();
  }
  return 0;
}

int Instrument::OperationCondition(const HeaderRow&, const ProgramUnit&, Response& out) {
  UpdateCutoff();
  const std::string function = SettingKeyword("FUNC");
  unsigned condition = 0;
  // Bits 0 to 3 stand for CV, CC, CR and CP, and only one of them is set, the one for the active
  // function, while the input is on. UpdateCutoff runs first so that a lapsed timer reads as off.
  if (m_inputOn) {
    condition = function == "CV"   ? 0x1u
                : function == "CC" ? 0x2u
                : function == "CR" ? 0x4u
                : function == "CP" ? 0x8u
                                   : 0u;
  }
  out.text = FormatNr1(condition);
  return 0;
}

int Instrument::QuestionableCondition(const HeaderRow&, const ProgramUnit&, Response& out) {
  out.text = "0";  // no protection ever trips here
  return 0;
}

// Counts records, not values; each record holds one value per quantity in DATA:FORM.
int Instrument::DataPoints(const HeaderRow&, const ProgramUnit&, Response& out) {
  out.text = FormatNr1(static_cast<std::int64_t>(m_loggedRecords));
  return 0;
}

int Instrument::DataRemove(const HeaderRow&, const ProgramUnit&, Response& out) {
  // All logged values are returned as one flat comma list, whatever the record boundaries, and
  // reading them empties the log.
  for (std::size_t i = 0; i < m_logged.size(); ++i) {
    if (i > 0) out.text.push_back(',');
    out.text += FormatNr3(m_logged[i]);
  }
  m_logged.clear();
  m_loggedRecords = 0;
  return 0;
}

// The integral restarts from zero at once. If it is not running, StartIntegral sets the timestamp
// again when it starts.
int Instrument::IntegralReset(const HeaderRow&, const ProgramUnit&, Response&) {
  m_integrated = 0;
  m_integratingSince = Clock::now();
  return 0;
}

int Instrument::IntegralStart(const HeaderRow&, const ProgramUnit&, Response&) {
  StartIntegral();
  return 0;
}

int Instrument::IntegralStop(const HeaderRow&, const ProgramUnit&, Response&) {
  StopIntegral();
  return 0;
}

// Ends every trigger activity at once. StopProgram also stops an integral gated on program runs.
int Instrument::Abort(const HeaderRow&, const ProgramUnit&, Response&) {
  m_pulse = m_sine = m_acquireArmed = false;
  StopProgram();
  return 0;
}

int Instrument::AbortAcquire(const HeaderRow&, const ProgramUnit&, Response&) {
  m_acquireArmed = false;
  return 0;
}

int Instrument::AbortPulse(const HeaderRow&, const ProgramUnit&, Response&) {
  m_pulse = false;
  return 0;
}

int Instrument::AbortSine(const HeaderRow&, const ProgramUnit&, Response&) {
  m_sine = false;
  return 0;
}

int Instrument::AbortTransient(const HeaderRow&, const ProgramUnit&, Response&) {
  StopProgram();
  return 0;
}

// With the IMMediate source the records are taken at once. Any other source arms the acquisition,
// and it waits for ACQ:MSYNC.
int Instrument::InitiateAcquire(const HeaderRow&, const ProgramUnit&, Response&) {
  if (SettingKeyword("TRIG:ACQ:SOUR") == "IMM") {
    Acquire();
  } else {
    m_acquireArmed = true;
  }
  return 0;
}

// Starting needs a selected program and no pulse or sine running. The integral starts only on a
// start from Stopped, so restarting a running or suspended program leaves it alone.
int Instrument::InitiateProgram(const HeaderRow&, const ProgramUnit&, Response&) {
  if (!m_selected || m_pulse || m_sine) return kSettingsConflict;
  if (m_run == Run::Stopped && SettingKeyword("DATA:INT:GATE") == "PROG_RUN") StartIntegral();
  m_run = Run::Running;
  return 0;
}

int Instrument::InitiatePulse(const HeaderRow&, const ProgramUnit&, Response&) {
  return StartWaveform(true);
}

int Instrument::InitiateSine(const HeaderRow&, const ProgramUnit&, Response&) {
  return StartWaveform(false);
}

int Instrument::AcquireMSync(const HeaderRow&, const ProgramUnit&, Response&) {
  if (m_acquireArmed && SettingKeyword("TRIG:ACQ:SOUR") == "MSYN") {
    m_acquireArmed = false;
    Acquire();
  }
  return 0;
}

int Instrument::TransientMSync(const HeaderRow&, const ProgramUnit&, Response&) {
  return 0;
}

// Resume and suspend change only the matching state, so either one given in the wrong state does
// nothing.
int Instrument::TransientResume(const HeaderRow&, const ProgramUnit&, Response&) {
  if (m_run == Run::Suspended) m_run = Run::Running;
  return 0;
}

int Instrument::TransientSuspend(const HeaderRow&, const ProgramUnit&, Response&) {
  if (m_run == Run::Running) m_run = Run::Suspended;
  return 0;
}

// The first field is the state. The second is 1 while a program is running or suspended; the third
// is always 0.
int Instrument::TransientExecution(const HeaderRow&, const ProgramUnit&, Response& out) {
  out.text = m_run == Run::Running     ? "RUN,1,0"
             : m_run == Run::Suspended ? "SUSP,1,0"
             : m_pulse                 ? "PULS,0,0"
             : m_sine                  ? "SINE,0,0"
                                       : "STOP,0,0";
  return 0;
}

// Handles INP. The query answers 1 or 0 after applying the cut-off, and the command takes the new
// state and an optional timer in seconds.
int Instrument::InputState(const HeaderRow&, const ProgramUnit& unit, Response& out) {
  if (unit.query) {
    UpdateCutoff();
    out.text = m_inputOn ? "1" : "0";
    return 0;
  }
  // INP <on>[,<cut-off timer in s>]
  if (unit.params.empty()) return kMissingParameter;
  if (unit.params.size() > 2) return kParameterNotAllowed;
  Value on;
  if (const int error = ParseValue(kOnOffParam, unit.params[0], on); error != 0) return error;
  double timer = 0;
  if (unit.params.size() == 2) {
    // The timer is a whole number of seconds from 0 to 3600000. 0, the value when it is left out,
    // means no cut-off, because UpdateCutoff ignores timers that are not positive.
    if (const int error = ParseInteger(unit.params[1], 0, 3600000, timer); error != 0) return error;
  }
  // Turning the input on while it is already on restarts the timer from now.
  SetInput(on.number != 0, timer);
  return 0;
}

int Instrument::ProtectionClear(const HeaderRow&, const ProgramUnit&, Response&) {
  return 0;
}

int Instrument::Measure(const HeaderRow& row, const ProgramUnit&, Response& out) {
  out.text = FormatNr3(MeasureQuantity(row.arg));
  return 0;
}

int Instrument::MeasureAll(const HeaderRow&, const ProgramUnit&, Response& out) {
  for (const int quantity : RecordFormat()) {
    if (!out.text.empty()) out.text.push_back(',');
    out.text += FormatNr3(MeasureQuantity(quantity));
  }
  return 0;
}

int Instrument::ArbApply(const HeaderRow&, const ProgramUnit&, Response&) {
  ApplyArbitraryMap();
  return 0;
}

int Instrument::ArbClear(const HeaderRow&, const ProgramUnit&, Response&) {
  ClearArbitrary();
  return 0;
}

// Stores one point of the I-V map. It only takes effect on the characteristic when ARB:APPL
// (ApplyArbitraryMap) copies the map into m_arbData.
int Instrument::ArbMap(const HeaderRow&, const ProgramUnit& unit, Response&) {
  // ARB:MAP <point>,<voltage>,<current>, the point from 1 to ARB:COUN.
  if (unit.params.size() < 3) return kMissingParameter;
  if (unit.params.size() > 3) return kParameterNotAllowed;
  double index = 0;
  // The upper bound is the current ARB:COUN value, so points past the active count cannot be
  // written.
  if (const int error = ParseInteger(unit.params[0], 1, Setting("ARB:COUN").number, index); error != 0) {
    return error;
  }
  Value voltage;
  Value current;
  if (const int error = ParseValue(kArbVoltageParam, unit.params[1], voltage); error != 0) return error;
  if (const int error = ParseValue(kArbCurrentParam, unit.params[2], current); error != 0) return error;
  // Points are numbered from 1 on the bus and from 0 in m_arbMap.
  m_arbMap[static_cast<std::size_t>(index) - 1] = {voltage.number, current.number};
  return 0;
}

// The query answers the raw bytes as a definite block and marks the response so that Execute
// records where the block starts.
int Instrument::ArbData(const HeaderRow&, const ProgramUnit& unit, Response& out) {
  if (unit.query) {
    out.text = FormatBlock(m_arbData);
    out.block = true;
    return 0;
  }
  // ARB:DATA <block of 32-bit values, least significant byte first>
  if (unit.params.empty()) return kMissingParameter;
  if (unit.params.size() > 1) return kParameterNotAllowed;
  const Param& block = unit.params.front();
  if (block.type != Param::Type::Block) return kDataTypeError;
  // The block must hold whole 32-bit values. The count of values is not checked for evenness, so a
  // block does not have to hold whole voltage-current pairs.
  if (block.value.empty() || block.value.size() % 4 != 0) return kInvalidBlockData;
  if (block.value.size() / 4 > kMaxArbValues) return kTooMuchData;
  m_arbData = block.value;
  return 0;
}

// Lists the names in creation order, each quoted.
int Instrument::ProgramList(const HeaderRow&, const ProgramUnit&, Response& out) {
  for (const Program& program : m_programs) {
    if (!out.text.empty()) out.text.push_back(',');
    out.text += QuoteString(program.name);
  }
  // With no programs the answer is one empty quoted string rather than an empty reply.
  if (out.text.empty()) out.text = QuoteString("");
  return 0;
}

// The query answers the selected program's name, or an empty string when none is selected.
int Instrument::ProgramSelect(const HeaderRow&, const ProgramUnit& unit, Response& out) {
  if (unit.query) {
    const Program* selected = SelectedProgram();
    out.text = QuoteString(selected != nullptr ? std::string_view(selected->name) : std::string_view());
    return 0;
  }
  std::string name;
  if (const int error = ParseProgramName(unit, name); error != 0) return error;
  // An empty name clears the selection. After that, Program- and Step-scope headers fail with a
  // settings conflict.
  if (name.empty()) {
    m_selected.reset();
    return 0;
  }
  const auto index = FindProgram(name);
  if (!index) return kIllegalParameterValue;
  m_selected = index;
  return 0;
}

// Creates a program with default settings and no steps, and does not select it.
int Instrument::ProgramCreate(const HeaderRow&, const ProgramUnit& unit, Response&) {
  std::string name;
  if (const int error = ParseProgramName(unit, name); error != 0) return error;
  if (name.empty()) return kIllegalParameterValue;
  // Names are compared exactly and with case, so "Prog" and "PROG" are different programs.
  if (FindProgram(name)) return kSettingsConflict;
  if (m_programs.size() >= kMaxPrograms) return kOutOfMemory;
  m_programs.push_back(Program{std::move(name), DefaultStore(Scope::Program), {}});
  return 0;
}

int Instrument::ProgramDelete(const HeaderRow&, const ProgramUnit& unit, Response&) {
  std::string name;
  if (const int error = ParseProgramName(unit, name); error != 0) return error;
  const auto index = FindProgram(name);
  if (!index) return kIllegalParameterValue;
  // A selected program cannot be deleted; first select another program, or an empty name.
  if (m_selected == index) return kSettingsConflict;  // deselect it first
  m_programs.erase(m_programs.begin() + static_cast<std::ptrdiff_t>(*index));
  // Erasing shifts every later program down by one, so a selection past the erased index moves
  // down with it.
  if (m_selected && *m_selected > *index) --*m_selected;
  return 0;
}

int Instrument::ProgramRename(const HeaderRow&, const ProgramUnit& unit, Response&) {
  std::string name;
  if (const int error = ParseProgramName(unit, name); error != 0) return error;
  Program* selected = SelectedProgram();
  if (selected == nullptr) return kSettingsConflict;
  if (name.empty()) return kIllegalParameterValue;
  const auto other = FindProgram(name);
  // Renaming a program to its own name is allowed. Only a different program with that name
  // conflicts.
  if (other && other != m_selected) return kSettingsConflict;
  selected->name = std::move(name);
  return 0;
}

// Only checks that a program is selected; no copy is kept apart from the program itself.
int Instrument::ProgramSave(const HeaderRow&, const ProgramUnit&, Response&) {
  return m_selected ? 0 : kSettingsConflict;
}

int Instrument::StepCount(const HeaderRow&, const ProgramUnit&, Response&) {
  // Run after PROG:STEPS:COUN is set: the steps past the new count go.
  Program& program = *SelectedProgram();
  // Keys are step numbers, so upper_bound of the new count drops every step above it. For example,
  // a count set to 3 drops steps 4 and 5.
  program.steps.erase(program.steps.upper_bound(StepCountOf(program)), program.steps.end());
  return 0;
}

// Same as *SAV and *RCL, but using the second bank of memories.
int Instrument::MemorySave(const HeaderRow&, const ProgramUnit& unit, Response&) {
  return SaveInput(m_abcMemories, unit);
}

int Instrument::MemoryRecall(const HeaderRow&, const ProgramUnit& unit, Response&) {
  return RecallInput(m_abcMemories, unit);
}

// Restores every fault control to its table default and bumps the generation, so readers of the
// faults can tell they changed.
int Instrument::FaultClear(const HeaderRow&, const ProgramUnit&, Response&) {
  m_stores[ScopeIndex(Scope::Simulator)] = DefaultStore(Scope::Simulator);
  ++m_faultGeneration;
  return 0;
}

// ---------------------------------------------------------------------------
// Action helpers

int Instrument::ParseMemory(std::span<std::optional<Store>> memories, const ProgramUnit& unit,
                            std::optional<Store>*& memory) const {
  // Picks one memory of the bank by number, from 0 up to one less than the bank's size.
  if (unit.params.empty()) return kMissingParameter;
  if (unit.params.size() > 1) return kParameterNotAllowed;
  double number = 0;
  // The highest memory number is the bank size minus 1; a bank of 10 accepts 0 to 9.
  const auto last = static_cast<double>(memories.size() - 1);
  if (const int error = ParseInteger(unit.params.front(), 0, last, number); error != 0) return error;
  memory = &memories[static_cast<std::size_t>(number)];
  return 0;
}

int Instrument::SaveInput(std::span<std::optional<Store>> memories, const ProgramUnit& unit) {
  std::optional<Store>* memory = nullptr;
  if (const int error = ParseMemory(memories, unit, memory); error != 0) return error;
  *memory = m_stores[ScopeIndex(Scope::Input)];
  return 0;
}

int Instrument::RecallInput(std::span<std::optional<Store>> memories, const ProgramUnit& unit) {
  std::optional<Store>* memory = nullptr;
  if (const int error = ParseMemory(memories, unit, memory); error != 0) return error;
  // A memory that was never saved recalls the Input defaults rather than failing.
  m_stores[ScopeIndex(Scope::Input)] = *memory ? **memory : DefaultStore(Scope::Input);
  return 0;
}

// Linear search in creation order; the result is a position in m_programs.
std::optional<std::size_t> Instrument::FindProgram(std::string_view name) const {
  for (std::size_t i = 0; i < m_programs.size(); ++i) {
    if (m_programs[i].name == name) return i;
  }
  return std::nullopt;
}

Instrument::Program* Instrument::SelectedProgram() {
  return m_selected ? &m_programs[*m_selected] : nullptr;
}

// The count is stored as a double and rounded to the nearest step number.
std::int64_t Instrument::StepCountOf(const Program& program) const {
  return std::llround(program.settings[Find("PROG:STEPS:COUN").at.slot].number);
}

// Stops the integral only when a program was running or suspended and the gate is PROG_RUN,
// mirroring InitiateProgram's start.
void Instrument::StopProgram() {
  if (m_run != Run::Stopped && SettingKeyword("DATA:INT:GATE") == "PROG_RUN") StopIntegral();
  m_run = Run::Stopped;
}

// A pulse and a sine cannot run together: starting either one clears the other. Neither can start
// while a program is running or suspended.
int Instrument::StartWaveform(bool pulse) {
  if (m_run != Run::Stopped) return kSettingsConflict;
  m_pulse = pulse;
  m_sine = !pulse;
  return 0;
}

// ---------------------------------------------------------------------------
// Instrument state

void Instrument::ResetInstrument() {
  // Covers exactly what *RST resets. The Status and Simulator stores, the programs, the selection,
  // both memory banks, the error queue and the event register stay as they are.
  m_stores[ScopeIndex(Scope::Root)] = DefaultStore(Scope::Root);
  m_stores[ScopeIndex(Scope::Input)] = DefaultStore(Scope::Input);
  m_inputOn = false;
  m_cutoffSeconds = 0;
  m_pulse = m_sine = m_acquireArmed = false;
  m_run = Run::Stopped;
  m_logged.clear();
  m_loggedRecords = 0;
  m_integrating = false;
  m_integrated = 0;
  // ClearArbitrary sizes m_arbMap, so it must run after the stores hold their defaults.
  ClearArbitrary();
}

void Instrument::ClearArbitrary() {
  m_arbData = DefaultArbData();
  // Every point of the map, up to the table's ARB:COUN limit, is set back to (0 V, 0 A).
  m_arbMap.assign(ArbMapPoints(), {0.0, 0.0});
}

// Switches the load input. When the integral gate is LOAD_ON it also starts or stops the integral,
// but only on a real change of state.
void Instrument::SetInput(bool on, double cutoffSeconds) {
  // An expired cut-off must switch the input off first; otherwise an input that timed out would
  // count as on and the gated integral would not restart.
  UpdateCutoff();
  const bool gated = SettingKeyword("DATA:INT:GATE") == "LOAD_ON";
  if (on) {
    if (!m_inputOn && gated) StartIntegral();
    m_inputOn = true;
    m_inputOnSince = Clock::now();
    m_cutoffSeconds = cutoffSeconds;
  } else {
    if (m_inputOn && gated) StopIntegral();
    m_inputOn = false;
  }
}

// The cut-off is checked only when something reads or changes the input state, so the input goes
// off at the first check after the timer runs out.
void Instrument::UpdateCutoff() {
  if (!m_inputOn || m_cutoffSeconds <= 0) return;
  const std::chrono::duration<double> elapsed = Clock::now() - m_inputOnSince;
  if (elapsed.count() < m_cutoffSeconds) return;
  if (SettingKeyword("DATA:INT:GATE") == "LOAD_ON") StopIntegral();
  m_inputOn = false;
}

// The total is the time stored from earlier runs plus the time since the current run began.
double Instrument::IntegratedSeconds() const {
  double seconds = m_integrated;
  if (m_integrating) seconds += std::chrono::duration<double>(Clock::now() - m_integratingSince).count();
  return seconds;
}

// Does nothing while already running, so a gate and a command that both start it keep one start
// time.
void Instrument::StartIntegral() {
  if (m_integrating) return;
  // When auto-reset is on, each start clears the total; otherwise runs add up.
  if (Setting("DATA:INT:GATE:ARES").number != 0) m_integrated = 0;
  m_integrating = true;
  m_integratingSince = Clock::now();
}

void Instrument::StopIntegral() {
  if (!m_integrating) return;
  // The running time is folded into m_integrated before the flag drops, since IntegratedSeconds
  // reads the flag.
  m_integrated = IntegratedSeconds();
  m_integrating = false;
}

// Models the load on a fixed source of kSourceVoltage. With the input off the current is 0 and the
// voltage is the source's. CC draws CURR, CR draws COND times the voltage, and CP draws POW
// divided by it; at 50 V, 100 W gives 2 A.
double Instrument::MeasureQuantity(int quantity) {
  UpdateCutoff();
  double voltage = kSourceVoltage;
  double current = 0;
  if (m_inputOn) {
    const std::string function = SettingKeyword("FUNC");
    if (function == "CC") {
      current = Setting("CURR").number;
    } else if (function == "CR") {
      current = Setting("COND").number * voltage;
    } else if (function == "CP") {
      current = Setting("POW").number / voltage;
    } else if (function == "CV" && Setting("VOLT").number < voltage) {
      voltage = Setting("VOLT").number;
      current = Setting("CURR").number;
    }
  }
  const double power = voltage * current;
  const double seconds = IntegratedSeconds();
  // quantity is the keyword index from DATA:FORM, so the order of that row's keywords must follow
  // this switch. Indexes 4 and 5 divide by 3600 to give ampere-hours and watt-hours of the
  // integrated time.
  switch (quantity) {
    case 0:
      return current;
    case 1:
      return voltage;
    case 2:
      return power;
    case 3:
      return seconds;
    case 4:
      return current * seconds / 3600.0;
    default:
      return power * seconds / 3600.0;
  }
}

// Turns the stored DATA:FORM text into quantity numbers, in the order they appear, to be measured
// by MeasureQuantity.
std::vector<int> Instrument::RecordFormat() const {
  const Lookup format = Find("DATA:FORM");
  const auto keywords = SplitKeywords(format.row->keywords);
  std::vector<int> quantities;
  std::string_view list = m_stores[ScopeIndex(format.row->scope)][format.at.slot].text;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    for (std::size_t i = 0; i < keywords.size(); ++i) {
      // An item that matches no short form adds nothing, so a record holds only the known
      // quantities.
      if (ShortForm(keywords[i]) == item) quantities.push_back(static_cast<int>(i));
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return quantities;
}

// Takes TRIG:ACQ:COUN records of all RecordFormat quantities, measured at the moment of the call.
void Instrument::Acquire() {
  const std::vector<int> quantities = RecordFormat();
  const auto count = static_cast<std::size_t>(Setting("TRIG:ACQ:COUN").number);
  // The limit is on the total in the log, so a later acquisition that would pass kMaxLoggedRecords
  // stores only the records that still fit.
  for (std::size_t record = 0; record < count && m_loggedRecords < kMaxLoggedRecords; ++record) {
    for (const int quantity : quantities) m_logged.push_back(MeasureQuantity(quantity));
    ++m_loggedRecords;
  }
}

// Rebuilds m_arbData from the first ARB:COUN points of the map, 8 bytes each: voltage, then
// current.
void Instrument::ApplyArbitraryMap() {
  const auto count = static_cast<std::size_t>(Setting("ARB:COUN").number);
  m_arbData.clear();
  // The second bound keeps the loop inside the map, which ClearArbitrary sized from ARB:COUN's
  // upper limit.
  for (std::size_t point = 0; point < count && point < m_arbMap.size(); ++point) {
    AppendMicroUnits(m_arbData, m_arbMap[point].first);
    AppendMicroUnits(m_arbData, m_arbMap[point].second);
  }
}

// ---------------------------------------------------------------------------
// Faults

Faults Instrument::GetFaults() const {
  // Read for every message: the rows and the block fault's keywords are
  // looked up once.
  struct Rows {
    Lookup delay, drop, garbage, block, silent;
    std::vector<BlockFault> blockFaults;  // by keyword index
  };
  // Built on first call and shared by every Instrument. It relies on the table and the
  // SIM:FAUL:BLOC keywords never changing.
  static const Rows rows = [] {
    Rows found{Find("SIM:FAUL:DEL"),  Find("SIM:FAUL:DROP"), Find("SIM:FAUL:GARB"),
               Find("SIM:FAUL:BLOC"), Find("SIM:FAUL:SIL"),  {}};
    for (const std::string_view keyword : SplitKeywords(found.block.row->keywords)) {
      const std::string form = ShortForm(keyword);
      // Only the short forms OVER and MALF map to a fault; every other keyword of the row maps to
      // none.
      found.blockFaults.push_back(form == "OVER"   ? BlockFault::Oversized
                                  : form == "MALF" ? BlockFault::Malformed
                                                   : BlockFault::None);
    }
    return found;
  }();
  // Reads the fault rows straight from m_stores, as they are Simulator scope and never depend on a
  // program.
  const auto value = [this](const Lookup& at) {
    return m_stores[ScopeIndex(at.row->scope)][at.at.slot].number;
  };
  Faults faults;
  faults.replyDelay = std::chrono::milliseconds(std::llround(value(rows.delay)));
  faults.dropAfterBytes = static_cast<std::uint64_t>(value(rows.drop));
  faults.garbage = value(rows.garbage) != 0;
  const auto block = static_cast<std::size_t>(value(rows.block));
  // A stored index with no keyword counts as no block fault.
  faults.block = block < rows.blockFaults.size() ? rows.blockFaults[block] : BlockFault::None;
  faults.silent = value(rows.silent) != 0;
  return faults;
}

void Instrument::SetFaults(const Faults& faults) {
  // Kept as doubles, so held to what a double counts exactly.
  constexpr std::int64_t kMaxExact = std::int64_t{1} << 53;
  MutableSetting("SIM:FAUL:DEL").number =
      static_cast<double>(std::clamp<std::int64_t>(faults.replyDelay.count(), 0, kMaxExact));
  MutableSetting("SIM:FAUL:DROP").number =
      static_cast<double>(std::min<std::uint64_t>(faults.dropAfterBytes, kMaxExact));
  MutableSetting("SIM:FAUL:GARB").number = faults.garbage ? 1 : 0;
  // The Faults enum is written back as the keyword's short form, which SetKeyword turns into the
  // row's index.
  SetKeyword("SIM:FAUL:BLOC", faults.block == BlockFault::Oversized   ? "OVER"
                              : faults.block == BlockFault::Malformed ? "MALF"
                                                                      : "NONE");
  MutableSetting("SIM:FAUL:SIL").number = faults.silent ? 1 : 0;
  // Like FaultClear and SIM:FAUL sets, any change through this call bumps the generation once.
  ++m_faultGeneration;
}

}  // namespace orx::sim

/*
 * Parses an option string of comma-separated name=value pairs, possibly containing a DriverSetup
 * part, and applies it to the driver. ProcessOptionString first splits off the DriverSetup part,
 * which ProcessDriverSetup turns into the model and trace-log settings. Each remaining pair then
 * goes through ProcessInitOption, which sets the matching operation flag and records the pair. The
 * orx helpers do the text work: splitting pairs with the last duplicate winning, finding the
 * DriverSetup key, boolean words and clamped decimals. Each stage stops at the first failing pair,
 * and pairs applied before it stay applied.
 */
#include "framework/node/OptionString.h"

#include <array>
#include <limits>
#include <unordered_map>

#include "framework/error/MessageTable.h"
#include "framework/node/Driver.h"
#include "framework/trace/TraceLog.h"
#include "io/engine/Callbacks.h"
#include "platform/os/Text.h"

namespace orx {

namespace {

constexpr bool IsSeparator(char c) {
  return c == ',' || c == '=';
}

}  // namespace

// Returns the pairs in text order, keeping each name only at its last occurrence. For example,
// "a=1,b=2,a=3" yields b=2 then a=3, because the first a is marked replaced. Names are compared
// after trimming and case-sensitively. A value made only of spaces is not skipped; it becomes
// empty after trimming.
NameValuePairs ParseNameValuePairs(std::string_view text) {
  NameValuePairs found;
  std::vector<bool> replaced;
  std::unordered_map<std::string, size_t> latest;  // name to its last pair in found
  size_t pos = 0;
  while (pos < text.size()) {
    // A run of name characters ends at a separator or at the end; it starts
    // a pair only when "=" and at least one value character follow.
    if (IsSeparator(text[pos])) {
      ++pos;
      continue;
    }
    const size_t nameStart = pos;
    while (pos < text.size() && !IsSeparator(text[pos])) ++pos;
    // The scan resumes at this separator, so the name run is dropped: "x,y=1" yields only y=1.
    if (pos >= text.size() || text[pos] != '=') continue;  // no "=": skipped
    const size_t nameEnd = pos++;
    const size_t valueStart = pos;
    while (pos < text.size() && !IsSeparator(text[pos])) ++pos;
    if (pos == valueStart) continue;  // empty value: skipped
    std::string name(os::TrimSpace(text.substr(nameStart, nameEnd - nameStart)));
    std::string value(os::TrimSpace(text.substr(valueStart, pos - valueStart)));
    // On a repeated name the older entry is flagged rather than erased, which keeps the indices
    // stored in latest valid.
    auto [it, added] = latest.try_emplace(name, found.size());
    if (!added) {
      replaced[it->second] = true;
      it->second = found.size();
    }
    found.emplace_back(std::move(name), std::move(value));
    replaced.push_back(false);
    // The next search starts where this pair ended, at a separator.
  }
  NameValuePairs pairs;
  pairs.reserve(found.size());
  for (size_t i = 0; i < found.size(); ++i)
    if (!replaced[i]) pairs.push_back(std::move(found[i]));
  return pairs;
}

// The search runs on an uppercased copy of the same length, so its positions index the original
// text. "DRIVERSETUP=" is tried first; otherwise spaces may sit between the key and "=".
// Everything before the key becomes the options and everything after "=" becomes the setup part.
// For example, "Simulate=1, DriverSetup = Model=X" gives "Simulate=1, " and " Model=X".
std::optional<DriverSetupSplit> FindDriverSetupPart(std::string_view optionString) {
  static constexpr std::string_view kKey = "DRIVERSETUP";
  const std::string upper = [&] {
    std::string copy(optionString);
    for (char& c : copy)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return copy;
  }();
  const size_t direct = upper.find("DRIVERSETUP=");
  if (direct != std::string::npos)
    return DriverSetupSplit{optionString.substr(0, direct), optionString.substr(direct + kKey.size() + 1)};
  const size_t spaced = upper.find("DRIVERSETUP ");
  if (spaced == std::string::npos) return std::nullopt;
  size_t pos = spaced + kKey.size();
  while (pos < upper.size() && os::IsSpace(upper[pos])) ++pos;
  // A key followed only by spaces gives an empty setup part. Any other character after the spaces
  // gives no split at all.
  if (pos == upper.size()) return DriverSetupSplit{optionString.substr(0, spaced), std::string_view()};
  if (upper[pos] == '=')
    return DriverSetupSplit{optionString.substr(0, spaced), optionString.substr(pos + 1)};
  return std::nullopt;
}

// Matching ignores case but does not trim, so " true" yields nullopt.
std::optional<bool> ParseBoolWord(std::string_view value) {
  for (std::string_view word : {"true", "VI_TRUE", "1"})
    if (os::EqualsNoCase(value, word)) return true;
  for (std::string_view word : {"false", "VI_FALSE", "0"})
    if (os::EqualsNoCase(value, word)) return false;
  return std::nullopt;
}

// Reads leading spaces, an optional sign and then digits, ignoring whatever follows: "12abc" gives
// 12, and no digits gives 0. The cap of 2^31 lets "-2147483648" return the int32 minimum exactly,
// while "99999999999" returns the maximum.
int32_t ParseDecimalClamped(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && os::IsSpace(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    magnitude = magnitude * 10 + (text[pos] - '0');
    if (magnitude > kLimit) magnitude = kLimit;  // stays bounded however many digits follow
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace orx

// --- The driver's members ---

namespace {

// Maps a lowercase init-option name to the operation-flag member it sets.
struct FlagOption {
  const char* name;
  bool COperationFlags::*flag;
};

constexpr std::array<FlagOption, 6> kFlagOptions = {{
    {"cache", &COperationFlags::cache},
    {"interchangecheck", &COperationFlags::interchangeCheck},
    {"queryinstrstatus", &COperationFlags::queryInstrumentStatus},
    {"rangecheck", &COperationFlags::rangeCheck},
    {"recordcoercions", &COperationFlags::recordCoercions},
    {"simulate", &COperationFlags::simulate},
}};

// A DriverSetup key and what its value does to the trace log; the result is the pair's.
struct TraceKey {
  const char* name;
  HRESULT (*apply)(CDriver& driver, CTraceLog& log, const std::string& value);
};

// A word that is not a recognised boolean is reported and leaves the log setting unchanged.
[[nodiscard]] HRESULT ApplySwitch(CDriver& driver, const std::string& value, void (CTraceLog::*set)(bool),
                                  CTraceLog& log) {
  const std::optional<bool> parsed = orx::ParseBoolWord(value);
  if (!parsed) return driver.ReportError(orx::kMsgBadOptionValue, {value.c_str()});
  (log.*set)(*parsed);
  return S_OK;
}

// The numeric keys pass the clamped parse straight through, so a non-numeric value sets 0 instead
// of failing.
constexpr std::array<TraceKey, 7> kTraceKeys = {{
    // Off always ends tracing; an open file is ended with its end tag.
    {"trace", [](CDriver& d, CTraceLog& log,
                 const std::string& v) { return ApplySwitch(d, v, &CTraceLog::SetTrace, log); }},
    {"tracename",
     [](CDriver&, CTraceLog& log, const std::string& v) {
       log.SetTraceName(v);
       return S_OK;
     }},
    {"tracesizemax",
     [](CDriver&, CTraceLog& log, const std::string& v) {
       log.SetTraceSizeMax(orx::ParseDecimalClamped(v));
       return S_OK;
     }},
    {"tracearray", [](CDriver& d, CTraceLog& log,
                      const std::string& v) { return ApplySwitch(d, v, &CTraceLog::SetTraceArray, log); }},
    {"tracearraysizemax",
     [](CDriver&, CTraceLog& log, const std::string& v) {
       log.SetTraceArraySizeMax(orx::ParseDecimalClamped(v));
       return S_OK;
     }},
    {"tracesaveinterval",
     [](CDriver&, CTraceLog& log, const std::string& v) {
       log.SetTraceSaveInterval(orx::ParseDecimalClamped(v));
       return S_OK;
     }},
    {"tracetransform",
     [](CDriver&, CTraceLog& log, const std::string& v) {
       log.SetTraceTransform(v);
       return S_OK;
     }},
}};

}  // namespace

// The init options are cleared even for an empty string. The driver-setup state is replaced only
// when a DriverSetup part is present. That part is processed first, so if it fails none of the
// other pairs are applied.
HRESULT CDriver::ProcessOptionString(const std::string& optionString) {
  m_initOptions.clear();
  if (optionString.empty()) return S_OK;
  std::string_view options = optionString;
  if (const std::optional<orx::DriverSetupSplit> split = orx::FindDriverSetupPart(optionString)) {
    options = split->options;
    const HRESULT hr = ProcessDriverSetup(std::string(split->driverSetup));
    if (FAILED(hr)) return hr;
  }
  for (const auto& [name, value] : orx::ParseNameValuePairs(options)) {
    const HRESULT hr = ProcessInitOption(name, value);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CDriver::ProcessInitOption(const std::string& name, const std::string& value) {
  const std::string_view trimmedName = os::TrimSpace(name);
  const std::string_view trimmedValue = os::TrimSpace(value);
  // A name made only of spaces, as in " =1", reaches this check.
  if (trimmedName.empty()) return ReportInvalidLong("ProcessInitOption", "strNameIn", 0);
  if (trimmedValue.empty()) return ReportInvalidLong("ProcessInitOption", "strValueIn", 0);
  std::string key = os::LowerAscii(trimmedName);
  // A non-flag key is recorded without any check. A flag key with a non-boolean value fails before
  // it is recorded.
  for (const FlagOption& option : kFlagOptions) {
    if (key != option.name) continue;
    const std::optional<bool> on = orx::ParseBoolWord(trimmedValue);
    if (!on) return Reporter().ReportBadOptionValue(value.c_str(), "");
    m_flags.*option.flag = *on;
    break;
  }
  m_initOptions[std::move(key)] = std::string(trimmedValue);
  return S_OK;
}

HRESULT CDriver::ProcessDriverSetup(const std::string& driverSetup) {
  m_driverSetupOptions.clear();
  m_driverSetup = driverSetup;
  // "NumPhases:2" is an older spelling of "NumPhases=2".
  std::string text = driverSetup;
  static constexpr std::string_view kOld = "NumPhases:";
  for (size_t at = text.find(kOld); at != std::string::npos; at = text.find(kOld, at + kOld.size()))
    text[at + kOld.size() - 1] = '=';
  for (const auto& [name, value] : orx::ParseNameValuePairs(text)) {
    const HRESULT hr = ProcessDriverSetupOption(name, value);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Every key, known or not, is stored with its untrimmed value, even when applying it failed.
// Unknown keys are accepted silently. A trace key with no trace log gives E_UNEXPECTED.
HRESULT CDriver::ProcessDriverSetupOption(const std::string& name, const std::string& value) {
  std::string key = os::LowerAscii(os::TrimSpace(name));
  HRESULT hr = S_OK;
  if (key == "model") {
    m_instrumentModel = value;  // checked only by the ID query of Initialize
  } else {
    for (const TraceKey& entry : kTraceKeys) {
      if (key != entry.name) continue;
      hr = m_traceLog ? entry.apply(*this, *m_traceLog, value) : E_UNEXPECTED;
      break;
    }
  }
  m_driverSetupOptions[std::move(key)] = value;
  return hr;
}

/*
 * Records reports and converts enum values for tests, with no driver behind them. The reporter
 * appends an Entry to m_reports for each report and returns the message's HRESULT. The formatter
 * searches its rows by type name, ignoring case, and on a miss returns what the attached
 * reporter's report returns, or its own failure constant when no reporter is attached.
 */
#include "FakeCallbacks.h"

#include <algorithm>
#include <cctype>

#include "framework/error/MessageTable.h"
#include "platform/com/ErrorInfo.h"

namespace orxtest {

HRESULT FakeErrorReporter::HResultOf(int32_t id) {
  const HRESULT hr = orx::MessageHResult(id);
  // A table code of 0 would read as success, so DISP_E_EXCEPTION takes its place; ReportHResult
  // applies the same rule to the hr it is given.
  return hr == 0 ? DISP_E_EXCEPTION : hr;
}

HRESULT FakeErrorReporter::ReportHResult(HRESULT hr, const std::string& text) {
  m_reports.push_back({0, {}, text});
  return hr == 0 ? DISP_E_EXCEPTION : hr;
}

HRESULT FakeErrorReporter::ReportWithInfoV(int32_t messageId, const char* extra,
                                           std::span<const char* const> insertions) {
  // A message that cannot be formatted goes to ReportHResult, as it does in
  // the driver's reporter.
  std::string text;
  // When formatting fails, its HRESULT is returned at once and nothing is recorded; on success the
  // formatted text is dropped and only id, insertions and extra are kept.
  if (const HRESULT hr = FormatMessageText(messageId, insertions, text); FAILED(hr)) return hr;
  std::vector<std::string> texts;
  // A null insertion is recorded as an empty string.
  for (const char* t : insertions) texts.emplace_back(t ? t : "");
  m_reports.push_back({messageId, std::move(texts), extra ? extra : ""});
  return HResultOf(messageId);
}

HRESULT FakeErrorReporter::Raise(int32_t messageId, const std::string& text) {
  m_reports.push_back({messageId, {}, text});
  return HResultOf(messageId);
}

std::string FakeErrorReporter::ThreadErrorDescription() {
  return com::PeekErrorDescription();
}

namespace {
// The cast to unsigned char keeps tolower defined for bytes above 127.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  // Strips spaces, tabs, CR and LF at both ends: "  ON\r\n" gives "ON", and a text of only
  // whitespace gives an empty string.
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}
}  // namespace

HRESULT FakeEnumFormatter::FormatEnumValue(const std::string& enumName, int32_t value, std::string& keyword) {
  for (const Row& row : m_rows) {
    // The first matching row in table order wins; a row with no keywords is skipped, so a later
    // row for the same value can still answer.
    if (SameName(row.type, enumName) && row.value == value && !row.keywords.empty()) {
      keyword = row.keywords.front();
      return S_OK;
    }
  }
  // On a miss, keyword is left unchanged.
  if (m_reporter) return m_reporter->ReportInvalidLong("nVal", value, "%d", "");
  return kFormatFailure;
}

HRESULT FakeEnumFormatter::ParseEnumValue(const std::string& enumName, const std::string& response,
                                          int32_t* value) {
  // The raw response is recorded before trimming, including one that then fails to parse.
  m_parsed.push_back(response);
  const std::string text = Trim(response);
  for (const Row& row : m_rows) {
    if (!SameName(row.type, enumName)) continue;
    if (std::find(row.keywords.begin(), row.keywords.end(), text) != row.keywords.end()) {
      *value = row.value;
      return S_OK;
    }
  }
  if (m_reporter) return m_reporter->ReportUnexpectedResponse("");
  return kParseFailure;
}

int32_t FakeEnumFormatter::GetMaxKeywordLength(const std::string& enumName) {
  size_t longest = 0;
  for (const Row& row : m_rows) {
    if (!SameName(row.type, enumName)) continue;
    for (const std::string& k : row.keywords) longest = std::max(longest, k.size());
  }
  // The longest keyword over all rows of the type; an unknown type gives 0.
  return static_cast<int32_t>(longest);
}

}  // namespace orxtest

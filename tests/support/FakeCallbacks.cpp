#include "FakeCallbacks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "platform/com/Bstr.h"

namespace orxtest {

HRESULT FakeErrorReporter::HResultOf(int32_t id) {
  static constexpr std::array<uint32_t, 45> kTable = {
      0,          0x80020009, 0x80047000, 0x80047001, 0x80047002, 0x80047003, 0x80047004, 0x8004700B,
      0x80047010, 0x80047011, 0x80047012, 0x80047013, 0x8004701D, 0x80047020, 0x80047023, 0x80047044,
      0x80047049, 0x8004704A, 0x8004704B, 0x8004704C, 0x80047056, 0x80047057, 0x80047058, 0x80047059,
      0x8004705B, 0x8004705C, 0x8004705D, 0x8004705E, 0x8004705F, 0x80047060, 0x80047061, 0x80047062,
      0x80047063, 0x80047064, 0x80047065, 0x80047066, 0x80047067, 0x00047065, 0x00047066, 0x00047067,
      0x00047068, 0x00047069, 0x80044214, 0x80044215, 0x80044216};
  if (id < 1 || id > 44) return E_UNEXPECTED;
  return static_cast<HRESULT>(kTable[static_cast<size_t>(id)]);
}

HRESULT FakeErrorReporter::Add(int32_t id, std::vector<std::string> insertions, const std::string& extra) {
  m_reports.push_back({id, std::move(insertions), extra});
  return HResultOf(id);
}

HRESULT FakeErrorReporter::ReportHResult(HRESULT hr, const std::string& text) {
  m_reports.push_back({0, {}, text});
  return hr == 0 ? DISP_E_EXCEPTION : hr;
}

HRESULT FakeErrorReporter::Report(int32_t messageId, std::initializer_list<const char*> insertions) {
  return ReportWithInfoV(messageId, "", std::span<const char* const>(insertions.begin(), insertions.size()));
}

HRESULT FakeErrorReporter::ReportV(int32_t messageId, std::span<const char* const> insertions) {
  return ReportWithInfoV(messageId, "", insertions);
}

HRESULT FakeErrorReporter::ReportWithInfo(int32_t messageId, const char* extra,
                                          std::initializer_list<const char*> insertions) {
  return ReportWithInfoV(messageId, extra,
                         std::span<const char* const>(insertions.begin(), insertions.size()));
}

HRESULT FakeErrorReporter::ReportWithInfoV(int32_t messageId, const char* extra,
                                           std::span<const char* const> insertions) {
  std::vector<std::string> texts;
  for (const char* t : insertions) texts.emplace_back(t ? t : "");
  return Add(messageId, std::move(texts), extra ? extra : "");
}

HRESULT FakeErrorReporter::ReportInvalidLong(const char* method, const char* parameter, int32_t value,
                                             const std::string&, const std::string& extra) {
  return Add(8, {std::to_string(value), method, parameter}, extra);
}

HRESULT FakeErrorReporter::ReportInvalidDouble(const char* method, const char* parameter, double value,
                                               const std::string&, const std::string& extra) {
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::general, 15);
  return Add(8, {std::string(buf.data(), ec == std::errc() ? end : buf.data()), method, parameter}, extra);
}

HRESULT FakeErrorReporter::ReportInvalidBstrValue(const char* method, const char* parameter, BSTR value,
                                                  const std::string& extra) {
  return Add(8, {com::Utf8FromBstr(value), method, parameter}, extra);
}

HRESULT FakeErrorReporter::FormatMessageText(int32_t messageId, std::span<const char* const>,
                                             std::string& text) {
  text = "message " + std::to_string(messageId);
  return S_OK;
}

HRESULT FakeErrorReporter::Raise(int32_t messageId, const std::string& text) {
  m_reports.push_back({messageId, {}, text});
  HRESULT hr = HResultOf(messageId);
  return hr == 0 ? DISP_E_EXCEPTION : hr;
}

namespace {
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}
}  // namespace

HRESULT FakeEnumFormatter::FormatEnumValue(const std::string& enumName, int32_t value, std::string& keyword) {
  for (const Row& row : m_rows) {
    if (SameName(row.type, enumName) && row.value == value && !row.keywords.empty()) {
      keyword = row.keywords.front();
      return S_OK;
    }
  }
  if (m_reporter) return m_reporter->ReportInvalidLong("nVal", value, "%d", "");
  return kFormatFailure;
}

HRESULT FakeEnumFormatter::ParseEnumValue(const std::string& enumName, const std::string& response,
                                          int32_t* value) {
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
  return static_cast<int32_t>(longest);
}

}  // namespace orxtest

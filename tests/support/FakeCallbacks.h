// Fakes of the framework's call-back interfaces for tests of the I/O layer:
// an error reporter that records what was reported, an enum formatter driven
// by a table of keywords, and a status poller that counts its polls.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framework/error/MessageReporter.h"
#include "io/engine/Callbacks.h"
#include "support/HResults.h"

namespace orxtest {

// Records every report as the message id, insertions and extra text that the
// driver's reporter would format (the named reports are the driver's own,
// from CMessageReporter), and returns the message's HRESULT (message 42 gives
// 0x80044214 and so on). A message that cannot be formatted is recorded as
// the reporter's "Internal Error" ReportHResult. It sets no COM error
// information and leaves the thread's as it finds it: messages 42 and 43
// record its description as "%1" without taking it. The current-method forms
// record `currentMethod`.
class FakeErrorReporter : public CMessageReporter {
 public:
  struct Entry {
    int32_t id = 0;  // 0: ReportHResult, whose text is `extra`
    std::vector<std::string> insertions;
    std::string extra;
  };

  // The method name the current-method forms record by default.
  static constexpr const char* kCurrentMethod = "<current method>";

  FakeErrorReporter() = default;
  explicit FakeErrorReporter(std::string currentMethod) : m_currentMethod(std::move(currentMethod)) {}

  // The HRESULT that message id raises: the message table's, DISP_E_EXCEPTION
  // for id 1 (whose code is 0), E_UNEXPECTED outside the table (as Raise).
  static HRESULT HResultOf(int32_t id);

  const std::vector<Entry>& Reports() const { return m_reports; }
  const Entry& Last() const { return m_reports.back(); }
  void Clear() { m_reports.clear(); }

  [[nodiscard]] HRESULT ReportHResult(HRESULT hr, const std::string& text) override;
  [[nodiscard]] HRESULT ReportWithInfoV(int32_t messageId, const char* extra,
                                        std::span<const char* const> insertions) override;
  // Records the text as `extra`, with no insertions.
  [[nodiscard]] HRESULT Raise(int32_t messageId, const std::string& text) override;

 protected:
  std::string CurrentMethod() override { return m_currentMethod; }
  std::string ThreadErrorDescription() override;

 private:
  std::string m_currentMethod = kCurrentMethod;
  std::vector<Entry> m_reports;
};

// Converts enum values by a table of rows (type name, value, keywords): the
// first keyword is sent, every keyword is accepted back (trimmed at both
// ends, compared with case). Type names are compared without regard to case.
// An unknown value or keyword is reported as the framework does: message 8
// on format, message 23 on parse, through the reporter when one is given.
class FakeEnumFormatter : public IEnumFormatter {
 public:
  struct Row {
    std::string type;
    int32_t value = 0;
    std::vector<std::string> keywords;
  };

  static constexpr HRESULT kFormatFailure = kInvalidValue;
  static constexpr HRESULT kParseFailure = kUnexpectedResponse;

  explicit FakeEnumFormatter(std::vector<Row> rows, IErrorReporter* reporter = nullptr)
      : m_rows(std::move(rows)), m_reporter(reporter) {}

  // The texts ParseEnumValue was given, in order.
  const std::vector<std::string>& Parsed() const { return m_parsed; }

  [[nodiscard]] HRESULT FormatEnumValue(const std::string& enumName, int32_t value,
                                        std::string& keyword) override;
  [[nodiscard]] HRESULT ParseEnumValue(const std::string& enumName, const std::string& response,
                                       int32_t* value) override;
  int32_t GetMaxKeywordLength(const std::string& enumName) override;

 private:
  std::vector<Row> m_rows;
  IErrorReporter* m_reporter;
  std::vector<std::string> m_parsed;
};

// Counts its polls and answers each with `result`.
class FakeErrorPoller : public IInstrErrorPoller {
 public:
  [[nodiscard]] HRESULT PollInstrumentStatus() override {
    ++polls;
    return result;
  }
  int polls = 0;
  HRESULT result = S_OK;
};

}  // namespace orxtest

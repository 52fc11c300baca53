// Fakes of the framework's call-back interfaces for tests of the I/O layer:
// an error reporter that records what was reported, an enum formatter driven
// by a table of keywords, and a status poller that counts its polls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/Callbacks.h"

namespace orxtest {

// Records every report as its message id, insertions and extra text, and
// returns the message's HRESULT (message 42 gives 0x80044214 and so on). It
// sets no COM error information.
class FakeErrorReporter : public IErrorReporter {
 public:
  struct Entry {
    int32_t id = 0;
    std::vector<std::string> insertions;
    std::string extra;
  };

  // The HRESULT of a message id of the driver's message table.
  static HRESULT HResultOf(int32_t id);

  const std::vector<Entry>& Reports() const { return m_reports; }
  const Entry& Last() const { return m_reports.back(); }
  void Clear() { m_reports.clear(); }

  [[nodiscard]] HRESULT ReportHResult(HRESULT hr, const std::string& text) override;
  [[nodiscard]] HRESULT Report(int32_t messageId, std::initializer_list<const char*> insertions) override;
  [[nodiscard]] HRESULT ReportV(int32_t messageId, std::span<const char* const> insertions) override;
  [[nodiscard]] HRESULT ReportWithInfo(int32_t messageId, const char* extra,
                                       std::initializer_list<const char*> insertions) override;
  [[nodiscard]] HRESULT ReportWithInfoV(int32_t messageId, const char* extra,
                                        std::span<const char* const> insertions) override;
  [[nodiscard]] HRESULT ReportIoError(const std::string& extra) override { return Add(42, {}, extra); }
  [[nodiscard]] HRESULT ReportIoTimeout(const std::string& extra) override { return Add(43, {}, extra); }
  [[nodiscard]] HRESULT ReportModelNotSupported(const std::string& feature,
                                                const std::string& extra) override {
    return Add(44, {feature}, extra);
  }
  [[nodiscard]] HRESULT ReportMethodNotSupported(const char* method, const std::string& extra) override {
    return Add(9, {method}, extra);
  }
  [[nodiscard]] HRESULT ReportMethodNotSupported(const std::string& extra) override {
    return Add(9, {kCurrentMethod}, extra);
  }
  [[nodiscard]] HRESULT ReportPropertyNotSupported(const char* property, const std::string& extra) override {
    return Add(10, {property}, extra);
  }
  [[nodiscard]] HRESULT ReportPropertyNotSupported(const std::string& extra) override {
    return Add(10, {kCurrentMethod}, extra);
  }
  [[nodiscard]] HRESULT ReportInvalidBool(const char* method, const char* parameter, bool value,
                                          const std::string& extra) override {
    return Add(8, {value ? "True" : "False", method, parameter}, extra);
  }
  [[nodiscard]] HRESULT ReportInvalidLong(const char* method, const char* parameter, int32_t value,
                                          const std::string& format, const std::string& extra) override;
  [[nodiscard]] HRESULT ReportInvalidDouble(const char* method, const char* parameter, double value,
                                            const std::string& format, const std::string& extra) override;
  [[nodiscard]] HRESULT ReportInvalidValue(const char* method, const char* parameter, const char* value,
                                           const std::string& extra) override {
    return Add(8, {value, method, parameter}, extra);
  }
  [[nodiscard]] HRESULT ReportInvalidBstrValue(const char* method, const char* parameter, BSTR value,
                                               const std::string& extra) override;
  [[nodiscard]] HRESULT ReportInvalidStringValue(const char* method, const char* parameter,
                                                 const std::string& value,
                                                 const std::string& extra) override {
    return Add(8, {value, method, parameter}, extra);
  }
  [[nodiscard]] HRESULT ReportInvalidBool(const char* parameter, bool value,
                                          const std::string& extra) override {
    return ReportInvalidBool(kCurrentMethod, parameter, value, extra);
  }
  [[nodiscard]] HRESULT ReportInvalidLong(const char* parameter, int32_t value, const std::string& format,
                                          const std::string& extra) override {
    return ReportInvalidLong(kCurrentMethod, parameter, value, format, extra);
  }
  [[nodiscard]] HRESULT ReportInvalidDouble(const char* parameter, double value, const std::string& format,
                                            const std::string& extra) override {
    return ReportInvalidDouble(kCurrentMethod, parameter, value, format, extra);
  }
  [[nodiscard]] HRESULT ReportInvalidValue(const char* parameter, const char* value,
                                           const std::string& extra) override {
    return ReportInvalidValue(kCurrentMethod, parameter, value, extra);
  }
  [[nodiscard]] HRESULT ReportInvalidBstrValue(const char* parameter, BSTR value,
                                               const std::string& extra) override {
    return ReportInvalidBstrValue(kCurrentMethod, parameter, value, extra);
  }
  [[nodiscard]] HRESULT ReportInvalidStringValue(const char* parameter, const std::string& value,
                                                 const std::string& extra) override {
    return ReportInvalidStringValue(kCurrentMethod, parameter, value, extra);
  }
  [[nodiscard]] HRESULT ReportAlreadyInitialized(const std::string& extra) override {
    return Add(30, {}, extra);
  }
  [[nodiscard]] HRESULT ReportBadOptionName(const char* name, const std::string& extra) override {
    return Add(18, {name}, extra);
  }
  [[nodiscard]] HRESULT ReportBadOptionValue(const char* value, const std::string& extra) override {
    return Add(19, {value}, extra);
  }
  [[nodiscard]] HRESULT ReportBadlyFormedSelector(const std::string& extra) override {
    return Add(35, {}, extra);
  }
  [[nodiscard]] HRESULT ReportCannotChangeSimulation(const std::string& extra) override {
    return Add(31, {}, extra);
  }
  [[nodiscard]] HRESULT ReportCannotOpenFile(const std::string& extra) override { return Add(4, {}, extra); }
  [[nodiscard]] HRESULT ReportCannotRecover(const std::string& extra) override { return Add(2, {}, extra); }
  [[nodiscard]] HRESULT ReportChannelNameRequired(const std::string& extra) override {
    return Add(15, {}, extra);
  }
  [[nodiscard]] HRESULT ReportFileNotFound(const std::string& extra) override { return Add(24, {}, extra); }
  [[nodiscard]] HRESULT ReportIdQueryFailed(const std::string& extra) override { return Add(27, {}, extra); }
  [[nodiscard]] HRESULT ReportInstrumentError(const std::string& extra) override { return Add(3, {}, extra); }
  [[nodiscard]] HRESULT ReportInvalidFileFormat(const std::string& extra) override {
    return Add(25, {}, extra);
  }
  [[nodiscard]] HRESULT ReportInvalidNumberOfLevels(const char* repCapName,
                                                    const std::string& extra) override {
    return Add(32, {repCapName}, extra);
  }
  [[nodiscard]] HRESULT ReportInvalidPath(const std::string& extra) override { return Add(7, {}, extra); }
  [[nodiscard]] HRESULT ReportInvalidRange(const char* range, const char* repCapName,
                                           const std::string& extra) override {
    return Add(33, {range, repCapName}, extra);
  }
  [[nodiscard]] HRESULT ReportMissingOptionName(const std::string& extra) override {
    return Add(16, {}, extra);
  }
  [[nodiscard]] HRESULT ReportMissingOptionValue(const std::string& extra) override {
    return Add(17, {}, extra);
  }
  [[nodiscard]] HRESULT ReportNotInitialized(const std::string& extra) override { return Add(12, {}, extra); }
  [[nodiscard]] HRESULT ReportNullPointer(const char* parameter, const std::string& extra) override {
    return Add(22, {kCurrentMethod, parameter}, extra);
  }
  [[nodiscard]] HRESULT ReportNullPointer(const char* method, const char* parameter,
                                          const std::string& extra) override {
    return Add(22, {method, parameter}, extra);
  }
  [[nodiscard]] HRESULT ReportOperationPending(const std::string& extra) override {
    return Add(21, {}, extra);
  }
  [[nodiscard]] HRESULT ReportOutOfMemory(const std::string& extra) override { return Add(20, {}, extra); }
  [[nodiscard]] HRESULT ReportReadingFile(const std::string& extra) override { return Add(5, {}, extra); }
  [[nodiscard]] HRESULT ReportResetFailed(const std::string& extra) override { return Add(28, {}, extra); }
  [[nodiscard]] HRESULT ReportResourceUnknown(const std::string& extra) override {
    return Add(29, {}, extra);
  }
  [[nodiscard]] HRESULT ReportStatusNotAvailable(const std::string& extra) override {
    return Add(26, {}, extra);
  }
  [[nodiscard]] HRESULT ReportTooManyOpenFiles(const std::string& extra) override {
    return Add(14, {}, extra);
  }
  [[nodiscard]] HRESULT ReportUnexpectedResponse(const std::string& extra) override {
    return Add(23, {}, extra);
  }
  [[nodiscard]] HRESULT ReportUnknownChannelName(const std::string& extra) override {
    return Add(13, {}, extra);
  }
  [[nodiscard]] HRESULT ReportUnknownNameInSelector(const std::string& extra) override {
    return Add(34, {}, extra);
  }
  [[nodiscard]] HRESULT ReportUnknownPhysicalName(const std::string& extra) override {
    return Add(36, {}, extra);
  }
  [[nodiscard]] HRESULT ReportEnumValueNotSupported(const char* value, const char* parameter,
                                                    const std::string& extra) override {
    return Add(11, {value, parameter, kCurrentMethod}, extra);
  }
  [[nodiscard]] HRESULT ReportEnumValueNotSupported(const char* value, const char* parameter,
                                                    const char* method, const std::string& extra) override {
    return Add(11, {value, parameter, method}, extra);
  }
  [[nodiscard]] HRESULT ReportWritingFile(const std::string& extra) override { return Add(6, {}, extra); }
  [[nodiscard]] HRESULT WarnErrorQueryNotSupported(const std::string& extra) override {
    return Add(40, {}, extra);
  }
  [[nodiscard]] HRESULT WarnIdQueryNotSupported(const std::string& extra) override {
    return Add(37, {}, extra);
  }
  [[nodiscard]] HRESULT WarnResetNotSupported(const std::string& extra) override {
    return Add(38, {}, extra);
  }
  [[nodiscard]] HRESULT WarnRevisionQueryNotSupported(const std::string& extra) override {
    return Add(41, {}, extra);
  }
  [[nodiscard]] HRESULT WarnSelfTestNotSupported(const std::string& extra) override {
    return Add(39, {}, extra);
  }
  [[nodiscard]] HRESULT FormatMessageText(int32_t messageId, std::span<const char* const> insertions,
                                          std::string& text) override;
  [[nodiscard]] HRESULT Raise(int32_t messageId, const std::string& text) override;

  // The method name the current-method forms record.
  static constexpr const char* kCurrentMethod = "<current method>";

 private:
  HRESULT Add(int32_t id, std::vector<std::string> insertions, const std::string& extra);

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

  static constexpr HRESULT kFormatFailure = static_cast<HRESULT>(0x80047010u);
  static constexpr HRESULT kParseFailure = static_cast<HRESULT>(0x80047059u);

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

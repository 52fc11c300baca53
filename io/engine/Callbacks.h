// The three call-back interfaces that the I/O layer uses of the driver
// framework. They are declarations only: the framework implements them
// (CDriver, its error reporter) and hands them to the session when it opens.
//
// All texts are 8-bit: `const char*` or driver strings (std::string, which may
// hold any bytes), BSTR where named. `extra` is the last argument of every
// kind-specific report: when not empty it becomes a second line of the
// message, after "\r\n". A "current method" form takes the method name of the
// call context now executing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "platform/com/Types.h"

// The instrument-status poll that the session runs once after each operation
// that completes a message (except the NoPoll forms).
class IInstrErrorPoller {
 public:
  [[nodiscard]] virtual HRESULT PollInstrumentStatus() = 0;

 protected:
  ~IInstrErrorPoller() = default;
};

// Converts enum and VARIANT_BOOL values to instrument keywords and back, by
// the type name a format writes between braces and the property of the call
// now executing.
class IEnumFormatter {
 public:
  // keyword is assigned only on success.
  [[nodiscard]] virtual HRESULT FormatEnumValue(const std::string& enumName, int32_t value,
                                                std::string& keyword) = 0;
  // *value is written only on success; a failure has been reported.
  [[nodiscard]] virtual HRESULT ParseEnumValue(const std::string& enumName, const std::string& response,
                                               int32_t* value) = 0;
  // Length in bytes of the longest keyword accepted back; 0 without a table.
  virtual int32_t GetMaxKeywordLength(const std::string& enumName) = 0;

 protected:
  ~IEnumFormatter() = default;
};

// The driver's one error funnel: each operation fills a message of the
// message table, sets the thread's COM error information and returns the
// message's HRESULT (warnings are success codes that still carry error
// information). Insertions "%1" to "%3" are 8-bit texts, in order.
class IErrorReporter {
 public:
  // The text is the whole description.
  [[nodiscard]] virtual HRESULT ReportHResult(HRESULT hr, const std::string& text) = 0;
  [[nodiscard]] virtual HRESULT Report(int32_t messageId, std::initializer_list<const char*> insertions) = 0;
  [[nodiscard]] virtual HRESULT ReportV(int32_t messageId, std::span<const char* const> insertions) = 0;
  // extra is never null.
  [[nodiscard]] virtual HRESULT ReportWithInfo(int32_t messageId, const char* extra,
                                               std::initializer_list<const char*> insertions) = 0;
  [[nodiscard]] virtual HRESULT ReportWithInfoV(int32_t messageId, const char* extra,
                                                std::span<const char* const> insertions) = 0;
  // Message 42; "%1" is the description of the thread's error information.
  [[nodiscard]] virtual HRESULT ReportIoError(const std::string& extra) = 0;
  // Message 43; as ReportIoError.
  [[nodiscard]] virtual HRESULT ReportIoTimeout(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportModelNotSupported(const std::string& feature,
                                                        const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportMethodNotSupported(const char* method, const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportMethodNotSupported(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportPropertyNotSupported(const char* property,
                                                           const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportPropertyNotSupported(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportInvalidBool(const char* method, const char* parameter, bool value,
                                                  const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportInvalidLong(const char* method, const char* parameter, int32_t value,
                                                  const std::string& format, const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportInvalidDouble(const char* method, const char* parameter, double value,
                                                    const std::string& format, const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportInvalidValue(const char* method, const char* parameter,
                                                   const char* value, const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportInvalidBstrValue(const char* method, const char* parameter, BSTR value,
                                                       const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportInvalidStringValue(const char* method, const char* parameter,
                                                         const std::string& value,
                                                         const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportInvalidBool(const char* parameter, bool value,
                                                  const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportInvalidLong(const char* parameter, int32_t value,
                                                  const std::string& format, const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportInvalidDouble(const char* parameter, double value,
                                                    const std::string& format, const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportInvalidValue(const char* parameter, const char* value,
                                                   const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportInvalidBstrValue(const char* parameter, BSTR value,
                                                       const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportInvalidStringValue(const char* parameter, const std::string& value,
                                                         const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportAlreadyInitialized(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportBadOptionName(const char* name, const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportBadOptionValue(const char* value, const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportBadlyFormedSelector(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportCannotChangeSimulation(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportCannotOpenFile(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportCannotRecover(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportChannelNameRequired(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportFileNotFound(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportIdQueryFailed(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportInstrumentError(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportInvalidFileFormat(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportInvalidNumberOfLevels(const char* repCapName,
                                                            const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportInvalidPath(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportInvalidRange(const char* range, const char* repCapName,
                                                   const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportMissingOptionName(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportMissingOptionValue(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportNotInitialized(const std::string& extra) = 0;
  // Current-method form.
  [[nodiscard]] virtual HRESULT ReportNullPointer(const char* parameter, const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportNullPointer(const char* method, const char* parameter,
                                                  const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportOperationPending(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportOutOfMemory(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportReadingFile(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportResetFailed(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportResourceUnknown(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportStatusNotAvailable(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportTooManyOpenFiles(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportUnexpectedResponse(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportUnknownChannelName(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportUnknownNameInSelector(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportUnknownPhysicalName(const std::string& extra) = 0;
  // Current-method form: "%3" is the method now executing.
  [[nodiscard]] virtual HRESULT ReportEnumValueNotSupported(const char* value, const char* parameter,
                                                            const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportEnumValueNotSupported(const char* value, const char* parameter,
                                                            const char* method, const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT ReportWritingFile(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT WarnErrorQueryNotSupported(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT WarnIdQueryNotSupported(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT WarnResetNotSupported(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT WarnRevisionQueryNotSupported(const std::string& extra) = 0;
  [[nodiscard]] virtual HRESULT WarnSelfTestNotSupported(const std::string& extra) = 0;
  // Fills text with message messageId (white space trimmed at both ends).
  [[nodiscard]] virtual HRESULT FormatMessageText(int32_t messageId, std::span<const char* const> insertions,
                                                  std::string& text) = 0;
  // Sets the error information with text and returns the id's HRESULT.
  [[nodiscard]] virtual HRESULT Raise(int32_t messageId, const std::string& text) = 0;

 protected:
  ~IErrorReporter() = default;
};

// The named reports of IErrorReporter, written once: which message of
// Messages.def each operation raises, with which insertions and extra text.
//
// A reporter derives from CMessageReporter and implements only the
// primitives: ReportWithInfoV (raise message N with its insertions and an
// extra text), ReportHResult, Raise and CurrentMethod. The driver's reporter
// (framework/error/ErrorReporter.h) raises COM error information with them; the
// test fake records what it was asked to raise, so both see the same ids,
// insertions and extra texts.
//
// The number texts of ReportInvalidLong and ReportInvalidDouble come from the
// formatted I/O engine, so they never depend on the process locale.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "io/engine/Callbacks.h"

// The reports whose message takes no insertions: (operation, message name in
// Messages.def). Expanded into the declarations and the definitions below.
// clang-format off
#define ORX_PLAIN_REPORTS(X)                                    \
  X(ReportAlreadyInitialized,      AlreadyInitialized)          \
  X(ReportBadlyFormedSelector,     BadlyFormedSelector)         \
  X(ReportCannotChangeSimulation,  CannotChangeSimulation)      \
  X(ReportCannotOpenFile,          CannotOpenFile)              \
  X(ReportCannotRecover,           CannotRecover)               \
  X(ReportChannelNameRequired,     ChannelNameRequired)         \
  X(ReportFileNotFound,            FileNotFound)                \
  X(ReportIdQueryFailed,           IdQueryFailed)               \
  X(ReportInstrumentError,         InstrumentError)             \
  X(ReportInvalidFileFormat,       InvalidFileFormat)           \
  X(ReportInvalidPath,             InvalidPath)                 \
  X(ReportMissingOptionName,       MissingOptionName)           \
  X(ReportMissingOptionValue,      MissingOptionValue)          \
  X(ReportNotInitialized,          NotInitialized)              \
  X(ReportOperationPending,        OperationPending)            \
  X(ReportOutOfMemory,             OutOfMemory)                 \
  X(ReportReadingFile,             ReadingFile)                 \
  X(ReportResetFailed,             ResetFailed)                 \
  X(ReportResourceUnknown,         ResourceUnknown)             \
  X(ReportStatusNotAvailable,      StatusNotAvailable)          \
  X(ReportTooManyOpenFiles,        TooManyOpenFiles)            \
  X(ReportUnexpectedResponse,      UnexpectedResponse)          \
  X(ReportUnknownChannelName,      UnknownChannelName)          \
  X(ReportUnknownNameInSelector,   UnknownNameInSelector)       \
  X(ReportUnknownPhysicalName,     UnknownPhysicalName)         \
  X(ReportWritingFile,             WritingFile)                 \
  X(WarnErrorQueryNotSupported,    ErrorQueryNotSupported)      \
  X(WarnIdQueryNotSupported,       IdQueryNotSupported)         \
  X(WarnResetNotSupported,         ResetNotSupported)           \
  X(WarnRevisionQueryNotSupported, RevisionQueryNotSupported)   \
  X(WarnSelfTestNotSupported,      SelfTestNotSupported)
// clang-format on

class CMessageReporter : public IErrorReporter {
 public:
  [[nodiscard]] HRESULT Report(int32_t messageId, std::initializer_list<const char*> insertions) final;
  [[nodiscard]] HRESULT ReportV(int32_t messageId, std::span<const char* const> insertions) final;
  [[nodiscard]] HRESULT ReportWithInfo(int32_t messageId, const char* extra,
                                       std::initializer_list<const char*> insertions) final;
  // Fills the message from the table; a message that cannot be formatted
  // (an id outside the table, too few insertions) is reported as an
  // "Internal Error" text through ReportHResult, whose HRESULT
  // (DISP_E_EXCEPTION) is returned, and `text` is then unchanged.
  [[nodiscard]] HRESULT FormatMessageText(int32_t messageId, std::span<const char* const> insertions,
                                          std::string& text) final;

  // "%1" is the thread's error description (ThreadErrorDescription).
  [[nodiscard]] HRESULT ReportIoError(const std::string& extra) final;
  [[nodiscard]] HRESULT ReportIoTimeout(const std::string& extra) final;
  [[nodiscard]] HRESULT ReportModelNotSupported(const std::string& feature, const std::string& extra) final;
  [[nodiscard]] HRESULT ReportMethodNotSupported(const char* method, const std::string& extra) final;
  [[nodiscard]] HRESULT ReportMethodNotSupported(const std::string& extra) final;
  [[nodiscard]] HRESULT ReportPropertyNotSupported(const char* property, const std::string& extra) final;
  [[nodiscard]] HRESULT ReportPropertyNotSupported(const std::string& extra) final;
  [[nodiscard]] HRESULT ReportInvalidBool(const char* method, const char* parameter, bool value,
                                          const std::string& extra) final;
  // format is a printf-like format of the I/O engine with exactly one integer
  // conversion ("%d", "%x", "(%05d)"; width and precision of at most two
  // digits, no "*", no "@" form); any other format, or one that cannot
  // format the value, gives the plain decimal text ("%d").
  [[nodiscard]] HRESULT ReportInvalidLong(const char* method, const char* parameter, int32_t value,
                                          const std::string& format, const std::string& extra) final;
  // As ReportInvalidLong with one real conversion ("%.15g"); the fallback is "%.15g".
  [[nodiscard]] HRESULT ReportInvalidDouble(const char* method, const char* parameter, double value,
                                            const std::string& format, const std::string& extra) final;
  [[nodiscard]] HRESULT ReportInvalidValue(const char* method, const char* parameter, const char* value,
                                           const std::string& extra) final;
  [[nodiscard]] HRESULT ReportInvalidBstrValue(const char* method, const char* parameter, BSTR value,
                                               const std::string& extra) final;
  [[nodiscard]] HRESULT ReportInvalidStringValue(const char* method, const char* parameter,
                                                 const std::string& value, const std::string& extra) final;
  [[nodiscard]] HRESULT ReportInvalidBool(const char* parameter, bool value, const std::string& extra) final;
  [[nodiscard]] HRESULT ReportInvalidLong(const char* parameter, int32_t value, const std::string& format,
                                          const std::string& extra) final;
  [[nodiscard]] HRESULT ReportInvalidDouble(const char* parameter, double value, const std::string& format,
                                            const std::string& extra) final;
  [[nodiscard]] HRESULT ReportInvalidValue(const char* parameter, const char* value,
                                           const std::string& extra) final;
  [[nodiscard]] HRESULT ReportInvalidBstrValue(const char* parameter, BSTR value,
                                               const std::string& extra) final;
  [[nodiscard]] HRESULT ReportInvalidStringValue(const char* parameter, const std::string& value,
                                                 const std::string& extra) final;
  [[nodiscard]] HRESULT ReportBadOptionName(const char* name, const std::string& extra) final;
  [[nodiscard]] HRESULT ReportBadOptionValue(const char* value, const std::string& extra) final;
  [[nodiscard]] HRESULT ReportInvalidNumberOfLevels(const char* repCapName, const std::string& extra) final;
  [[nodiscard]] HRESULT ReportInvalidRange(const char* range, const char* repCapName,
                                           const std::string& extra) final;
  [[nodiscard]] HRESULT ReportNullPointer(const char* parameter, const std::string& extra) final;
  [[nodiscard]] HRESULT ReportNullPointer(const char* method, const char* parameter,
                                          const std::string& extra) final;
  [[nodiscard]] HRESULT ReportEnumValueNotSupported(const char* value, const char* parameter,
                                                    const std::string& extra) final;
  [[nodiscard]] HRESULT ReportEnumValueNotSupported(const char* value, const char* parameter,
                                                    const char* method, const std::string& extra) final;
#define ORX_DECLARE_PLAIN_REPORT(operation, message) \
  [[nodiscard]] HRESULT operation(const std::string& extra) final;
  ORX_PLAIN_REPORTS(ORX_DECLARE_PLAIN_REPORT)
#undef ORX_DECLARE_PLAIN_REPORT

 protected:
  ~CMessageReporter() = default;

  // The method name of the call now executing, for the current-method forms;
  // "" when no call is in progress.
  virtual std::string CurrentMethod() = 0;
  // The description that IoGeneral (42) and IoTimeout (43) insert as "%1": the thread's
  // error information, taken from the thread ("" when there is none).
  virtual std::string ThreadErrorDescription();

 private:
  [[nodiscard]] HRESULT ReportPlain(int32_t messageId, const std::string& extra);
};

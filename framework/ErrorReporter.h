// The driver's error reporter: turns a message of the message table into its
// HRESULT and the thread's COM error information.
//
// A report fills the message's insertions, appends the extra text (when not
// empty) after "\r\n", and raises: the error object names the interface of
// the call context now executing, the ProgID registered for the driver class
// as source (unset when the class is not registered), the text as
// description and, for messages 42 to 44 only, the help file with help
// context 3. The report returns the message's HRESULT, which the method body
// returns unchanged; warnings (37 to 41) are success codes that still carry
// error information.
//
// A text that cannot be formatted (an id outside the table, too few
// insertions) reaches the client as an "Internal Error" text with
// DISP_E_EXCEPTION instead.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "framework/CallContext.h"
#include "io/Callbacks.h"
#include "platform/com/Guid.h"

// Formatting and raising, independent of the driver class.
class CErrorReporter : public IErrorReporter {
 public:
  virtual ~CErrorReporter() = default;

  // Sets error information with the text as description, GUID_NULL as
  // interface and no help; returns hr (DISP_E_EXCEPTION for 0).
  [[nodiscard]] HRESULT ReportHResult(HRESULT hr, const std::string& text) override;
  [[nodiscard]] HRESULT Report(int32_t messageId, std::initializer_list<const char*> insertions) override;
  [[nodiscard]] HRESULT ReportV(int32_t messageId, std::span<const char* const> insertions) override;
  [[nodiscard]] HRESULT ReportWithInfo(int32_t messageId, const char* extra,
                                       std::initializer_list<const char*> insertions) override;
  [[nodiscard]] HRESULT ReportWithInfoV(int32_t messageId, const char* extra,
                                        std::span<const char* const> insertions) override;
  // On failure reports the "Internal Error" text (with ReportHResult) and
  // returns DISP_E_EXCEPTION; `text` is then unchanged.
  [[nodiscard]] HRESULT FormatMessageText(int32_t messageId, std::span<const char* const> insertions,
                                          std::string& text) override;

 protected:
  // The error source to name, or "" to leave it unset.
  virtual std::u16string ErrorSource() = 0;
  // Makes the thread's error information; hr 0 is returned as DISP_E_EXCEPTION.
  HRESULT SetErrorInformation(HRESULT hr, const GUID& interfaceId, const std::string& text,
                              uint32_t helpContext);
};

// The reporter of the TorvaneOrx4n driver: the message-to-HRESULT table, the
// help file and the driver's call context.
class CTorvaneOrx4nErrorReporter final : public CErrorReporter {
 public:
  // provider may be null: errors then name GUID_NULL and an empty current method.
  CTorvaneOrx4nErrorReporter(const CLSID& driverClassId, ICallContextProvider* provider) noexcept
      : m_driverClassId(driverClassId), m_provider(provider) {}

  // Raises message id for the given call context without a driver: for a
  // call on an object that has no driver to report through.
  [[nodiscard]] static HRESULT ReportFor(const CCallContext& context, int32_t messageId,
                                         std::initializer_list<const char*> insertions = {});

  [[nodiscard]] HRESULT ReportIoError(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportIoTimeout(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportModelNotSupported(const std::string& feature,
                                                const std::string& extra) override;
  [[nodiscard]] HRESULT ReportMethodNotSupported(const char* method, const std::string& extra) override;
  [[nodiscard]] HRESULT ReportMethodNotSupported(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportPropertyNotSupported(const char* property, const std::string& extra) override;
  [[nodiscard]] HRESULT ReportPropertyNotSupported(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportInvalidBool(const char* method, const char* parameter, bool value,
                                          const std::string& extra) override;
  // format is a printf format with one integer conversion ("%d"); any other
  // format is replaced by "%d". Numbers never depend on the process locale.
  [[nodiscard]] HRESULT ReportInvalidLong(const char* method, const char* parameter, int32_t value,
                                          const std::string& format, const std::string& extra) override;
  // format is a printf format with one real conversion ("%.15g"); any other
  // format is replaced by "%.15g".
  [[nodiscard]] HRESULT ReportInvalidDouble(const char* method, const char* parameter, double value,
                                            const std::string& format, const std::string& extra) override;
  [[nodiscard]] HRESULT ReportInvalidValue(const char* method, const char* parameter, const char* value,
                                           const std::string& extra) override;
  [[nodiscard]] HRESULT ReportInvalidBstrValue(const char* method, const char* parameter, BSTR value,
                                               const std::string& extra) override;
  [[nodiscard]] HRESULT ReportInvalidStringValue(const char* method, const char* parameter,
                                                 const std::string& value, const std::string& extra) override;
  [[nodiscard]] HRESULT ReportInvalidBool(const char* parameter, bool value,
                                          const std::string& extra) override;
  [[nodiscard]] HRESULT ReportInvalidLong(const char* parameter, int32_t value, const std::string& format,
                                          const std::string& extra) override;
  [[nodiscard]] HRESULT ReportInvalidDouble(const char* parameter, double value, const std::string& format,
                                            const std::string& extra) override;
  [[nodiscard]] HRESULT ReportInvalidValue(const char* parameter, const char* value,
                                           const std::string& extra) override;
  [[nodiscard]] HRESULT ReportInvalidBstrValue(const char* parameter, BSTR value,
                                               const std::string& extra) override;
  [[nodiscard]] HRESULT ReportInvalidStringValue(const char* parameter, const std::string& value,
                                                 const std::string& extra) override;
  [[nodiscard]] HRESULT ReportAlreadyInitialized(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportBadOptionName(const char* name, const std::string& extra) override;
  [[nodiscard]] HRESULT ReportBadOptionValue(const char* value, const std::string& extra) override;
  [[nodiscard]] HRESULT ReportBadlyFormedSelector(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportCannotChangeSimulation(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportCannotOpenFile(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportCannotRecover(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportChannelNameRequired(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportFileNotFound(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportIdQueryFailed(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportInstrumentError(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportInvalidFileFormat(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportInvalidNumberOfLevels(const char* repCapName,
                                                    const std::string& extra) override;
  [[nodiscard]] HRESULT ReportInvalidPath(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportInvalidRange(const char* range, const char* repCapName,
                                           const std::string& extra) override;
  [[nodiscard]] HRESULT ReportMissingOptionName(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportMissingOptionValue(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportNotInitialized(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportNullPointer(const char* parameter, const std::string& extra) override;
  [[nodiscard]] HRESULT ReportNullPointer(const char* method, const char* parameter,
                                          const std::string& extra) override;
  [[nodiscard]] HRESULT ReportOperationPending(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportOutOfMemory(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportReadingFile(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportResetFailed(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportResourceUnknown(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportStatusNotAvailable(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportTooManyOpenFiles(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportUnexpectedResponse(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportUnknownChannelName(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportUnknownNameInSelector(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportUnknownPhysicalName(const std::string& extra) override;
  [[nodiscard]] HRESULT ReportEnumValueNotSupported(const char* value, const char* parameter,
                                                    const std::string& extra) override;
  [[nodiscard]] HRESULT ReportEnumValueNotSupported(const char* value, const char* parameter,
                                                    const char* method, const std::string& extra) override;
  [[nodiscard]] HRESULT ReportWritingFile(const std::string& extra) override;
  [[nodiscard]] HRESULT WarnErrorQueryNotSupported(const std::string& extra) override;
  [[nodiscard]] HRESULT WarnIdQueryNotSupported(const std::string& extra) override;
  [[nodiscard]] HRESULT WarnResetNotSupported(const std::string& extra) override;
  [[nodiscard]] HRESULT WarnRevisionQueryNotSupported(const std::string& extra) override;
  [[nodiscard]] HRESULT WarnSelfTestNotSupported(const std::string& extra) override;
  // Maps the id to its HRESULT (E_UNEXPECTED outside the table) and raises
  // the text; id 1, whose HRESULT is 0, gives DISP_E_EXCEPTION.
  [[nodiscard]] HRESULT Raise(int32_t messageId, const std::string& text) override;

 protected:
  std::u16string ErrorSource() override;

 private:
  // The context now executing, or null (no provider, or no call in progress).
  const CCallContext* CurrentContext() noexcept;
  std::string CurrentMethod();
  HRESULT ReportPlain(int32_t messageId, const std::string& extra);
  HRESULT ReportFromErrorInfo(int32_t messageId, const std::string& extra);

  CLSID m_driverClassId;
  ICallContextProvider* m_provider;
};

// The driver's error reporter: turns a message of the message table into its
// HRESULT and the thread's COM error information. The named reports come
// from CMessageReporter (framework/error/MessageReporter.h); this file raises.
//
// A report fills the message's insertions, appends the extra text (when not
// empty) after "\r\n", and raises: the error object names the interface of
// the call context now executing, the ProgID registered for the driver class
// as source (unset when the class is not registered), the text as
// description and, for IoGeneral (42) to ModelNotSupported (44) only, the help file with help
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

#include "framework/error/MessageReporter.h"
#include "framework/member/CallContext.h"
#include "platform/com/Guid.h"

// Formatting and raising, independent of the driver class.
class CErrorReporter : public CMessageReporter {
 public:
  virtual ~CErrorReporter() = default;

  // Sets error information with the text as description, GUID_NULL as
  // interface and no help; returns hr (DISP_E_EXCEPTION for 0).
  [[nodiscard]] HRESULT ReportHResult(HRESULT hr, const std::string& text) override;
  // Formats the message, appends the extra text and raises it.
  [[nodiscard]] HRESULT ReportWithInfoV(int32_t messageId, const char* extra,
                                        std::span<const char* const> insertions) override;

 protected:
  // The error source to name, or "" to leave it unset.
  virtual std::u16string ErrorSource() = 0;
  // Makes the thread's error information; hr 0 is returned as DISP_E_EXCEPTION.
  [[nodiscard]] HRESULT SetErrorInformation(HRESULT hr, const GUID& interfaceId, const std::string& text,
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

  // Maps the id to its HRESULT (E_UNEXPECTED outside the table) and raises
  // the text; id 1, whose HRESULT is 0, gives DISP_E_EXCEPTION.
  [[nodiscard]] HRESULT Raise(int32_t messageId, const std::string& text) override;

 protected:
  std::u16string ErrorSource() override;
  std::string CurrentMethod() override;

 private:
  // The context now executing, or null (no provider, or no call in progress).
  const CCallContext* CurrentContext() noexcept;

  CLSID m_driverClassId;
  ICallContextProvider* m_provider;
};

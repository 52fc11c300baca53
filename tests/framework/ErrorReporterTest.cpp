/*
 * Checks the driver's error reporter. Each Report or Warn method returns its HRESULT and sets
 * thread error information: the driver prefix, the message text with its insertions, and, when
 * extra is nonempty, CRLF plus the extra text. Where no method name is passed, it comes from the
 * call context pushed with CCallContextScope, which also supplies the record's interface id, or
 * GUID_NULL without a context. A FakeErrorReporter is driven through the same calls to show it
 * records the same message id, insertions and extra text. The fixture takes any leftover thread
 * error in TearDown.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <functional>

#include "TestNodes.h"
#include "framework/error/ErrorReporter.h"
#include "framework/error/MessageTable.h"
#include "framework/node/DriverClass.h"
#include "support/FakeCallbacks.h"
#include "support/Matchers.h"

namespace {

using namespace orxtest;
using ::testing::ElementsAre;

class ErrorReporterTest : public ::testing::Test {
 protected:
  void SetUp() override { rootRef = Create<TestDriver, ITestRoot>(&driver); }
  void TearDown() override { (void)TakeError(); }
  // Reports go through the driver's own reporter, which reads the driver's current call context.
  IErrorReporter& Reporter() { return *driver->GetErrorReporter(); }

  TestDriver* driver = nullptr;
  com::ComPtr<ITestRoot> rootRef;
};

// Every description from the driver's reporter starts with this prefix.
constexpr const char* kPrefix = "TorvaneOrx4n: ";

// The description the driver's reporter makes of a report the fake recorded.
std::string Described(const FakeErrorReporter::Entry& entry) {
  // The pointers come from entry's strings, which stay alive and unchanged for the whole call.
  std::vector<const char*> insertions;
  for (const std::string& insertion : entry.insertions) insertions.push_back(insertion.c_str());
  std::string text;
  std::string reason;
  // On a formatting failure the reason is returned instead of the text, so a mismatch shows why;
  // the extra text is joined with CRLF, as the driver's reporter joins it.
  if (!orx::FormatMessageFromTable(entry.id, insertions, text, reason)) return reason;
  return entry.extra.empty() ? text : text + "\r\n" + entry.extra;
}

// Each case runs twice: against the driver's reporter, which must set the exact description and
// the context's interface id, and against a fake given the same method name. The fake's single
// recorded report must format to the same description and leave no thread error. The /cur variants
// omit the method name, which then comes from the pushed put_CurrentRange context.
TEST_F(ErrorReporterTest, EveryKindOfReportFillsItsMessage) {
  static const CCallContext context(kInputInterfaceId, "ITorvaneOrx4nInput", "put_CurrentRange");
  CCallContextScope pushed(*driver, context);
  const std::string x = "X";
  com::Bstr bstr = com::Bstr::FromUtf8("wide");
  struct Case {
    const char* name;
    std::function<HRESULT(IErrorReporter&)> report;
    uint32_t hr;
    std::string text;  // without the prefix and the extra line
  };
  // clang-format off
  const Case cases[] = {
      {"ModelNotSupported",        [&](IErrorReporter& r) { return r.ReportModelNotSupported("Sine", x); }, 0x80044216, "Instrument model does not support this feature: Sine."},
      {"MethodNotSupported",       [&](IErrorReporter& r) { return r.ReportMethodNotSupported("Lock", x); }, 0x80047011, "Does not support this class-compliant feature: method 'Lock'."},
      {"MethodNotSupported/cur",   [&](IErrorReporter& r) { return r.ReportMethodNotSupported(x); }, 0x80047011, "Does not support this class-compliant feature: method 'put_CurrentRange'."},
      {"PropertyNotSupported",     [&](IErrorReporter& r) { return r.ReportPropertyNotSupported("Handle", x); }, 0x80047012, "Does not support this class-compliant feature: property 'Handle'."},
      {"PropertyNotSupported/cur", [&](IErrorReporter& r) { return r.ReportPropertyNotSupported(x); }, 0x80047012, "Does not support this class-compliant feature: property 'put_CurrentRange'."},
      {"InvalidBool",              [&](IErrorReporter& r) { return r.ReportInvalidBool("m", "p", true, x); }, 0x80047010, "Invalid value 'True' for method 'm', parameter 'p'."},
      {"InvalidBool/cur",          [&](IErrorReporter& r) { return r.ReportInvalidBool("p", false, x); }, 0x80047010, "Invalid value 'False' for method 'put_CurrentRange', parameter 'p'."},
      {"InvalidLong",              [&](IErrorReporter& r) { return r.ReportInvalidLong("m", "p", -5, "%d", x); }, 0x80047010, "Invalid value '-5' for method 'm', parameter 'p'."},
      {"InvalidLong/cur",          [&](IErrorReporter& r) { return r.ReportInvalidLong("p", 7, "%d", x); }, 0x80047010, "Invalid value '7' for method 'put_CurrentRange', parameter 'p'."},
      {"InvalidDouble",            [&](IErrorReporter& r) { return r.ReportInvalidDouble("m", "p", 1.5, "%.15g", x); }, 0x80047010, "Invalid value '1.5' for method 'm', parameter 'p'."},
      {"InvalidDouble/cur",        [&](IErrorReporter& r) { return r.ReportInvalidDouble("p", 1e-7, "%.15g", x); }, 0x80047010, "Invalid value '1e-07' for method 'put_CurrentRange', parameter 'p'."},
      {"InvalidValue",             [&](IErrorReporter& r) { return r.ReportInvalidValue("m", "p", "v", x); }, 0x80047010, "Invalid value 'v' for method 'm', parameter 'p'."},
      {"InvalidValue/cur",         [&](IErrorReporter& r) { return r.ReportInvalidValue("p", "v", x); }, 0x80047010, "Invalid value 'v' for method 'put_CurrentRange', parameter 'p'."},
      {"InvalidBstrValue",         [&](IErrorReporter& r) { return r.ReportInvalidBstrValue("m", "p", bstr.Get(), x); }, 0x80047010, "Invalid value 'wide' for method 'm', parameter 'p'."},
      {"InvalidBstrValue/cur",     [&](IErrorReporter& r) { return r.ReportInvalidBstrValue("p", nullptr, x); }, 0x80047010, "Invalid value '' for method 'put_CurrentRange', parameter 'p'."},
      {"InvalidStringValue",       [&](IErrorReporter& r) { return r.ReportInvalidStringValue("m", "p", std::string("s"), x); }, 0x80047010, "Invalid value 's' for method 'm', parameter 'p'."},
      {"InvalidStringValue/cur",   [&](IErrorReporter& r) { return r.ReportInvalidStringValue("p", std::string("s"), x); }, 0x80047010, "Invalid value 's' for method 'put_CurrentRange', parameter 'p'."},
      {"AlreadyInitialized",       [&](IErrorReporter& r) { return r.ReportAlreadyInitialized(x); }, 0x80047061, "The driver is already initialized."},
      {"BadOptionName",            [&](IErrorReporter& r) { return r.ReportBadOptionName("Foo", x); }, 0x8004704B, "The 'Foo' name in the option string is unknown."},
      {"BadOptionValue",           [&](IErrorReporter& r) { return r.ReportBadOptionValue("maybe", x); }, 0x8004704C, "The 'maybe' value in the option string is unknown."},
      {"BadlyFormedSelector",      [&](IErrorReporter& r) { return r.ReportBadlyFormedSelector(x); }, 0x80047066, "The repeated capability selector is badly-formed."},
      {"CannotChangeSimulation",   [&](IErrorReporter& r) { return r.ReportCannotChangeSimulation(x); }, 0x80047062, "The simulation state cannot be changed."},
      {"CannotOpenFile",           [&](IErrorReporter& r) { return r.ReportCannotOpenFile(x); }, 0x80047002, "Cannot open file."},
      {"CannotRecover",            [&](IErrorReporter& r) { return r.ReportCannotRecover(x); }, 0x80047000, "Unrecoverable failure."},
      {"ChannelNameRequired",      [&](IErrorReporter& r) { return r.ReportChannelNameRequired(x); }, 0x80047044, "A channel name is required."},
      {"FileNotFound",             [&](IErrorReporter& r) { return r.ReportFileNotFound(x); }, 0x8004705B, "File not found."},
      {"IdQueryFailed",            [&](IErrorReporter& r) { return r.ReportIdQueryFailed(x); }, 0x8004705E, "Instrument ID query failed."},
      {"InstrumentError",          [&](IErrorReporter& r) { return r.ReportInstrumentError(x); }, 0x80047001, "Instrument error detected.  Use ErrorQuery() to determine error(s)."},
      {"InvalidFileFormat",        [&](IErrorReporter& r) { return r.ReportInvalidFileFormat(x); }, 0x8004705C, "Invalid file format."},
      {"InvalidNumberOfLevels",    [&](IErrorReporter& r) { return r.ReportInvalidNumberOfLevels("Input", x); }, 0x80047063, "The number of levels in the selector is not valid for the 'Input' repeated capability."},
      {"InvalidPath",              [&](IErrorReporter& r) { return r.ReportInvalidPath(x); }, 0x8004700B, "The path name is invalid."},
      {"InvalidRange",             [&](IErrorReporter& r) { return r.ReportInvalidRange("1-9", "Input", x); }, 0x80047064, "The range '1-9' is not valid for the repeated capability 'Input'."},
      {"MissingOptionName",        [&](IErrorReporter& r) { return r.ReportMissingOptionName(x); }, 0x80047049, "The option string is missing an option name."},
      {"MissingOptionValue",       [&](IErrorReporter& r) { return r.ReportMissingOptionValue(x); }, 0x8004704A, "The option string is missing an option value."},
      {"NotInitialized",           [&](IErrorReporter& r) { return r.ReportNotInitialized(x); }, 0x8004701D, "A connection to the instrument has not been established."},
      {"NullPointer/cur",          [&](IErrorReporter& r) { return r.ReportNullPointer("val", x); }, 0x80047058, "Null pointer passed for method 'put_CurrentRange', parameter 'val'."},
      {"NullPointer",              [&](IErrorReporter& r) { return r.ReportNullPointer("get_X", "val", x); }, 0x80047058, "Null pointer passed for method 'get_X', parameter 'val'."},
      {"OperationPending",         [&](IErrorReporter& r) { return r.ReportOperationPending(x); }, 0x80047057, "Operation in progress."},
      {"OutOfMemory",              [&](IErrorReporter& r) { return r.ReportOutOfMemory(x); }, 0x80047056, "Could not allocate necessary memory."},
      {"ReadingFile",              [&](IErrorReporter& r) { return r.ReportReadingFile(x); }, 0x80047003, "Error reading file."},
      {"ResetFailed",              [&](IErrorReporter& r) { return r.ReportResetFailed(x); }, 0x8004705F, "Instrument reset failed."},
      {"ResourceUnknown",          [&](IErrorReporter& r) { return r.ReportResourceUnknown(x); }, 0x80047060, "Unknown resource."},
      {"StatusNotAvailable",       [&](IErrorReporter& r) { return r.ReportStatusNotAvailable(x); }, 0x8004705D, "The instrument status is not available."},
      {"TooManyOpenFiles",         [&](IErrorReporter& r) { return r.ReportTooManyOpenFiles(x); }, 0x80047023, "Too many files are opened."},
      {"UnexpectedResponse",       [&](IErrorReporter& r) { return r.ReportUnexpectedResponse(x); }, 0x80047059, "Unexpected response from the instrument."},
      {"UnknownChannelName",       [&](IErrorReporter& r) { return r.ReportUnknownChannelName(x); }, 0x80047020, "Unknown channel name."},
      {"UnknownNameInSelector",    [&](IErrorReporter& r) { return r.ReportUnknownNameInSelector(x); }, 0x80047065, "Unknown name in selector."},
      {"UnknownPhysicalName",      [&](IErrorReporter& r) { return r.ReportUnknownPhysicalName(x); }, 0x80047067, "Unknown physical repeated capability selector."},
      {"EnumValueNotSupported/cur",[&](IErrorReporter& r) { return r.ReportEnumValueNotSupported("V", "p", x); }, 0x80047013, "Does not support this class-compliant feature: Enumeration value 'V' passed as the value for parameter 'p' in method 'put_CurrentRange'."},
      {"EnumValueNotSupported",    [&](IErrorReporter& r) { return r.ReportEnumValueNotSupported("V", "p", "m", x); }, 0x80047013, "Does not support this class-compliant feature: Enumeration value 'V' passed as the value for parameter 'p' in method 'm'."},
      {"WritingFile",              [&](IErrorReporter& r) { return r.ReportWritingFile(x); }, 0x80047004, "Error writing file."},
      {"ErrorQueryNotSupported",   [&](IErrorReporter& r) { return r.WarnErrorQueryNotSupported(x); }, 0x00047068, "Error query is not supported by this instrument."},
      {"IdQueryNotSupported",      [&](IErrorReporter& r) { return r.WarnIdQueryNotSupported(x); }, 0x00047065, "ID Query is not supported by this instrument."},
      {"ResetNotSupported",        [&](IErrorReporter& r) { return r.WarnResetNotSupported(x); }, 0x00047066, "Reset is not supported by this instrument."},
      {"RevisionQueryNotSupported",[&](IErrorReporter& r) { return r.WarnRevisionQueryNotSupported(x); }, 0x00047069, "Firmware revision query is not supported by this instrument."},
      {"SelfTestNotSupported",     [&](IErrorReporter& r) { return r.WarnSelfTestNotSupported(x); }, 0x00047067, "Self test is not supported by this instrument."},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.report(Reporter()), static_cast<HRESULT>(c.hr));
    // TakeError removes the thread error, so the later check that the fake added none is
    // meaningful.
    const ErrorRecord error = TakeError();
    EXPECT_EQ(error.description, kPrefix + c.text + "\r\nX");
    EXPECT_EQ(error.iid, kInputInterfaceId);
    // The test fake records the same message, insertions and extra text.
    FakeErrorReporter fake("put_CurrentRange");
    // The fake must return the same HRESULT as the driver's reporter for the same call.
    EXPECT_EQ(c.report(fake), static_cast<HRESULT>(c.hr));
    ASSERT_EQ(fake.Reports().size(), 1u);
    EXPECT_EQ(Described(fake.Last()), error.description);
    EXPECT_FALSE(TakeError().present);
  }
}

// With empty extra no CRLF line is appended, and this report carries no help file and a help
// context of 0.
TEST_F(ErrorReporterTest, NotInitializedWithoutExtraIsOneLineWithoutHelp) {
  static const CCallContext context(kRootInterfaceId, "ITestRoot", "get_Level");
  CCallContextScope pushed(*driver, context);
  EXPECT_EQ(Reporter().ReportNotInitialized(""), 0x8004701D);
  const ErrorRecord error = TakeError();
  EXPECT_EQ(error.description, "TorvaneOrx4n: A connection to the instrument has not been established.");
  EXPECT_EQ(error.iid, kRootInterfaceId);
  EXPECT_EQ(error.helpFile, "");
  EXPECT_EQ(error.helpContext, 0u);
}

// I/O reports take the thread's current error description as their insertion, follow it with a
// period, then the extra line, and they set a help file and context, unlike NotInitialized.
TEST_F(ErrorReporterTest, IoErrorsTakeTheThreadsErrorDescription) {
  static const CCallContext context(kRootInterfaceId, "ITestRoot", "get_Level");
  CCallContextScope pushed(*driver, context);
  struct Case {
    const char* name;
    // A pointer to member lets one loop drive each I/O report on both the driver's reporter and
    // the fake.
    HRESULT (IErrorReporter::*report)(const std::string&);
    HRESULT hr;
    const char* text;
  };
  const Case cases[] = {
      {"IoError", &IErrorReporter::ReportIoError, E_TORVANEORX4N_IO_GENERAL, "TorvaneOrx4n: I/O error: "},
      {"IoTimeout", &IErrorReporter::ReportIoTimeout, E_TORVANEORX4N_IO_TIMEOUT,
       "TorvaneOrx4n: I/O timeout error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetThreadErrorDescription(u"VISA: Timeout expired");
    EXPECT_EQ((Reporter().*c.report)("more"), c.hr);
    ErrorRecord error = TakeError();
    EXPECT_EQ(error.description, std::string(c.text) + "VISA: Timeout expired.\r\nmore");
    EXPECT_EQ(error.helpFile, "TorvaneOrx4n.chm");
    EXPECT_EQ(error.helpContext, 3u);
    // Without error information the insertion is empty.
    EXPECT_EQ((Reporter().*c.report)(""), c.hr);
    EXPECT_EQ(TakeError().description, std::string(c.text) + ".");
    // The test fake records the description and leaves it on the thread.
    SetThreadErrorDescription(u"VISA: Timeout expired");
    // The fake copies the description into its insertions but leaves it on the thread, where
    // TakeError still finds it.
    FakeErrorReporter fake;
    EXPECT_EQ((fake.*c.report)("more"), c.hr);
    EXPECT_THAT(fake.Last().insertions, ElementsAre("VISA: Timeout expired"));
    EXPECT_EQ(TakeError().description, "VISA: Timeout expired");
  }
}

// A format is used only when it is a single, valid integer or real conversion that fits the value;
// otherwise longs fall back to %d and doubles to %.15g. %x of -1 shows all 32 bits as unsigned
// hex.
TEST_F(ErrorReporterTest, NumberFormatsAreChecked) {
  struct Case {
    const char* format;
    int32_t value;
    const char* text;
  };
  // clang-format off
  const Case longs[] = {
      {"%d",     -5,    "-5"},
      {"%ld",    -5,    "-5"},
      {"%x",     255,   "ff"},
      {"%x",     -1,    "ffffffff"},
      {"%05d",   42,    "00042"},
      {"%+.3d",  7,     "+007"},
      {"%-4d|",  7,     "7   |"},
      {"(%d)",   3,     "(3)"},
      {"%%%d",   5,     "%5"},
      {"%s",     12,    "12"},     // not an integer conversion: "%d"
      {"%d %d",  12,    "12"},     // two conversions: "%d"
      {"%n",     12,    "12"},     // not a conversion: "%d"
      {"%999d",  12,    "12"},     // width of more than two digits: "%d"
      {"%*d",    12,    "12"},     // width from the arguments: "%d"
      {"%@1d",   12,    "12"},     // an IEEE 488.2 form: "%d"
      {"%hd",    70000, "70000"},  // does not fit its size: "%d"
  };
  // clang-format on
  for (const Case& c : longs) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Reporter().ReportInvalidLong("m", "p", c.value, c.format, ""), 0x80047010);
    EXPECT_EQ(TakeError().description,
              std::string("TorvaneOrx4n: Invalid value '") + c.text + "' for method 'm', parameter 'p'.");
  }
  struct RealCase {
    const char* format;
    double value;
    const char* text;
  };
  // clang-format off
  const RealCase reals[] = {
      {"%.15g",  0.1,                       "0.1"},
      {"%.15g",  static_cast<double>(0.1f), "0.100000001490116"},
      {"%.15lg", -1e300,                    "-1e+300"},
      {"%f",     2.5,                       "2.500000"},
      {"%8.2f|", 2.5,                       "    2.50|"},
      {"%E",     1234.5,                    "1.234500E+03"},
      {"%d",     2.5,                       "2.5"},  // not a real conversion: "%.15g"
      {"%s",     1.5,                       "1.5"},  // not a real conversion: "%.15g"
      {"%.100f", 1.0,                       "1"},    // precision of more than two digits: "%.15g"
  };
  // clang-format on
  for (const RealCase& c : reals) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Reporter().ReportInvalidDouble("m", "p", c.value, c.format, ""), 0x80047010);
    EXPECT_EQ(TakeError().description,
              std::string("TorvaneOrx4n: Invalid value '") + c.text + "' for method 'm', parameter 'p'.");
  }
}

// Switches LC_NUMERIC to a decimal-comma locale for one report and expects the value still printed
// with a point; skips when the locale is not installed.
TEST_F(ErrorReporterTest, RealValuesKeepTheirPointUnderADecimalCommaLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // A copy is kept because the string returned by setlocale may be overwritten by the next
  // setlocale call.
  const std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine";
  const HRESULT hr = Reporter().ReportInvalidDouble("m", "p", 2.5, "%.15g", "");
  // Restored before any check so that later tests run under the original locale.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(hr, 0x80047010);
  EXPECT_EQ(TakeError().description, "TorvaneOrx4n: Invalid value '2.5' for method 'm', parameter 'p'.");
}

// With no context pushed, the method name is empty and the interface id is GUID_NULL.
TEST_F(ErrorReporterTest, WithoutACallInProgressErrorsNameNoInterfaceOrMethod) {
  EXPECT_EQ(Reporter().ReportNullPointer("val", ""), 0x80047058);
  const ErrorRecord error = TakeError();
  EXPECT_EQ(error.description, "TorvaneOrx4n: Null pointer passed for method '', parameter 'val'.");
  EXPECT_EQ(error.iid, GUID_NULL);
}

// ReportFor is called on the class with an explicit context, so no driver or pushed scope is
// needed, and the record takes that context's interface id.
TEST_F(ErrorReporterTest, ReportForNamesTheGivenContext) {
  static const CCallContext context(kInputInterfaceId, "ITestInput", "get_Level");
  EXPECT_EQ(CTorvaneOrx4nErrorReporter::ReportFor(context, orx::kMsgNotInitialized), 0x8004701D);
  const ErrorRecord error = TakeError();
  EXPECT_EQ(error.iid, kInputInterfaceId);
  EXPECT_EQ(error.description, "TorvaneOrx4n: A connection to the instrument has not been established.");
}

}  // namespace

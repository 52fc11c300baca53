/*
 * Checks the C layer's statuses, their texts and the conversion of HRESULTs and exceptions into
 * statuses against the local table kTable, which must match both the status list in
 * tvorx4n_status.def and ivic::StatusRows in length. Each test gets a fresh session from the
 * session library, and the conversions record a code and text on it, which Take reads back.
 * SetThreadError puts a COM error object with a description on the thread before a conversion. The
 * tests then check whether the conversion took that description or left it pending. Warnings,
 * errors, successes and unlisted HRESULTs each follow a different recording rule, and a test
 * covers each one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <set>
#include <string>

#include "include/tvorx4n.h"
#include "ivic/Status.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Exceptions.h"
#include "platform/ivi/IviSession.h"
#include "platform/ivi/VisaTypes.h"

namespace {

// Reinterprets a 32-bit pattern as the signed ViStatus, so 0xBFFA0058 gives a negative error and
// 0x3FFA0065 a positive warning; the table can then be written in the hex form of the public
// constants.
constexpr ViStatus Status(std::uint32_t value) {
  return static_cast<ViStatus>(value);
}
// Same reinterpretation for HRESULT, so 0x80047061 compares equal to the negative value a call
// returns.
constexpr HRESULT Hr(std::uint32_t value) {
  return static_cast<HRESULT>(value);
}

// The public type names keep their widths and signs, whichever header names them.
static_assert(sizeof(ViStatus) == 4 && ViStatus(-1) < 0);
static_assert(sizeof(ViSession) == 4 && ViSession(-1) > 0);
static_assert(sizeof(ViInt32) == 4 && sizeof(ViInt16) == 2 && sizeof(ViAttr) == 4);
static_assert(sizeof(ViBoolean) == 2 && ViBoolean(-1) > 0 && VI_TRUE == 1 && VI_FALSE == 0);
static_assert(sizeof(ViReal64) == 8 && sizeof(ViInt64) == 8);
// VI_ERROR is the bare top bit; later tests expect it for every failure that has no row.
static_assert(VI_ERROR == Status(0x80000000) && VI_SUCCESS == 0 && VI_NULL == 0);

// Every status: the public constant, its value, the HRESULT that becomes it
// (0 and fromHResult false for none) and its text.
struct Row {
  ViStatus constant;
  std::uint32_t status;
  // False marks statuses that no HRESULT maps to, and RowFromHResult never matches such a row.
  bool fromHResult;
  // In each row the severity bit of the HRESULT gives the sign of the status, e.g. 0x00047065
  // becomes the positive 0x3FFA0065 and 0x80047000 the negative 0xBFFA0000.
  std::uint32_t hresult;
  // May hold the insertions %1 to %4, which are filled in order and never recorded as they stand.
  const char* text;
};
// clang-format off
const Row kTable[] = {
    {VI_SUCCESS,                                     0x00000000, true,  0x00000000, "Success."},
    {IVI_WARN_NSUP_ID_QUERY,                         0x3FFA0065, true,  0x00047065, "ID Query is not supported by this instrument."},
    {IVI_WARN_NSUP_RESET,                            0x3FFA0066, true,  0x00047066, "Reset is not supported by this instrument."},
    {IVI_WARN_NSUP_SELF_TEST,                        0x3FFA0067, true,  0x00047067, "Self test is not supported by this instrument."},
    {IVI_WARN_NSUP_ERROR_QUERY,                      0x3FFA0068, true,  0x00047068, "Error query is not supported by this instrument."},
    {IVI_WARN_NSUP_REV_QUERY,                        0x3FFA0069, true,  0x00047069, "Firmware revision query is not supported by this instrument."},
    {IVI_ERROR_CANNOT_RECOVER,                       0xBFFA0000, true,  0x80047000, "Failure cannot recover."},
    {IVI_ERROR_INSTRUMENT_STATUS,                    0xBFFA0001, true,  0x80047001, "Instrument error detected.  Use ErrorQuery() to determine the error(s)."},
    {IVI_ERROR_CANNOT_OPEN_FILE,                     0xBFFA0002, true,  0x80047002, "Cannot open file."},
    {IVI_ERROR_READING_FILE,                         0xBFFA0003, true,  0x80047003, "Error reading file."},
    {IVI_ERROR_WRITING_FILE,                         0xBFFA0004, true,  0x80047004, "Error writing file."},
    {IVI_ERROR_INVALID_PATHNAME,                     0xBFFA000B, true,  0x8004700B, "The pathname is invalid."},
    {IVI_ERROR_INVALID_ATTRIBUTE,                    0xBFFA000C, false, 0,          "Attribute ID '%1' not recognized."},
    {IVI_ERROR_IVI_ATTR_NOT_WRITABLE,                0xBFFA000D, false, 0,          "Attribute '%1' is read-only."},
    {IVI_ERROR_IVI_ATTR_NOT_READABLE,                0xBFFA000E, false, 0,          "Attribute '%1' is write-only."},
    {IVI_ERROR_INVALID_VALUE,                        0xBFFA0010, true,  0x80047010, "Invalid value '%1' for function '%2', parameter '%3'."},
    {IVI_ERROR_FUNCTION_NOT_SUPPORTED,               0xBFFA0011, true,  0x80047011, "Does not support this class-compliant feature: function '%1'"},
    {IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED,              0xBFFA0012, true,  0x80047012, "Does not support this class-compliant feature: attribute '%1'."},
    {IVI_ERROR_VALUE_NOT_SUPPORTED,                  0xBFFA0013, true,  0x80047013, "Does not support this class-compliant feature:  Enumeration value '%1' passed as the value for parameter '%2' in function '%3'."},
    {IVI_ERROR_TYPES_DO_NOT_MATCH,                   0xBFFA0015, false, 0,          "%1Attribute%2 called for attribute '%3' of type '%4'."},
    {IVI_ERROR_NOT_INITIALIZED,                      0xBFFA001D, true,  0x8004701D, "A connection to the instrument has not been established."},
    {IVI_ERROR_UNKNOWN_CHANNEL_NAME,                 0xBFFA0020, true,  0x80047020, "Unknown channel name."},
    {IVI_ERROR_TOO_MANY_OPEN_FILES,                  0xBFFA0023, true,  0x80047023, "Too many files are open."},
    {IVI_ERROR_CHANNEL_NAME_REQUIRED,                0xBFFA0044, true,  0x80047044, "A channel name is required."},
    {IVI_ERROR_MISSING_OPTION_NAME,                  0xBFFA0049, true,  0x80047049, "The option string is missing an option name."},
    {IVI_ERROR_MISSING_OPTION_VALUE,                 0xBFFA004A, true,  0x8004704A, "The option string is missing an option value."},
    {IVI_ERROR_BAD_OPTION_NAME,                      0xBFFA004B, true,  0x8004704B, "The '%1' name in the option string is unknown."},
    {IVI_ERROR_BAD_OPTION_VALUE,                     0xBFFA004C, true,  0x8004704C, "The '%1' value in the option string is unknown."},
    {IVI_ERROR_OUT_OF_MEMORY,                        0xBFFA0056, true,  0x80047056, "Could not allocate necessary memory."},
    {IVI_ERROR_OPERATION_PENDING,                    0xBFFA0057, true,  0x80047057, "Operation in progress."},
    {IVI_ERROR_NULL_POINTER,                         0xBFFA0058, true,  0x80047058, "Null pointer passed for function '%1', parameter '%2'."},
    {IVI_ERROR_UNEXPECTED_RESPONSE,                  0xBFFA0059, true,  0x80047059, "Unexpected response from instrument."},
    {IVI_ERROR_FILE_NOT_FOUND,                       0xBFFA005B, true,  0x8004705B, "File not found."},
    {IVI_ERROR_INVALID_FILE_FORMAT,                  0xBFFA005C, true,  0x8004705C, "Invalid file format."},
    {IVI_ERROR_STATUS_NOT_AVAILABLE,                 0xBFFA005D, true,  0x8004705D, "The instrument status is not available."},
    {IVI_ERROR_ID_QUERY_FAILED,                      0xBFFA005E, true,  0x8004705E, "Instrument ID query failed."},
    {IVI_ERROR_RESET_FAILED,                         0xBFFA005F, true,  0x8004705F, "Instrument reset failed."},
    {IVI_ERROR_RESOURCE_UNKNOWN,                     0xBFFA0060, true,  0x80047060, "Unknown resource."},
    {IVI_ERROR_ALREADY_INITIALIZED,                  0xBFFA0061, true,  0x80047061, "The driver is already initialized."},
    {IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE,       0xBFFA0062, true,  0x80047062, "The simulation state cannot be changed."},
    {IVI_ERROR_INVALID_NUMBER_OF_LEVELS_IN_SELECTOR, 0xBFFA0063, true,  0x80047063, "The number of levels in the selector is not valid for the '%1' repeated capability."},
    {IVI_ERROR_INVALID_RANGE_IN_SELECTOR,            0xBFFA0064, true,  0x80047064, "The range '%1' is not valid for the repeated capability '%2'."},
    {IVI_ERROR_UNKNOWN_NAME_IN_SELECTOR,             0xBFFA0065, true,  0x80047065, "Unknown name in selector."},
    {IVI_ERROR_BADLY_FORMED_SELECTOR,                0xBFFA0066, true,  0x80047066, "The repeated capability selector is badly-formed."},
    {IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER,          0xBFFA0067, true,  0x80047067, "Unknown physical repeated capability selector."},
    {IVI_ERROR_INVALID_SESSION_HANDLE,               0xBFFA1190, false, 0,          "Invalid session handle."},
    {TVORX4N_ERROR_IO_GENERAL,                       0xBFFA4214, true,  0x80044214, "I/O error."},
    {TVORX4N_ERROR_IO_TIMEOUT,                       0xBFFA4215, true,  0x80044215, "I/O timeout error."},
    {TVORX4N_ERROR_MODEL_NOT_SUPPORTED,              0xBFFA4216, true,  0x80044216, "Instrument model does not support this feature."},
};
// clang-format on

const Row* RowFromHResult(HRESULT hr) {
  for (const Row& row : kTable)
    if (row.fromHResult && Hr(row.hresult) == hr) return &row;
  return nullptr;
}

// A failing ASSERT_EQ here only returns from this helper, so the test goes on and the failure is
// still reported.
void SetThreadError(const std::u16string& description) {
  com::ErrorFields fields;
  fields.description = description;
  ASSERT_EQ(com::SetThreadError(fields), S_OK);
}
// GetErrorInfo returns S_OK only while an error object is pending and takes it off the thread, so
// this check also removes it.
bool ThreadHasErrorInfo() {
  com::ComPtr<IErrorInfo> info;
  return GetErrorInfo(0, info.ReleaseAndGetAddressOf()) == S_OK;
}

// The code and text that the session has recorded; the code defaults to 0 until Take fills it.
struct Recorded {
  ViStatus code = 0;
  std::string text;
};

// The number of rows of the status list, counted from the list itself.
// clang-format off
constexpr std::size_t kListedStatuses = 0
#define TVORX4N_STATUS(...) + 1
#define TVORX4N_STATUS_NO_HRESULT(...) + 1
#include "include/tvorx4n_status.def"
    ;
// clang-format on

// Statuses recorded against a session of the session library.
class StatusTest : public ::testing::Test {
 protected:
  // A new session per test keeps an error recorded in one test from showing in the next.
  void SetUp() override { ASSERT_EQ(IviSession_New(&session), VI_SUCCESS); }
  // Dispose must succeed, so a test that leaves the handle unusable fails here.
  void TearDown() override { EXPECT_EQ(IviSession_Dispose(session), VI_SUCCESS); }
  // Reads the session's recorded error through IviSession_GetError with a 512-character buffer.
  Recorded Take() {
    Recorded error;
    // Starts empty, so a record with no text comes back as "".
    ViChar text[512] = "";
    EXPECT_EQ(IviSession_GetError(session, sizeof text, &error.code, text), VI_SUCCESS);
    error.text = text;
    return error;
  }
  ViSession session = VI_NULL;
};

TEST_F(StatusTest, EveryStatusHasItsConstantAndItsText) {
  // The local table, the .def list and ivic::StatusRows must agree in length, so a status added to
  // only one of them fails.
  EXPECT_EQ(std::size(kTable), kListedStatuses);
  EXPECT_EQ(ivic::StatusRows().size(), std::size(kTable));
  for (const Row& row : kTable) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.constant, Status(row.status));
    EXPECT_STREQ(GetStatusText(Status(row.status)), row.text);
  }
  // These values have no row: some fall in gaps between rows, 0x80000000 is VI_ERROR itself, and
  // 0x80047010 is an HRESULT, not a status. Each gives "", not a null pointer, which EXPECT_STREQ
  // would not accept as "".
  for (const std::uint32_t other : {0x80000000u, 0xBFFA0005u, 0x3FFA0064u, 0xBFFA4217u, 1u, 0x80047010u}) {
    SCOPED_TRACE(other);
    EXPECT_STREQ(GetStatusText(Status(other)), "");
  }
}

// Each HRESULT of the table becomes its status, warnings positive, and the
// thread's error text (taken from the thread) is recorded with it.
TEST_F(StatusTest, EveryMappedHResultBecomesItsStatusWithTheDriversText) {
  for (const Row& row : kTable) {
    if (!row.fromHResult || row.hresult == 0) continue;
    SCOPED_TRACE(row.text);
    // Set again before each row, because each conversion takes the error object off the thread.
    SetThreadError(u"TorvaneOrx4n: the driver's own words");
    const ViStatus status = IviCStatusFromHResult(session, Hr(row.hresult));
    EXPECT_EQ(status, Status(row.status));
    // The sign follows the HRESULT's top bit: a warning HRESULT gives a positive status, an error
    // a negative one.
    EXPECT_EQ(status > 0, (row.hresult & 0x80000000u) == 0);
    // The conversion has taken the error object; none is left pending.
    EXPECT_FALSE(ThreadHasErrorInfo());
    const Recorded error = Take();
    EXPECT_EQ(error.code, Status(row.status));
    EXPECT_EQ(error.text, "TorvaneOrx4n: the driver's own words");
  }
}

// Without a COM error text an error is recorded with its status's text, so
// an older error is never shown as the current one; a warning without a text
// leaves the recorded error as it was. A text with insertions is never
// recorded as it stands: the function is filled in where the text names one
// and the call knows it; otherwise the failure gets a text of its own.
TEST_F(StatusTest, AMappedHResultWithoutATextRecordsTheStatusTextForErrorsOnly) {
  // Runs every row once without a function name and once with one, to cover both forms of the
  // fallback text.
  for (const std::string function : {"", "tvorx4n_QueryWait"}) {
    for (const Row& row : kTable) {
      if (!row.fromHResult || row.hresult == 0) continue;
      SCOPED_TRACE(std::string(row.text) + " in '" + function + "'");
      // A code of -1 is recorded first, so a conversion that leaves the record alone shows as that
      // older error.
      ASSERT_EQ(IviSession_SetError(session, -1, "an older error"), VI_SUCCESS);
      // No COM error object is set here, so any text recorded comes from the status itself.
      EXPECT_EQ(ivic::StatusFromHResultOf(session, Hr(row.hresult), function), Status(row.status));
      const Recorded error = Take();
      // Warnings leave the record as it was.
      if (Status(row.status) >= 0) {
        EXPECT_EQ(error.code, -1);
        EXPECT_EQ(error.text, "an older error");
        continue;
      }
      EXPECT_EQ(error.code, Status(row.status));
      char code[16];
      // Eight upper-case hex digits, e.g. 0xBFFA0058 for the null-pointer status.
      std::snprintf(code, sizeof code, "0x%08X", row.status);
      // E.g. IVI_ERROR_NULL_POINTER with no function gives "The call failed with status 0xBFFA0058
      // and no further text.".
      const std::string own = (function.empty() ? std::string("The call") : "Function " + function) +
                              " failed with status " + code + " and no further text.";
      // Plain texts are recorded as they are. The function-not-supported text, with a function
      // known, has its one insertion filled. Any other text with insertions falls back to the own
      // text.
      if (std::string(row.text).find('%') == std::string::npos)
        EXPECT_EQ(error.text, row.text);
      else if (Status(row.status) == IVI_ERROR_FUNCTION_NOT_SUPPORTED && !function.empty())
        EXPECT_EQ(error.text, "Does not support this class-compliant feature: function 'tvorx4n_QueryWait'");
      else
        EXPECT_EQ(error.text, own);
    }
  }
  // The form without a function is the same as with an empty one.
  EXPECT_EQ(IviCStatusFromHResult(session, Hr(0x80047011)), IVI_ERROR_FUNCTION_NOT_SUPPORTED);
  // 0x80047011 maps to 0xBFFA0011, whose text has an insertion; with no function named, the own
  // text is recorded.
  EXPECT_EQ(Take().text, "The call failed with status 0xBFFA0011 and no further text.");
}

// The I/O layer's timeout and lost connection (VISA statuses as HRESULTs)
// reach a C client as the C header's I/O statuses, with the I/O layer's text;
// with no text, the status's own.
TEST_F(StatusTest, AnIoTimeoutAndALostConnectionBecomeTheIoStatuses) {
  // VISA timeout, lost connection and I/O failures as HRESULTs, each with the C status and the
  // status text expected.
  const struct {
    const char* what;
    std::uint32_t hresult;
    ViStatus status;
    const char* statusText;
  } cases[] = {
      {"VI_ERROR_TMO", 0x80040015, TVORX4N_ERROR_IO_TIMEOUT, "I/O timeout error."},
      {"VI_ERROR_CONN_LOST", 0x800400A6, TVORX4N_ERROR_IO_GENERAL, "I/O error."},
      {"VI_ERROR_IO", 0x8004003E, TVORX4N_ERROR_IO_GENERAL, "I/O error."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same text is used for all three cases; only its passage into the record is checked.
    SetThreadError(u"Timeout expired before operation completed. (host port 5025: no reply)");
    EXPECT_EQ(IviCStatusFromHResult(session, Hr(c.hresult)), c.status);
    Recorded error = Take();
    EXPECT_EQ(error.code, c.status);
    EXPECT_EQ(error.text, "Timeout expired before operation completed. (host port 5025: no reply)");
    // The first conversion took the error object, so this one has no text and records the status's
    // own.
    EXPECT_EQ(IviCStatusFromHResult(session, Hr(c.hresult)), c.status);
    error = Take();
    EXPECT_EQ(error.text, c.statusText);
  }
  // Other VISA failures stay VI_ERROR.
  EXPECT_EQ(IviCStatusFromHResult(session, Hr(0x800400A7)), VI_ERROR);
}

TEST_F(StatusTest, InsertionsAreFilledInOrder) {
  // Each %n is replaced by the nth argument in one pass.
  EXPECT_EQ(ivic::FillInsertions("%1Attribute%2 called for attribute '%3' of type '%4'.",
                                 {"Get", "ViInt32", "TVORX4N_ATTR_X", "ViReal64"}),
            "GetAttributeViInt32 called for attribute 'TVORX4N_ATTR_X' of type 'ViReal64'.");
  // An insertion's own text is not read again; a "%" that is no insertion, or one past the last, stays.
  EXPECT_EQ(ivic::FillInsertions("'%1' 100% %2 %", {"%2"}), "'%2' 100% %2 %");
  // Fills the status's text with the arguments given and records it; the status is returned, so a
  // caller can return it directly.
  EXPECT_EQ(ivic::SetFilledError(session, IVI_ERROR_INVALID_ATTRIBUTE, {"1150020"}),
            IVI_ERROR_INVALID_ATTRIBUTE);
  const Recorded error = Take();
  EXPECT_EQ(error.code, IVI_ERROR_INVALID_ATTRIBUTE);
  EXPECT_EQ(error.text, "Attribute ID '1150020' not recognized.");
}

// Every failure and warning that the driver's error reporter can raise has a
// status of its own, of the same severity, and a text.
TEST_F(StatusTest, EveryHResultOfTheDriversMessageTableHasAStatus) {
  const struct {
    int id;
    HRESULT hr;
  } messages[] = {
#define ORX_MESSAGE(id, name, hresult, helpContext, text) {id, Hr(hresult)},
#include "framework/error/Messages.def"
#undef ORX_MESSAGE
  };
  for (const auto& message : messages) {
    // S_OK is the success message, not a failure.
    if (message.hr == S_OK) continue;  // message 1, "Success."
    SCOPED_TRACE(message.id);
    const ViStatus status = IviCStatusFromHResult(session, message.hr);
    // No message of the driver's table may fall through to the catch-all VI_ERROR.
    EXPECT_NE(status, VI_ERROR);
    // The severity survives: a negative HRESULT gives an error status and a positive one a
    // warning.
    EXPECT_EQ(status < 0, message.hr < 0);
    EXPECT_STRNE(GetStatusText(status), "");
  }
}

// Every HRESULT outside the list: a failure becomes VI_ERROR with the
// thread's text; a success code (the call completed) becomes VI_SUCCESS and
// records nothing, so no completed call reaches a C client as 0x80000000.
TEST_F(StatusTest, EveryOtherHResultBecomesViErrorOrViSuccessBySeverity) {
  // Common COM results and single values on both sides of the severity bit, to which the sweep
  // below adds the gaps.
  std::set<HRESULT> others = {E_NOINTERFACE,  E_POINTER,      E_OUTOFMEMORY,  E_FAIL,
                              E_UNEXPECTED,   E_INVALIDARG,   S_FALSE,        Hr(0x80040154),
                              Hr(0x7FFFFFFF), Hr(0x80000000), Hr(0x00040102), Hr(0x00040006)};
  // Every gap in the ranges that the table uses, for both severities.
  for (const std::uint32_t base :
       {0x80047000u, 0x00047000u, 0x80044200u, 0x00044200u, 0xBFFA0000u, 0x3FFA0000u})
    for (std::uint32_t code = 0; code < 0x100u; ++code)
      if (!RowFromHResult(Hr(base + code))) others.insert(Hr(base + code));
  // Six bases with 256 codes each give 1536 candidates less the listed rows, so more than 1000
  // shows the sweep ran.
  EXPECT_GT(others.size(), 1000u);
  std::size_t successes = 0;
  for (const HRESULT hr : others) {
    SCOPED_TRACE(hr);
    // A prior record of -7 makes it visible whether a success writes anything.
    ASSERT_EQ(IviSession_SetError(session, -7, "recorded before"), VI_SUCCESS);
    SetThreadError(u"the text of the unmapped result");
    // A success code is a completed call: VI_SUCCESS, with nothing recorded.
    if (SUCCEEDED(hr)) {
      ++successes;
      ASSERT_EQ(IviCStatusFromHResult(session, hr), VI_SUCCESS);
      const Recorded error = Take();
      EXPECT_EQ(error.code, -7);
      EXPECT_EQ(error.text, "recorded before");
      // A success leaves the error object on the thread, and taking it here keeps it from reaching
      // the next iteration.
      EXPECT_EQ(com::TakeErrorDescription(), "the text of the unmapped result");
      continue;
    }
    // Any unlisted failure becomes VI_ERROR with the thread's text.
    ASSERT_EQ(IviCStatusFromHResult(session, hr), VI_ERROR);
    const Recorded error = Take();
    EXPECT_EQ(error.code, VI_ERROR);
    EXPECT_EQ(error.text, "the text of the unmapped result");
  }
  // Three of the six bases have the top bit clear, giving 768 candidates less the five warning
  // rows, plus the listed successes; more than 500 shows that both branches ran.
  EXPECT_GT(successes, 500u);
  // Without a text: VI_ERROR with the empty text of a status that has no row.
  ASSERT_EQ(IviSession_SetError(session, -1, "an older error"), VI_SUCCESS);
  // No error object is pending here, because each success branch took its own, so the text comes
  // from the status.
  EXPECT_EQ(IviCStatusFromHResult(session, E_FAIL), VI_ERROR);
  const Recorded error = Take();
  EXPECT_EQ(error.code, VI_ERROR);
  EXPECT_EQ(error.text, "");
}

TEST_F(StatusTest, SOkIsZeroAndLeavesThePendingErrorObjectAndTheRecordedError) {
  ASSERT_EQ(IviSession_SetError(session, -1, "kept"), VI_SUCCESS);
  SetThreadError(u"pending");
  // S_OK leaves both the pending error object and the recorded error alone.
  EXPECT_EQ(IviCStatusFromHResult(session, S_OK), VI_SUCCESS);
  EXPECT_EQ(com::TakeErrorDescription(), "pending");
  EXPECT_EQ(Take().text, "kept");
}

TEST_F(StatusTest, AnErrorObjectWithoutADescriptionGivesTheStatusTextToAnError) {
  // An error object whose description is empty counts as no text for an error.
  ASSERT_EQ(com::SetThreadError({}), S_OK);
  EXPECT_EQ(IviCStatusFromHResult(session, Hr(0x80047061)), IVI_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(Take().text, "The driver is already initialized.");
  // A warning takes the empty text as it is.
  ASSERT_EQ(com::SetThreadError({}), S_OK);
  // A warning records the empty description as given rather than its status text.
  EXPECT_EQ(IviCStatusFromHResult(session, Hr(0x00047069)), IVI_WARN_NSUP_REV_QUERY);
  const Recorded error = Take();
  EXPECT_EQ(error.code, IVI_WARN_NSUP_REV_QUERY);
  EXPECT_EQ(error.text, "");
}

TEST_F(StatusTest, UnicodeTextsAreRecordedAsUtf8) {
  // µ (U+00B5) becomes two bytes in UTF-8 and Ω (U+2126) three.
  SetThreadError(u"TorvaneOrx4n: \u00b5A \u2126");
  EXPECT_EQ(IviCStatusFromHResult(session, Hr(0x80047010)), IVI_ERROR_INVALID_VALUE);
  EXPECT_EQ(Take().text,
            "TorvaneOrx4n: \xC2\xB5"
            "A \xE2\x84\xA6");
}

TEST_F(StatusTest, IviCSetErrorRecordsForTheSessionOrTheThread) {
  // Returns the status it records, so a caller can return it directly.
  EXPECT_EQ(IviCSetError(session, Status(0xBFFA0058), "Parameter ErrorCode is VI_NULL."), Status(0xBFFA0058));
  const Recorded error = Take();
  EXPECT_EQ(error.code, Status(0xBFFA0058));
  EXPECT_EQ(error.text, "Parameter ErrorCode is VI_NULL.");
  // With VI_NULL the error is recorded for the thread, and a null text is recorded as an empty
  // one.
  EXPECT_EQ(IviCSetError(VI_NULL, -5, nullptr), -5);
  ViStatus code = 0;
  // Preset to "#" so an empty result shows that the text was overwritten.
  ViChar text[4] = "#";
  EXPECT_EQ(IviSession_GetError(VI_NULL, sizeof text, &code, text), VI_SUCCESS);
  EXPECT_EQ(code, -5);
  EXPECT_STREQ(text, "");
}

// No exception leaves an exported function: each becomes a status.
TEST_F(StatusTest, AnExceptionBecomesAStatusWithItsText) {
  // A std::bad_alloc becomes the out-of-memory status with that status's text.
  EXPECT_EQ(IviCGuarded(session, []() -> ViStatus { throw std::bad_alloc(); }), IVI_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(Take().text, "Could not allocate necessary memory.");
  // An HResultError goes through the HRESULT mapping, so 0x80047061 becomes
  // IVI_ERROR_ALREADY_INITIALIZED.
  EXPECT_EQ(IviCGuarded(session, []() -> ViStatus { throw com::HResultError(Hr(0x80047061)); }),
            IVI_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(Take().text, "The driver is already initialized.");
  // An exception of any other type becomes VI_ERROR.
  EXPECT_EQ(IviCGuarded(session, []() -> ViStatus { throw 42; }), VI_ERROR);
  EXPECT_EQ(Take().code, VI_ERROR);
  // With no exception, the function's own return value passes through unchanged, even a positive
  // one such as 7.
  EXPECT_EQ(IviCGuarded(session, []() -> ViStatus { return 7; }), 7);
}

}  // namespace

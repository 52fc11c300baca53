/*
 * Checks the driver's message table through its error reporter. Each of the 44 ids must raise the
 * HRESULT and text written out below. The warning ids must give success codes that still leave
 * error information. Ids outside the table, or too few insertions, must give one internal-error
 * text. Raise and ReportHResult must map codes as shown, insertions must be copied verbatim, and
 * the error source must be the ProgID registered for the driver class. Each test reads the
 * recorded error with TakeError right after the call that raised it, so every check sees only that
 * call's error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestNodes.h"
#include "framework/error/ErrorReporter.h"
#include "framework/error/MessageTable.h"
#include "framework/node/DriverClass.h"
#include "support/FakeCallbacks.h"
#include "support/Matchers.h"
#include "support/TempRegistry.h"

namespace {

using namespace orxtest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One row of the expected table: the message id, the HRESULT it must raise (unsigned, so the hex
// literals need no casts), and its text once each placeholder has been replaced by the literal
// insertion strings "<1>", "<2>", "<3>".
struct ExpectedMessage {
  int32_t id;
  uint32_t hr;
  const char* text;  // with the insertions "<1>", "<2>", "<3>" filled in
};

// Written out independently of Messages.def, so that a changed text or code fails here.
// clang-format off
constexpr ExpectedMessage kExpected[] = {
    { 1, 0x80020009, "TorvaneOrx4n: Success."},
    { 2, 0x80047000, "TorvaneOrx4n: Unrecoverable failure."},
    { 3, 0x80047001, "TorvaneOrx4n: Instrument error detected.  Use ErrorQuery() to determine error(s)."},
    { 4, 0x80047002, "TorvaneOrx4n: Cannot open file."},
    { 5, 0x80047003, "TorvaneOrx4n: Error reading file."},
    { 6, 0x80047004, "TorvaneOrx4n: Error writing file."},
    { 7, 0x8004700B, "TorvaneOrx4n: The path name is invalid."},
    { 8, 0x80047010, "TorvaneOrx4n: Invalid value '<1>' for method '<2>', parameter '<3>'."},
    { 9, 0x80047011, "TorvaneOrx4n: Does not support this class-compliant feature: method '<1>'."},
    {10, 0x80047012, "TorvaneOrx4n: Does not support this class-compliant feature: property '<1>'."},
    {11, 0x80047013, "TorvaneOrx4n: Does not support this class-compliant feature: Enumeration value '<1>' passed as the value for parameter '<2>' in method '<3>'."},
    {12, 0x8004701D, "TorvaneOrx4n: A connection to the instrument has not been established."},
    {13, 0x80047020, "TorvaneOrx4n: Unknown channel name."},
    {14, 0x80047023, "TorvaneOrx4n: Too many files are opened."},
    {15, 0x80047044, "TorvaneOrx4n: A channel name is required."},
    {16, 0x80047049, "TorvaneOrx4n: The option string is missing an option name."},
    {17, 0x8004704A, "TorvaneOrx4n: The option string is missing an option value."},
    {18, 0x8004704B, "TorvaneOrx4n: The '<1>' name in the option string is unknown."},
    {19, 0x8004704C, "TorvaneOrx4n: The '<1>' value in the option string is unknown."},
    {20, 0x80047056, "TorvaneOrx4n: Could not allocate necessary memory."},
    {21, 0x80047057, "TorvaneOrx4n: Operation in progress."},
    {22, 0x80047058, "TorvaneOrx4n: Null pointer passed for method '<1>', parameter '<2>'."},
    {23, 0x80047059, "TorvaneOrx4n: Unexpected response from the instrument."},
    {24, 0x8004705B, "TorvaneOrx4n: File not found."},
    {25, 0x8004705C, "TorvaneOrx4n: Invalid file format."},
    {26, 0x8004705D, "TorvaneOrx4n: The instrument status is not available."},
    {27, 0x8004705E, "TorvaneOrx4n: Instrument ID query failed."},
    {28, 0x8004705F, "TorvaneOrx4n: Instrument reset failed."},
    {29, 0x80047060, "TorvaneOrx4n: Unknown resource."},
    {30, 0x80047061, "TorvaneOrx4n: The driver is already initialized."},
    {31, 0x80047062, "TorvaneOrx4n: The simulation state cannot be changed."},
    {32, 0x80047063, "TorvaneOrx4n: The number of levels in the selector is not valid for the '<1>' repeated capability."},
    {33, 0x80047064, "TorvaneOrx4n: The range '<1>' is not valid for the repeated capability '<2>'."},
    {34, 0x80047065, "TorvaneOrx4n: Unknown name in selector."},
    {35, 0x80047066, "TorvaneOrx4n: The repeated capability selector is badly-formed."},
    {36, 0x80047067, "TorvaneOrx4n: Unknown physical repeated capability selector."},
    {37, 0x00047065, "TorvaneOrx4n: ID Query is not supported by this instrument."},
    {38, 0x00047066, "TorvaneOrx4n: Reset is not supported by this instrument."},
    {39, 0x00047067, "TorvaneOrx4n: Self test is not supported by this instrument."},
    {40, 0x00047068, "TorvaneOrx4n: Error query is not supported by this instrument."},
    {41, 0x00047069, "TorvaneOrx4n: Firmware revision query is not supported by this instrument."},
    {42, 0x80044214, "TorvaneOrx4n: I/O error: <1>."},
    {43, 0x80044215, "TorvaneOrx4n: I/O timeout error: <1>."},
    {44, 0x80044216, "TorvaneOrx4n: Instrument model does not support this feature: <1>."},
};
// clang-format on

class MessageTableTest : public ::testing::Test {
 protected:
  // rootRef holds the COM reference that keeps driver alive for the whole test; driver is only a
  // raw pointer into that object.
  void SetUp() override { rootRef = Create<TestDriver, ITestRoot>(&driver); }
  // Drains any error a failed or early-ended test left recorded, so it cannot leak into the next
  // test's TakeError.
  void TearDown() override { (void)TakeError(); }

  TestDriver* driver = nullptr;
  com::ComPtr<ITestRoot> rootRef;
};

TEST_F(MessageTableTest, EveryIdRaisesItsHResultAndText) {
  // Pushing this context makes each report record kInputInterfaceId as its IID, which the loop
  // checks; the scope pops it when the test ends.
  static const CCallContext context(kInputInterfaceId, "ITestInput", "put_CurrentRange");
  CCallContextScope pushed(*driver, context);
  // The table's length must equal kLastMessageId, so a message added to the driver without a row
  // here fails at once rather than going untested.
  ASSERT_EQ(std::size(kExpected), static_cast<size_t>(orx::kLastMessageId));
  for (const ExpectedMessage& expected : kExpected) {
    SCOPED_TRACE(expected.id);
    // Three insertions are passed to every id. Messages with fewer placeholders must ignore the
    // rest: id 1 still yields exactly "TorvaneOrx4n: Success.".
    const HRESULT hr = driver->GetErrorReporter()->Report(expected.id, {"<1>", "<2>", "<3>"});
    EXPECT_EQ(hr, static_cast<HRESULT>(expected.hr));
    // The test fake's id-to-HRESULT map must agree with the real table, or tests using the fake
    // would expect the wrong codes.
    EXPECT_EQ(FakeErrorReporter::HResultOf(expected.id), static_cast<HRESULT>(expected.hr));
    const ErrorRecord error = TakeError();
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.description, expected.text);
    EXPECT_EQ(error.iid, kInputInterfaceId);
    // Only ids 42 and above carry the driver's help file and help context 3. For example, id 43
    // expects "TorvaneOrx4n.chm" and 3, while id 41 expects an empty file and 0.
    const bool driversOwn = expected.id >= 42;
    EXPECT_EQ(error.helpFile, driversOwn ? "TorvaneOrx4n.chm" : "");
    EXPECT_EQ(error.helpContext, driversOwn ? 3u : 0u);
    // The extra text becomes a second line.
    EXPECT_EQ(driver->GetErrorReporter()->ReportWithInfo(expected.id, "more", {"<1>", "<2>", "<3>"}),
              static_cast<HRESULT>(expected.hr));
    // ReportWithInfo adds its extra text after a CRLF, so the description is the full message
    // text, then "\r\nmore".
    EXPECT_EQ(TakeError().description, std::string(expected.text) + "\r\nmore");
  }
}

TEST_F(MessageTableTest, WarningsAreSuccessCodesWithErrorInformation) {
  // Each id from the query-not-supported warning to the revision one must map to a success
  // HRESULT, yet still leave an error record, so a caller sees the text without a failure code.
  for (int32_t id = orx::kMsgIdQueryNotSupported; id <= orx::kMsgRevisionQueryNotSupported; ++id) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(SUCCEEDED(orx::MessageHResult(id)));
    EXPECT_TRUE(SUCCEEDED(driver->GetErrorReporter()->Report(id, {})));
    EXPECT_TRUE(TakeError().present);
  }
}

TEST_F(MessageTableTest, UnformattableMessagesGiveTheInternalErrorText) {
  static const CCallContext context(kRootInterfaceId, "ITestRoot", "Reset");
  CCallContextScope pushed(*driver, context);
  struct Case {
    int32_t id;
    int insertions;
    const char* reason;
  };
  // Ids 0, 45 and -7 lie outside 1..44. Id 8 has three placeholders but gets two insertions, and
  // id 42 has one placeholder but gets none.
  const Case cases[] = {
      {0, 0, "The message table holds no message with this number."},
      {45, 3, "The message table holds no message with this number."},
      {-7, 0, "The message table holds no message with this number."},
      {8, 2, "The message needs more insertions than were given."},
      {42, 0, "The message needs more insertions than were given."},
  };
  const char* const insertions[] = {"a", "b", "c"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The span takes only the first c.insertions strings of the three, which is how a case
    // supplies fewer than a message needs.
    const HRESULT hr = driver->GetErrorReporter()->ReportV(c.id, std::span(insertions, c.insertions));
    // Every unformattable case gives DISP_E_EXCEPTION, whatever HRESULT the id would otherwise map
    // to.
    EXPECT_EQ(hr, DISP_E_EXCEPTION);
    const ErrorRecord error = TakeError();
    EXPECT_EQ(
        error.description,
        "Internal Error: Unable to retrieve and format error message from message table.\nResource ID = " +
            std::to_string(c.id) + "\nLanguage ID = 0\nReason = '" + c.reason + "'");
    // Unlike a table message, the internal error records no interface IID and no help context,
    // even though a call context is pushed.
    EXPECT_EQ(error.iid, GUID_NULL);
    EXPECT_EQ(error.helpContext, 0u);
    // The test fake records the same internal error.
    FakeErrorReporter fake;
    // The fake must record the same failure as one report with id 0, carrying the real reporter's
    // description as its extra text, so tests built on the fake see identical wording.
    EXPECT_EQ(fake.ReportV(c.id, std::span(insertions, c.insertions)), DISP_E_EXCEPTION);
    ASSERT_EQ(fake.Reports().size(), 1u);
    EXPECT_EQ(fake.Last().id, 0);
    EXPECT_EQ(fake.Last().extra, error.description);
  }
}

TEST_F(MessageTableTest, RaiseMapsIdsOutsideTheTableToUnexpected) {
  // An id the table lacks makes Raise return E_UNEXPECTED, while the given text still becomes the
  // description. Id 1 is in the table, so Raise returns its HRESULT, 0x80020009, which is
  // DISP_E_EXCEPTION.
  EXPECT_EQ(driver->GetErrorReporter()->Raise(45, "text"), E_UNEXPECTED);
  EXPECT_EQ(TakeError().description, "text");
  EXPECT_EQ(driver->GetErrorReporter()->Raise(1, "text"), DISP_E_EXCEPTION);
  // A zero HRESULT is turned into DISP_E_EXCEPTION, while a failure code such as E_INVALIDARG
  // passes through unchanged, with a null IID.
  EXPECT_EQ(driver->GetErrorReporter()->ReportHResult(0, "plain"), DISP_E_EXCEPTION);
  EXPECT_EQ(driver->GetErrorReporter()->ReportHResult(E_INVALIDARG, "plain"), E_INVALIDARG);
  const ErrorRecord error = TakeError();
  EXPECT_EQ(error.description, "plain");
  EXPECT_EQ(error.iid, GUID_NULL);
}

TEST_F(MessageTableTest, InsertionsAreNotReinterpreted) {
  // Percent signs and "%2" inside an insertion are copied as they stand, not expanded a second
  // time, and the id's own HRESULT, 0x8004704B, is returned.
  EXPECT_EQ(driver->GetErrorReporter()->Report(orx::kMsgBadOptionName, {"%2 100% %%"}), 0x8004704B);
  EXPECT_EQ(TakeError().description, "TorvaneOrx4n: The '%2 100% %%' name in the option string is unknown.");
  // A null insertion is empty.
  EXPECT_EQ(driver->GetErrorReporter()->Report(orx::kMsgIoGeneral, {nullptr}), E_TORVANEORX4N_IO_GENERAL);
  EXPECT_EQ(TakeError().description, "TorvaneOrx4n: I/O error: .");
}

TEST_F(MessageTableTest, SourceIsTheRegisteredProgIdOfTheDriverClass) {
  // The temporary registry starts empty, so the first lookup of the driver class's ProgID finds
  // nothing.
  TempRegistry registry;
  EXPECT_EQ(driver->ReportError(orx::kMsgNotInitialized), 0x8004701D);
  // With no ProgID registered, the source field stays empty, while the error itself is still
  // raised.
  EXPECT_EQ(TakeError().source, "");  // not registered: left unset

  os::Registry store = registry.Store();
  // Writes the default value of HKCR\CLSID\{CLSID_TorvaneOrx4n}\ProgID. The second report picks it
  // up, so the source is looked up again rather than kept from the first report.
  ASSERT_TRUE(store
                  .SetValue(os::RegRoot::kClassesRoot,
                            "CLSID\\" + com::FormatGuid(CLSID_TorvaneOrx4n) + "\\ProgID", "",
                            os::RegValue::Sz("TorvaneOrx4n.TorvaneOrx4n.1"))
                  .IsOk());
  EXPECT_EQ(driver->ReportError(orx::kMsgNotInitialized), 0x8004701D);
  EXPECT_EQ(TakeError().source, "TorvaneOrx4n.TorvaneOrx4n.1");
}

}  // namespace

/*
 * Tests the driver's inherent operations against a scripted session: self test, error query,
 * identity query, status polling, reset, disable and the null-pointer and unsupported-method
 * refusals. Each test queues replies or failures with Answer and AnswerFailure, calls one driver
 * method and then checks the returned HRESULT, the error text through FailsWith, and what reached
 * the session. `session.wire` holds the commands sent and `session.log` holds session operations
 * such as timeouts, Clear and Close. Both are cleared between cases, so every expectation covers
 * exactly one call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LifecycleTestSupport.h"
#include "framework/member/MemberReply.h"
#include "platform/com/ErrorCause.h"
#include "support/HResults.h"
#include "support/Matchers.h"

namespace {

using namespace lifetest;
using orxtest::FailsWith;
using orxtest::TakeError;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using orxtest::kInstrumentError;
using orxtest::kMethodNotSupported;
using orxtest::kNullPointer;
using orxtest::kResourceUnknown;
using orxtest::kUnexpectedResponse;
// The exact text that FailsWith expects whenever the event status register reports an instrument
// error.
const std::string kInstrumentErrorText =
    "TorvaneOrx4n: Instrument error detected.  Use ErrorQuery() to determine error(s).";

// An initialised driver on the scripted session, its log emptied.
class InherentOpsTest : public LifeFixture {
 protected:
  // Initialises against the instrument with an empty option string and then empties both session
  // records. The commands sent during Initialize then never show up in a test's expectations.
  void SetUp() override {
    LifeFixture::SetUp();
    ASSERT_EQ(InitializeWith(""), S_OK);
    driver->session.wire.clear();
    driver->session.log.clear();
  }
  // Switches the driver's status polling after exchanges, which controls whether
  // PollInstrumentStatus sends *ESR? at all.
  void StatusChecking(bool on) { driver->SetQueryInstrumentStatus(on); }
};

// The self test reads a number of any decimal form and drops its fraction toward zero: "-3.9"
// gives -3. Zero names "Selftest passed" and any other value "Selftest failed". On failure the
// result is 0 and the message is null.
TEST_F(InherentOpsTest, SelfTestSendsTstAndNamesTheResult) {
  struct Case {
    std::vector<std::pair<HRESULT, std::string>> answers;
    HRESULT hr;
    int32_t result;
    // Null means the call must leave the message out as a null BSTR, replacing the "old" string
    // set before the call.
    const char* message;  // null: no message
  };
  const Case cases[] = {
      {{{S_OK, "0"}}, S_OK, 0, "Selftest passed"},
      {{{S_OK, "1"}}, S_OK, 1, "Selftest failed"},
      {{{S_OK, "+0.000000E+00"}}, S_OK, 0, "Selftest passed"},
      {{{S_OK, "+1.000000E+00 \r"}}, S_OK, 1, "Selftest failed"},
      {{{S_OK, "-3.9"}}, S_OK, -3, "Selftest failed"},
      {{{S_OK, "1x"}}, kUnexpectedResponse, 0, nullptr},
      {{{kIoTimeout, ""}}, kIoTimeout, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers[0].second);
    driver->session.wire.clear();
    driver->session.log.clear();
    // Queues every answer of the case in order, either as a reply text or as a failed exchange.
    for (const auto& [hr, text] : c.answers)
      FAILED(hr) ? driver->session.AnswerFailure(hr) : driver->session.Answer(text);
    // -7 and "old" are sentinels, so the checks prove that the call overwrote both outputs, even
    // on failure.
    int32_t result = -7;
    com::Bstr message = com::Bstr::FromUtf8("old");
    EXPECT_EQ(driver->SelfTest(&result, message.ReleaseAndGetAddressOf()), c.hr);
    EXPECT_EQ(result, c.result);
    if (c.message)
      EXPECT_EQ(message.ToUtf8(), c.message);
    else
      EXPECT_EQ(message.Get(), nullptr);
    EXPECT_THAT(driver->session.wire, ElementsAre("*TST?"));
    // The self test sets the session timeout once, and that is the only session operation logged.
    EXPECT_THAT(driver->session.log, ElementsAre("timeout 2000"));
  }
}

// ErrorQuery splits the reply at its first comma into a code and a message. The code may be in
// decimal or exponent form ("-1.130000E+02" gives -113). Surrounding quotes, including doubled
// ones, are stripped, and commas inside the quoted text stay. A missing message gives "".
TEST_F(InherentOpsTest, ErrorQueryUsesTheNoPollFormsAndStripsQuotes) {
  struct Case {
    const char* reply;
    int32_t code;
    const char* message;
  };
  const Case cases[] = {
      {"-113,\"Undefined header\"", -113, "Undefined header"},
      {"0,\"No error\"\n", 0, "No error"},
      {"-222, \"\"Data out of range\"\" ", -222, "Data out of range"},
      {"5,", 5, ""},
      {"5", 5, ""},
      {"+0.000000E+00,\"No error\"", 0, "No error"},
      {"-1.130000E+02,\"Undefined header, or not\"", -113, "Undefined header, or not"},
  };
  // Status checking is on so the test can prove that ErrorQuery skips the usual *ESR? poll and
  // leaves the setting on.
  StatusChecking(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    driver->session.wire.clear();
    driver->session.Answer(c.reply);
    int32_t code = 99;
    // Starts null, so each case proves that ErrorQuery allocates the message itself.
    com::Bstr message;
    EXPECT_EQ(driver->ErrorQuery(&code, message.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(message.ToUtf8(), c.message);
    EXPECT_THAT(driver->session.wire, ElementsAre(":SYST:ERR?"));  // no *ESR? after it
    EXPECT_TRUE(driver->GetQueryInstrumentStatus());
  }
  // Every refusal quotes the reply; an exchange that fails has no reply to quote.
  const std::string head = "TorvaneOrx4n: Unexpected response from the instrument.";
  // Each refusal names why the reply was unreadable. "-113.5" is refused here although SelfTest
  // accepts fractions, because the error code must be a whole number.
  const struct {
    HRESULT answer;
    const char* reply;
    std::string text;
  } refusals[] = {
      {S_OK, "garbage", head + "\r\nThe driver could not read the instrument's reply 'garbage'."},
      {S_OK, ",\"No error\"", head + "\r\nThe driver could not read the instrument's reply ',\"No error\"'."},
      {S_OK, "-113.5,\"x\"",
       head + "\r\nThe driver received the reply '-113.5,\"x\"', which holds no whole number within range."},
      {S_OK, "0x1,\"x\"",
       head + "\r\nThe driver received the reply '0x1,\"x\"', which goes on after its last value."},
      {kIoTimeout, "", head},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.reply);
    // A successful answer is queued as reply text; otherwise the exchange is made to fail with the
    // given HRESULT.
    SUCCEEDED(r.answer) ? driver->session.Answer(r.reply) : driver->session.AnswerFailure(r.answer);
    int32_t code = 99;
    com::Bstr message;
    EXPECT_THAT(driver->ErrorQuery(&code, message.ReleaseAndGetAddressOf()),
                FailsWith(kUnexpectedResponse, r.text));
    // What the exchange met stays on the error object as its cause.
    HRESULT cause = S_OK;
    com::ComPtr<IErrorInfo> causeInfo;
    // PeekErrorCause returns S_OK only when a cause is attached, which happens only for a failed
    // exchange. For an unreadable reply the cause stays S_OK.
    EXPECT_EQ(com::PeekErrorCause(&cause, causeInfo.ReleaseAndGetAddressOf()) == S_OK, FAILED(r.answer));
    EXPECT_EQ(cause, SUCCEEDED(r.answer) ? S_OK : r.answer);
    // On any refusal the code is reset to 0 and the message stays null, so the sentinel 99 must be
    // gone.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(message.Get(), nullptr);
    EXPECT_TRUE(driver->GetQueryInstrumentStatus());
  }
}

// The identity reply is split at commas into manufacturer, model, serial and firmware. Fields are
// trimmed of white space and keep their positions when empty. Missing fields become "" and fields
// past the fourth are ignored. IdnReply keeps the raw reply, trailing newline included.
TEST_F(InherentOpsTest, IdentityFieldsKeepTheirPlaces) {
  struct Case {
    const char* reply;
    std::vector<std::string> fields;  // manufacturer, model, serial, firmware
  };
  const Case cases[] = {
      {"Torvane, ORX270N ,SN1,1.2\n", {"Torvane", "ORX270N", "SN1", "1.2"}},
      {"Torvane,ORX270N,,1.2", {"Torvane", "ORX270N", "", "1.2"}},
      {",ORX880N,SN,FW", {"", "ORX880N", "SN", "FW"}},
      {"Torvane,ORX270N", {"Torvane", "ORX270N", "", ""}},
      {"", {"", "", "", ""}},
      {"a,b,c,d,e,f", {"a", "b", "c", "d"}},
      {",,,,", {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    driver->session.wire.clear();
    driver->session.Answer(c.reply);
    ASSERT_EQ(driver->QueryInstrumentIdentity(), S_OK);
    EXPECT_EQ((std::vector<std::string>{driver->Manufacturer(), driver->Model(), driver->Serial(),
                                        driver->Firmware()}),
              c.fields);
    EXPECT_EQ(driver->IdnReply(), c.reply);
    EXPECT_THAT(driver->session.wire, ElementsAre("*IDN?"));
  }
  // A failed query changes nothing.
  driver->session.AnswerFailure(kIoTimeout);
  EXPECT_EQ(driver->QueryInstrumentIdentity(), kIoTimeout);
  EXPECT_EQ(driver->IdnReply(), ",,,,");
}

// An error bit is an instrument error for ErrorQuery to explain; a
// reply that is no number, or an exchange that fails, is no instrument error:
// each fails with its own text, so that nobody is sent to ErrorQuery on a
// dead connection.
TEST_F(InherentOpsTest, StatusPollReadsTheEventStatusRegister) {
  // Ok covers replies whose value sets none of the IEEE 488.2 error bits 4, 8, 16 and 32. For
  // example 129 = 128 + 1 is Ok, while 255 contains them. Unreadable covers replies that are not a
  // plain integer within range.
  enum class Outcome { Ok, InstrumentError, Unreadable };
  struct Case {
    const char* reply;
    Outcome outcome;
  };
  const Case cases[] = {
      {"0", Outcome::Ok},
      {"1", Outcome::Ok},
      {"128", Outcome::Ok},
      {"+0\n", Outcome::Ok},
      {" 129 ", Outcome::Ok},
      {"4", Outcome::InstrumentError},
      {"8", Outcome::InstrumentError},
      {"16", Outcome::InstrumentError},
      {"32", Outcome::InstrumentError},
      {"255", Outcome::InstrumentError},
      {"abc", Outcome::Unreadable},
      {"", Outcome::Unreadable},
      {"12abc", Outcome::Unreadable},
      {"1.0", Outcome::Unreadable},
      {"99999999999999999999", Outcome::Unreadable},
      {"+-1", Outcome::Unreadable},
  };
  // Without status checking, PollInstrumentStatus sends nothing, as the end of this test shows.
  StatusChecking(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    driver->session.wire.clear();
    driver->session.log.clear();
    driver->session.Answer(c.reply);
    const HRESULT hr = driver->PollInstrumentStatus();
    switch (c.outcome) {
      case Outcome::Ok:
        EXPECT_EQ(hr, S_OK);
        break;
      case Outcome::InstrumentError:
        EXPECT_THAT(hr, FailsWith(kInstrumentError, kInstrumentErrorText));
        break;
      case Outcome::Unreadable:
        EXPECT_THAT(hr,
                    FailsWith(kUnexpectedResponse,
                              "TorvaneOrx4n: Unexpected response from the instrument.\r\nThe instrument's "
                              "reply to *ESR? " +
                                  orx::QuotedReply(c.reply) + " is no event status value."));
        break;
    }
    EXPECT_THAT(driver->session.wire, ElementsAre("*ESR?"));
    // A bad register value or an error bit never clears the session; only a failed exchange does.
    EXPECT_THAT(driver->session.log, IsEmpty());  // the register is read once; no clear
    (void)TakeError();
  }
  // An exchange that fails clears the session and returns its own failure.
  driver->session.log.clear();
  // A failed exchange is reported with its own HRESULT, not as an instrument error, and it logs
  // one Clear.
  driver->session.AnswerFailure(kIoTimeout);
  EXPECT_EQ(driver->PollInstrumentStatus(), kIoTimeout);
  EXPECT_THAT(driver->session.log, ElementsAre("Clear"));
  // Off: nothing is sent.
  StatusChecking(false);
  driver->session.wire.clear();
  EXPECT_EQ(driver->PollInstrumentStatus(), S_OK);
  EXPECT_THAT(driver->session.wire, IsEmpty());
}

// Reset and Disable both send *RST;*OPC? and read the *OPC? reply. Even when the exchange times
// out, Reset invalidates the cache entries of the root and of the Input child, and it fires the
// reset events for both, driver first.
TEST_F(InherentOpsTest, ResetAndDisableSendRstAndForgetTheCacheWhateverTheReply) {
  driver->session.Answer("1");
  EXPECT_EQ(driver->Disable(), S_OK);
  EXPECT_THAT(driver->session.wire, ElementsAre("*RST;*OPC?"));
  EXPECT_THAT(driver->session.log, ElementsAre("timeout 2000"));

  // Valid entries in the root and in the child, so the check proves that invalidation reaches
  // every level of the tree.
  CCacheEntry<double>* rootEntry = driver->GetCacheEntry<double>("ITestRoot.Level");
  CCacheEntry<double>* inputEntry = driver->Input()->GetCacheEntry<double>("ITestInput.Level");
  rootEntry->Store(1.0);
  inputEntry->Store(2.0);
  // Clears the events recorded so far, so only those of the failing Reset are checked.
  Events().clear();
  driver->session.AnswerFailure(kIoTimeout);
  EXPECT_EQ(driver->Reset(), kIoTimeout);
  EXPECT_FALSE(rootEntry->IsValid());
  EXPECT_FALSE(inputEntry->IsValid());
  EXPECT_THAT(Events(), ElementsAre("reset driver", "reset Input1"));
}

// The reset, the disable and the self test read one number in any decimal form, its fraction dropped,
// and nothing but white space after it; every refusal quotes the reply.
TEST_F(InherentOpsTest, ResetDisableAndSelfTestReadOneNumberAndNothingMore) {
  // Captured by reference in the SelfTest lambda, so all cases share these outputs.
  int32_t result = 0;
  com::Bstr message;
  const struct {
    const char* what;
    std::function<HRESULT()> call;
  } calls[] = {
      {"Reset", [&] { return driver->Reset(); }},
      {"Disable", [&] { return driver->Disable(); }},
      {"SelfTest", [&] { return driver->SelfTest(&result, message.ReleaseAndGetAddressOf()); }},
  };
  const std::string head =
      "TorvaneOrx4n: Unexpected response from the instrument.\r\nThe driver received the reply ";
  // Shows how each kind of reply is read. Exponent forms and surrounding white space are accepted.
  // Trailing text, including a second value after ';', is refused, and so are values outside the
  // int32 range and an exponent with no digits. A reply that does not start with a number fails
  // with E_UNEXPECTED and a shorter text.
  const struct {
    const char* reply;
    HRESULT hr;
    std::string text;
  } cases[] = {
      {"+1.000000E+00", S_OK, ""},
      {" 1.0e0\t", S_OK, ""},
      {"1", S_OK, ""},
      {"1x", kUnexpectedResponse, head + "'1x', which goes on after its last value."},
      {"1;1", kUnexpectedResponse, head + "'1;1', which goes on after its last value."},
      {"1E+10", kUnexpectedResponse, head + "'1E+10', which holds no whole number within range."},
      {"9.91E+37", kUnexpectedResponse, head + "'9.91E+37', which holds no whole number within range."},
      {"1e", kUnexpectedResponse, head + "'1e', which holds a number whose exponent has no digits."},
      {"x", E_UNEXPECTED, "TorvaneOrx4n: The driver could not read the instrument's reply 'x'."},
  };
  for (const auto& call : calls) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(call.what) + " <- " + c.reply);
      driver->session.wire.clear();
      driver->session.Answer(c.reply);
      if (SUCCEEDED(c.hr)) {
        EXPECT_EQ(call.call(), S_OK);
      } else {
        EXPECT_THAT(call.call(), FailsWith(c.hr, c.text));
      }
      // The command sent depends on the call, so one expectation covers all three calls.
      EXPECT_THAT(driver->session.wire,
                  ElementsAre(std::string(call.what) == "SelfTest" ? "*TST?" : "*RST;*OPC?"));
    }
  }
}

// ResetWithDefaults puts RangeCheck and Cache back to true after a successful reset. A failed
// reset returns its failure and leaves them as they were.
TEST_F(InherentOpsTest, ResetWithDefaultsRestoresTheSavedFlags) {
  ASSERT_EQ(driver->put_RangeCheck(VARIANT_FALSE), S_OK);
  ASSERT_EQ(driver->put_Cache(VARIANT_FALSE), S_OK);
  driver->session.Answer("1");
  EXPECT_EQ(driver->ResetWithDefaults(), S_OK);
  EXPECT_TRUE(driver->GetRangeCheck());
  EXPECT_TRUE(driver->GetCache());
  // A failing reset returns before the flags are touched.
  ASSERT_EQ(driver->put_RangeCheck(VARIANT_FALSE), S_OK);
  driver->session.AnswerFailure(kIoTimeout);
  EXPECT_EQ(driver->ResetWithDefaults(), kIoTimeout);
  EXPECT_FALSE(driver->GetRangeCheck());
}

// With Simulate on, every inherent operation returns fixed successful answers, such as result 0
// with "Selftest passed" and code 0 with "No error.", without touching the session.
TEST_F(InherentOpsTest, SimulatedAnswersTouchNoSession) {
  ASSERT_EQ(driver->put_Simulate(VARIANT_TRUE), S_OK);
  int32_t number = 5;
  com::Bstr text;
  EXPECT_EQ(driver->SelfTest(&number, text.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(text.ToUtf8(), "Selftest passed");
  number = 5;
  EXPECT_EQ(driver->ErrorQuery(&number, text.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(text.ToUtf8(), "No error.");
  EXPECT_EQ(driver->Reset(), S_OK);
  EXPECT_EQ(driver->Disable(), S_OK);
  EXPECT_EQ(driver->ClearStatus(), S_OK);
  EXPECT_EQ(driver->QueryInstrumentIdentity(), S_OK);
  EXPECT_THAT(driver->session.wire, IsEmpty());
  EXPECT_THAT(driver->session.log, IsEmpty());
}

// Every null output pointer fails with kNullPointer and a text naming the method and parameter.
// LockObject and UnlockObject always fail as unsupported. None of these calls sends anything to
// the instrument.
TEST_F(InherentOpsTest, NullPointersAndUnsupportedMethods) {
  int32_t number = 0;
  com::Bstr text;
  const std::pair<std::function<HRESULT()>, const char*> cases[] = {
      {[&] { return driver->SelfTest(&number, nullptr); }, "'SelfTest', parameter 'TestMessage'"},
      {[&] { return driver->SelfTest(nullptr, text.ReleaseAndGetAddressOf()); },
       "'SelfTest', parameter 'TestResult'"},
      {[&] { return driver->ErrorQuery(&number, nullptr); }, "'ErrorQuery', parameter 'ErrorMessage'"},
      {[&] { return driver->ErrorQuery(nullptr, text.ReleaseAndGetAddressOf()); },
       "'ErrorQuery', parameter 'ErrorCode'"},
      {[&] { return driver->get_Initialized(nullptr); }, "'get_Initialized', parameter 'val'"},
  };
  for (const auto& [call, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_THAT(call(), FailsWith(kNullPointer, "TorvaneOrx4n: Null pointer passed for method " +
                                                    std::string(expected) + "."));
  }
  EXPECT_THAT(
      driver->LockObject(),
      FailsWith(
          kMethodNotSupported,
          std::string("TorvaneOrx4n: Does not support this class-compliant feature: method 'LockObject'.")));
  EXPECT_THAT(
      driver->UnlockObject(),
      FailsWith(kMethodNotSupported, std::string("TorvaneOrx4n: Does not support this class-compliant "
                                                 "feature: method 'UnlockObject'.")));
  EXPECT_THAT(driver->session.wire, IsEmpty());
}

TEST_F(InherentOpsTest, AnUnknownResourceIsNamedInTheMessage) {
  // Closes the session opened by SetUp, since a second Initialize would be refused as already
  // initialized.
  ASSERT_EQ(driver->Close(), S_OK);
  // Makes the next session open fail with kResourceUnknown, so the message must append the
  // resource descriptor the caller passed.
  driver->session.nextInitialize = kResourceUnknown;
  EXPECT_THAT(
      driver->InitializeCall("TCPIP::nowhere::1::SOCKET", false, false, ""),
      FailsWith(kResourceUnknown, std::string("TorvaneOrx4n: Unknown resource.\r\nResource descriptor = "
                                              "TCPIP::nowhere::1::SOCKET.")));
  // A failed open leaves the driver uninitialized.
  EXPECT_FALSE(driver->IsInitialized());
}

}  // namespace

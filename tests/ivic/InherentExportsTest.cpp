// The inherent functions against a stand-in root object (FakeRoot.h): which
// member each calls, what it hands the member, and what it gives back for
// each outcome of the member.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FakeRoot.h"
#include "include/tvorx4n.h"

namespace {

using ivictest::FakeRootFixture;
using ivictest::Outcome;
using ivictest::TakeRecordedError;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The codes below are written as unsigned literals because their top bit puts them beyond a signed
// int; the cast keeps the bits.
constexpr HRESULT Hr(std::uint32_t value) {
  return static_cast<HRESULT>(value);
}

// Scripted outcomes of a fake member, each with the text the recorded error must carry in UTF-8.
// The tests expect them to become IVI_ERROR_FUNCTION_NOT_SUPPORTED, IVI_WARN_NSUP_RESET and
// TVORX4N_ERROR_IO_GENERAL.
const Outcome kNotSupported{Hr(0x80047011u),
                            u"TorvaneOrx4n: Does not support this class-compliant feature: method 'Reset'."};
const Outcome kResetWarning{Hr(0x00047066u), u"TorvaneOrx4n: Reset is not supported by this instrument."};
const Outcome kIoError{Hr(0x80044214u), u"TorvaneOrx4n: I/O error: the instrument went away."};

using InherentExports = FakeRootFixture;

// Runs each of the six functions against each of the four outcomes, which is 24 runs. Each run
// must call exactly its own member once, return the mapped status, and leave that status and text
// as the recorded error.
TEST_F(InherentExports, EachFunctionWithoutParametersCallsItsMemberAndConvertsItsResult) {
  const ViSession vi = Open();
  const struct {
    ViStatus (*function)(ViSession);
    const char* member;
  } functions[] = {
      {tvorx4n_reset, "Reset"},
      {tvorx4n_ResetWithDefaults, "ResetWithDefaults"},
      {tvorx4n_Disable, "Disable"},
      {tvorx4n_InvalidateAllAttributes, "InvalidateAllAttributes"},
      {tvorx4n_ClearInterchangeWarnings, "ClearInterchangeWarnings"},
      {tvorx4n_ResetInterchangeCheck, "ResetInterchangeCheck"},
  };
  const struct {
    const char* what;
    Outcome outcome;
    ViStatus status;
  } outcomes[] = {
      {"success", {}, VI_SUCCESS},
      {"not supported", kNotSupported, IVI_ERROR_FUNCTION_NOT_SUPPORTED},
      {"a warning", kResetWarning, IVI_WARN_NSUP_RESET},
      {"a driver error", kIoError, TVORX4N_ERROR_IO_GENERAL},
  };
  for (const auto& f : functions) {
    for (const auto& o : outcomes) {
      SCOPED_TRACE(std::string(f.member) + ": " + o.what);
      // The script outlives the iteration, so each run overwrites the member's outcome before
      // calling it.
      Script().outcomes[f.member] = o.outcome;
      // Forgetting the calls and clearing the previous run's error lets a success row expect
      // VI_SUCCESS with an empty text, not the failure left behind.
      ForgetCalls();
      (void)tvorx4n_ClearError(vi);
      EXPECT_EQ(f.function(vi), o.status);
      EXPECT_THAT(Seen().calls, ElementsAre(f.member));
      const ivictest::RecordedError error = TakeRecordedError(vi);
      EXPECT_EQ(error.code, o.status);
      EXPECT_EQ(error.text, com::Utf8FromUtf16(o.outcome.text));
    }
  }
}

// tvorx4n_self_test and tvorx4n_error_query: the value starts as the
// caller's, comes back when the member did not fail, and the message follows
// the buffer rule with 256 bytes.
TEST_F(InherentExports, SelfTestAndErrorQueryGiveTheValueAndTheMessage) {
  const ViSession vi = Open();
  // Needs 301 bytes with its terminator, so with the 256-byte rule 255 bytes are written and 301
  // is returned.
  const std::string longMessage(300, 'm');
  // Rows trace the truncation: 0x12345 keeps its low half 0x2345, and 0x18000 keeps 0x8000, read
  // as int16 -32768. A null buffer returns the size needed, so "abc" gives 4. A failure row
  // expects -1, meaning the caller's value was never written.
  const struct {
    const char* what;
    Outcome outcome;
    std::int32_t value;
    std::string message;
    bool nullMessage;
    ViStatus status;
    std::int16_t testResult;  // what tvorx4n_self_test gives; -1: the caller's value stays
    std::string written;      // "#": the buffer untouched
  } cases[] = {
      {"passed", {}, 0, "Selftest passed", false, VI_SUCCESS, 0, "Selftest passed"},
      {"only the low 16 bits of the result", {}, 0x12345, "failed", false, VI_SUCCESS, 0x2345, "failed"},
      {"a negative low half", {}, 0x18000, "", false, VI_SUCCESS, -32768, ""},
      {"a message over 255 bytes is cut", {}, 7, longMessage, false, 301, 7, longMessage.substr(0, 255)},
      {"no message buffer: the size needed", {}, 7, "abc", true, 4, 7, "#"},
      {"a warning keeps the results", kResetWarning, 3, "abc", false, IVI_WARN_NSUP_RESET, 3, "abc"},
      {"a failure leaves both", kIoError, 9, "abc", false, TVORX4N_ERROR_IO_GENERAL, -1, "#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Script().outcomes["SelfTest"] = c.outcome;
    Script().outcomes["ErrorQuery"] = c.outcome;
    Script().value = c.value;
    Script().message = com::Utf16FromUtf8(c.message);

    ForgetCalls();
    // Starts at -1 so a failing member can be seen to leave it alone, and so the member's in-value
    // can be checked as -1.
    ViInt16 testResult = -1;
    std::array<ViChar, 300> message;
    // Filled so an untouched buffer can be told from a written one by its first byte.
    message.fill('#');
    EXPECT_EQ(tvorx4n_self_test(vi, &testResult, c.nullMessage ? nullptr : message.data()), c.status);
    EXPECT_EQ(testResult, c.testResult);
    // For "#" rows only the first byte is read, since an untouched buffer has no terminator
    // anywhere in its 300 bytes.
    EXPECT_EQ(c.written == "#" ? std::string(1, message[0]) : std::string(message.data()), c.written);
    EXPECT_EQ(Seen().valueIn, -1) << "the result starts as the caller's, widened with its sign";
    EXPECT_TRUE(Seen().messageInWasNull);

    ForgetCalls();
    // A starting value other than self_test's, so the in-value check below cannot pass by
    // accident.
    ViInt32 errorCode = -5;
    message.fill('#');
    EXPECT_EQ(tvorx4n_error_query(vi, &errorCode, c.nullMessage ? nullptr : message.data()), c.status);
    // Failure rows keep -5. Other rows get the full 32-bit value, so 0x12345 arrives whole, unlike
    // the 16-bit self_test result.
    EXPECT_EQ(errorCode, c.testResult == -1 ? -5 : c.value);
    EXPECT_EQ(c.written == "#" ? std::string(1, message[0]) : std::string(message.data()), c.written);
    EXPECT_EQ(Seen().valueIn, -5);
    EXPECT_THAT(Seen().calls, ElementsAre("ErrorQuery"));
  }
}

// No ForgetCalls here: opening the session must itself leave the call list empty. Each null
// pointer is refused by parameter name without reaching a member.
TEST_F(InherentExports, ANullValuePointerIsRefusedBeforeTheDriverIsCalled) {
  const ViSession vi = Open();
  ViChar message[256] = "";
  EXPECT_EQ(tvorx4n_self_test(vi, nullptr, message), IVI_ERROR_NULL_POINTER);
  EXPECT_EQ(TakeRecordedError(vi).text, "Parameter TestResult is VI_NULL.");
  EXPECT_EQ(tvorx4n_error_query(vi, nullptr, message), IVI_ERROR_NULL_POINTER);
  EXPECT_EQ(TakeRecordedError(vi).text, "Parameter ErrorCode is VI_NULL.");
  EXPECT_THAT(Seen().calls, IsEmpty());
}

// get_Revision runs first. Its failure stops the firmware call and leaves both buffers untouched.
// A firmware failure still leaves the revision written. A null first buffer skips only that copy,
// and a firmware warning is returned with both texts written.
TEST_F(InherentExports, RevisionQueryGivesBothRevisions) {
  const ViSession vi = Open();
  const struct {
    const char* what;
    Outcome revision;
    Outcome firmware;
    bool nullFirst;
    ViStatus status;
    const char* first;   // "#": untouched
    const char* second;  // likewise
    std::vector<std::string> calls;
  } cases[] = {
      {"both",
       {},
       {},
       false,
       VI_SUCCESS,
       "1.2.3.4",
       "FW 2.0",
       {"get_Revision", "get_InstrumentFirmwareRevision"}},
      {"no first buffer",
       {},
       {},
       true,
       VI_SUCCESS,
       "#",
       "FW 2.0",
       {"get_Revision", "get_InstrumentFirmwareRevision"}},
      {"the revision fails", kIoError, {}, false, TVORX4N_ERROR_IO_GENERAL, "#", "#", {"get_Revision"}},
      {"the firmware fails",
       {},
       kIoError,
       false,
       TVORX4N_ERROR_IO_GENERAL,
       "1.2.3.4",
       "#",
       {"get_Revision", "get_InstrumentFirmwareRevision"}},
      {"a warning of the firmware",
       {},
       kResetWarning,
       false,
       IVI_WARN_NSUP_RESET,
       "1.2.3.4",
       "FW 2.0",
       {"get_Revision", "get_InstrumentFirmwareRevision"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Script().outcomes["get_Revision"] = c.revision;
    Script().outcomes["get_InstrumentFirmwareRevision"] = c.firmware;
    ForgetCalls();
    std::array<ViChar, 256> first;
    std::array<ViChar, 256> second;
    first.fill('#');
    second.fill('#');
    // The final terminator keeps a buffer read as a C string from running past its 256 bytes.
    first.back() = second.back() = '\0';
    EXPECT_EQ(tvorx4n_revision_query(vi, c.nullFirst ? nullptr : first.data(), second.data()), c.status);
    EXPECT_EQ(std::string(c.first) == "#" ? std::string(1, first[0]) : std::string(first.data()), c.first);
    EXPECT_EQ(std::string(c.second) == "#" ? std::string(1, second[0]) : std::string(second.data()),
              c.second);
    // Compared as a whole vector, so both the order of the members and their count must match.
    EXPECT_EQ(Seen().calls, c.calls);
  }
}

// Traces the buffer rule: the return is the text's length plus one whenever the text is not fully
// copied. A null buffer or a size of 0 writes nothing, with "" giving 1 and "abc" giving 4. Size 2
// writes "a" and its terminator and returns 4. A negative size copies the whole text and succeeds.
TEST_F(InherentExports, TheNextRecordAndWarningFollowTheBufferRule) {
  const ViSession vi = Open();
  const struct {
    const char* what;
    Outcome outcome;
    std::string text;
    bool nullBuffer;
    ViInt32 size;
    ViStatus status;
    std::string written;  // "#": untouched
  } cases[] = {
      {"an empty text into one byte", {}, "", false, 1, VI_SUCCESS, ""},
      {"an empty text, no buffer", {}, "", true, 8, 1, "#"},
      {"a size of 0", {}, "abc", false, 0, 4, "#"},
      {"a short buffer", {}, "abc", false, 2, 4, "a"},
      {"a negative size", {}, "abc", false, -1, VI_SUCCESS, "abc"},
      {"not supported", kNotSupported, "abc", false, 8, IVI_ERROR_FUNCTION_NOT_SUPPORTED, "#"},
  };
  const struct {
    ViStatus (*function)(ViSession, ViInt32, ViChar[]);
    const char* member;
  } functions[] = {
      {tvorx4n_GetNextCoercionRecord, "GetNextCoercionRecord"},
      {tvorx4n_GetNextInterchangeWarning, "GetNextInterchangeWarning"},
  };
  for (const auto& f : functions) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(f.member) + ": " + c.what);
      Script().outcomes[f.member] = c.outcome;
      Script().message = com::Utf16FromUtf8(c.text);
      ForgetCalls();
      // Sixteen bytes are enough for "abc" in the negative-size row, which writes without a bound.
      std::array<ViChar, 16> buffer;
      buffer.fill('#');
      EXPECT_EQ(f.function(vi, c.size, c.nullBuffer ? nullptr : buffer.data()), c.status);
      EXPECT_EQ(c.written == "#" ? std::string(1, buffer[0]) : std::string(buffer.data()), c.written);
      EXPECT_THAT(Seen().calls, ElementsAre(f.member));
    }
  }
}

// Needs no open session. A handle that is not open works like VI_NULL, an unknown code gives an
// empty text, and the '%1' placeholder is returned as written.
TEST(InherentErrorMessage, GivesTheTextOfAStatusWithoutASession) {
  const struct {
    ViStatus status;
    const char* text;
  } cases[] = {
      {VI_SUCCESS, "Success."},
      {IVI_WARN_NSUP_ID_QUERY, "ID Query is not supported by this instrument."},
      {IVI_ERROR_INVALID_ATTRIBUTE, "Attribute ID '%1' not recognized."},
      {TVORX4N_ERROR_IO_TIMEOUT, "I/O timeout error."},
      {VI_ERROR, ""},
      {0x12345, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    for (const ViSession vi : {ViSession{VI_NULL}, ViSession{0xFFFFFFF0u}}) {
      ViChar message[256];
      std::fill(std::begin(message), std::end(message), '#');
      EXPECT_EQ(tvorx4n_error_message(vi, c.status, message), VI_SUCCESS);
      EXPECT_STREQ(message, c.text);
    }
    // With no buffer the size needed is returned, so "Success." gives 9 and an empty text gives 1.
    EXPECT_EQ(tvorx4n_error_message(VI_NULL, c.status, nullptr),
              static_cast<ViStatus>(std::strlen(c.text) + 1));
  }
}

TEST(InherentWithoutSession, EveryFunctionOnAHandleThatIsNotOpenFails) {
  // The test relies on no session ever having this handle.
  const ViSession unknown = 0xFFFFFFF0u;
  ViInt16 testResult = 0;
  ViInt32 errorCode = 0;
  ViChar text[256] = "";
  ViChar other[256] = "";
  const ViStatus results[] = {
      tvorx4n_reset(unknown),
      tvorx4n_ResetWithDefaults(unknown),
      tvorx4n_Disable(unknown),
      tvorx4n_self_test(unknown, &testResult, text),
      tvorx4n_error_query(unknown, &errorCode, text),
      tvorx4n_revision_query(unknown, text, other),
      tvorx4n_InvalidateAllAttributes(unknown),
      tvorx4n_ClearInterchangeWarnings(unknown),
      tvorx4n_GetNextInterchangeWarning(unknown, sizeof text, text),
      tvorx4n_ResetInterchangeCheck(unknown),
      tvorx4n_GetNextCoercionRecord(unknown, sizeof text, text),
  };
  // All eleven calls already ran in the initializer above; the index streamed with a failure names
  // the call in that list's order.
  for (std::size_t i = 0; i < std::size(results); ++i)
    EXPECT_EQ(results[i], IVI_ERROR_INVALID_SESSION_HANDLE) << i;
}

}  // namespace

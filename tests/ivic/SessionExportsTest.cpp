// The session functions against a stand-in driver class (FakeDriver.h): what
// an open hands the driver, what every failure leaves behind (nothing), and
// where each error text can be read.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "FakeDriver.h"
#include "include/tvorx4n.h"
#include "ivic/Session.h"
#include "ivic/Status.h"
#include "platform/com/ErrorInfo.h"

namespace {

using ivictest::Fake;
using ivictest::FakeDriverFixture;
using ivictest::Refuse;
using ivictest::TakeError;

// Checks the exported session functions (tvorx4n_init, tvorx4n_InitWithOptions, tvorx4n_close,
// lock and unlock, GetError, ClearError and GetSessionInterface) against a fake driver class from
// FakeDriver.h. Fake() holds a script of what Initialize and Close return, a record (seen) of what
// the driver received, and counts of created and live objects. Table() scripts refusals of the
// global interface table and counts registrations. Each test calls the exports and reads the error
// with TakeError on the session, or on VI_NULL, the calling thread's record, when no handle is
// valid. Status and Hr cast 32-bit literals such as 0xBFFA0061 to ViStatus and HRESULT.
constexpr ViStatus Status(std::uint32_t value) {
  return static_cast<ViStatus>(value);
}
constexpr HRESULT Hr(std::uint32_t value) {
  return static_cast<HRESULT>(value);
}

// The open functions take the resource name as a non-const ViChar*, so a literal has its const
// removed to be passed.
ViChar* Rsrc(const char* text) {
  return const_cast<ViChar*>(text);
}

// GetErrorInfo returns S_OK only when COM error information is set on the calling thread, and it
// takes that information away; the exports must leave none behind.
bool ThreadHasErrorInfo() {
  com::ComPtr<IErrorInfo> info;
  return GetErrorInfo(0, info.ReleaseAndGetAddressOf()) == S_OK;
}

using SessionExports = FakeDriverFixture;

// GetSessionInterface<I>: the status, and whether the out pointer was set exactly on success.
template <class I>
ViStatus LookUp(ViSession vi) {
  // Starts as a non-null value, so a failing lookup must clear it for the check below to pass.
  I* face = reinterpret_cast<I*>(1);
  const ViStatus status = GetSessionInterface(vi, &face);
  // The out pointer must be non-null exactly when the lookup succeeds.
  EXPECT_EQ(face != nullptr, status == VI_SUCCESS);
  // Releases the reference the successful lookup handed out.
  if (face) face->Release();
  return status;
}

TEST_F(SessionExports, AnOpenHandsTheDriverItsArgumentsAndACloseEndsSessionAndDriver) {
  // resource, idQuery, reset and options are what the export is given; seenIdQuery, seenReset and
  // seenOptions are what the driver must receive.
  const struct {
    const char* what;
    bool withOptions;
    const char* resource;
    ViBoolean idQuery, reset;
    const char* options;
    VARIANT_BOOL seenIdQuery, seenReset;
    const char* seenOptions;
  } cases[] = {
      {"init", false, "TCPIP::10.0.0.5::5025::SOCKET", VI_TRUE, VI_FALSE, nullptr, VARIANT_TRUE,
       VARIANT_FALSE, ""},
      {"any non-zero counts as true", false, "ASRL1::INSTR", 2, 0x8000, nullptr, VARIANT_TRUE, VARIANT_TRUE,
       ""},
      {"options", true, "", VI_FALSE, VI_TRUE, "Simulate=true, Cache=false", VARIANT_FALSE, VARIANT_TRUE,
       "Simulate=true, Cache=false"},
      {"UTF-8 text", true, "TCPIP::h\xC3\xB6st::INSTR", VI_FALSE, VI_FALSE, "DriverSetup=Name=\xE2\x82\xAC",
       VARIANT_FALSE, VARIANT_FALSE, "DriverSetup=Name=\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as a value no open produces, so the test sees that the handle was written.
    ViSession vi = 0xDEAD;
    const ViStatus opened =
        c.withOptions ? tvorx4n_InitWithOptions(Rsrc(c.resource), c.idQuery, c.reset, c.options, &vi)
                      : tvorx4n_init(Rsrc(c.resource), c.idQuery, c.reset, &vi);
    ASSERT_EQ(opened, VI_SUCCESS);
    ASSERT_NE(vi, VI_NULL);
    {
      // The record is read under its own mutex.
      std::lock_guard lock(Fake().seen.mutex);
      EXPECT_EQ(Fake().seen.resource, c.resource);
      EXPECT_EQ(Fake().seen.idQuery, c.seenIdQuery);
      EXPECT_EQ(Fake().seen.reset, c.seenReset);
      EXPECT_EQ(Fake().seen.options, c.seenOptions);
      // Options never reach the driver as null; tvorx4n_init, which takes none, delivers ""
      // instead.
      EXPECT_FALSE(Fake().seen.optionsNull);
    }
    // One open session means one live driver and one table registration.
    EXPECT_EQ(Fake().alive, 1);
    EXPECT_EQ(ivictest::Table().registered, 1);

    // Every lookup reaches the one object.
    com::ComPtr<IIviDriver> driver;
    // The lookup reaches the driver made by the open, which reports that it is initialised.
    ASSERT_EQ(GetSessionInterface(vi, driver.ReleaseAndGetAddressOf()), VI_SUCCESS);
    VARIANT_BOOL initialized = VARIANT_FALSE;
    EXPECT_EQ(driver->get_Initialized(&initialized), S_OK);
    EXPECT_EQ(initialized, VARIANT_TRUE);
    // Drops the test's reference before the close, so alive can reach zero.
    driver = nullptr;

    const int closes = Fake().closeCalls;
    EXPECT_EQ(tvorx4n_close(vi), VI_SUCCESS);
    // Each successful tvorx4n_close calls the driver's Close exactly once.
    EXPECT_EQ(Fake().closeCalls, closes + 1);
    EXPECT_EQ(Fake().alive, 0);
    EXPECT_EQ(ivictest::Table().registered, 0);

    // The handle is gone: a second close fails, and the text is the thread's.
    EXPECT_EQ(tvorx4n_close(vi), IVI_ERROR_INVALID_SESSION_HANDLE);
    // The handle is no longer valid, so the error goes to the VI_NULL record.
    const ivictest::Recorded error = TakeError(VI_NULL);
    EXPECT_EQ(error.code, IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(error.text, "Invalid session handle.");
    // The refused second close does not reach the driver.
    EXPECT_EQ(Fake().closeCalls, closes + 1);
  }
}

TEST_F(SessionExports, ANullSessionPointerIsRefusedBeforeADriverIsMade) {
  // A null Vi is refused before any driver object is created, so created stays 0.
  EXPECT_EQ(tvorx4n_init(Rsrc("ASRL1::INSTR"), VI_TRUE, VI_TRUE, nullptr), IVI_ERROR_NULL_POINTER);
  EXPECT_EQ(tvorx4n_InitWithOptions(Rsrc("ASRL1::INSTR"), VI_TRUE, VI_TRUE, "", nullptr),
            IVI_ERROR_NULL_POINTER);
  EXPECT_EQ(Fake().created, 0);
  // After two refusals, the record holds the later call's error, which names
  // tvorx4n_InitWithOptions.
  const ivictest::Recorded error = TakeError(VI_NULL);
  EXPECT_EQ(error.code, IVI_ERROR_NULL_POINTER);
  EXPECT_EQ(error.text, "Null pointer passed for function 'tvorx4n_InitWithOptions', parameter 'Vi'.");
  // Each open function names itself.
  EXPECT_EQ(tvorx4n_init(Rsrc("ASRL1::INSTR"), VI_TRUE, VI_TRUE, nullptr), IVI_ERROR_NULL_POINTER);
  EXPECT_EQ(TakeError(VI_NULL).text, "Null pointer passed for function 'tvorx4n_init', parameter 'Vi'.");
}

// A refused Initialize: no session, the object ends, and the status with the
// driver's text (or, without one, the status's own) is the thread's error.
TEST_F(SessionExports, AFailedInitializeLeavesNoSessionAndItsErrorForViNull) {
  // The driver's description becomes the text when it has one. With no description, a mapped
  // HRESULT gives its status's own text, and an unmapped one gives VI_ERROR with an empty text.
  const struct {
    const char* what;
    HRESULT hr;
    std::u16string description;
    ViStatus status;
    std::string text;
  } cases[] = {
      {"invalid value", Hr(0x80047010),
       u"TorvaneOrx4n: Invalid value '0' for method 'Initialize', parameter "
       u"'ResourceName'.",
       IVI_ERROR_INVALID_VALUE,
       "TorvaneOrx4n: Invalid value '0' for method 'Initialize', parameter 'ResourceName'."},
      {"no text", Hr(0x8004705E), u"", IVI_ERROR_ID_QUERY_FAILED, "Instrument ID query failed."},
      {"unmapped with a text", E_FAIL, u"something broke", VI_ERROR, "something broke"},
      {"unmapped without a text", E_OUTOFMEMORY, u"", VI_ERROR, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // These script the result and description that Initialize reports for this row.
    Fake().script.initializeResult = c.hr;
    Fake().script.initializeText = c.description;
    (void)IviCSetError(VI_NULL, -1, "an older error");
    ViSession vi = 0xDEAD;
    // Opens with a null resource name, which must reach the driver as a null BSTR.
    EXPECT_EQ(tvorx4n_init(nullptr, VI_TRUE, VI_TRUE, &vi), c.status);
    // On failure, Vi is set to VI_NULL.
    EXPECT_EQ(vi, VI_NULL);
    {
      std::lock_guard lock(Fake().seen.mutex);
      EXPECT_TRUE(Fake().seen.resourceNull) << "a null resource name reaches the driver as a null BSTR";
    }
    // The object ends without Close being called, because Initialize did not succeed.
    EXPECT_EQ(Fake().alive, 0);
    EXPECT_EQ(Fake().closeCalls, 0);
    // The COM error information from Initialize is taken into the record, not left on the thread.
    EXPECT_FALSE(ThreadHasErrorInfo());
    const ivictest::Recorded error = TakeError(VI_NULL);
    EXPECT_EQ(error.code, c.status);
    EXPECT_EQ(error.text, c.text);
  }
}

TEST_F(SessionExports, AWarningOfInitializeGivesAUsableSessionWithTheWarningText) {
  // A positive HRESULT from Initialize is a warning: the session opens, and the warning is the
  // status returned.
  Fake().script.initializeResult = Hr(0x00047065);
  Fake().script.initializeText = u"TorvaneOrx4n: ID Query is not supported by this instrument.";
  ViSession vi = VI_NULL;
  ASSERT_EQ(tvorx4n_init(Rsrc("TCPIP::x::INSTR"), VI_TRUE, VI_FALSE, &vi), IVI_WARN_NSUP_ID_QUERY);
  // The warning status is positive, so a caller testing for a negative status sees success.
  EXPECT_GT(IVI_WARN_NSUP_ID_QUERY, 0);
  ASSERT_NE(vi, VI_NULL);
  // The warning text is recorded on the new session, not on VI_NULL.
  const ivictest::Recorded warning = TakeError(vi);
  EXPECT_EQ(warning.code, IVI_WARN_NSUP_ID_QUERY);
  EXPECT_EQ(warning.text, "TorvaneOrx4n: ID Query is not supported by this instrument.");
  com::ComPtr<IIviDriver> driver;
  EXPECT_EQ(GetSessionInterface(vi, driver.ReleaseAndGetAddressOf()), VI_SUCCESS);
  driver = nullptr;
  EXPECT_EQ(tvorx4n_close(vi), VI_SUCCESS);
}

// An open that fails after the session was made leaves nothing behind: the
// driver was closed where it was initialised and ended, nothing stays
// registered, the handle is disposed, *Vi is VI_NULL, and the failure is the
// thread's error. (The fixture checks the objects, sessions and
// registrations left.)
TEST_F(SessionExports, AnOpenThatFailsAfterTheSessionWasMadeLeavesNothingBehind) {
  const struct {
    const char* what;
    Refuse refuse;
    std::string text;
  } cases[] = {
      {"no global interface table", Refuse::kTable, "Could not access global interface table."},
      {"registration refused", Refuse::kRegister,
       "Could not register IVI-COM driver pointer in global interface table."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Scripts the table to refuse this row's step, after Initialize has succeeded.
    ivictest::Table().refuse = c.refuse;
    // Both leave error information behind, which is not the open's error.
    Fake().script.initializeResult = Hr(0x00047066);
    Fake().script.initializeText = u"TorvaneOrx4n: Reset is not supported by this instrument.";
    Fake().script.closeText = u"closing";
    // The number of open sessions before the call must be the same after it.
    const std::size_t open = ivi::OpenSessionCount();
    const int closes = Fake().closeCalls;
    ViSession vi = 0xDEAD;
    // Any failure after the session was made is reported as IVI_ERROR_CANNOT_RECOVER.
    EXPECT_EQ(tvorx4n_InitWithOptions(Rsrc("TCPIP::x::INSTR"), VI_FALSE, VI_TRUE, "", &vi),
              IVI_ERROR_CANNOT_RECOVER);
    EXPECT_EQ(vi, VI_NULL);
    // The initialised driver is closed exactly once while the open cleans up.
    EXPECT_EQ(Fake().closeCalls, closes + 1);
    EXPECT_EQ(Fake().alive, 0);
    EXPECT_EQ(ivictest::Table().registered, 0);
    EXPECT_EQ(ivi::OpenSessionCount(), open);
    // Neither the warning from Initialize nor the text from Close is left on the thread.
    EXPECT_FALSE(ThreadHasErrorInfo());
    const ivictest::Recorded error = TakeError(VI_NULL);
    EXPECT_EQ(error.code, IVI_ERROR_CANNOT_RECOVER);
    EXPECT_EQ(error.text, c.text);
  }
}

TEST_F(SessionExports, AnOpenWithoutARegisteredDriverClassFailsWithViErrorAndSaysWhatToDo) {
  // From here the driver class cannot be created, so the open fails before any driver exists.
  StopServingTheClass();
  (void)IviCSetError(VI_NULL, -1, "an older error");
  ViSession vi = 0xDEAD;
  EXPECT_EQ(tvorx4n_init(Rsrc("ASRL1::INSTR"), VI_FALSE, VI_FALSE, &vi), VI_ERROR);
  EXPECT_EQ(vi, VI_NULL);
  const ivictest::Recorded error = TakeError(VI_NULL);
  EXPECT_EQ(error.code, VI_ERROR);
  // The text names the driver class and what must be done before it can be opened.
  EXPECT_EQ(
      error.text,
      "The driver class TorvaneOrx4n is not registered: register libtvorx4n.so.1 with orx-regsvr first.");
}

TEST_F(SessionExports, AnOpenOnAnObjectThatIsNoDriverFailsAndReleasesIt) {
  // The created object does not answer IIviDriver, so the open fails with VI_ERROR after creating
  // it once.
  Fake().script.answersIiviDriver = false;
  ViSession vi = 0xDEAD;
  EXPECT_EQ(tvorx4n_init(Rsrc("ASRL1::INSTR"), VI_FALSE, VI_FALSE, &vi), VI_ERROR);
  EXPECT_EQ(vi, VI_NULL);
  EXPECT_EQ(Fake().created, 1);
}

TEST_F(SessionExports, NoExceptionLeavesAnOpen) {
  // An exception thrown from Initialize does not leave the export; it becomes
  // IVI_ERROR_OUT_OF_MEMORY.
  Fake().script.initializeThrows = true;
  ViSession vi = 0xDEAD;
  EXPECT_EQ(tvorx4n_init(Rsrc("ASRL1::INSTR"), VI_FALSE, VI_FALSE, &vi), IVI_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(vi, VI_NULL);
  EXPECT_EQ(TakeError(VI_NULL).text, "Could not allocate necessary memory.");
}

// Close disposes of the session whatever the driver's Close or the table
// said; since the handle is gone, the error is the thread's.
TEST_F(SessionExports, ACloseThatFailsStillEndsTheSessionAndLeavesItsErrorForViNull) {
  {
    SCOPED_TRACE("the driver's Close fails");
    const ViSession vi = Open();
    // A failing Close still ends the session: the driver is gone, and the mapped status and text
    // are recorded on VI_NULL.
    Fake().script.closeResult = Hr(0x8004701D);
    Fake().script.closeText = u"TorvaneOrx4n: A connection to the instrument has not been established.";
    EXPECT_EQ(tvorx4n_close(vi), IVI_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(Fake().alive, 0);
    const ivictest::Recorded error = TakeError(VI_NULL);
    EXPECT_EQ(error.code, IVI_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(error.text, "TorvaneOrx4n: A connection to the instrument has not been established.");
    // The session ended, so a second close is refused.
    EXPECT_EQ(tvorx4n_close(vi), IVI_ERROR_INVALID_SESSION_HANDLE);
    // Resets the script, so the next open and close in this test succeed.
    Fake().script.closeResult = S_OK;
    Fake().script.closeText.clear();
  }
  {
    SCOPED_TRACE("the registration cannot be revoked");
    const ViSession vi = Open();
    // When revoking is refused, close reports IVI_ERROR_CANNOT_RECOVER and the handle is still
    // disposed of.
    ivictest::Table().refuse = Refuse::kRevoke;
    EXPECT_EQ(tvorx4n_close(vi), IVI_ERROR_CANNOT_RECOVER);
    ivictest::Table().refuse = Refuse::kNothing;
    const ivictest::Recorded error = TakeError(VI_NULL);
    EXPECT_EQ(error.code, IVI_ERROR_CANNOT_RECOVER);
    EXPECT_EQ(error.text, "Could not remove IVI-COM driver pointer from global interface table.");
    EXPECT_EQ(tvorx4n_close(vi), IVI_ERROR_INVALID_SESSION_HANDLE);
    // The entry that could not be revoked still holds the (closed) driver.
    EXPECT_EQ(Fake().alive, 1);
    // The test revokes the entry itself and lowers the count, so the fixture finds nothing left
    // registered.
    EXPECT_EQ(com::GlobalInterfaceTable()->RevokeInterfaceFromGlobal(ivictest::Table().lastCookie), S_OK);
    --ivictest::Table().registered;
  }
}

TEST_F(SessionExports, ALookupThatCannotReachTheDriverFailsWithItsTextForTheSession) {
  const ViSession vi = Open();
  const struct {
    const char* what;
    Refuse refuse;
    std::string text;
  } cases[] = {
      {"no global interface table", Refuse::kTable, "Could not access global interface table."},
      {"entry not found", Refuse::kGet,
       "Could not retrieve pointer to IVI-COM driver from global interface table."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row makes one step of reaching the driver through the table fail.
    ivictest::Table().refuse = c.refuse;
    IIviDriver* driver = nullptr;
    // On failure, the out pointer stays null.
    EXPECT_EQ(GetSessionInterface(vi, &driver), IVI_ERROR_CANNOT_RECOVER);
    EXPECT_EQ(driver, nullptr);
    // The refusal is removed before reading the error, so the session can be used afterwards.
    ivictest::Table().refuse = Refuse::kNothing;
    const ivictest::Recorded error = TakeError(vi);
    EXPECT_EQ(error.code, IVI_ERROR_CANNOT_RECOVER);
    EXPECT_EQ(error.text, c.text);
  }
  // The session still works, and its lock was given back each time.
  ViBoolean hasLock = VI_FALSE;
  EXPECT_EQ(tvorx4n_LockSession(vi, &hasLock), VI_SUCCESS);
  EXPECT_EQ(tvorx4n_UnlockSession(vi, &hasLock), VI_SUCCESS);
  // An unlock with no lock held fails, which shows that each failed lookup gave its lock back.
  EXPECT_EQ(tvorx4n_UnlockSession(vi, nullptr), kIviSessionNotLocked);
  EXPECT_EQ(tvorx4n_close(vi), VI_SUCCESS);
}

// The faces that the IVI-C functions look up, each by its own interface id;
// the stand-in gives none of them.
TEST_F(SessionExports, EachFaceOfTheDriverIsLookedUpByItsInterfaceId) {
  // The fake driver answers only IIviDriver, so every other interface lookup fails.
  const ViSession vi = Open();
  const struct {
    const char* name;
    ViStatus (*lookUp)(ViSession);
  } faces[] = {
      // clang-format off
      {"IIviDriverIdentity",        &LookUp<IIviDriverIdentity>},
      {"IIviDriverOperation",       &LookUp<IIviDriverOperation>},
      {"IIviDriverUtility",         &LookUp<IIviDriverUtility>},
      {"ITorvaneOrx4nData",         &LookUp<ITorvaneOrx4nData>},
      {"ITorvaneOrx4nDataIntegral", &LookUp<ITorvaneOrx4nDataIntegral>},
      {"ITorvaneOrx4nInputs",       &LookUp<ITorvaneOrx4nInputs>},
      {"ITorvaneOrx4nProtection",   &LookUp<ITorvaneOrx4nProtection>},
      {"ITorvaneOrx4nSense",        &LookUp<ITorvaneOrx4nSense>},
      {"ITorvaneOrx4nSystem",       &LookUp<ITorvaneOrx4nSystem>},
      {"ITorvaneOrx4nTrigger",      &LookUp<ITorvaneOrx4nTrigger>},
      // clang-format on
  };
  for (const auto& face : faces) {
    SCOPED_TRACE(face.name);
    // Each failed lookup returns VI_ERROR and records it on the session.
    EXPECT_EQ(face.lookUp(vi), VI_ERROR);
    EXPECT_EQ(TakeError(vi).code, VI_ERROR);
  }
  EXPECT_EQ(LookUp<IIviDriver>(vi), VI_SUCCESS);
  EXPECT_EQ(tvorx4n_close(vi), VI_SUCCESS);
}

// The four session-library functions pass their arguments on unchanged.
TEST_F(SessionExports, LockUnlockAndTheErrorFunctionsWorkOnTheSessionAsGiven) {
  const ViSession vi = Open();
  ViBoolean hasLock = VI_FALSE;
  EXPECT_EQ(tvorx4n_LockSession(vi, &hasLock), VI_SUCCESS);
  EXPECT_EQ(hasLock, VI_TRUE);
  // The holder may lock again, and each lock needs its own unlock.
  EXPECT_EQ(tvorx4n_LockSession(vi, nullptr), VI_SUCCESS);  // the holder locks again
  EXPECT_EQ(tvorx4n_UnlockSession(vi, nullptr), VI_SUCCESS);
  EXPECT_EQ(tvorx4n_UnlockSession(vi, &hasLock), VI_SUCCESS);
  // hasLock is false only after the second unlock.
  EXPECT_EQ(hasLock, VI_FALSE);

  // tvorx4n_GetError(Vi, ErrorCode, BufferSize, Description) reaches the
  // library as (Vi, BufferSize, ErrorCode, Description).
  (void)IviCSetError(vi, Status(0xBFFA0061), "abc");
  ViStatus code = 0;
  ViChar text[8] = "#######";
  // Two bytes hold "a" and its terminator; the return value 4 is the size "abc" needs with its
  // terminator.
  EXPECT_EQ(tvorx4n_GetError(vi, &code, 2, text), 4);
  EXPECT_EQ(code, Status(0xBFFA0061));
  EXPECT_STREQ(text, "a");
  (void)IviCSetError(vi, -9, "x");
  // ClearError resets the session's record, so the code read back is 0.
  EXPECT_EQ(tvorx4n_ClearError(vi), VI_SUCCESS);
  EXPECT_EQ(TakeError(vi).code, 0);
  EXPECT_EQ(tvorx4n_close(vi), VI_SUCCESS);
}

TEST_F(SessionExports, AHandleThatIsNotOpenIsRefusedByEveryFunctionButTheErrorsOfViNull) {
  // Uses both VI_NULL and a handle that was never opened.
  for (const ViSession vi : {ViSession{VI_NULL}, ViSession{0xFFFFFFF0u}}) {
    SCOPED_TRACE(vi);
    ViBoolean hasLock = VI_FALSE;
    ViStatus code = 0;
    ViChar text[4] = "";
    EXPECT_EQ(tvorx4n_close(vi), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(tvorx4n_LockSession(vi, &hasLock), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(tvorx4n_UnlockSession(vi, &hasLock), IVI_ERROR_INVALID_SESSION_HANDLE);
    // GetError and ClearError on VI_NULL address the thread's own record, so only the unopened
    // handle is refused by them.
    if (vi != VI_NULL) {
      EXPECT_EQ(tvorx4n_GetError(vi, &code, sizeof text, text), IVI_ERROR_INVALID_SESSION_HANDLE);
      EXPECT_EQ(tvorx4n_ClearError(vi), IVI_ERROR_INVALID_SESSION_HANDLE);
    }
    // Every refusal is recorded on the thread with the same text.
    EXPECT_EQ(TakeError(VI_NULL).text, "Invalid session handle.");
    EXPECT_EQ(tvorx4n_ClearError(VI_NULL), VI_SUCCESS);
    // After clearing, GetError on VI_NULL succeeds and reports code 0.
    EXPECT_EQ(tvorx4n_GetError(VI_NULL, &code, sizeof text, text), VI_SUCCESS);
    EXPECT_EQ(code, 0);
  }
  // None of these calls created a driver object.
  EXPECT_EQ(Fake().created, 0);
}

}  // namespace

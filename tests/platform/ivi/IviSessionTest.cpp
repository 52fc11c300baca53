/*
 * Tests the session handle API within a single thread: handle issue and reuse, the stored data
 * pointer and attachment, refusal of handles that are not open or outputs that are null, error
 * records kept per session and per thread, and counted locking. The fixture opens one session and
 * clears the thread's error before each test, then disposes of the session afterwards unless the
 * test has already done so and set it to VI_NULL. TakeError reads an error record with a buffer
 * large enough for the text, and handing the text out also clears the record, so each check sees
 * only errors recorded after the previous read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ivi/IviSession.h"

namespace {

// Serves both as the status a refused call returns and as the code it records, as the check after
// the VI_NULL calls shows.
constexpr ViStatus kInvalid = kIviSessionInvalidHandle;

// The calling thread's error (VI_NULL), read and cleared.
struct Recorded {
  ViStatus code;
  std::string text;
};
// The code starts at -1 so that a GetError that never writes it fails the caller's comparison;
// VI_NULL selects the calling thread's record rather than a session's.
Recorded TakeError(ViSession session = VI_NULL) {
  Recorded error{-1, ""};
  std::vector<ViChar> buffer(1024, '#');
  const ViStatus status =
      IviSession_GetError(session, static_cast<ViInt32>(buffer.size()), &error.code, buffer.data());
  EXPECT_EQ(status, VI_SUCCESS);
  error.text = buffer.data();
  return error;
}

// An open session, disposed at the end of the test.
class IviSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(IviSession_New(&session), VI_SUCCESS);
    // Without this, an error left on this thread by an earlier test would show up in the first
    // TakeError() of the next.
    ASSERT_EQ(IviSession_ClearError(VI_NULL), VI_SUCCESS);
  }
  void TearDown() override {
    // Tests that dispose of the fixture's session themselves reset it to VI_NULL; a second Dispose
    // would be refused and fail this expectation.
    if (session != VI_NULL) {
      EXPECT_EQ(IviSession_Dispose(session), VI_SUCCESS);
    }
  }
  ViSession session = VI_NULL;
};

// The set starts with the fixture's handle, so the first loop also catches a clash with it; the
// second loop makes new sessions after 200 were disposed and checks that none of the old handles,
// open or disposed, comes back.
TEST_F(IviSessionTest, HandlesOfOpenSessionsAreDistinctAndADisposedHandleIsNotReused) {
  std::set<ViSession> open{session};
  std::vector<ViSession> made;
  for (int i = 0; i < 200; ++i) {
    ViSession handle = VI_NULL;
    ASSERT_EQ(IviSession_New(&handle), VI_SUCCESS);
    ASSERT_NE(handle, VI_NULL);
    EXPECT_TRUE(open.insert(handle).second) << handle;
    made.push_back(handle);
  }
  // The count covers every open session, including the fixture's, so the test checks the
  // difference of 200 rather than an absolute number.
  const std::size_t count = ivi::OpenSessionCount();
  for (ViSession handle : made) ASSERT_EQ(IviSession_Dispose(handle), VI_SUCCESS);
  EXPECT_EQ(ivi::OpenSessionCount(), count - made.size());
  for (int i = 0; i < 200; ++i) {
    ViSession handle = VI_NULL;
    ASSERT_EQ(IviSession_New(&handle), VI_SUCCESS);
    EXPECT_EQ(open.count(handle), 0u) << "handle " << handle << " came back";
    ASSERT_EQ(IviSession_Dispose(handle), VI_SUCCESS);
  }
}

TEST_F(IviSessionTest, TheDataPointerIsNullAtFirstThenWhatWasStored) {
  // A non-null start value ensures that a GetDataPtr which wrote nothing cannot pass the null
  // check.
  void* data = reinterpret_cast<void*>(1);
  ASSERT_EQ(IviSession_GetDataPtr(session, &data), VI_SUCCESS);
  EXPECT_EQ(data, nullptr);
  int anything = 0;
  ASSERT_EQ(IviSession_SetDataPtr(session, &anything), VI_SUCCESS);
  ASSERT_EQ(IviSession_GetDataPtr(session, &data), VI_SUCCESS);
  EXPECT_EQ(data, &anything);
  // A 32-bit value widened to a pointer comes back whole.
  ASSERT_EQ(IviSession_SetDataPtr(session, reinterpret_cast<void*>(std::uintptr_t{0xFFFFFFFFu})), VI_SUCCESS);
  ASSERT_EQ(IviSession_GetDataPtr(session, &data), VI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data), 0xFFFFFFFFu);
}

// Every function refuses VI_NULL (where it needs a session), a handle never
// handed out and a disposed one, records the refusal with its text for the
// calling thread, and writes nothing.
TEST_F(IviSessionTest, EveryFunctionRefusesAHandleThatIsNotOpen) {
  ViSession disposed = VI_NULL;
  ASSERT_EQ(IviSession_New(&disposed), VI_SUCCESS);
  // Used by this thread before it goes: what a thread found last is no open session once disposed.
  void* used = nullptr;
  ASSERT_EQ(IviSession_GetDataPtr(disposed, &used), VI_SUCCESS);
  ASSERT_EQ(IviSession_GetDataPtrWhenFree(disposed, &used), VI_SUCCESS);
  ASSERT_EQ(IviSession_Dispose(disposed), VI_SUCCESS);
  const struct {
    const char* what;
    ViSession handle;
  } handles[] = {{"disposed", disposed}, {"never handed out", 0xFFFFFFF0u}};
  for (const auto& h : handles) {
    SCOPED_TRACE(h.what);
    // Each output starts with a distinct value, so a refused call that wrote anyway changes one of
    // the checks after the loop.
    void* data = reinterpret_cast<void*>(7);
    ViBoolean hasLock = VI_FALSE;
    ViStatus code = 12345;
    char text[8] = "keep";
    std::shared_ptr<void> attachment;
    // Every call runs while the array is initialised, in this order, before any status is checked;
    // GetError and ClearError with the bad handle are refused as well, so they do not clear the
    // thread's record, and the TakeError below sees the last refusal.
    const struct {
      const char* function;
      ViStatus status;
    } calls[] = {
        {"GetAttachment", IviSession_GetAttachment(h.handle, &attachment)},
        {"GetAttachmentWhenFree", IviSession_GetAttachmentWhenFree(h.handle, &data, &attachment)},
        {"Dispose", IviSession_Dispose(h.handle)},
        {"SetDataPtr", IviSession_SetDataPtr(h.handle, nullptr)},
        {"GetDataPtr", IviSession_GetDataPtr(h.handle, &data)},
        {"GetDataPtrWhenFree", IviSession_GetDataPtrWhenFree(h.handle, &data)},
        {"Lock", IviSession_Lock(h.handle, &hasLock)},
        {"Unlock", IviSession_Unlock(h.handle, &hasLock)},
        {"SetError", IviSession_SetError(h.handle, -1, "lost")},
        {"GetError", IviSession_GetError(h.handle, sizeof text, &code, text)},
        {"ClearError", IviSession_ClearError(h.handle)},
    };
    for (const auto& call : calls) {
      SCOPED_TRACE(call.function);
      EXPECT_EQ(call.status, kInvalid);
    }
    EXPECT_EQ(data, reinterpret_cast<void*>(7));
    EXPECT_EQ(hasLock, VI_FALSE);
    EXPECT_EQ(code, 12345);
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(attachment, nullptr);
    // Refusals go to the calling thread's record (VI_NULL), because the bad handle has no record
    // of its own.
    const Recorded error = TakeError();
    // The cast makes the signed ViStatus compare bit for bit with the unsigned hex literal.
    EXPECT_EQ(static_cast<uint32_t>(error.code), 0xBFFA1190u);
    EXPECT_EQ(error.text, "Invalid session handle.");
  }
  // VI_NULL is no session for the functions that need one.
  void* data = nullptr;
  EXPECT_EQ(IviSession_GetDataPtr(VI_NULL, &data), kInvalid);
  EXPECT_EQ(IviSession_GetDataPtrWhenFree(VI_NULL, &data), kInvalid);
  EXPECT_EQ(IviSession_SetDataPtr(VI_NULL, nullptr), kInvalid);
  EXPECT_EQ(IviSession_Lock(VI_NULL, nullptr), kInvalid);
  EXPECT_EQ(IviSession_Unlock(VI_NULL, nullptr), kInvalid);
  EXPECT_EQ(IviSession_Dispose(VI_NULL), kInvalid);
  // Each refusal replaces the previous one, so only one record is read here.
  EXPECT_EQ(TakeError().code, kInvalid);
}

// The attachment given with a new session comes back from both getters, the
// same object each time; the session lets go of it when disposed, while a
// copy handed out stays its holder's.
TEST_F(IviSessionTest, TheAttachmentStaysWithTheSessionUntilItIsDisposed) {
  const auto given = std::make_shared<int>(42);
  // The weak_ptr counts owners without becoming one, so use_count shows whether the session still
  // holds its copy.
  const std::weak_ptr<int> watched = given;
  // This local shadows the fixture's session, so TearDown disposes of the fixture's session and
  // this one is disposed of at the end of the test.
  ViSession session = VI_NULL;
  ASSERT_EQ(IviSession_NewWithAttachment(&session, given), VI_SUCCESS);
  ASSERT_EQ(IviSession_SetDataPtr(session, reinterpret_cast<void*>(9)), VI_SUCCESS);
  std::shared_ptr<void> got;
  ASSERT_EQ(IviSession_GetAttachment(session, &got), VI_SUCCESS);
  EXPECT_EQ(got, given);
  void* data = nullptr;
  // Emptying got first means a match below can only come from the second getter.
  got.reset();
  ASSERT_EQ(IviSession_GetAttachmentWhenFree(session, &data, &got), VI_SUCCESS);
  EXPECT_EQ(got, given);
  EXPECT_EQ(data, reinterpret_cast<void*>(9));
  // A session made without one has none.
  ViSession plain = VI_NULL;
  ASSERT_EQ(IviSession_New(&plain), VI_SUCCESS);
  // Preset to a non-empty pointer so that only an actual write of an empty attachment passes.
  std::shared_ptr<void> none = given;
  ASSERT_EQ(IviSession_GetAttachment(plain, &none), VI_SUCCESS);
  EXPECT_EQ(none, nullptr);
  ASSERT_EQ(IviSession_Dispose(plain), VI_SUCCESS);

  ASSERT_EQ(IviSession_Dispose(session), VI_SUCCESS);
  // 2 means `given` and `got` and no longer the session: disposing dropped its copy, while the
  // copy handed out stays valid.
  EXPECT_EQ(watched.use_count(), 2) << "the test's and the copy handed out";
  got.reset();
  EXPECT_EQ(*given, 42);
  EXPECT_EQ(watched.use_count(), 1);
}

TEST_F(IviSessionTest, NowhereToWriteIsRefused) {
  // No session exists yet, so the refusal goes to the thread's record; refusals that name an open
  // session go to that session's record, as the TakeError(session) checks show.
  EXPECT_EQ(IviSession_New(nullptr), kIviSessionNullPointer);
  EXPECT_EQ(TakeError().text, "Null pointer passed for the session or data pointer.");
  EXPECT_EQ(IviSession_GetDataPtr(session, nullptr), kIviSessionNullPointer);
  EXPECT_EQ(TakeError(session).code, kIviSessionNullPointer);
  EXPECT_EQ(IviSession_GetDataPtrWhenFree(session, nullptr), kIviSessionNullPointer);
  EXPECT_EQ(TakeError(session).code, kIviSessionNullPointer);
  void* data = nullptr;
  std::shared_ptr<void> attachment;
  EXPECT_EQ(IviSession_NewWithAttachment(nullptr, nullptr), kIviSessionNullPointer);
  EXPECT_EQ(TakeError().code, kIviSessionNullPointer);
  EXPECT_EQ(IviSession_GetAttachment(session, nullptr), kIviSessionNullPointer);
  EXPECT_EQ(TakeError(session).code, kIviSessionNullPointer);
  EXPECT_EQ(IviSession_GetAttachmentWhenFree(session, nullptr, &attachment), kIviSessionNullPointer);
  EXPECT_EQ(TakeError(session).code, kIviSessionNullPointer);
  EXPECT_EQ(IviSession_GetAttachmentWhenFree(session, &data, nullptr), kIviSessionNullPointer);
  EXPECT_EQ(TakeError(session).code, kIviSessionNullPointer);
}

TEST_F(IviSessionTest, ErrorsOfASessionAndOfTheThreadAreKeptApart) {
  EXPECT_EQ(IviSession_SetError(session, -10, "session text"), VI_SUCCESS);
  EXPECT_EQ(IviSession_SetError(VI_NULL, -20, "thread text"), VI_SUCCESS);
  // The thread's record is read first and the session's record is still intact afterwards, so
  // reading one leaves the other alone.
  const Recorded ofThread = TakeError(VI_NULL);
  EXPECT_EQ(ofThread.code, -20);
  EXPECT_EQ(ofThread.text, "thread text");
  const Recorded ofSession = TakeError(session);
  EXPECT_EQ(ofSession.code, -10);
  EXPECT_EQ(ofSession.text, "session text");
}

TEST_F(IviSessionTest, ANewErrorReplacesTheLastAndANullTextIsEmpty) {
  ASSERT_EQ(IviSession_SetError(session, -1, "older"), VI_SUCCESS);
  // The positive code is stored as given, and the null text is stored as an empty string rather
  // than being refused.
  ASSERT_EQ(IviSession_SetError(session, 0x3FFA0065, nullptr), VI_SUCCESS);
  const Recorded error = TakeError(session);
  EXPECT_EQ(error.code, 0x3FFA0065);
  EXPECT_EQ(error.text, "");
}

// The needed size is the length plus the terminator, here 11. Size 0 or no buffer only reports 11
// and clears nothing. A size that is too small gets size-1 characters plus a terminator, returns
// 11 and still clears: size 10 gives "012345678". A negative size writes the whole text.
TEST_F(IviSessionTest, GetErrorFollowsTheBufferRuleAndClearsOnlyWhenItHandsTheTextOut) {
  const std::string text = "0123456789";  // 10 bytes, needs 11
  const struct {
    const char* what;
    ViInt32 size;
    bool buffer;
    ViStatus status;
    std::string written;  // what the buffer holds afterwards ("#" untouched)
    bool cleared;
  } cases[] = {
      {"size query", 0, true, 11, "#", false},
      {"no buffer", 11, false, 11, "", false},
      {"exact fit", 11, true, VI_SUCCESS, text, true},
      {"room to spare", 40, true, VI_SUCCESS, text, true},
      {"one short", 10, true, 11, "012345678", true},
      {"one byte", 1, true, 11, "", true},
      {"caller vouches for room", -1, true, VI_SUCCESS, text, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(IviSession_SetError(session, -7, text.c_str()), VI_SUCCESS);
    std::vector<ViChar> buffer(64, '#');
    ViStatus code = 0;
    // The code is written in every case, even when the status reports only the needed size.
    EXPECT_EQ(IviSession_GetError(session, c.size, &code, c.buffer ? buffer.data() : nullptr), c.status);
    EXPECT_EQ(code, -7);
    if (c.buffer) {
      // "#" marks cases that must leave the buffer untouched, so only its first byte is checked.
      if (c.written == "#") {
        EXPECT_EQ(buffer[0], '#');
      } else {
        EXPECT_EQ(std::string(buffer.data()), c.written);
      }
      // buffer[size] is the first byte beyond what was allowed: with exact fit the text and
      // terminator fill bytes 0 to 10 and byte 11 stays '#'.
      if (c.size > 0) {
        EXPECT_EQ(buffer[static_cast<std::size_t>(c.size)], '#') << "wrote past the size";
      }
    }
    const Recorded after = TakeError(session);
    EXPECT_EQ(after.code, c.cleared ? 0 : -7);
    EXPECT_EQ(after.text, c.cleared ? "" : text);
  }
  // The code may be left out; with nothing recorded the code is 0 and the text empty.
  ASSERT_EQ(IviSession_SetError(session, -3, "x"), VI_SUCCESS);
  ViChar buffer[4];
  // A null code pointer is accepted; handing the text out still clears the record, as the check
  // that follows shows.
  EXPECT_EQ(IviSession_GetError(session, sizeof buffer, nullptr, buffer), VI_SUCCESS);
  EXPECT_STREQ(buffer, "x");
  EXPECT_EQ(TakeError(session).code, 0);
}

TEST_F(IviSessionTest, ClearErrorForgetsTheError) {
  ASSERT_EQ(IviSession_SetError(session, -1, "a"), VI_SUCCESS);
  ASSERT_EQ(IviSession_SetError(VI_NULL, -2, "b"), VI_SUCCESS);
  // Both records were set just before, so each ClearError has something real to reset to code 0.
  EXPECT_EQ(IviSession_ClearError(session), VI_SUCCESS);
  EXPECT_EQ(IviSession_ClearError(VI_NULL), VI_SUCCESS);
  EXPECT_EQ(TakeError(session).code, 0);
  EXPECT_EQ(TakeError(VI_NULL).code, 0);
}

// Holds are counted per thread: two Locks need two Unlocks, and a third Unlock finds none, is
// refused and is recorded for the session.
TEST_F(IviSessionTest, TheHoldingThreadTakesTheLockAgainAndGivesEachHoldBack) {
  ASSERT_EQ(IviSession_Lock(session, nullptr), VI_SUCCESS);
  ASSERT_EQ(IviSession_Lock(session, nullptr), VI_SUCCESS);
  EXPECT_EQ(IviSession_Unlock(session, nullptr), VI_SUCCESS);
  EXPECT_EQ(IviSession_Unlock(session, nullptr), VI_SUCCESS);
  // Every hold is back: one more unlock is refused and recorded for the session.
  EXPECT_EQ(IviSession_Unlock(session, nullptr), kIviSessionNotLocked);
  EXPECT_EQ(TakeError(session).text, "The session is not locked by the calling thread.");
}

// With the flag clear, Lock takes a hold and sets the flag; with it set, Lock takes nothing.
// Unlock with the flag set gives one hold back and clears the flag, and with it clear it gives
// nothing back. Trace: one hold, none added, one given back; the refused Unlock with nullptr
// proves the count is zero.
TEST_F(IviSessionTest, TheCallerHasLockFlagMakesLockAndUnlockTakeAndGiveOneHoldOnly) {
  ViBoolean hasLock = VI_FALSE;
  ASSERT_EQ(IviSession_Lock(session, &hasLock), VI_SUCCESS);
  EXPECT_EQ(hasLock, VI_TRUE);
  // Set: no second hold.
  ASSERT_EQ(IviSession_Lock(session, &hasLock), VI_SUCCESS);
  ASSERT_EQ(IviSession_Unlock(session, &hasLock), VI_SUCCESS);
  EXPECT_EQ(hasLock, VI_FALSE);
  // Clear: nothing to give back, and nothing is refused.
  EXPECT_EQ(IviSession_Unlock(session, &hasLock), VI_SUCCESS);
  EXPECT_EQ(IviSession_Unlock(session, nullptr), kIviSessionNotLocked);
  // Any non-zero flag counts as set.
  hasLock = 2;
  // With the flag at 2, Lock takes no hold, so the Unlock that follows finds none.
  EXPECT_EQ(IviSession_Lock(session, &hasLock), VI_SUCCESS);
  EXPECT_EQ(IviSession_Unlock(session, nullptr), kIviSessionNotLocked);
}

TEST_F(IviSessionTest, ADisposedSessionIsGoneWhileItsLockWasHeld) {
  ASSERT_EQ(IviSession_Lock(session, nullptr), VI_SUCCESS);
  // Dispose succeeds even while this thread holds the lock, and the handle is invalid from then
  // on; resetting it stops TearDown from disposing of it again.
  ASSERT_EQ(IviSession_Dispose(session), VI_SUCCESS);
  EXPECT_EQ(IviSession_Unlock(session, nullptr), kInvalid);
  session = VI_NULL;
}

}  // namespace

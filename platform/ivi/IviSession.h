// The IVI shared C session library: session handles with a data pointer, a
// lock and the last error, for the IVI-C function library. Every function is
// safe to call from any thread and returns a ViStatus, 0 on success.
//
// Handles. IviSession_New hands out 32-bit handles from a counter that skips
// 0 and every handle still open, so a handle is never given to two open
// sessions, and a disposed handle comes back only after the counter has
// wrapped past it (2^32 - 1 sessions later).
//
// Statuses of the library's own:
//   kIviSessionInvalidHandle (0xBFFA1190) "Invalid session handle."
//       the handle is VI_NULL, was never handed out or was disposed (also for
//       a session disposed while the caller waited for its lock);
//   kIviSessionNotLocked (0xBFFF009C) "The session is not locked by the calling thread."
//       Unlock by a thread that holds no client lock on the session (VISA's
//       VI_ERROR_SESN_NLOCKED);
//   kIviSessionNullPointer (0xBFFA0058) "Null pointer passed for the session or data pointer."
//       IviSession_New or IviSession_GetDataPtr given nowhere to write;
//   kIviSessionOutOfMemory (0xBFFA0056) "Could not allocate necessary memory."
// A function that fails with one of them records it with its text, against
// the session when the handle is open, else against VI_NULL.
//
// The last error. Each open session keeps one error: a status and a text.
// VI_NULL stands for the calling thread: each thread has an error of its own
// under VI_NULL (as IVI-3.2 keeps the error of a call that has no session),
// which no other thread sees or clears. A new error replaces the one before.
// GetError hands the error out and clears it, unless the call only asks for
// the size (buffer size 0 or no buffer), as IVI-3.2's GetError does.
//
// The lock. Each session has one lock, held by one thread at a time. The
// holding thread may take it again; it is free once every hold of that
// thread is given back. A thread takes a hold in two ways: IviSession_Lock
// (a client's lock, which it may keep across any number of calls, given back
// by IviSession_Unlock), and a lookup made within a call scope
// (ivi::CCallScope), which holds the session until the call's outermost scope
// ends. Another thread's Lock, and its lookups, wait while the lock is held
// (or until the session is disposed), so a client's lock waits for the calls
// that other threads have under way on the session, and keeps out those they
// start.
// Threads that wait are served in the order they began to wait: a thread
// that gives the lock back and asks again at once comes after those already
// waiting, so a wait lasts at most as long as the holds under way and those
// of the threads waiting before it. A lookup outside a call scope waits its
// turn too, then goes on without holding anything, and so do the lookups
// waiting right behind it.
// A lock belongs to the thread that took it, known by a number that no other
// thread of the process ever has (not by its system identifier, which the
// next new thread may get); when a thread ends, the client locks it still
// holds are given back as Unlock gives them back.
// callerHasLock (may be null) is IVI-3.2's convenience flag: Lock with
// *callerHasLock true does nothing, else it locks and sets the flag true;
// Unlock with *callerHasLock false does nothing, else it gives one hold back
// and sets the flag false. A guard that passes its own flag to both thus
// never gives back a hold it did not take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/com/Exceptions.h"
#include "platform/ivi/VisaTypes.h"
#include "platform/os/HotPath.h"

inline constexpr ViStatus kIviSessionInvalidHandle = static_cast<ViStatus>(0xBFFA1190u);
inline constexpr ViStatus kIviSessionNotLocked = static_cast<ViStatus>(0xBFFF009Cu);
inline constexpr ViStatus kIviSessionNullPointer = static_cast<ViStatus>(0xBFFA0058u);
inline constexpr ViStatus kIviSessionOutOfMemory = static_cast<ViStatus>(0xBFFA0056u);

// A new open session in *session: no data pointer (null), no error, unlocked.
[[nodiscard]] ViStatus IviSession_New(ViSession* session) noexcept;
// Ends the handle. A thread waiting for its lock returns kIviSessionInvalidHandle.
[[nodiscard]] ViStatus IviSession_Dispose(ViSession session) noexcept;

// The session's data pointer: stored as given, handed back as stored.
[[nodiscard]] ViStatus IviSession_SetDataPtr(ViSession session, void* data) noexcept;
[[nodiscard]] ViStatus IviSession_GetDataPtr(ViSession session, void** data) noexcept;
// The data pointer once the calling thread may use the session: it waits
// while another thread holds the session's lock; within a call scope it then
// holds the session for the rest of the call, outside one it holds nothing.
// The statuses and errors are those of IviSession_Lock and
// IviSession_GetDataPtr.
[[nodiscard]] ViStatus IviSession_GetDataPtrWhenFree(ViSession session, void** data) noexcept;

// IviSession_GetDataPtrWhenFree without the data pointer: the calling thread
// may use the session once it returns 0 (and holds it within a call scope).
[[nodiscard]] ViStatus IviSession_EnterWhenFree(ViSession session) noexcept;

// A session made with an attachment: an object the user of the library keeps
// with the session, given once and never replaced, shared: the session's copy
// goes once it is disposed and no call on it is under way; a copy handed out
// lives as long as its holder keeps it.
// IviSession_GetAttachment hands back a copy at once;
// IviSession_GetAttachmentWhenFree waits as IviSession_GetDataPtrWhenFree
// does and hands back the data pointer and a copy of the attachment. A
// session made by IviSession_New has a null attachment.
[[nodiscard]] ViStatus IviSession_NewWithAttachment(ViSession* session,
                                                    std::shared_ptr<void> attachment) noexcept;
[[nodiscard]] ViStatus IviSession_GetAttachment(ViSession session,
                                                std::shared_ptr<void>* attachment) noexcept;
[[nodiscard]] ViStatus IviSession_GetAttachmentWhenFree(ViSession session, void** data,
                                                        std::shared_ptr<void>* attachment) noexcept;
// Waits as IviSession_GetAttachmentWhenFree does, then lets visit look at the
// attachment (null for none) while the call lasts, without a copy of it. The
// statuses and errors are those of IviSession_GetAttachmentWhenFree.
using IviSessionVisit = void (*)(const void* attachment, void* context) noexcept;
[[nodiscard]] ViStatus IviSession_VisitAttachmentWhenFree(ViSession session, IviSessionVisit visit,
                                                          void* context) noexcept;
// A count that every change able to alter the answer of a *WhenFree call
// moves on (a session disposed, a client's lock taken or given back), each
// after its change; the holds of call scopes do not move it. A thread that reads it, then has such a call
// succeed, gets the same answer again, with the same attachment, for as long
// as the count reads the same.
ORX_HOT_PATH [[nodiscard]] std::uint64_t IviSession_StateCount() noexcept;

// Takes and gives back one hold of the session's lock (see the header comment).
[[nodiscard]] ViStatus IviSession_Lock(ViSession session, ViBoolean* callerHasLock) noexcept;
[[nodiscard]] ViStatus IviSession_Unlock(ViSession session, ViBoolean* callerHasLock) noexcept;

// Records code and a copy of text (null: empty) as the error of the session,
// or of the calling thread for VI_NULL.
[[nodiscard]] ViStatus IviSession_SetError(ViSession session, ViStatus code, const ViChar* text) noexcept;
// The recorded error: *code (when code is not null) and the text by the IVI-C
// buffer rule: with no buffer or a buffer size of 0 nothing is written and the
// result is the size the text needs (its length + 1); a negative size means
// the caller vouches for room for the whole text; a text that fits is copied
// with its NUL and the result is 0; a longer one is cut to bufferSize - 1
// bytes and a NUL, and the result is the size it needs. With no error
// recorded the code is 0 and the text empty. On an unknown handle nothing is
// written.
[[nodiscard]] ViStatus IviSession_GetError(ViSession session, ViInt32 bufferSize, ViStatus* code,
                                           ViChar description[]) noexcept;
// Clears the recorded error of the session, or of the calling thread for VI_NULL.
[[nodiscard]] ViStatus IviSession_ClearError(ViSession session) noexcept;

namespace ivi {

// One exported call of the calling thread, for as long as its outermost scope
// lives: every *WhenFree lookup made meanwhile holds the session it found
// (once per session), and the holds are given back when the outermost scope
// ends. A call thus runs whole or not at all between another thread's
// IviSession_Lock and IviSession_Unlock, and no other thread's call runs
// within it. Scopes nest; each is ended on the thread that made it. The
// thread's cancellation waits until the scope ends (com::CNoCancelScope).
class CCallScope {
 public:
  CCallScope() noexcept;
  ~CCallScope();
  CCallScope(const CCallScope&) = delete;
  CCallScope& operator=(const CCallScope&) = delete;

 private:
  com::CNoCancelScope m_noCancel;
};

// The number of open sessions (for checks that nothing was left behind).
std::size_t OpenSessionCount() noexcept;

// The number of threads waiting for the session's lock (0 for a handle that
// is not open), for checks of who waits.
std::size_t WaitingThreadCount(ViSession session) noexcept;

}  // namespace ivi

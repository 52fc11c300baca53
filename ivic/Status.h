// IVI-C statuses: the conversion of the driver's HRESULTs into ViStatus
// values, the texts of the statuses, and the recording of an error against a
// session (IviSession_SetError), all from the one list include/tvorx4n_status.def.
//
// Recording. A failing COM member leaves its text as the thread's COM error
// information; the conversion takes that text and records it with the status,
// so it must run right after the call, on the same thread. A failure status
// for which the thread holds no text is recorded with the status's own text
// (empty for VI_ERROR), so that tvorx4n_GetError never shows an older error
// as the current one. A warning without a text leaves the recorded error as
// it was. S_OK, and a success code outside the list, record nothing and leave
// the thread's error information.
//
// Insertions. A text that a caller reads never holds an unfilled "%1": a
// status whose text has insertions is recorded with them filled in from what
// the call knows (ivic::SetFilledError), and a listed failure that comes back
// without a text and with insertions the call cannot fill gets a text of its
// own. Only GetStatusText (and tvorx4n_error_message through it) gives the
// list's words as they stand.
//
// I/O failures. The VISA statuses of an I/O timeout and of a lost connection
// (VI_ERROR_TMO, VI_ERROR_CONN_LOST and VI_ERROR_IO as HRESULTs) become
// TVORX4N_ERROR_IO_TIMEOUT and TVORX4N_ERROR_IO_GENERAL, with the I/O layer's
// text: the statuses the C header offers for them.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "include/tvorx4n.h"
#include "platform/com/Types.h"
#include "platform/ivi/IviSession.h"
#include "platform/ivi/VisaTypes.h"
#include "platform/os/HotPath.h"

namespace ivic {

// One status of the list.
struct StatusRow {
  ViStatus status;
  bool fromHResult;  // whether an HRESULT becomes this status
  HRESULT hresult;   // that HRESULT (0 when none)
  std::string_view text;
};

// Every row of the list, in its order.
std::span<const StatusRow> StatusRows() noexcept;

}  // namespace ivic

// The status that hr becomes, recording the thread's COM error text (taken
// from the thread) against session (VI_NULL: the calling thread). S_OK gives
// 0; an HRESULT of the list its status (the listed warnings keep theirs); an
// I/O timeout TVORX4N_ERROR_IO_TIMEOUT and a lost connection
// TVORX4N_ERROR_IO_GENERAL; any other success code (S_FALSE, the rest of a
// reply left unread) 0, recording nothing; any other failure VI_ERROR
// (0x80000000).
[[nodiscard]] ViStatus IviCStatusFromHResult(ViSession session, HRESULT hr) noexcept;
// Records status with text (null: empty) against session; returns status.
ViStatus IviCSetError(ViSession session, ViStatus status, const char* text) noexcept;
// Records status with the description of the thread's COM error information
// (taken from the thread) when there is one; see the header comment for a
// status without one. Returns status.
ViStatus IviCSetErrorFromErrorInfo(ViSession session, ViStatus status) noexcept;
// IviCSetErrorFromErrorInfo(session, VI_ERROR); returns VI_ERROR. hr is not kept.
ViStatus IviCSetUnmappedError(ViSession session, HRESULT hr) noexcept;
// The text of the status, as listed ("%1" and the like unfilled), or "" for a
// status outside the list. The text lives as long as the program.
const char* GetStatusText(ViStatus status) noexcept;

namespace ivic {

// IviCStatusFromHResult for a call of the exported function `function`
// ("tvorx4n_QueryWait"), which fills the insertion that names the function
// when the failure comes without a text.
ORX_HOT_PATH [[nodiscard]] ViStatus StatusFromHResultOf(ViSession session, HRESULT hr,
                                                        std::string_view function) noexcept;

// text with "%1" to "%9" replaced by the insertions in order ("%N" past the
// last insertion stays as it is).
[[nodiscard]] std::string FillInsertions(std::string_view text,
                                         std::initializer_list<std::string_view> insertions);

// Records status with its listed text, its insertions filled in order;
// returns status.
ViStatus SetFilledError(ViSession session, ViStatus status,
                        std::initializer_list<std::string_view> insertions) noexcept;

// The status of a call that also copied out what it got (a text, an array):
// the call's when it is not 0, else the copy's, a copy that failed recorded
// against session with the copy status's own text, so that no older error
// stands as the current one.
[[nodiscard]] ViStatus WithCopy(ViSession session, ViStatus status, ViStatus copied) noexcept;

}  // namespace ivic

// The status for the exception being handled, recorded against session:
// IVI_ERROR_OUT_OF_MEMORY for an allocation failure, the converted HRESULT
// for an exception that carries one, else VI_ERROR. Call it in a catch block.
ViStatus IviCStatusFromCurrentException(ViSession session) noexcept;

// Runs body (returning a ViStatus) so that no exception leaves it: an
// exception becomes its status (IviCStatusFromCurrentException). Every
// exported function runs its work through it (or through ivic::Call), as one
// call: the sessions its lookups find stay held until it returns
// (ivi::CCallScope), so a client's session lock never splits it.
template <class Body>
ViStatus IviCGuarded(ViSession session, Body&& body) noexcept {
  const ivi::CCallScope call;
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return IviCStatusFromCurrentException(session);
  }
}

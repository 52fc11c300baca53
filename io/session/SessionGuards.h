// The two rules every session operation follows, each written once:
// - TimeoutGuard: an operation's timeout argument is set for the operation
//   and the previous timeout comes back on every path out of it.
// - RunPolled: a polling form runs its NoPoll twin and, when the twin
//   succeeded and the message is complete, the instrument-status poll.
#pragma once

#include <cstdint>
#include <utility>

#include "io/engine/IoInterfaces.h"

namespace orx {

// Sets `timeout` on the session for the guard's scope when it is greater than
// kIoKeepTimeout (-1 included). When the current timeout cannot be read, the
// operation runs under it unchanged; when it was read, it is set back in the
// destructor, whatever the operation's result (or an exception).
// The guard also marks the operation, so that the outermost one fixes the
// deadline that every transport read and write within it shares (Session is
// CIoSession or a class derived from it: EnterCall, LeaveCall).
template <class Session>
class TimeoutGuard {
 public:
  TimeoutGuard(Session& session, int32_t timeout) noexcept : m_session(session) {
    // Nearly every operation keeps the session's timeout: that case stays
    // inline, the one that sets a timeout is a call of its own.
    if (timeout > kIoKeepTimeout) SetFor(timeout);
    session.EnterCall();
  }
  TimeoutGuard(const TimeoutGuard&) = delete;
  TimeoutGuard& operator=(const TimeoutGuard&) = delete;
  ~TimeoutGuard() {
    m_session.LeaveCall();
    if (m_restore) (void)m_session.SetTimeout(m_saved);
  }

 private:
  [[gnu::noinline]] void SetFor(int32_t timeout) noexcept {
    if (SUCCEEDED(m_session.GetTimeout(&m_saved))) {
      m_restore = true;
      // A timeout the transport refuses leaves the old one in force; the
      // operation's own result tells the caller what happened.
      (void)m_session.SetTimeout(timeout);
    }
  }

  Session& m_session;
  int32_t m_saved = 0;
  bool m_restore = false;
};

// Runs twin(); when it succeeded and `completes` is true, returns the result
// of the session's status poll instead. A failed twin is returned unpolled.
template <class Twin>
[[nodiscard]] HRESULT RunPolled(IIoSession& session, bool completes, Twin&& twin) {
  const HRESULT hr = std::forward<Twin>(twin)();
  if (FAILED(hr) || !completes) return hr;
  return session.PollInstrumentErrors();
}

}  // namespace orx

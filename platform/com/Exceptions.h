// The one funnel from C++ exceptions back to HRESULTs. No exception leaves a
// COM method, an exported function or a destructor: each catches at its edge
// and returns HResultFromCurrentException(), or runs its body through Guarded.
#pragma once

#include <pthread.h>

#include <exception>

#include "platform/com/Types.h"

namespace com {

// An exception that carries an HRESULT.
class HResultError : public std::exception {
 public:
  explicit HResultError(HRESULT hr) noexcept : m_hr(hr) {}
  [[nodiscard]] HRESULT Result() const noexcept { return m_hr; }
  const char* what() const noexcept override { return "HRESULT exception"; }

 private:
  HRESULT m_hr;
};

// The HRESULT for the exception being handled: std::bad_alloc gives
// E_OUTOFMEMORY, an HResultError its HRESULT, anything else E_UNEXPECTED.
// Call it only inside a catch block.
[[nodiscard]] HRESULT HResultFromCurrentException() noexcept;

// Defers the calling thread's POSIX cancellation for the scope's length;
// scopes nest. A cancellation acts by unwinding the thread's stack, which
// cannot pass a catch-all (it would be swallowed) or a noexcept function:
// the process would end. Each call of the library therefore keeps it off
// while it runs, waits for a session or the instrument included; it then
// acts at the thread's next cancellation point after the call returned.
class CNoCancelScope {
 public:
  CNoCancelScope() noexcept { (void)::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_old); }
  ~CNoCancelScope() { (void)::pthread_setcancelstate(m_old, nullptr); }
  CNoCancelScope(const CNoCancelScope&) = delete;
  CNoCancelScope& operator=(const CNoCancelScope&) = delete;

 private:
  int m_old = PTHREAD_CANCEL_ENABLE;
};

// Runs body; an exception becomes its HRESULT, handed to onFailure (which
// may report it) whose result is returned. Cancellation waits until it
// returns (CNoCancelScope).
template <class Body, class OnFailure>
[[nodiscard]] HRESULT Guarded(Body&& body, OnFailure&& onFailure) noexcept {
  const CNoCancelScope noCancel;
  try {
    return body();
  } catch (...) {
    return onFailure(HResultFromCurrentException());
  }
}

template <class Body>
[[nodiscard]] HRESULT Guarded(Body&& body) noexcept {
  return Guarded(static_cast<Body&&>(body), [](HRESULT hr) noexcept { return hr; });
}

}  // namespace com

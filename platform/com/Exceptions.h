// The one funnel from C++ exceptions back to HRESULTs. No exception leaves a
// COM method, an exported function or a destructor: each catches at its edge
// and returns HResultFromCurrentException(), or runs its body through Guarded.
#pragma once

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

// Runs body; an exception becomes its HRESULT, handed to onFailure (which
// may report it) whose result is returned.
template <class Body, class OnFailure>
[[nodiscard]] HRESULT Guarded(Body&& body, OnFailure&& onFailure) noexcept {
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

// An exception that carries an HRESULT, and the one place where exceptions
// become HRESULTs again.
//
// Framework operations that cannot return their failure (an empty call-context
// stack, an allocation failure inside a lookup) throw; every COM method body
// and exported function catches at its edge and returns
// HResultFromCurrentException(), so no exception leaves the module.
#pragma once

#include <exception>

#include "platform/com/Types.h"

namespace orx {

class CHResultException : public std::exception {
 public:
  explicit CHResultException(HRESULT hr) noexcept : m_hr(hr) {}
  HRESULT Result() const noexcept { return m_hr; }
  const char* what() const noexcept override { return "HRESULT exception"; }

 private:
  HRESULT m_hr;
};

[[noreturn]] inline void ThrowHResult(HRESULT hr) {
  throw CHResultException(hr);
}

// Throws a failure; a success code passes.
inline void ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) ThrowHResult(hr);
}

// The HRESULT for the exception being handled: std::bad_alloc gives
// E_OUTOFMEMORY, a CHResultException its HRESULT, anything else E_UNEXPECTED.
// Call it only inside a catch block.
HRESULT HResultFromCurrentException() noexcept;

}  // namespace orx

// An exception that carries an HRESULT (platform/com/Exceptions.h holds the
// funnel back to HRESULTs).
//
// Framework operations that cannot return their failure (an empty call-context
// stack, an allocation failure inside a lookup) throw; every COM method body
// and exported function catches at its edge and returns
// HResultFromCurrentException(), so no exception leaves the module.
#pragma once

#include "platform/com/Exceptions.h"

namespace orx {

using CHResultException = com::HResultError;
using com::HResultFromCurrentException;

[[noreturn]] inline void ThrowHResult(HRESULT hr) {
  throw CHResultException(hr);
}

// Throws a failure; a success code passes.
inline void ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) ThrowHResult(hr);
}

}  // namespace orx

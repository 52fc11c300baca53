// GoogleTest matchers for HRESULTs and the thread's COM error information.
#pragma once

#include <gmock/gmock.h>

#include <cstdio>
#include <string>

#include "platform/com/Types.h"

namespace orxtest {

// "0x80070057" for printing HRESULTs in failure messages.
std::string HexHr(HRESULT hr);

MATCHER(Succeeds, "succeeds") {
  if (SUCCEEDED(arg)) return true;
  *result_listener << "which is " << HexHr(arg);
  return false;
}

MATCHER_P(FailsWithCode, hr, "fails with " + HexHr(hr)) {
  if (arg == hr) return true;
  *result_listener << "which is " << HexHr(arg);
  return false;
}

}  // namespace orxtest

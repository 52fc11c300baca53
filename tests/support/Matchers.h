// GoogleTest matchers for HRESULTs and the thread's COM error information.
#pragma once

#include <gmock/gmock.h>

#include <cstdio>
#include <string>

#include "platform/com/ErrorInfo.h"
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

// The call returned hr and left no error information on the thread.
MATCHER_P(FailsBare, hr, "fails with " + HexHr(hr) + " and no error information") {
  if (arg != hr) {
    *result_listener << "which is " << HexHr(arg);
    return false;
  }
  const std::string text = com::PeekErrorDescription();
  if (text.empty()) return true;
  *result_listener << "which left the description \"" << text << "\"";
  return false;
}

// The call returned hr and left error information on the thread whose
// description matches `description` (a string or a matcher such as
// HasSubstr); the error object is read without taking it from the thread.
MATCHER_P2(FailsWith, hr, description,
           "fails with " + HexHr(hr) + " and a description that " +
               ::testing::DescribeMatcher<std::string>(description)) {
  if (arg != hr) {
    *result_listener << "which is " << HexHr(arg);
    return false;
  }
  const std::string text = com::PeekErrorDescription();
  *result_listener << "whose description is \"" << text << "\"";
  return ::testing::ExplainMatchResult(description, text, result_listener);
}

}  // namespace orxtest

// The own hooks of the input's function, switch and cut-off timer (rows in FunctionMembers.h).
//
// The instrument knows five mode keywords and, for CC and CR, a separate +CV option; the seven values of
// TorvaneOrx4nFunctionEnum map onto them through one table, both ways. Commands that a hook builds are
// written as they stand (never run through the format engine), each as one message that the session ends
// with its write terminator, and are followed by the status poll. The cut-off timer never reaches the
// instrument by itself: it rides on the switch command while it is not 0.
#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "framework/error/MessageTable.h"
#include "framework/member/MemberReply.h"
#include "input/TorvaneOrx4nInput.h"
#include "io/engine/IoInterfaces.h"
#include "platform/os/Text.h"

namespace {

struct FunctionMode {
  TorvaneOrx4nFunctionEnum value;
  std::string_view keyword;  // the instrument's mode keyword
  int cvOption;              // 0 off, 1 on, -1 not sent and any read back
  std::string_view command;  // what put_Function writes; the session ends the message
};

// clang-format off
constexpr std::array kFunctionModes{
    FunctionMode{TorvaneOrx4nFunctionModeCC,   "CC",  0,  "FUNC CC;FUNC:CVOP 0"},
    FunctionMode{TorvaneOrx4nFunctionModeCR,   "CR",  0,  "FUNC CR;FUNC:CVOP 0"},
    FunctionMode{TorvaneOrx4nFunctionModeCV,   "CV",  -1, "FUNC CV"},
    FunctionMode{TorvaneOrx4nFunctionModeCP,   "CP",  -1, "FUNC CP"},
    FunctionMode{TorvaneOrx4nFunctionModeCCCV, "CC",  1,  "FUNC CC;FUNC:CVOP 1"},
    FunctionMode{TorvaneOrx4nFunctionModeCRCV, "CR",  1,  "FUNC CR;FUNC:CVOP 1"},
    FunctionMode{TorvaneOrx4nFunctionModeARB,  "ARB", -1, "FUNC ARB"},
};
// clang-format on

// The mode and its +CV option in one exchange; the reply is "<keyword>;<option>".
constexpr const char* kFunctionQuery = "FUNC?;FUNC:CVOP?";
constexpr const char* kFunctionFormat = "%$C[^;];%d";
constexpr const char* kInputQuery = "INP?";
// The longest part of an unexpected reply that an error text quotes.
constexpr std::size_t kQuotedReplyMax = 32;

const FunctionMode* FindMode(TorvaneOrx4nFunctionEnum value) {
  for (const FunctionMode& mode : kFunctionModes)
    if (mode.value == value) return &mode;
  return nullptr;
}

// The value of a mode keyword with its +CV option; null for a keyword the instrument does not send.
const FunctionMode* FindMode(std::string_view keyword, int32_t cvOption) {
  for (const FunctionMode& mode : kFunctionModes) {
    if (mode.keyword != keyword) continue;
    if (mode.cvOption < 0 || (mode.cvOption != 0) == (cvOption != 0)) return &mode;
  }
  return nullptr;
}

// The session the hooks talk through; NotInitialized (12) when the input reaches none.
IIoSession* SessionOf(TorvaneOrx4nInput& input, HRESULT& hr) {
  IIoSession* session = input.GetVisaComSession();
  hr = session ? S_OK : input.ReportError(orx::kMsgNotInitialized);
  return session;
}

}  // namespace

HRESULT TorvaneOrx4nInput::Input_get_Enabled(VARIANT_BOOL* val) {
  HRESULT hr = S_OK;
  IIoSession* session = SessionOf(*this, hr);
  if (!session) return hr;
  int32_t state = 0;
  hr = orx::QueryReply(*this, *session, kInputQuery, "%d", {&state}, true);
  if (SUCCEEDED(hr)) *val = state != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return hr;
}

HRESULT TorvaneOrx4nInput::Input_put_Enabled(VARIANT_BOOL val) {
  HRESULT hr = S_OK;
  IIoSession* session = SessionOf(*this, hr);
  if (!session) return hr;
  // Any value other than VARIANT_FALSE switches on, as the keyword tables read a VARIANT_BOOL.
  std::string command = val != VARIANT_FALSE ? "INP 1" : "INP 0";
  if (CutoffTimer != 0) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, CutoffTimer).ptr;
    command += ',';
    command.append(digits, end);
  }
  return session->WriteString(command, true, kIoKeepTimeout);
}

HRESULT TorvaneOrx4nInput::Input_get_Function(TorvaneOrx4nFunctionEnum* val) {
  HRESULT hr = S_OK;
  IIoSession* session = SessionOf(*this, hr);
  if (!session) return hr;
  std::string keyword;
  int32_t cvOption = 0;
  hr = orx::QueryReply(*this, *session, kFunctionQuery, kFunctionFormat, {&keyword, &cvOption}, true);
  if (FAILED(hr)) return hr;
  const std::string_view word = os::TrimBlanksAndNewlines(keyword);
  if (const FunctionMode* mode = FindMode(word, cvOption)) {
    *val = mode->value;
    return hr;
  }
  std::string quoted(word.substr(0, kQuotedReplyMax));
  if (word.size() > kQuotedReplyMax) quoted += "...";
  const std::string extra = "Unexpected value '" + quoted + "' for enum 'TorvaneOrx4nFunctionEnum'.";
  return ReportErrorWithInfo(orx::kMsgUnexpectedResponse, extra.c_str());
}

HRESULT TorvaneOrx4nInput::Input_put_Function(TorvaneOrx4nFunctionEnum val) {
  const FunctionMode* mode = FindMode(val);
  if (!mode) return ReportInvalidLong("put_Function", "val", static_cast<int32_t>(val));
  HRESULT hr = S_OK;
  IIoSession* session = SessionOf(*this, hr);
  if (!session) return hr;
  return session->WriteString(std::string(mode->command), true, kIoKeepTimeout);
}

HRESULT TorvaneOrx4nInput::Input_get_CutoffTimer(int32_t* val) {
  *val = CutoffTimer;
  return S_OK;
}

HRESULT TorvaneOrx4nInput::Input_put_CutoffTimer(int32_t val) {
  CutoffTimer = val;
  return S_OK;
}

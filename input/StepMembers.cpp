// The own hooks of the steps of the selected sequence program (ITorvaneOrx4nStep).
#include "input/StepMembers.h"

#include <string>
#include <string_view>

#include "framework/error/MessageTable.h"
#include "framework/member/MemberReply.h"
#include "input/TorvaneOrx4nInput.h"
#include "io/engine/FormattedIo.h"
#include "io/engine/IoInterfaces.h"
#include "platform/os/Text.h"

namespace {

using namespace orx::input::step;

// Runs f with the driver's session and the selected step: kNoStepSelected while none is selected;
// NotInitialized (12) when the input reaches no session.
template <class F>
HRESULT WithStep(TorvaneOrx4nInput& input, F f) {
  // SelectedStep 0 marks that no step is selected, since Step_Select stores only numbers from 1
  // up. It is checked before the session, so when no step is selected a missing session is not the
  // error reported.
  if (input.SelectedStep == 0) return RefuseNoStep(input);
  IIoSession* session = input.GetVisaComSession();
  if (!session) return input.ReportError(orx::kMsgNotInitialized);
  // f gets the session and the step number, and each caller places the step first in its command
  // arguments.
  return f(*session, input.SelectedStep);
}

// The step fills the query template and the reply's number is read with kNumberFormat. *val is
// written only on success, so a failed query leaves the caller's value unchanged.
HRESULT QueryStepNumber(TorvaneOrx4nInput& input, std::string_view query, double* val) {
  return WithStep(input, [&](IIoSession& session, int32_t step) {
    double read = 0;
    const HRESULT hr = orx::QueryReply(input, session, query, kNumberFormat, {step, &read}, false);
    if (SUCCEEDED(hr)) *val = read;
    return hr;
  });
}

// The step number goes first and the value second into the write template; for example, step 3 and
// 2.5 both fill the format in that order.
HRESULT WriteStepNumber(TorvaneOrx4nInput& input, std::string_view format, double val) {
  return WithStep(input, [&](IIoSession& session, int32_t step) {
    return session.PrintfNoFlush(std::string(format), {step, val});
  });
}

// Any nonzero val picks the on template: VARIANT_TRUE (-1) or any other nonzero value sends on,
// and only 0 sends off.
HRESULT WriteChoice(TorvaneOrx4nInput& input, VARIANT_BOOL val, std::string_view on, std::string_view off) {
  return WithStep(input, [&](IIoSession& session, int32_t step) {
    return session.Printf(std::string(val ? on : off), {step});
  });
}

// E_INVALIDARG for a step number outside 1 to count, naming both; counted: the count was asked.
HRESULT RefuseStepNumber(TorvaneOrx4nInput& input, int32_t number, int32_t count, bool counted) {
  // For example, Step_Select(7) on a program with five steps ends the text with "the selected
  // program has steps 1 to 5.", while Step_Select(0) is refused before the count is asked and gets
  // the generic sentence.
  std::string text = "TorvaneOrx4n: Step number " + std::to_string(number) + " is out of range: ";
  if (!counted)
    text += "steps are numbered from 1 to the step count of the selected program.";
  else if (count < 1)
    text += "the selected program has no steps.";
  else
    text += "the selected program has steps 1 to " + std::to_string(count) + ".";
  return input.ReportHResult(E_INVALIDARG, text);
}

}  // namespace

// The simulated text is chosen because Step_Select keeps nothing while simulating. SelectedStep
// then stays as it was, and if it is 0, every member routed through WithStep is refused here.
HRESULT orx::input::step::RefuseNoStep(CNode& input) {
  return input.ReportHResult(kNoStepSelected,
                             std::string(input.GetSimulate() ? kNoStepSimulatedText : kNoStepText));
}

HRESULT TorvaneOrx4nInput::Step_Select(int32_t StepNumber) {
  // While simulating the instrument's step count is unknown: nothing is kept.
  if (GetSimulate()) return S_OK;
  // Numbers below 1 are refused before any exchange; count 0 with counted false selects the
  // sentence that names no count.
  if (StepNumber < 1) return RefuseStepNumber(*this, StepNumber, 0, false);
  IIoSession* session = GetVisaComSession();
  if (!session) return ReportError(orx::kMsgNotInitialized);
  int32_t count = 0;
  // The step count is asked anew on every Select, so the bound follows the program selected on the
  // instrument at that moment.
  const HRESULT hr = orx::QueryReply(*this, *session, kStepCountQuery, "%d", {&count}, true);
  if (FAILED(hr)) return hr;
  // A program with no steps answers 0, so every number fails here and the text says the program
  // has no steps.
  if (StepNumber > count) return RefuseStepNumber(*this, StepNumber, count, true);
  // SelectedStep changes only after every check passes; a refused or failed Select keeps the
  // previous selection.
  SelectedStep = StepNumber;
  return hr;
}

HRESULT TorvaneOrx4nInput::Step_get_Enabled(VARIANT_BOOL* val) {
  return WithStep(*this, [&](IIoSession& session, int32_t step) {
    int32_t on = 0;
    const HRESULT hr = orx::QueryReply(*this, session, kEnabledQuery, "%d", {step, &on}, true);
    // The instrument answers a number, and any nonzero reply reads as VARIANT_TRUE.
    if (SUCCEEDED(hr)) *val = on != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
  });
}

HRESULT TorvaneOrx4nInput::Step_put_Enabled(VARIANT_BOOL val) {
  return WriteChoice(*this, val, kEnabledOn, kEnabledOff);
}

HRESULT TorvaneOrx4nInput::Step_get_Ramp(VARIANT_BOOL* val) {
  return WithStep(*this, [&](IIoSession& session, int32_t step) {
    std::string word;
    // Only the word before the first comma is compared, and only "RAMP" gives VARIANT_TRUE. IMM
    // and any other word give VARIANT_FALSE, whereas get_Transient refuses an unknown word.
    const HRESULT hr = orx::QueryReply(*this, session, kTransitionQuery, "%$C[^,]", {step, &word}, true);
    if (SUCCEEDED(hr)) *val = word == "RAMP" ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
  });
}

HRESULT TorvaneOrx4nInput::Step_put_Ramp(VARIANT_BOOL val) {
  // Ramp is the on choice and immediate the off one, matching what get_Ramp reads back.
  return WriteChoice(*this, val, kTransitionRamp, kTransitionImmediate);
}

HRESULT TorvaneOrx4nInput::Step_get_Time(double* val) {
  return QueryStepNumber(*this, kTimeQuery, val);
}

HRESULT TorvaneOrx4nInput::Step_put_Time(double val) {
  return WriteStepNumber(*this, kTimeWrite, val);
}

HRESULT TorvaneOrx4nInput::Step_get_SlewRate(double* val) {
  return QueryStepNumber(*this, kSlewRateQuery, val);
}

HRESULT TorvaneOrx4nInput::Step_put_SlewRate(double val) {
  return WriteStepNumber(*this, kSlewRateWrite, val);
}

HRESULT TorvaneOrx4nInput::Step_get_Value(double* val) {
  return QueryStepNumber(*this, kValueQuery, val);
}

HRESULT TorvaneOrx4nInput::Step_put_Value(double val) {
  return WriteStepNumber(*this, kValueWrite, val);
}

HRESULT TorvaneOrx4nInput::Step_get_Transient(TorvaneOrx4nTransientEnum* val) {
  return WithStep(*this, [&](IIoSession& session, int32_t step) {
    std::string command;
    // The query is formatted here and sent with QueryString rather than QueryReply, so the reply
    // is kept whole for the keyword comparison below.
    if (HRESULT hr = CFormattedIo::FormatToString(command, nullptr, kTransitionQuery, {step}); FAILED(hr))
      return hr;
    std::string reply;
    const HRESULT hr = session.QueryString(command, &reply, kIoKeepTimeout);
    if (FAILED(hr)) return hr;
    // The keyword alone, as the keyword tables take a reply: white space at either end is not part of it.
    const std::string_view word = os::TrimBlanksAndNewlines(reply);
    if (word == "IMM") {
      *val = TorvaneOrx4nTransientImmediate;
    } else if (word == "RAMP") {
      *val = TorvaneOrx4nTransientRamp;
    } else {
      // A reply other than the two keywords is an UnexpectedResponse, and *val is left as it was.
      return ReportError(orx::kMsgUnexpectedResponse);
    }
    return hr;
  });
}

HRESULT TorvaneOrx4nInput::Step_put_Transient(TorvaneOrx4nTransientEnum val) {
  return WithStep(*this, [&](IIoSession& session, int32_t step) {
    // The value is checked inside WithStep, so with no step selected the no-step error comes first
    // even for an invalid value. Nothing is sent for a value other than the two members.
    if (val != TorvaneOrx4nTransientImmediate && val != TorvaneOrx4nTransientRamp)
      return ReportInvalidLong("put_Transient", "val", static_cast<int32_t>(val));
    return session.Printf(
        std::string(val == TorvaneOrx4nTransientRamp ? kTransitionRamp : kTransitionImmediate), {step});
  });
}

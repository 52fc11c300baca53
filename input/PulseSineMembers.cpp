// The own hooks of the pulse and sine functions (rows in PulseSineMembers.h).
//
// Each makes one exchange through the driver's session, which ends with the
// status poll: a configure method formats its compound command once, from
// its template and the caller's values (the session's engine prints "%0.15lg"
// as printf's "%.15g" in the C locale), and sends it as one message; a put of
// Enabled starts or stops the function; a get reads what the instrument runs.
// None checks a value or looks at the simulation flag: the bodies do that.
#include <string>
#include <utility>

#include "framework/error/MessageTable.h"
#include "framework/member/MemberReply.h"
#include "input/TorvaneOrx4nInput.h"
#include "io/engine/IoArgs.h"
#include "io/engine/IoInterfaces.h"

namespace {

// The compound commands of the configure methods. The headers after a ';'
// are relative to the node of the one before (the header-tree rule of SCPI),
// so FREQ and DCYC address the pulse or sine settings of the same function.
constexpr const char* kCurrentPulse = "CURR %0.15lg;CURR:PULS:LEV %0.15lg;FREQ %0.15lg;DCYC %0.15lg";
constexpr const char* kConductancePulse = "COND %0.15lg;COND:PULS:LEV %0.15lg;FREQ %0.15lg;DCYC %0.15lg";
constexpr const char* kCurrentSine = "CURR %0.15lg;CURR:SINE:AMPL %0.15lg;FREQ %0.15lg";

// The instrument's transient-execution state: the word of what runs, then
// the step number and the loop count, which these hooks do not use. An
// instrument may add one more number, which is skipped.
constexpr const char* kExecutionQuery = "TRIG:TRAN:EXEC?";
constexpr const char* kExecutionFormat = "%$C[^,],%d,%d,%*d";

struct Function {
  const char* running;  // the word of the execution state while it runs
  const char* start;
  const char* stop;
};
constexpr Function kPulse{"PULS", "INIT:PULS", "ABOR:PULS"};
constexpr Function kSine{"SINE", "INIT:SINE", "ABOR:SINE"};

// NotInitialized (12) for an input that reaches no session.
HRESULT NoSession(TorvaneOrx4nInput& input) {
  return input.ReportError(orx::kMsgNotInitialized);
}

// Formats the command from its template and values, sends it as one
// message, polls.
HRESULT Send(TorvaneOrx4nInput& input, const char* format, orx::IoArgList values) {
  IIoSession* session = input.GetVisaComSession();
  if (!session) return NoSession(input);
  return session->Printf(format, std::move(values));
}

// VARIANT_TRUE while the instrument runs the function; a failed query leaves
// the value as the body set it.
HRESULT IsRunning(TorvaneOrx4nInput& input, const Function& function, VARIANT_BOOL* val) {
  IIoSession* session = input.GetVisaComSession();
  if (!session) return NoSession(input);
  std::string word;
  int32_t step = 0;
  int32_t loops = 0;
  const HRESULT hr =
      orx::QueryReply(input, *session, kExecutionQuery, kExecutionFormat, {&word, &step, &loops}, true);
  if (SUCCEEDED(hr)) *val = word == function.running ? VARIANT_TRUE : VARIANT_FALSE;
  return hr;
}

// Any value other than VARIANT_FALSE starts the function, as the keyword
// tables read a VARIANT_BOOL: a client asking for on never gets off.
HRESULT Switch(TorvaneOrx4nInput& input, const Function& function, VARIANT_BOOL val) {
  return Send(input, val != VARIANT_FALSE ? function.start : function.stop, {});
}

}  // namespace

HRESULT TorvaneOrx4nInput::Pulse_ConfigureCurrentPulse(double Value1, double Value2, double Frequency,
                                                       double DutyCycle) {
  return Send(*this, kCurrentPulse, {Value1, Value2, Frequency, DutyCycle});
}

HRESULT TorvaneOrx4nInput::Pulse_ConfigureConductancePulse(double Value1, double Value2, double Frequency,
                                                           double DutyCycle) {
  return Send(*this, kConductancePulse, {Value1, Value2, Frequency, DutyCycle});
}

HRESULT TorvaneOrx4nInput::Pulse_get_Enabled(VARIANT_BOOL* val) {
  return IsRunning(*this, kPulse, val);
}

HRESULT TorvaneOrx4nInput::Pulse_put_Enabled(VARIANT_BOOL val) {
  return Switch(*this, kPulse, val);
}

HRESULT TorvaneOrx4nInput::Sine_ConfigureCurrentSine(double Value1, double Frequency, double Amplitude) {
  // The amplitude comes before the frequency in the command.
  return Send(*this, kCurrentSine, {Value1, Amplitude, Frequency});
}

HRESULT TorvaneOrx4nInput::Sine_get_Enabled(VARIANT_BOOL* val) {
  return IsRunning(*this, kSine, val);
}

HRESULT TorvaneOrx4nInput::Sine_put_Enabled(VARIANT_BOOL val) {
  return Switch(*this, kSine, val);
}

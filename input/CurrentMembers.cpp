// The own hooks of ITorvaneOrx4nInputCurrent's Range and SoftStartTime. The two properties share one
// operation per direction: the get sends the query that the body pushed and reads the reply into the out
// value with the pushed response format; the put sends the pushed command and does not look at the value,
// which the command already carries.
#include "framework/member/DefaultHooks.h"
#include "input/TorvaneOrx4nInput.h"

namespace {

template <class T>
[[nodiscard]] HRESULT QueryPushed(CNode& input, T* val) {
  return DefaultQueryHook(input, val);
}

template <class T>
[[nodiscard]] HRESULT SendPushed(CNode& input, T /*val*/) {
  return DefaultSendHook(input);
}

}  // namespace

HRESULT TorvaneOrx4nInput::InputCurrent_get_Range(TorvaneOrx4nRangeTypeEnum* val) {
  return QueryPushed(*this, val);
}

HRESULT TorvaneOrx4nInput::InputCurrent_put_Range(TorvaneOrx4nRangeTypeEnum val) {
  return SendPushed(*this, val);
}

HRESULT TorvaneOrx4nInput::InputCurrent_get_SoftStartTime(double* val) {
  return QueryPushed(*this, val);
}

HRESULT TorvaneOrx4nInput::InputCurrent_put_SoftStartTime(double val) {
  return SendPushed(*this, val);
}

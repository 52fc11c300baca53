// The own hooks of the input's child getters: each hands out another face of
// the same object through its COM map, AddRef'd. No I/O, no check of their own.
#include "input/TorvaneOrx4nInput.h"

HRESULT TorvaneOrx4nInput::Input_get_Pulse(::ITorvaneOrx4nPulse** val) {
  return HandOut(val);
}

HRESULT TorvaneOrx4nInput::Input_get_Memory(::ITorvaneOrx4nMemory** val) {
  return HandOut(val);
}

HRESULT TorvaneOrx4nInput::Input_get_Programs(::ITorvaneOrx4nPrograms** val) {
  return HandOut(val);
}

HRESULT TorvaneOrx4nInput::Input_get_Sine(::ITorvaneOrx4nSine** val) {
  return HandOut(val);
}

HRESULT TorvaneOrx4nInput::Input_get_Conductance(::ITorvaneOrx4nInputConductance** val) {
  return HandOut(val);
}

HRESULT TorvaneOrx4nInput::Input_get_Current(::ITorvaneOrx4nInputCurrent** val) {
  return HandOut(val);
}

HRESULT TorvaneOrx4nInput::Input_get_Power(::ITorvaneOrx4nInputPower** val) {
  return HandOut(val);
}

HRESULT TorvaneOrx4nInput::Input_get_Voltage(::ITorvaneOrx4nInputVoltage** val) {
  return HandOut(val);
}

HRESULT TorvaneOrx4nInput::Input_get_Arbitary(::ITorvaneOrx4nInputArbitary** val) {
  return HandOut(val);
}

HRESULT TorvaneOrx4nInput::Programs_get_Program(::ITorvaneOrx4nProgram** val) {
  return HandOut(val);
}

HRESULT TorvaneOrx4nInput::Program_get_Step(::ITorvaneOrx4nStep** val) {
  return HandOut(val);
}

HRESULT TorvaneOrx4nInput::Step_get_StepTrigger(::ITorvaneOrx4nStepTrigger** val) {
  return HandOut(val);
}

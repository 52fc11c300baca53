/*
 * Builds the input node the driver's tree takes in, and supplies its class name, an empty
 * repeated-capability table, the reset of its own state and the session its own hooks use.
 */
#include "input/TorvaneOrx4nInput.h"

#include "framework/error/HResultException.h"
#include "platform/os/AtLoad.h"

CNode* orx::CreateInputNode() noexcept {
  // Made as the tree takes it: holding no reference, FinalConstruct run. A
  // failure of either leaves nothing behind.
  TorvaneOrx4nInput* input = nullptr;
  HRESULT hr = S_OK;
  try {
    input = new TorvaneOrx4nInput();
    hr = input->FinalConstruct();
  } catch (...) {
    hr = orx::HResultFromCurrentException();
  }
  // This is reached on a failed FinalConstruct or on a throw; input is still null when new threw,
  // so the delete does nothing then.
  if (FAILED(hr)) {
    delete input;
    return nullptr;
  }
  return input;
}

const CRepCapInfo* const* TorvaneOrx4nInput::GetRepCapTable() {
  static const CRepCapInfo* const table[] = {nullptr};
  return table;
}

namespace {
std::string MakeClassName() {
  return "TorvaneOrx4nInput";
}
}  // namespace

const std::string& TorvaneOrx4nInput::StaticClassName() {
  return os::AtLoad<std::string, &MakeClassName>::Get();
}

HRESULT TorvaneOrx4nInput::ResetState() {
  ProgramNumber = -1;
  CutoffTimer = 0;
  // With 0, every step and step-trigger hook refuses with kNoStepSelected until Select keeps a
  // step again.
  SelectedStep = 0;
  return S_OK;
}

IIoSession* TorvaneOrx4nInput::GetVisaComSession() {
  return GetIoSession();
}

// The own hooks of ITorvaneOrx4n's child getters and of the inputs
// collection. The collection reads the driver's child collection of the
// inputs, which only Initialize and Close change, under the driver's call
// lock that the method body holds.
#include <string>
#include <vector>

#include "driver/TorvaneOrx4n.h"
#include "framework/error/MessageTable.h"
#include "framework/node/RepCap.h"
#include "platform/com/Bstr.h"
#include "platform/os/AtLoad.h"
#include "platform/os/Text.h"

namespace {

// The repeated-capability name of the inputs, from which their client names
// are built ("Input!!Input1" in the configuration's qualified names).
constexpr const char* kInputRepCapName = "Input";

// The driver's inputs in creation order; null when the driver has built no
// collection of them (not initialised, or no input layer).
const std::vector<CNode*>* FindInputs(TorvaneOrx4n& driver) {
  const auto& collections = driver.GetChildCollections();
  const auto it = collections.find(TorvaneOrx4n::InputRepCapDescriptor().className);
  return it == collections.end() ? nullptr : &it->second;
}

// The instance name of an input node ("Input1").
const std::string& InstanceName(CNode* node) {
  const CRepCap* input = node ? node->AsRepCap() : nullptr;
  return input ? input->GetName() : os::AtLoad<std::string>::Get();
}

HRESULT GetInputCount(TorvaneOrx4n& driver, int32_t* count) {
  if (!count) return E_POINTER;
  const std::vector<CNode*>* inputs = FindInputs(driver);
  if (!inputs) return E_UNEXPECTED;
  *count = static_cast<int32_t>(inputs->size());
  return S_OK;
}

// Resolves name: white space at both ends is cut; the empty name stands for
// the only input; any other name goes through the configuration's virtual
// names and is compared with each instance name without regard to case.
HRESULT FindInput(TorvaneOrx4n& driver, const std::string& name, ITorvaneOrx4nInput** input) {
  if (!input) return E_POINTER;
  *input = nullptr;
  const std::vector<CNode*>* inputs = FindInputs(driver);
  if (!inputs) return E_UNEXPECTED;
  const std::string trimmed(os::TrimSpace(name));
  CNode* found = nullptr;
  if (inputs->size() == 1 && trimmed.empty()) {
    found = inputs->front();
  } else {
    const std::string physical = driver.GetPhysicalName(trimmed);
    for (CNode* node : *inputs) {
      if (node && os::EqualsNoCase(physical, InstanceName(node))) {
        found = node;
        break;
      }
    }
  }
  if (!found) {
    // The name as a client sent it may be anything: quoted, escaped and cut short.
    std::string known;
    for (CNode* node : *inputs) known += (known.empty() ? "" : ", ") + InstanceName(node);
    const std::string extra =
        "The driver has no input named " + os::QuotedText(name) + "; it has " + known + ".";
    return driver.ReportErrorWithInfo(orx::kMsgUnknownPhysicalName, extra.c_str());
  }
  return found->QueryInterface(ITorvaneOrx4nInput::kIid, reinterpret_cast<void**>(input));
}

HRESULT GetInputName(TorvaneOrx4n& driver, int32_t index, BSTR* name) {
  if (!name) return E_POINTER;
  const std::vector<CNode*>* inputs = FindInputs(driver);
  if (!inputs) return E_UNEXPECTED;
  if (index < 1 || static_cast<std::size_t>(index) > inputs->size())
    return driver.ReportInvalidLong("get_Name", "Index", index);
  const std::string qualified =
      driver.GetQualifiedName(kInputRepCapName, InstanceName((*inputs)[static_cast<std::size_t>(index) - 1]));
  BSTR text = com::BstrFromUtf8(qualified);
  if (!text) return E_OUTOFMEMORY;
  *name = text;
  return S_OK;
}

}  // namespace

HRESULT TorvaneOrx4n::TorvaneOrx4n_get_System(::ITorvaneOrx4nSystem** val) {
  return HandOut(val);
}

HRESULT TorvaneOrx4n::TorvaneOrx4n_get_Inputs(::ITorvaneOrx4nInputs** val) {
  return HandOut(val);
}

HRESULT TorvaneOrx4n::TorvaneOrx4n_get_Data(::ITorvaneOrx4nData** val) {
  return HandOut(val);
}

HRESULT TorvaneOrx4n::TorvaneOrx4n_get_Protection(::ITorvaneOrx4nProtection** val) {
  return HandOut(val);
}

HRESULT TorvaneOrx4n::TorvaneOrx4n_get_Sense(::ITorvaneOrx4nSense** val) {
  return HandOut(val);
}

HRESULT TorvaneOrx4n::TorvaneOrx4n_get_Trigger(::ITorvaneOrx4nTrigger** val) {
  return HandOut(val);
}

HRESULT TorvaneOrx4n::Inputs_get_Count(int32_t* val) {
  return GetInputCount(*this, val);
}

HRESULT TorvaneOrx4n::Inputs_get_Name(int32_t Index, BSTR* val) {
  return GetInputName(*this, Index, val);
}

HRESULT TorvaneOrx4n::Inputs_get_Item(BSTR Name, ::ITorvaneOrx4nInput** val) {
  return FindInput(*this, com::Utf8FromBstr(Name), val);
}

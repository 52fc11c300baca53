#include "module/ObjectMap.h"

#include <array>
#include <iterator>

#include "driver/TorvaneOrx4n.h"
#include "framework/node/DriverClass.h"
#include "input/TorvaneOrx4nInput.h"
#include "module/ClassIds.h"
#include "platform/os/AtLoad.h"
#include "platform/os/Fork.h"

namespace orx {
namespace {

// The driver class's creator. The driver layer cannot see the input class,
// so the module hands it the input layer's factory before any driver exists
// that could build its inputs.
HRESULT CreateDriverWithInputs(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  SetInputFactory(&CreateInputNode);
  return CreateTorvaneOrx4n(outer, riid, ppv);
}

// One row per class; see ObjectMapEntry.
// clang-format off
const ObjectMapEntry kObjectMap[] = {
    {&CLSID_TorvaneOrx4n,      kDriverProgId, kDriverVersionIndependentProgId, "TorvaneOrx4n Class",      "Both", true,  &CreateDriverWithInputs},
    {&CLSID_TorvaneOrx4nInput, kInputProgId,  kInputVersionIndependentProgId,  "TorvaneOrx4nInput Class", "Both", false, nullptr},
};
// clang-format on
constexpr size_t kClassCount = std::size(kObjectMap);

// One class object slot per row of the map, never destroyed: a client may
// still ask for a class object while the process exits.
ClassObjectSlot& SlotOf(size_t index) {
  return os::AtLoad<std::array<ClassObjectSlot, kClassCount>>::Get()[index];
}

[[maybe_unused]] const bool kForkHooks = [] {
  bool listed = true;
  for (size_t i = 0; i < kClassCount; ++i)
    listed = os::RegisterTableLock(os::ForkRank::kClassObjects, SlotOf(i).Lock()) && listed;
  return listed;
}();

}  // namespace

std::span<const ObjectMapEntry> ObjectMap() noexcept {
  return kObjectMap;
}

const ObjectMapEntry* FindObjectMapEntry(REFCLSID clsid) noexcept {
  for (const ObjectMapEntry& entry : kObjectMap)
    if (*entry.clsid == clsid) return &entry;
  return nullptr;
}

HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) noexcept {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (size_t i = 0; i < kClassCount; ++i) {
    const ObjectMapEntry& entry = kObjectMap[i];
    if (*entry.clsid != clsid) continue;
    if (!entry.servesClassObject) break;
    return SlotOf(i).Get(entry.creator, riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace orx

/*
 * Builds the root class's static parts and its own hooks. The input repeated capability is
 * described by a descriptor made once through os::AtLoad, whose node maker reads a factory that
 * SetInputFactory stores in an atomic; GetRepCapTable offers that descriptor only once a factory
 * is set. The inherent child getters hand out other faces of this object through QueryInterface.
 * The Call* hooks send the framework's nested calls back through the object's own interfaces, so
 * each runs the member's full body rather than touching CDriver state directly.
 */
#include "driver/TorvaneOrx4n.h"

#include <array>
#include <atomic>

#include "driver/TypeLibrary.h"
#include "platform/com/Exceptions.h"
#include "platform/os/AtLoad.h"

namespace orx {
namespace {

// Null until SetInputFactory runs; the release store pairs with the acquire loads, so a thread
// that sees the pointer also sees what was written before it was stored.
std::atomic<InputFactory> g_inputFactory{nullptr};

// Null when no factory has been set.
CNode* MakeInput() {
  const InputFactory factory = g_inputFactory.load(std::memory_order_acquire);
  return factory ? factory() : nullptr;
}

// InputPhysicalNames returns a bare pointer with no count, so the empty second entry is what ends
// the list after its one name.
std::array<std::string, 2> MakeInputPhysicalNames() {
  return {"Input1", ""};
}

// AtLoad builds the array once and keeps it, so the pointer from data() stays valid for the rest
// of the run.
const std::string* InputPhysicalNames() {
  return os::AtLoad<std::array<std::string, 2>, &MakeInputPhysicalNames>::Get().data();
}

std::string MakeClassName() {
  return "TorvaneOrx4n";
}

CRepCapInfo MakeInputDescriptor() {
  return CRepCapInfo{"TorvaneOrx4nInput", &MakeInput, &InputPhysicalNames};
}

using RepCapTable = std::array<const CRepCapInfo*, 2>;
// Ends with nullptr, as the empty table in GetRepCapTable does.
RepCapTable MakeRepCapTable() {
  return {&TorvaneOrx4n::InputRepCapDescriptor(), nullptr};
}

}  // namespace

// May run before or after drivers exist; each later GetRepCapTable call reads the value current at
// that moment.
void SetInputFactory(InputFactory factory) noexcept {
  g_inputFactory.store(factory, std::memory_order_release);
}

HRESULT CreateTorvaneOrx4n(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  return com::CreateAggregatable<TorvaneOrx4n>(outer, riid, ppv);
}

}  // namespace orx

TorvaneOrx4n::TorvaneOrx4n() = default;

TorvaneOrx4n::~TorvaneOrx4n() = default;

com::ClassInfoCache& TorvaneOrx4n::ClassInfo() noexcept {
  return orx::TorvaneOrx4nClassInfo();
}

const std::string& TorvaneOrx4n::StaticClassName() {
  return os::AtLoad<std::string, &orx::MakeClassName>::Get();
}

const CRepCapInfo& TorvaneOrx4n::InputRepCapDescriptor() {
  return os::AtLoad<CRepCapInfo, &orx::MakeInputDescriptor>::Get();
}

const CRepCapInfo* const* TorvaneOrx4n::GetRepCapTable() {
  // Without the input layer (a driver layer linked alone, in tests) the
  // driver has no inputs rather than a factory that always fails.
  static constexpr const CRepCapInfo* withoutInputs[] = {nullptr};
  // Chosen on every call, so a factory set later makes the input descriptor appear in drivers
  // queried after that.
  return orx::g_inputFactory.load(std::memory_order_acquire)
             ? os::AtLoad<orx::RepCapTable, &orx::MakeRepCapTable>::Get().data()
             : withoutInputs;
}

// --- Own hooks of the inherent interfaces ---

HRESULT TorvaneOrx4n::IviDriver_get_DriverOperation(IIviDriverOperation** val) {
  // QueryInterface AddRefs the face it hands out, so the caller owns one reference.
  return HandOut(val);
}

HRESULT TorvaneOrx4n::IviDriver_get_Identity(IIviDriverIdentity** val) {
  return HandOut(val);
}

HRESULT TorvaneOrx4n::IviDriver_get_Utility(IIviDriverUtility** val) {
  return HandOut(val);
}

// Goes straight to the CDriver base, not back through the IIviDriverOperation face, which would
// land in this hook again.
HRESULT TorvaneOrx4n::IviDriverOperation_put_RangeCheck(VARIANT_BOOL val) {
  return CDriver::put_RangeCheck(val);
}

HRESULT TorvaneOrx4n::IviDriverOperation_put_RecordCoercions(VARIANT_BOOL val) {
  return CDriver::put_RecordCoercions(val);
}

// --- Calls the framework makes through the members' own bodies ---

HRESULT TorvaneOrx4n::CallUtilityReset() {
  // The call goes through the face, so Reset runs its full member body, just as a client's call
  // would.
  return static_cast<IIviDriverUtility*>(this)->Reset();
}

HRESULT TorvaneOrx4n::CallOptionSetter(COperationOption option, VARIANT_BOOL value) {
  // Each setter goes through the face, so the member body with its own checks runs.
  IIviDriverOperation& operation = *this;
  switch (option) {
    case COperationOption::kCache:
      return operation.put_Cache(value);
    case COperationOption::kInterchangeCheck:
      return operation.put_InterchangeCheck(value);
    case COperationOption::kQueryInstrumentStatus:
      return operation.put_QueryInstrumentStatus(value);
    case COperationOption::kRangeCheck:
      return operation.put_RangeCheck(value);
    case COperationOption::kRecordCoercions:
      return operation.put_RecordCoercions(value);
    case COperationOption::kSimulate:
      return operation.put_Simulate(value);
  }
  // Reached only by a value outside the enum's listed options.
  return E_INVALIDARG;
}

HRESULT TorvaneOrx4n::CallClose() {
  // IIviDriver is reached through ITorvaneOrx4n, so the cast to ITorvaneOrx4n first picks that
  // path to the base.
  return static_cast<IIviDriver*>(static_cast<ITorvaneOrx4n*>(this))->Close();
}

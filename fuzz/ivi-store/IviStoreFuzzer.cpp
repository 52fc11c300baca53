// Feeds arbitrary bytes to the IVI Configuration Store reader and walks
// whatever it accepts. Seeds: corpus/; dictionary: ivi-store.dict.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ivi/ConfigStore.h"

namespace {

// The size of an accepted text, which never holds a NUL ("&#0;" would cut it).
size_t Size(const std::string& text) {
  if (text.find('\0') != std::string::npos) std::abort();
  return text.size();
}

// Recursively sums the lengths of each component's name, type and texts, adds one for each
// component with a boolean, integer or real value, and then descends into its nested components.
size_t Walk(const ivi::Collection<ivi::DataComponent>& components) {
  size_t total = 0;
  for (const ivi::DataComponent& c : components) {
    total += Size(c.Name()) + c.Type().size();
    if (const std::string* text = c.StringValue()) total += Size(*text);
    if (const std::string* text = c.ApiReferenceValue()) total += Size(*text);
    if (c.BooleanValue() || c.IntegerValue() || c.RealValue()) ++total;
    total += Walk(c.DataComponents());
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ivi::ConfigStore store;
  const HRESULT hr =
      store.DeserializeText(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
  if (FAILED(hr)) {
    // Every rejection names its reason.
    if ((hr != ivi::kStoreInvalid && hr != E_OUTOFMEMORY) || store.ErrorText().empty()) std::abort();
    return 0;
  }
  // An accepted text must leave no error text behind.
  if (!store.ErrorText().empty()) std::abort();
  size_t total = 0;
  for (const ivi::DriverSession& s : store.DriverSessions()) {
    const ivi::DriverSession* found = nullptr;
    // Each listed session must be found again by its own name.
    if (FAILED(store.GetDriverSession(s.Name(), &found)) || !found) std::abort();
    total += Size(s.Name()) + Size(s.DriverSetup()) + Walk(s.DataComponents());
    if (s.HardwareAsset()) total += Size(s.HardwareAsset()->IoResourceDescriptor());
    if (s.SoftwareModule()) total += Size(s.SoftwareModule()->Name());
    for (const ivi::VirtualName& v : s.VirtualNames()) {
      for (const ivi::VirtualRange& r : v.VirtualRanges()) {
        // Min, Max and StartingPhysicalIndex are XORed and cut to 32 bits, so any values, even
        // extreme ones, are read without overflow in the sum.
        total += static_cast<size_t>(static_cast<uint32_t>(r.Min() ^ r.Max() ^ r.StartingPhysicalIndex()));
      }
    }
  }
  for (const ivi::LogicalName& l : store.LogicalNames()) {
    // Each logical name must refer to a session.
    if (!l.Session()) std::abort();
    total += Size(l.Name());
  }
  for (const ivi::SoftwareModule& m : store.SoftwareModules()) {
    total += Walk(m.DataComponents());
    for (const ivi::PhysicalName& p : m.PhysicalNames()) total += Size(p.Name()) + Size(p.RepCapName());
  }
  // Returns 1 only when total equals SIZE_MAX, so the result depends on every value the walk read.
  return total == SIZE_MAX ? 1 : 0;
}

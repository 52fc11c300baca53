// Feeds arbitrary bytes to the VISA resource-string parser. Besides not
// crashing, a parsed resource must give a canonical name that parses again to
// itself and stays within the length limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/visa/ResourceName.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const visa::ParseResult parsed = visa::ParseResource(text);
  if (!parsed.resource) {
    if (parsed.error.empty()) __builtin_trap();
    return 0;
  }
  const std::string canonical = parsed.resource->Canonical();
  const visa::ParseResult again = visa::ParseResource(canonical);
  if (!again.resource || again.resource->Canonical() != canonical) __builtin_trap();
  if (again.resource->kind != parsed.resource->kind) __builtin_trap();
  if (canonical.size() > visa::kMaxResourceLength) __builtin_trap();
  (void)parsed.resource->InterfaceName();
  return 0;
}

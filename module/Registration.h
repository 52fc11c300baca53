// What registering the module writes under the classes root, as data, and the
// writer that applies it to a store or takes it out again.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/Registry.h"
#include "platform/os/Status.h"

namespace orx {

enum RegRowFlags : uint8_t {
  kNoRemove = 1,       // kept by unregistration (a parent that others share)
  kForceRemove = 2,    // deleted with its subkeys before it is written again
  kRemoveIfEmpty = 4,  // unregistration deletes it only when nothing is left in it
};

// One key of a registration script. Texts may hold "%NAME%" replacements,
// which are substituted once (a replacement's own text is not scanned again).
struct RegRow {
  std::string_view key;        // relative to the classes root
  const char* defaultValue;    // null: the key gets no default value
  std::string_view valueName;  // "": no named value
  std::string_view value;
  uint8_t flags;
};

using Replacements = std::vector<std::pair<std::string_view, std::string>>;

// The scripts of the module: its AppID, one class of the object map, and the
// type library.
std::span<const RegRow> AppIdScript() noexcept;
std::span<const RegRow> ClassScript() noexcept;
std::span<const RegRow> TypeLibraryScript() noexcept;

// Text with each "%NAME%" of replacements substituted; "%%" stands for "%".
// An unknown name is left as it stands.
std::string Substitute(std::string_view text, const Replacements& replacements);

// Writes or removes the rows under classesKey of tree (the scope's
// "SOFTWARE\\Classes"). Removal ignores keys that are already gone.
[[nodiscard]] os::Status ApplyScript(os::RegTree& tree, std::string_view classesKey,
                                     std::span<const RegRow> rows, const Replacements& replacements);
[[nodiscard]] os::Status RemoveScript(os::RegTree& tree, std::string_view classesKey,
                                      std::span<const RegRow> rows, const Replacements& replacements);

// Registers (or unregisters) everything the module registers: the AppID,
// each class of the object map, the type library; modulePath is the file
// that InprocServer32 names. One atomic update of the scope's store.
[[nodiscard]] os::Status RegisterModule(os::Registry& registry, os::RegScope scope,
                                        const std::string& modulePath);
[[nodiscard]] os::Status UnregisterModule(os::Registry& registry, os::RegScope scope,
                                          const std::string& modulePath);

}  // namespace orx

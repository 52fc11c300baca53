// The registry substitute on disk: one store file per machine and one per
// user, and the classes view that merges them.
//
// Where the files are:
//   ORX_REGISTRY_DIR set:  $ORX_REGISTRY_DIR/machine.xml and $ORX_REGISTRY_DIR/user.xml
//   otherwise:             /var/lib/tvorx4n/registry.xml (per machine) and
//                          $XDG_CONFIG_HOME/tvorx4n/registry.xml (per user;
//                          ~/.config when XDG_CONFIG_HOME is unset or relative)
// The file format is the XML of RegTree (see the README).
//
// HKEY_LOCAL_MACHINE is the machine store, HKEY_CURRENT_USER the user store,
// and HKEY_CLASSES_ROOT reads "SOFTWARE\\Classes" of both, the user's over the
// machine's: a value present in the user's key wins, subkeys are the union.
// Writes through HKEY_CLASSES_ROOT go to the machine's classes; per-user
// registration writes HKEY_CURRENT_USER\SOFTWARE\Classes itself.
//
// Every write is one read-modify-write of a store under an exclusive flock on
// "<store>.lock", written to a temporary file and renamed over the store, so
// readers (which take no lock) see the old or the new file, never a mix, and
// two writers, in two processes or two threads, never lose each other's
// changes. A store that is missing reads as empty; one that is damaged fails
// every read and write of it with kRegistryCorrupt and is never overwritten.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/RegTree.h"
#include "platform/os/Status.h"

namespace os {

enum class RegScope : uint8_t { kMachine, kUser };
enum class RegRoot : uint8_t { kLocalMachine, kCurrentUser, kClassesRoot };

// The key of a scope that holds its class registrations.
inline constexpr std::string_view kClassesKey = "SOFTWARE\\Classes";

struct RegistryPaths {
  std::string machine;
  std::string user;  // "" when the user has no home folder: reads see an empty store, writes fail
};

// The store locations for this process, from the environment as above.
RegistryPaths DefaultRegistryPaths();

// What a client that could not read the registry is told: the status's text
// (the file and the fault) and, for a corrupt file, what to do about it.
std::string RegistryFailureText(const Status& status);

// Both stores as read at one moment; answers reads for every root. The
// trees are shared, read-only, with the registry's parse cache.
class RegSnapshot {
 public:
  const RegTree& Machine() const noexcept { return m_machine ? *m_machine : Empty(); }
  const RegTree& User() const noexcept { return m_user ? *m_user : Empty(); }

  [[nodiscard]] Status QueryValue(RegRoot root, std::string_view path, std::string_view name,
                                  RegValue* out) const;
  [[nodiscard]] Status CheckKey(RegRoot root, std::string_view path) const;
  [[nodiscard]] Status EnumSubKeys(RegRoot root, std::string_view path,
                                   std::vector<std::string>* names) const;
  [[nodiscard]] Status EnumValues(RegRoot root, std::string_view path,
                                  std::vector<RegNamedValue>* values) const;

 private:
  friend class Registry;
  static const RegTree& Empty() noexcept;
  std::shared_ptr<const RegTree> m_machine;  // null: an empty store
  std::shared_ptr<const RegTree> m_user;
};

// While one lives on a thread, the thread's reads of a store reuse what its
// first read within the scope found, so that a sequence of reads (the steps
// of an open) reads and parses each store once and sees the registry of one
// moment. A write through this thread drops what the scope holds of that
// store. Scopes nest; the outermost one ends the sharing.
//
// Apart from scopes, a store is parsed again only when its text changed: the
// parse of the text last read from each store file is kept, keyed by the
// file's path and its exact text. While stat shows the file exactly as it was
// read (device, inode, size, mode, modification and change times) and its
// change time was already in the past when it was read, the kept parse
// answers without reading the file: a load costs one stat.
// How long after its last change a store file counts as settled (see
// above); a file system that keeps whole seconds counts two seconds.
inline constexpr std::chrono::milliseconds kStoreSettleTime{100};

class RegistryReadScope {
 public:
  RegistryReadScope() noexcept;
  ~RegistryReadScope();
  RegistryReadScope(const RegistryReadScope&) = delete;
  RegistryReadScope& operator=(const RegistryReadScope&) = delete;
};

class Registry {
 public:
  // The stores at DefaultRegistryPaths(), read from the environment now.
  Registry();
  explicit Registry(RegistryPaths paths) : m_paths(std::move(paths)) {}

  const RegistryPaths& Paths() const noexcept { return m_paths; }
  const std::string& PathOf(RegScope scope) const noexcept {
    return scope == RegScope::kMachine ? m_paths.machine : m_paths.user;
  }

  // Reads both stores.
  [[nodiscard]] Status Load(RegSnapshot* out) const;
  // Reads one store.
  [[nodiscard]] Status Load(RegScope scope, RegTree* out) const;

  // One read each, of the stores that the root needs.
  [[nodiscard]] Status QueryValue(RegRoot root, std::string_view path, std::string_view name,
                                  RegValue* out) const;
  [[nodiscard]] Status CheckKey(RegRoot root, std::string_view path) const;
  [[nodiscard]] Status EnumSubKeys(RegRoot root, std::string_view path,
                                   std::vector<std::string>* names) const;
  [[nodiscard]] Status EnumValues(RegRoot root, std::string_view path,
                                  std::vector<RegNamedValue>* values) const;

  // One locked read-modify-write each.
  [[nodiscard]] Status CreateKey(RegRoot root, std::string_view path);
  [[nodiscard]] Status SetValue(RegRoot root, std::string_view path, std::string_view name,
                                const RegValue& value);
  [[nodiscard]] Status DeleteValue(RegRoot root, std::string_view path, std::string_view name);
  [[nodiscard]] Status DeleteTree(RegRoot root, std::string_view path);

  // Runs edit on the scope's store under its lock and writes the result when
  // edit succeeds; a failing edit writes nothing, so a group of changes lands
  // whole or not at all. The file is not rewritten when nothing changed.
  [[nodiscard]] Status Update(RegScope scope, const std::function<Status(RegTree&)>& edit);

 private:
  // Loads only the stores that a read of root needs.
  [[nodiscard]] Status LoadFor(RegRoot root, RegSnapshot* snapshot) const;

  RegistryPaths m_paths;
};

}  // namespace os

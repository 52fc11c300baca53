// The registry substitute in memory: a tree of keys holding named values.
//
// Key and value names are found without regard to ASCII case, as the Windows
// registry finds them, and keep the spelling they were created with. Paths
// are backslash-separated and relative to the tree's root ("SOFTWARE\\IVI");
// "" is the root itself. A tree is one scope's store (per machine or per
// user); Registry.h reads and writes it as a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/Status.h"
#include "platform/os/Text.h"

namespace os {

// Value types, with the Windows numbers.
enum class RegType : uint32_t {
  kSz = 1,        // REG_SZ: text
  kExpandSz = 2,  // REG_EXPAND_SZ: text kept as written (not expanded)
  kDword = 4,     // REG_DWORD: 32-bit number
};

// A value: text for kSz and kExpandSz, a number for kDword.
struct RegValue {
  RegType type = RegType::kSz;
  std::string text;
  uint32_t dword = 0;

  static RegValue Sz(std::string text) { return {RegType::kSz, std::move(text), 0}; }
  static RegValue ExpandSz(std::string text) { return {RegType::kExpandSz, std::move(text), 0}; }
  static RegValue Dword(uint32_t value) { return {RegType::kDword, {}, value}; }
  friend bool operator==(const RegValue&, const RegValue&) = default;
};

struct RegNamedValue {
  std::string name;  // "" is the key's default value
  RegValue value;
};

// Limits. Names follow Windows; the store's size and node count bound what a
// damaged or hostile file can make this process allocate.
inline constexpr size_t kMaxKeyNameBytes = 255;
inline constexpr size_t kMaxValueNameBytes = 16383;
inline constexpr size_t kMaxValueBytes = size_t{1} << 20;
inline constexpr int kMaxKeyDepth = 512;
inline constexpr size_t kMaxStoreBytes = size_t{8} << 20;
inline constexpr size_t kMaxStoreNodes = 100000;  // keys and values together

// Orders names by ASCII case-folded bytes; lookups may use string_view.
struct NoCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

class RegKey {
 public:
  explicit RegKey(std::string name) : m_name(std::move(name)) {}

  const std::string& Name() const noexcept { return m_name; }
  const RegKey* SubKey(std::string_view name) const;
  RegKey* SubKey(std::string_view name);
  const RegValue* Value(std::string_view name) const;
  const std::map<std::string, std::unique_ptr<RegKey>, NoCaseLess>& SubKeys() const noexcept {
    return m_subkeys;
  }
  const std::map<std::string, RegValue, NoCaseLess>& Values() const noexcept { return m_values; }
  bool IsEmpty() const noexcept { return m_subkeys.empty() && m_values.empty(); }

  // The subkey of that name, created when missing.
  RegKey& CreateSubKey(std::string_view name);
  void SetValue(std::string_view name, RegValue value);
  bool EraseValue(std::string_view name);
  bool EraseSubKey(std::string_view name);
  void Clear() noexcept;

 private:
  std::string m_name;
  std::map<std::string, std::unique_ptr<RegKey>, NoCaseLess> m_subkeys;
  std::map<std::string, RegValue, NoCaseLess> m_values;
};

class RegTree {
 public:
  RegTree() = default;
  RegTree(RegTree&&) noexcept = default;
  RegTree& operator=(RegTree&&) noexcept = default;

  // The key at path; null when it is missing or the path is malformed.
  const RegKey* FindKey(std::string_view path) const;
  const RegKey& Root() const noexcept { return m_root; }

  // kFileNotFound when the key or value is missing, kInvalidParameter for a
  // malformed path or name.
  [[nodiscard]] Status QueryValue(std::string_view path, std::string_view name, RegValue* out) const;
  [[nodiscard]] Status CheckKey(std::string_view path) const;
  // Names of the subkeys (as written) and the values, in case-folded order.
  [[nodiscard]] Status EnumSubKeys(std::string_view path, std::vector<std::string>* names) const;
  [[nodiscard]] Status EnumValues(std::string_view path, std::vector<RegNamedValue>* values) const;

  // Creates the key and any missing keys above it.
  [[nodiscard]] Status CreateKey(std::string_view path);
  // Sets a value, creating the key when missing. Text holding a control
  // character other than tab, line feed and carriage return, or that is not
  // UTF-8, is refused with kInvalidParameter.
  [[nodiscard]] Status SetValue(std::string_view path, std::string_view name, const RegValue& value);
  [[nodiscard]] Status DeleteValue(std::string_view path, std::string_view name);
  // Deletes the key with everything below it; for the root ("") only its
  // contents. kFileNotFound when the key is missing.
  [[nodiscard]] Status DeleteTree(std::string_view path);

  // Reads the XML store format (see the README); origin names the file in
  // error texts. A document that breaks the format or the limits, or that is
  // not well-formed XML (an undefined entity, "&#0;": see XmlText.h), gives
  // kRegistryCorrupt and leaves *out unchanged.
  [[nodiscard]] static Status Parse(std::string_view text, std::string_view origin, RegTree* out);
  // Writes the XML store format.
  std::string Serialize() const;

 private:
  RegKey m_root{std::string()};
};

}  // namespace os

/*
 * Holds the registry tree in memory and checks it on every write, and converts it to and from the
 * XML store format with pugixml. Each RegKey owns its subkeys through unique_ptr in
 * case-insensitive maps, and its values in a second such map. RegTree walks backslash paths over
 * these keys. A lookup that fails runs SplitPath through CheckKey to tell a malformed path from a
 * missing key. Parse checks the size, then the XML, then text faults. A Reader then builds a
 * separate tree, counting nodes and depth, and moves it into *out only once all of it has passed.
 * Serialize writes the same layout back through WriteKey.
 */
#include "platform/os/RegTree.h"

#include <charconv>
#include <pugixml.hpp>
#include <sstream>

#include "platform/os/XmlText.h"

namespace os {
namespace {

// Serialize writes this version, and Reader refuses any other version string as corrupt.
constexpr std::string_view kFormatVersion = "1";

// Text that the XML file can hold as it is: UTF-8 of characters XML allows,
// without DEL (and, in names, without tab, line feed and carriage return).
bool IsStorableText(std::string_view text, bool allowWhiteControls) noexcept {
  // A DEL or control byte fails at once, even in non-ASCII text. The FindNonXmlChar and IsUtf8
  // checks run only when a byte of 0x80 or above appeared.
  bool ascii = true;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) ascii = false;
    if (c == 0x7F) return false;
    if (c < 0x20 && !(allowWhiteControls && (c == '\t' || c == '\n' || c == '\r'))) return false;
  }
  // ASCII that passed holds nothing that XML or UTF-8 refuses.
  if (ascii) return true;
  if (FindNonXmlChar(text) != std::string_view::npos) return false;
  return IsUtf8(text);
}

std::string Quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  out += text;
  out += '\'';
  return out;
}

// A key name has 1 to 255 bytes and no backslash, since the backslash separates path parts, and no
// control character at all.
Status CheckKeyName(std::string_view name) {
  if (name.empty()) return {Error::kInvalidParameter, "registry key name is empty"};
  if (name.size() > kMaxKeyNameBytes)
    return {Error::kInvalidParameter, "registry key name is longer than 255 bytes"};
  if (name.find('\\') != std::string_view::npos || !IsStorableText(name, false))
    return {Error::kInvalidParameter,
            "registry key name " + Quoted(name) + " holds a character a key name cannot hold"};
  return {};
}

// Unlike a key name, a value name may be empty.
Status CheckValueName(std::string_view name) {
  if (name.size() > kMaxValueNameBytes)
    return {Error::kInvalidParameter, "registry value name is longer than 16383 bytes"};
  if (!IsStorableText(name, false))
    return {Error::kInvalidParameter, "registry value name holds a character a value name cannot hold"};
  return {};
}

// Text values of up to 1 MiB may hold tab, line feed and carriage return, and a DWORD always
// passes.
Status CheckValue(const RegValue& value) {
  switch (value.type) {
    case RegType::kSz:
    case RegType::kExpandSz:
      if (value.text.size() > kMaxValueBytes)
        return {Error::kInvalidParameter, "registry value is longer than 1 MiB"};
      if (!IsStorableText(value.text, true))
        return {Error::kInvalidParameter,
                "registry value holds a control character, U+FFFE, U+FFFF or text that is not UTF-8"};
      return {};
    case RegType::kDword:
      return {};
  }
  // Reached only for a RegType that matches none of the cases above.
  return {Error::kInvalidParameter, "registry value type is not supported"};
}

// Splits a backslash path into its key names, checking each and the depth.
Status SplitPath(std::string_view path, std::vector<std::string_view>* parts) {
  parts->clear();
  // "" is the root and gives no parts. "A\\\\B" and "A\\" each hold an empty part, which
  // CheckKeyName refuses.
  if (path.empty()) return {};
  size_t start = 0;
  while (true) {
    const size_t end = path.find('\\', start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (Status s = CheckKeyName(part); !s.IsOk())
      return {s.Code(), "registry path " + Quoted(path) + ": " + s.Text()};
    parts->push_back(part);
    // The count is taken after the push, so exactly 512 parts pass and the 513th fails.
    if (parts->size() > static_cast<size_t>(kMaxKeyDepth))
      return {Error::kInvalidParameter, "registry path " + Quoted(path) + " is deeper than 512 keys"};
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

Status MissingKey(std::string_view path) {
  return {Error::kFileNotFound, "registry key " + Quoted(path) + " does not exist"};
}

const char* TypeName(RegType type) {
  switch (type) {
    case RegType::kSz:
      return "REG_SZ";
    case RegType::kExpandSz:
      return "REG_EXPAND_SZ";
    case RegType::kDword:
      return "REG_DWORD";
  }
  // CheckValue keeps values of any other type out of the tree, so WriteKey does not meet them.
  return "";
}

// Values come before subkeys. Each map iterates in case-folded order, so one tree always
// serialises to the same text.
void WriteKey(const RegKey& key, pugi::xml_node node) {
  for (const auto& [name, value] : key.Values()) {
    pugi::xml_node v = node.append_child("value");
    v.append_attribute("name").set_value(name.c_str());
    v.append_attribute("type").set_value(TypeName(value.type));
    if (value.type == RegType::kDword) {
      char digits[16];
      // The last byte is kept out of to_chars' range so that the NUL always fits; 4294967295 needs
      // 10 of the 15 bytes.
      const auto result = std::to_chars(digits, digits + sizeof digits - 1, value.dword);
      *result.ptr = '\0';
      v.append_attribute("data").set_value(digits);
    } else {
      v.append_attribute("data").set_value(value.text.c_str());
    }
  }
  for (const auto& [name, sub] : key.SubKeys()) {
    pugi::xml_node k = node.append_child("key");
    k.append_attribute("name").set_value(sub->Name().c_str());
    WriteKey(*sub, k);
  }
}

// Reads the document into a tree, refusing anything the format does not allow.
class Reader {
 public:
  // m_origin is a view, so the origin must outlive the Reader, as Parse's parameter does.
  explicit Reader(std::string_view origin) : m_origin(origin) {}

  Status ReadRoot(pugi::xml_node root, RegKey* out) {
    if (!root || std::string_view(root.name()) != "registry")
      return Fail("the root element is not <registry>");
    bool versioned = false;
    for (pugi::xml_attribute a : root.attributes()) {
      if (std::string_view(a.name()) != "version") return Fail("<registry> has an unknown attribute");
      if (std::string_view(a.value()) != kFormatVersion)
        return Fail("format version " + Quoted(a.value()) + " is not supported");
      versioned = true;
    }
    if (!versioned) return Fail("<registry> has no version");
    // Any element after <registry> at document level is refused.
    if (root.next_sibling()) return Fail("there is more than one root element");
    return ReadChildren(root, out, 0);
  }

 private:
  Status Fail(std::string what) const {
    return {Error::kRegistryCorrupt, "registry file " + Quoted(m_origin) + " is corrupt: " + what};
  }

  // Keys and values share one budget, so the 100001st node of either kind fails.
  Status Count() {
    if (++m_nodes > kMaxStoreNodes) return Fail("it holds more than 100000 keys and values");
    return {};
  }

  Status ReadChildren(pugi::xml_node node, RegKey* key, int depth) {
    for (pugi::xml_node child : node.children()) {
      // Only element children are accepted; text between elements is refused.
      if (child.type() != pugi::node_element) return Fail("it holds text outside an attribute");
      const std::string_view tag = child.name();
      if (tag == "value") {
        if (Status s = ReadValue(child, key); !s.IsOk()) return s;
      } else if (tag == "key") {
        // depth counts the <key> levels below <registry>. The limit matches SplitPath's 512 parts,
        // so every key read can also be reached by a path.
        if (depth + 1 > kMaxKeyDepth) return Fail("keys are nested deeper than 512");
        if (Status s = Count(); !s.IsOk()) return s;
        pugi::xml_attribute nameAttr;
        for (pugi::xml_attribute a : child.attributes()) {
          if (std::string_view(a.name()) != "name") return Fail("<key> has an unknown attribute");
          nameAttr = a;
        }
        if (!nameAttr) return Fail("a <key> has no name");
        const std::string_view name = nameAttr.value();
        if (Status s = CheckKeyName(name); !s.IsOk()) return Fail(s.Text());
        // The lookup uses NoCaseLess, so "Foo" and "FOO" under one parent count as duplicates.
        if (key->SubKey(name)) return Fail("key " + Quoted(name) + " appears twice");
        RegKey& sub = key->CreateSubKey(name);
        if (Status s = ReadChildren(child, &sub, depth + 1); !s.IsOk()) return s;
      } else {
        return Fail("unknown element <" + std::string(tag) + ">");
      }
    }
    return {};
  }

  Status ReadValue(pugi::xml_node node, RegKey* key) {
    // The value counts toward the budget before its attributes are examined.
    if (Status s = Count(); !s.IsOk()) return s;
    if (node.first_child()) return Fail("a <value> has content");
    pugi::xml_attribute name, type, data;
    for (pugi::xml_attribute a : node.attributes()) {
      const std::string_view n = a.name();
      pugi::xml_attribute* slot = n == "name" ? &name : n == "type" ? &type : n == "data" ? &data : nullptr;
      if (!slot) return Fail("<value> has an unknown attribute");
      *slot = a;
    }
    // All three attributes must be present, though name may be "".
    if (!name || !type || !data) return Fail("a <value> lacks its name, type or data");
    const std::string_view valueName = name.value();
    if (Status s = CheckValueName(valueName); !s.IsOk()) return Fail(s.Text());
    if (key->Value(valueName)) return Fail("value " + Quoted(valueName) + " appears twice");
    const std::string_view typeText = type.value();
    const std::string_view dataText = data.value();
    RegValue value;
    if (typeText == "REG_SZ" || typeText == "REG_EXPAND_SZ") {
      value.type = typeText == "REG_SZ" ? RegType::kSz : RegType::kExpandSz;
      value.text.assign(dataText);
      // Text values get the same checks as RegTree::SetValue.
      if (Status s = CheckValue(value); !s.IsOk()) return Fail(s.Text());
    } else if (typeText == "REG_DWORD") {
      value.type = RegType::kDword;
      const char* end = dataText.data() + dataText.size();
      const auto result = std::from_chars(dataText.data(), end, value.dword);
      // Only plain decimal digits up to 4294967295 pass. "-1", " 7" and "4294967296" fail. "0x10"
      // stops after "0", leaving ptr short of end.
      if (dataText.empty() || result.ec != std::errc() || result.ptr != end)
        return Fail("REG_DWORD value " + Quoted(valueName) + " is not a number from 0 to 4294967295");
    } else {
      return Fail("value type " + Quoted(typeText) + " is not supported");
    }
    key->SetValue(valueName, std::move(value));
    return {};
  }

  std::string_view m_origin;
  size_t m_nodes = 0;
};

}  // namespace

bool NoCaseLess::operator()(std::string_view a, std::string_view b) const noexcept {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Identical bytes skip the folding. Bytes that differ are compared as unsigned after
    // AsciiLower, so "abc" < "ABD" because 'c' < 'd'.
    if (a[i] == b[i]) continue;  // the usual case: the same spelling
    const auto x = static_cast<unsigned char>(AsciiLower(a[i]));
    const auto y = static_cast<unsigned char>(AsciiLower(b[i]));
    if (x != y) return x < y;
  }
  // When one name is a prefix of the other, the shorter one sorts first.
  return a.size() < b.size();
}

const RegKey* RegKey::SubKey(std::string_view name) const {
  auto it = m_subkeys.find(name);
  return it == m_subkeys.end() ? nullptr : it->second.get();
}

RegKey* RegKey::SubKey(std::string_view name) {
  auto it = m_subkeys.find(name);
  return it == m_subkeys.end() ? nullptr : it->second.get();
}

const RegValue* RegKey::Value(std::string_view name) const {
  auto it = m_values.find(name);
  return it == m_values.end() ? nullptr : &it->second;
}

// An existing key is returned with its first spelling kept. The returned reference points into the
// unique_ptr's allocation, which later insertions into the map do not move.
RegKey& RegKey::CreateSubKey(std::string_view name) {
  if (RegKey* existing = SubKey(name)) return *existing;
  auto key = std::make_unique<RegKey>(std::string(name));
  RegKey& ref = *key;
  m_subkeys.emplace(std::string(name), std::move(key));
  return ref;
}

void RegKey::SetValue(std::string_view name, RegValue value) {
  auto it = m_values.find(name);
  if (it != m_values.end())
    it->second = std::move(value);  // the name keeps its first spelling, as Windows keeps it
  else
    m_values.emplace(std::string(name), std::move(value));
}

bool RegKey::EraseValue(std::string_view name) {
  auto it = m_values.find(name);
  if (it == m_values.end()) return false;
  m_values.erase(it);
  return true;
}

// Erasing the unique_ptr destroys the whole subtree below the key.
bool RegKey::EraseSubKey(std::string_view name) {
  auto it = m_subkeys.find(name);
  if (it == m_subkeys.end()) return false;
  m_subkeys.erase(it);
  return true;
}

void RegKey::Clear() noexcept {
  m_subkeys.clear();
  m_values.clear();
}

const RegKey* RegTree::FindKey(std::string_view path) const {
  // A part that is not a good key name (empty, too long, a character a name
  // cannot hold) names no key of the tree, whose names were all checked on
  // the way in: the search alone finds nothing for it, as it finds nothing
  // below the deepest key.
  const RegKey* key = &m_root;
  if (path.empty()) return key;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('\\', start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The descent stops at the first part that has no key.
    if (!(key = key->SubKey(part))) return nullptr;
    if (end == std::string_view::npos) return key;
    start = end + 1;
  }
}

Status RegTree::QueryValue(std::string_view path, std::string_view name, RegValue* out) const {
  // The name is checked first, so a bad name is reported even when the key is missing.
  if (Status s = CheckValueName(name); !s.IsOk()) return s;
  const RegKey* key = FindKey(path);
  if (!key) return CheckKey(path);  // malformed or missing: it says which
  const RegValue* value = key->Value(name);
  if (!value)
    return {Error::kFileNotFound,
            "registry value " + Quoted(name) + " of key " + Quoted(path) + " does not exist"};
  // out may be null when the caller only tests whether the value exists.
  if (out) *out = *value;
  return {};
}

Status RegTree::CheckKey(std::string_view path) const {
  // A successful lookup skips SplitPath. After a failed one, SplitPath decides between
  // kInvalidParameter for a malformed path and MissingKey.
  if (FindKey(path)) return {};  // found: each part is a good name
  std::vector<std::string_view> parts;
  if (Status s = SplitPath(path, &parts); !s.IsOk()) return s;
  return MissingKey(path);
}

Status RegTree::EnumSubKeys(std::string_view path, std::vector<std::string>* names) const {
  if (Status s = CheckKey(path); !s.IsOk()) return s;
  names->clear();
  // CheckKey has just succeeded, so FindKey is not null here. The names come out in case-folded
  // order with their stored spelling.
  for (const auto& entry : FindKey(path)->SubKeys()) names->push_back(entry.second->Name());
  return {};
}

Status RegTree::EnumValues(std::string_view path, std::vector<RegNamedValue>* values) const {
  if (Status s = CheckKey(path); !s.IsOk()) return s;
  values->clear();
  for (const auto& [name, value] : FindKey(path)->Values()) values->push_back({name, value});
  return {};
}

Status RegTree::CreateKey(std::string_view path) {
  std::vector<std::string_view> parts;
  if (Status s = SplitPath(path, &parts); !s.IsOk()) return s;
  // Each part is created or reused, so repeating the call is harmless, and "" succeeds while
  // creating nothing.
  RegKey* key = &m_root;
  for (std::string_view part : parts) key = &key->CreateSubKey(part);
  return {};
}

Status RegTree::SetValue(std::string_view path, std::string_view name, const RegValue& value) {
  // Name and value are checked before CreateKey, so a refused value adds no keys.
  if (Status s = CheckValueName(name); !s.IsOk()) return s;
  if (Status s = CheckValue(value); !s.IsOk()) return s;
  if (Status s = CreateKey(path); !s.IsOk()) return s;
  // FindKey is const only in its signature; the tree is not const here, and the key exists because
  // CreateKey just succeeded.
  const_cast<RegKey*>(FindKey(path))->SetValue(name, value);
  return {};
}

Status RegTree::DeleteValue(std::string_view path, std::string_view name) {
  if (Status s = CheckValueName(name); !s.IsOk()) return s;
  if (Status s = CheckKey(path); !s.IsOk()) return s;
  if (!const_cast<RegKey*>(FindKey(path))->EraseValue(name))
    return {Error::kFileNotFound,
            "registry value " + Quoted(name) + " of key " + Quoted(path) + " does not exist"};
  return {};
}

Status RegTree::DeleteTree(std::string_view path) {
  std::vector<std::string_view> parts;
  if (Status s = SplitPath(path, &parts); !s.IsOk()) return s;
  // The root itself cannot be removed; "" empties it instead.
  if (parts.empty()) {
    m_root.Clear();
    return {};
  }
  RegKey* parent = &m_root;
  // Only the parents are walked, and the last part is erased from the last parent found.
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    if (!(parent = parent->SubKey(parts[i]))) return MissingKey(path);
  if (!parent->EraseSubKey(parts.back())) return MissingKey(path);
  return {};
}

Status RegTree::Parse(std::string_view text, std::string_view origin, RegTree* out) {
  const auto corrupt = [&](std::string what) {
    return Status(Error::kRegistryCorrupt, "registry file " + Quoted(origin) + " is corrupt: " + what);
  };
  // The size is checked before any parsing work.
  if (text.size() > kMaxStoreBytes) return corrupt("it is larger than 8 MiB");
  RegTree tree;
  // An empty file is an empty store (a new file, or one a tool truncated).
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    *out = std::move(tree);
    return {};
  }
  pugi::xml_document doc;
  // No end-of-line or attribute white-space normalisation: values keep their
  // tabs, line feeds and carriage returns. pugixml expands no DTD entities.
  const pugi::xml_parse_result result =
      doc.load_buffer(text.data(), text.size(), pugi::parse_escapes, pugi::encoding_utf8);
  // Running out of memory is reported with its own code, not as corruption.
  if (result.status == pugi::status_out_of_memory) return {Error::kOutOfMemory, {}};
  if (!result)
    return corrupt(std::string(result.description()) + " at byte " + std::to_string(result.offset));
  // Before the tree: pugixml has already cut names at "&#0;" and kept "&x;" as text.
  if (const auto fault = FindXmlTextFault(text))
    return corrupt(fault->what + " at line " + std::to_string(fault->line));
  Reader reader(origin);
  // The Reader fills the local tree, so a failure part-way leaves *out untouched.
  if (Status s = reader.ReadRoot(doc.document_element(), &tree.m_root); !s.IsOk()) return s;
  *out = std::move(tree);
  return {};
}

std::string RegTree::Serialize() const {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version").set_value("1.0");
  decl.append_attribute("encoding").set_value("UTF-8");
  pugi::xml_node root = doc.append_child("registry");
  root.append_attribute("version").set_value(std::string(kFormatVersion).c_str());
  WriteKey(m_root, root);
  std::ostringstream out;
  // The output has an XML declaration and the versioned <registry> root, indented by two spaces.
  doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
  return out.str();
}

}  // namespace os

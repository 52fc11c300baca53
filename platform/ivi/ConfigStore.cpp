/*
 * Loads the IVI Configuration Store from an XML file into plain objects, checking the whole file
 * before anything is kept. Deserialize opens and reads the file within the byte cap and hands the
 * text to DeserializeText. DeserializeText runs a StoreReader over it. The reader validates the
 * bytes, parses them with pugixml, walks the sections with ForEachSection and ForEachChild, and
 * builds each item with Add while indexing it by name; only after every section is read does
 * ResolveReferences link sessions and logical names by name. The first fault throws a
 * StoreFailure, which DeserializeText turns into an HRESULT and ErrorText, and a new Content
 * replaces the old one only on success.
 */
#include "platform/ivi/ConfigStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <pugixml.hpp>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/os/Path.h"
#include "platform/os/Text.h"
#include "platform/os/XmlText.h"

namespace ivi {

// All four collections sit behind one pointer, so a finished read replaces them in a single move
// and a failed read leaves them untouched.
struct ConfigStore::Content {
  Collection<HardwareAsset> hardwareAssets;
  Collection<SoftwareModule> softwareModules;
  Collection<DriverSession> driverSessions;
  Collection<LogicalName> logicalNames;
};

namespace {

// Environment variables are read through Getenv below, so a variable set to the empty string
// counts as unset.
constexpr char kProcessDefaultVariable[] = "ORX_IVI_CONFIG_STORE";
constexpr char kMasterVariable[] = "ORX_IVI_MASTER_STORE";
constexpr char kStoreFileName[] = "IviConfigurationStore.xml";
constexpr char kMasterDefault[] = "/etc/ivi/IviConfigurationStore.xml";

struct KindName {
  DataKind kind;
  std::string_view name;
};
// This one table serves both directions: Type() maps a kind to its text, and ReadDataComponents
// maps the 'type' attribute to a kind. The match is exact and case-sensitive, so "integer" is
// refused.
constexpr KindName kKindNames[] = {
    {DataKind::Boolean, "Boolean"},
    {DataKind::Integer, "Integer"},
    {DataKind::Real, "Real"},
    {DataKind::String, "String"},
    {DataKind::ApiReference, "APIReference"},
    {DataKind::Structure, "Structure"},
};

// A reason to reject the store; thrown inside the reader only.
struct StoreFailure {
  // Always kStoreInvalid in this file, since FailFile and FailAt are the only places that throw a
  // StoreFailure.
  HRESULT hr;
  std::string text;
};

const char* Getenv(const char* name) {
  const char* value = std::getenv(name);
  // Returns null for an empty value as well as for a missing one.
  return value && *value ? value : nullptr;
}

// 'text', cut short when it is long, for error texts.
std::string Shorten(std::string_view text) {
  constexpr size_t kShown = 64;
  if (text.size() <= kShown) return std::string(text);
  size_t end = kShown;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;  // keep whole characters
  return std::string(text.substr(0, end)) + "...";
}
std::string Quote(std::string_view text) {
  return "'" + Shorten(text) + "'";
}

std::string_view TrimXmlSpace(std::string_view text) {
  // These are the four XML whitespace characters. For example, " \t12\n" becomes "12", and
  // all-space text becomes empty.
  constexpr std::string_view kSpace = " \t\r\n";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Drops a leading '+' before a digit or '.', which from_chars does not take.
std::string_view DropPlus(std::string_view text) {
  // "+1.5" becomes "1.5". "+-1", "++1" and a lone "+" are left as they are, so from_chars rejects
  // them.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return text;
}

std::optional<bool> ParseBoolean(std::string_view text) {
  text = TrimXmlSpace(text);
  // "TRUE" and "True" are accepted, but "yes" and "2" are not.
  if (os::EqualsNoCase(text, "true") || text == "1") return true;
  if (os::EqualsNoCase(text, "false") || text == "0") return false;
  return std::nullopt;
}

std::optional<int32_t> ParseInteger(std::string_view text) {
  text = DropPlus(TrimXmlSpace(text));
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Fails on empty text, on trailing characters ("12abc"), and on values outside int32_t:
  // "2147483648" gives result_out_of_range.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> ParseReal(std::string_view text) {
  text = DropPlus(TrimXmlSpace(text));
  double value = 0;
  // from_chars does not depend on the process locale, so "1.5" always reads as one and a half and
  // "1,5" fails on the trailing ",5".
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view DataComponent::Type() const {
  for (const auto& entry : kKindNames) {
    if (entry.kind == m_kind) return entry.name;
  }
  // Reached only for a kind not listed in kKindNames.
  return {};
}

// Builds the store's objects from the XML text, checking every element,
// attribute and value; the first fault throws a StoreFailure naming its line.
class StoreReader {
 public:
  StoreReader(std::string_view text, std::string_view source) : m_text(text), m_source(source) {}

  // The checks run in a fixed order so that each fault is reported with a line: size, NUL bytes,
  // UTF-8, XML syntax, then the text faults FindXmlTextFault finds, and only then the tree.
  void Read(ConfigStore::Content& content) {
    if (m_text.size() > kMaxStoreBytes) {
      FailFile("is larger than " + std::to_string(kMaxStoreBytes) + " bytes");
    }
    if (const size_t nul = m_text.find('\0'); nul != std::string_view::npos) {
      FailAt(nul, "the file holds a NUL byte");
    }
    if (const size_t bad = os::InvalidUtf8At(m_text); bad != m_text.size()) {
      FailAt(bad, "the text is not valid UTF-8");
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result result =
        doc.load_buffer(m_text.data(), m_text.size(), pugi::parse_default, pugi::encoding_utf8);
    // Rethrowing as bad_alloc lets DeserializeText report E_OUTOFMEMORY rather than calling the
    // file invalid.
    if (result.status == pugi::status_out_of_memory) throw std::bad_alloc();
    if (!result)
      FailAt(static_cast<size_t>(result.offset), std::string("malformed XML: ") + result.description());
    // Before the tree: pugixml has already cut names at "&#0;" and kept "&x;" as text.
    if (const auto fault = os::FindXmlTextFault(m_text)) FailAt(fault->offset, fault->what);

    pugi::xml_node root;
    // Declarations, comments and processing instructions at the top level are skipped; only
    // elements count toward the single root.
    for (pugi::xml_node node : doc.children()) {
      if (node.type() != pugi::node_element) continue;
      if (root) Fail(node, "a second root element " + Tag(node));
      root = node;
    }
    if (!root) FailFile("holds no root element");
    if (std::string_view(root.name()) != "IviConfigurationStore") {
      Fail(root, "the root element is " + Tag(root) + ", not <IviConfigurationStore>");
    }
    // The document that owns every node lives only for the length of this call. ReadRoot, and
    // ResolveReferences through it, must therefore finish here while the stored nodes are still
    // valid.
    ReadRoot(root, content);
  }

 private:
  using Allowed = std::initializer_list<std::string_view>;

  [[noreturn]] void FailFile(const std::string& message) const {
    throw StoreFailure{kStoreInvalid, std::string(m_source) + ": " + message};
  }
  [[noreturn]] void FailAt(size_t offset, const std::string& message) const {
    const size_t end = std::min(offset, m_text.size());
    const auto line = 1 + std::count(m_text.begin(), m_text.begin() + static_cast<ptrdiff_t>(end), '\n');
    throw StoreFailure{kStoreInvalid, std::string(m_source) + ":" + std::to_string(line) + ": " + message};
  }
  [[noreturn]] void Fail(pugi::xml_node node, const std::string& message) const {
    const ptrdiff_t offset = node.offset_debug();
    FailAt(offset < 0 ? 0 : static_cast<size_t>(offset), message);
  }

  static std::string Tag(pugi::xml_node node) { return "<" + Shorten(node.name()) + ">"; }

  // Rejects attributes outside `allowed` and attributes given twice.
  void CheckAttributes(pugi::xml_node node, Allowed allowed) const {
    // Each slot marks the name at the same position in `allowed`, so `allowed` may hold at most 16
    // names; ReadSession passes 10. An empty list refuses every attribute.
    std::array<bool, 16> seen{};
    for (pugi::xml_attribute attribute : node.attributes()) {
      const auto it = std::find(allowed.begin(), allowed.end(), std::string_view(attribute.name()));
      if (it == allowed.end()) {
        Fail(node, Tag(node) + " has an unknown attribute " + Quote(attribute.name()));
      }
      bool& once = seen[static_cast<size_t>(it - allowed.begin())];
      if (once) Fail(node, Tag(node) + " has the attribute '" + attribute.name() + "' twice");
      once = true;
    }
  }

  // Calls read(child) for each child element, which must be named childName;
  // rejects text and more than kMaxCollectionItems children.
  template <class Read>
  void ForEachChild(pugi::xml_node node, std::string_view childName, Read read) const {
    int32_t count = 0;
    for (pugi::xml_node child : node.children()) {
      // Whitespace-only text between elements is not kept by pugi::parse_default, so only real
      // text or CDATA is refused here. Comments and processing instructions fall through to the
      // skip below.
      if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
        Fail(child, Tag(node) + " holds text");
      }
      if (child.type() != pugi::node_element) continue;
      if (childName != child.name()) Fail(child, "unexpected element " + Tag(child) + " in " + Tag(node));
      // Counted per parent, so the cap of 10000 applies to each collection separately.
      if (++count > kMaxCollectionItems) {
        Fail(child, Tag(node) + " holds more than " + std::to_string(kMaxCollectionItems) + " elements");
      }
      read(child);
    }
  }

  // Calls read(child) for the one child element of each name in `names`.
  template <class Read>
  void ForEachSection(pugi::xml_node node, Allowed names, Read read) const {
    // Up to 8 section names. Each may appear once, in any order, or not at all; a missing section
    // leaves its collection empty.
    std::array<bool, 8> seen{};
    for (pugi::xml_node child : node.children()) {
      if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
        Fail(child, Tag(node) + " holds text");
      }
      if (child.type() != pugi::node_element) continue;
      const auto it = std::find(names.begin(), names.end(), std::string_view(child.name()));
      if (it == names.end()) Fail(child, "unexpected element " + Tag(child) + " in " + Tag(node));
      bool& once = seen[static_cast<size_t>(it - names.begin())];
      if (once) Fail(child, Tag(node) + " holds " + Tag(child) + " twice");
      once = true;
      read(child, *it);
    }
  }

  void CheckNoChildren(pugi::xml_node node) const {
    // An element name is never empty, so any child element fails as unexpected, and text fails as
    // well.
    ForEachChild(node, "", [](pugi::xml_node) {});
  }

  std::string Text(pugi::xml_node node, pugi::xml_attribute attribute) const {
    std::string text = attribute.value();
    // Checks the decoded value pugixml returns, separately from the raw file text that Read
    // checked.
    if (os::InvalidUtf8At(text) != text.size()) {
      Fail(node, Tag(node) + " attribute '" + attribute.name() + "' is not valid UTF-8");
    }
    return text;
  }
  std::string Optional(pugi::xml_node node, const char* name) const {
    const pugi::xml_attribute attribute = node.attribute(name);
    // An absent attribute and an empty one both give "", so callers cannot tell them apart. For
    // example, softwareModule="" means no module.
    return attribute ? Text(node, attribute) : std::string();
  }
  std::string Required(pugi::xml_node node, const char* name) const {
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) Fail(node, Tag(node) + " lacks the attribute '" + name + "'");
    std::string text = Text(node, attribute);
    // Unlike Optional, an empty value is an error here.
    if (text.empty()) Fail(node, Tag(node) + " has an empty '" + name + "'");
    return text;
  }
  [[noreturn]] void FailValue(pugi::xml_node node, const char* name, std::string_view what) const {
    Fail(node, Tag(node) + " attribute '" + name + "': " + Quote(node.attribute(name).value()) + " is not " +
                   std::string(what));
  }
  bool Flag(pugi::xml_node node, const char* name, bool fallback) const {
    const pugi::xml_attribute attribute = node.attribute(name);
    // ReadSession passes each member's current value as the fallback, so an absent flag keeps the
    // DriverSession default, for example cache true.
    if (!attribute) return fallback;
    const auto value = ParseBoolean(attribute.value());
    if (!value) FailValue(node, name, "a boolean (true, false, 1 or 0)");
    return *value;
  }
  int32_t Integer(pugi::xml_node node, const char* name) const {
    (void)Required(node, name);
    const auto value = ParseInteger(node.attribute(name).value());
    if (!value) FailValue(node, name, "a 32-bit integer");
    return *value;
  }

  // Appends a new item named `name` to `collection`; rejects a second item of one name.
  template <class T>
  T& Add(pugi::xml_node node, Collection<T>& collection, std::unordered_map<std::string_view, T*>& index,
         std::string name) const {
    auto item = std::make_unique<T>();
    item->m_name = std::move(name);
    T& added = *item;
    // The index keys are views into the item's own m_name. They stay valid because the item lives
    // on the heap and moving the unique_ptr into the vector does not move it. On a duplicate,
    // nothing is inserted and the new item is freed as the failure unwinds.
    if (!index.emplace(added.m_name, &added).second) {
      Fail(node, "a second " + Tag(node) + " named " + Quote(added.m_name));
    }
    collection.m_items.push_back(std::move(item));
    return added;
  }
  template <class T>
  static T& Add(Collection<T>& collection) {
    auto item = std::make_unique<T>();
    T& added = *item;
    collection.m_items.push_back(std::move(item));
    return added;
  }

  void ReadRoot(pugi::xml_node root, ConfigStore::Content& content) {
    CheckAttributes(root, {});
    ForEachSection(
        root, {"HardwareAssets", "SoftwareModules", "DriverSessions", "LogicalNames"},
        [&](pugi::xml_node section, std::string_view name) {
          CheckAttributes(section, {});
          if (name == "HardwareAssets") {
            ForEachChild(section, "HardwareAsset", [&](pugi::xml_node n) { ReadAsset(n, content); });
          } else if (name == "SoftwareModules") {
            ForEachChild(section, "SoftwareModule", [&](pugi::xml_node n) { ReadModule(n, content); });
          } else if (name == "DriverSessions") {
            ForEachChild(section, "DriverSession", [&](pugi::xml_node n) { ReadSession(n, content); });
          } else {
            ForEachChild(section, "LogicalName", [&](pugi::xml_node n) { ReadLogicalName(n, content); });
          }
        });
    // Links are made only after every section has been read. A session may therefore name a module
    // that appears later in the file, and sections may come in any order.
    ResolveReferences(content);
  }

  void ReadAsset(pugi::xml_node node, ConfigStore::Content& content) {
    CheckAttributes(node, {"name", "ioResourceDescriptor"});
    CheckNoChildren(node);
    HardwareAsset& asset = Add(node, content.hardwareAssets, m_assets, Required(node, "name"));
    asset.m_ioResourceDescriptor = Optional(node, "ioResourceDescriptor");
  }

  void ReadModule(pugi::xml_node node, ConfigStore::Content& content) {
    CheckAttributes(node, {"name"});
    // Module names are unique across the store, because m_modules belongs to the reader rather
    // than to one section.
    SoftwareModule& module = Add(node, content.softwareModules, m_modules, Required(node, "name"));
    ForEachSection(
        node, {"PhysicalNames", "DataComponents"}, [&](pugi::xml_node section, std::string_view name) {
          CheckAttributes(section, {});
          if (name == "DataComponents") return ReadDataComponents(section, module.m_dataComponents, 1);
          // This map is local, so physical names need to be unique only within this module. The
          // section itself appears at most once per module.
          std::unordered_map<std::string_view, PhysicalName*> names;
          ForEachChild(section, "PhysicalName", [&](pugi::xml_node child) {
            CheckAttributes(child, {"name", "repCapName"});
            CheckNoChildren(child);
            PhysicalName& physical = Add(child, module.m_physicalNames, names, Required(child, "name"));
            physical.m_repCapName = Required(child, "repCapName");
          });
        });
  }

  void ReadSession(pugi::xml_node node, ConfigStore::Content& content) {
    CheckAttributes(node, {"name", "softwareModule", "hardwareAsset", "cache", "interchangeCheck",
                           "queryInstrStatus", "rangeCheck", "recordCoercions", "simulate", "driverSetup"});
    DriverSession& session = Add(node, content.driverSessions, m_sessions, Required(node, "name"));
    session.m_softwareModuleName = Optional(node, "softwareModule");
    session.m_hardwareAssetName = Optional(node, "hardwareAsset");
    session.m_cache = Flag(node, "cache", session.m_cache);
    session.m_interchangeCheck = Flag(node, "interchangeCheck", session.m_interchangeCheck);
    session.m_queryInstrStatus = Flag(node, "queryInstrStatus", session.m_queryInstrStatus);
    session.m_rangeCheck = Flag(node, "rangeCheck", session.m_rangeCheck);
    session.m_recordCoercions = Flag(node, "recordCoercions", session.m_recordCoercions);
    session.m_simulate = Flag(node, "simulate", session.m_simulate);
    session.m_driverSetup = Optional(node, "driverSetup");
    // Pushed only after Add succeeds, so m_sessionNodes stays in step with content.driverSessions,
    // item for item. ResolveReferences depends on that order.
    m_sessionNodes.push_back(node);
    ForEachSection(node, {"VirtualNames", "DataComponents"},
                   [&](pugi::xml_node section, std::string_view name) {
                     CheckAttributes(section, {});
                     if (name == "DataComponents")
                       return ReadDataComponents(section, session.m_dataComponents, 1);
                     std::unordered_map<std::string_view, VirtualName*> names;
                     ForEachChild(section, "VirtualName",
                                  [&](pugi::xml_node child) { ReadVirtualName(child, session, names); });
                   });
  }

  void ReadVirtualName(pugi::xml_node node, DriverSession& session,
                       std::unordered_map<std::string_view, VirtualName*>& names) {
    CheckAttributes(node, {"name", "mapTo"});
    VirtualName& virtualName = Add(node, session.m_virtualNames, names, Required(node, "name"));
    virtualName.m_mapTo = Required(node, "mapTo");
    // Ranges carry no name, so two identical ranges are both kept. Their values are stored without
    // comparing min and max.
    ForEachChild(node, "VirtualRange", [&](pugi::xml_node child) {
      CheckAttributes(child, {"min", "max", "startingPhysicalIndex"});
      CheckNoChildren(child);
      VirtualRange& range = Add(virtualName.m_ranges);
      range.m_min = Integer(child, "min");
      range.m_max = Integer(child, "max");
      range.m_startingPhysicalIndex = Integer(child, "startingPhysicalIndex");
    });
  }

  // Reads the <DataComponent> children of node (a <DataComponents> section or
  // a structure) at nesting depth `depth`.
  void ReadDataComponents(pugi::xml_node node, Collection<DataComponent>& out, int depth) {
    // Component names are unique within one DataComponents section or one structure, not across
    // levels.
    std::unordered_map<std::string_view, DataComponent*> names;
    ForEachChild(node, "DataComponent", [&](pugi::xml_node child) {
      CheckAttributes(child, {"name", "type", "value"});
      DataComponent& component = Add(child, out, names, Required(child, "name"));
      const std::string type = Required(child, "type");
      const auto kind = std::find_if(std::begin(kKindNames), std::end(kKindNames),
                                     [&](const KindName& entry) { return entry.name == type; });
      if (kind == std::end(kKindNames)) {
        FailValue(child, "type", "one of Boolean, Integer, Real, String, APIReference, Structure");
      }
      component.m_kind = kind->kind;
      if (component.m_kind == DataKind::Structure) {
        if (child.attribute("value")) Fail(child, "a Structure " + Tag(child) + " has a 'value'");
        // Top-level components are at depth 1. A Structure at depth d reads its members at d+1,
        // and one at depth 9 fails. Structures therefore sit at depths 1 to 8, and their deepest
        // members at 9, which bounds the recursion.
        if (depth > kMaxStructureDepth) {
          Fail(child, "structures nested more than " + std::to_string(kMaxStructureDepth) + " deep");
        }
        return ReadDataComponents(child, component.m_components, depth + 1);
      }
      CheckNoChildren(child);
      if (!child.attribute("value"))
        Fail(child, Tag(child) + " of type " + type + " lacks the attribute 'value'");
      // String values may be empty, because the attribute is only required to be present and is
      // not read through Required.
      const char* value = child.attribute("value").value();
      switch (component.m_kind) {
        case DataKind::Boolean:
          if (const auto b = ParseBoolean(value)) {
            component.m_value = *b;
          } else {
            FailValue(child, "value", "a boolean (true, false, 1 or 0)");
          }
          break;
        case DataKind::Integer:
          if (const auto i = ParseInteger(value)) {
            component.m_value = *i;
          } else {
            FailValue(child, "value", "a 32-bit integer");
          }
          break;
        case DataKind::Real:
          if (const auto r = ParseReal(value)) {
            component.m_value = *r;
          } else {
            FailValue(child, "value", "a real number");
          }
          break;
        case DataKind::String:
        case DataKind::ApiReference:
        // Not reached: a Structure returned above, after reading its members.
        case DataKind::Structure:
          component.m_value = Text(child, child.attribute("value"));
          break;
      }
    });
  }

  void ReadLogicalName(pugi::xml_node node, ConfigStore::Content& content) {
    CheckAttributes(node, {"name", "session"});
    CheckNoChildren(node);
    LogicalName& logicalName = Add(node, content.logicalNames, m_logicalNames, Required(node, "name"));
    logicalName.m_sessionName = Required(node, "session");
    // Kept in step with content.logicalNames, just as m_sessionNodes is with sessions.
    m_logicalNameNodes.push_back(node);
  }

  // Links sessions to their module and asset and logical names to their
  // session, now that every section has been read.
  void ResolveReferences(ConfigStore::Content& content) {
    size_t i = 0;
    for (const auto& session : content.driverSessions.m_items) {
      // The nth session pairs with the nth stored node, because both were appended together in
      // ReadSession.
      const pugi::xml_node node = m_sessionNodes[i++];
      if (!session->m_softwareModuleName.empty()) {
        const auto it = m_modules.find(session->m_softwareModuleName);
        if (it == m_modules.end()) {
          Fail(node, "<DriverSession> " + Quote(session->m_name) + " names the software module " +
                         Quote(session->m_softwareModuleName) + ", which is not in <SoftwareModules>");
        }
        // The pointer targets a heap item owned by the same Content, so it remains valid for as
        // long as that Content is kept.
        session->m_softwareModule = it->second;
      }
      if (!session->m_hardwareAssetName.empty()) {
        const auto it = m_assets.find(session->m_hardwareAssetName);
        if (it == m_assets.end()) {
          Fail(node, "<DriverSession> " + Quote(session->m_name) + " names the hardware asset " +
                         Quote(session->m_hardwareAssetName) + ", which is not in <HardwareAssets>");
        }
        session->m_hardwareAsset = it->second;
      }
    }
    i = 0;
    for (const auto& logicalName : content.logicalNames.m_items) {
      const pugi::xml_node node = m_logicalNameNodes[i++];
      // The session name is Required, so every logical name is linked after a successful read, and
      // Session() is never null then.
      const auto it = m_sessions.find(logicalName->m_sessionName);
      if (it == m_sessions.end()) {
        Fail(node, "<LogicalName> " + Quote(logicalName->m_name) + " names the driver session " +
                       Quote(logicalName->m_sessionName) + ", which is not in <DriverSessions>");
      }
      logicalName->m_session = it->second;
    }
  }

  // Both are views of the caller's strings, which must outlive the reader; DeserializeText keeps
  // them alive for the whole read.
  std::string_view m_text;
  std::string_view m_source;
  // Keyed by views into item names, for the top-level collections only; nested scopes use local
  // maps.
  std::unordered_map<std::string_view, HardwareAsset*> m_assets;
  std::unordered_map<std::string_view, SoftwareModule*> m_modules;
  std::unordered_map<std::string_view, DriverSession*> m_sessions;
  std::unordered_map<std::string_view, LogicalName*> m_logicalNames;
  std::vector<pugi::xml_node> m_sessionNodes;
  std::vector<pugi::xml_node> m_logicalNameNodes;
};

// Starts with an empty Content, so the accessors work before any Deserialize and m_content is
// never null.
ConfigStore::ConfigStore() : m_content(std::make_unique<Content>()) {}
ConfigStore::~ConfigStore() = default;

std::string ConfigStore::ProcessDefaultLocation() {
  if (const char* location = Getenv(kProcessDefaultVariable)) return location;
  const std::string folder = os::UserConfigFolder();
  if (folder.empty()) return {};
  std::string path = folder + "/ivi/" + kStoreFileName;
  struct stat info {};
  // Returned only when stat succeeds. A directory at that path is still returned, and Deserialize
  // later refuses it as not a regular file.
  return ::stat(path.c_str(), &info) == 0 ? path : std::string();
}

std::string ConfigStore::MasterLocation() {
  const char* location = Getenv(kMasterVariable);
  // Never empty: an unset or empty variable falls back to the fixed path.
  return location ? location : kMasterDefault;
}

std::string ConfigStore::NoStoreText(HRESULT hr, const std::string& errorText) {
  // The location read: the process default when set, else the master.
  const char* variable = Getenv(kProcessDefaultVariable) ? kProcessDefaultVariable
                         : Getenv(kMasterVariable)       ? kMasterVariable
                                                         : nullptr;
  // For any other result, the reason comes from errorText, such as "'/x' is not a regular file".
  if (hr != kStoreNotFound) return "the IVI Configuration Store " + errorText;
  // The environment is read again at call time. The process-default variable wins over the master
  // one, matching the order in which a driver picks its location.
  if (variable)
    return "the IVI Configuration Store file '" + std::string(Getenv(variable)) + "', which " + variable +
           " names, does not exist: correct " + variable + ", or create that file";
  const std::string folder = os::UserConfigFolder();
  const std::string master = "'" + std::string(kMasterDefault) + "'";
  return "there is no IVI Configuration Store (" +
         (folder.empty() ? master + " does not exist"
                         : "neither '" + folder + "/ivi/" + kStoreFileName + "' nor " + master + " exists") +
         "): set " + kProcessDefaultVariable + " to the store's file";
}

HRESULT ConfigStore::Deserialize(const std::string& location) {
  const auto fail = [&](HRESULT hr, const std::string& text) {
    m_errorText = text;
    return hr;
  };
  if (location.empty()) return fail(kStoreNotFound, "no IVI configuration store location is set");
  const std::string quoted = "'" + location + "'";
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, O_NOCTTY keeps a terminal from
  // becoming the controlling one, and O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    // A missing file or a non-directory in the path means there is no store (IsNoStore).
    if (error == ENOENT || error == ENOTDIR) return fail(kStoreNotFound, quoted + " does not exist");
    // Running out of descriptors or memory says nothing about the file, so these are kept apart
    // from the "no store" results.
    if (error == EMFILE || error == ENFILE || error == ENOMEM)
      return fail(error == ENOMEM ? E_OUTOFMEMORY : kStoreCannotOpen,
                  "cannot open the IVI configuration store " + quoted + ": " + os::ErrnoText(error));
    // Any other error, such as EACCES, counts as unreadable, which IsNoStore also treats as no
    // store.
    return fail(kStoreUnreadable, quoted + " cannot be opened: " + os::ErrnoText(error));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return fail(kStoreUnreadable, quoted + " cannot be read: " + os::ErrnoText(errno));
  // Refuses directories, devices and FIFOs before any read is attempted.
  if (!S_ISREG(info.st_mode)) return fail(kStoreUnreadable, quoted + " is not a regular file");
  const std::string tooLarge = quoted + " is larger than " + std::to_string(kMaxStoreBytes) + " bytes";
  // The size is checked from fstat first, so an oversized file is refused without being read.
  if (static_cast<uint64_t>(info.st_size) > kMaxStoreBytes) return fail(kStoreInvalid, tooLarge);

  std::string text;
  try {
    // What the file holds, read up to one byte past the cap, so that a file
    // that grew since fstat is refused too.
    if (const int error = os::ReadBounded(fd, static_cast<size_t>(info.st_size), kMaxStoreBytes, &text))
      return fail(kStoreUnreadable, quoted + " cannot be read: " + os::ErrnoText(error));
    if (text.size() > kMaxStoreBytes) return fail(kStoreInvalid, tooLarge);
  } catch (const std::bad_alloc&) {
    return fail(E_OUTOFMEMORY, "out of memory reading " + quoted);
  }
  // The location becomes the source name, so faults read as "path:line: message".
  return DeserializeText(text, location);
}

HRESULT ConfigStore::DeserializeText(std::string_view text, std::string_view sourceName) {
  try {
    // Filled on the side. A fault throws before the move, so the old content and every object
    // handed out from it survive a failed read.
    auto content = std::make_unique<Content>();
    StoreReader(text, sourceName).Read(*content);
    // Replacing the content destroys the previous objects, which ends the validity of any pointers
    // taken from them.
    m_content = std::move(content);
    m_errorText.clear();
    return S_OK;
  } catch (const StoreFailure& failure) {
    m_errorText = failure.text;
    return failure.hr;
  } catch (const std::bad_alloc&) {
    // Out of memory is reported apart from kStoreInvalid, since it says nothing against the file.
    m_errorText = std::string(sourceName) + ": out of memory";
    return E_OUTOFMEMORY;
  }
}

const Collection<DriverSession>& ConfigStore::DriverSessions() const {
  // m_content is never null: it is set in the constructor and only ever replaced.
  return m_content->driverSessions;
}
const Collection<LogicalName>& ConfigStore::LogicalNames() const {
  return m_content->logicalNames;
}
const Collection<SoftwareModule>& ConfigStore::SoftwareModules() const {
  return m_content->softwareModules;
}
const Collection<HardwareAsset>& ConfigStore::HardwareAssets() const {
  return m_content->hardwareAssets;
}

HRESULT ConfigStore::GetDriverSession(std::string_view name, const DriverSession** session) const {
  if (!session) return E_POINTER;
  *session = nullptr;
  const LogicalName* logicalName = nullptr;
  // Logical names are searched first, so a logical name hides a driver session that has the same
  // name.
  if (SUCCEEDED(LogicalNames().Item(name, &logicalName))) {
    *session = logicalName->Session();
    return S_OK;
  }
  // Item sets *session on success and returns kItemNotFound otherwise, leaving *session null.
  return DriverSessions().Item(name, session);
}

}  // namespace ivi

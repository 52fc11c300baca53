/*
 * Turns the keyword rows of kEnumRegistries into converters between enumeration values and SCPI
 * keywords, each built lazily and at most once per type and key. GetEnumCommandConverter<T> keeps
 * one static CEnumRegistry per type, found through RegistryName, and its Get chooses a slot by key
 * and builds that slot's converter on first request. The overload that takes a type name strips an
 * optional TorvaneOrx4n prefix and Enum suffix and dispatches through kEnumTypes, with
 * VARIANT_BOOL handled first. TrimKeywordReply strips the whitespace around an instrument reply.
 */
#include "framework/EnumTables.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/EnumConverter.h"
#include "platform/os/Text.h"

namespace {

using namespace orx;

// Runs when a type's registry is first used; a name missing from kEnumRegistries throws a string
// literal, so each RegistryName below must match an entry.
constexpr const EnumRegistryInfo& RegistryInfo(std::string_view name) {
  for (const EnumRegistryInfo& info : kEnumRegistries)
    if (info.name == name) return info;
  throw "no registry of this name";
}

// The converters of one type: one per listed key, plus the default one when
// the type has default rows, each built on its first request. A build that
// throws leaves the converter unbuilt; the next request tries again.
template <class T>
class CEnumRegistry {
 public:
  // Keeps a reference to the table entry, which must outlive the registry, and allocates one slot
  // per listed key plus a last slot for the default rows.
  explicit CEnumRegistry(const EnumRegistryInfo& info)
      : m_info(info), m_slots(std::make_unique<Slot[]>(info.keys.size() + 1)) {}

  // With keys "A" and "B": "" takes slot 0 and A's rows, "b" takes slot 1 because case is ignored,
  // and "C" takes slot 2 with the default rows, or gives nullptr when the type has none. With no
  // keys listed, "" takes slot 0 and the default rows.
  CEnumCommandConverter<T>* Get(const std::string& key) {
    size_t index = 0;
    if (!key.empty()) {
      index = m_info.keys.size();
      for (size_t i = 0; i < m_info.keys.size(); ++i) {
        if (os::EqualsNoCase(key, m_info.keys[i].key)) {
          index = i;
          break;
        }
      }
      if (index == m_info.keys.size() && m_info.defaultRows.empty()) return nullptr;
    }
    const RowSet rows = index < m_info.keys.size() ? m_info.keys[index].rows : m_info.defaultRows;
    Slot& slot = m_slots[index];
    // call_once makes concurrent first requests build only once; the returned pointer stays valid
    // as long as the static registry does.
    std::call_once(slot.once, [&] { slot.converter = Build(rows); });
    return slot.converter.get();
  }

 private:
  struct Slot {
    std::once_flag once;
    std::unique_ptr<CEnumCommandConverter<T>> converter;
  };

  // Each row becomes one entry whose keyword list holds row.sent first and row.accepted second
  // when it is non-empty; all entries go into a single table with an empty name.
  static std::unique_ptr<CEnumCommandConverter<T>> Build(RowSet rows) {
    std::vector<CEnumCommandEntry<T>> entries;
    entries.reserve(rows.size());
    for (const KeywordRow& row : rows) {
      std::vector<std::string> keywords{std::string(row.sent)};
      if (!row.accepted.empty()) keywords.emplace_back(row.accepted);
      entries.emplace_back(static_cast<T>(row.value), std::move(keywords));
    }
    std::vector<std::unique_ptr<CEnumCommand<T>>> tables;
    tables.push_back(std::make_unique<CEnumCommand<T>>(std::string(), entries));
    return std::make_unique<CEnumCommandConverter<T>>(std::move(tables));
  }

  const EnumRegistryInfo& m_info;
  std::unique_ptr<Slot[]> m_slots;
};

// Maps each supported type to the name of its registry in kEnumRegistries; short is served by the
// VARIANT_BOOL registry.
template <class T>
struct RegistryName;
template <>
struct RegistryName<short> {
  static constexpr std::string_view kValue = "VARIANT_BOOL";
};
template <>
struct RegistryName<TorvaneOrx4nRangeTypeEnum> {
  static constexpr std::string_view kValue = "RangeType";
};
template <>
struct RegistryName<TorvaneOrx4nProtectionEnum> {
  static constexpr std::string_view kValue = "Protection";
};
template <>
struct RegistryName<TorvaneOrx4nTriggerSourceEnum> {
  static constexpr std::string_view kValue = "TriggerSource";
};
template <>
struct RegistryName<TorvaneOrx4nResponseSpeedEnum> {
  static constexpr std::string_view kValue = "ResponseSpeed";
};
template <>
struct RegistryName<TorvaneOrx4nDataFormatEnum> {
  static constexpr std::string_view kValue = "DataFormat";
};
template <>
struct RegistryName<TorvaneOrx4nGateEnum> {
  static constexpr std::string_view kValue = "Gate";
};
template <>
struct RegistryName<TorvaneOrx4nTriggerAcquireSourceEnum> {
  static constexpr std::string_view kValue = "TriggerAcquireSource";
};
template <>
struct RegistryName<TorvaneOrx4nTriggerTransientSourceEnum> {
  static constexpr std::string_view kValue = "TriggerTransientSource";
};

// Adapts the typed getter to the common interface so that all types can share one dispatch table.
template <class T>
IEnumCommandConverter* AsInterface(const std::string& key) {
  return GetEnumCommandConverter<T>(key);
}

struct TypeDispatch {
  std::string_view name;
  IEnumCommandConverter* (*get)(const std::string& key);
};

constexpr TypeDispatch kEnumTypes[] = {
    {RegistryName<TorvaneOrx4nRangeTypeEnum>::kValue, &AsInterface<TorvaneOrx4nRangeTypeEnum>},
    {RegistryName<TorvaneOrx4nProtectionEnum>::kValue, &AsInterface<TorvaneOrx4nProtectionEnum>},
    {RegistryName<TorvaneOrx4nTriggerSourceEnum>::kValue, &AsInterface<TorvaneOrx4nTriggerSourceEnum>},
    {RegistryName<TorvaneOrx4nResponseSpeedEnum>::kValue, &AsInterface<TorvaneOrx4nResponseSpeedEnum>},
    {RegistryName<TorvaneOrx4nDataFormatEnum>::kValue, &AsInterface<TorvaneOrx4nDataFormatEnum>},
    {RegistryName<TorvaneOrx4nGateEnum>::kValue, &AsInterface<TorvaneOrx4nGateEnum>},
    {RegistryName<TorvaneOrx4nTriggerAcquireSourceEnum>::kValue,
     &AsInterface<TorvaneOrx4nTriggerAcquireSourceEnum>},
    {RegistryName<TorvaneOrx4nTriggerTransientSourceEnum>::kValue,
     &AsInterface<TorvaneOrx4nTriggerTransientSourceEnum>},
};
// Only the counts are compared: every registry except VARIANT_BOOL, which the name-based lookup
// handles before this table, needs a row here.
static_assert(std::size(kEnumTypes) + 1 == std::size(kEnumRegistries), "every registry has a type");

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && os::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && os::EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

template <class T>
CEnumCommandConverter<T>* GetEnumCommandConverter(const std::string& key) {
  // A function-local static, so each T gets its registry on first call with thread-safe
  // initialisation; if RegistryInfo throws, the next call tries again.
  static CEnumRegistry<T> registry(RegistryInfo(RegistryName<T>::kValue));
  return registry.Get(key);
}

// Explicit instantiations let code outside this file call the template, whose body lives only
// here.
template CEnumCommandConverter<short>* GetEnumCommandConverter<short>(const std::string&);
template CEnumCommandConverter<TorvaneOrx4nRangeTypeEnum>* GetEnumCommandConverter<TorvaneOrx4nRangeTypeEnum>(
    const std::string&);
template CEnumCommandConverter<TorvaneOrx4nProtectionEnum>*
GetEnumCommandConverter<TorvaneOrx4nProtectionEnum>(const std::string&);
template CEnumCommandConverter<TorvaneOrx4nTriggerSourceEnum>*
GetEnumCommandConverter<TorvaneOrx4nTriggerSourceEnum>(const std::string&);
template CEnumCommandConverter<TorvaneOrx4nResponseSpeedEnum>*
GetEnumCommandConverter<TorvaneOrx4nResponseSpeedEnum>(const std::string&);
template CEnumCommandConverter<TorvaneOrx4nDataFormatEnum>*
GetEnumCommandConverter<TorvaneOrx4nDataFormatEnum>(const std::string&);
template CEnumCommandConverter<TorvaneOrx4nGateEnum>* GetEnumCommandConverter<TorvaneOrx4nGateEnum>(
    const std::string&);
template CEnumCommandConverter<TorvaneOrx4nTriggerAcquireSourceEnum>*
GetEnumCommandConverter<TorvaneOrx4nTriggerAcquireSourceEnum>(const std::string&);
template CEnumCommandConverter<TorvaneOrx4nTriggerTransientSourceEnum>*
GetEnumCommandConverter<TorvaneOrx4nTriggerTransientSourceEnum>(const std::string&);

// For example, "TorvaneOrx4nGateEnum", "GateEnum" and "gate" all reach the Gate registry; 12 and 4
// are the lengths of the prefix and the suffix. An unknown name gives nullptr, and so does an
// unknown key for a type without default rows.
IEnumCommandConverter* GetEnumCommandConverter(const std::string& enumName, const std::string& key) {
  if (os::EqualsNoCase(enumName, RegistryName<short>::kValue)) return GetEnumCommandConverter<short>(key);
  std::string_view name = enumName;
  if (StartsWithNoCase(name, "TorvaneOrx4n")) name.remove_prefix(12);
  if (EndsWithNoCase(name, "Enum")) name.remove_suffix(4);
  for (const TypeDispatch& type : kEnumTypes)
    if (os::EqualsNoCase(name, type.name)) return type.get(key);
  return nullptr;
}

// Strips the six ASCII whitespace characters from both ends only: " LIM\r\n" becomes "LIM", and
// inner spaces stay.
std::string TrimKeywordReply(std::string_view response) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (!response.empty() && space(response.back())) response.remove_suffix(1);
  while (!response.empty() && space(response.front())) response.remove_prefix(1);
  return std::string(response);
}

/*
 * Turns the keyword rows of EnumTables.h into enum keyword converters, grouped per type into
 * registries and handed out by property key. GetEnumCommandConverter<T> reaches the registry of T
 * through os::AtLoad and MakeRegistry<T>. The registry matches the key without regard to case and
 * returns a converter it owns. The untyped overload maps a type name onto these functions through
 * kEnumTypes.
 */
#include "framework/enums/EnumTables.h"

#include <memory>
#include <string>
#include <vector>

#include "framework/enums/EnumConverter.h"
#include "platform/os/AtLoad.h"
#include "platform/os/Text.h"

namespace {

using namespace orx;

// Searches by exact, case-sensitive name; a name that is not listed throws a string literal.
constexpr const EnumRegistryInfo& RegistryInfo(std::string_view name) {
  for (const EnumRegistryInfo& info : kEnumRegistries)
    if (info.name == name) return info;
  throw "no registry of this name";
}

// The converters of one type: one per listed key, plus the default one,
// all built with the registry (at load, see GetEnumCommandConverter).
template <class T>
class CEnumRegistry {
 public:
  // Converter i serves keys[i]. The converter at index keys.size() is built from defaultRows, even
  // when those rows are empty.
  explicit CEnumRegistry(const EnumRegistryInfo& info) : m_info(info) {
    m_converters.reserve(info.keys.size() + 1);
    for (const RegistryKey& key : info.keys) m_converters.push_back(Build(key.rows));
    m_converters.push_back(Build(info.defaultRows));
  }

  // An empty key takes index 0, which is the first listed key's converter. An unmatched key falls
  // to the default index and gives null when defaultRows is empty. In the 8-key Protection
  // registry an unlisted key gives nullptr; in the 17-key VARIANT_BOOL registry it gives the
  // kBoolDigits converter at index 17.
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
    return m_converters[index].get();
  }

 private:
  // Each row's keywords are sent, then accepted when it is not empty: {1, "ON", "1"} gives value 1
  // with {"ON", "1"}. All entries share one table with an empty name.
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
  std::vector<std::unique_ptr<CEnumCommandConverter<T>>> m_converters;
};

template <class T>
struct RegistryName;
template <>
struct RegistryName<short> {
  static constexpr std::string_view kValue = "VARIANT_BOOL";
};
#define ORX_REGISTRY_NAME(type, name, keys)           \
  template <>                                         \
  struct RegistryName<type> {                         \
    static constexpr std::string_view kValue = #name; \
  };
ORX_KEYWORD_ENUMS(ORX_REGISTRY_NAME)
#undef ORX_REGISTRY_NAME

template <class T>
IEnumCommandConverter* AsInterface(const std::string& key) {
  return GetEnumCommandConverter<T>(key);
}

struct TypeDispatch {
  std::string_view name;
  IEnumCommandConverter* (*get)(const std::string& key);
};

#define ORX_TYPE_DISPATCH(type, name, keys) {RegistryName<type>::kValue, &AsInterface<type>},
constexpr TypeDispatch kEnumTypes[] = {ORX_KEYWORD_ENUMS(ORX_TYPE_DISPATCH)};
#undef ORX_TYPE_DISPATCH
// The eight typed registries plus VARIANT_BOOL must add up to the registry count.
static_assert(std::size(kEnumTypes) + 1 == std::size(kEnumRegistries), "every registry has a type");

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && os::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && os::EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

template <class T>
CEnumRegistry<T> MakeRegistry() {
  return CEnumRegistry<T>(RegistryInfo(RegistryName<T>::kValue));
}

template <class T>
CEnumCommandConverter<T>* GetEnumCommandConverter(const std::string& key) {
  return os::AtLoad<CEnumRegistry<T>, &MakeRegistry<T>>::Get().Get(key);
}

// The template is instantiated here for short and for each listed enum type, because its body
// lives only in this file.
template CEnumCommandConverter<short>* GetEnumCommandConverter<short>(const std::string&);
#define ORX_CONVERTER(type, name, keys) \
  template CEnumCommandConverter<type>* GetEnumCommandConverter<type>(const std::string&);
ORX_KEYWORD_ENUMS(ORX_CONVERTER)
#undef ORX_CONVERTER

IEnumCommandConverter* GetEnumCommandConverter(const std::string& enumName, const std::string& key) {
  // VARIANT_BOOL is checked on its own because kEnumTypes lacks it. Other names drop a leading
  // "TorvaneOrx4n" and a trailing "Enum", ignoring case, so "TorvaneOrx4nGateEnum" and "gate" both
  // reach Gate. No match gives null.
  if (os::EqualsNoCase(enumName, RegistryName<short>::kValue)) return GetEnumCommandConverter<short>(key);
  std::string_view name = enumName;
  if (StartsWithNoCase(name, "TorvaneOrx4n")) name.remove_prefix(12);
  if (EndsWithNoCase(name, "Enum")) name.remove_suffix(4);
  for (const TypeDispatch& type : kEnumTypes)
    if (os::EqualsNoCase(name, type.name)) return type.get(key);
  return nullptr;
}

std::string TrimKeywordReply(std::string_view response) {
  // Strips the six C whitespace characters from both ends: " ON\r\n" gives "ON", and an all-space
  // reply gives "".
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (!response.empty() && space(response.back())) response.remove_suffix(1);
  while (!response.empty() && space(response.front())) response.remove_prefix(1);
  return std::string(response);
}

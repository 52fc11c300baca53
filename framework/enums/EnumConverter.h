// Enum keyword conversion: enum and VARIANT_BOOL values to SCPI keywords and
// back.
//
// One enum type maps to different keywords for different properties, so a
// converter is chosen by two things: the type name as a format directive
// writes it ("VARIANT_BOOL", "RangeType", "TorvaneOrx4nRangeTypeEnum" ...) and
// the property key of the call now executing. Within a converter the keyword
// table may differ by instrument model (a model or a series of the model
// table, or "" for all models).
//
// A table row is a value and its keywords: the first keyword is sent for the
// value, every keyword is accepted back as the value. Rows enter in order, so
// a value is sent as the first keyword of the last row with that value, and a
// keyword reads back as the value of the last row that lists it. Replies are
// trimmed of white space at both ends and then matched exactly, case included:
// no abbreviation, prefix or numeric matching.
//
// Converters and their tables are process-wide, built once on first use and
// read-only afterwards; any number of threads may use them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/enums/Enums.h"
#include "framework/node/ModelTable.h"
#include "platform/os/AtLoad.h"

// One row handed to a table: a value and its keywords, first one sent.
template <class T>
class CEnumCommandEntry {
 public:
  CEnumCommandEntry(T value, std::vector<std::string> keywords)
      : m_value(value), m_keywords(std::move(keywords)) {}

  T GetValue() const noexcept { return m_value; }
  const std::vector<std::string>& GetKeywords() const noexcept { return m_keywords; }
  // The keyword sent for the value; "" for a row without keywords.
  const std::string& GetCommand() const noexcept {
    return m_keywords.empty() ? os::AtLoad<std::string>::Get() : m_keywords.front();
  }

 private:
  T m_value;
  std::vector<std::string> m_keywords;
};

// Base of values that differ by instrument model. The model is "" (all
// models), a model name or a series name of the model table.
class CModelBasedType {
 public:
  explicit CModelBasedType(std::string model) : m_model(std::move(model)) {}
  virtual ~CModelBasedType() = default;
  CModelBasedType(const CModelBasedType&) = delete;
  CModelBasedType& operator=(const CModelBasedType&) = delete;

  // Asked of an entry registered for a series when one of the series' models
  // already has an entry: true keeps the existing one.
  virtual bool YieldsTo(const CModelBasedType& /*existing*/) const { return true; }
  const std::string& GetModel() const noexcept { return m_model; }

 private:
  std::string m_model;
};

// The keyword table of one model key.
template <class T>
class CEnumCommand final : public CModelBasedType {
 public:
  CEnumCommand(std::string model, const std::vector<CEnumCommandEntry<T>>& rows)
      : CModelBasedType(std::move(model)) {
    for (const CEnumCommandEntry<T>& row : rows) {
      m_keywords[row.GetValue()] = row.GetCommand();
      for (const std::string& keyword : row.GetKeywords()) m_values[keyword] = row.GetValue();
    }
  }

  // The keyword sent for value, or null.
  const std::string* FindKeyword(T value) const {
    auto it = m_keywords.find(value);
    return it == m_keywords.end() ? nullptr : &it->second;
  }
  // The value of an accepted keyword (exact match), or null.
  const T* FindValue(const std::string& keyword) const {
    auto it = m_values.find(keyword);
    return it == m_values.end() ? nullptr : &it->second;
  }
  // Length in bytes of the longest accepted keyword; 0 for an empty table.
  int32_t GetMaxCommandLength() const noexcept {
    size_t longest = 0;
    for (const auto& [keyword, value] : m_values)
      longest = keyword.size() > longest ? keyword.size() : longest;
    return static_cast<int32_t>(longest);
  }

 private:
  std::unordered_map<T, std::string> m_keywords;
  std::unordered_map<std::string, T> m_values;
};

// Entries of type E (derived from CModelBasedType) by model key. An entry for
// a model wins over an entry for its series, whichever was added first; of
// two series entries for one model the first added wins; an entry whose model
// is neither "", a model nor a series of the model table is dropped.
template <class E>
class CModelBasedMap {
 public:
  CModelBasedMap() = default;
  CModelBasedMap(const CModelBasedMap&) = delete;
  CModelBasedMap& operator=(const CModelBasedMap&) = delete;
  virtual ~CModelBasedMap() = default;

  void Add(std::unique_ptr<E> entry) {
    if (!entry) return;
    const CModelTable& table = GetModelTable();
    const std::string& model = entry->GetModel();
    if (model.empty() || table.HasModel(model)) {
      m_byModel[model] = entry.get();
    } else if (const CModelTable::ModelMap* models = table.ModelsOf(model)) {
      for (const auto& [member, series] : *models) {
        auto it = m_byModel.find(member);
        if (it != m_byModel.end() && entry->YieldsTo(*it->second)) continue;
        m_byModel[member] = entry.get();
      }
    } else {
      return;  // a model key that names nothing: the entry is dropped
    }
    m_owned.push_back(std::move(entry));
  }

  // The entry stored under exactly this model, else the one for all models, else null.
  const E* Find(const std::string& model) const {
    auto it = m_byModel.find(model);
    if (it != m_byModel.end()) return it->second;
    it = m_byModel.find(std::string());
    return it != m_byModel.end() ? it->second : nullptr;
  }

 private:
  std::unordered_map<std::string, E*> m_byModel;
  std::vector<std::unique_ptr<E>> m_owned;
};

// A converter as the formatted I/O engine sees it: values as 32-bit integers.
class IEnumCommandConverter {
 public:
  // keyword is assigned only when the result is true.
  virtual bool ToCommand(const std::string& model, int32_t value, std::string& keyword) = 0;
  // *value is written only when the result is true.
  virtual bool FromCommand(const std::string& model, const std::string& response, int32_t* value) = 0;
  virtual int32_t GetMaxCommandLength() = 0;

 protected:
  ~IEnumCommandConverter() = default;
};

// Removes white space (blank, tab, line feed, vertical tab, form feed,
// carriage return) from both ends.
std::string TrimKeywordReply(std::string_view response);

// The converter of one type and property key. The short instance serves
// VARIANT_BOOL: it takes the low 16 bits of a 32-bit value and sign-extends
// what it reads back, so true reads back as -1.
template <class T>
class CEnumCommandConverter final : public IEnumCommandConverter {
 public:
  explicit CEnumCommandConverter(std::vector<std::unique_ptr<CEnumCommand<T>>> tables) {
    for (auto& table : tables) {
      if (!table) continue;
      const int32_t length = table->GetMaxCommandLength();
      if (length > m_maxLength) m_maxLength = length;
      m_tables.Add(std::move(table));
    }
  }

  bool ToCommand(const std::string& model, int32_t value, std::string& keyword) override {
    return LookupCommand(model, FromInt32(value), keyword);
  }
  bool FromCommand(const std::string& model, const std::string& response, int32_t* value) override {
    T typed{};
    if (!value || !LookupValue(model, response, &typed)) return false;
    *value = static_cast<int32_t>(typed);
    return true;
  }
  int32_t GetMaxCommandLength() override { return m_maxLength; }

  bool LookupCommand(const std::string& model, T value, std::string& keyword) const {
    const CEnumCommand<T>* table = m_tables.Find(model);
    if (!table) return false;
    const std::string* found = table->FindKeyword(value);
    if (!found) return false;
    keyword = *found;
    return true;
  }
  bool LookupValue(const std::string& model, const std::string& response, T* value) const {
    const std::string trimmed = TrimKeywordReply(response);
    const CEnumCommand<T>* table = m_tables.Find(model);
    if (!table || !value) return false;
    const T* found = table->FindValue(trimmed);
    if (!found) return false;
    *value = *found;
    return true;
  }

 private:
  static T FromInt32(int32_t value) {
    if constexpr (sizeof(T) == 2)
      return static_cast<T>(
          static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu)));
    else
      return static_cast<T>(value);
  }

  int32_t m_maxLength = 0;
  CModelBasedMap<CEnumCommand<T>> m_tables;
};

// The registry of type T: the converter of a property key (compared without
// regard to case; "" selects the registry's first key), built on first
// request. Null for a key the registry does not list, except in the
// VARIANT_BOOL (short) registry, which answers with its default converter.
// The nine registries are instantiated for short and the eight enum types
// listed in EnumTables.h.
template <class T>
CEnumCommandConverter<T>* GetEnumCommandConverter(const std::string& key);

// The converter for a type name and property key, or null. The type name is
// compared without regard to case with "VARIANT_BOOL" and, for each enum type
// X with keyword tables, with X, "TorvaneOrx4n"X"Enum", "TorvaneOrx4n"X and
// X"Enum" (for example "Gate", "TorvaneOrx4nGateEnum").
IEnumCommandConverter* GetEnumCommandConverter(const std::string& enumName, const std::string& key);

// The IVI Configuration Store: logical names, driver sessions, hardware
// assets, software modules and their configurable initial settings, read from
// an XML file (the format is described in README.md, "IVI Configuration Store
// file").
//
// The objects mirror those of the IVI Configuration Server (IVI-3.5) as far as
// a driver reads them, as plain read-only C++ objects owned by the store. A
// failed lookup or load returns an HRESULT, never throws.
//
// Locations: the process-default location is $ORX_IVI_CONFIG_STORE when set
// and not empty, else the per-user store $XDG_CONFIG_HOME/ivi/
// IviConfigurationStore.xml ($HOME/.config when XDG_CONFIG_HOME is unset or
// not absolute) when that file exists, else empty. The master location is
// $ORX_IVI_MASTER_STORE when set and not empty, else
// /etc/ivi/IviConfigurationStore.xml. A driver deserializes the
// process-default location, or the master location when the former is empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/com/Types.h"

namespace ivi {

// The location names no file: there is no store.
inline constexpr HRESULT kStoreNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// The location names something that cannot be read as a file: there is no store.
inline constexpr HRESULT kStoreUnreadable = E_ACCESSDENIED;
// The file is not a valid store (bad XML, wrong element or value, too large).
inline constexpr HRESULT kStoreInvalid = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
// The process could not try to open the file (no file descriptor left): there
// may well be a store, so this is not "no store". E_OUTOFMEMORY likewise.
inline constexpr HRESULT kStoreCannotOpen = HRESULT_FROM_WIN32(4);  // ERROR_TOO_MANY_OPEN_FILES
// Item(name) or GetDriverSession found no item of that name.
inline constexpr HRESULT kItemNotFound = TYPE_E_ELEMENTNOTFOUND;
// Item(index) with an index outside 1..Count.
inline constexpr HRESULT kBadIndex = DISP_E_BADINDEX;

// True for the results of Deserialize that mean "there is no store" rather
// than "the store is broken".
constexpr bool IsNoStore(HRESULT hr) {
  return hr == kStoreNotFound || hr == kStoreUnreadable;
}

// Limits that bound what a store file can make the reader allocate.
inline constexpr size_t kMaxStoreBytes = 4u << 20;
inline constexpr int32_t kMaxCollectionItems = 10000;
inline constexpr int kMaxStructureDepth = 8;

class StoreReader;

// A read-only, ordered collection of named items, walked with Count and a
// 1-based Item(index) or a range-for, and searched with Item(name) (names
// compare exactly; the store holds no two items of one name).
template <class T>
class Collection {
  using Items = std::vector<std::unique_ptr<T>>;

 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    Iterator() = default;
    explicit Iterator(typename Items::const_iterator it) : m_it(it) {}
    const T& operator*() const { return **m_it; }
    const T* operator->() const { return m_it->get(); }
    Iterator& operator++() {
      ++m_it;
      return *this;
    }
    Iterator operator++(int) { return Iterator(m_it++); }
    bool operator==(const Iterator& other) const = default;

   private:
    typename Items::const_iterator m_it;
  };

  int32_t Count() const { return static_cast<int32_t>(m_items.size()); }
  bool Empty() const { return m_items.empty(); }
  Iterator begin() const { return Iterator(m_items.begin()); }
  Iterator end() const { return Iterator(m_items.end()); }

  // The index-th item, 1-based; kBadIndex outside 1..Count.
  [[nodiscard]] HRESULT Item(int32_t index, const T** item) const {
    if (!item) return E_POINTER;
    *item = nullptr;
    if (index < 1 || index > Count()) return kBadIndex;
    *item = m_items[static_cast<size_t>(index - 1)].get();
    return S_OK;
  }
  // The item of that name; kItemNotFound when there is none.
  [[nodiscard]] HRESULT Item(std::string_view name, const T** item) const {
    if (!item) return E_POINTER;
    *item = nullptr;
    for (const auto& p : m_items) {
      if (p->Name() == name) {
        *item = p.get();
        return S_OK;
      }
    }
    return kItemNotFound;
  }

 private:
  friend class StoreReader;
  Items m_items;
};

// An instrument and the I/O resource descriptor that reaches it.
class HardwareAsset {
 public:
  const std::string& Name() const { return m_name; }
  const std::string& IoResourceDescriptor() const { return m_ioResourceDescriptor; }

 private:
  friend class StoreReader;
  std::string m_name;
  std::string m_ioResourceDescriptor;
};

// The kind of a data component; its Type text is the enumerator's name, with
// ApiReference spelled "APIReference".
enum class DataKind { Boolean, Integer, Real, String, ApiReference, Structure };

// A named, typed value, or a structure of further data components.
class DataComponent {
 public:
  const std::string& Name() const { return m_name; }
  DataKind Kind() const { return m_kind; }
  // "Boolean", "Integer", "Real", "String", "APIReference" or "Structure".
  std::string_view Type() const;

  // The typed value; null when the component is of another kind.
  const bool* BooleanValue() const {
    return m_kind == DataKind::Boolean ? std::get_if<bool>(&m_value) : nullptr;
  }
  const int32_t* IntegerValue() const {
    return m_kind == DataKind::Integer ? std::get_if<int32_t>(&m_value) : nullptr;
  }
  const double* RealValue() const {
    return m_kind == DataKind::Real ? std::get_if<double>(&m_value) : nullptr;
  }
  const std::string* StringValue() const {
    return m_kind == DataKind::String ? std::get_if<std::string>(&m_value) : nullptr;
  }
  const std::string* ApiReferenceValue() const {
    return m_kind == DataKind::ApiReference ? std::get_if<std::string>(&m_value) : nullptr;
  }
  // The members of a structure; empty for the other kinds.
  const Collection<DataComponent>& DataComponents() const { return m_components; }

 private:
  friend class StoreReader;
  std::string m_name;
  DataKind m_kind = DataKind::String;
  std::variant<std::monostate, bool, int32_t, double, std::string> m_value;
  Collection<DataComponent> m_components;
};

// A physical repeated-capability instance that a software module offers.
class PhysicalName {
 public:
  const std::string& Name() const { return m_name; }
  const std::string& RepCapName() const { return m_repCapName; }

 private:
  friend class StoreReader;
  std::string m_name;
  std::string m_repCapName;
};

// A driver and the repeated-capability instances it offers.
class SoftwareModule {
 public:
  const std::string& Name() const { return m_name; }
  const Collection<PhysicalName>& PhysicalNames() const { return m_physicalNames; }
  const Collection<DataComponent>& DataComponents() const { return m_dataComponents; }

 private:
  friend class StoreReader;
  std::string m_name;
  Collection<PhysicalName> m_physicalNames;
  Collection<DataComponent> m_dataComponents;
};

// A run of indexed virtual names: Min..Max inclusive, mapped to physical
// indices from StartingPhysicalIndex on. The values are stored as written;
// an empty (Min > Max) or oversized range is the reader of the store's to judge.
class VirtualRange {
 public:
  int32_t Min() const { return m_min; }
  int32_t Max() const { return m_max; }
  int32_t StartingPhysicalIndex() const { return m_startingPhysicalIndex; }

 private:
  friend class StoreReader;
  int32_t m_min = 0;
  int32_t m_max = 0;
  int32_t m_startingPhysicalIndex = 0;
};

// A client's name for a physical name (MapTo), or for a run of them when it
// has virtual ranges.
class VirtualName {
 public:
  const std::string& Name() const { return m_name; }
  const std::string& MapTo() const { return m_mapTo; }
  const Collection<VirtualRange>& VirtualRanges() const { return m_ranges; }

 private:
  friend class StoreReader;
  std::string m_name;
  std::string m_mapTo;
  Collection<VirtualRange> m_ranges;
};

// A configured use of a software module with a hardware asset: the IVI
// operation flags, DriverSetup, virtual names and initial settings.
class DriverSession {
 public:
  const std::string& Name() const { return m_name; }
  bool Cache() const { return m_cache; }
  bool InterchangeCheck() const { return m_interchangeCheck; }
  bool QueryInstrStatus() const { return m_queryInstrStatus; }
  bool RangeCheck() const { return m_rangeCheck; }
  bool RecordCoercions() const { return m_recordCoercions; }
  bool Simulate() const { return m_simulate; }
  const std::string& DriverSetup() const { return m_driverSetup; }
  // Null when the session names no hardware asset.
  const ivi::HardwareAsset* HardwareAsset() const { return m_hardwareAsset; }
  // Null when the session names no software module.
  const ivi::SoftwareModule* SoftwareModule() const { return m_softwareModule; }
  const Collection<VirtualName>& VirtualNames() const { return m_virtualNames; }
  const Collection<DataComponent>& DataComponents() const { return m_dataComponents; }

 private:
  friend class StoreReader;
  std::string m_name;
  bool m_cache = true;
  bool m_interchangeCheck = false;
  bool m_queryInstrStatus = false;
  bool m_rangeCheck = true;
  bool m_recordCoercions = false;
  bool m_simulate = false;
  std::string m_driverSetup;
  std::string m_hardwareAssetName;
  std::string m_softwareModuleName;
  const ivi::HardwareAsset* m_hardwareAsset = nullptr;
  const ivi::SoftwareModule* m_softwareModule = nullptr;
  Collection<VirtualName> m_virtualNames;
  Collection<DataComponent> m_dataComponents;
};

// A name a client passes instead of a driver session's name.
class LogicalName {
 public:
  const std::string& Name() const { return m_name; }
  const DriverSession* Session() const { return m_session; }

 private:
  friend class StoreReader;
  std::string m_name;
  std::string m_sessionName;
  const DriverSession* m_session = nullptr;
};

// The whole store. Objects handed out stay valid until the next successful
// Deserialize or the store's destruction.
class ConfigStore {
 public:
  ConfigStore();
  ~ConfigStore();
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  // Where this process's store is; empty when none is set (see the top of this file).
  static std::string ProcessDefaultLocation();
  // Where the machine's store is; never empty.
  static std::string MasterLocation();
  // Why a driver has no store, and what to do: the file it looked for and
  // what named it, from the result (IsNoStore) and ErrorText of Deserialize.
  static std::string NoStoreText(HRESULT hr, const std::string& errorText);

  // Reads the store file at location. kStoreNotFound or kStoreUnreadable
  // (IsNoStore) when there is no readable file, kStoreInvalid for a file that
  // is not a valid store, kStoreCannotOpen or E_OUTOFMEMORY when the process
  // has no file descriptor or memory left to open it. On failure the store
  // keeps what it held and ErrorText() says why.
  [[nodiscard]] HRESULT Deserialize(const std::string& location);
  // Reads a store from text; sourceName prefixes the error texts.
  [[nodiscard]] HRESULT DeserializeText(std::string_view text, std::string_view sourceName);
  // Why the last Deserialize failed; empty after a success.
  const std::string& ErrorText() const { return m_errorText; }

  const Collection<DriverSession>& DriverSessions() const;
  const Collection<LogicalName>& LogicalNames() const;
  const Collection<SoftwareModule>& SoftwareModules() const;
  const Collection<HardwareAsset>& HardwareAssets() const;

  // The session that name designates: the session of the logical name of
  // that name if there is one, else the driver session of that name;
  // kItemNotFound when neither exists.
  [[nodiscard]] HRESULT GetDriverSession(std::string_view name, const DriverSession** session) const;

 private:
  friend class StoreReader;
  struct Content;
  std::unique_ptr<Content> m_content;
  std::string m_errorText;
};

}  // namespace ivi

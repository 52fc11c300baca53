// The attribute table behind the ten attribute functions
// (include/tvorx4n_attributes.def): each attribute ID with its value type, a
// getter and, for a writable attribute, a setter. A call looks the ID up,
// checks the type and then the direction, and hands the call to the callback,
// which reaches the property on the driver's COM objects and converts its
// value and HRESULT.
//
// The rows are a constant array made from the list; the map that the calls
// search is built from it once, on the first call of any thread (the others
// wait until it is complete), and only read afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <span>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "include/tvorx4n.h"
#include "platform/ivi/VisaTypes.h"

// The value types of the table, by their IVI-C type codes.
enum class AttributeType : ViInt32 { Int32 = 1, Real64 = 3, Boolean = 4, Session = 5, String = 6 };

// The IVI-C name of a value type ("ViInt32") and the names of its two
// attribute functions ("tvorx4n_GetAttributeViInt32", ...SetAttribute...).
struct AttributeTypeNames {
  AttributeType type;
  std::string_view name;
  std::string_view getFunction;
  std::string_view setFunction;
};
// clang-format off
inline constexpr AttributeTypeNames kAttributeTypeNames[] = {
    {AttributeType::Int32,   "ViInt32",   "tvorx4n_GetAttributeViInt32",   "tvorx4n_SetAttributeViInt32"},
    {AttributeType::Real64,  "ViReal64",  "tvorx4n_GetAttributeViReal64",  "tvorx4n_SetAttributeViReal64"},
    {AttributeType::Boolean, "ViBoolean", "tvorx4n_GetAttributeViBoolean", "tvorx4n_SetAttributeViBoolean"},
    {AttributeType::Session, "ViSession", "tvorx4n_GetAttributeViSession", "tvorx4n_SetAttributeViSession"},
    {AttributeType::String,  "ViString",  "tvorx4n_GetAttributeViString",  "tvorx4n_SetAttributeViString"},
};
// clang-format on
[[nodiscard]] constexpr const AttributeTypeNames& NamesOf(AttributeType type) noexcept {
  for (const AttributeTypeNames& names : kAttributeTypeNames)
    if (names.type == type) return names;
  return kAttributeTypeNames[0];
}

// Where an attribute's property is read and written (the scope column of the list).
enum class AttributeScope {
  Driver,        // the session's driver object
  DriverOrNull,  // the same, or a new uninitialised driver object for VI_NULL
  Inputs,        // the inputs that the selector names
  None,          // no COM object: a constant
};

// The callbacks, by value type. The attribute ID is not among their arguments.
template <class T>
using AttributeGetterCallback = ViStatus (*)(ViSession Vi, ViConstString RepCapIdentifier, T* AttributeValue);
using AttributeStringGetterCallback = ViStatus (*)(ViSession Vi, ViConstString RepCapIdentifier,
                                                   ViInt32 BufferSize, ViChar AttributeValue[]);
template <class T>
using AttributeSetterCallback = ViStatus (*)(ViSession Vi, ViConstString RepCapIdentifier, T AttributeValue);

// A getter or setter of one of the types; none (monostate) for a direction
// the attribute lacks.
using AttributeGetter = std::variant<std::monostate, AttributeGetterCallback<ViInt32>,
                                     AttributeGetterCallback<ViReal64>, AttributeGetterCallback<ViBoolean>,
                                     AttributeGetterCallback<ViSession>, AttributeStringGetterCallback>;
using AttributeSetter =
    std::variant<std::monostate, AttributeSetterCallback<ViInt32>, AttributeSetterCallback<ViReal64>,
                 AttributeSetterCallback<ViBoolean>, AttributeSetterCallback<ViSession>,
                 AttributeSetterCallback<ViConstString>>;

// Whether Callback is one of the setter types.
template <class Callback>
inline constexpr bool kIsAttributeSetter = std::is_same_v<Callback, AttributeSetterCallback<ViInt32>> ||
                                           std::is_same_v<Callback, AttributeSetterCallback<ViReal64>> ||
                                           std::is_same_v<Callback, AttributeSetterCallback<ViBoolean>> ||
                                           std::is_same_v<Callback, AttributeSetterCallback<ViSession>> ||
                                           std::is_same_v<Callback, AttributeSetterCallback<ViConstString>>;

// The value type whose callbacks have type Callback.
template <class Callback>
inline constexpr AttributeType kAttributeTypeOf = [] {
  if constexpr (std::is_same_v<Callback, AttributeGetterCallback<ViInt32>> ||
                std::is_same_v<Callback, AttributeSetterCallback<ViInt32>>)
    return AttributeType::Int32;
  else if constexpr (std::is_same_v<Callback, AttributeGetterCallback<ViReal64>> ||
                     std::is_same_v<Callback, AttributeSetterCallback<ViReal64>>)
    return AttributeType::Real64;
  else if constexpr (std::is_same_v<Callback, AttributeGetterCallback<ViBoolean>> ||
                     std::is_same_v<Callback, AttributeSetterCallback<ViBoolean>>)
    return AttributeType::Boolean;
  else if constexpr (std::is_same_v<Callback, AttributeGetterCallback<ViSession>> ||
                     std::is_same_v<Callback, AttributeSetterCallback<ViSession>>)
    return AttributeType::Session;
  else {
    static_assert(std::is_same_v<Callback, AttributeStringGetterCallback> ||
                      std::is_same_v<Callback, AttributeSetterCallback<ViConstString>>,
                  "an attribute callback type");
    return AttributeType::String;
  }
}();

// One entry of the table.
struct CIviCAttribute {
  AttributeType type;
  AttributeGetter getter;  // present for every attribute of the table
  AttributeSetter setter;  // none for a read-only attribute

  [[nodiscard]] constexpr bool Readable() const noexcept { return getter.index() != 0; }
  [[nodiscard]] constexpr bool Writable() const noexcept { return setter.index() != 0; }

  // The getter or setter of type Callback; null when the entry has none of
  // that type.
  template <class Callback>
  [[nodiscard]] Callback CallbackOf() const noexcept {
    const Callback* callback = nullptr;
    if constexpr (kIsAttributeSetter<Callback>)
      callback = std::get_if<Callback>(&setter);
    else
      callback = std::get_if<Callback>(&getter);
    return callback ? *callback : nullptr;
  }
};

// One row of the list: the entry with what names it.
struct AttributeRow {
  ViAttr id;
  std::string_view constant;  // "TVORX4N_ATTR_RANGE_CHECK"
  std::string_view property;  // "IIviDriverOperation.RangeCheck"; "" for a constant
  AttributeScope scope;
  CIviCAttribute attribute;
};

namespace ivic {

// The rows of include/tvorx4n_attributes.def, in its order.
[[nodiscard]] std::span<const AttributeRow> AttributeRows() noexcept;

}  // namespace ivic

// What reports the refusals of the attribute functions.
class CIviCAttributeManager {
 public:
  // Records status with its text as listed for the session and returns it
  // (the refusals of the attribute functions go through ReportRefusal, which
  // fills their insertions).
  virtual ViStatus ReportError(ViSession Vi, ViStatus Status) = 0;

 protected:
  ~CIviCAttributeManager() = default;
};

// The table by ID, built from the rows at once or on first use.
class CIviCAttributeMap final : public CIviCAttributeManager {
 public:
  // Empty and not built.
  CIviCAttributeMap() = default;
  // Built now; throws std::bad_alloc when it cannot be.
  struct BuiltNow {};
  explicit CIviCAttributeMap(BuiltNow);
  CIviCAttributeMap(const CIviCAttributeMap&) = delete;
  CIviCAttributeMap& operator=(const CIviCAttributeMap&) = delete;

  // The entry of id (null when there is none), building the map first on
  // first use. Throws std::bad_alloc when the map cannot be built (a later
  // call tries again).
  [[nodiscard]] const CIviCAttribute* Find(ViAttr id);

  // The entry for a call with a callback of type Callback (a getter or a
  // setter) in *entry: 0, or the refusal, not yet reported:
  // IVI_ERROR_INVALID_ATTRIBUTE for an unknown id, then
  // IVI_ERROR_TYPES_DO_NOT_MATCH, then IVI_ERROR_IVI_ATTR_NOT_READABLE or
  // IVI_ERROR_IVI_ATTR_NOT_WRITABLE.
  template <class Callback>
  [[nodiscard]] ViStatus Lookup(ViAttr id, const CIviCAttribute** entry) {
    return Lookup(id, kAttributeTypeOf<Callback>, kIsAttributeSetter<Callback>, entry);
  }

  ViStatus ReportError(ViSession Vi, ViStatus Status) override;
  // Records the refusal status of Lookup for a call of the function with a
  // callback of type Callback on id, with its text filled in (the ID, the
  // attribute's constant name, the two types), and returns it.
  template <class Callback>
  ViStatus ReportRefusal(ViSession Vi, ViStatus Status, ViAttr id) noexcept {
    return ReportRefusal(Vi, Status, id, kAttributeTypeOf<Callback>, kIsAttributeSetter<Callback>);
  }

  // Whether the map is complete (and only read from now on).
  [[nodiscard]] bool IsBuilt() const noexcept { return m_built.load(std::memory_order_acquire); }
  // The number of entries (0 before the build).
  [[nodiscard]] std::size_t Size() const noexcept { return IsBuilt() ? m_map.size() : 0; }

 private:
  [[nodiscard]] ViStatus Lookup(ViAttr id, AttributeType type, bool write, const CIviCAttribute** entry);
  ViStatus ReportRefusal(ViSession Vi, ViStatus Status, ViAttr id, AttributeType type, bool write) noexcept;
  // Inserts every row; runs once.
  void Build();
  // Build, once.
  void BuildOnce();

  std::atomic<bool> m_built{false};
  std::once_flag m_once;
  std::unordered_map<ViAttr, CIviCAttribute> m_map;
};

namespace ivic {

// The process's one map: built while the library loads, never destroyed.
[[nodiscard]] CIviCAttributeMap& AttributeMap() noexcept;

}  // namespace ivic

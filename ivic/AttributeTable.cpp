#include "ivic/AttributeTable.h"

#include <cstdint>
#include <iterator>
#include <string>

#include "include/TorvaneOrx4n.h"
#include "ivic/Buffers.h"
#include "ivic/Families.h"
#include "ivic/Session.h"
#include "ivic/Status.h"
#include "platform/com/Bstr.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"
#include "platform/os/AtLoad.h"

namespace ivic {
namespace {

// The access column of the list.
enum class AttributeAccess { Read, ReadWrite };

// The name of the value parameter in the null-pointer text.
constexpr std::string_view kValueName = "AttributeValue";

// The class and property type of a get or put accessor.
template <class P>
struct GetAccessor;
template <class C, class M>
struct GetAccessor<HRESULT (C::*)(M*)> {
  using Class = C;
  using Value = M;
};
template <class P>
struct PutAccessor;
template <class C, class M>
struct PutAccessor<HRESULT (C::*)(M)> {
  using Class = C;
  using Value = M;
};

// The IVI-C type that carries a property of COM type M.
template <class M>
consteval auto CarrierOf() {
  if constexpr (std::is_same_v<M, VARIANT_BOOL>) {
    return std::type_identity<ViBoolean>{};
  } else if constexpr (std::is_same_v<M, int32_t>) {
    return std::type_identity<ViInt32>{};
  } else if constexpr (std::is_enum_v<M>) {
    static_assert(sizeof(M) == sizeof(ViInt32), "an enum of the type library is a 32-bit value");
    return std::type_identity<ViInt32>{};
  } else if constexpr (std::is_same_v<M, double>) {
    return std::type_identity<ViReal64>{};
  } else if constexpr (std::is_same_v<M, BSTR>) {
    return std::type_identity<ViString>{};
  } else {
    static_assert(std::is_same_v<M, void>, "a property type that no attribute type carries");
  }
}
template <class M>
using CarrierOfT = typename decltype(CarrierOf<M>())::type;

template <class T>
consteval AttributeType TypeCodeOf();

// ---------------------------------------------------------------------------
// The callbacks.

// A numeric or boolean property: the shared body of the exported functions
// (ivic/Families.h), on the session's driver object or on the first input the
// selector names.
template <class I, class T, AttributeScope S, auto Get>
ViStatus GetValue(ViSession vi, ViConstString selector, T* value) noexcept {
  HRESULT (I::*get)(typename GetAccessor<decltype(Get)>::Value*) = Get;
  return Call(vi, selector, S == AttributeScope::Inputs ? Reach::First : Reach::Session, get,
              NamesOf(TypeCodeOf<T>()).getFunction, kValueName, value);
}

// The put of a property, on the session's driver object or on each input the
// selector names, stopping at the first status other than 0.
template <class I, class T, AttributeScope S, auto Put>
ViStatus SetValue(ViSession vi, ViConstString selector, T value) noexcept {
  HRESULT (I::*put)(typename PutAccessor<decltype(Put)>::Value) = Put;
  return Call(vi, selector, S == AttributeScope::Inputs ? Reach::Each : Reach::Session, put,
              NamesOf(TypeCodeOf<T>()).setFunction, kValueName, value);
}

// A text property of face into the caller's buffer by the buffer rule; the
// buffer stays as it was when the property fails.
template <class I, auto Get>
[[nodiscard]] ViStatus ReadText(ViSession vi, I* face, ViInt32 size, ViChar value[]) {
  HRESULT (I::*get)(BSTR*) = Get;
  com::Bstr text;
  const ViStatus status = IviCStatusFromHResult(vi, (face->*get)(text.ReleaseAndGetAddressOf()));
  if (status < 0) return status;
  return ivic::WithCopy(vi, status, CopyBstrObjectToBuffer(text, value, size));
}

// A text property of the session's driver object. No null check of its own:
// a null buffer receives nothing and the result is the size the text needs.
template <class I, auto Get>
ViStatus GetSessionText(ViSession vi, ViConstString, ViInt32 size, ViChar value[]) noexcept {
  return IviCGuarded(vi, [&]() -> ViStatus {
    com::ComPtr<I> face;
    const ViStatus found = GetSessionInterface(vi, face.ReleaseAndGetAddressOf());
    if (found != VI_SUCCESS) return found;
    return ReadText<I, Get>(vi, face.Get(), size, value);
  });
}

// The identity of the session's driver object, or for VI_NULL of a new
// driver object that is bound to no session and not initialised (it ends
// when the caller releases *identity). A driver object that cannot be made
// gives VI_ERROR.
[[nodiscard]] ViStatus IdentityOf(ViSession vi, com::ComPtr<IIviDriverIdentity>* identity) {
  com::ComPtr<IUnknown> driver;
  if (vi != VI_NULL) {
    const ViStatus status = IviCGetDriver(vi, driver.ReleaseAndGetAddressOf());
    if (status != VI_SUCCESS) return status;
  } else if (FAILED(CreateDriverObject(driver.ReleaseAndGetAddressOf())) || !driver) {
    return IviCSetError(vi, VI_ERROR, GetStatusText(VI_ERROR));
  }
  return IviCStatusFromHResult(
      vi, driver->QueryInterface(com::IidOf<IIviDriverIdentity>(),
                                 reinterpret_cast<void**>(identity->ReleaseAndGetAddressOf())));
}

// An identity number that a driver object knows without an instrument.
template <auto Get>
ViStatus GetIdentityValue(ViSession vi, ViConstString, ViInt32* value) noexcept {
  return IviCGuarded(vi, [&]() -> ViStatus {
    if (!value) return NullParameter(vi, kValueName);
    com::ComPtr<IIviDriverIdentity> identity;
    ViStatus status = IdentityOf(vi, &identity);
    if (status != VI_SUCCESS) return status;
    HRESULT (IIviDriverIdentity::*get)(int32_t*) = Get;
    int32_t local = 0;
    status = IviCStatusFromHResult(vi, (identity.Get()->*get)(&local));
    if (status >= 0) *value = local;
    return status;
  });
}

// An identity text; an uninitialised driver object refuses what it cannot
// know without an instrument (GroupCapabilities).
template <auto Get>
ViStatus GetIdentityText(ViSession vi, ViConstString, ViInt32 size, ViChar value[]) noexcept {
  return IviCGuarded(vi, [&]() -> ViStatus {
    com::ComPtr<IIviDriverIdentity> identity;
    const ViStatus status = IdentityOf(vi, &identity);
    if (status != VI_SUCCESS) return status;
    return ReadText<IIviDriverIdentity, Get>(vi, identity.Get(), size, value);
  });
}

// QueryInstrumentStatus reads the setting before it looks at the caller's
// variable: a null one then makes a successful read VI_ERROR.
ViStatus GetQueryInstrumentStatus(ViSession vi, ViConstString, ViBoolean* value) noexcept {
  return IviCGuarded(vi, [&]() -> ViStatus {
    com::ComPtr<IIviDriverOperation> operation;
    const ViStatus found = GetSessionInterface(vi, operation.ReleaseAndGetAddressOf());
    if (found != VI_SUCCESS) return found;
    VARIANT_BOOL local = VARIANT_FALSE;
    const ViStatus status = IviCStatusFromHResult(vi, operation->get_QueryInstrumentStatus(&local));
    if (status < 0) return status;
    if (value) {
      *value = local != VARIANT_FALSE ? VI_TRUE : VI_FALSE;
      return status;
    }
    return status == VI_SUCCESS ? IviCSetError(vi, VI_ERROR, GetStatusText(VI_ERROR)) : status;
  });
}

// A constant text, whatever the session and selector.
template <const char* Text>
ViStatus GetConstantText(ViSession, ViConstString, ViInt32 size, ViChar value[]) noexcept {
  return CopyTextToBuffer(Text, value, size);
}

// ---------------------------------------------------------------------------
// The rows.

// The getter of an attribute of type T on property Get of interface I.
template <class I, class T, AttributeScope S, ViAttr Id, auto Get>
consteval AttributeGetter GetterFor() {
  using Accessor = GetAccessor<decltype(Get)>;
  static_assert(std::is_base_of_v<typename Accessor::Class, I>, "the property is a member of the interface");
  static_assert(std::is_same_v<T, CarrierOfT<typename Accessor::Value>>,
                "the attribute's type is its property's type");
  if constexpr (Id == TVORX4N_ATTR_QUERY_INSTRUMENT_STATUS) {
    return &GetQueryInstrumentStatus;
  } else if constexpr (S == AttributeScope::DriverOrNull) {
    static_assert(std::is_same_v<I, IIviDriverIdentity>, "only identities are read without a session");
    if constexpr (std::is_same_v<T, ViString>)
      return &GetIdentityText<Get>;
    else
      return &GetIdentityValue<Get>;
  } else if constexpr (std::is_same_v<T, ViString>) {
    static_assert(S == AttributeScope::Driver, "a text of the driver object");
    return &GetSessionText<I, Get>;
  } else {
    return &GetValue<I, T, S, Get>;
  }
}

// The setter of an attribute of type T on property Put of interface I; none
// for a read-only attribute (Put null).
template <class I, class T, AttributeScope S, auto Put>
consteval AttributeSetter SetterFor() {
  if constexpr (std::is_null_pointer_v<decltype(Put)>) {
    return std::monostate{};
  } else {
    using Accessor = PutAccessor<decltype(Put)>;
    static_assert(std::is_base_of_v<typename Accessor::Class, I>,
                  "the property is a member of the interface");
    static_assert(std::is_same_v<T, CarrierOfT<typename Accessor::Value>>,
                  "the attribute's type is its property's type");
    static_assert(S == AttributeScope::Driver || S == AttributeScope::Inputs, "a writable scope");
    return &SetValue<I, T, S, Put>;
  }
}

template <class T>
consteval AttributeType TypeCodeOf() {
  if constexpr (std::is_same_v<T, ViInt32>) return AttributeType::Int32;
  if constexpr (std::is_same_v<T, ViReal64>) return AttributeType::Real64;
  if constexpr (std::is_same_v<T, ViBoolean>) return AttributeType::Boolean;
  if constexpr (std::is_same_v<T, ViSession>) return AttributeType::Session;
  if constexpr (std::is_same_v<T, ViString>) return AttributeType::String;
}

// A row of TVORX4N_ATTRIBUTE. propertyHasPut: whether the interface has a
// put for the property, which a read-only attribute must not hide.
template <class I, class T, AttributeScope S, ViAttr Id, auto Get, auto Put>
consteval AttributeRow PropertyRow(std::string_view constant, std::string_view property,
                                   AttributeAccess access, bool propertyHasPut) {
  const bool writable = !std::is_null_pointer_v<decltype(Put)>;
  if (writable != (access == AttributeAccess::ReadWrite) || propertyHasPut != writable)
    throw "an attribute's access is its property's access";
  return {
      Id, constant, property, S, {TypeCodeOf<T>(), GetterFor<I, T, S, Id, Get>(), SetterFor<I, T, S, Put>()}};
}

// A row of TVORX4N_ATTRIBUTE_CONSTANT.
template <class T, ViAttr Id, const char* Text>
consteval AttributeRow ConstantRow(std::string_view constant, AttributeAccess access) {
  static_assert(std::is_same_v<T, ViString>, "a constant attribute is a text");
  if (access != AttributeAccess::Read) throw "a constant attribute is read-only";
  return {Id,
          constant,
          "",
          AttributeScope::None,
          {AttributeType::String, &GetConstantText<Text>, std::monostate{}}};
}

// The texts of the constant attributes.
#define TVORX4N_ATTRIBUTE_CONSTANT(constant, id, type, access, value) \
  constexpr char kConstantText##id[] = value;
#include "include/tvorx4n_attributes.def"

// The put accessor of a row, by its access column.
#define ORX_ATTRIBUTE_PUT_Read(iface, property) nullptr
#define ORX_ATTRIBUTE_PUT_ReadWrite(iface, property) &iface::put_##property
// Whether the interface has a put accessor for the property.
#define ORX_ATTRIBUTE_HAS_PUT(iface, property) \
  ([]<class F>(F*) {                           \
    return requires {                          \
      &F::put_##property;                      \
    };                                         \
  }(static_cast<iface*>(nullptr)))

// clang-format off
constexpr AttributeRow kRows[] = {
#define TVORX4N_ATTRIBUTE(constant, id, type, access, iface, property, scope)                                    \
  PropertyRow<iface, type, AttributeScope::scope, id, &iface::get_##property,                                    \
              ORX_ATTRIBUTE_PUT_##access(iface, property)>(#constant, #iface "." #property, AttributeAccess::access, \
                                                           ORX_ATTRIBUTE_HAS_PUT(iface, property)),
#define TVORX4N_ATTRIBUTE_CONSTANT(constant, id, type, access, value) \
  ConstantRow<type, id, kConstantText##id>(#constant, AttributeAccess::access),
#include "include/tvorx4n_attributes.def"
};
// clang-format on

#undef ORX_ATTRIBUTE_PUT_Read
#undef ORX_ATTRIBUTE_PUT_ReadWrite
#undef ORX_ATTRIBUTE_HAS_PUT

// The variant index of each type's callbacks (the order of AttributeGetter
// and AttributeSetter).
constexpr std::size_t IndexOf(AttributeType type) {
  switch (type) {
    case AttributeType::Int32:
      return 1;
    case AttributeType::Real64:
      return 2;
    case AttributeType::Boolean:
      return 3;
    case AttributeType::Session:
      return 4;
    case AttributeType::String:
      return 5;
  }
  return 0;
}

// What the compiler can check of the list beyond each row.
consteval bool RowsAreSound() {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const AttributeRow& row = kRows[i];
    // IDs: the inherent base plus the standard's offsets; the specific base
    // plus a number, below the class base that the IVI standard sets above it.
    const bool inherent = row.id > 1050000 && row.id < 1050600;
    const bool specific = row.id > 1150000 && row.id < 1250000;
    if (!inherent && !specific) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kRows[j].id == row.id || kRows[j].constant == row.constant) return false;
    // Every attribute is read; a callback is of its attribute's type.
    if (row.attribute.getter.index() != IndexOf(row.attribute.type)) return false;
    if (row.attribute.Writable() && row.attribute.setter.index() != IndexOf(row.attribute.type)) return false;
    if (!row.constant.starts_with("TVORX4N_ATTR_")) return false;
  }
  for (const ViAttr unused : {20, 35, 38, 46, 83, 85, 87, 93})
    for (const AttributeRow& row : kRows)
      if (row.id == 1150000 + unused) return false;
  return true;
}
static_assert(RowsAreSound(), "IDs unique and in their ranges, callbacks of the attribute's type");

}  // namespace

std::span<const AttributeRow> AttributeRows() noexcept {
  return kRows;
}

namespace {
CIviCAttributeMap MakeAttributeMap() {
  return CIviCAttributeMap(CIviCAttributeMap::BuiltNow{});
}
}  // namespace

CIviCAttributeMap& AttributeMap() noexcept {
  return os::AtLoad<CIviCAttributeMap, &MakeAttributeMap>::Get();
}

}  // namespace ivic

CIviCAttributeMap::CIviCAttributeMap(BuiltNow) {
  BuildOnce();
}

void CIviCAttributeMap::BuildOnce() {
  std::call_once(m_once, [this] {
    Build();
    m_built.store(true, std::memory_order_release);
  });
}

const CIviCAttribute* CIviCAttributeMap::Find(ViAttr id) {
  if (!m_built.load(std::memory_order_acquire)) BuildOnce();
  const auto it = m_map.find(id);
  return it == m_map.end() ? nullptr : &it->second;
}

ViStatus CIviCAttributeMap::Lookup(ViAttr id, AttributeType type, bool write, const CIviCAttribute** entry) {
  *entry = nullptr;
  const CIviCAttribute* found = Find(id);
  if (!found) return IVI_ERROR_INVALID_ATTRIBUTE;
  // The type comes before the direction.
  if (found->type != type) return IVI_ERROR_TYPES_DO_NOT_MATCH;
  if (write && !found->Writable()) return IVI_ERROR_IVI_ATTR_NOT_WRITABLE;
  if (!write && !found->Readable()) return IVI_ERROR_IVI_ATTR_NOT_READABLE;
  *entry = found;
  return VI_SUCCESS;
}

ViStatus CIviCAttributeMap::ReportError(ViSession Vi, ViStatus Status) {
  return IviCSetError(Vi, Status, GetStatusText(Status));
}

ViStatus CIviCAttributeMap::ReportRefusal(ViSession Vi, ViStatus Status, ViAttr id, AttributeType type,
                                          bool write) noexcept {
  return IviCGuarded(Vi, [&]() -> ViStatus {
    // The attribute by its constant's name where the table has it, else by its number.
    const std::string number = std::to_string(id);
    std::string_view name = number;
    AttributeType actual = type;
    for (const AttributeRow& row : ivic::AttributeRows()) {
      if (row.id != id) continue;
      name = row.constant;
      actual = row.attribute.type;
    }
    switch (Status) {
      case IVI_ERROR_INVALID_ATTRIBUTE:
        return ivic::SetFilledError(Vi, Status, {number});
      case IVI_ERROR_TYPES_DO_NOT_MATCH:
        // "GetAttributeViInt32 called for attribute 'TVORX4N_ATTR_...' of type 'ViReal64'."
        return ivic::SetFilledError(Vi, Status,
                                    {write ? "Set" : "Get", NamesOf(type).name, name, NamesOf(actual).name});
      case IVI_ERROR_IVI_ATTR_NOT_WRITABLE:
      case IVI_ERROR_IVI_ATTR_NOT_READABLE:
        return ivic::SetFilledError(Vi, Status, {name});
      default:
        return ReportError(Vi, Status);
    }
  });
}

void CIviCAttributeMap::Build() {
  std::unordered_map<ViAttr, CIviCAttribute> map;
  map.reserve(ivic::AttributeRows().size());
  for (const AttributeRow& row : ivic::AttributeRows()) map.emplace(row.id, row.attribute);
  m_map = std::move(map);  // complete or not at all: a failed build leaves the map empty for the next try
}

// The type library TorvaneOrx4nLib 1.3 as constant data, made from the same
// .def files as TorvaneOrx4n.h: its attributes and imports, the 15
// enumerations with their values in declaration order, the 21 interfaces with
// their entries in vtable-slot order (member id, invoke kind, names, help
// string, parameters with direction and type), the two classes, and the five
// IVI inherent interfaces it imports. The type-information runtime, the member
// rows of the COM classes and the IVI-C header read it.
//
// The library's order holds throughout: kLibrary.enums, .interfaces and
// .coclasses list the 38 types in the order a reader of the library meets
// them. The checks at the end of this header run at compile time on every
// edit of the sources: slots follow each other from the base's vtable size,
// member ids follow their rule, a put follows its get, no name repeats within
// an interface and its bases, and no identifier is used twice.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <type_traits>

#include "TorvaneOrx4n.h"

namespace orx::typelib {

// Type-description tags that platform/com leaves out: VT_PTR, VT_SAFEARRAY,
// VT_USERDEFINED of OLE Automation.
inline constexpr VARTYPE kVtPtr = 26;
inline constexpr VARTYPE kVtSafeArray = 27;
inline constexpr VARTYPE kVtUserDefined = 29;
// The target system the library names: SYS_WIN64.
inline constexpr int32_t kSysWin64 = 3;
// The member id of an imported entry whose id is not restated here.
inline constexpr int32_t kUnknownMemberId = -1;

// How an entry is called (INVOKEKIND: INVOKE_FUNC, INVOKE_PROPERTYGET, INVOKE_PROPERTYPUT).
enum class InvokeKind : uint8_t { Method = 1, PropertyGet = 2, PropertyPut = 4 };
// Direction of a parameter: [in], [in, out] or [out, retval].
enum class ParamDir : uint8_t { In, InOut, OutRetval };
// What a kVtUserDefined type refers to.
enum class UserKind : uint8_t { None, Enum, Interface };

// A parameter's type: a value of type `vt`, or a SAFEARRAY of such values,
// under `pointers` levels of indirection (`double*` 1, `ITorvaneOrx4nSystem**`
// 2, `SAFEARRAY(double)*` 1).
struct TypeDesc {
  VARTYPE vt;  // VT_I4, VT_I8, VT_R8, VT_BOOL, VT_BSTR, VT_UI1 or kVtUserDefined
  uint8_t pointers;
  bool array;
  UserKind user;
  std::string_view userName;  // the enumeration or interface of kVtUserDefined

  friend constexpr bool operator==(const TypeDesc&, const TypeDesc&) = default;
};

struct ParamDesc {
  std::string_view name;  // empty for the value of a put, which the library leaves unnamed
  ParamDir dir;
  TypeDesc type;
};

// One declaration entry; a property's get and put are two.
struct EntryDesc {
  std::string_view interfaceName;
  uint16_t slot;     // vtable slot, counted from QueryInterface
  int32_t memberId;  // DISPID, or kUnknownMemberId
  InvokeKind kind;
  std::string_view name;     // as the library has it: "CurrentRange"
  std::string_view cppName;  // the C++ member: "get_CurrentRange"
  std::string_view help;     // a put shares its get's
  std::span<const ParamDesc> params;
};

struct InterfaceDesc {
  std::string_view name;
  IID iid;
  std::string_view base;
  std::string_view help;
  uint16_t firstSlot;  // slot of the first own entry: the base's vtable size
  uint16_t depth;      // 1 for an interface on IUnknown, one more per base between
  std::span<const EntryDesc> entries;

  constexpr size_t VtableSize() const { return firstSlot + entries.size(); }
};

struct EnumValueDesc {
  std::string_view name;
  int32_t value;
};

struct EnumDesc {
  std::string_view name;
  GUID guid;
  std::span<const EnumValueDesc> values;  // in declaration order
};

struct ImplementedInterface {
  std::string_view name;
  IID iid;
  bool isDefault;
};

struct CoClassDesc {
  std::string_view name;
  CLSID clsid;
  bool creatable;
  std::string_view help;
  std::span<const ImplementedInterface> interfaces;
};

struct ImportedType {
  std::string_view name;
  GUID guid;
};

struct ImportDesc {
  std::string_view id;
  std::string_view description;
  std::string_view file;
  GUID libid;
  uint16_t major;
  uint16_t minor;
  std::span<const ImportedType> types;  // what the library takes from it
};

struct LibraryDesc {
  std::string_view name;
  GUID libid;
  uint16_t major;
  uint16_t minor;
  uint32_t lcid;
  int32_t sysKind;
  std::string_view help;
  std::string_view helpFile;
  uint32_t helpContext;
  std::span<const ImportDesc> imports;
  std::span<const EnumDesc> enums;
  std::span<const InterfaceDesc> interfaces;
  std::span<const CoClassDesc> coclasses;
};

namespace detail {

// The library's name of a C++ enumeration or interface type.
template <class T>
inline constexpr std::string_view kEnumName{};
template <class T>
inline constexpr std::string_view kInterfaceName{};

// clang-format off
#define ORX_ENUM(name, guid) template <> inline constexpr std::string_view kEnumName<::name> = #name;
#include "TorvaneOrx4nEnums.def"
#define ORX_NAME(name, base, iid, help) template <> inline constexpr std::string_view kInterfaceName<::name> = #name;
#define ORX_INTERFACE ORX_NAME
#include "IviDriverInterfaces.def"
#define ORX_INTERFACE ORX_NAME
#include "TorvaneOrx4nInterfaces.def"
#undef ORX_NAME
// clang-format on
template <>
inline constexpr std::string_view kInterfaceName<::IFormattedIO488> = "IFormattedIO488";

template <class T>
struct AlwaysFalse : std::false_type {};

// The type description of a C++ parameter type.
template <class T>
consteval TypeDesc TypeOf() {
  if constexpr (std::is_same_v<T, BSTR>) {
    return {VT_BSTR, 0, false, UserKind::None, {}};
  } else if constexpr (std::is_pointer_v<T>) {
    TypeDesc type = TypeOf<std::remove_pointer_t<T>>();
    ++type.pointers;
    return type;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return {VT_I4, 0, false, UserKind::None, {}};
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return {VT_I8, 0, false, UserKind::None, {}};
  } else if constexpr (std::is_same_v<T, double>) {
    return {VT_R8, 0, false, UserKind::None, {}};
  } else if constexpr (std::is_same_v<T, VARIANT_BOOL>) {
    return {VT_BOOL, 0, false, UserKind::None, {}};
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    return {VT_UI1, 0, false, UserKind::None, {}};
  } else if constexpr (std::is_enum_v<T>) {
    static_assert(!kEnumName<T>.empty(), "an enumeration of another library");
    return {kVtUserDefined, 0, false, UserKind::Enum, kEnumName<T>};
  } else if constexpr (std::is_class_v<T>) {
    static_assert(!kInterfaceName<T>.empty(), "an interface the library does not know");
    return {kVtUserDefined, 0, false, UserKind::Interface, kInterfaceName<T>};
  } else {
    static_assert(AlwaysFalse<T>::value, "not a type of the library");
    return {};
  }
}

template <class T>
consteval ParamDesc Param(std::string_view name, ParamDir dir) {
  return {name, dir, TypeOf<T>()};
}

// SAFEARRAY(T)*: one pointer to an array of T. An [in] array's name is the
// tail of the literal "*Name", so that the member rows can trace it as that.
template <class T>
consteval ParamDesc ArrayParam(std::string_view name, ParamDir dir) {
  TypeDesc type = TypeOf<T>();
  type.array = true;
  type.pointers = 1;
  return {name, dir, type};
}

template <class... P>
consteval std::array<ParamDesc, sizeof...(P)> Params(P... params) {
  return {params...};
}

// clang-format off
#define ORX_UNPAREN(...) __VA_ARGS__
#define ORX_IN(type, name) Param<type>(#name, ParamDir::In)
#define ORX_INOUT(type, name) Param<type>(#name, ParamDir::InOut)
#define ORX_RETVAL(type, name) Param<type>(#name, ParamDir::OutRetval)
#define ORX_PUT(type) Param<type>("", ParamDir::In)
#define ORX_IN_ARRAY(element, name) ArrayParam<element>(std::string_view("*" #name).substr(1), ParamDir::In)
#define ORX_INOUT_ARRAY(element, name) ArrayParam<element>(#name, ParamDir::InOut)
#define ORX_RETVAL_ARRAY(element, name) ArrayParam<element>(#name, ParamDir::OutRetval)

// The parameters of every entry, and the help string of every property, in a
// struct per interface; a row outside its interface's bracket fails here.
#define ORX_ROWS_OPEN(name, base, iid, help) struct Rows_##name { using Interface = ::name;
#define ORX_ROWS_ENTRY(iface, slot, memberId, name, params, help)                                 \
  static_assert(std::is_same_v<Interface, ::iface>, #iface "::" #name " stands in another interface"); \
  static constexpr auto kParams##slot = Params(ORX_UNPAREN params);
#define ORX_ROWS_GET(iface, slot, memberId, name, params, help)   \
  ORX_ROWS_ENTRY(iface, slot, memberId, name, params, help)       \
  static constexpr std::string_view kHelp_##name = help;
#define ORX_ROWS_PUT(iface, slot, memberId, name, params) ORX_ROWS_ENTRY(iface, slot, memberId, name, params, "")
#define ORX_ROWS_CLOSE(name) };
#define ORX_INTERFACE ORX_ROWS_OPEN
#define ORX_METHOD ORX_ROWS_ENTRY
#define ORX_PROPGET ORX_ROWS_GET
#define ORX_PROPPUT ORX_ROWS_PUT
#define ORX_END_INTERFACE ORX_ROWS_CLOSE
#include "IviDriverInterfaces.def"
#define ORX_INTERFACE ORX_ROWS_OPEN
#define ORX_METHOD ORX_ROWS_ENTRY
#define ORX_PROPGET ORX_ROWS_GET
#define ORX_PROPPUT ORX_ROWS_PUT
#define ORX_END_INTERFACE ORX_ROWS_CLOSE
#include "TorvaneOrx4nInterfaces.def"
#undef ORX_ROWS_OPEN
#undef ORX_ROWS_ENTRY
#undef ORX_ROWS_GET
#undef ORX_ROWS_PUT
#undef ORX_ROWS_CLOSE

// The entries of every interface.
#define ORX_ENTRIES_OPEN(name, base, iid, help) inline constexpr EntryDesc kEntries_##name[] = {
#define ORX_ENTRIES_METHOD(iface, slot, memberId, name, params, help) \
  {#iface, slot, memberId, InvokeKind::Method, #name, #name, help, Rows_##iface::kParams##slot},
#define ORX_ENTRIES_GET(iface, slot, memberId, name, params, help) \
  {#iface, slot, memberId, InvokeKind::PropertyGet, #name, "get_" #name, help, Rows_##iface::kParams##slot},
#define ORX_ENTRIES_PUT(iface, slot, memberId, name, params) \
  {#iface, slot, memberId, InvokeKind::PropertyPut, #name, "put_" #name, Rows_##iface::kHelp_##name, Rows_##iface::kParams##slot},
#define ORX_ENTRIES_CLOSE(name) };
#define ORX_INTERFACE ORX_ENTRIES_OPEN
#define ORX_METHOD ORX_ENTRIES_METHOD
#define ORX_PROPGET ORX_ENTRIES_GET
#define ORX_PROPPUT ORX_ENTRIES_PUT
#define ORX_END_INTERFACE ORX_ENTRIES_CLOSE
#include "IviDriverInterfaces.def"
#define ORX_INTERFACE ORX_ENTRIES_OPEN
#define ORX_METHOD ORX_ENTRIES_METHOD
#define ORX_PROPGET ORX_ENTRIES_GET
#define ORX_PROPPUT ORX_ENTRIES_PUT
#define ORX_END_INTERFACE ORX_ENTRIES_CLOSE
#include "TorvaneOrx4nInterfaces.def"
#undef ORX_ENTRIES_OPEN
#undef ORX_ENTRIES_METHOD
#undef ORX_ENTRIES_GET
#undef ORX_ENTRIES_PUT
#undef ORX_ENTRIES_CLOSE

#undef ORX_UNPAREN
#undef ORX_IN
#undef ORX_INOUT
#undef ORX_RETVAL
#undef ORX_PUT
#undef ORX_IN_ARRAY
#undef ORX_INOUT_ARRAY
#undef ORX_RETVAL_ARRAY

// Name, base and entry count of every interface, for the slot arithmetic.
struct InterfaceShape {
  std::string_view name;
  std::string_view base;
  size_t entries;
};
#define ORX_SHAPE(name, base, iid, help) {#name, #base, std::size(kEntries_##name)},
inline constexpr InterfaceShape kShapes[] = {
#define ORX_INTERFACE ORX_SHAPE
#include "IviDriverInterfaces.def"
#define ORX_INTERFACE ORX_SHAPE
#include "TorvaneOrx4nInterfaces.def"
};
#undef ORX_SHAPE
// clang-format on

// The number of vtable slots of an interface: IUnknown's three, then each
// interface's own entries from the root down.
consteval uint16_t VtableSizeOf(std::string_view name) {
  if (name == "IUnknown") return 3;
  for (const InterfaceShape& shape : kShapes)
    if (shape.name == name) return static_cast<uint16_t>(VtableSizeOf(shape.base) + shape.entries);
  throw "an interface derives from one the library does not describe";
}

consteval uint16_t DepthOf(std::string_view name) {
  if (name == "IUnknown") return 0;
  for (const InterfaceShape& shape : kShapes)
    if (shape.name == name) return static_cast<uint16_t>(DepthOf(shape.base) + 1);
  throw "an interface derives from one the library does not describe";
}

// clang-format off
#define ORX_DESCRIBE(name, base, iid, help) \
  {#name, ::name::kIid, #base, help, VtableSizeOf(#base), DepthOf(#name), kEntries_##name},
inline constexpr InterfaceDesc kIviInterfaceTable[] = {
#define ORX_INTERFACE ORX_DESCRIBE
#include "IviDriverInterfaces.def"
};
inline constexpr InterfaceDesc kInterfaceTable[] = {
#define ORX_INTERFACE ORX_DESCRIBE
#include "TorvaneOrx4nInterfaces.def"
};
#undef ORX_DESCRIBE

#define ORX_ENUM(name, guid) inline constexpr EnumValueDesc kValues_##name[] = {
#define ORX_ENUM_VALUE(type, name, value) {#name, value},
#define ORX_END_ENUM(name) };
#include "TorvaneOrx4nEnums.def"
inline constexpr EnumDesc kEnumTable[] = {
#define ORX_ENUM(name, guid) {#name, com::MakeGuid(guid), kValues_##name},
#include "TorvaneOrx4nEnums.def"
};

#define ORX_IMPORT(id, description, file, libid, major, minor) inline constexpr ImportedType kImported_##id[] = {
#define ORX_IMPORTED_TYPE(id, type) {#type, ::type::kIid},
#define ORX_END_IMPORT(id) };
#define ORX_COCLASS(name, clsid, creatable, help) inline constexpr ImplementedInterface kImplemented_##name[] = {
#define ORX_COCLASS_INTERFACE(coclass, iface, isDefault) {#iface, ::iface::kIid, isDefault},
#define ORX_END_COCLASS(name) };
#include "TorvaneOrx4nLib.def"
inline constexpr ImportDesc kImportTable[] = {
#define ORX_IMPORT(id, description, file, libid, major, minor) \
  {#id, description, file, com::MakeGuid(libid), major, minor, kImported_##id},
#include "TorvaneOrx4nLib.def"
};
inline constexpr CoClassDesc kCoClassTable[] = {
#define ORX_COCLASS(name, clsid, creatable, help) {#name, ::CLSID_##name, creatable, help, kImplemented_##name},
#include "TorvaneOrx4nLib.def"
};
#define ORX_LIBRARY(name, libid, major, minor, lcid, help, helpFile, helpContext)            \
  inline constexpr LibraryDesc kLibraryDesc{#name, ::LIBID_##name, major, minor, lcid, kSysWin64, \
                                            help, helpFile, helpContext, kImportTable, kEnumTable, \
                                            kInterfaceTable, kCoClassTable};
#include "TorvaneOrx4nLib.def"
// clang-format on

}  // namespace detail

// The library: attributes, imports, enumerations, interfaces and classes.
inline constexpr const LibraryDesc& kLibrary = detail::kLibraryDesc;
// The IVI inherent interfaces the library imports, base interfaces first.
inline constexpr std::span<const InterfaceDesc> kIviInterfaces = detail::kIviInterfaceTable;

// Lookups by name. They test names, never a found pointer against null, so
// that they stay constant expressions under g++'s -fsanitize=undefined.

// Whether the library describes an interface of that name (its own or an
// imported IVI interface).
constexpr bool HasInterface(std::string_view name) {
  for (const InterfaceDesc& desc : kLibrary.interfaces)
    if (desc.name == name) return true;
  for (const InterfaceDesc& desc : kIviInterfaces)
    if (desc.name == name) return true;
  return false;
}

// An interface of the library or an imported IVI interface by name; null when
// there is none.
constexpr const InterfaceDesc* FindInterface(std::string_view name) {
  for (const InterfaceDesc& desc : kLibrary.interfaces)
    if (desc.name == name) return &desc;
  for (const InterfaceDesc& desc : kIviInterfaces)
    if (desc.name == name) return &desc;
  return nullptr;
}

// The entry of an interface by its C++ name ("get_CurrentRange"), its own or
// one of a base (ITorvaneOrx4n's "Initialize" is IIviDriver's, in the same
// slot); null when there is none.
constexpr const EntryDesc* FindEntry(std::string_view interfaceName, std::string_view cppName) {
  for (std::string_view name = interfaceName; HasInterface(name); name = FindInterface(name)->base) {
    for (const EntryDesc& entry : FindInterface(name)->entries)
      if (entry.cppName == cppName) return &entry;
  }
  return nullptr;
}

constexpr const EnumDesc* FindEnum(std::string_view name) {
  for (const EnumDesc& desc : kLibrary.enums)
    if (desc.name == name) return &desc;
  return nullptr;
}

namespace detail {

// Slots follow each other from the base's vtable size, every entry names its
// interface, and a put follows the get of the same property.
consteval bool SlotsAndPairsHold(const InterfaceDesc& desc) {
  for (size_t i = 0; i < desc.entries.size(); ++i) {
    const EntryDesc& entry = desc.entries[i];
    if (static_cast<size_t>(entry.slot) != desc.firstSlot + i || entry.interfaceName != desc.name)
      return false;
    if (entry.kind == InvokeKind::PropertyPut) {
      if (i == 0) return false;
      const EntryDesc& get = desc.entries[i - 1];
      if (get.kind != InvokeKind::PropertyGet || get.name != entry.name) return false;
    }
  }
  return true;
}

// Member ids: 0x60000000 + depth * 0x10000 + the entry's position; a put
// keeps its get's id. Imported entries carry kUnknownMemberId.
consteval bool MemberIdsHold(const InterfaceDesc& desc, bool imported) {
  for (size_t i = 0; i < desc.entries.size(); ++i) {
    const EntryDesc& entry = desc.entries[i];
    int32_t expected = 0x60000000 + desc.depth * 0x10000 + static_cast<int32_t>(i);
    if (imported)
      expected = kUnknownMemberId;
    else if (entry.kind == InvokeKind::PropertyPut)
      expected = desc.entries[i - 1].memberId;
    if (entry.memberId != expected) return false;
  }
  return true;
}

// No C++ name repeats within an interface and its bases, where one would hide
// the other.
consteval bool NamesAreUnique(const InterfaceDesc& desc) {
  for (const EntryDesc& entry : desc.entries) {
    int seen = 0;
    for (std::string_view name = desc.name; HasInterface(name); name = FindInterface(name)->base)
      for (const EntryDesc& other : FindInterface(name)->entries) seen += other.cppName == entry.cppName;
    if (seen != 1) return false;
  }
  return true;
}

consteval bool InterfacesHold() {
  for (const InterfaceDesc& desc : kIviInterfaces)
    if (!SlotsAndPairsHold(desc) || !MemberIdsHold(desc, true) || !NamesAreUnique(desc)) return false;
  for (const InterfaceDesc& desc : kLibrary.interfaces)
    if (!SlotsAndPairsHold(desc) || !MemberIdsHold(desc, false) || !NamesAreUnique(desc)) return false;
  return true;
}

// Every class has exactly one default interface, and names only interfaces
// that the library describes.
consteval bool CoClassesHold() {
  for (const CoClassDesc& coclass : kLibrary.coclasses) {
    int defaults = 0;
    for (const ImplementedInterface& face : coclass.interfaces) {
      defaults += face.isDefault;
      if (!HasInterface(face.name)) return false;
    }
    if (defaults != 1) return false;
  }
  return true;
}

// Every identifier the library gives out or refers to is used once.
consteval bool IdentifiersAreUnique() {
  std::array<GUID, 64> ids{};
  size_t count = 0;
  auto add = [&](const GUID& id) {
    if (count < ids.size()) ids[count] = id;
    ++count;
  };
  add(kLibrary.libid);
  add(::APPID_TorvaneOrx4nLib);
  for (const ImportDesc& import : kLibrary.imports) {
    add(import.libid);
    for (const ImportedType& type : import.types) add(type.guid);
  }
  for (const EnumDesc& desc : kLibrary.enums) add(desc.guid);
  for (const InterfaceDesc& desc : kLibrary.interfaces) add(desc.iid);
  for (const CoClassDesc& coclass : kLibrary.coclasses) add(coclass.clsid);
  if (count > ids.size()) return false;
  for (size_t i = 0; i < count; ++i)
    for (size_t j = i + 1; j < count; ++j)
      if (ids[i] == ids[j]) return false;
  return true;
}

static_assert(InterfacesHold(), "slots, member ids, get/put pairs or names of an interface are out of order");
static_assert(CoClassesHold(), "a class needs one default interface and only interfaces of the library");
static_assert(IdentifiersAreUnique(), "a GUID of the library is used twice");

}  // namespace detail

}  // namespace orx::typelib

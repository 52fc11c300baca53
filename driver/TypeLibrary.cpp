/*
 * Builds the driver's type library in memory from the tl::kLibrary description: the imports,
 * enums, interfaces and coclasses become com::TypeData records. Their spans point into a single
 * Tables object that is built once at load and never freed. GetTypeLibrary wraps those records
 * with com::CreateTypeLib. TorvaneOrx4nClassInfo caches the library and class identity for the
 * IProvideClassInfo2 face. An import whose every type is a described IVI interface is built as a
 * nested library of its own; any other import carries only the names of the types it uses.
 */
#include "driver/TypeLibrary.h"

#include <deque>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "TorvaneOrx4nTypeLib.h"
#include "platform/os/AtLoad.h"

namespace orx {
namespace {

namespace tl = orx::typelib;

// The InvokeKind value is cast straight to INVOKEKIND, so the two enums must share their numbers.
static_assert(static_cast<int>(tl::InvokeKind::Method) == INVOKE_FUNC &&
              static_cast<int>(tl::InvokeKind::PropertyGet) == INVOKE_PROPERTYGET &&
              static_cast<int>(tl::InvokeKind::PropertyPut) == INVOKE_PROPERTYPUT);
// Checks in the same way that the VT and SYSKIND values can be passed over unconverted.
static_assert(tl::kVtUserDefined == VT_USERDEFINED && tl::kSysWin64 == SYS_WIN64);

// Member ids of enumeration values: 0x40000000 and up in declaration order,
// as a type-library compiler numbers variables that name none.
constexpr MEMBERID kFirstVarId = 0x40000000;

// Everything the library's tables point into; built once and never freed.
struct Tables {
  // These are deques because push_back on a deque never moves the vectors already stored, so every
  // span taken from an earlier vector stays valid.
  std::deque<std::vector<com::ParamData>> params;
  std::deque<std::vector<com::FuncData>> funcs;
  std::deque<std::vector<com::VarData>> vars;
  std::deque<std::vector<com::ImplData>> impls;
  std::deque<std::vector<std::string_view>> names;
  // These two are plain vectors; spans of them are taken only after they have been filled.
  std::vector<com::TypeData> iviTypes;
  std::vector<com::TypeLibImport> iviImports;
  com::TypeLibData ivi{};
  std::vector<com::TypeData> types;
  std::vector<com::TypeLibImport> imports;
  com::TypeLibData library{};
};

// Stores the vector and returns a span over it, which lives as long as the store.
template <class T>
std::span<const T> Keep(std::deque<std::vector<T>>& store, std::vector<T> items) {
  store.push_back(std::move(items));
  return store.back();
}

// For example, InOut gives PARAMFLAG_FIN | PARAMFLAG_FOUT; a value that is not listed gives
// PARAMFLAG_NONE.
USHORT FlagsOf(tl::ParamDir dir) {
  switch (dir) {
    case tl::ParamDir::In:
      return PARAMFLAG_FIN;
    case tl::ParamDir::InOut:
      return PARAMFLAG_FIN | PARAMFLAG_FOUT;
    case tl::ParamDir::OutRetval:
      return PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
  }
  return PARAMFLAG_NONE;
}

// count is 0 because no type here is a fixed-size array.
com::TypeSpec SpecOf(const tl::TypeDesc& type) {
  return {.vt = type.vt,
          .pointers = type.pointers,
          .safeArray = type.array,
          .count = 0,
          .userType = type.userName};
}

// A custom OLE-automation interface: every entry in slot order, on its base.
com::TypeData InterfaceType(const tl::InterfaceDesc& desc, Tables& tables) {
  std::vector<com::FuncData> funcs;
  for (const tl::EntryDesc& entry : desc.entries) {
    std::vector<com::ParamData> params;
    for (const tl::ParamDesc& param : entry.params)
      params.push_back({param.name, FlagsOf(param.dir), SpecOf(param.type)});
    // Every parameter list is kept in tables.params, so the span in the FuncData outlives this
    // loop.
    funcs.push_back({entry.memberId, static_cast<INVOKEKIND>(entry.kind), entry.slot, entry.name, entry.help,
                     0, Keep(tables.params, std::move(params))});
  }
  // There is one implemented type, the base, with no flags; the vtable size comes from the
  // description.
  return {TKIND_INTERFACE,
          desc.name,
          desc.iid,
          desc.help,
          0,
          TYPEFLAG_FOLEAUTOMATION,
          static_cast<WORD>(desc.VtableSize()),
          Keep(tables.impls, {{desc.base, 0}}),
          Keep(tables.funcs, std::move(funcs)),
          {}};
}

// Each value's id is its position added to kFirstVarId: the third value gets 0x40000002. Every
// value is stored as VT_I4.
com::TypeData EnumType(const tl::EnumDesc& desc, Tables& tables) {
  std::vector<com::VarData> vars;
  for (size_t i = 0; i < desc.values.size(); ++i)
    vars.push_back({kFirstVarId + static_cast<MEMBERID>(i),
                    desc.values[i].name,
                    "",
                    0,
                    VAR_CONST,
                    desc.values[i].value,
                    0,
                    {.vt = VT_I4}});
  return {TKIND_ENUM, desc.name, desc.guid, "", 0, 0, 0, {}, {}, Keep(tables.vars, std::move(vars))};
}

com::TypeData CoClassType(const tl::CoClassDesc& desc, Tables& tables) {
  std::vector<com::ImplData> impls;
  for (const tl::ImplementedInterface& face : desc.interfaces)
    impls.push_back({face.name, face.isDefault ? IMPLTYPEFLAG_FDEFAULT : 0});
  return {TKIND_COCLASS,
          desc.name,
          desc.clsid,
          desc.help,
          0,
          static_cast<WORD>(desc.creatable ? TYPEFLAG_FCANCREATE : 0),
          0,
          Keep(tables.impls, std::move(impls)),
          {},
          {}};
}

// Returns false for an import with no types. Otherwise every imported name must match an entry of
// tl::kIviInterfaces; a single name that matches none gives false.
bool IsIviImport(const tl::ImportDesc& import) {
  if (import.types.empty()) return false;
  for (const tl::ImportedType& type : import.types) {
    bool described = false;
    for (const tl::InterfaceDesc& desc : tl::kIviInterfaces) described = described || desc.name == type.name;
    if (!described) return false;
  }
  return true;
}

com::TypeLibImport ImportOf(const tl::ImportDesc& import, Tables& tables) {
  // The standard OLE library is referenced through the shared copy, with no names.
  if (import.libid == com::kStdOleLibId)
    return {import.libid, import.major, import.minor, &com::StdOleTypeLib(), {}};
  if (IsIviImport(import)) {
    for (const tl::InterfaceDesc& desc : tl::kIviInterfaces)
      tables.iviTypes.push_back(InterfaceType(desc, tables));
    const com::TypeLibData& stdole = com::StdOleTypeLib();
    tables.iviImports.push_back({stdole.libid, stdole.major, stdole.minor, &stdole, {}});
    // The nested IVI library imports only stdole and spans the IVI types and imports built just
    // above.
    tables.ivi = {import.id, import.libid,    import.major,     import.minor, 0, SYS_WIN64, 0, "", "",
                  0,         tables.iviTypes, tables.iviImports};
    return {import.libid, import.major, import.minor, &tables.ivi, {}};
  }
  std::vector<std::string_view> names;
  for (const tl::ImportedType& type : import.types) names.push_back(type.name);
  // No library pointer: the import carries only the names of the types it uses.
  return {import.libid, import.major, import.minor, nullptr, Keep(tables.names, std::move(names))};
}

std::unique_ptr<Tables> BuildTables() {
  auto tables = std::make_unique<Tables>();
  const tl::LibraryDesc& lib = tl::kLibrary;
  // The imports are built first; then the enums, interfaces and coclasses are appended in that
  // order, which fixes each type's index in types.
  for (const tl::ImportDesc& import : lib.imports) tables->imports.push_back(ImportOf(import, *tables));
  for (const tl::EnumDesc& desc : lib.enums) tables->types.push_back(EnumType(desc, *tables));
  for (const tl::InterfaceDesc& desc : lib.interfaces) tables->types.push_back(InterfaceType(desc, *tables));
  for (const tl::CoClassDesc& desc : lib.coclasses) tables->types.push_back(CoClassType(desc, *tables));
  // The spans over types and imports are taken here, after both vectors are complete.
  tables->library = {
      lib.name, lib.libid, lib.major,    lib.minor,       lib.lcid,      static_cast<SYSKIND>(lib.sysKind),
      0,        lib.help,  lib.helpFile, lib.helpContext, tables->types, tables->imports};
  return tables;
}

std::unique_ptr<const Tables> MakeTables() {
  // Converts to a pointer to const Tables, so nothing outside BuildTables can change the tables.
  return BuildTables();
}

com::ClassInfoCache MakeClassInfo() {
  return com::ClassInfoCache(LIBID_TorvaneOrx4nLib, tl::kLibrary.major, tl::kLibrary.minor,
                             CLSID_TorvaneOrx4n);
}

}  // namespace

const com::TypeLibData& TypeLibraryData() {
  // The tables point into themselves: built in place once, never moved.
  return os::AtLoad<std::unique_ptr<const Tables>, &MakeTables>::Get()->library;
}

HRESULT GetTypeLibrary(ITypeLib** ppTLib) noexcept {
  // Clearing *ppTLib first means it stays null on every failure below.
  if (!ppTLib) return E_INVALIDARG;
  *ppTLib = nullptr;
  const com::TypeLibData* data = nullptr;
  try {
    data = &TypeLibraryData();
  } catch (const std::bad_alloc&) {
    // A bad_alloc while building the tables becomes E_OUTOFMEMORY instead of escaping this
    // noexcept function.
    return E_OUTOFMEMORY;
  }
  return com::CreateTypeLib(*data, ppTLib);
}

com::ClassInfoCache& TorvaneOrx4nClassInfo() noexcept {
  // Made once from the library id, the version and the class id, then shared by every object.
  return os::AtLoad<com::ClassInfoCache, &MakeClassInfo>::Get();
}

}  // namespace orx

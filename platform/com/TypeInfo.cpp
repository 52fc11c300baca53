/*
 * Serves COM ITypeLib and ITypeInfo objects over static table descriptions of type libraries, plus
 * a built-in table describing stdole's GUID record and IUnknown. CreateTypeLib runs Checker over a
 * table and its imported tables, then wraps the table in a TypeLib, which creates one TypeInfo per
 * requested type index through MakeTypeInfo. Both objects hold the tables by reference, so a table
 * must outlive every object made from it. Descriptors handed out (TLIBATTR, TYPEATTR, FUNCDESC,
 * VARDESC) are carved by Carver from one calloc block that the matching Release method frees with
 * std::free. Type references are HREFTYPEs made by FindHref and decoded by FindType and
 * GetRefTypeInfo.
 */
#include "platform/com/TypeInfo.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/Activation.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Exceptions.h"
#include "platform/com/Object.h"
#include "platform/os/Text.h"

namespace com {
namespace {

// Used for interface and coclass instance sizes, vtable sizes and vtable offsets: on a 64-bit
// build, slot 2 gives an oVft of 16.
constexpr WORD kPointerSize = sizeof(void*);
// Imports nest no deeper than this (a library, what it imports, what that imports...).
constexpr int kMaxImportDepth = 4;

// ---- OLE Automation's own library ----------------------------------------------

// clang-format off
constexpr ParamData kQueryInterfaceParams[] = {
    {"riid",   PARAMFLAG_FIN,  {.vt = VT_USERDEFINED, .pointers = 1, .userType = "GUID"}},
    {"ppvObj", PARAMFLAG_FOUT, {.vt = VT_VOID, .pointers = 2}},
};
// Slots 0 to 2 in increasing order, all below the 3 vtable slots IUnknown declares below, as
// Checker requires of every interface.
constexpr FuncData kUnknownFuncs[] = {
    {0x60000000, INVOKE_FUNC, 0, "QueryInterface", "", 0, kQueryInterfaceParams, {.vt = VT_HRESULT}, FUNCFLAG_FRESTRICTED},
    {0x60000001, INVOKE_FUNC, 1, "AddRef",         "", 0, {},                    {.vt = VT_UI4},     FUNCFLAG_FRESTRICTED},
    {0x60000002, INVOKE_FUNC, 2, "Release",        "", 0, {},                    {.vt = VT_UI4},     FUNCFLAG_FRESTRICTED},
};
// Offsets 0, 4, 6 and 8 add up to the 16-byte instance with 4-byte alignment given for GUID below;
// Data4's count of 8 becomes a VT_CARRAY of eight VT_UI1 in FillType.
constexpr VarData kGuidFields[] = {
    {0x40000000, "Data1", "", 0, VAR_PERINSTANCE, 0, 0, {.vt = VT_UI4}},
    {0x40000001, "Data2", "", 0, VAR_PERINSTANCE, 0, 4, {.vt = VT_UI2}},
    {0x40000002, "Data3", "", 0, VAR_PERINSTANCE, 0, 6, {.vt = VT_UI2}},
    {0x40000003, "Data4", "", 0, VAR_PERINSTANCE, 0, 8, {.vt = VT_UI1, .count = 8}},
};
// GUID is at index 0, so QueryInterface's riid, whose userType is "GUID", resolves to HREFTYPE 0.
// Its guid is GUID_NULL, which GetTypeInfoOfGuid never matches.
constexpr TypeData kStdOleTypes[] = {
    {TKIND_RECORD,    "GUID",     GUID_NULL,   "", 0, 0,                0, {}, {},            kGuidFields, 16, 4},
    {TKIND_INTERFACE, "IUnknown", IID_IUnknown, "", 0, TYPEFLAG_FHIDDEN, 3, {}, kUnknownFuncs, {}},
};
constexpr TypeLibData kStdOle{"stdole", kStdOleLibId, 2, 0, 0, SYS_WIN64, 0, "OLE Automation", "", 0, kStdOleTypes, {}};
// clang-format on

// ---- Names -------------------------------------------------------------------

using os::EqualsNoCase;

// A zero-terminated client string as UTF-8.
std::string Utf8Of(const OLECHAR* text) {
  // text must be non-null and zero-terminated; callers convert inside try blocks, since the
  // conversion builds a std::string.
  return Utf8FromUtf16(std::u16string_view(text));
}

// A BSTR of text; a null BSTR for empty text when emptyIsNull.
bool CopyOut(std::string_view text, BSTR* out, bool emptyIsNull) {
  // A null out means the caller does not want this value, which counts as success.
  if (!out) return true;
  // Only help strings and help files turn empty into a null BSTR; a name is always converted.
  if (text.empty() && emptyIsNull) {
    *out = nullptr;
    return true;
  }
  *out = BstrFromUtf8(text);
  // A null result from BstrFromUtf8 is reported by Document as E_OUTOFMEMORY.
  return *out != nullptr;
}

// Name, help string, help context and help file, for the GetDocumentation of
// both interfaces. Out pointers may be null.
[[nodiscard]] HRESULT Document(std::string_view name, std::string_view help, DWORD helpContext,
                               std::string_view helpFile, BSTR* pName, BSTR* pDoc, DWORD* pContext,
                               BSTR* pFile) {
  // The strings go into Bstr locals and are detached into the caller's pointers only after all
  // three copies succeeded, so on E_OUTOFMEMORY none of the caller's outputs is written.
  Bstr nameOut, docOut, fileOut;
  if (!CopyOut(name, pName ? nameOut.ReleaseAndGetAddressOf() : nullptr, false) ||
      !CopyOut(help, pDoc ? docOut.ReleaseAndGetAddressOf() : nullptr, true) ||
      !CopyOut(helpFile, pFile ? fileOut.ReleaseAndGetAddressOf() : nullptr, true))
    return E_OUTOFMEMORY;
  if (pName) *pName = nameOut.Detach();
  if (pDoc) *pDoc = docOut.Detach();
  if (pFile) *pFile = fileOut.Detach();
  if (pContext) *pContext = helpContext;
  return S_OK;
}

// Sets text as the thread's error description and returns hr unchanged, so callers can write
// return Fail(...). The conversion can throw; each caller catches.
[[nodiscard]] HRESULT Fail(HRESULT hr, const std::string& text) {
  const std::u16string description = Utf16FromUtf8(text);
  ErrorFields fields;
  fields.description = description;
  (void)SetThreadError(fields);
  return hr;
}

// ---- References ----------------------------------------------------------------
//
// A reference to a type of the library itself is its index; to the j-th type
// of the k-th import, (k + 1) << 16 | j.

constexpr HREFTYPE kImportShift = 16;
// 65536; kMaxTypes - 1 masks the type index out of a reference. Example: 0x00020005 decodes to k =
// 2, the import at imports[1], and j = 5.
constexpr size_t kMaxTypes = size_t{1} << kImportShift;

// Looks in the library's own types first, so a name that is also in an import resolves to the
// library's own type; then in imports in order, using the imported table when there is one and its
// typeNames list otherwise. Matching is exact and case-sensitive, unlike the name lookups of the
// objects. Example: the fourth entry of imports[0].typeNames gives 0x10003.
std::optional<HREFTYPE> FindHref(const TypeLibData& lib, std::string_view name) {
  for (size_t i = 0; i < lib.types.size(); ++i)
    if (lib.types[i].name == name) return static_cast<HREFTYPE>(i);
  for (size_t k = 0; k < lib.imports.size(); ++k) {
    const TypeLibImport& import = lib.imports[k];
    const HREFTYPE base = static_cast<HREFTYPE>(k + 1) << kImportShift;
    if (import.library) {
      for (size_t j = 0; j < import.library->types.size(); ++j)
        if (import.library->types[j].name == name) return base | static_cast<HREFTYPE>(j);
    } else {
      for (size_t j = 0; j < import.typeNames.size(); ++j)
        if (import.typeNames[j] == name) return base | static_cast<HREFTYPE>(j);
    }
  }
  return std::nullopt;
}

// The type a resolvable name stands for; null for a type of an import this
// platform does not describe.
const TypeData* FindType(const TypeLibData& lib, std::string_view name) {
  // Null also when the name resolves nowhere, so callers that must tell the two cases apart check
  // FindHref first.
  const std::optional<HREFTYPE> href = FindHref(lib, name);
  if (!href) return nullptr;
  const size_t k = *href >> kImportShift;
  const size_t j = *href & (kMaxTypes - 1);
  if (k == 0) return &lib.types[j];
  const TypeLibData* imported = lib.imports[k - 1].library;
  return imported ? &imported->types[j] : nullptr;
}

// ---- Records handed out ----------------------------------------------------------
//
// A record and everything it points into share one zeroed allocation, freed
// with std::free by the Release function: first the record, then its
// ELEMDESCs, TYPEDESC nodes, ARRAYDESCs and VARIANTs. Every piece is a
// multiple of 8 bytes with an alignment of at most 8.

struct Counts {
  // ELEMDESCs, one per function parameter.
  size_t elems = 0;
  // TYPEDESC nodes beyond the top one, which lives inside the record or its ELEMDESC.
  size_t nodes = 0;
  size_t arrays = 0;
  size_t variants = 0;

  // One node per pointer level and one for a SAFEARRAY, one ARRAYDESC for a fixed count. Example:
  // two pointers and a SAFEARRAY count three nodes; a C array's element lives inside its ARRAYDESC
  // and adds none.
  void Add(const TypeSpec& type) {
    nodes += type.pointers + (type.safeArray ? 1u : 0u);
    arrays += type.count ? 1u : 0u;
  }
};

// Bump allocator over a single block: New allocates the head and sets the cursor, then each Take
// hands out the next pieces. Take checks no bounds, so the Counts given to New must cover every
// later Take.
class Carver {
 public:
  template <class Head>
  Head* New(const Counts& counts) {
    static_assert(sizeof(Head) % 8 == 0);
    // Example: a FUNCDESC with two one-pointer parameters takes sizeof(FUNCDESC) + 2 *
    // sizeof(ELEMDESC) + 2 * sizeof(TYPEDESC) bytes.
    const size_t bytes = sizeof(Head) + counts.elems * sizeof(ELEMDESC) + counts.nodes * sizeof(TYPEDESC) +
                         counts.arrays * sizeof(ARRAYDESC) + counts.variants * sizeof(VARIANT);
    // calloc zeroes the block, so every field left unset reads as zero or null.
    void* memory = std::calloc(1, bytes);
    if (!memory) return nullptr;
    m_next = static_cast<std::byte*>(memory) + sizeof(Head);
    return static_cast<Head*>(memory);
  }
  template <class T>
  T* Take(size_t n) {
    // Since the head is also a multiple of 8, every piece starts 8-aligned within the block.
    static_assert(sizeof(T) % 8 == 0 && alignof(T) <= 8);
    // Zero pieces give null without moving the cursor, so a function without parameters gets a
    // null lprgelemdescParam.
    if (n == 0) return nullptr;
    T* taken = static_cast<T*>(static_cast<void*>(m_next));
    m_next += n * sizeof(T);
    return taken;
  }

 private:
  std::byte* m_next = nullptr;
};

// Fills top with type: its VT_PTR levels, then a SAFEARRAY, then a C array,
// then the element.
void FillType(TYPEDESC& top, const TypeSpec& type, const TypeLibData& lib, Carver& carver) {
  // Takes exactly the pieces Counts::Add counted for type. Example: one pointer, a SAFEARRAY,
  // count 8 and VT_I4 give VT_PTR, then VT_SAFEARRAY, then VT_CARRAY with bounds {8, 0}, then
  // VT_I4 in the array's tdescElem.
  TYPEDESC* current = &top;
  for (uint8_t i = 0; i < type.pointers; ++i) {
    current->vt = VT_PTR;
    current->lptdesc = carver.Take<TYPEDESC>(1);
    current = current->lptdesc;
  }
  if (type.safeArray) {
    current->vt = VT_SAFEARRAY;
    current->lptdesc = carver.Take<TYPEDESC>(1);
    current = current->lptdesc;
  }
  if (type.count) {
    ARRAYDESC* array = carver.Take<ARRAYDESC>(1);
    array->cDims = 1;
    array->rgbounds[0] = {type.count, 0};
    current->vt = VT_CARRAY;
    current->lpadesc = array;
    current = &array->tdescElem;
  }
  current->vt = type.vt;
  // An unresolved name would fall back to HREFTYPE 0; Checker rejects such names before
  // CreateTypeLib builds a library.
  if (type.vt == VT_USERDEFINED) current->hreftype = FindHref(lib, type.userType).value_or(0);
}

// Enumerations are LONG-sized, records take their size from the table, and interfaces and
// coclasses are one pointer.
ULONG InstanceSize(const TypeData& type) {
  switch (type.kind) {
    case TKIND_ENUM:
      return sizeof(LONG);
    case TKIND_RECORD:
      return type.instanceSize;
    default:
      return kPointerSize;
  }
}

WORD Alignment(const TypeData& type) {
  switch (type.kind) {
    case TKIND_ENUM:
      return sizeof(LONG);
    case TKIND_RECORD:
      return type.alignment;
    default:
      return kPointerSize;
  }
}

// ---- The objects ------------------------------------------------------------------

class TypeLib;
// Declared ahead because TypeLib hands out TypeInfo objects, and TypeInfo needs TypeLib's full
// definition.
[[nodiscard]] HRESULT MakeTypeInfo(TypeLib* lib, size_t index, ITypeInfo** out) noexcept;

class TypeLib final : public Object<TypeLib, ITypeLib> {
 public:
  // Libraries are loaded for the life of the process; their objects do not
  // keep a module from unloading.
  static constexpr bool kCountsInModule = false;

  // Holds data by reference; nothing is copied.
  explicit TypeLib(const TypeLibData& data) noexcept : m_data(data) {}
  const TypeLibData& Data() const noexcept { return m_data; }

  UINT GetTypeInfoCount() override { return static_cast<UINT>(m_data.types.size()); }

  [[nodiscard]] HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_INVALIDARG;
    *ppTInfo = nullptr;
    if (index >= m_data.types.size()) return TYPE_E_ELEMENTNOTFOUND;
    return MakeTypeInfo(this, index, ppTInfo);
  }

  [[nodiscard]] HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) override {
    if (!pTKind) return E_INVALIDARG;
    if (index >= m_data.types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pTKind = m_data.types[index].kind;
    return S_OK;
  }

  [[nodiscard]] HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_INVALIDARG;
    *ppTInfo = nullptr;
    for (size_t i = 0; i < m_data.types.size(); ++i)
      if (m_data.types[i].guid == guid && guid != GUID_NULL) return MakeTypeInfo(this, i, ppTInfo);
    return TYPE_E_ELEMENTNOTFOUND;
  }

  [[nodiscard]] HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) override {
    if (!ppTLibAttr) return E_INVALIDARG;
    Carver carver;
    // With empty Counts the block holds only the TLIBATTR, which ReleaseTLibAttr frees.
    // *ppTLibAttr is written before the null check, so on failure the caller gets null.
    TLIBATTR* attr = carver.New<TLIBATTR>({});
    *ppTLibAttr = attr;
    if (!attr) return E_OUTOFMEMORY;
    attr->guid = m_data.libid;
    attr->lcid = m_data.lcid;
    attr->syskind = m_data.syskind;
    attr->wMajorVerNum = m_data.major;
    attr->wMinorVerNum = m_data.minor;
    attr->wLibFlags = m_data.flags;
    return S_OK;
  }

  [[nodiscard]] HRESULT GetTypeComp(ITypeComp** ppTComp) override {
    if (ppTComp) *ppTComp = nullptr;
    return E_NOTIMPL;
  }

  [[nodiscard]] HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                         DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override {
    // Index -1 documents the library itself; each type reports the library's help file as its own.
    if (index == -1)
      return Document(m_data.name, m_data.help, m_data.helpContext, m_data.helpFile, pBstrName,
                      pBstrDocString, pdwHelpContext, pBstrHelpFile);
    if (index < 0 || static_cast<size_t>(index) >= m_data.types.size()) return TYPE_E_ELEMENTNOTFOUND;
    const TypeData& type = m_data.types[static_cast<size_t>(index)];
    return Document(type.name, type.help, type.helpContext, m_data.helpFile, pBstrName, pBstrDocString,
                    pdwHelpContext, pBstrHelpFile);
  }

  // The hash argument is ignored. The first type whose name or member matches case-insensitively
  // wins, and the caller's buffer is overwritten with the library's spelling only when the UTF-16
  // lengths are equal, so nothing is written past it. Example: "iunknown" becomes "IUnknown".
  [[nodiscard]] HRESULT IsName(LPOLESTR szNameBuf, ULONG, BOOL* pfName) override {
    if (!szNameBuf || !pfName) return E_INVALIDARG;
    *pfName = 0;
    try {
      const std::string wanted = Utf8Of(szNameBuf);
      for (const TypeData& type : m_data.types) {
        if (const std::string_view* name = MatchInType(type, wanted)) {
          const std::u16string spelling = Utf16FromUtf8(*name);
          if (spelling.size() == std::u16string_view(szNameBuf).size())
            std::copy(spelling.begin(), spelling.end(), szNameBuf);
          *pfName = 1;
          return S_OK;
        }
      }
      return S_OK;
    } catch (...) {
      return com::HResultFromCurrentException();
    }
  }

  // On entry *pcFound is the capacity of both arrays. Each matching type gives one entry:
  // MEMBERID_NIL for the type's own name, or else the first matching function's, then variable's,
  // member id. Example: a capacity of 1 with two types that have a member "Value" returns only the
  // first type.
  [[nodiscard]] HRESULT FindName(LPOLESTR szNameBuf, ULONG, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                                 USHORT* pcFound) override {
    if (!szNameBuf || !ppTInfo || !rgMemId || !pcFound) return E_INVALIDARG;
    const USHORT wanted = *pcFound;
    USHORT found = 0;
    try {
      const std::string name = Utf8Of(szNameBuf);
      for (size_t i = 0; i < m_data.types.size() && found < wanted; ++i) {
        const TypeData& type = m_data.types[i];
        std::optional<MEMBERID> memid;
        if (EqualsNoCase(type.name, name)) {
          memid = MEMBERID_NIL;
        } else {
          for (const FuncData& func : type.funcs)
            if (!memid && EqualsNoCase(func.name, name)) memid = func.memid;
          for (const VarData& var : type.vars)
            if (!memid && EqualsNoCase(var.name, name)) memid = var.memid;
        }
        if (!memid) continue;
        // On failure the interfaces gathered so far are released and the count is zeroed, so the
        // caller owns nothing.
        if (const HRESULT hr = MakeTypeInfo(this, i, &ppTInfo[found]); FAILED(hr)) {
          for (USHORT j = 0; j < found; ++j) ppTInfo[j]->Release();
          *pcFound = 0;
          return hr;
        }
        rgMemId[found++] = *memid;
      }
    } catch (...) {
      for (USHORT j = 0; j < found; ++j) ppTInfo[j]->Release();
      *pcFound = 0;
      return com::HResultFromCurrentException();
    }
    *pcFound = found;
    return S_OK;
  }

  void ReleaseTLibAttr(TLIBATTR* pTLibAttr) override { std::free(pTLibAttr); }

 private:
  // The library's spelling of a type or member name, null when type has none.
  static const std::string_view* MatchInType(const TypeData& type, std::string_view name) {
    if (EqualsNoCase(type.name, name)) return &type.name;
    for (const FuncData& func : type.funcs)
      if (EqualsNoCase(func.name, name)) return &func.name;
    for (const VarData& var : type.vars)
      if (EqualsNoCase(var.name, name)) return &var.name;
    return nullptr;
  }

  const TypeLibData& m_data;
};

class TypeInfo final : public Object<TypeInfo, ITypeInfo> {
 public:
  static constexpr bool kCountsInModule = false;

  // m_type refers into the library's table, found by index once here.
  TypeInfo(TypeLib* lib, size_t index) noexcept
      : m_lib(lib), m_index(index), m_type(lib->Data().types[index]) {}

  [[nodiscard]] HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) override {
    if (!ppTypeAttr) return E_INVALIDARG;
    Carver carver;
    TYPEATTR* attr = carver.New<TYPEATTR>({});
    *ppTypeAttr = attr;
    if (!attr) return E_OUTOFMEMORY;
    attr->guid = m_type.guid;
    attr->lcid = Lib().lcid;
    attr->memidConstructor = MEMBERID_NIL;
    attr->memidDestructor = MEMBERID_NIL;
    // Together with cbAlignment, taken from the same switch on the kind, so records report the
    // table's values.
    attr->cbSizeInstance = InstanceSize(m_type);
    attr->typekind = m_type.kind;
    // Checker caps these counts at 0xFFFF, so the casts to WORD keep every value.
    attr->cFuncs = static_cast<WORD>(m_type.funcs.size());
    attr->cVars = static_cast<WORD>(m_type.vars.size());
    attr->cImplTypes = static_cast<WORD>(m_type.impls.size());
    // Example: IUnknown's 3 slots give 24 bytes on a 64-bit build.
    attr->cbSizeVft =
        m_type.kind == TKIND_INTERFACE ? static_cast<WORD>(m_type.vtableSlots * kPointerSize) : 0;
    attr->cbAlignment = Alignment(m_type);
    attr->wTypeFlags = m_type.flags;
    // No alias is ever described, since Checker lets no TKIND_ALIAS through.
    attr->tdescAlias.vt = VT_EMPTY;
    return S_OK;
  }

  [[nodiscard]] HRESULT GetTypeComp(ITypeComp** ppTComp) override {
    if (ppTComp) *ppTComp = nullptr;
    return E_NOTIMPL;
  }

  [[nodiscard]] HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override {
    if (!ppFuncDesc) return E_INVALIDARG;
    *ppFuncDesc = nullptr;
    if (index >= m_type.funcs.size()) return TYPE_E_ELEMENTNOTFOUND;
    const FuncData& func = m_type.funcs[index];
    // One ELEMDESC per parameter, plus the nodes of the result and of each parameter's type.
    Counts counts;
    counts.elems = func.params.size();
    counts.Add(func.result);
    for (const ParamData& param : func.params) counts.Add(param.type);
    Carver carver;
    FUNCDESC* desc = carver.New<FUNCDESC>(counts);
    if (!desc) return E_OUTOFMEMORY;
    desc->memid = func.memid;
    // The ELEMDESC array is taken before FillType runs, so it directly follows the FUNCDESC.
    desc->lprgelemdescParam = carver.Take<ELEMDESC>(func.params.size());
    desc->funckind = FUNC_PUREVIRTUAL;
    desc->invkind = func.invkind;
    desc->callconv = CC_STDCALL;
    desc->cParams = static_cast<SHORT>(func.params.size());
    // Checker keeps slots below vtableSlots, and vtableSlots at most 0x7FFF / kPointerSize, so the
    // offset fits a SHORT.
    desc->oVft = static_cast<SHORT>(func.slot * kPointerSize);
    FillType(desc->elemdescFunc.tdesc, func.result, Lib(), carver);
    desc->elemdescFunc.paramdesc.wParamFlags = PARAMFLAG_NONE;
    desc->wFuncFlags = func.flags;
    for (size_t i = 0; i < func.params.size(); ++i) {
      ELEMDESC& elem = desc->lprgelemdescParam[i];
      FillType(elem.tdesc, func.params[i].type, Lib(), carver);
      elem.paramdesc.wParamFlags = func.params[i].flags;
    }
    *ppFuncDesc = desc;
    return S_OK;
  }

  [[nodiscard]] HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) override {
    if (!ppVarDesc) return E_INVALIDARG;
    *ppVarDesc = nullptr;
    if (index >= m_type.vars.size()) return TYPE_E_ELEMENTNOTFOUND;
    const VarData& var = m_type.vars[index];
    Counts counts;
    // Only constants need a VARIANT for their value.
    counts.variants = var.kind == VAR_CONST ? 1 : 0;
    counts.Add(var.type);
    Carver carver;
    VARDESC* desc = carver.New<VARDESC>(counts);
    if (!desc) return E_OUTOFMEMORY;
    desc->memid = var.memid;
    // A constant's value is reported as VT_I4 in lpvarValue, any other variable's offset in oInst;
    // VARDESC holds these two in one union.
    if (var.kind == VAR_CONST) {
      VARIANT* value = carver.Take<VARIANT>(1);
      value->vt = VT_I4;
      value->lVal = var.value;
      desc->lpvarValue = value;
    } else {
      desc->oInst = var.offset;
    }
    FillType(desc->elemdescVar.tdesc, var.type, Lib(), carver);
    desc->varkind = var.kind;
    *ppVarDesc = desc;
    return S_OK;
  }

  [[nodiscard]] HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override {
    if (!rgBstrNames || !pcNames) return E_INVALIDARG;
    *pcNames = 0;
    // The names are gathered first, since this may throw, then turned into BSTRs.
    std::vector<std::string_view> names;
    try {
      if (const FuncData* func = FindFunc(memid)) {
        names.push_back(func->name);
        for (const ParamData& param : func->params) {
          // Parameter names stop at the first unnamed parameter. Example: parameters "a", "" and
          // "c" give the function name and "a".
          if (param.name.empty()) break;
          names.push_back(param.name);
        }
      } else if (const VarData* var = FindVar(memid)) {
        names.push_back(var->name);
      } else {
        return TYPE_E_ELEMENTNOTFOUND;
      }
    } catch (...) {
      return com::HResultFromCurrentException();
    }
    UINT count = 0;
    // cMaxNames caps the output; on an allocation failure the BSTRs already made are freed and
    // *pcNames stays 0.
    for (; count < cMaxNames && count < names.size(); ++count) {
      rgBstrNames[count] = BstrFromUtf8(names[count]);
      if (!rgBstrNames[count]) {
        for (UINT i = 0; i < count; ++i) SysFreeString(rgBstrNames[i]);
        return E_OUTOFMEMORY;
      }
    }
    *pcNames = count;
    return S_OK;
  }

  [[nodiscard]] HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override {
    if (!pRefType) return E_INVALIDARG;
    if (index >= m_type.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    // The name is resolved again on each call; Checker has already required that it resolves.
    const std::optional<HREFTYPE> href = FindHref(Lib(), m_type.impls[index].name);
    if (!href) return TYPE_E_ELEMENTNOTFOUND;
    *pRefType = *href;
    return S_OK;
  }

  [[nodiscard]] HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override {
    if (!pImplTypeFlags) return E_INVALIDARG;
    if (index >= m_type.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pImplTypeFlags = m_type.impls[index].flags;
    return S_OK;
  }

  [[nodiscard]] HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override {
    if (!rgszNames || !pMemId || cNames == 0) return E_INVALIDARG;
    // Every output starts as MEMBERID_NIL, so names that match nothing keep it.
    for (UINT i = 0; i < cNames; ++i) pMemId[i] = MEMBERID_NIL;
    if (!rgszNames[0]) return E_INVALIDARG;
    try {
      const std::string member = Utf8Of(rgszNames[0]);
      const FuncData* func = nullptr;
      // Functions are searched before variables, so a function shadows a variable of the same
      // name.
      for (const FuncData& candidate : m_type.funcs)
        if (!func && EqualsNoCase(candidate.name, member)) func = &candidate;
      if (!func) {
        for (const VarData& var : m_type.vars) {
          if (EqualsNoCase(var.name, member)) {
            pMemId[0] = var.memid;
            // A variable takes no parameter names: with extra names, its id is still written but
            // the call fails.
            return cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
          }
        }
        return DISP_E_UNKNOWNNAME;
      }
      pMemId[0] = func->memid;
      HRESULT hr = S_OK;
      // Parameter names map to their zero-based positions; an unmatched one leaves its slot NIL
      // and makes the result DISP_E_UNKNOWNNAME while the others are still filled. Example:
      // {"Foo", "x", "zz"} for Foo(x, y) gives {id of Foo, 0, NIL}.
      for (UINT i = 1; i < cNames; ++i) {
        // A null name becomes empty text, which never matches because unnamed parameters are
        // skipped.
        const std::string param = rgszNames[i] ? Utf8Of(rgszNames[i]) : std::string();
        bool known = false;
        for (size_t p = 0; p < func->params.size() && !known; ++p) {
          if (!func->params[p].name.empty() && EqualsNoCase(func->params[p].name, param)) {
            pMemId[i] = static_cast<MEMBERID>(p);
            known = true;
          }
        }
        if (!known) hr = DISP_E_UNKNOWNNAME;
      }
      return hr;
    } catch (...) {
      return com::HResultFromCurrentException();
    }
  }

  // Only dispatch interfaces and dual interfaces are called through their
  // type information; the libraries here describe neither.
  [[nodiscard]] HRESULT Invoke(void*, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  [[nodiscard]] HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                         DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override {
    const std::string_view helpFile = Lib().helpFile;
    // MEMBERID_NIL documents the type itself; a function is looked for before a variable.
    if (memid == MEMBERID_NIL)
      return Document(m_type.name, m_type.help, m_type.helpContext, helpFile, pBstrName, pBstrDocString,
                      pdwHelpContext, pBstrHelpFile);
    if (const FuncData* func = FindFunc(memid))
      return Document(func->name, func->help, func->helpContext, helpFile, pBstrName, pBstrDocString,
                      pdwHelpContext, pBstrHelpFile);
    if (const VarData* var = FindVar(memid))
      return Document(var->name, var->help, var->helpContext, helpFile, pBstrName, pBstrDocString,
                      pdwHelpContext, pBstrHelpFile);
    return TYPE_E_ELEMENTNOTFOUND;
  }

  // Entry points of DLL modules (TKIND_MODULE) only.
  [[nodiscard]] HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR* pBstrDllName, BSTR* pBstrName,
                                    WORD* pwOrdinal) override {
    if (pBstrDllName) *pBstrDllName = nullptr;
    if (pBstrName) *pBstrName = nullptr;
    if (pwOrdinal) *pwOrdinal = 0;
    return TYPE_E_BADMODULEKIND;
  }

  [[nodiscard]] HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_INVALIDARG;
    *ppTInfo = nullptr;
    // Example: 0x10002 decodes to the third type of imports[0]; k = 0 means this library.
    const size_t k = hRefType >> kImportShift;
    const size_t j = hRefType & (kMaxTypes - 1);
    if (k == 0) {
      if (j >= Lib().types.size()) return TYPE_E_ELEMENTNOTFOUND;
      return MakeTypeInfo(m_lib.Get(), j, ppTInfo);
    }
    if (k > Lib().imports.size()) return TYPE_E_ELEMENTNOTFOUND;
    const TypeLibImport& import = Lib().imports[k - 1];
    // An import without a table can only be named, so its types cannot be opened and the error
    // description says which library is needed.
    if (!import.library) {
      if (j >= import.typeNames.size()) return TYPE_E_ELEMENTNOTFOUND;
      try {
        return Fail(TYPE_E_CANTLOADLIBRARY, "The type library " + FormatGuid(import.libid) + " " +
                                                std::to_string(import.major) + "." +
                                                std::to_string(import.minor) + " that describes " +
                                                std::string(import.typeNames[j]) + " is not available.");
      } catch (const std::bad_alloc&) {
        return TYPE_E_CANTLOADLIBRARY;
      }
    }
    if (j >= import.library->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    ComPtr<ITypeLib> imported;
    // Each call wraps the imported table in a new TypeLib. The qualification is needed because the
    // member CreateInstance of TypeInfo would otherwise hide the namespace function.
    if (const HRESULT hr = com::CreateInstance<TypeLib>(imported.ReleaseAndGetAddressOf(), *import.library);
        FAILED(hr))
      return hr;
    return imported->GetTypeInfo(static_cast<UINT>(j), ppTInfo);
  }

  [[nodiscard]] HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return TYPE_E_BADMODULEKIND;
  }

  [[nodiscard]] HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) override {
    if (!ppvObj) return E_INVALIDARG;
    *ppvObj = nullptr;
    // Only coclasses can be created, through CoCreateInstance with the type's GUID as the class
    // id.
    if (m_type.kind != TKIND_COCLASS) return TYPE_E_WRONGTYPEKIND;
    return CoCreateInstance(m_type.guid, pUnkOuter, CLSCTX_SERVER, riid, ppvObj);
  }

  [[nodiscard]] HRESULT GetMops(MEMBERID, BSTR* pBstrMops) override {
    if (!pBstrMops) return E_INVALIDARG;
    *pBstrMops = nullptr;
    // No marshalling opcodes exist, so the caller gets a null string with success.
    return S_OK;
  }

  [[nodiscard]] HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override {
    if (ppTLib) {
      *ppTLib = m_lib.Get();
      // The reference handed out is the caller's to release.
      m_lib->AddRef();
    }
    if (pIndex) *pIndex = static_cast<UINT>(m_index);
    return S_OK;
  }

  // Each descriptor and all it points into is one block, so one std::free releases everything.
  void ReleaseTypeAttr(TYPEATTR* pTypeAttr) override { std::free(pTypeAttr); }
  void ReleaseFuncDesc(FUNCDESC* pFuncDesc) override { std::free(pFuncDesc); }
  void ReleaseVarDesc(VARDESC* pVarDesc) override { std::free(pVarDesc); }

 private:
  // The table of the library this type belongs to.
  const TypeLibData& Lib() const noexcept { return m_lib->Data(); }

  // The first function with memid (a property's get before its put).
  const FuncData* FindFunc(MEMBERID memid) const noexcept {
    for (const FuncData& func : m_type.funcs)
      if (func.memid == memid) return &func;
    return nullptr;
  }
  const VarData* FindVar(MEMBERID memid) const noexcept {
    for (const VarData& var : m_type.vars)
      if (var.memid == memid) return &var;
    return nullptr;
  }

  ComPtr<TypeLib> m_lib;
  size_t m_index;
  const TypeData& m_type;
};

[[nodiscard]] HRESULT MakeTypeInfo(TypeLib* lib, size_t index, ITypeInfo** out) noexcept {
  return CreateInstance<TypeInfo>(out, lib, index);
}

// ---- Checks -------------------------------------------------------------------------

class Checker {
 public:
  explicit Checker(const TypeLibData& lib) : m_lib(lib) {}

  // depth starts at 0 and rises by one per import level, so a sixth nested level fails. Faults
  // come back prefixed with the faulty library's name; only the first is reported.
  std::string Run(int depth) {
    if (depth > kMaxImportDepth) return std::string(m_lib.name) + ": imports nest too deep";
    // Keeps a type index within the low 16 bits of a reference.
    if (m_lib.types.size() >= kMaxTypes) return std::string(m_lib.name) + ": too many types";
    // Keeps (k + 1) << 16 within 31 bits for the largest import index.
    if (m_lib.imports.size() >= (size_t{1} << 15)) return std::string(m_lib.name) + ": too many imports";
    for (const TypeData& type : m_lib.types)
      if (std::string fault = Type(type); !fault.empty()) return std::string(m_lib.name) + "." + fault;
    for (const TypeLibImport& import : m_lib.imports) {
      // Imports known only by name have no table to check.
      if (!import.library) continue;
      if (std::string fault = Checker(*import.library).Run(depth + 1); !fault.empty()) return fault;
    }
    return {};
  }

 private:
  std::string Type(const TypeData& type) {
    const std::string name(type.name);
    if (type.name.empty()) return "(unnamed type): no name";
    if (type.funcs.size() > 0xFFFF || type.vars.size() > 0xFFFF || type.impls.size() > 0xFFFF)
      return name + ": too many members";
    const bool isInterface = type.kind == TKIND_INTERFACE;
    const bool hasVars = type.kind == TKIND_ENUM || type.kind == TKIND_RECORD;
    // Only interfaces, coclasses, enumerations and records are served.
    if (!isInterface && !hasVars && type.kind != TKIND_COCLASS)
      return name + ": a kind this runtime does not serve";
    if (!isInterface && !type.funcs.empty()) return name + ": functions outside an interface";
    if (!hasVars && !type.vars.empty()) return name + ": variables outside an enumeration or record";
    if (hasVars && !type.impls.empty()) return name + ": implemented interfaces on an enumeration or record";
    if (isInterface && type.impls.size() > 1) return name + ": more than one base";
    // Keeps slot * kPointerSize within a SHORT for oVft; on a 64-bit build the limit is 4095
    // slots.
    if (isInterface && type.vtableSlots > 0x7FFF / kPointerSize) return name + ": vtable too large";
    for (const ImplData& impl : type.impls) {
      // A base or implemented interface must resolve; when it lands in a described table it must
      // also be an interface, while types of imports known only by name pass unchecked.
      if (!FindHref(m_lib, impl.name)) return name + ": " + std::string(impl.name) + " names no type";
      const TypeData* target = FindType(m_lib, impl.name);
      if (target && target->kind != TKIND_INTERFACE)
        return name + ": " + std::string(impl.name) + " is no interface";
    }
    int previousSlot = -1;
    for (const FuncData& func : type.funcs) {
      const std::string member = name + "." + std::string(func.name);
      if (func.name.empty()) return name + ": a function without a name";
      // Slots must rise strictly and stay below vtableSlots: slots 0, 1, 2 with 3 vtable slots
      // pass, while 0, 2, 2 fail here.
      if (static_cast<int>(func.slot) <= previousSlot) return member + ": slot out of order";
      if (func.slot >= type.vtableSlots) return member + ": slot past the vtable";
      previousSlot = func.slot;
      if (func.params.size() > 0x7FFF) return member + ": too many parameters";
      if (std::string fault = Spec(func.result); !fault.empty()) return member + ": " + fault;
      for (const ParamData& param : func.params)
        if (std::string fault = Spec(param.type); !fault.empty()) return member + ": " + fault;
      // A member id may repeat only between a property's accessors; the check compares each
      // function with the ones before it.
      if (func.memid != MEMBERID_NIL)
        for (const FuncData& other : type.funcs)
          if (&other < &func && other.memid == func.memid && !Accessors(other, func))
            return member + ": member id of " + std::string(other.name);
    }
    for (const VarData& var : type.vars) {
      const std::string member = name + "." + std::string(var.name);
      if (var.name.empty()) return name + ": a variable without a name";
      // Enumerations must hold only constants, and records only non-constant variables.
      if ((type.kind == TKIND_ENUM) != (var.kind == VAR_CONST)) return member + ": wrong kind of variable";
      if (std::string fault = Spec(var.type); !fault.empty()) return member + ": " + fault;
    }
    return {};
  }

  // A property's get and its put (or putref) share a member id.
  static bool Accessors(const FuncData& a, const FuncData& b) {
    // Same name, both property accessors and of different kinds, such as a get and a put.
    return a.name == b.name && a.invkind != b.invkind && a.invkind != INVOKE_FUNC && b.invkind != INVOKE_FUNC;
  }

  std::string Spec(const TypeSpec& type) {
    // VT_USERDEFINED and a type name must come together; the same message covers both mismatches.
    if ((type.vt == VT_USERDEFINED) != !type.userType.empty()) return "a named type without VT_USERDEFINED";
    if (type.vt == VT_USERDEFINED && !FindHref(m_lib, type.userType))
      return std::string(type.userType) + " names no type";
    return {};
  }

  const TypeLibData& m_lib;
};

}  // namespace

// Returned without passing through CheckTypeLib.
const TypeLibData& StdOleTypeLib() noexcept {
  return kStdOle;
}

// An empty result means the table passed every check.
std::string CheckTypeLib(const TypeLibData& data) {
  return Checker(data).Run(0);
}

[[nodiscard]] HRESULT CreateTypeLib(const TypeLibData& data, ITypeLib** ppTLib) noexcept {
  if (!ppTLib) return E_INVALIDARG;
  *ppTLib = nullptr;
  try {
    // Every call checks the whole table and its imports; a fault becomes the thread's error
    // description together with E_INVALIDARG.
    if (const std::string fault = CheckTypeLib(data); !fault.empty())
      return Fail(E_INVALIDARG, "The type library table is faulty: " + fault + ".");
  } catch (...) {
    return com::HResultFromCurrentException();
  }
  return CreateInstance<TypeLib>(ppTLib, data);
}

}  // namespace com

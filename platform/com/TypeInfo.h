// Type information of OLE Automation: ITypeLib and ITypeInfo with their
// description records, served from constant tables, and the lookup of a
// registered type library.
//
// A type library here is data, not a file: a module describes its library as
// a TypeLibData table (attributes, types, the libraries it imports) and
// com::CreateTypeLib makes the ITypeLib that serves it. The objects only read
// the table, which must outlive them (module tables are static).
//
// Loading by path stands in for reading a module's TYPELIB resource:
// LoadTypeLib loads the shared library (dlopen, absolute paths only, kept
// loaded for the life of the process, as activation keeps its servers) and
// calls its exported
//
//   extern "C" HRESULT DllGetTypeLib(ITypeLib** ppTLib);
//
// LoadRegTypeLib finds the path under HKCR\TypeLib\{LIBID}\<major.minor>\<lcid>\win64
// (win32 as a fallback), as registration writes it, and loads that.
//
// Records handed out (TLIBATTR, TYPEATTR, FUNCDESC, VARDESC) are one block
// each, freed by the matching Release function of the object that made it.
// Strings come back as BSTRs the caller frees. Null out pointers are
// E_INVALIDARG, as OLE Automation has it; an index or member id the type does
// not have is TYPE_E_ELEMENTNOTFOUND.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/com/Bstr.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Guid.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

// Type-description tags beyond the VARIANT ones of Types.h.
inline constexpr VARTYPE VT_PTR = 26;
inline constexpr VARTYPE VT_SAFEARRAY = 27;
inline constexpr VARTYPE VT_CARRAY = 28;
inline constexpr VARTYPE VT_USERDEFINED = 29;

// Statuses of the type-information functions.
inline constexpr HRESULT TYPE_E_REGISTRYACCESS = static_cast<HRESULT>(0x8002801Cu);
inline constexpr HRESULT TYPE_E_WRONGTYPEKIND = static_cast<HRESULT>(0x8002802Au);
inline constexpr HRESULT TYPE_E_BADMODULEKIND = static_cast<HRESULT>(0x800288BDu);

using HREFTYPE = DWORD;
using BOOL = INT;

inline constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

enum TYPEKIND : INT {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
};

enum SYSKIND : INT { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };

enum INVOKEKIND : INT {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8,
};

enum FUNCKIND : INT { FUNC_VIRTUAL, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH };
enum CALLCONV : INT { CC_FASTCALL = 0, CC_CDECL = 1, CC_STDCALL = 4 };
enum VARKIND : INT { VAR_PERINSTANCE, VAR_STATIC, VAR_CONST, VAR_DISPATCH };

// TYPEATTR::wTypeFlags.
inline constexpr WORD TYPEFLAG_FAPPOBJECT = 0x1;
inline constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
inline constexpr WORD TYPEFLAG_FHIDDEN = 0x10;
inline constexpr WORD TYPEFLAG_FDUAL = 0x40;
inline constexpr WORD TYPEFLAG_FNONEXTENSIBLE = 0x80;
inline constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
inline constexpr WORD TYPEFLAG_FRESTRICTED = 0x200;
inline constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;

// FUNCDESC::wFuncFlags.
inline constexpr WORD FUNCFLAG_FRESTRICTED = 0x1;
inline constexpr WORD FUNCFLAG_FHIDDEN = 0x40;

// PARAMDESC::wParamFlags.
inline constexpr USHORT PARAMFLAG_NONE = 0;
inline constexpr USHORT PARAMFLAG_FIN = 0x1;
inline constexpr USHORT PARAMFLAG_FOUT = 0x2;
inline constexpr USHORT PARAMFLAG_FLCID = 0x4;
inline constexpr USHORT PARAMFLAG_FRETVAL = 0x8;
inline constexpr USHORT PARAMFLAG_FOPT = 0x10;

// GetImplTypeFlags.
inline constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;
inline constexpr INT IMPLTYPEFLAG_FSOURCE = 0x2;
inline constexpr INT IMPLTYPEFLAG_FRESTRICTED = 0x4;

struct ARRAYDESC;

// A type: vt, or for VT_PTR and VT_SAFEARRAY the type pointed to or held
// (lptdesc), for VT_CARRAY the array (lpadesc), for VT_USERDEFINED a
// reference that ITypeInfo::GetRefTypeInfo resolves (hreftype).
struct TYPEDESC {
  union {
    TYPEDESC* lptdesc;
    ARRAYDESC* lpadesc;
    HREFTYPE hreftype;
  };
  VARTYPE vt;
};

// A fixed-size C array; one dimension is all this runtime describes.
struct ARRAYDESC {
  TYPEDESC tdescElem;
  USHORT cDims;
  SAFEARRAYBOUND rgbounds[1];
};

struct IDLDESC {
  uintptr_t dwReserved;
  USHORT wIDLFlags;
};

struct PARAMDESC {
  void* pparamdescex;  // default values: none in this runtime
  USHORT wParamFlags;
};

struct ELEMDESC {
  TYPEDESC tdesc;
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
};

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;  // bytes: vtable slots times the size of a pointer
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  TYPEDESC tdescAlias;
  IDLDESC idldescType;
};

struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  ELEMDESC* lprgelemdescParam;  // cParams entries
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  SHORT oVft;  // byte offset of the function's vtable slot
  SHORT cScodes;
  ELEMDESC elemdescFunc;  // the result
  WORD wFuncFlags;
};

struct VARDESC {
  MEMBERID memid;
  LPOLESTR lpstrSchema;
  union {
    ULONG oInst;          // VAR_PERINSTANCE: byte offset in the record
    VARIANT* lpvarValue;  // VAR_CONST: the value
  };
  ELEMDESC elemdescVar;
  WORD wVarFlags;
  VARKIND varkind;
};

struct ITypeComp;  // not served: GetTypeComp answers E_NOTIMPL
struct ITypeLib;

struct ITypeInfo : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{00020401-0000-0000-C000-000000000046}");
  [[nodiscard]] virtual HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
  [[nodiscard]] virtual HRESULT GetTypeComp(ITypeComp** ppTComp) = 0;
  // The index-th function, in vtable order.
  [[nodiscard]] virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) = 0;
  // The index-th variable: an enumeration's value or a record's field.
  [[nodiscard]] virtual HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) = 0;
  // The name of the first member with memid, then its parameters' names (an
  // unnamed parameter ends the list), at most cMaxNames.
  [[nodiscard]] virtual HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                                         UINT* pcNames) = 0;
  // An interface's base (index 0) or a class's index-th interface.
  [[nodiscard]] virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) = 0;
  [[nodiscard]] virtual HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
  // rgszNames[0] is a member (any ASCII case), the others its parameters.
  [[nodiscard]] virtual HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
  [[nodiscard]] virtual HRESULT Invoke(void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                                       VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
  // MEMBERID_NIL: the type itself. Any out pointer may be null.
  [[nodiscard]] virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                                 DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
  [[nodiscard]] virtual HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName,
                                            BSTR* pBstrName, WORD* pwOrdinal) = 0;
  [[nodiscard]] virtual HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
  [[nodiscard]] virtual HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND invKind, void** ppv) = 0;
  // A new object of a class (CoCreateInstance); TYPE_E_WRONGTYPEKIND for other kinds.
  [[nodiscard]] virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) = 0;
  [[nodiscard]] virtual HRESULT GetMops(MEMBERID memid, BSTR* pBstrMops) = 0;
  [[nodiscard]] virtual HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* pFuncDesc) = 0;
  virtual void ReleaseVarDesc(VARDESC* pVarDesc) = 0;

 protected:
  ~ITypeInfo() = default;
};
inline constexpr IID IID_ITypeInfo = ITypeInfo::kIid;

struct ITypeLib : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{00020402-0000-0000-C000-000000000046}");
  virtual UINT GetTypeInfoCount() = 0;
  [[nodiscard]] virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
  [[nodiscard]] virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
  [[nodiscard]] virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTInfo) = 0;
  [[nodiscard]] virtual HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
  [[nodiscard]] virtual HRESULT GetTypeComp(ITypeComp** ppTComp) = 0;
  // index -1: the library itself. Any out pointer may be null.
  [[nodiscard]] virtual HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                                 DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
  // Whether a type or member has this name (any ASCII case); on a match the
  // buffer takes the library's spelling. lHashVal is not used.
  [[nodiscard]] virtual HRESULT IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) = 0;
  // Up to *pcFound types that are or hold the name, with the member's id
  // (MEMBERID_NIL for a type); *pcFound becomes the number found.
  [[nodiscard]] virtual HRESULT FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo,
                                         MEMBERID* rgMemId, USHORT* pcFound) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;

 protected:
  ~ITypeLib() = default;
};
inline constexpr IID IID_ITypeLib = ITypeLib::kIid;

// The entry point LoadTypeLib looks for in a module.
using DllGetTypeLibFunction = HRESULT (*)(ITypeLib** ppTLib);

namespace com {

// ---- The tables a library is made from ----------------------------------------
//
// Names are UTF-8. A VT_USERDEFINED type names another type: one of the
// library's own, or one of a library it imports.

// A type as a parameter, result or field has it: the element vt (a base
// type, VT_VOID, VT_HRESULT or VT_USERDEFINED), inside a C array of `count`
// elements when count > 0, inside a SAFEARRAY when safeArray, under
// `pointers` levels of VT_PTR.
struct TypeSpec {
  VARTYPE vt = VT_HRESULT;
  uint8_t pointers = 0;
  bool safeArray = false;
  uint16_t count = 0;
  std::string_view userType{};  // the named type of VT_USERDEFINED
};

struct ParamData {
  std::string_view name;  // "" for an unnamed parameter
  USHORT flags;           // PARAMFLAG_
  TypeSpec type;
};

// A function of an interface; every one is pure virtual and stdcall.
struct FuncData {
  MEMBERID memid;
  INVOKEKIND invkind;
  WORD slot;  // vtable slot, counted from QueryInterface
  std::string_view name;
  std::string_view help;
  DWORD helpContext;
  std::span<const ParamData> params;
  TypeSpec result{};  // HRESULT unless said otherwise
  WORD flags = 0;     // FUNCFLAG_
};

// A value of an enumeration (VAR_CONST, of type `type`, VT_I4 for an
// enumeration) or a field of a record (VAR_PERINSTANCE at `offset`).
struct VarData {
  MEMBERID memid;
  std::string_view name;
  std::string_view help;
  DWORD helpContext;
  VARKIND kind;
  LONG value;
  ULONG offset;
  TypeSpec type;
};

// An interface's base, or one interface of a class.
struct ImplData {
  std::string_view name;
  INT flags;  // IMPLTYPEFLAG_
};

struct TypeData {
  TYPEKIND kind;  // TKIND_ENUM, TKIND_RECORD, TKIND_INTERFACE or TKIND_COCLASS
  std::string_view name;
  GUID guid;
  std::string_view help;
  DWORD helpContext;
  WORD flags;                       // TYPEFLAG_
  WORD vtableSlots;                 // interfaces: every slot, the bases' included
  std::span<const ImplData> impls;  // interface: its base (none for IUnknown); class: its interfaces
  std::span<const FuncData> funcs;  // interfaces: own functions in slot order
  std::span<const VarData> vars;    // enumerations and records
  ULONG instanceSize = 0;           // records; the other kinds have fixed sizes
  WORD alignment = 0;
};

struct TypeLibData;

// A library that this one refers to. When this platform has no description
// of it (library null), its types are known by name only and
// ITypeInfo::GetRefTypeInfo on one of them fails with TYPE_E_CANTLOADLIBRARY,
// as it does for a library that is not installed.
struct TypeLibImport {
  GUID libid;
  WORD major;
  WORD minor;
  const TypeLibData* library;
  std::span<const std::string_view> typeNames;  // what is taken from it when library is null
};

struct TypeLibData {
  std::string_view name;
  GUID libid;
  WORD major;
  WORD minor;
  LCID lcid;
  SYSKIND syskind;
  WORD flags;  // LIBFLAG_
  std::string_view help;
  std::string_view helpFile;
  DWORD helpContext;
  std::span<const TypeData> types;
  std::span<const TypeLibImport> imports;
};

// OLE Automation's own library (stdole 2.0) as far as other libraries refer
// to it: IUnknown with its three functions and the GUID record they use.
const TypeLibData& StdOleTypeLib() noexcept;
inline constexpr GUID kStdOleLibId = com::MakeGuid("{00020430-0000-0000-C000-000000000046}");

// What is wrong with a table, "" when nothing: a name that resolves to no
// type, slots out of order or past the vtable, a member id used by two
// functions that are not a property's accessors, counts that do not fit the
// records, an interface with more than one base.
std::string CheckTypeLib(const TypeLibData& data);

// An ITypeLib serving data, which must outlive it. A table that CheckTypeLib
// faults gives E_INVALIDARG with its text as error information.
[[nodiscard]] HRESULT CreateTypeLib(const TypeLibData& data, ITypeLib** ppTLib) noexcept;

}  // namespace com

// ---- Loading ---------------------------------------------------------------------

// The module file registered for the library: the version with this major
// number and the highest minor number at least wMin (as "M.m" in hex), the
// language lcid, else its primary language, else 0, the win64 value, else
// win32. TYPE_E_LIBNOTREGISTERED when no such registration exists,
// TYPE_E_REGISTRYACCESS when the store cannot be read, E_INVALIDARG for a
// null out pointer.
[[nodiscard]] HRESULT QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid,
                                            BSTR* lpbstrPathName) noexcept;
// The library of a module: TYPE_E_CANTLOADLIBRARY, with error information
// naming the path, when the path is relative, names no loadable module, or
// the module exports no DllGetTypeLib; otherwise what DllGetTypeLib returns.
[[nodiscard]] HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) noexcept;
// The registered library (QueryPathOfRegTypeLib, then LoadTypeLib). A module
// that serves another library or another version than the one registered
// under the key gives TYPE_E_LIBNOTREGISTERED.
[[nodiscard]] HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                                     ITypeLib** pptlib) noexcept;

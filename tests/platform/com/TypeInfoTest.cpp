// The table-driven type-information runtime on a small hand-written library,
// and the lookup of registered libraries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestPaths.h"
#include "TypeInfoText.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassInfo.h"
#include "platform/com/Object.h"
#include "platform/com/TypeInfo.h"
#include "platform/os/Registry.h"
#include "support/Matchers.h"
#include "support/TempRegistry.h"

namespace {

using com::ComPtr;
using orxtest::FuncTexts;
using orxtest::HexHr;
using orxtest::ImplTexts;
using orxtest::NameOf;
using orxtest::VarText;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Six distinct ids: the library, the enum, the two interfaces, the class, and the imported printer
// library. Each appears in only one place in the tables, so a lookup by id can match only one
// entry.
constexpr GUID kLibId = com::MakeGuid("{6A1C0E52-3B0D-4F0B-9E55-2D7A41C0B001}");
constexpr GUID kColorId = com::MakeGuid("{6A1C0E52-3B0D-4F0B-9E55-2D7A41C0B002}");
constexpr IID kWidgetIid = com::MakeGuid("{6A1C0E52-3B0D-4F0B-9E55-2D7A41C0B003}");
constexpr IID kChildIid = com::MakeGuid("{6A1C0E52-3B0D-4F0B-9E55-2D7A41C0B004}");
constexpr CLSID kWidgetClsid = com::MakeGuid("{6A1C0E52-3B0D-4F0B-9E55-2D7A41C0B005}");
constexpr GUID kPrinterLibId = com::MakeGuid("{6A1C0E52-3B0D-4F0B-9E55-2D7A41C0B006}");

// clang-format off
constexpr com::VarData kColors[] = {
    {0x40000000, "ColorRed",   "", 0, VAR_CONST, 0, 0, {.vt = VT_I4}},
    {0x40000001, "ColorBlue",  "", 0, VAR_CONST, 5, 0, {.vt = VT_I4}},
    {0x40000002, "ColorGreen", "", 0, VAR_CONST, 2, 0, {.vt = VT_I4}},
};
// Color is typed by name only; the library resolves "ColorEnum" to its own enum. Done uses
// pointers = 1, so it prints as "VARIANT_BOOL* Done" with both [in, out] flags.
constexpr com::ParamData kPaintParams[] = {
    {"Color", PARAMFLAG_FIN,                  {.vt = VT_USERDEFINED, .userType = "ColorEnum"}},
    {"Done",  PARAMFLAG_FIN | PARAMFLAG_FOUT, {.vt = VT_BOOL, .pointers = 1}},
};
// The getter's single out/retval parameter is a double*. Its put partner below has an empty name,
// which prints as a bare "[in] double".
constexpr com::ParamData kGetSizeParams[] = {{"Val", PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, {.vt = VT_R8, .pointers = 1}}};
constexpr com::ParamData kPutSizeParams[] = {{"", PARAMFLAG_FIN, {.vt = VT_R8}}};
// pointers = 2 makes the result IWidgetChild**, which points at a type defined later in the same
// table.
constexpr com::ParamData kChildParams[] = {
    {"Val", PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, {.vt = VT_USERDEFINED, .pointers = 2, .userType = "IWidgetChild"}}};
// safeArray wraps the element type and pointers adds one level, so it prints as
// "SAFEARRAY(double)* Data".
constexpr com::ParamData kValuesParams[] = {{"Data", PARAMFLAG_FIN, {.vt = VT_R8, .pointers = 1, .safeArray = true}}};
// "IPrinter" belongs to the imported printer library, which is listed without a loaded library.
// Its reference can be encoded but never resolved.
constexpr com::ParamData kPrinterParams[] = {
    {"Val", PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, {.vt = VT_USERDEFINED, .pointers = 2, .userType = "IPrinter"}}};
// Slots run 3 to 8 in ascending order and stay below IWidget's vtable count of 9, which
// CheckTypeLib demands. The get/put pair for Size may share member id 0x60010001. Two plain
// functions with one id are refused (see sharedId below).
constexpr com::FuncData kWidgetFuncs[] = {
    {0x60010000, INVOKE_FUNC,        3, "Paint",   "Paints the widget.", 7, kPaintParams},
    {0x60010001, INVOKE_PROPERTYGET, 4, "Size",    "Size in mm.",        8, kGetSizeParams},
    {0x60010001, INVOKE_PROPERTYPUT, 5, "Size",    "Size in mm.",        8, kPutSizeParams},
    {0x60010003, INVOKE_PROPERTYGET, 6, "Child",   "",                   0, kChildParams},
    {0x60010004, INVOKE_FUNC,        7, "Values",  "",                   0, kValuesParams},
    {0x60010005, INVOKE_PROPERTYGET, 8, "Printer", "",                   0, kPrinterParams},
};
// Poke takes slot 9, the first slot after IWidget's nine, because IWidgetChild derives from
// IWidget and has a vtable count of 10.
constexpr com::FuncData kChildFuncs[] = {{0x60020000, INVOKE_FUNC, 9, "Poke", "", 0, {}}};
constexpr com::ImplData kOnUnknown[] = {{"IUnknown", 0}};
constexpr com::ImplData kOnWidget[] = {{"IWidget", 0}};
// The default flag on IWidget is what makes ImplTexts print it as "IWidget*".
constexpr com::ImplData kWidgetFaces[] = {{"IWidget", IMPLTYPEFLAG_FDEFAULT}, {"IWidgetChild", 0}};
// Per type: kind, name, id, doc string, help context, type flags, vtable slot count, bases or
// implemented interfaces, functions, and variables. The row order fixes the type indexes 0 to 3
// that the tests below rely on.
constexpr com::TypeData kTypes[] = {
    {TKIND_ENUM,      "ColorEnum",    kColorId,     "",                 0, 0,                       0,  {},          {},           kColors},
    {TKIND_INTERFACE, "IWidget",      kWidgetIid,   "IWidget interface.", 3, TYPEFLAG_FOLEAUTOMATION, 9,  kOnUnknown,  kWidgetFuncs, {}},
    {TKIND_INTERFACE, "IWidgetChild", kChildIid,    "",                 0, TYPEFLAG_FOLEAUTOMATION, 10, kOnWidget,   kChildFuncs,  {}},
    {TKIND_COCLASS,   "Widget",       kWidgetClsid, "Widget class.",    4, TYPEFLAG_FCANCREATE,     0,  kWidgetFaces, {},          {}},
};
// Names the types the printer import provides. The second import row pairs these names with a null
// library, while stdole comes with its loaded library.
constexpr std::string_view kPrinterTypes[] = {"IPrinter"};
// clang-format on
const com::TypeLibImport kImports[] = {
    {com::kStdOleLibId, 2, 0, &com::StdOleTypeLib(), {}},
    {kPrinterLibId, 5, 12, nullptr, kPrinterTypes},
};
// Name, id, version 1.3, locale 0x409, 64-bit system kind, no flags, doc string, help file, help
// context 11, the types, and the imports. Every type's documentation reports this help file.
const com::TypeLibData kWidgetLib{"WidgetLib",  kLibId,    1,      3,
                                  0x409,        SYS_WIN64, 0,      "Widget 1.3 Type Library",
                                  "widget.chm", 11,        kTypes, kImports};

// Records a creation failure without stopping the test and returns a null pointer in that case.
// Callers that need the library assert on it themselves.
ComPtr<ITypeLib> MakeLib(const com::TypeLibData& data = kWidgetLib) {
  ComPtr<ITypeLib> lib;
  EXPECT_THAT(com::CreateTypeLib(data, lib.ReleaseAndGetAddressOf()), orxtest::Succeeds());
  return lib;
}

// Linear scan by exact name over the library's own types. A miss is reported as a non-fatal
// failure and yields null, so the next dereference in the caller aborts that test.
ComPtr<ITypeInfo> TypeNamed(ITypeLib* lib, std::string_view name) {
  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    ComPtr<ITypeInfo> info;
    if (SUCCEEDED(lib->GetTypeInfo(i, info.ReleaseAndGetAddressOf())) && NameOf(info.Get()) == name)
      return info;
  }
  ADD_FAILURE() << "no type " << name;
  return nullptr;
}

// The four documentation strings, "(null)" for a null BSTR.
std::vector<std::string> Docs(HRESULT hr, BSTR name, BSTR doc, DWORD context, BSTR file) {
  // SysFreeString accepts null, so every BSTR is freed whether or not GetDocumentation filled it.
  auto text = [](BSTR b) { return b ? com::Utf8FromBstr(b) : std::string("(null)"); };
  std::vector<std::string> docs{HexHr(hr), text(name), text(doc), std::to_string(context), text(file)};
  SysFreeString(name);
  SysFreeString(doc);
  SysFreeString(file);
  return docs;
}

// Index -1 asks for the library's own documentation, and 0 to 3 for its types.
std::vector<std::string> LibDocs(ITypeLib* lib, INT index) {
  BSTR name = nullptr, doc = nullptr, file = nullptr;
  DWORD context = 0;
  const HRESULT hr = lib->GetDocumentation(index, &name, &doc, &context, &file);
  return Docs(hr, name, doc, context, file);
}

// MEMBERID_NIL asks for the type itself; any other id asks for a member.
std::vector<std::string> TypeDocs(ITypeInfo* info, MEMBERID memid) {
  BSTR name = nullptr, doc = nullptr, file = nullptr;
  DWORD context = 0;
  const HRESULT hr = info->GetDocumentation(memid, &name, &doc, &context, &file);
  return Docs(hr, name, doc, context, file);
}

// The doc strings in the table are empty for ColorEnum and Child. An empty doc comes back as a
// null BSTR, shown as "(null)", and the help context falls back to 0.
TEST(TypeLib, AttributesAndDocumentation) {
  ComPtr<ITypeLib> lib = MakeLib();
  ASSERT_TRUE(lib);
  EXPECT_EQ(lib->GetTypeInfoCount(), 4u);
  TLIBATTR* attr = nullptr;
  ASSERT_THAT(lib->GetLibAttr(&attr), orxtest::Succeeds());
  EXPECT_EQ(attr->guid, kLibId);
  EXPECT_EQ(attr->lcid, 0x409u);
  EXPECT_EQ(attr->syskind, SYS_WIN64);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 3);
  EXPECT_EQ(attr->wLibFlags, 0);
  lib->ReleaseTLibAttr(attr);

  EXPECT_THAT(LibDocs(lib.Get(), -1),
              ElementsAre("0x00000000", "WidgetLib", "Widget 1.3 Type Library", "11", "widget.chm"));
  EXPECT_THAT(LibDocs(lib.Get(), 1),
              ElementsAre("0x00000000", "IWidget", "IWidget interface.", "3", "widget.chm"));
  EXPECT_THAT(LibDocs(lib.Get(), 0), ElementsAre("0x00000000", "ColorEnum", "(null)", "0", "widget.chm"));
  // Only indexes -1 and 0 to 3 exist. Both 4 and -2 fall outside and give TYPE_E_ELEMENTNOTFOUND.
  EXPECT_EQ(LibDocs(lib.Get(), 4)[0], HexHr(TYPE_E_ELEMENTNOTFOUND));
  EXPECT_EQ(LibDocs(lib.Get(), -2)[0], HexHr(TYPE_E_ELEMENTNOTFOUND));
  // Every out pointer is optional.
  EXPECT_THAT(lib->GetDocumentation(-1, nullptr, nullptr, nullptr, nullptr), orxtest::Succeeds());
  // GetLibAttr, unlike GetDocumentation, needs its out pointer.
  EXPECT_EQ(lib->GetLibAttr(nullptr), E_INVALIDARG);
}

// Index order equals table order. Both lookup paths must reach the same type, and
// GetContainingTypeLib must return the very same library pointer together with that index.
TEST(TypeLib, TypesByIndexAndGuid) {
  ComPtr<ITypeLib> lib = MakeLib();
  struct Case {
    const char* name;
    TYPEKIND kind;
    GUID guid;
  } const cases[] = {
      {"ColorEnum", TKIND_ENUM, kColorId},
      {"IWidget", TKIND_INTERFACE, kWidgetIid},
      {"IWidgetChild", TKIND_INTERFACE, kChildIid},
      {"Widget", TKIND_COCLASS, kWidgetClsid},
  };
  for (UINT i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    TYPEKIND kind = TKIND_ALIAS;
    EXPECT_THAT(lib->GetTypeInfoType(i, &kind), orxtest::Succeeds());
    EXPECT_EQ(kind, cases[i].kind);
    ComPtr<ITypeInfo> byIndex, byGuid;
    ASSERT_THAT(lib->GetTypeInfo(i, byIndex.ReleaseAndGetAddressOf()), orxtest::Succeeds());
    ASSERT_THAT(lib->GetTypeInfoOfGuid(cases[i].guid, byGuid.ReleaseAndGetAddressOf()), orxtest::Succeeds());
    EXPECT_EQ(NameOf(byIndex.Get()), cases[i].name);
    EXPECT_EQ(NameOf(byGuid.Get()), cases[i].name);
    ComPtr<ITypeLib> container;
    UINT index = 99;
    EXPECT_THAT(byGuid->GetContainingTypeLib(container.ReleaseAndGetAddressOf(), &index),
                orxtest::Succeeds());
    EXPECT_EQ(container.Get(), lib.Get());
    EXPECT_EQ(index, i);
  }
  ComPtr<ITypeInfo> info;
  TYPEKIND kind;
  // A failed lookup leaves the out pointer null, so a stale value cannot be mistaken for a result.
  EXPECT_EQ(HexHr(lib->GetTypeInfo(4, info.ReleaseAndGetAddressOf())), HexHr(TYPE_E_ELEMENTNOTFOUND));
  EXPECT_FALSE(info);
  EXPECT_EQ(HexHr(lib->GetTypeInfoType(4, &kind)), HexHr(TYPE_E_ELEMENTNOTFOUND));
  // The library's own id is not a type id, and GUID_NULL matches nothing either.
  EXPECT_EQ(HexHr(lib->GetTypeInfoOfGuid(kLibId, info.ReleaseAndGetAddressOf())),
            HexHr(TYPE_E_ELEMENTNOTFOUND));
  EXPECT_EQ(HexHr(lib->GetTypeInfoOfGuid(GUID_NULL, info.ReleaseAndGetAddressOf())),
            HexHr(TYPE_E_ELEMENTNOTFOUND));
  EXPECT_EQ(lib->GetTypeInfo(0, nullptr), E_INVALIDARG);
}

// cbSizeVft is the slot count times the 8-byte pointer size: 9 * 8 = 72 for IWidget and 10 * 8 =
// 80 for IWidgetChild. An enum is 4 bytes like its VT_I4 values. Interfaces and the class report
// pointer size and alignment.
TEST(TypeInfo, AttributesPerKind) {
  ComPtr<ITypeLib> lib = MakeLib();
  struct Case {
    const char* name;
    TYPEKIND kind;
    WORD funcs, vars, impls, vtableBytes, flags;
    ULONG size;
    WORD alignment;
  } const cases[] = {
      {"ColorEnum", TKIND_ENUM, 0, 3, 0, 0, 0, 4, 4},
      {"IWidget", TKIND_INTERFACE, 6, 0, 1, 72, TYPEFLAG_FOLEAUTOMATION, 8, 8},
      {"IWidgetChild", TKIND_INTERFACE, 1, 0, 1, 80, TYPEFLAG_FOLEAUTOMATION, 8, 8},
      {"Widget", TKIND_COCLASS, 0, 0, 2, 0, TYPEFLAG_FCANCREATE, 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<ITypeInfo> info = TypeNamed(lib.Get(), c.name);
    TYPEATTR* attr = nullptr;
    ASSERT_THAT(info->GetTypeAttr(&attr), orxtest::Succeeds());
    EXPECT_EQ(attr->typekind, c.kind);
    EXPECT_EQ(attr->lcid, 0x409u);
    EXPECT_EQ(attr->cFuncs, c.funcs);
    EXPECT_EQ(attr->cVars, c.vars);
    EXPECT_EQ(attr->cImplTypes, c.impls);
    EXPECT_EQ(attr->cbSizeVft, c.vtableBytes);
    EXPECT_EQ(attr->wTypeFlags, c.flags);
    EXPECT_EQ(attr->cbSizeInstance, c.size);
    EXPECT_EQ(attr->cbAlignment, c.alignment);
    EXPECT_EQ(attr->memidConstructor, MEMBERID_NIL);
    EXPECT_EQ(attr->memidDestructor, MEMBERID_NIL);
    info->ReleaseTypeAttr(attr);
  }
}

// Each line reads: vtable slot, member id in hex, invoke kind, then the signature. An unresolvable
// reference prints as its failure code in angle brackets.
TEST(TypeInfo, FunctionsCarrySlotsMemberIdsKindsAndTypes) {
  ComPtr<ITypeLib> lib = MakeLib();
  ComPtr<ITypeInfo> widget = TypeNamed(lib.Get(), "IWidget");
  EXPECT_THAT(
      FuncTexts(widget.Get()),
      ElementsAre("3 60010000 method HRESULT Paint([in] ColorEnum Color, [in, out] VARIANT_BOOL* Done)",
                  "4 60010001 get HRESULT Size([out, retval] double* Val)",
                  "5 60010001 put HRESULT Size([in] double)",
                  "6 60010003 get HRESULT Child([out, retval] IWidgetChild** Val)",
                  "7 60010004 method HRESULT Values([in] SAFEARRAY(double)* Data)",
                  // The printer's library is not available on this platform.
                  "8 60010005 get HRESULT Printer([out, retval] <0x80029C4A>** Val)"));
  EXPECT_THAT(FuncTexts(TypeNamed(lib.Get(), "IWidgetChild").Get()),
              ElementsAre("9 60020000 method HRESULT Poke()"));

  FUNCDESC* desc = nullptr;
  ASSERT_THAT(widget->GetFuncDesc(0, &desc), orxtest::Succeeds());
  EXPECT_EQ(desc->funckind, FUNC_PUREVIRTUAL);
  EXPECT_EQ(desc->callconv, CC_STDCALL);
  EXPECT_EQ(desc->cParamsOpt, 0);
  EXPECT_EQ(desc->wFuncFlags, 0);
  widget->ReleaseFuncDesc(desc);
  // IWidget has six functions (0 to 5), so index 6 fails, and the call resets desc to null.
  EXPECT_EQ(HexHr(widget->GetFuncDesc(6, &desc)), HexHr(TYPE_E_ELEMENTNOTFOUND));
  EXPECT_EQ(desc, nullptr);
  // With a null out pointer the argument check comes first, so the call gives E_INVALIDARG even
  // though IWidget has no variables.
  EXPECT_EQ(HexHr(widget->GetVarDesc(0, nullptr)), HexHr(E_INVALIDARG));
}

TEST(TypeInfo, EnumerationValuesInDeclarationOrder) {
  ComPtr<ITypeLib> lib = MakeLib();
  ComPtr<ITypeInfo> colors = TypeNamed(lib.Get(), "ColorEnum");
  // Values keep declaration order, 0, 5, 2, instead of being sorted.
  EXPECT_EQ(VarText(colors.Get(), 0), "ColorRed = 0");
  EXPECT_EQ(VarText(colors.Get(), 1), "ColorBlue = 5");
  EXPECT_EQ(VarText(colors.Get(), 2), "ColorGreen = 2");
  VARDESC* desc = nullptr;
  ASSERT_THAT(colors->GetVarDesc(1, &desc), orxtest::Succeeds());
  EXPECT_EQ(desc->memid, 0x40000001);
  EXPECT_EQ(desc->varkind, VAR_CONST);
  EXPECT_EQ(desc->lpvarValue->vt, VT_I4);
  EXPECT_EQ(desc->elemdescVar.tdesc.vt, VT_I4);
  colors->ReleaseVarDesc(desc);
  EXPECT_EQ(HexHr(colors->GetVarDesc(3, &desc)), HexHr(TYPE_E_ELEMENTNOTFOUND));
}

// GetNames returns the function name followed by its parameter names. With room for three, Paint
// gives Paint, Color, Done.
TEST(TypeInfo, NamesAndDocumentationByMemberId) {
  ComPtr<ITypeLib> lib = MakeLib();
  ComPtr<ITypeInfo> widget = TypeNamed(lib.Get(), "IWidget");
  BSTR names[3] = {};
  UINT count = 0;
  ASSERT_THAT(widget->GetNames(0x60010000, names, 3, &count), orxtest::Succeeds());
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(
      com::Utf8FromBstr(names[0]) + "," + com::Utf8FromBstr(names[1]) + "," + com::Utf8FromBstr(names[2]),
      "Paint,Color,Done");
  for (BSTR name : names) SysFreeString(name);
  // No more than asked for.
  ASSERT_THAT(widget->GetNames(0x60010000, names, 1, &count), orxtest::Succeeds());
  EXPECT_EQ(count, 1u);
  SysFreeString(names[0]);
  // 0x60010002 is unused between Size and Child, so the lookup fails and count is reset to 0.
  EXPECT_EQ(HexHr(widget->GetNames(0x60010002, names, 3, &count)), HexHr(TYPE_E_ELEMENTNOTFOUND));
  EXPECT_EQ(count, 0u);

  EXPECT_THAT(TypeDocs(widget.Get(), MEMBERID_NIL),
              ElementsAre("0x00000000", "IWidget", "IWidget interface.", "3", "widget.chm"));
  EXPECT_THAT(TypeDocs(widget.Get(), 0x60010001),
              ElementsAre("0x00000000", "Size", "Size in mm.", "8", "widget.chm"));
  EXPECT_THAT(TypeDocs(widget.Get(), 0x60010003),
              ElementsAre("0x00000000", "Child", "(null)", "0", "widget.chm"));
  // 0x7000 is no member of IWidget.
  EXPECT_EQ(TypeDocs(widget.Get(), 0x7000)[0], HexHr(TYPE_E_ELEMENTNOTFOUND));
  EXPECT_THAT(TypeDocs(TypeNamed(lib.Get(), "ColorEnum").Get(), 0x40000002),
              ElementsAre("0x00000000", "ColorGreen", "(null)", "0", "widget.chm"));
}

// The first name is matched against members. Any further names are matched against that member's
// parameters and give their positions, so "done" maps to 1 and "Color" to 0. An unmatched name
// gets MEMBERID_NIL while the others are still filled in. "Paintbrush" shows that a prefix match
// does not count.
TEST(TypeInfo, IdsOfNamesIgnoreAsciiCase) {
  ComPtr<ITypeLib> lib = MakeLib();
  ComPtr<ITypeInfo> widget = TypeNamed(lib.Get(), "IWidget");
  struct Case {
    std::vector<std::u16string> names;
    HRESULT hr;
    std::vector<MEMBERID> ids;
  } const cases[] = {
      {{u"paint"}, S_OK, {0x60010000}},
      {{u"PAINT", u"done", u"Color"}, S_OK, {0x60010000, 1, 0}},
      {{u"Paint", u"Nope"}, DISP_E_UNKNOWNNAME, {0x60010000, MEMBERID_NIL}},
      {{u"size"}, S_OK, {0x60010001}},
      {{u"Paintbrush"}, DISP_E_UNKNOWNNAME, {MEMBERID_NIL}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(com::Utf8FromUtf16(c.names[0]));
    // GetIDsOfNames takes non-const LPOLESTR pointers, so it works on copies of the case strings.
    std::vector<std::u16string> copies = c.names;
    std::vector<LPOLESTR> names;
    for (std::u16string& name : copies) names.push_back(name.data());
    // Every id is seeded with 12345 so the comparison proves that each slot, including any failed
    // one, was written.
    std::vector<MEMBERID> ids(names.size(), 12345);
    EXPECT_EQ(HexHr(widget->GetIDsOfNames(names.data(), static_cast<UINT>(names.size()), ids.data())),
              HexHr(c.hr));
    EXPECT_EQ(ids, c.ids);
  }
  // A null name array is refused before any id is written.
  MEMBERID id = 0;
  EXPECT_EQ(widget->GetIDsOfNames(nullptr, 1, &id), E_INVALIDARG);
}

TEST(TypeInfo, ReferencesReachOwnAndImportedTypes) {
  ComPtr<ITypeLib> lib = MakeLib();
  EXPECT_THAT(ImplTexts(TypeNamed(lib.Get(), "Widget").Get()), ElementsAre("IWidget*", "IWidgetChild"));
  EXPECT_THAT(ImplTexts(TypeNamed(lib.Get(), "IWidgetChild").Get()), ElementsAre("IWidget"));

  // IWidget's base comes from OLE Automation's library, with its own functions.
  ComPtr<ITypeInfo> widget = TypeNamed(lib.Get(), "IWidget");
  // Implemented type 0 of IWidget is its base. Its reference handle leads into the stdole import
  // rather than this library.
  HREFTYPE href = 0;
  ASSERT_THAT(widget->GetRefTypeOfImplType(0, &href), orxtest::Succeeds());
  ComPtr<ITypeInfo> unknown;
  ASSERT_THAT(widget->GetRefTypeInfo(href, unknown.ReleaseAndGetAddressOf()), orxtest::Succeeds());
  EXPECT_EQ(NameOf(unknown.Get()), "IUnknown");
  EXPECT_THAT(
      FuncTexts(unknown.Get()),
      ElementsAre("0 60000000 method HRESULT QueryInterface([in] GUID* riid, [out] void** ppvObj)",
                  "1 60000001 method unsigned long AddRef()", "2 60000002 method unsigned long Release()"));
  TYPEATTR* attr = nullptr;
  ASSERT_THAT(unknown->GetTypeAttr(&attr), orxtest::Succeeds());
  EXPECT_EQ(attr->guid, IID_IUnknown);
  // IUnknown's three functions fill three pointer-sized slots, which is why IWidget's own
  // functions start at slot 3.
  EXPECT_EQ(attr->cbSizeVft, 3 * sizeof(void*));
  EXPECT_EQ(attr->cImplTypes, 0);
  unknown->ReleaseTypeAttr(attr);
  // IUnknown has no base, so implemented type 0 does not exist.
  EXPECT_EQ(HexHr(unknown->GetRefTypeOfImplType(0, &href)), HexHr(TYPE_E_ELEMENTNOTFOUND));
  ComPtr<ITypeLib> stdole;
  // The index out pointer may be null.
  ASSERT_THAT(unknown->GetContainingTypeLib(stdole.ReleaseAndGetAddressOf(), nullptr), orxtest::Succeeds());
  EXPECT_EQ(LibDocs(stdole.Get(), -1)[1], "stdole");

  // QueryInterface's riid is the GUID record, whose last field is a C array.
  ComPtr<ITypeInfo> guid = TypeNamed(stdole.Get(), "GUID");
  // A record field prints as name, byte offset and type. Data4 sits at 8, after the 4-byte Data1
  // and the two 2-byte fields.
  EXPECT_EQ(VarText(guid.Get(), 0), "Data1 @0: unsigned long");
  EXPECT_EQ(VarText(guid.Get(), 3), "Data4 @8: unsigned char[8]");

  FUNCDESC* desc = nullptr;
  ASSERT_THAT(widget->GetFuncDesc(5, &desc), orxtest::Succeeds());
  // The Printer getter's only parameter is IPrinter**. Two pointer hops reach the user-defined
  // element, which holds the reference handle.
  const HREFTYPE printer = desc->lprgelemdescParam[0].tdesc.lptdesc->lptdesc->hreftype;
  widget->ReleaseFuncDesc(desc);
  ComPtr<ITypeInfo> none;
  EXPECT_THAT(widget->GetRefTypeInfo(printer, none.ReleaseAndGetAddressOf()),
              orxtest::FailsWith(TYPE_E_CANTLOADLIBRARY, HasSubstr("describes IPrinter is not available")));
  EXPECT_FALSE(none);
  // Handles that do not name an entry of this library or of an import are each refused with
  // TYPE_E_ELEMENTNOTFOUND.
  for (HREFTYPE bad : {HREFTYPE{4}, HREFTYPE{3u << 16}, (HREFTYPE{2} << 16) | 1}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(HexHr(widget->GetRefTypeInfo(bad, none.ReleaseAndGetAddressOf())),
              HexHr(TYPE_E_ELEMENTNOTFOUND));
  }
  INT flags = 0;
  // IWidget has exactly one implemented type (index 0).
  EXPECT_EQ(HexHr(widget->GetImplTypeFlags(1, &flags)), HexHr(TYPE_E_ELEMENTNOTFOUND));
}

TEST(TypeInfo, MembersOfOtherKindsAreRefused) {
  ComPtr<ITypeLib> lib = MakeLib();
  ComPtr<ITypeInfo> widget = TypeNamed(lib.Get(), "IWidget");
  // Preset to a non-null value so the test sees CreateInstance clear it on failure.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(HexHr(widget->CreateInstance(nullptr, IID_IUnknown, &object)), HexHr(TYPE_E_WRONGTYPEKIND));
  EXPECT_EQ(object, nullptr);
  // AddressOfMember and GetDllEntry serve only module types, so an interface gets
  // TYPE_E_BADMODULEKIND.
  EXPECT_EQ(HexHr(widget->AddressOfMember(0x60010000, INVOKE_FUNC, &object)), HexHr(TYPE_E_BADMODULEKIND));
  BSTR dll = nullptr, name = nullptr;
  WORD ordinal = 0;
  EXPECT_EQ(HexHr(widget->GetDllEntry(0x60010000, INVOKE_FUNC, &dll, &name, &ordinal)),
            HexHr(TYPE_E_BADMODULEKIND));
  EXPECT_EQ(HexHr(widget->Invoke(nullptr, 0x60010000, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr)),
            HexHr(E_NOTIMPL));
  // mops starts non-null to prove GetMops overwrites it with null. held keeps the original so it
  // can still be freed.
  BSTR mops = SysAllocString(u"x");
  BSTR held = mops;
  EXPECT_THAT(widget->GetMops(0x60010000, &mops), orxtest::Succeeds());
  EXPECT_EQ(mops, nullptr);
  SysFreeString(held);
  // A class is created through activation: this one is registered nowhere.
  orxtest::TempRegistry registry;
  // Activation needs an initialized apartment. The temporary registry is empty, so the class
  // lookup finds no registration, and CoUninitialize balances this call.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(HexHr(TypeNamed(lib.Get(), "Widget")->CreateInstance(nullptr, IID_IUnknown, &object)),
            HexHr(REGDB_E_CLASSNOTREG));
  CoUninitialize();
}

// IsName searches both type names and member names, so "COLORBLUE" matches an enum constant. On a
// match it rewrites the caller's buffer in place.
TEST(TypeLib, IsNameAndFindNameIgnoreAsciiCase) {
  ComPtr<ITypeLib> lib = MakeLib();
  std::u16string name = u"iwidgetchild";
  BOOL found = 0;
  ASSERT_THAT(lib->IsName(name.data(), 0, &found), orxtest::Succeeds());
  EXPECT_EQ(found, 1);
  EXPECT_EQ(name, u"IWidgetChild");  // the library's spelling
  name = u"COLORBLUE";
  ASSERT_THAT(lib->IsName(name.data(), 0, &found), orxtest::Succeeds());
  EXPECT_EQ(found, 1);
  EXPECT_EQ(name, u"ColorBlue");
  name = u"Brush";
  ASSERT_THAT(lib->IsName(name.data(), 0, &found), orxtest::Succeeds());
  EXPECT_EQ(found, 0);

  // "Size" is a member of IWidget only; "widget" names the class.
  ITypeInfo* infos[4] = {};
  // count is the capacity on input and the number of matches on output, so it has to be reset
  // before each call.
  MEMBERID ids[4] = {};
  USHORT count = 4;
  name = u"size";
  ASSERT_THAT(lib->FindName(name.data(), 0, infos, ids, &count), orxtest::Succeeds());
  ASSERT_EQ(count, 1);
  EXPECT_EQ(NameOf(infos[0]), "IWidget");
  EXPECT_EQ(ids[0], 0x60010001);
  // Each returned type info carries a reference the caller must release.
  infos[0]->Release();
  name = u"widget";
  count = 4;
  ASSERT_THAT(lib->FindName(name.data(), 0, infos, ids, &count), orxtest::Succeeds());
  ASSERT_EQ(count, 1);
  EXPECT_EQ(NameOf(infos[0]), "Widget");
  // A match on a type rather than a member gives MEMBERID_NIL as its id.
  EXPECT_EQ(ids[0], MEMBERID_NIL);
  infos[0]->Release();
  count = 0;  // room for none
  ASSERT_THAT(lib->FindName(name.data(), 0, infos, ids, &count), orxtest::Succeeds());
  EXPECT_EQ(count, 0);
}

// Each case appends one faulty type to the valid table. CheckTypeLib names the first fault as
// "Library.Type[.Member]: text", and CreateTypeLib wraps that same text in an E_INVALIDARG failure
// while leaving the out pointer null.
TEST(TypeLib, FaultyTablesAreRefusedWithTheirFault) {
  // Each array below breaks one rule. outOfOrder has slots 4 then 3, pastEnd puts slot 5 into a
  // 5-slot vtable, and sharedId gives two plain functions one member id.
  const com::ImplData onNothing[] = {{"INothing", 0}};
  const com::ImplData twoBases[] = {{"IUnknown", 0}, {"IUnknown", 0}};
  const com::ImplData onEnum[] = {{"ColorEnum", 0}};
  const com::FuncData outOfOrder[] = {{0x60010000, INVOKE_FUNC, 4, "A", "", 0, {}},
                                      {0x60010001, INVOKE_FUNC, 3, "B", "", 0, {}}};
  const com::FuncData pastEnd[] = {{0x60010000, INVOKE_FUNC, 5, "A", "", 0, {}}};
  const com::FuncData sharedId[] = {{0x60010000, INVOKE_FUNC, 3, "A", "", 0, {}},
                                    {0x60010000, INVOKE_FUNC, 4, "B", "", 0, {}}};
  const com::ParamData unknownType[] = {{"X", PARAMFLAG_FIN, {.vt = VT_USERDEFINED, .userType = "INowhere"}}};
  const com::FuncData badParam[] = {{0x60010000, INVOKE_FUNC, 3, "A", "", 0, unknownType}};
  const com::VarData field[] = {{0x40000000, "F", "", 0, VAR_PERINSTANCE, 0, 0, {.vt = VT_I4}}};
  // In each case only the fault under test is present. For example, IBad's vtable count of 3
  // exactly fits IUnknown's three slots when it has no functions.
  struct Case {
    const char* fault;
    com::TypeData type;
  } const cases[] = {
      {"WidgetLib.IBad: INothing names no type",
       {TKIND_INTERFACE, "IBad", {}, "", 0, 0, 3, onNothing, {}, {}}},
      {"WidgetLib.IBad: more than one base", {TKIND_INTERFACE, "IBad", {}, "", 0, 0, 3, twoBases, {}, {}}},
      {"WidgetLib.IBad: ColorEnum is no interface",
       {TKIND_INTERFACE, "IBad", {}, "", 0, 0, 3, onEnum, {}, {}}},
      {"WidgetLib.IBad.B: slot out of order",
       {TKIND_INTERFACE, "IBad", {}, "", 0, 0, 5, kOnUnknown, outOfOrder, {}}},
      {"WidgetLib.IBad.A: slot past the vtable",
       {TKIND_INTERFACE, "IBad", {}, "", 0, 0, 5, kOnUnknown, pastEnd, {}}},
      {"WidgetLib.IBad.B: member id of A",
       {TKIND_INTERFACE, "IBad", {}, "", 0, 0, 5, kOnUnknown, sharedId, {}}},
      {"WidgetLib.IBad.A: INowhere names no type",
       {TKIND_INTERFACE, "IBad", {}, "", 0, 0, 4, kOnUnknown, badParam, {}}},
      {"WidgetLib.EBad.F: wrong kind of variable", {TKIND_ENUM, "EBad", {}, "", 0, 0, 0, {}, {}, field}},
      {"WidgetLib.CBad: functions outside an interface",
       {TKIND_COCLASS, "CBad", {}, "", 0, 0, 0, {}, pastEnd, {}}},
      {"WidgetLib.ABad: a kind this runtime does not serve",
       {TKIND_ALIAS, "ABad", {}, "", 0, 0, 0, {}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // A fresh copy for each case, so only one faulty type is ever present. types must outlive
    // data, which refers to it.
    std::vector<com::TypeData> types(std::begin(kTypes), std::end(kTypes));
    types.push_back(c.type);
    com::TypeLibData data = kWidgetLib;
    data.types = types;
    EXPECT_EQ(com::CheckTypeLib(data), c.fault);
    ComPtr<ITypeLib> lib;
    EXPECT_THAT(
        com::CreateTypeLib(data, lib.ReleaseAndGetAddressOf()),
        orxtest::FailsWith(E_INVALIDARG, "The type library table is faulty: " + std::string(c.fault) + "."));
    EXPECT_FALSE(lib);
  }
  // An empty string means no fault. Both the test library and the built-in stdole table must pass.
  EXPECT_EQ(com::CheckTypeLib(kWidgetLib), "");
  EXPECT_EQ(com::CheckTypeLib(com::StdOleTypeLib()), "");
}

// ---- Registered libraries ------------------------------------------------------------

class RegisteredTypeLib : public ::testing::Test {
 protected:
  // Registers path for the library's version key and language.
  void Register(const std::string& version, const std::string& language, const std::string& platform,
                const std::string& path) {
    // Key layout: classes key, "TypeLib", library id, version, language, platform. The default
    // value holds the module path.
    const std::string key = std::string(os::kClassesKey) + "\\TypeLib\\" + com::FormatGuid(kLibId) + "\\" +
                            version + "\\" + language + "\\" + platform;
    const os::Status status =
        m_temp.Store().SetValue(os::RegRoot::kLocalMachine, key, "", os::RegValue::Sz(path));
    ASSERT_TRUE(status.IsOk()) << status.Text();
  }
  // The path QueryPathOfRegTypeLib finds, or its failure.
  static std::string PathOf(WORD major, WORD minor, LCID lcid = 0) {
    // On failure the BSTR stays null, which SysFreeString ignores, and the hex code is returned
    // instead of a path.
    BSTR path = nullptr;
    const HRESULT hr = QueryPathOfRegTypeLib(kLibId, major, minor, lcid, &path);
    std::string text = SUCCEEDED(hr) ? com::Utf8FromBstr(path) : HexHr(hr);
    SysFreeString(path);
    return text;
  }

  orxtest::TempRegistry m_temp;
};

// Minor versions are read as hex, so "1.a" is minor 10 and is the highest under major 1. Any
// request for 1.x with x ≤ 10 gets it, and 1.11 finds nothing. "junk" is skipped as unparsable.
// The major must match exactly, so 0.1 and 3.0 fail.
TEST_F(RegisteredTypeLib, VersionIsTheHighestMinorOfTheSameMajor) {
  Register("1.2", "0", "win64", "/lib/one-two.so");
  Register("1.a", "0", "win64", "/lib/one-ten.so");
  Register("2.0", "0", "win64", "/lib/two.so");
  Register("junk", "0", "win64", "/lib/junk.so");
  const std::string notRegistered = HexHr(TYPE_E_LIBNOTREGISTERED);
  struct Case {
    WORD major, minor;
    std::string path;
  } const cases[] = {
      {1, 0, "/lib/one-ten.so"}, {1, 3, "/lib/one-ten.so"}, {1, 10, "/lib/one-ten.so"},
      {1, 11, notRegistered},    {2, 0, "/lib/two.so"},     {0, 1, notRegistered},
      {3, 0, notRegistered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    EXPECT_EQ(PathOf(c.major, c.minor), c.path);
  }
}

// The steps trace the search order. With only win32 neutral registered, 0x409 gets it. Adding
// win64 neutral takes precedence. Primary language 9 (0x409 & 0x3FF) beats neutral, while 0x407's
// primary 7 has no key and falls back to neutral. The exact 409 key beats all of these.
TEST_F(RegisteredTypeLib, LanguageFallsBackToPrimaryThenNeutralAndWin64ToWin32) {
  Register("1.3", "0", "win32", "/lib/neutral32.so");
  EXPECT_EQ(PathOf(1, 3, 0x409), "/lib/neutral32.so");
  Register("1.3", "0", "win64", "/lib/neutral.so");
  EXPECT_EQ(PathOf(1, 3, 0x409), "/lib/neutral.so");
  Register("1.3", "9", "win64", "/lib/english.so");
  EXPECT_EQ(PathOf(1, 3, 0x409), "/lib/english.so");
  EXPECT_EQ(PathOf(1, 3, 0x407), "/lib/neutral.so");
  Register("1.3", "409", "win64", "/lib/english-us.so");
  EXPECT_EQ(PathOf(1, 3, 0x409), "/lib/english-us.so");
}

TEST_F(RegisteredTypeLib, UnregisteredLibraryOrMissingPathFails) {
  EXPECT_EQ(PathOf(1, 3), HexHr(TYPE_E_LIBNOTREGISTERED));
  // Only win64 and win32 subkeys are considered, so a win16 entry is not a registration.
  Register("1.3", "0", "win16", "/lib/old.so");  // neither win64 nor win32
  EXPECT_EQ(PathOf(1, 3), HexHr(TYPE_E_LIBNOTREGISTERED));
  // An empty path counts as not registered rather than as a load failure.
  Register("1.3", "0", "win64", "");
  EXPECT_EQ(PathOf(1, 3), HexHr(TYPE_E_LIBNOTREGISTERED));
  ComPtr<ITypeLib> lib;
  EXPECT_EQ(HexHr(LoadRegTypeLib(kLibId, 1, 3, 0, lib.ReleaseAndGetAddressOf())),
            HexHr(TYPE_E_LIBNOTREGISTERED));
  EXPECT_FALSE(lib);
  EXPECT_EQ(QueryPathOfRegTypeLib(kLibId, 1, 3, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 3, 0, nullptr), E_INVALIDARG);
}

TEST_F(RegisteredTypeLib, DamagedStoreIsARegistryAccessFailure) {
  {
    // Writes truncated XML into the machine store so that reading it fails. The lookup must then
    // report TYPE_E_REGISTRYACCESS rather than TYPE_E_LIBNOTREGISTERED.
    std::FILE* file = std::fopen(m_temp.MachineFile().c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("<registry><key", file);
    std::fclose(file);
  }
  EXPECT_EQ(PathOf(1, 3), HexHr(TYPE_E_REGISTRYACCESS));
}

TEST_F(RegisteredTypeLib, ModulesThatServeNoLibraryAreRefused) {
  struct Case {
    std::string path;
    std::string text;
  } const cases[] = {
      {"relative/widget.so", "Type library path \"relative/widget.so\" is not absolute."},
      {"/nonexistent/widget.so", "Type library module \"/nonexistent/widget.so\" could not be loaded: "},
      {ORX_COM_TEST_NO_ENTRY_POINT, "\" does not export DllGetTypeLib."},
  };
  // Each iteration re-registers version 1.3, replacing the previous path. LoadRegTypeLib and
  // LoadTypeLib must refuse the module with the same message. The missing file's text ends at ": "
  // because the loader's own reason follows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Register("1.3", "0", "win64", c.path);
    ComPtr<ITypeLib> lib;
    EXPECT_THAT(LoadRegTypeLib(kLibId, 1, 3, 0, lib.ReleaseAndGetAddressOf()),
                orxtest::FailsWith(TYPE_E_CANTLOADLIBRARY, HasSubstr(c.text)));
    EXPECT_FALSE(lib);
    const std::u16string path = com::Utf16FromUtf8(c.path);
    EXPECT_THAT(LoadTypeLib(path.c_str(), lib.ReleaseAndGetAddressOf()),
                orxtest::FailsWith(TYPE_E_CANTLOADLIBRARY, HasSubstr(c.text)));
  }
  ComPtr<ITypeLib> lib;
  EXPECT_EQ(LoadTypeLib(nullptr, lib.ReleaseAndGetAddressOf()), E_INVALIDARG);
}

// ---- Class information ------------------------------------------------------------------

int g_loads = 0;
// Lets a test make LoadWidgetLib fail with a chosen code; g_loads counts every call, including
// failed ones.
HRESULT g_loadResult = S_OK;

// Counts the attempt before checking for a forced failure, so the count shows how often
// ClassInfoCache asked for the library.
HRESULT LoadWidgetLib(ITypeLib** out) {
  ++g_loads;
  if (FAILED(g_loadResult)) return g_loadResult;
  return com::CreateTypeLib(kWidgetLib, out);
}

// Both class-info interfaces are served by one implementation that reads class information from
// the cache it is given. The object does not own the cache, which must outlive it.
class WidgetObject final : public com::Object<WidgetObject, com::ProvideClassInfo2Impl<WidgetObject>> {
 public:
  explicit WidgetObject(com::ClassInfoCache* cache) : m_cache(cache) {}
  com::ClassInfoCache& ClassInfo() { return *m_cache; }
  // Map entries tie each interface to the implementation that answers QueryInterface for it.
  static std::span<const com::InterfaceEntry> InterfaceMap() {
    using Face = com::ProvideClassInfo2Impl<WidgetObject>;
    static constexpr com::InterfaceEntry map[] = {
        com::Entry<WidgetObject, IProvideClassInfo2, Face>(),
        com::Entry<WidgetObject, IProvideClassInfo, Face>(),
    };
    return map;
  }

 private:
  com::ClassInfoCache* m_cache;
};

TEST(ClassInfo, ClassInformationIsLoadedOnceAndKept) {
  g_loads = 0;
  g_loadResult = TYPE_E_LIBNOTREGISTERED;
  com::ClassInfoCache cache(&LoadWidgetLib, kWidgetClsid);
  ComPtr<IProvideClassInfo2> object;
  ASSERT_THAT(com::CreateInstance<WidgetObject>(object.ReleaseAndGetAddressOf(), &cache),
              orxtest::Succeeds());
  ComPtr<IProvideClassInfo> plain;
  ASSERT_THAT(object.As(&plain), orxtest::Succeeds());
  // IProvideClassInfo2 derives from IProvideClassInfo, so both requests yield the same pointer.
  EXPECT_EQ(static_cast<IProvideClassInfo*>(object.Get()), plain.Get());

  // A failed load is returned with a null pointer, and tried again next time.
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
  // The load result is forced to TYPE_E_LIBNOTREGISTERED, so this call fails and counts the first
  // load.
  EXPECT_EQ(HexHr(plain->GetClassInfo(&info)), HexHr(TYPE_E_LIBNOTREGISTERED));
  EXPECT_EQ(info, nullptr);
  g_loadResult = S_OK;
  ComPtr<ITypeInfo> first, second;
  ASSERT_THAT(plain->GetClassInfo(first.ReleaseAndGetAddressOf()), orxtest::Succeeds());
  ASSERT_THAT(object->GetClassInfo(second.ReleaseAndGetAddressOf()), orxtest::Succeeds());
  EXPECT_EQ(first.Get(), second.Get());
  // One failed load plus one successful load make 2. The second GetClassInfo reused the kept type
  // info instead of loading again.
  EXPECT_EQ(g_loads, 2);
  EXPECT_EQ(NameOf(first.Get()), "Widget");
  EXPECT_THAT(ImplTexts(first.Get()), ElementsAre("IWidget*", "IWidgetChild"));
  EXPECT_EQ(plain->GetClassInfo(nullptr), E_POINTER);

  // A class that its library does not describe.
  com::ClassInfoCache other(&LoadWidgetLib, kWidgetIid);
  // kWidgetIid names an interface in the library, not a class, so the cache finds no class
  // information for it.
  EXPECT_EQ(HexHr(other.Get(&info)), HexHr(TYPE_E_ELEMENTNOTFOUND));
  EXPECT_EQ(info, nullptr);
}

TEST(ClassInfo, ClassWithoutEventsHasNoSourceGuid) {
  com::ClassInfoCache cache(&LoadWidgetLib, kWidgetClsid);
  ComPtr<IProvideClassInfo2> object;
  ASSERT_THAT(com::CreateInstance<WidgetObject>(object.ReleaseAndGetAddressOf(), &cache),
              orxtest::Succeeds());
  // Widget has no event source, so the one valid kind gives E_FAIL. Kinds 0 and 2 are invalid.
  // Every case still clears guid to GUID_NULL, which is why guid starts as a non-null id.
  struct Case {
    DWORD kind;
    HRESULT hr;
  } const cases[] = {{GUIDKIND_DEFAULT_SOURCE_DISP_IID, E_FAIL}, {2, E_INVALIDARG}, {0, E_INVALIDARG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    GUID guid = kWidgetIid;
    EXPECT_EQ(HexHr(object->GetGUID(c.kind, &guid)), HexHr(c.hr));
    EXPECT_EQ(guid, GUID_NULL);
  }
  // A null out pointer is refused with E_POINTER.
  EXPECT_EQ(object->GetGUID(1, nullptr), E_POINTER);
}

}  // namespace

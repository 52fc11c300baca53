// The driver's type library as the COM runtime serves it, checked against
// the library's published layout: types and their order, slots, member ids,
// parameters, classes and the libraries it refers to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TorvaneOrx4n.h"
#include "TorvaneOrx4nTypeLib.h"
#include "driver/TypeLibrary.h"
#include "platform/com/TypeInfo.h"
#include "platform/com/TypeInfoText.h"
#include "support/Matchers.h"

namespace {

using com::ComPtr;
using orxtest::FuncText;
using orxtest::FuncTexts;
using orxtest::HexHr;
using orxtest::ImplTexts;
using orxtest::NameOf;
using orxtest::VarText;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class DriverTypeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT inside SetUp stops the test before its body runs, so no test body ever reaches m_lib
    // when the library could not be obtained; ReleaseAndGetAddressOf drops any pointer m_lib held
    // before passing its address out.
    ASSERT_THAT(orx::GetTypeLibrary(m_lib.ReleaseAndGetAddressOf()), orxtest::Succeeds());
  }

  // EXPECT_THAT is used rather than ASSERT_THAT because gtest's ASSERT macros only compile in
  // functions returning void; a failed lookup marks the test failed and returns whatever pointer
  // the call left in info.
  ComPtr<ITypeInfo> Type(REFGUID guid) {
    ComPtr<ITypeInfo> info;
    EXPECT_THAT(m_lib->GetTypeInfoOfGuid(guid, info.ReleaseAndGetAddressOf()), orxtest::Succeeds());
    return info;
  }
  // Returns a copy so callers need not pair GetTypeAttr with ReleaseTypeAttr; the copy must be
  // taken before the release, since attr points at memory the type info owns and frees on release.
  static TYPEATTR Attr(ITypeInfo* info) {
    TYPEATTR* attr = nullptr;
    EXPECT_THAT(info->GetTypeAttr(&attr), orxtest::Succeeds());
    const TYPEATTR copy = *attr;
    info->ReleaseTypeAttr(attr);
    return copy;
  }
  // Looks up the help string of one member, or of the type itself when memid is MEMBERID_NIL; a
  // type or member with no help string yields a null BSTR, which becomes the text "(null)" so
  // tests can assert its absence as a plain string.
  static std::string Help(ITypeInfo* info, MEMBERID memid) {
    BSTR help = nullptr;
    EXPECT_THAT(info->GetDocumentation(memid, nullptr, &help, nullptr, nullptr), orxtest::Succeeds());
    std::string text = help ? com::Utf8FromBstr(help) : "(null)";
    SysFreeString(help);
    return text;
  }

  // The library under test, filled afresh by SetUp for each test because gtest builds a new
  // fixture object per test.
  ComPtr<ITypeLib> m_lib;
};

// Checks the library header (GUID, version 1.3, neutral locale 0, 64-bit system kind, no flags),
// its name, help string, help file and help context, then the raw tables and the null-argument
// guard of GetTypeLibrary.
TEST_F(DriverTypeLibrary, LibraryAttributes) {
  TLIBATTR* attr = nullptr;
  ASSERT_THAT(m_lib->GetLibAttr(&attr), orxtest::Succeeds());
  EXPECT_EQ(attr->guid, LIBID_TorvaneOrx4nLib);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 3);
  EXPECT_EQ(attr->lcid, 0u);
  EXPECT_EQ(attr->syskind, SYS_WIN64);
  EXPECT_EQ(attr->wLibFlags, 0);
  // The TLIBATTR belongs to the library and has to be handed back through ReleaseTLibAttr rather
  // than freed by the caller.
  m_lib->ReleaseTLibAttr(attr);
  BSTR name = nullptr, help = nullptr, file = nullptr;
  DWORD context = 0;
  // Index -1 asks GetDocumentation about the library itself rather than about one of its types.
  ASSERT_THAT(m_lib->GetDocumentation(-1, &name, &help, &context, &file), orxtest::Succeeds());
  EXPECT_EQ(com::Utf8FromBstr(name), "TorvaneOrx4nLib");
  EXPECT_EQ(com::Utf8FromBstr(help), "IVI TorvaneOrx4n 1.3 Type Library");
  EXPECT_EQ(com::Utf8FromBstr(file), "TorvaneOrx4n.chm");
  EXPECT_EQ(context, 1u);
  SysFreeString(name);
  SysFreeString(help);
  SysFreeString(file);
  // The check of the raw table data reports its findings as text, so an empty string means it
  // found nothing to report.
  EXPECT_EQ(com::CheckTypeLib(orx::TypeLibraryData()), "");
  // A null output pointer is rejected with E_INVALIDARG rather than written through.
  EXPECT_EQ(orx::GetTypeLibrary(nullptr), E_INVALIDARG);
}

// The 38 types in the library's order: the enumerations with their number of
// values, the interfaces, the classes.
TEST_F(DriverTypeLibrary, ThirtyEightTypesInTheLibrarysOrder) {
  // vars is the expected cVars: the number of values for an enumeration and 0 for interfaces and
  // classes, whose members are functions rather than variables.
  struct Expected {
    const char* name;
    TYPEKIND kind;
    WORD vars;
  } const expected[] = {
      {"TorvaneOrx4nRangeTypeEnum", TKIND_ENUM, 3},
      {"TorvaneOrx4nProtectionEnum", TKIND_ENUM, 2},
      {"TorvaneOrx4nFunctionEnum", TKIND_ENUM, 7},
      {"TorvaneOrx4nMeasurementEnum", TKIND_ENUM, 6},
      {"TorvaneOrx4nInputStateEnum", TKIND_ENUM, 11},
      {"TorvaneOrx4nExecutionStateEnum", TKIND_ENUM, 3},
      {"TorvaneOrx4nTriggerSourceEnum", TKIND_ENUM, 5},
      {"TorvaneOrx4nSequenceGroupEnum", TKIND_ENUM, 2},
      {"TorvaneOrx4nResponseSpeedEnum", TKIND_ENUM, 2},
      {"TorvaneOrx4nDataFormatEnum", TKIND_ENUM, 6},
      {"TorvaneOrx4nGateEnum", TKIND_ENUM, 3},
      {"TorvaneOrx4nTransientEnum", TKIND_ENUM, 2},
      {"TorvaneOrx4nTriggerAcquireSourceEnum", TKIND_ENUM, 6},
      {"TorvaneOrx4nTriggerTransientSourceEnum", TKIND_ENUM, 4},
      {"TorvaneOrx4nErrorCodesEnum", TKIND_ENUM, 3},
      {"ITorvaneOrx4n", TKIND_INTERFACE, 0},
      {"ITorvaneOrx4nSystem", TKIND_INTERFACE, 0},
      {"ITorvaneOrx4nInputs", TKIND_INTERFACE, 0},
      {"ITorvaneOrx4nInput", TKIND_INTERFACE, 0},
      {"ITorvaneOrx4nPulse", TKIND_INTERFACE, 0},
      {"ITorvaneOrx4nMemory", TKIND_INTERFACE, 0},
      {"ITorvaneOrx4nPrograms", TKIND_INTERFACE, 0},
      {"ITorvaneOrx4nProgram", TKIND_INTERFACE, 0},
      {"ITorvaneOrx4nStep", TKIND_INTERFACE, 0},
      {"ITorvaneOrx4nStepTrigger", TKIND_INTERFACE, 0},
      {"ITorvaneOrx4nSine", TKIND_INTERFACE, 0},
      {"ITorvaneOrx4nInputConductance", TKIND_INTERFACE, 0},
      {"ITorvaneOrx4nInputCurrent", TKIND_INTERFACE, 0},
      {"ITorvaneOrx4nInputPower", TKIND_INTERFACE, 0},
      {"ITorvaneOrx4nInputVoltage", TKIND_INTERFACE, 0},
      {"ITorvaneOrx4nInputArbitary", TKIND_INTERFACE, 0},
      {"ITorvaneOrx4nData", TKIND_INTERFACE, 0},
      {"ITorvaneOrx4nDataIntegral", TKIND_INTERFACE, 0},
      {"ITorvaneOrx4nProtection", TKIND_INTERFACE, 0},
      {"ITorvaneOrx4nSense", TKIND_INTERFACE, 0},
      {"ITorvaneOrx4nTrigger", TKIND_INTERFACE, 0},
      {"TorvaneOrx4n", TKIND_COCLASS, 0},
      {"TorvaneOrx4nInput", TKIND_COCLASS, 0},
  };
  // ASSERT rather than EXPECT, because the loop below fetches every index up to 37 and would fail
  // on each missing one if the count were short.
  ASSERT_EQ(m_lib->GetTypeInfoCount(), std::size(expected));
  for (UINT i = 0; i < std::size(expected); ++i) {
    // Tags every failure inside this iteration with the type's name, so a mismatch in the middle
    // of the list can be told apart from the others.
    SCOPED_TRACE(expected[i].name);
    ComPtr<ITypeInfo> info;
    ASSERT_THAT(m_lib->GetTypeInfo(i, info.ReleaseAndGetAddressOf()), orxtest::Succeeds());
    EXPECT_EQ(NameOf(info.Get()), expected[i].name);
    const TYPEATTR attr = Attr(info.Get());
    EXPECT_EQ(attr.typekind, expected[i].kind);
    EXPECT_EQ(attr.cVars, expected[i].vars);
    // Found again by its GUID.
    ComPtr<ITypeInfo> byGuid = Type(attr.guid);
    // Looking the type up again by the GUID read from its own attributes checks that index lookup
    // and GUID lookup reach the same type.
    EXPECT_EQ(NameOf(byGuid.Get()), expected[i].name);
  }
}

// Entries, vtable size, base and help string of each interface.
TEST_F(DriverTypeLibrary, InterfacesHaveTheirEntriesSlotsBasesAndHelp) {
  // firstSlot is the vtable slot of an interface's first own entry, which equals the number of
  // slots its base fills: 3 for IUnknown and 9 for IIviDriver, as
  // BasesComeFromTheImportedLibraries confirms.
  struct Expected {
    const char* name;
    const char* base;
    WORD firstSlot;
  } const expected[] = {
      {"ITorvaneOrx4n", "IIviDriver", 9},           {"ITorvaneOrx4nSystem", "IUnknown", 3},
      {"ITorvaneOrx4nInputs", "IUnknown", 3},       {"ITorvaneOrx4nInput", "IUnknown", 3},
      {"ITorvaneOrx4nPulse", "IUnknown", 3},        {"ITorvaneOrx4nMemory", "IUnknown", 3},
      {"ITorvaneOrx4nPrograms", "IUnknown", 3},     {"ITorvaneOrx4nProgram", "IUnknown", 3},
      {"ITorvaneOrx4nStep", "IUnknown", 3},         {"ITorvaneOrx4nStepTrigger", "IUnknown", 3},
      {"ITorvaneOrx4nSine", "IUnknown", 3},         {"ITorvaneOrx4nInputConductance", "IUnknown", 3},
      {"ITorvaneOrx4nInputCurrent", "IUnknown", 3}, {"ITorvaneOrx4nInputPower", "IUnknown", 3},
      {"ITorvaneOrx4nInputVoltage", "IUnknown", 3}, {"ITorvaneOrx4nInputArbitary", "IUnknown", 3},
      {"ITorvaneOrx4nData", "IUnknown", 3},         {"ITorvaneOrx4nDataIntegral", "IUnknown", 3},
      {"ITorvaneOrx4nProtection", "IUnknown", 3},   {"ITorvaneOrx4nSense", "IUnknown", 3},
      {"ITorvaneOrx4nTrigger", "IUnknown", 3},
  };
  // Guards the hard-coded list against the source list, so an interface added to or dropped from
  // the source fails here first.
  ASSERT_EQ(std::size(expected), orx::typelib::kLibrary.interfaces.size());
  for (UINT i = 0; i < std::size(expected); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    // The entries of the source list, which the contract test of the type library pins.
    const size_t entries = orx::typelib::FindInterface(e.name)->entries.size();
    ComPtr<ITypeInfo> info;
    // Interfaces follow the 15 enumerations, so interface i sits at library index 15 + i.
    ASSERT_THAT(m_lib->GetTypeInfo(15 + i, info.ReleaseAndGetAddressOf()), orxtest::Succeeds());
    ASSERT_EQ(NameOf(info.Get()), e.name);
    const TYPEATTR attr = Attr(info.Get());
    EXPECT_EQ(attr.cFuncs, entries);
    // cbSizeVft is in bytes; dividing by the pointer size gives slots. Example: ITorvaneOrx4nInput
    // has 80 entries after 3 IUnknown slots, so 83 slots, 664 bytes on a 64-bit build.
    EXPECT_EQ(attr.cbSizeVft / sizeof(void*), size_t{e.firstSlot} + entries);
    EXPECT_EQ(attr.wTypeFlags, TYPEFLAG_FOLEAUTOMATION);  // not dual, hidden, restricted...
    // An interface's only implemented type is its base.
    EXPECT_THAT(ImplTexts(info.Get()), ElementsAre(e.base));
    // ITorvaneOrx4nInputConductance is the single interface whose help string uses another name,
    // ITorvaneOrx4nConductance, rather than its own.
    const std::string help = std::string(e.name) == "ITorvaneOrx4nInputConductance"
                                 ? "ITorvaneOrx4nConductance interface."
                                 : std::string(e.name) + " interface.";
    EXPECT_EQ(Help(info.Get(), MEMBERID_NIL), help);
    FUNCDESC* first = nullptr;
    ASSERT_THAT(info->GetFuncDesc(0, &first), orxtest::Succeeds());
    // The first entry must start right after the base's slots, which, together with the total size
    // above, leaves no gap at the front.
    EXPECT_EQ(first->oVft / sizeof(void*), e.firstSlot);
    info->ReleaseFuncDesc(first);
  }
}

// Every entry of the 21 interfaces: slots in a row, member ids by their rule
// (a put sharing its get's), HRESULT results without flags, property
// parameters as declared, and every named type reachable.
TEST_F(DriverTypeLibrary, EveryEntryFollowsTheDeclarationRules) {
  // Over all interfaces, a get followed by a put counts as one read-write property and a get with
  // no put after it as one read-only property.
  int readOnly = 0, readWrite = 0;
  // Library indices 15 through 35 are the 21 interfaces.
  for (UINT t = 15; t < 36; ++t) {
    ComPtr<ITypeInfo> info;
    ASSERT_THAT(m_lib->GetTypeInfo(t, info.ReleaseAndGetAddressOf()), orxtest::Succeeds());
    const std::string name = NameOf(info.Get());
    const TYPEATTR attr = Attr(info.Get());
    // The middle part of the member id rule: 2 for ITorvaneOrx4n, which sits one level deeper on
    // IIviDriver, and 1 for the rest.
    const int depth = name == "ITorvaneOrx4n" ? 2 : 1;
    const int firstSlot = name == "ITorvaneOrx4n" ? 9 : 3;
    // Both carry the previous entry across iterations so a put can be paired with the get before
    // it; they restart for each interface.
    MEMBERID previousId = 0;
    INVOKEKIND previousKind = INVOKE_FUNC;
    for (UINT i = 0; i < attr.cFuncs; ++i) {
      SCOPED_TRACE(FuncText(info.Get(), i));
      FUNCDESC* desc = nullptr;
      ASSERT_THAT(info->GetFuncDesc(i, &desc), orxtest::Succeeds());
      // Entry i must fill slot firstSlot + i, so entries sit in consecutive slots in declaration
      // order.
      EXPECT_EQ(desc->oVft / static_cast<int>(sizeof(void*)), firstSlot + static_cast<int>(i));
      // Example: entry 5 of an interface on IUnknown gets 0x60010005, while entry 0 of
      // ITorvaneOrx4n gets 0x60020000.
      const MEMBERID ruleId = 0x60000000 + depth * 0x10000 + static_cast<MEMBERID>(i);
      // A put takes the id of the get just before it and skips its own rule id: on
      // ITorvaneOrx4nInput entry 18, put CurrentRange, carries 0x60010011 from entry 17 rather
      // than 0x60010012.
      EXPECT_EQ(desc->memid, desc->invkind == INVOKE_PROPERTYPUT ? previousId : ruleId);
      // A put must follow its get directly and take exactly one [in] parameter, the new value.
      if (desc->invkind == INVOKE_PROPERTYPUT) {
        EXPECT_EQ(previousKind, INVOKE_PROPERTYGET);
        ++readWrite;
        ASSERT_EQ(desc->cParams, 1);
        EXPECT_EQ(desc->lprgelemdescParam[0].paramdesc.wParamFlags, PARAMFLAG_FIN);
      } else if (previousKind == INVOKE_PROPERTYGET) {
        ++readOnly;  // the get before this entry has no put
      }
      if (desc->invkind == INVOKE_PROPERTYGET) {
        // ASSERT_GE comes first because the next check indexes the last parameter; a get needs at
        // least its [out, retval] result.
        ASSERT_GE(desc->cParams, 1);
        EXPECT_EQ(desc->lprgelemdescParam[desc->cParams - 1].paramdesc.wParamFlags,
                  PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
      }
      // Every entry returns HRESULT and carries no function flags, no optional parameters and a
      // pure virtual kind.
      EXPECT_EQ(desc->elemdescFunc.tdesc.vt, VT_HRESULT);
      EXPECT_EQ(desc->wFuncFlags, 0);
      EXPECT_EQ(desc->funckind, FUNC_PUREVIRTUAL);
      EXPECT_EQ(desc->cParamsOpt, 0);
      // A named type resolves, except VISA COM's, whose library this platform does not describe.
      for (SHORT p = 0; p < desc->cParams; ++p) {
        const TYPEDESC* type = &desc->lprgelemdescParam[p].tdesc;
        while (type->vt == VT_PTR || type->vt == VT_SAFEARRAY) type = type->lptdesc;
        if (type->vt != VT_USERDEFINED) continue;
        ComPtr<ITypeInfo> ref;
        const HRESULT hr = info->GetRefTypeInfo(type->hreftype, ref.ReleaseAndGetAddressOf());
        // Entry 6 of ITorvaneOrx4nSystem is the DirectIO get, whose result type lives in VISA
        // COM's library, so its lookup must fail with TYPE_E_CANTLOADLIBRARY; HexHr prints both
        // codes in hex when they differ.
        if (name == "ITorvaneOrx4nSystem" && i == 6)
          EXPECT_EQ(HexHr(hr), HexHr(TYPE_E_CANTLOADLIBRARY));
        else
          EXPECT_THAT(hr, orxtest::Succeeds());
      }
      // The id and kind are saved before ReleaseFuncDesc, after which desc must not be read.
      previousId = desc->memid;
      previousKind = desc->invkind;
      info->ReleaseFuncDesc(desc);
    }
    // A get that is the last entry of an interface has no put after it, and the loop above never
    // sees a following entry to count it.
    if (previousKind == INVOKE_PROPERTYGET) ++readOnly;
  }
  // Totals over all 21 interfaces: 25 read-only gets and 95 get and put pairs.
  EXPECT_EQ(readOnly, 25);
  EXPECT_EQ(readWrite, 95);
}

// ITorvaneOrx4nInput's 80 entries in their vtable slots: a method or a
// read-only get takes one slot, a property's get and put two.
TEST_F(DriverTypeLibrary, InputEntriesStandInTheirSlots) {
  // kGetPut stands for two entries, a get and a put in consecutive slots.
  enum Kind { kMethod, kGet, kGetPut };
  struct Slot {
    int slot;
    const char* name;
    Kind kind;
  } const layout[] = {
      {3, "Measure", kMethod},
      {4, "QueryState", kMethod},
      {5, "ResetInputProtection", kMethod},
      {6, "QueryCurrentLimitMinMax", kMethod},
      {7, "QueryPowerLimitMinMax", kMethod},
      {8, "QueryVoltageLevelMinMax", kMethod},
      {9, "QueryConductanceMinMax", kMethod},
      {10, "QuerySlewRateMinMax", kMethod},
      {11, "QueryInputCutoffCapacityMinMax", kMethod},
      {12, "QueryInputCutoffEnergyMinMax", kMethod},
      {13, "QueryInputCutoffVoltageMinMax", kMethod},
      {14, "QueryInputCutoffElapsedTimeMinMax", kMethod},
      {15, "FetchAll", kMethod},
      {16, "MeasureAll", kMethod},
      {17, "ReadAll", kMethod},
      {18, "Read", kMethod},
      {19, "Fetch", kMethod},
      {20, "CurrentRange", kGetPut},
      {22, "VoltageRange", kGetPut},
      {24, "CurrentLimit", kGetPut},
      {26, "OCP", kGetPut},
      {28, "OCPBehavior", kGetPut},
      {30, "PowerLimit", kGetPut},
      {32, "OPP", kGetPut},
      {34, "OPPBehavior", kGetPut},
      {36, "VoltageLevel", kGetPut},
      {38, "UVP", kGetPut},
      {40, "UVPEnabled", kGetPut},
      {42, "ConductanceLevel", kGetPut},
      {44, "SlewRate", kGetPut},
      {46, "Enabled", kGetPut},
      {48, "Short", kGetPut},
      {50, "Function", kGetPut},
      {52, "CutoffTimer", kGetPut},
      {54, "Response", kGetPut},
      {56, "Pulse", kGet},
      {57, "Memory", kGet},
      {58, "Programs", kGet},
      {59, "Sine", kGet},
      {60, "CutOffCapacity", kGetPut},
      {62, "CutOffEnergy", kGetPut},
      {64, "CutOffElapsedTime", kGetPut},
      {66, "CutOffVoltage", kGetPut},
      {68, "CutOffEnergyEnabled", kGetPut},
      {70, "CutOffElapsedTimeEnabled", kGetPut},
      {72, "CutOffVoltageEnabled", kGetPut},
      {74, "CutOffCapacityEnabled", kGetPut},
      {76, "FunctionCVOption", kGetPut},
      {78, "Conductance", kGet},
      {79, "Current", kGet},
      {80, "Power", kGet},
      {81, "Voltage", kGet},
      {82, "Arbitary", kGet},
  };
  // Slot, member id (0x60010000 + slot - 3, a put keeping its get's), kind and name.
  std::vector<std::string> expected;
  // Expands each layout row into one or two expected lines. Example: CurrentRange at slot 20 gives
  // "20 60010011 get CurrentRange" (0x60010000 + 20 - 3 = 0x60010011) and "21 60010011 put
  // CurrentRange".
  for (const Slot& s : layout) {
    // 96 bytes holds the slot, the eight hex digits, the kind and the longest name,
    // QueryInputCutoffElapsedTimeMinMax.
    char head[96];
    std::snprintf(head, sizeof head, "%d %08X %s %s", s.slot, 0x60010000u + static_cast<unsigned>(s.slot - 3),
                  s.kind == kMethod ? "method" : "get", s.name);
    expected.push_back(head);
    if (s.kind == kGetPut) {
      std::snprintf(head, sizeof head, "%d %08X put %s", s.slot + 1,
                    0x60010000u + static_cast<unsigned>(s.slot - 3), s.name);
      expected.push_back(head);
    }
  }
  // The layout must expand to as many lines as the source has entries for ITorvaneOrx4nInput, 80.
  ASSERT_EQ(expected.size(), orx::typelib::FindInterface("ITorvaneOrx4nInput")->entries.size());
  ComPtr<ITypeInfo> input = Type(IID_ITorvaneOrx4nInput);
  std::vector<std::string> actual;
  for (std::string text : FuncTexts(input.Get())) {
    // "20 60010011 get HRESULT CurrentRange(...)" -> "20 60010011 get CurrentRange"
    const size_t result = text.find("HRESULT ");
    const size_t open = text.find('(');
    ASSERT_NE(result, std::string::npos);
    // result + 8 skips the eight characters of "HRESULT ", and open - result - 8 is the length of
    // the name that follows.
    actual.push_back(text.substr(0, result) + text.substr(result + 8, open - result - 8));
  }
  EXPECT_THAT(actual, ElementsAreArray(expected));

  // Whole declarations of a few entries, and the two member ids the layout names.
  EXPECT_EQ(
      FuncText(input.Get(), 0),
      "3 60010000 method HRESULT Measure([in] TorvaneOrx4nMeasurementEnum Type, [in, out] double* Value)");
  // Entry 12 sits at slot 15 with id 0x6001000C, since entries start at slot 3.
  EXPECT_EQ(FuncText(input.Get(), 12),
            "15 6001000C method HRESULT FetchAll([in, out] SAFEARRAY(double)* Value)");
  EXPECT_EQ(FuncText(input.Get(), 17),
            "20 60010011 get HRESULT CurrentRange([out, retval] TorvaneOrx4nRangeTypeEnum* Val)");
  EXPECT_EQ(FuncText(input.Get(), 18),
            "21 60010011 put HRESULT CurrentRange([in] TorvaneOrx4nRangeTypeEnum)");
  EXPECT_EQ(FuncText(input.Get(), 19),
            "22 60010013 get HRESULT VoltageRange([out, retval] TorvaneOrx4nRangeTypeEnum* Val)");
  // Pulse is entry 53, at slot 56 with id 0x60010000 + 53 = 0x60010035; its help string is checked
  // just below.
  EXPECT_EQ(FuncText(input.Get(), 53),
            "56 60010035 get HRESULT Pulse([out, retval] ITorvaneOrx4nPulse** Val)");
  EXPECT_EQ(Help(input.Get(), 0x60010035), "Pointer to the ITorvaneOrx4nPulse interface.");
  // 0x6001004B is entry 75, slot 78, the Conductance get, whose help string again names
  // ITorvaneOrx4nConductance.
  EXPECT_EQ(Help(input.Get(), 0x6001004B), "Pointer to the ITorvaneOrx4nConductance interface.");
}

// Full declarations of two small interfaces and the first entry of ITorvaneOrx4nData, as FuncTexts
// renders them.
TEST_F(DriverTypeLibrary, SystemAndInputsDeclarations) {
  // DirectIO is entry 6, the one the rule test expects to fail to resolve; the bracketed code
  // stands where a readable type name would otherwise be.
  EXPECT_THAT(FuncTexts(Type(IID_ITorvaneOrx4nSystem).Get()),
              ElementsAre("3 60010000 method HRESULT ReadBytes([out, retval] SAFEARRAY(unsigned char)* Val)",
                          "4 60010001 method HRESULT ReadString([out, retval] BSTR* Val)",
                          "5 60010002 method HRESULT WriteBytes([in] SAFEARRAY(unsigned char)* Buffer, "
                          "[out, retval] int64* Val)",
                          "6 60010003 method HRESULT WriteString([in] BSTR Data)",
                          "7 60010004 get HRESULT IOTimeout([out, retval] long* Val)",
                          "8 60010004 put HRESULT IOTimeout([in] long)",
                          // IFormattedIO488's library (VISA COM) is not described here.
                          "9 60010006 get HRESULT DirectIO([out, retval] <0x80029C4A>** Val)"));
  EXPECT_THAT(
      FuncTexts(Type(IID_ITorvaneOrx4nInputs).Get()),
      ElementsAre("3 60010000 get HRESULT Count([out, retval] long* Val)",
                  "4 60010001 get HRESULT Name([in] long Index, [out, retval] BSTR* Val)",
                  "5 60010002 get HRESULT Item([in] BSTR Name, [out, retval] ITorvaneOrx4nInput** Val)"));
  // The parameter name is checked exactly as the library declares it.
  EXPECT_THAT(
      FuncTexts(Type(IID_ITorvaneOrx4nData).Get())[0],
      "3 60010000 method HRESULT SetDataFormat([in] SAFEARRAY(TorvaneOrx4nDataFormatEnum)* DataFromat)");
}

// Index 2 is TorvaneOrx4nFunctionEnum with its 7 values; declaration order is kept even where it
// differs from numeric order, as ARB = 7 comes fifth, before CCCV = 5.
TEST_F(DriverTypeLibrary, EnumerationValuesInDeclarationOrder) {
  ComPtr<ITypeInfo> function;
  ASSERT_THAT(m_lib->GetTypeInfo(2, function.ReleaseAndGetAddressOf()), orxtest::Succeeds());
  std::vector<std::string> values;
  for (UINT i = 0; i < 7; ++i) values.push_back(VarText(function.Get(), i));
  EXPECT_THAT(values, ElementsAre("TorvaneOrx4nFunctionModeCC = 1", "TorvaneOrx4nFunctionModeCR = 2",
                                  "TorvaneOrx4nFunctionModeCV = 3", "TorvaneOrx4nFunctionModeCP = 4",
                                  "TorvaneOrx4nFunctionModeARB = 7", "TorvaneOrx4nFunctionModeCCCV = 5",
                                  "TorvaneOrx4nFunctionModeCRCV = 6"));
  ComPtr<ITypeInfo> errors;
  // Index 14 is the error code enumeration, the last of the 15.
  ASSERT_THAT(m_lib->GetTypeInfo(14, errors.ReleaseAndGetAddressOf()), orxtest::Succeeds());
  EXPECT_EQ(VarText(errors.Get(), 0), "E_TORVANEORX4N_IO_GENERAL = -2147204588");
  EXPECT_EQ(VarText(errors.Get(), 2), "E_TORVANEORX4N_MODEL_NOT_SUPPORTED = -2147204586");
  // This enumeration has no help string, so Help reports "(null)".
  EXPECT_EQ(Help(errors.Get(), MEMBERID_NIL), "(null)");
  const TYPEATTR attr = Attr(errors.Get());
  // The enumeration's instance size is 4 bytes.
  EXPECT_EQ(attr.cbSizeInstance, 4u);
}

// ImplTexts marks the default interface with a trailing '*', and the default comes first in each
// class.
TEST_F(DriverTypeLibrary, ClassesListTheirInterfacesDefaultFirst) {
  ComPtr<ITypeInfo> driver = Type(CLSID_TorvaneOrx4n);
  EXPECT_THAT(ImplTexts(driver.Get()),
              ElementsAre("ITorvaneOrx4n*", "IIviDriver", "IIviDriverOperation", "IIviDriverIdentity",
                          "IIviComponentIdentity", "IIviDriverUtility", "ITorvaneOrx4nSystem",
                          "ITorvaneOrx4nInputs", "ITorvaneOrx4nData", "ITorvaneOrx4nDataIntegral",
                          "ITorvaneOrx4nProtection", "ITorvaneOrx4nSense", "ITorvaneOrx4nTrigger"));
  // Both classes can be created, and only TorvaneOrx4nInput carries a help string.
  EXPECT_EQ(Attr(driver.Get()).wTypeFlags, TYPEFLAG_FCANCREATE);
  EXPECT_EQ(Help(driver.Get(), MEMBERID_NIL), "(null)");

  ComPtr<ITypeInfo> input = Type(CLSID_TorvaneOrx4nInput);
  EXPECT_THAT(
      ImplTexts(input.Get()),
      ElementsAre("ITorvaneOrx4nInput*", "ITorvaneOrx4nPulse", "ITorvaneOrx4nMemory", "ITorvaneOrx4nPrograms",
                  "ITorvaneOrx4nProgram", "ITorvaneOrx4nStep", "ITorvaneOrx4nStepTrigger",
                  "ITorvaneOrx4nSine", "ITorvaneOrx4nInputConductance", "ITorvaneOrx4nInputCurrent",
                  "ITorvaneOrx4nInputPower", "ITorvaneOrx4nInputVoltage", "ITorvaneOrx4nInputArbitary"));
  EXPECT_EQ(Attr(input.Get()).wTypeFlags, TYPEFLAG_FCANCREATE);
  EXPECT_EQ(Help(input.Get(), MEMBERID_NIL), "TorvaneOrx4nInput class.");
}

// ITorvaneOrx4n stands on IIviDriver of the IVI Foundation's library, the
// other interfaces on OLE Automation's IUnknown.
TEST_F(DriverTypeLibrary, BasesComeFromTheImportedLibraries) {
  // baseSlots is the base's vtable size in slots, which the interface's own firstSlot has to
  // equal.
  struct Case {
    IID iid;
    const char* base;
    GUID libid;
    WORD major, minor;
    WORD baseSlots;
  } const cases[] = {
      {IID_ITorvaneOrx4n, "IIviDriver", com::MakeGuid("{47ED5120-A398-11D4-BA58-000064657374}"), 1, 0, 9},
      {IID_ITorvaneOrx4nTrigger, "IUnknown", com::kStdOleLibId, 2, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    ComPtr<ITypeInfo> info = Type(c.iid);
    HREFTYPE href = 0;
    // Implemented type 0 of an interface is its base.
    ASSERT_THAT(info->GetRefTypeOfImplType(0, &href), orxtest::Succeeds());
    ComPtr<ITypeInfo> base;
    ASSERT_THAT(info->GetRefTypeInfo(href, base.ReleaseAndGetAddressOf()), orxtest::Succeeds());
    EXPECT_EQ(NameOf(base.Get()), c.base);
    EXPECT_EQ(Attr(base.Get()).cbSizeVft / sizeof(void*), c.baseSlots);
    ComPtr<ITypeLib> imported;
    // The library index is not needed, so nullptr is passed for it.
    ASSERT_THAT(base->GetContainingTypeLib(imported.ReleaseAndGetAddressOf(), nullptr), orxtest::Succeeds());
    TLIBATTR* attr = nullptr;
    ASSERT_THAT(imported->GetLibAttr(&attr), orxtest::Succeeds());
    // IUnknown's library is checked against the OLE Automation library id, version 2.0;
    // IIviDriver's against the IVI library id, version 1.0.
    EXPECT_EQ(attr->guid, c.libid);
    EXPECT_EQ(attr->wMajorVerNum, c.major);
    EXPECT_EQ(attr->wMinorVerNum, c.minor);
    imported->ReleaseTLibAttr(attr);
  }
  // The IVI library describes its five interfaces with their slots; its
  // member ids are its own and not known here.
  ComPtr<ITypeInfo> driver = Type(CLSID_TorvaneOrx4n);
  HREFTYPE href = 0;
  // Implemented type 3 of TorvaneOrx4n is IIviDriverIdentity, fourth in the class list checked in
  // ClassesListTheirInterfacesDefaultFirst.
  ASSERT_THAT(driver->GetRefTypeOfImplType(3, &href), orxtest::Succeeds());
  ComPtr<ITypeInfo> identity;
  ASSERT_THAT(driver->GetRefTypeInfo(href, identity.ReleaseAndGetAddressOf()), orxtest::Succeeds());
  EXPECT_EQ(NameOf(identity.Get()), "IIviDriverIdentity");
  EXPECT_THAT(ImplTexts(identity.Get()), ElementsAre("IIviComponentIdentity"));
  const TYPEATTR attr = Attr(identity.Get());
  EXPECT_EQ(attr.cFuncs, 8);
  // 14 slots minus 8 own entries leaves 6 inherited slots, so the first entry must sit at slot 6.
  EXPECT_EQ(attr.cbSizeVft / sizeof(void*), 14u);
  FUNCDESC* desc = nullptr;
  ASSERT_THAT(identity->GetFuncDesc(0, &desc), orxtest::Succeeds());
  EXPECT_EQ(desc->oVft / sizeof(void*), 6u);
  // The test expects the imported description to report MEMBERID_NIL for this entry.
  EXPECT_EQ(desc->memid, MEMBERID_NIL);
  identity->ReleaseFuncDesc(desc);
}

// The runtime's tables say what the library's source says, entry by entry.
TEST_F(DriverTypeLibrary, TablesFollowTheLibrarySource) {
  // Compares the runtime tables with the source description field by field, for interfaces only.
  const com::TypeLibData& data = orx::TypeLibraryData();
  const auto& source = orx::typelib::kLibrary;
  ASSERT_EQ(data.types.size(), source.enums.size() + source.interfaces.size() + source.coclasses.size());
  for (size_t i = 0; i < source.interfaces.size(); ++i) {
    const orx::typelib::InterfaceDesc& desc = source.interfaces[i];
    // Types are stored as enumerations, then interfaces, then classes, so interface i is at
    // enums.size() + i.
    const com::TypeData& type = data.types[source.enums.size() + i];
    SCOPED_TRACE(desc.name);
    ASSERT_EQ(type.name, desc.name);
    EXPECT_EQ(type.guid, desc.iid);
    // ASSERT because the loop below indexes both lists by the same position.
    ASSERT_EQ(type.funcs.size(), desc.entries.size());
    for (size_t e = 0; e < desc.entries.size(); ++e) {
      const com::FuncData& func = type.funcs[e];
      const orx::typelib::EntryDesc& entry = desc.entries[e];
      EXPECT_EQ(func.name, entry.name);
      EXPECT_EQ(func.slot, entry.slot);
      EXPECT_EQ(func.memid, entry.memberId);
      EXPECT_EQ(func.help, entry.help);
      ASSERT_EQ(func.params.size(), entry.params.size());
      for (size_t p = 0; p < entry.params.size(); ++p) {
        EXPECT_EQ(func.params[p].name, entry.params[p].name);
        // The runtime and the source name their fields differently: userType against userName and
        // safeArray against array.
        EXPECT_EQ(func.params[p].type.userType, entry.params[p].type.userName);
        EXPECT_EQ(func.params[p].type.pointers, entry.params[p].type.pointers);
        EXPECT_EQ(func.params[p].type.safeArray, entry.params[p].type.array);
      }
    }
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

#include "include/TorvaneOrx4n.h"
#include "include/TorvaneOrx4nTypeLib.h"

namespace {

// The contract of the C++ declarations, checked by the compiler.

// Every interface is abstract, has no virtual destructor and no data (one
// vtable pointer), and derives from IUnknown.
// clang-format off
#define ORX_SHAPE_CHECK(name, base, iid, help)                                  \
  static_assert(std::is_abstract_v<::name> && !std::has_virtual_destructor_v<::name>); \
  static_assert(sizeof(::name) == sizeof(void*) && std::is_base_of_v<IUnknown, ::name>); \
  static_assert(std::is_base_of_v<::base, ::name> && IID_##name == ::name::kIid);
#define ORX_INTERFACE ORX_SHAPE_CHECK
#include "include/IviDriverInterfaces.def"
#define ORX_INTERFACE ORX_SHAPE_CHECK
#include "include/TorvaneOrx4nInterfaces.def"
#undef ORX_SHAPE_CHECK
// clang-format on

// Every member returns HRESULT: the overload only takes such members.
template <class C, class... A>
consteval bool ReturnsHresult(HRESULT (C::*)(A...)) {
  return true;
}
// clang-format off
#define ORX_RESULT_METHOD(iface, slot, memberId, name, params, help) static_assert(ReturnsHresult(&::iface::name));
#define ORX_RESULT_GET(iface, slot, memberId, name, params, help) static_assert(ReturnsHresult(&::iface::get_##name));
#define ORX_RESULT_PUT(iface, slot, memberId, name, params) static_assert(ReturnsHresult(&::iface::put_##name));
#define ORX_METHOD ORX_RESULT_METHOD
#define ORX_PROPGET ORX_RESULT_GET
#define ORX_PROPPUT ORX_RESULT_PUT
#include "include/IviDriverInterfaces.def"
#define ORX_METHOD ORX_RESULT_METHOD
#define ORX_PROPGET ORX_RESULT_GET
#define ORX_PROPPUT ORX_RESULT_PUT
#include "include/TorvaneOrx4nInterfaces.def"
#undef ORX_RESULT_METHOD
#undef ORX_RESULT_GET
#undef ORX_RESULT_PUT
// clang-format on

// The bases that are not IUnknown.
static_assert(std::is_base_of_v<IIviDriver, ITorvaneOrx4n>);
static_assert(std::is_base_of_v<IIviComponentIdentity, IIviDriverIdentity>);
static_assert(!std::is_base_of_v<IIviDriver, ITorvaneOrx4nSystem>);

// Full signatures where the widths and the array and interface types matter:
// the library's long is int32_t, its 64-bit count int64_t, a SAFEARRAY(T)*
// is SAFEARRAY**.
template <class Expected, class Actual>
constexpr bool kSame = std::is_same_v<Expected, Actual>;
static_assert(
    kSame<HRESULT (ITorvaneOrx4nInput::*)(int32_t*), decltype(&ITorvaneOrx4nInput::get_CutoffTimer)>);
static_assert(
    kSame<HRESULT (ITorvaneOrx4nInput::*)(int32_t), decltype(&ITorvaneOrx4nInput::put_CutoffTimer)>);
static_assert(kSame<HRESULT (ITorvaneOrx4nInput::*)(TorvaneOrx4nMeasurementEnum, double*),
                    decltype(&ITorvaneOrx4nInput::Measure)>);
static_assert(kSame<HRESULT (ITorvaneOrx4nInput::*)(SAFEARRAY**), decltype(&ITorvaneOrx4nInput::FetchAll)>);
static_assert(kSame<HRESULT (ITorvaneOrx4nInput::*)(ITorvaneOrx4nInputArbitary**),
                    decltype(&ITorvaneOrx4nInput::get_Arbitary)>);
static_assert(kSame<HRESULT (ITorvaneOrx4nSystem::*)(SAFEARRAY**, int64_t*),
                    decltype(&ITorvaneOrx4nSystem::WriteBytes)>);
static_assert(
    kSame<HRESULT (ITorvaneOrx4nSystem::*)(IFormattedIO488**), decltype(&ITorvaneOrx4nSystem::get_DirectIO)>);
static_assert(
    kSame<HRESULT (ITorvaneOrx4nInputs::*)(int32_t, BSTR*), decltype(&ITorvaneOrx4nInputs::get_Name)>);
static_assert(kSame<HRESULT (ITorvaneOrx4nInputs::*)(BSTR, ITorvaneOrx4nInput**),
                    decltype(&ITorvaneOrx4nInputs::get_Item)>);
static_assert(kSame<HRESULT (ITorvaneOrx4nStepTrigger::*)(VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL,
                                                          VARIANT_BOOL, VARIANT_BOOL),
                    decltype(&ITorvaneOrx4nStepTrigger::ConfigureGenerate)>);
static_assert(
    kSame<HRESULT (ITorvaneOrx4nPrograms::*)(TorvaneOrx4nExecutionStateEnum*, int32_t*, int32_t*, int32_t*),
          decltype(&ITorvaneOrx4nPrograms::QueryExecutionState)>);
static_assert(
    kSame<HRESULT (ITorvaneOrx4nData::*)(SAFEARRAY**), decltype(&ITorvaneOrx4nData::SetDataFormat)>);
static_assert(kSame<HRESULT (IIviDriver::*)(BSTR, VARIANT_BOOL, VARIANT_BOOL, BSTR),
                    decltype(&ITorvaneOrx4n::Initialize)>);
static_assert(kSame<HRESULT (IIviDriverUtility::*)(int32_t*, BSTR*), decltype(&IIviDriverUtility::SelfTest)>);

// The enumerations: 32-bit signed, with the values clients send.
// clang-format off
#define ORX_ENUM_WIDTH(name, guid) static_assert(std::is_same_v<std::underlying_type_t<::name>, int32_t>);
#define ORX_ENUM ORX_ENUM_WIDTH
#include "include/TorvaneOrx4nEnums.def"
#undef ORX_ENUM_WIDTH
// clang-format on
static_assert(TorvaneOrx4nFunctionModeCC == 1 && TorvaneOrx4nFunctionModeCR == 2 &&
              TorvaneOrx4nFunctionModeCV == 3 && TorvaneOrx4nFunctionModeCP == 4 &&
              TorvaneOrx4nFunctionModeCCCV == 5 && TorvaneOrx4nFunctionModeCRCV == 6 &&
              TorvaneOrx4nFunctionModeARB == 7);
static_assert(TorvaneOrx4nTriggerAcquireSourceDigital2 == 2 && TorvaneOrx4nTriggerAcquireSourceTALink == 3 &&
              TorvaneOrx4nTriggerAcquireSourceLoadOff == 5);
static_assert(TorvaneOrx4nTriggerSourceTALink == 2 && TorvaneOrx4nTriggerSourceDigital2 == 3);
static_assert(TorvaneOrx4nExecutionStateRun == 1 && TorvaneOrx4nExecutionStatePause == 3);
static_assert(TorvaneOrx4nInputStateReverseVoltage == 10 && TorvaneOrx4nTriggerTransientSourceMSync == 3);
static_assert(E_TORVANEORX4N_IO_GENERAL == static_cast<int32_t>(0x80044214u) &&
              E_TORVANEORX4N_IO_TIMEOUT == static_cast<int32_t>(0x80044215u) &&
              E_TORVANEORX4N_MODEL_NOT_SUPPORTED == static_cast<int32_t>(0x80044216u));

// The published identifiers of the imported interfaces, and the identities the
// module has registered since its first release.
static_assert(IID_IIviDriver == com::MakeGuid("{47ED5184-A398-11D4-BA58-000064657374}"));
static_assert(IID_IIviComponentIdentity == com::MakeGuid("{47ED5185-A398-11D4-BA58-000064657374}"));
static_assert(IID_IIviDriverIdentity == com::MakeGuid("{47ED5186-A398-11D4-BA58-000064657374}"));
static_assert(IID_IIviDriverOperation == com::MakeGuid("{47ED5188-A398-11D4-BA58-000064657374}"));
static_assert(IID_IIviDriverUtility == com::MakeGuid("{47ED5189-A398-11D4-BA58-000064657374}"));
static_assert(IID_IFormattedIO488 == com::MakeGuid("{DB8CBF1A-D6D3-11D4-AA51-00A024EE30BD}"));
static_assert(CLSID_TorvaneOrx4n == com::MakeGuid("{83644C2A-C950-46BA-8B38-87F92B47C3E8}"));
static_assert(CLSID_TorvaneOrx4nInput == com::MakeGuid("{71F49954-C297-45A4-833E-7434166ED581}"));
static_assert(LIBID_TorvaneOrx4nLib == com::MakeGuid("{E1DE53E9-1D8B-4104-ABA3-9BBD49550465}"));
static_assert(APPID_TorvaneOrx4nLib == com::MakeGuid("{E05B3FB7-059C-4AD1-8567-98FBF7DDBFF8}"));

// The vtable slot of a virtual member function. g++ and clang on Linux follow
// the Itanium C++ ABI (section 2.3): a pointer to a virtual member function
// holds 1 plus the byte offset of its entry in the vtable; QueryInterface is
// entry 0, since no interface has a virtual destructor.
template <class M>
std::ptrdiff_t VtableSlot(M member) {
  struct Representation {
    std::ptrdiff_t ptr;
    std::ptrdiff_t adj;
  };
  static_assert(sizeof(M) == sizeof(Representation));
  Representation repr;
  std::memcpy(&repr, &member, sizeof repr);
  if ((repr.ptr & 1) == 0) return -1;  // not virtual
  return (repr.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

struct DeclaredSlot {
  std::string_view member;
  int slot;
  std::ptrdiff_t actual;
};

// clang-format off
#define ORX_SLOT_METHOD(iface, slot, memberId, name, params, help) {#iface "::" #name, slot, VtableSlot(&::iface::name)},
#define ORX_SLOT_GET(iface, slot, memberId, name, params, help) {#iface "::get_" #name, slot, VtableSlot(&::iface::get_##name)},
#define ORX_SLOT_PUT(iface, slot, memberId, name, params) {#iface "::put_" #name, slot, VtableSlot(&::iface::put_##name)},
const DeclaredSlot kDeclaredSlots[] = {
#define ORX_METHOD ORX_SLOT_METHOD
#define ORX_PROPGET ORX_SLOT_GET
#define ORX_PROPPUT ORX_SLOT_PUT
#include "include/IviDriverInterfaces.def"
#define ORX_METHOD ORX_SLOT_METHOD
#define ORX_PROPGET ORX_SLOT_GET
#define ORX_PROPPUT ORX_SLOT_PUT
#include "include/TorvaneOrx4nInterfaces.def"
};
#undef ORX_SLOT_METHOD
#undef ORX_SLOT_GET
#undef ORX_SLOT_PUT
// clang-format on

// The C++ declarations put every member in the vtable slot that the type
// library gives it, the slot by which forwarders and the IVI-C layer call it.
TEST(TorvaneOrx4nHeader, EveryMemberSitsInItsLibrarySlot) {
  std::size_t listed = 0;
  for (const auto* interfaces : {&orx::typelib::kIviInterfaces, &orx::typelib::kLibrary.interfaces})
    for (const orx::typelib::InterfaceDesc& desc : *interfaces) listed += desc.entries.size();
  EXPECT_EQ(std::size(kDeclaredSlots), listed);
  for (const DeclaredSlot& row : kDeclaredSlots) {
    SCOPED_TRACE(std::string(row.member));
    EXPECT_EQ(row.actual, row.slot);
  }
  // Members reached through a derived interface keep the base's slot.
  EXPECT_EQ(VtableSlot(&ITorvaneOrx4n::Initialize), 6);
  EXPECT_EQ(VtableSlot(&ITorvaneOrx4n::get_System), 9);
  EXPECT_EQ(VtableSlot(&IIviDriverIdentity::get_Vendor), 5);
  EXPECT_EQ(VtableSlot(&ITorvaneOrx4nInput::Release), 2);
}

// A small object implementing one interface, called the way a forwarder or a
// C client calls: through the function pointer in a vtable slot, with the
// interface pointer as the first argument.
class Integrator final : public ITorvaneOrx4nDataIntegral {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_ITorvaneOrx4nDataIntegral) return E_NOINTERFACE;
    *ppv = static_cast<ITorvaneOrx4nDataIntegral*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override { return --m_refs; }

  HRESULT Reset() override {
    ++m_resets;
    return S_OK;
  }
  HRESULT Start() override { return E_NOTIMPL; }
  HRESULT Stop() override { return E_NOTIMPL; }
  HRESULT get_Gate(TorvaneOrx4nGateEnum* Val) override {
    if (!Val) return E_POINTER;
    *Val = m_gate;
    return S_OK;
  }
  HRESULT put_Gate(TorvaneOrx4nGateEnum newVal) override {
    m_gate = newVal;
    return S_OK;
  }
  HRESULT get_AutoReset(VARIANT_BOOL* Val) override {
    *Val = m_autoReset;
    return S_OK;
  }
  HRESULT put_AutoReset(VARIANT_BOOL newVal) override {
    m_autoReset = newVal;
    return S_OK;
  }

  int m_resets = 0;

 private:
  ULONG m_refs = 1;
  TorvaneOrx4nGateEnum m_gate = TorvaneOrx4nGateNone;
  VARIANT_BOOL m_autoReset = VARIANT_TRUE;
};

// The function in a slot of an interface pointer's vtable.
template <class Fn>
Fn SlotFunction(void* face, int slot) {
  void** vtable = *static_cast<void***>(face);
  return reinterpret_cast<Fn>(vtable[slot]);
}

TEST(TorvaneOrx4nHeader, CallsThroughTheLibrarySlots) {
  using orx::typelib::FindEntry;
  Integrator object;
  ITorvaneOrx4nDataIntegral* face = &object;
  const auto* reset = FindEntry("ITorvaneOrx4nDataIntegral", "Reset");
  const auto* putGate = FindEntry("ITorvaneOrx4nDataIntegral", "put_Gate");
  const auto* getGate = FindEntry("ITorvaneOrx4nDataIntegral", "get_Gate");
  const auto* queryInterface = FindEntry("ITorvaneOrx4nDataIntegral", "QueryInterface");
  ASSERT_TRUE(reset && putGate && getGate);
  EXPECT_EQ(queryInterface, nullptr);  // IUnknown's members are not entries of the library
  EXPECT_EQ(reset->slot, 3);
  EXPECT_EQ(getGate->slot, 6);
  EXPECT_EQ(putGate->slot, 7);

  using ResetFn = HRESULT (*)(ITorvaneOrx4nDataIntegral*);
  using PutGateFn = HRESULT (*)(ITorvaneOrx4nDataIntegral*, TorvaneOrx4nGateEnum);
  using GetGateFn = HRESULT (*)(ITorvaneOrx4nDataIntegral*, TorvaneOrx4nGateEnum*);
  EXPECT_EQ(SlotFunction<ResetFn>(face, reset->slot)(face), S_OK);
  EXPECT_EQ(object.m_resets, 1);
  EXPECT_EQ(SlotFunction<PutGateFn>(face, putGate->slot)(face, TorvaneOrx4nGateProgramRun), S_OK);
  TorvaneOrx4nGateEnum gate = TorvaneOrx4nGateNone;
  EXPECT_EQ(SlotFunction<GetGateFn>(face, getGate->slot)(face, &gate), S_OK);
  EXPECT_EQ(gate, TorvaneOrx4nGateProgramRun);

  // Slot 0 is QueryInterface, through which the object hands out its face.
  using QueryInterfaceFn = HRESULT (*)(ITorvaneOrx4nDataIntegral*, REFIID, void**);
  void* found = nullptr;
  EXPECT_EQ(SlotFunction<QueryInterfaceFn>(face, 0)(face, IID_ITorvaneOrx4nDataIntegral, &found), S_OK);
  EXPECT_EQ(found, face);
  EXPECT_EQ(SlotFunction<QueryInterfaceFn>(face, 0)(face, IID_ITorvaneOrx4nData, &found), E_NOINTERFACE);
}

}  // namespace

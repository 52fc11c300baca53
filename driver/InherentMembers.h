// The members of the five IVI inherent interfaces on the root: life cycle,
// identity, operation options and utility operations. No member has a
// command, a simulation branch, a series gate or a range check; each runs
// its hook directly, which is CDriver's operation of the same name except
// the three child getters of IIviDriver and two option setters, which are
// the class's own.
//
// The faces are written here by hand because their hooks are CDriver's
// operations; the same bodies serve IIviDriver through ITorvaneOrx4n and
// IIviComponentIdentity through IIviDriverIdentity, so the faces of the
// base interfaces take the interface they implement as a parameter.
#pragma once

#include <array>

#include "framework/member/Face.h"
#include "framework/member/MemberRow.h"
#include "framework/member/MethodBody.h"
#include "framework/node/Driver.h"
#include "include/TorvaneOrx4n.h"

namespace orx::inherent {

using orx::HookKind;
using orx::In;
using orx::InOut;
using orx::MemberKind;
using orx::MemberRow;
using orx::Out;
using orx::SimKind;
inline constexpr InitCheck kInit = kCheckInitialized;
inline constexpr InitCheck kNoInit = kNoInitializedCheck;

// clang-format off
#define ORX_INHERENT_ROW(iface, member, kind, params, init) \
  inline constexpr MemberRow k##iface##_##member{           \
      iface::kIid, #iface, #member, MemberKind::kind, params, init, {}, {}, SimKind::None, "", 0, "", "", HookKind::Own};

#define ORX_P(...) {__VA_ARGS__}
ORX_INHERENT_ROW(IIviDriver, get_DriverOperation, Get, ORX_P(Out<IIviDriverOperation**>("val")), kNoInit)
ORX_INHERENT_ROW(IIviDriver, get_Identity,        Get, ORX_P(Out<IIviDriverIdentity**>("val")),  kNoInit)
ORX_INHERENT_ROW(IIviDriver, get_Utility,         Get, ORX_P(Out<IIviDriverUtility**>("val")),   kNoInit)
ORX_INHERENT_ROW(IIviDriver, Initialize,          Method, ORX_P(In<BSTR>("ResourceName"), In<VARIANT_BOOL>("IdQuery"), In<VARIANT_BOOL>("Reset"), In<BSTR>("OptionString")), kNoInit)
ORX_INHERENT_ROW(IIviDriver, get_Initialized,     Get, ORX_P(Out<VARIANT_BOOL*>("val")),         kNoInit)
ORX_INHERENT_ROW(IIviDriver, Close,               Method, {},                                    kInit)

ORX_INHERENT_ROW(IIviDriverOperation, get_LogicalName,           Get,    ORX_P(Out<BSTR*>("val")),         kInit)
ORX_INHERENT_ROW(IIviDriverOperation, get_IoResourceDescriptor,  Get,    ORX_P(Out<BSTR*>("val")),         kInit)
ORX_INHERENT_ROW(IIviDriverOperation, get_Cache,                 Get,    ORX_P(Out<VARIANT_BOOL*>("val")), kInit)
ORX_INHERENT_ROW(IIviDriverOperation, put_Cache,                 Put,    ORX_P(In<VARIANT_BOOL>("val")),   kInit)
ORX_INHERENT_ROW(IIviDriverOperation, get_InterchangeCheck,      Get,    ORX_P(Out<VARIANT_BOOL*>("val")), kInit)
ORX_INHERENT_ROW(IIviDriverOperation, put_InterchangeCheck,      Put,    ORX_P(In<VARIANT_BOOL>("val")),   kInit)
ORX_INHERENT_ROW(IIviDriverOperation, get_QueryInstrumentStatus, Get,    ORX_P(Out<VARIANT_BOOL*>("val")), kInit)
ORX_INHERENT_ROW(IIviDriverOperation, put_QueryInstrumentStatus, Put,    ORX_P(In<VARIANT_BOOL>("val")),   kInit)
ORX_INHERENT_ROW(IIviDriverOperation, get_RangeCheck,            Get,    ORX_P(Out<VARIANT_BOOL*>("val")), kInit)
ORX_INHERENT_ROW(IIviDriverOperation, put_RangeCheck,            Put,    ORX_P(In<VARIANT_BOOL>("val")),   kInit)
ORX_INHERENT_ROW(IIviDriverOperation, get_RecordCoercions,       Get,    ORX_P(Out<VARIANT_BOOL*>("val")), kInit)
ORX_INHERENT_ROW(IIviDriverOperation, put_RecordCoercions,       Put,    ORX_P(In<VARIANT_BOOL>("val")),   kInit)
ORX_INHERENT_ROW(IIviDriverOperation, get_Simulate,              Get,    ORX_P(Out<VARIANT_BOOL*>("val")), kInit)
ORX_INHERENT_ROW(IIviDriverOperation, put_Simulate,              Put,    ORX_P(In<VARIANT_BOOL>("val")),   kInit)
ORX_INHERENT_ROW(IIviDriverOperation, get_DriverSetup,           Get,    ORX_P(Out<BSTR*>("val")),         kInit)
ORX_INHERENT_ROW(IIviDriverOperation, InvalidateAllAttributes,   Method, {},                               kInit)
ORX_INHERENT_ROW(IIviDriverOperation, ClearInterchangeWarnings,  Method, {},                               kInit)
ORX_INHERENT_ROW(IIviDriverOperation, GetNextInterchangeWarning, Method, ORX_P(Out<BSTR*>("val")),         kInit)
ORX_INHERENT_ROW(IIviDriverOperation, ResetInterchangeCheck,     Method, {},                               kInit)
ORX_INHERENT_ROW(IIviDriverOperation, GetNextCoercionRecord,     Method, ORX_P(Out<BSTR*>("val")),         kInit)

ORX_INHERENT_ROW(IIviComponentIdentity, get_Description, Get, ORX_P(Out<BSTR*>("val")), kNoInit)
ORX_INHERENT_ROW(IIviComponentIdentity, get_Revision,    Get, ORX_P(Out<BSTR*>("val")), kNoInit)
ORX_INHERENT_ROW(IIviComponentIdentity, get_Vendor,      Get, ORX_P(Out<BSTR*>("val")), kNoInit)

ORX_INHERENT_ROW(IIviDriverIdentity, get_InstrumentManufacturer,     Get, ORX_P(Out<BSTR*>("val")),    kInit)
ORX_INHERENT_ROW(IIviDriverIdentity, get_InstrumentModel,            Get, ORX_P(Out<BSTR*>("val")),    kInit)
ORX_INHERENT_ROW(IIviDriverIdentity, get_InstrumentFirmwareRevision, Get, ORX_P(Out<BSTR*>("val")),    kInit)
ORX_INHERENT_ROW(IIviDriverIdentity, get_Identifier,                 Get, ORX_P(Out<BSTR*>("val")),    kNoInit)
ORX_INHERENT_ROW(IIviDriverIdentity, get_SupportedInstrumentModels,  Get, ORX_P(Out<BSTR*>("val")),    kNoInit)
ORX_INHERENT_ROW(IIviDriverIdentity, get_SpecificationMajorVersion,  Get, ORX_P(Out<int32_t*>("val")), kNoInit)
ORX_INHERENT_ROW(IIviDriverIdentity, get_SpecificationMinorVersion,  Get, ORX_P(Out<int32_t*>("val")), kNoInit)
ORX_INHERENT_ROW(IIviDriverIdentity, get_GroupCapabilities,          Get, ORX_P(Out<BSTR*>("val")),    kInit)

ORX_INHERENT_ROW(IIviDriverUtility, Reset,             Method, {}, kInit)
ORX_INHERENT_ROW(IIviDriverUtility, ResetWithDefaults, Method, {}, kInit)
ORX_INHERENT_ROW(IIviDriverUtility, Disable,           Method, {}, kInit)
ORX_INHERENT_ROW(IIviDriverUtility, SelfTest,          Method, ORX_P(InOut<int32_t*>("TestResult"), InOut<BSTR*>("TestMessage")), kInit)
ORX_INHERENT_ROW(IIviDriverUtility, ErrorQuery,        Method, ORX_P(InOut<int32_t*>("ErrorCode"), InOut<BSTR*>("ErrorMessage")), kInit)
ORX_INHERENT_ROW(IIviDriverUtility, LockObject,        Method, {}, kInit)
ORX_INHERENT_ROW(IIviDriverUtility, UnlockObject,      Method, {}, kInit)
#undef ORX_P
#undef ORX_INHERENT_ROW

inline constexpr const MemberRow* kRows[] = {
    &kIIviDriver_get_DriverOperation, &kIIviDriver_get_Identity, &kIIviDriver_get_Utility, &kIIviDriver_Initialize,
    &kIIviDriver_get_Initialized, &kIIviDriver_Close,
    &kIIviDriverOperation_get_LogicalName, &kIIviDriverOperation_get_IoResourceDescriptor,
    &kIIviDriverOperation_get_Cache, &kIIviDriverOperation_put_Cache,
    &kIIviDriverOperation_get_InterchangeCheck, &kIIviDriverOperation_put_InterchangeCheck,
    &kIIviDriverOperation_get_QueryInstrumentStatus, &kIIviDriverOperation_put_QueryInstrumentStatus,
    &kIIviDriverOperation_get_RangeCheck, &kIIviDriverOperation_put_RangeCheck,
    &kIIviDriverOperation_get_RecordCoercions, &kIIviDriverOperation_put_RecordCoercions,
    &kIIviDriverOperation_get_Simulate, &kIIviDriverOperation_put_Simulate, &kIIviDriverOperation_get_DriverSetup,
    &kIIviDriverOperation_InvalidateAllAttributes, &kIIviDriverOperation_ClearInterchangeWarnings,
    &kIIviDriverOperation_GetNextInterchangeWarning, &kIIviDriverOperation_ResetInterchangeCheck,
    &kIIviDriverOperation_GetNextCoercionRecord,
    &kIIviComponentIdentity_get_Description, &kIIviComponentIdentity_get_Revision, &kIIviComponentIdentity_get_Vendor,
    &kIIviDriverIdentity_get_InstrumentManufacturer, &kIIviDriverIdentity_get_InstrumentModel,
    &kIIviDriverIdentity_get_InstrumentFirmwareRevision, &kIIviDriverIdentity_get_Identifier,
    &kIIviDriverIdentity_get_SupportedInstrumentModels, &kIIviDriverIdentity_get_SpecificationMajorVersion,
    &kIIviDriverIdentity_get_SpecificationMinorVersion, &kIIviDriverIdentity_get_GroupCapabilities,
    &kIIviDriverUtility_Reset, &kIIviDriverUtility_ResetWithDefaults, &kIIviDriverUtility_Disable,
    &kIIviDriverUtility_SelfTest, &kIIviDriverUtility_ErrorQuery, &kIIviDriverUtility_LockObject,
    &kIIviDriverUtility_UnlockObject,
};
inline constexpr RowTable kRowTable{"inherent", kRows};
// clang-format on

// The forwarder of a member whose hook is CDriver's operation of the same name.
#define ORX_INHERENT(iface, member, ...) \
  orx::RunMember<k##iface##_##member, &CDriver::member>(this->Self() __VA_OPT__(, ) __VA_ARGS__)
// ... and of one whose hook is the class's own.
#define ORX_OWN(iface, hook, member, ...) \
  orx::RunMember<k##iface##_##member, &T::hook##_##member>(this->Self() __VA_OPT__(, ) __VA_ARGS__)

// One forwarder a line, as the rows above.
// clang-format off
template <class T, class I = IIviDriver>
class CFaceIviDriver : public CFace<T, I> {
 public:
  using ComInterfaces = FaceInterfacesWithBase<I, IIviDriver>;
  HRESULT get_DriverOperation(IIviDriverOperation** val) override { return ORX_OWN(IIviDriver, IviDriver, get_DriverOperation, val); }
  HRESULT get_Identity(IIviDriverIdentity** val) override { return ORX_OWN(IIviDriver, IviDriver, get_Identity, val); }
  HRESULT get_Utility(IIviDriverUtility** val) override { return ORX_OWN(IIviDriver, IviDriver, get_Utility, val); }
  HRESULT Initialize(BSTR ResourceName, VARIANT_BOOL IdQuery, VARIANT_BOOL Reset, BSTR OptionString) override {
    return ORX_INHERENT(IIviDriver, Initialize, ResourceName, IdQuery, Reset, OptionString);
  }
  HRESULT get_Initialized(VARIANT_BOOL* val) override { return ORX_INHERENT(IIviDriver, get_Initialized, val); }
  HRESULT Close() override { return ORX_INHERENT(IIviDriver, Close); }

 protected:
  ~CFaceIviDriver() = default;
};

template <class T>
class CFaceIviDriverOperation : public CFace<T, IIviDriverOperation> {
 public:
  HRESULT get_LogicalName(BSTR* val) override { return ORX_INHERENT(IIviDriverOperation, get_LogicalName, val); }
  HRESULT get_IoResourceDescriptor(BSTR* val) override { return ORX_INHERENT(IIviDriverOperation, get_IoResourceDescriptor, val); }
  HRESULT get_Cache(VARIANT_BOOL* val) override { return ORX_INHERENT(IIviDriverOperation, get_Cache, val); }
  HRESULT put_Cache(VARIANT_BOOL val) override { return ORX_INHERENT(IIviDriverOperation, put_Cache, val); }
  HRESULT get_InterchangeCheck(VARIANT_BOOL* val) override { return ORX_INHERENT(IIviDriverOperation, get_InterchangeCheck, val); }
  HRESULT put_InterchangeCheck(VARIANT_BOOL val) override { return ORX_INHERENT(IIviDriverOperation, put_InterchangeCheck, val); }
  HRESULT get_QueryInstrumentStatus(VARIANT_BOOL* val) override { return ORX_INHERENT(IIviDriverOperation, get_QueryInstrumentStatus, val); }
  HRESULT put_QueryInstrumentStatus(VARIANT_BOOL val) override { return ORX_INHERENT(IIviDriverOperation, put_QueryInstrumentStatus, val); }
  HRESULT get_RangeCheck(VARIANT_BOOL* val) override { return ORX_INHERENT(IIviDriverOperation, get_RangeCheck, val); }
  HRESULT put_RangeCheck(VARIANT_BOOL val) override { return ORX_OWN(IIviDriverOperation, IviDriverOperation, put_RangeCheck, val); }
  HRESULT get_RecordCoercions(VARIANT_BOOL* val) override { return ORX_INHERENT(IIviDriverOperation, get_RecordCoercions, val); }
  HRESULT put_RecordCoercions(VARIANT_BOOL val) override { return ORX_OWN(IIviDriverOperation, IviDriverOperation, put_RecordCoercions, val); }
  HRESULT get_Simulate(VARIANT_BOOL* val) override { return ORX_INHERENT(IIviDriverOperation, get_Simulate, val); }
  HRESULT put_Simulate(VARIANT_BOOL val) override { return ORX_INHERENT(IIviDriverOperation, put_Simulate, val); }
  HRESULT get_DriverSetup(BSTR* val) override { return ORX_INHERENT(IIviDriverOperation, get_DriverSetup, val); }
  HRESULT InvalidateAllAttributes() override { return ORX_INHERENT(IIviDriverOperation, InvalidateAllAttributes); }
  HRESULT ClearInterchangeWarnings() override { return ORX_INHERENT(IIviDriverOperation, ClearInterchangeWarnings); }
  HRESULT GetNextInterchangeWarning(BSTR* val) override { return ORX_INHERENT(IIviDriverOperation, GetNextInterchangeWarning, val); }
  HRESULT ResetInterchangeCheck() override { return ORX_INHERENT(IIviDriverOperation, ResetInterchangeCheck); }
  HRESULT GetNextCoercionRecord(BSTR* val) override { return ORX_INHERENT(IIviDriverOperation, GetNextCoercionRecord, val); }

 protected:
  ~CFaceIviDriverOperation() = default;
};

template <class T, class I = IIviComponentIdentity>
class CFaceIviComponentIdentity : public CFace<T, I> {
 public:
  using ComInterfaces = FaceInterfacesWithBase<I, IIviComponentIdentity>;
  HRESULT get_Description(BSTR* val) override { return ORX_INHERENT(IIviComponentIdentity, get_Description, val); }
  HRESULT get_Revision(BSTR* val) override { return ORX_INHERENT(IIviComponentIdentity, get_Revision, val); }
  HRESULT get_Vendor(BSTR* val) override { return ORX_INHERENT(IIviComponentIdentity, get_Vendor, val); }

 protected:
  ~CFaceIviComponentIdentity() = default;
};

template <class T>
class CFaceIviDriverIdentity : public CFaceIviComponentIdentity<T, IIviDriverIdentity> {
 public:
  HRESULT get_InstrumentManufacturer(BSTR* val) override { return ORX_INHERENT(IIviDriverIdentity, get_InstrumentManufacturer, val); }
  HRESULT get_InstrumentModel(BSTR* val) override { return ORX_INHERENT(IIviDriverIdentity, get_InstrumentModel, val); }
  HRESULT get_InstrumentFirmwareRevision(BSTR* val) override { return ORX_INHERENT(IIviDriverIdentity, get_InstrumentFirmwareRevision, val); }
  HRESULT get_Identifier(BSTR* val) override { return ORX_INHERENT(IIviDriverIdentity, get_Identifier, val); }
  HRESULT get_SupportedInstrumentModels(BSTR* val) override { return ORX_INHERENT(IIviDriverIdentity, get_SupportedInstrumentModels, val); }
  HRESULT get_SpecificationMajorVersion(int32_t* val) override { return ORX_INHERENT(IIviDriverIdentity, get_SpecificationMajorVersion, val); }
  HRESULT get_SpecificationMinorVersion(int32_t* val) override { return ORX_INHERENT(IIviDriverIdentity, get_SpecificationMinorVersion, val); }
  HRESULT get_GroupCapabilities(BSTR* val) override { return ORX_INHERENT(IIviDriverIdentity, get_GroupCapabilities, val); }

 protected:
  ~CFaceIviDriverIdentity() = default;
};

template <class T>
class CFaceIviDriverUtility : public CFace<T, IIviDriverUtility> {
 public:
  HRESULT Reset() override { return ORX_INHERENT(IIviDriverUtility, Reset); }
  HRESULT ResetWithDefaults() override { return ORX_INHERENT(IIviDriverUtility, ResetWithDefaults); }
  HRESULT Disable() override { return ORX_INHERENT(IIviDriverUtility, Disable); }
  HRESULT SelfTest(int32_t* TestResult, BSTR* TestMessage) override { return ORX_INHERENT(IIviDriverUtility, SelfTest, TestResult, TestMessage); }
  HRESULT ErrorQuery(int32_t* ErrorCode, BSTR* ErrorMessage) override { return ORX_INHERENT(IIviDriverUtility, ErrorQuery, ErrorCode, ErrorMessage); }
  HRESULT LockObject() override { return ORX_INHERENT(IIviDriverUtility, LockObject); }
  HRESULT UnlockObject() override { return ORX_INHERENT(IIviDriverUtility, UnlockObject); }

 protected:
  ~CFaceIviDriverUtility() = default;
};

// clang-format on

#undef ORX_INHERENT
#undef ORX_OWN

}  // namespace orx::inherent

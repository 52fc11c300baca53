// The members of the five IVI inherent interfaces on the root.
//
// Every one is Own: its hook is CDriver's operation of the same name, except the three child getters of
// IIviDriver and two option setters, which are the class's own. The life-cycle members, the child getters and
// the identity of the driver itself answer without an initialised driver, since a client reads them before
// Initialize and after Close.
//
// The faces are written here by hand because their hooks are CDriver's operations; the same bodies serve
// IIviDriver through ITorvaneOrx4n and IIviComponentIdentity through IIviDriverIdentity, so the faces of the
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
using orx::MemberRow;

// clang-format off

inline constexpr RowsOf kDriver           {"IIviDriver"};
// Each RowsOf carries the name of one interface, and the rows declared from it below belong to
// that interface. kComponentIdentity and kDriverIdentity stay two separate groups even though one
// face class, CFaceIviDriverIdentity, answers both sets of members.
inline constexpr RowsOf kDriverOperation  {"IIviDriverOperation"};
inline constexpr RowsOf kComponentIdentity{"IIviComponentIdentity"};
inline constexpr RowsOf kDriverIdentity   {"IIviDriverIdentity"};
inline constexpr RowsOf kDriverUtility    {"IIviDriverUtility"};

// Of the six IIviDriver rows, only Close has no NoInit mark. So closing is not among the members
// that answer before Initialize, while the three child getters, Initialize and get_Initialized
// are.
inline constexpr MemberRow kIIviDriver_get_DriverOperation                    = kDriver.Row("get_DriverOperation")                   .NoInit();
inline constexpr MemberRow kIIviDriver_get_Identity                           = kDriver.Row("get_Identity")                          .NoInit();
inline constexpr MemberRow kIIviDriver_get_Utility                            = kDriver.Row("get_Utility")                           .NoInit();
// Initialize carries NoInit because it is the call that first makes the driver initialised, so a
// fresh driver reaches it through this row.
inline constexpr MemberRow kIIviDriver_Initialize                             = kDriver.Row("Initialize")                            .NoInit();
inline constexpr MemberRow kIIviDriver_get_Initialized                        = kDriver.Row("get_Initialized")                       .NoInit();
inline constexpr MemberRow kIIviDriver_Close                                  = kDriver.Row("Close");

// None of the twenty IIviDriverOperation rows carries a mark, the option getters and setters
// included. Each one is declared as a plain row.
inline constexpr MemberRow kIIviDriverOperation_get_LogicalName               = kDriverOperation.Row("get_LogicalName");
inline constexpr MemberRow kIIviDriverOperation_get_IoResourceDescriptor      = kDriverOperation.Row("get_IoResourceDescriptor");
inline constexpr MemberRow kIIviDriverOperation_get_Cache                     = kDriverOperation.Row("get_Cache");
inline constexpr MemberRow kIIviDriverOperation_put_Cache                     = kDriverOperation.Row("put_Cache");
inline constexpr MemberRow kIIviDriverOperation_get_InterchangeCheck          = kDriverOperation.Row("get_InterchangeCheck");
inline constexpr MemberRow kIIviDriverOperation_put_InterchangeCheck          = kDriverOperation.Row("put_InterchangeCheck");
inline constexpr MemberRow kIIviDriverOperation_get_QueryInstrumentStatus     = kDriverOperation.Row("get_QueryInstrumentStatus");
inline constexpr MemberRow kIIviDriverOperation_put_QueryInstrumentStatus     = kDriverOperation.Row("put_QueryInstrumentStatus");
inline constexpr MemberRow kIIviDriverOperation_get_RangeCheck                = kDriverOperation.Row("get_RangeCheck");
inline constexpr MemberRow kIIviDriverOperation_put_RangeCheck                = kDriverOperation.Row("put_RangeCheck");
inline constexpr MemberRow kIIviDriverOperation_get_RecordCoercions           = kDriverOperation.Row("get_RecordCoercions");
inline constexpr MemberRow kIIviDriverOperation_put_RecordCoercions           = kDriverOperation.Row("put_RecordCoercions");
inline constexpr MemberRow kIIviDriverOperation_get_Simulate                  = kDriverOperation.Row("get_Simulate");
inline constexpr MemberRow kIIviDriverOperation_put_Simulate                  = kDriverOperation.Row("put_Simulate");
inline constexpr MemberRow kIIviDriverOperation_get_DriverSetup               = kDriverOperation.Row("get_DriverSetup");
inline constexpr MemberRow kIIviDriverOperation_InvalidateAllAttributes       = kDriverOperation.Row("InvalidateAllAttributes");
inline constexpr MemberRow kIIviDriverOperation_ClearInterchangeWarnings      = kDriverOperation.Row("ClearInterchangeWarnings");
inline constexpr MemberRow kIIviDriverOperation_GetNextInterchangeWarning     = kDriverOperation.Row("GetNextInterchangeWarning");
inline constexpr MemberRow kIIviDriverOperation_ResetInterchangeCheck         = kDriverOperation.Row("ResetInterchangeCheck");
inline constexpr MemberRow kIIviDriverOperation_GetNextCoercionRecord         = kDriverOperation.Row("GetNextCoercionRecord");

// The driver's own description, revision and vendor are NoInit. These three rows also serve
// IIviDriverIdentity, since CFaceIviDriverIdentity inherits their forwarders rather than declaring
// rows of its own for them.
inline constexpr MemberRow kIIviComponentIdentity_get_Description             = kComponentIdentity.Row("get_Description")            .NoInit();
inline constexpr MemberRow kIIviComponentIdentity_get_Revision                = kComponentIdentity.Row("get_Revision")               .NoInit();
inline constexpr MemberRow kIIviComponentIdentity_get_Vendor                  = kComponentIdentity.Row("get_Vendor")                 .NoInit();

// The instrument's manufacturer, model and firmware revision have no NoInit mark, and neither has
// get_GroupCapabilities below. The driver's identifier, supported models and specification
// versions do carry the mark.
inline constexpr MemberRow kIIviDriverIdentity_get_InstrumentManufacturer     = kDriverIdentity.Row("get_InstrumentManufacturer");
inline constexpr MemberRow kIIviDriverIdentity_get_InstrumentModel            = kDriverIdentity.Row("get_InstrumentModel");
inline constexpr MemberRow kIIviDriverIdentity_get_InstrumentFirmwareRevision = kDriverIdentity.Row("get_InstrumentFirmwareRevision");
inline constexpr MemberRow kIIviDriverIdentity_get_Identifier                 = kDriverIdentity.Row("get_Identifier")                .NoInit();
inline constexpr MemberRow kIIviDriverIdentity_get_SupportedInstrumentModels  = kDriverIdentity.Row("get_SupportedInstrumentModels") .NoInit();
inline constexpr MemberRow kIIviDriverIdentity_get_SpecificationMajorVersion  = kDriverIdentity.Row("get_SpecificationMajorVersion") .NoInit();
inline constexpr MemberRow kIIviDriverIdentity_get_SpecificationMinorVersion  = kDriverIdentity.Row("get_SpecificationMinorVersion") .NoInit();
inline constexpr MemberRow kIIviDriverIdentity_get_GroupCapabilities          = kDriverIdentity.Row("get_GroupCapabilities");

// No IIviDriverUtility row carries NoInit, and that includes LockObject and UnlockObject.
inline constexpr MemberRow kIIviDriverUtility_Reset                           = kDriverUtility.Row("Reset");
inline constexpr MemberRow kIIviDriverUtility_ResetWithDefaults               = kDriverUtility.Row("ResetWithDefaults");
inline constexpr MemberRow kIIviDriverUtility_Disable                         = kDriverUtility.Row("Disable");
inline constexpr MemberRow kIIviDriverUtility_SelfTest                        = kDriverUtility.Row("SelfTest");
inline constexpr MemberRow kIIviDriverUtility_ErrorQuery                      = kDriverUtility.Row("ErrorQuery");
inline constexpr MemberRow kIIviDriverUtility_LockObject                      = kDriverUtility.Row("LockObject");
inline constexpr MemberRow kIIviDriverUtility_UnlockObject                    = kDriverUtility.Row("UnlockObject");

// kRows lists all 44 rows above once each, grouped in declaration order. kRowTable is built from
// this array alone, so a row that is declared above but left out here is not in the table.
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
// The table is named "inherent", beside the "data" table that DataMembers.h builds the same way
// from its own kRows.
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
  // ORX_OWN(IIviDriver, IviDriver, get_DriverOperation, val) expands to
  // orx::RunMember<kIIviDriver_get_DriverOperation,
  // &T::IviDriver_get_DriverOperation>(this->Self(), val). The row is found by pasting the
  // interface and member names together, so renaming a row variable breaks this line at compile
  // time, and T must supply IviDriver_get_DriverOperation.
  HRESULT get_DriverOperation(IIviDriverOperation** val) override { return ORX_OWN(IIviDriver, IviDriver, get_DriverOperation, val); }
  HRESULT get_Identity(IIviDriverIdentity** val) override { return ORX_OWN(IIviDriver, IviDriver, get_Identity, val); }
  HRESULT get_Utility(IIviDriverUtility** val) override { return ORX_OWN(IIviDriver, IviDriver, get_Utility, val); }
  // Initialize's four arguments are forwarded after this->Self() in the order the interface
  // declares them. __VA_OPT__ inserts the separating comma only when arguments follow.
  HRESULT Initialize(BSTR ResourceName, VARIANT_BOOL IdQuery, VARIANT_BOOL Reset, BSTR OptionString) override {
    return ORX_INHERENT(IIviDriver, Initialize, ResourceName, IdQuery, Reset, OptionString);
  }
  HRESULT get_Initialized(VARIANT_BOOL* val) override { return ORX_INHERENT(IIviDriver, get_Initialized, val); }
  // With no arguments the macro expands to orx::RunMember<kIIviDriver_Close,
  // &CDriver::Close>(this->Self()), and the __VA_OPT__ comma drops out.
  HRESULT Close() override { return ORX_INHERENT(IIviDriver, Close); }

 protected:
  // The destructor is protected, so a face cannot be deleted through a pointer to it; only a class
  // derived from it can end the object's life.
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
  // put_RangeCheck goes to T::IviDriverOperation_put_RangeCheck rather than to CDriver, while
  // get_RangeCheck above still reads through CDriver::get_RangeCheck. Setting and reading this
  // option therefore take different hooks.
  HRESULT put_RangeCheck(VARIANT_BOOL val) override { return ORX_OWN(IIviDriverOperation, IviDriverOperation, put_RangeCheck, val); }
  HRESULT get_RecordCoercions(VARIANT_BOOL* val) override { return ORX_INHERENT(IIviDriverOperation, get_RecordCoercions, val); }
  // put_RecordCoercions is the second setter routed to T's hook,
  // T::IviDriverOperation_put_RecordCoercions. These two are the only ORX_OWN calls in this face.
  HRESULT put_RecordCoercions(VARIANT_BOOL val) override { return ORX_OWN(IIviDriverOperation, IviDriverOperation, put_RecordCoercions, val); }
  HRESULT get_Simulate(VARIANT_BOOL* val) override { return ORX_INHERENT(IIviDriverOperation, get_Simulate, val); }
  // Unlike the two setters above, put_Simulate stays with CDriver's operation of the same name.
  HRESULT put_Simulate(VARIANT_BOOL val) override { return ORX_INHERENT(IIviDriverOperation, put_Simulate, val); }
  HRESULT get_DriverSetup(BSTR* val) override { return ORX_INHERENT(IIviDriverOperation, get_DriverSetup, val); }
  HRESULT InvalidateAllAttributes() override { return ORX_INHERENT(IIviDriverOperation, InvalidateAllAttributes); }
  HRESULT ClearInterchangeWarnings() override { return ORX_INHERENT(IIviDriverOperation, ClearInterchangeWarnings); }
  // GetNextInterchangeWarning and GetNextCoercionRecord each fill one BSTR through val per call.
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
  // The destructor is protected here as well, since CFaceIviDriverIdentity derives from this face
  // and ends its life through the object built on top of it.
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
  // The two specification versions come back as int32_t through val, not as text like the other
  // identity getters.
  HRESULT get_SpecificationMajorVersion(int32_t* val) override { return ORX_INHERENT(IIviDriverIdentity, get_SpecificationMajorVersion, val); }
  HRESULT get_SpecificationMinorVersion(int32_t* val) override { return ORX_INHERENT(IIviDriverIdentity, get_SpecificationMinorVersion, val); }
  HRESULT get_GroupCapabilities(BSTR* val) override { return ORX_INHERENT(IIviDriverIdentity, get_GroupCapabilities, val); }

 protected:
  ~CFaceIviDriverIdentity() = default;
};

// Like the operation face, this face takes only T and implements IIviDriverUtility directly.
template <class T>
class CFaceIviDriverUtility : public CFace<T, IIviDriverUtility> {
 public:
  HRESULT Reset() override { return ORX_INHERENT(IIviDriverUtility, Reset); }
  HRESULT ResetWithDefaults() override { return ORX_INHERENT(IIviDriverUtility, ResetWithDefaults); }
  HRESULT Disable() override { return ORX_INHERENT(IIviDriverUtility, Disable); }
  // SelfTest passes both out-pointers, the result code and then the message, to CDriver::SelfTest
  // in the order the interface declares them. ErrorQuery below does the same with its code and
  // message.
  HRESULT SelfTest(int32_t* TestResult, BSTR* TestMessage) override { return ORX_INHERENT(IIviDriverUtility, SelfTest, TestResult, TestMessage); }
  HRESULT ErrorQuery(int32_t* ErrorCode, BSTR* ErrorMessage) override { return ORX_INHERENT(IIviDriverUtility, ErrorQuery, ErrorCode, ErrorMessage); }
  // LockObject and UnlockObject forward separately, each call its own RunMember run. Nothing in
  // this face pairs them.
  HRESULT LockObject() override { return ORX_INHERENT(IIviDriverUtility, LockObject); }
  HRESULT UnlockObject() override { return ORX_INHERENT(IIviDriverUtility, UnlockObject); }

 protected:
  // The protected destructor matches the other faces, so the utility face is never deleted on its
  // own.
  ~CFaceIviDriverUtility() = default;
};

// clang-format on

#undef ORX_INHERENT
#undef ORX_OWN

}  // namespace orx::inherent

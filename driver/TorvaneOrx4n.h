// TorvaneOrx4n: the driver's creatable COM class and the root of its node
// tree, one object per driver session.
//
// It is the framework's CDriver made into a COM object with thirteen faces
// (the IVI inherent interfaces and the driver's own root interfaces), an
// ISupportErrorInfo face and an IProvideClassInfo2 face. Every member of
// every face runs the generic method body on this one object; the rows live
// one file per group of interfaces (the *Members.h files below), the hooks
// that are the class's own are declared here and written beside their rows
// (the *Members.cpp files).
//
// Its I/O session is the VISA-COM session that CDriver embeds, which lives
// and dies with the object; the session opens at Initialize and closes at
// Close. Nothing in creation talks to an instrument.
#pragma once

#include <array>
#include <span>
#include <string>

#include "driver/DataMembers.h"
#include "driver/InherentMembers.h"
#include "driver/InputsMembers.h"
#include "driver/ProtectionSenseTriggerMembers.h"
#include "driver/SystemMembers.h"
#include "framework/member/LibraryFaces.h"
#include "framework/member/SupportErrorInfoFace.h"
#include "framework/node/NodeObject.h"
#include "include/TorvaneOrx4n.h"
#include "io/visacom/VisaComSession.h"
#include "platform/com/ClassInfo.h"
#include "platform/com/ErrorInfo.h"

class TorvaneOrx4n;

namespace orx {

// Every row table of the root class, one per row file.
inline constexpr RowTable kRootRowTables[] = {
    inherent::kRowTable, inputs::kRowTable, data::kRowTable, protectionSenseTrigger::kRowTable,
    system::kRowTable,
};

// Makes the input nodes of a driver: the input layer hands its factory to the
// module, which gives it to the driver layer, so the driver never includes
// the input class.
using InputFactory = CNode* (*)();
void SetInputFactory(InputFactory factory) noexcept;

}  // namespace orx

// The class's faces, as written (not as the formatter would lay them out).
// They make the COM map, in this order: ISupportErrorInfo first (the
// object's identity), IProvideClassInfo and IProvideClassInfo2, ITorvaneOrx4n
// and IIviDriver through it, IIviDriverOperation, IIviDriverIdentity and
// IIviComponentIdentity through it, IIviDriverUtility, then the six root
// interfaces. No IDispatch.
// clang-format off
class TorvaneOrx4n
    : public _Driver<TorvaneOrx4n, CSupportErrorInfoFace<TorvaneOrx4n>, com::ProvideClassInfo2Impl<TorvaneOrx4n>,
                     orx::faces::ITorvaneOrx4n<TorvaneOrx4n, orx::inherent::CFaceIviDriver<TorvaneOrx4n, ITorvaneOrx4n>>,
                     orx::inherent::CFaceIviDriverOperation<TorvaneOrx4n>,
                     orx::inherent::CFaceIviDriverIdentity<TorvaneOrx4n>,
                     orx::inherent::CFaceIviDriverUtility<TorvaneOrx4n>,
                     orx::faces::ITorvaneOrx4nSystem<TorvaneOrx4n>, orx::faces::ITorvaneOrx4nInputs<TorvaneOrx4n>,
                     orx::faces::ITorvaneOrx4nData<TorvaneOrx4n>,
                     orx::faces::ITorvaneOrx4nDataIntegral<TorvaneOrx4n>,
                     orx::faces::ITorvaneOrx4nProtection<TorvaneOrx4n>,
                     orx::faces::ITorvaneOrx4nSense<TorvaneOrx4n>, orx::faces::ITorvaneOrx4nTrigger<TorvaneOrx4n>> {
  // clang-format on
 public:
  TorvaneOrx4n();
  ~TorvaneOrx4n() override;

  // --- What the faces and the object base ask of the class ---

  static constexpr std::span<const orx::RowTable> RowTables() { return orx::kRootRowTables; }
  com::ClassInfoCache& ClassInfo() noexcept;

  // --- What the class gives the framework ---

  const std::string& GetClassName() override { return StaticClassName(); }
  const CRepCapInfo* const* GetRepCapTable() override;
  HRESULT OnInitialize() override { return S_OK; }
  HRESULT OnClose() override { return S_OK; }
  HRESULT OnFinalConstruct() override { return S_OK; }
  void OnFinalRelease() override {}

  // "TorvaneOrx4n".
  static const std::string& StaticClassName();
  // The repeated capability of the inputs, "TorvaneOrx4nInput".
  static const CRepCapInfo& InputRepCapDescriptor();

  // --- Own hooks of the IVI inherent interfaces (TorvaneOrx4n.cpp) ---

  // A face of this object, AddRef'd.
  [[nodiscard]] HRESULT IviDriver_get_DriverOperation(IIviDriverOperation** val);
  [[nodiscard]] HRESULT IviDriver_get_Identity(IIviDriverIdentity** val);
  [[nodiscard]] HRESULT IviDriver_get_Utility(IIviDriverUtility** val);
  [[nodiscard]] HRESULT IviDriverOperation_put_RangeCheck(VARIANT_BOOL val);
  [[nodiscard]] HRESULT IviDriverOperation_put_RecordCoercions(VARIANT_BOOL val);

  // --- Own hooks of ITorvaneOrx4n and ITorvaneOrx4nInputs (InputsMembers.cpp) ---

  // Each a face of this object, AddRef'd. (Inside the class an interface's
  // bare name is its face's; the hooks take the interfaces themselves.)
  [[nodiscard]] HRESULT TorvaneOrx4n_get_System(::ITorvaneOrx4nSystem** val);
  [[nodiscard]] HRESULT TorvaneOrx4n_get_Inputs(::ITorvaneOrx4nInputs** val);
  [[nodiscard]] HRESULT TorvaneOrx4n_get_Data(::ITorvaneOrx4nData** val);
  [[nodiscard]] HRESULT TorvaneOrx4n_get_Protection(::ITorvaneOrx4nProtection** val);
  [[nodiscard]] HRESULT TorvaneOrx4n_get_Sense(::ITorvaneOrx4nSense** val);
  [[nodiscard]] HRESULT TorvaneOrx4n_get_Trigger(::ITorvaneOrx4nTrigger** val);
  // The number of inputs.
  [[nodiscard]] HRESULT Inputs_get_Count(int32_t* val);
  // The client name of the input at the 1-based Index.
  [[nodiscard]] HRESULT Inputs_get_Name(int32_t Index, BSTR* val);
  // The input a name stands for: "" for the only input, a virtual name of
  // the configuration, or an instance name, compared without regard to case.
  [[nodiscard]] HRESULT Inputs_get_Item(BSTR Name, ::ITorvaneOrx4nInput** val);

  // --- Own hooks of ITorvaneOrx4nData (DataMembers.cpp) ---

  [[nodiscard]] HRESULT Data_SetDataFormat(SAFEARRAY** DataFromat);
  [[nodiscard]] HRESULT Data_Remove(SAFEARRAY** Data);
  [[nodiscard]] HRESULT Data_get_Integral(::ITorvaneOrx4nDataIntegral** val);

  // --- Own hooks of ITorvaneOrx4nSystem (SystemMembers.cpp) ---

  [[nodiscard]] HRESULT System_ReadBytes(SAFEARRAY** Val);
  [[nodiscard]] HRESULT System_ReadString(BSTR* Val);
  [[nodiscard]] HRESULT System_WriteBytes(SAFEARRAY** Buffer, int64_t* Val);
  [[nodiscard]] HRESULT System_WriteString(BSTR Data);
  [[nodiscard]] HRESULT System_get_IOTimeout(int32_t* Val);
  [[nodiscard]] HRESULT System_put_IOTimeout(int32_t newVal);
  [[nodiscard]] HRESULT System_get_DirectIO(IFormattedIO488** Val);

 protected:
  // Initialize's nested reset and the restoring of the options run the
  // members' own bodies, each a call of its own on this object.
  [[nodiscard]] HRESULT CallUtilityReset() override;
  [[nodiscard]] HRESULT CallOptionSetter(COperationOption option, VARIANT_BOOL value) override;
  // A driver that closes itself when its clients let go runs IIviDriver::Close.
  [[nodiscard]] HRESULT CallClose() override;

 private:
  // A face of this object for I, AddRef'd into *val.
  template <class I>
  HRESULT HandOut(I** val) {
    return QueryInterface(I::kIid, reinterpret_cast<void**>(val));
  }
};

namespace orx {

// Makes a TorvaneOrx4n object (aggregated when outer is given) and hands out
// riid: what the module's class object calls.
[[nodiscard]] HRESULT CreateTorvaneOrx4n(IUnknown* outer, REFIID riid, void** ppv) noexcept;

}  // namespace orx

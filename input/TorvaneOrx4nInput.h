// TorvaneOrx4nInput: one load input of the instrument, the driver's only
// repeated capability ("Input"; the instruments of the family have one,
// "Input1").
//
// It is the framework's CRepCap made into a COM object with thirteen faces
// and an ISupportErrorInfo face. Clients never create it: the driver makes
// one per input while it initialises, through the factory that the module
// hands to the driver layer (orx::SetInputFactory), and clients reach it
// through ITorvaneOrx4nInputs::get_Item. Every member of every face runs the
// generic method body on this one object; the rows live one file per group
// of members (the *Members.h files below), and the hooks that are the class's
// own are all declared here and written beside their rows (*Members.cpp).
//
// The input has no session, trace log, call-context stack, flags or reporter
// of its own: while it is in its driver's tree it uses the driver's; once
// Close has released it, a client that still holds it gets NotInitialized (12) from
// every member that needs an initialised input, and no driver is touched.
// While a client holds the input, the input holds its driver, which stays
// open (CDriver::CloseUnheld closes a driver that nothing but its tree holds).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "framework/member/LibraryFaces.h"
#include "framework/member/SupportErrorInfoFace.h"
#include "framework/node/NodeObject.h"
#include "include/TorvaneOrx4n.h"
#include "input/ArbitraryMembers.h"
#include "input/ChildMembers.h"
#include "input/ConductanceMembers.h"
#include "input/CurrentMembers.h"
#include "input/FunctionMembers.h"
#include "input/InputFactory.h"
#include "input/LevelMembers.h"
#include "input/MeasurementMembers.h"
#include "input/MemoryMembers.h"
#include "input/PowerVoltageMembers.h"
#include "input/ProgramProtectionMembers.h"
#include "input/ProgramSettingsMembers.h"
#include "input/ProgramsMembers.h"
#include "input/PulseSineMembers.h"
#include "input/StepMembers.h"
#include "input/StepTriggerMembers.h"
#include "platform/com/ErrorInfo.h"

class IIoSession;

namespace orx {

// Every row table of the input class, one per row file.
inline constexpr RowTable kInputRowTables[] = {
    input::child::kRowTable,           input::function::kRowTable,     input::level::kRowTable,
    input::measurement::kRowTable,     input::arbitrary::kRowTable,    input::conductance::kRowTable,
    input::current::kRowTable,         input::powervoltage::kRowTable, input::programprotection::kRowTable,
    input::programsettings::kRowTable, input::programs::kRowTable,     input::step::kRowTable,
    input::steptrigger::kRowTable,     input::pulsesine::kRowTable,    input::memory::kRowTable,
};

}  // namespace orx

// The faces make the COM map, in this order: ISupportErrorInfo first (the
// object's identity), then the thirteen interfaces. No IDispatch, no
// IProvideClassInfo. Error information: S_OK for the thirteen, S_FALSE for
// any other IID.
class TorvaneOrx4nInput : public _RepCap<TorvaneOrx4nInput, CSupportErrorInfoFace<TorvaneOrx4nInput>,
                                         orx::faces::ITorvaneOrx4nInput<TorvaneOrx4nInput>,
                                         orx::faces::ITorvaneOrx4nPulse<TorvaneOrx4nInput>,
                                         orx::faces::ITorvaneOrx4nMemory<TorvaneOrx4nInput>,
                                         orx::faces::ITorvaneOrx4nPrograms<TorvaneOrx4nInput>,
                                         orx::faces::ITorvaneOrx4nProgram<TorvaneOrx4nInput>,
                                         orx::faces::ITorvaneOrx4nStep<TorvaneOrx4nInput>,
                                         orx::faces::ITorvaneOrx4nStepTrigger<TorvaneOrx4nInput>,
                                         orx::faces::ITorvaneOrx4nSine<TorvaneOrx4nInput>,
                                         orx::faces::ITorvaneOrx4nInputConductance<TorvaneOrx4nInput>,
                                         orx::faces::ITorvaneOrx4nInputCurrent<TorvaneOrx4nInput>,
                                         orx::faces::ITorvaneOrx4nInputPower<TorvaneOrx4nInput>,
                                         orx::faces::ITorvaneOrx4nInputVoltage<TorvaneOrx4nInput>,
                                         orx::faces::ITorvaneOrx4nInputArbitary<TorvaneOrx4nInput>> {
 public:
  TorvaneOrx4nInput() = default;
  ~TorvaneOrx4nInput() override = default;

  // --- What the faces and the object base ask of the class ---

  static constexpr std::span<const orx::RowTable> RowTables() { return orx::kInputRowTables; }

  // --- What the class gives the framework ---

  const std::string& GetClassName() override { return StaticClassName(); }
  // Empty: nothing repeats below an input.
  const CRepCapInfo* const* GetRepCapTable() override;
  // The tree is built: the input's own state starts afresh.
  [[nodiscard]] HRESULT OnInitialize() override { return ResetState(); }
  [[nodiscard]] HRESULT OnClose() override { return S_OK; }

  // "TorvaneOrx4nInput", the key of the driver's collection of inputs.
  static const std::string& StaticClassName();
  // ProgramNumber -1, CutoffTimer 0, SelectedStep 0. No I/O.
  [[nodiscard]] HRESULT ResetState();
  // The driver's I/O session (the IIoSession face of its embedded VISA-COM
  // session), through which the own hooks make their exchanges; null while
  // the input is in no tree.
  IIoSession* GetVisaComSession();

  // --- The input's own state, kept in the object only ---

  // The value of ITorvaneOrx4nInput::CutoffTimer (ms).
  int32_t CutoffTimer = 0;
  // The program number that ITorvaneOrx4nPrograms::QueryExecutionState reports.
  int32_t ProgramNumber = -1;
  // The step chosen by ITorvaneOrx4nStep::Select, which the step and step
  // trigger members address; 0: none.
  int32_t SelectedStep = 0;

  // --- Own hooks ---
  //
  // One per member whose row says Own, named after the interface without
  // "ITorvaneOrx4n" and the member, with the member's parameters (inside the
  // class an interface's bare name is its face's, so interfaces are written
  // with "::"). A hook declared here whose row is not written yet is never
  // called.

  // ITorvaneOrx4nInput: function, enable and cut-off (FunctionMembers.cpp).
  [[nodiscard]] HRESULT Input_get_Enabled(VARIANT_BOOL* val);
  [[nodiscard]] HRESULT Input_put_Enabled(VARIANT_BOOL val);
  [[nodiscard]] HRESULT Input_get_Function(TorvaneOrx4nFunctionEnum* val);
  [[nodiscard]] HRESULT Input_put_Function(TorvaneOrx4nFunctionEnum val);
  [[nodiscard]] HRESULT Input_get_CutoffTimer(int32_t* val);
  [[nodiscard]] HRESULT Input_put_CutoffTimer(int32_t val);

  // ITorvaneOrx4nInput: measurements and state (MeasurementMembers.cpp).
  [[nodiscard]] HRESULT Input_Measure(TorvaneOrx4nMeasurementEnum Type, double* Value);
  [[nodiscard]] HRESULT Input_QueryState(TorvaneOrx4nInputStateEnum Item, VARIANT_BOOL* State);
  [[nodiscard]] HRESULT Input_FetchAll(SAFEARRAY** Value);
  [[nodiscard]] HRESULT Input_MeasureAll(SAFEARRAY** Value);
  [[nodiscard]] HRESULT Input_ReadAll(SAFEARRAY** Value);
  [[nodiscard]] HRESULT Input_Read(TorvaneOrx4nMeasurementEnum Type, double* Value);
  [[nodiscard]] HRESULT Input_Fetch(TorvaneOrx4nMeasurementEnum Type, double* Value);

  // Child getters (ChildMembers.cpp): each a face of this object, AddRef'd.
  [[nodiscard]] HRESULT Input_get_Pulse(::ITorvaneOrx4nPulse** val);
  [[nodiscard]] HRESULT Input_get_Memory(::ITorvaneOrx4nMemory** val);
  [[nodiscard]] HRESULT Input_get_Programs(::ITorvaneOrx4nPrograms** val);
  [[nodiscard]] HRESULT Input_get_Sine(::ITorvaneOrx4nSine** val);
  [[nodiscard]] HRESULT Input_get_Conductance(::ITorvaneOrx4nInputConductance** val);
  [[nodiscard]] HRESULT Input_get_Current(::ITorvaneOrx4nInputCurrent** val);
  [[nodiscard]] HRESULT Input_get_Power(::ITorvaneOrx4nInputPower** val);
  [[nodiscard]] HRESULT Input_get_Voltage(::ITorvaneOrx4nInputVoltage** val);
  [[nodiscard]] HRESULT Input_get_Arbitary(::ITorvaneOrx4nInputArbitary** val);
  [[nodiscard]] HRESULT Programs_get_Program(::ITorvaneOrx4nProgram** val);
  [[nodiscard]] HRESULT Program_get_Step(::ITorvaneOrx4nStep** val);
  [[nodiscard]] HRESULT Step_get_StepTrigger(::ITorvaneOrx4nStepTrigger** val);

  // ITorvaneOrx4nPulse and ITorvaneOrx4nSine (PulseSineMembers.cpp).
  [[nodiscard]] HRESULT Pulse_get_Enabled(VARIANT_BOOL* val);
  [[nodiscard]] HRESULT Pulse_put_Enabled(VARIANT_BOOL val);
  [[nodiscard]] HRESULT Pulse_ConfigureCurrentPulse(double Value1, double Value2, double Frequency,
                                                    double DutyCycle);
  [[nodiscard]] HRESULT Pulse_ConfigureConductancePulse(double Value1, double Value2, double Frequency,
                                                        double DutyCycle);
  [[nodiscard]] HRESULT Sine_get_Enabled(VARIANT_BOOL* val);
  [[nodiscard]] HRESULT Sine_put_Enabled(VARIANT_BOOL val);
  [[nodiscard]] HRESULT Sine_ConfigureCurrentSine(double Value1, double Frequency, double Amplitude);

  // ITorvaneOrx4nPrograms, ITorvaneOrx4nStep and ITorvaneOrx4nStepTrigger
  // (ProgramsMembers.cpp, StepMembers.cpp, StepTriggerMembers.cpp).
  [[nodiscard]] HRESULT Programs_get_Count(int32_t* val);
  [[nodiscard]] HRESULT Programs_QueryExecutionState(TorvaneOrx4nExecutionStateEnum* State,
                                                     int32_t* ProgramNo, int32_t* StepNo, int32_t* LoopCount);
  [[nodiscard]] HRESULT Programs_Create(BSTR Name);
  [[nodiscard]] HRESULT Programs_Delete(BSTR Name);
  [[nodiscard]] HRESULT Programs_Select(BSTR Name);
  [[nodiscard]] HRESULT Programs_Rename(BSTR NewName);
  [[nodiscard]] HRESULT Step_Select(int32_t StepNumber);
  [[nodiscard]] HRESULT Step_get_Enabled(VARIANT_BOOL* val);
  [[nodiscard]] HRESULT Step_put_Enabled(VARIANT_BOOL val);
  [[nodiscard]] HRESULT Step_get_Ramp(VARIANT_BOOL* val);
  [[nodiscard]] HRESULT Step_put_Ramp(VARIANT_BOOL val);
  [[nodiscard]] HRESULT Step_get_Time(double* val);
  [[nodiscard]] HRESULT Step_put_Time(double val);
  [[nodiscard]] HRESULT Step_get_SlewRate(double* val);
  [[nodiscard]] HRESULT Step_put_SlewRate(double val);
  [[nodiscard]] HRESULT Step_get_Value(double* val);
  [[nodiscard]] HRESULT Step_put_Value(double val);
  [[nodiscard]] HRESULT Step_get_Transient(TorvaneOrx4nTransientEnum* val);
  [[nodiscard]] HRESULT Step_put_Transient(TorvaneOrx4nTransientEnum val);
  [[nodiscard]] HRESULT StepTrigger_QueryWait(VARIANT_BOOL* Immediate, VARIANT_BOOL* SoftwareTrigger,
                                              VARIANT_BOOL* TriggerInput, VARIANT_BOOL* Digital2,
                                              VARIANT_BOOL* MutualSync);
  [[nodiscard]] HRESULT StepTrigger_QueryGenerate(VARIANT_BOOL* TriggerOutput, VARIANT_BOOL* Digital0,
                                                  VARIANT_BOOL* Digital1, VARIANT_BOOL* Digital2,
                                                  VARIANT_BOOL* TALink);
  [[nodiscard]] HRESULT StepTrigger_ConfigureGenerate(VARIANT_BOOL TriggerOutput, VARIANT_BOOL Digital0,
                                                      VARIANT_BOOL Digital1, VARIANT_BOOL Digital2,
                                                      VARIANT_BOOL TALink);
  [[nodiscard]] HRESULT StepTrigger_ConfigureWaitImmediate();
  [[nodiscard]] HRESULT StepTrigger_ConfigureWaitSoftwareTrig();
  [[nodiscard]] HRESULT StepTrigger_ConfigureWaitExternal(VARIANT_BOOL TriggerInput, VARIANT_BOOL Digital2,
                                                          VARIANT_BOOL MutualSync);

  // ITorvaneOrx4nInputCurrent (CurrentMembers.cpp).
  [[nodiscard]] HRESULT InputCurrent_get_Range(TorvaneOrx4nRangeTypeEnum* val);
  [[nodiscard]] HRESULT InputCurrent_put_Range(TorvaneOrx4nRangeTypeEnum val);
  [[nodiscard]] HRESULT InputCurrent_get_SoftStartTime(double* val);
  [[nodiscard]] HRESULT InputCurrent_put_SoftStartTime(double val);

  // ITorvaneOrx4nInputArbitary (ArbitraryMembers.cpp).
  [[nodiscard]] HRESULT InputArbitary_SetData(SAFEARRAY** Data);
  [[nodiscard]] HRESULT InputArbitary_GetData(SAFEARRAY** Data);

 private:
  // A face of this object for I, AddRef'd into *val.
  template <class I>
  HRESULT HandOut(I** val) {
    return QueryInterface(I::kIid, reinterpret_cast<void**>(val));
  }
};

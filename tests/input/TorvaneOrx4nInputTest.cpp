// The input class TorvaneOrx4nInput as a client sees it: its faces and COM
// identity, error-information support, the child getters and the model gate
// of get_Sine, and the state it starts each session with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "InputFixture.h"
#include "driver/TorvaneOrx4n.h"
#include "input/TorvaneOrx4nInput.h"
#include "io/engine/IoInterfaces.h"
#include "platform/com/ClassInfo.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Guid.h"
#include "support/HResults.h"
#include "support/RowCheck.h"

namespace {

using com::ComPtr;
using inputtest::Identity;
using inputtest::References;
using orxtest::FailsWith;
using orxtest::HexHr;

using orxtest::kModelNotSupported;
using orxtest::kNullPointer;

// The thirteen interfaces of the class, in the order of its COM map.
const IID kInterfaces[] = {
    ITorvaneOrx4nInput::kIid,         ITorvaneOrx4nPulse::kIid,      ITorvaneOrx4nMemory::kIid,
    ITorvaneOrx4nPrograms::kIid,      ITorvaneOrx4nProgram::kIid,    ITorvaneOrx4nStep::kIid,
    ITorvaneOrx4nStepTrigger::kIid,   ITorvaneOrx4nSine::kIid,       ITorvaneOrx4nInputConductance::kIid,
    ITorvaneOrx4nInputCurrent::kIid,  ITorvaneOrx4nInputPower::kIid, ITorvaneOrx4nInputVoltage::kIid,
    ITorvaneOrx4nInputArbitary::kIid,
};

// The rows of the child getters hold what the compiler cannot check.
TEST(InputChildRows, EveryRowHolds) {
  const orx::RowTable tables[] = {orx::input::child::kRowTable};
  EXPECT_THAT(orx::CheckRowTables(tables), ::testing::IsEmpty());
}

// The driver keeps its inputs under the input class's name, which it cannot
// ask the input layer for.
TEST(InputClassName, IsTheKeyOfTheDriversCollection) {
  EXPECT_EQ(TorvaneOrx4nInput::StaticClassName(), "TorvaneOrx4nInput");
  EXPECT_EQ(TorvaneOrx4n::InputRepCapDescriptor().className, TorvaneOrx4nInput::StaticClassName());
}

class InputClassTest : public inputtest::InputFixture {
 protected:
  // The face iid of the input, without a reference of its own; null when refused.
  void* Query(IUnknown* object, REFIID iid) {
    void* face = reinterpret_cast<void*>(1);
    const HRESULT hr = object->QueryInterface(iid, &face);
    if (hr != S_OK) {
      EXPECT_EQ(face, nullptr);
      return nullptr;
    }
    static_cast<IUnknown*>(face)->Release();
    return face;
  }
};

TEST_F(InputClassTest, EveryFaceOfTheMapLeadsBackToOneIdentity) {
  ASSERT_EQ(InitializeSimulated(), S_OK);
  ComPtr<ITorvaneOrx4nInput> input = Input();
  void* identity = Identity(input.Get());
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(identity, Query(input.Get(), IID_ISupportErrorInfo));
  for (const IID& iid : kInterfaces) {
    SCOPED_TRACE(com::FormatGuid(iid));
    auto* face = static_cast<IUnknown*>(Query(input.Get(), iid));
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(Identity(face), identity);
    // Every face answers for every other.
    for (const IID& other : kInterfaces) EXPECT_EQ(Query(face, other), Query(input.Get(), other));
  }
  // The input is not the driver: none of the driver's interfaces, and no
  // IDispatch or class information.
  for (const IID& iid : {ITorvaneOrx4n::kIid, ITorvaneOrx4nInputs::kIid, IIviDriver::kIid, IID_IDispatch,
                         IID_IProvideClassInfo, IID_IProvideClassInfo2}) {
    SCOPED_TRACE(com::FormatGuid(iid));
    EXPECT_EQ(Query(input.Get(), iid), nullptr);
  }
  EXPECT_EQ(HexHr(input->QueryInterface(ITorvaneOrx4nPulse::kIid, nullptr)), HexHr(E_POINTER));
}

TEST_F(InputClassTest, ErrorInformationIsAnnouncedForTheThirteenInterfacesOnly) {
  ASSERT_EQ(InitializeSimulated(), S_OK);
  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(Input()->QueryInterface(IID_ISupportErrorInfo,
                                    reinterpret_cast<void**>(support.ReleaseAndGetAddressOf())),
            S_OK);
  for (const IID& iid : kInterfaces) {
    SCOPED_TRACE(com::FormatGuid(iid));
    EXPECT_EQ(HexHr(support->InterfaceSupportsErrorInfo(iid)), HexHr(S_OK));
  }
  for (const IID& iid :
       {IID_IUnknown, IID_ISupportErrorInfo, ITorvaneOrx4n::kIid, ITorvaneOrx4nInputs::kIid}) {
    SCOPED_TRACE(com::FormatGuid(iid));
    EXPECT_EQ(HexHr(support->InterfaceSupportsErrorInfo(iid)), HexHr(S_FALSE));
  }
}

// The COM map the faces make: the identity first, then the thirteen in
// order; error information is announced on every row but the first.
TEST_F(InputClassTest, TheFacesMakeTheComMapInOrder) {
  std::vector<std::string> map;
  for (const com::InterfaceEntry& row : TorvaneOrx4nInput::Map()) map.push_back(com::FormatGuid(*row.iid));
  std::vector<std::string> want = {com::FormatGuid(IID_ISupportErrorInfo)};
  for (const IID& iid : kInterfaces) want.push_back(com::FormatGuid(iid));
  EXPECT_THAT(map, ::testing::ElementsAreArray(want));

  ASSERT_EQ(InitializeSimulated(), S_OK);
  ComPtr<ITorvaneOrx4nInput> input = Input();
  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(input.As(&support), S_OK);
  for (const com::InterfaceEntry& row : TorvaneOrx4nInput::Map()) {
    SCOPED_TRACE(com::FormatGuid(*row.iid));
    EXPECT_NE(Query(input.Get(), *row.iid), nullptr);
    EXPECT_EQ(HexHr(support->InterfaceSupportsErrorInfo(*row.iid)),
              HexHr(*row.iid == IID_ISupportErrorInfo ? S_FALSE : S_OK));
  }
  EXPECT_EQ(HexHr(support->InterfaceSupportsErrorInfo(ITorvaneOrx4nData::kIid)), HexHr(S_FALSE));
}

// One child getter: its member name, the interface it hands out, and the call
// on the input's faces.
struct ChildGetter {
  const char* member;
  IID iid;
  std::function<HRESULT(ITorvaneOrx4nInput*, void**)> get;
};

template <class Face, class I>
std::function<HRESULT(ITorvaneOrx4nInput*, void**)> On(HRESULT (Face::*get)(I**)) {
  return [get](ITorvaneOrx4nInput* input, void** out) {
    ComPtr<Face> face;
    const HRESULT hr =
        input->QueryInterface(Face::kIid, reinterpret_cast<void**>(face.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) return hr;
    return (face.Get()->*get)(reinterpret_cast<I**>(out));
  };
}

const std::vector<ChildGetter>& ChildGetters() {
  static const std::vector<ChildGetter> getters = {
      {"get_Pulse", ITorvaneOrx4nPulse::kIid, On(&ITorvaneOrx4nInput::get_Pulse)},
      {"get_Memory", ITorvaneOrx4nMemory::kIid, On(&ITorvaneOrx4nInput::get_Memory)},
      {"get_Programs", ITorvaneOrx4nPrograms::kIid, On(&ITorvaneOrx4nInput::get_Programs)},
      {"get_Sine", ITorvaneOrx4nSine::kIid, On(&ITorvaneOrx4nInput::get_Sine)},
      {"get_Conductance", ITorvaneOrx4nInputConductance::kIid, On(&ITorvaneOrx4nInput::get_Conductance)},
      {"get_Current", ITorvaneOrx4nInputCurrent::kIid, On(&ITorvaneOrx4nInput::get_Current)},
      {"get_Power", ITorvaneOrx4nInputPower::kIid, On(&ITorvaneOrx4nInput::get_Power)},
      {"get_Voltage", ITorvaneOrx4nInputVoltage::kIid, On(&ITorvaneOrx4nInput::get_Voltage)},
      {"get_Arbitary", ITorvaneOrx4nInputArbitary::kIid, On(&ITorvaneOrx4nInput::get_Arbitary)},
      {"get_Program", ITorvaneOrx4nProgram::kIid, On(&ITorvaneOrx4nPrograms::get_Program)},
      {"get_Step", ITorvaneOrx4nStep::kIid, On(&ITorvaneOrx4nProgram::get_Step)},
      {"get_StepTrigger", ITorvaneOrx4nStepTrigger::kIid, On(&ITorvaneOrx4nStep::get_StepTrigger)},
  };
  return getters;
}

// A getter called twice gives the same face of the same object, one
// reference each; letting go of both leaves the input as the driver holds it.
TEST_F(InputClassTest, AChildGetterHandsOutAFaceOfTheSameObjectWithOneReferenceEachTime) {
  ASSERT_EQ(InitializeSimulated("Simulate=true, DriverSetup=Model=ORX650NT"), S_OK);
  ComPtr<ITorvaneOrx4nInput> input = Input();
  const ULONG held = References(input.Get());
  for (const ChildGetter& getter : ChildGetters()) {
    SCOPED_TRACE(getter.member);
    IUnknown* first = nullptr;
    IUnknown* second = nullptr;
    ASSERT_EQ(HexHr(getter.get(input.Get(), reinterpret_cast<void**>(&first))), HexHr(S_OK));
    EXPECT_EQ(References(input.Get()), held + 1);
    ASSERT_EQ(HexHr(getter.get(input.Get(), reinterpret_cast<void**>(&second))), HexHr(S_OK));
    EXPECT_EQ(References(input.Get()), held + 2);
    EXPECT_EQ(first, second);
    EXPECT_EQ(static_cast<void*>(first), Query(input.Get(), getter.iid));
    EXPECT_EQ(Identity(first), Identity(input.Get()));
    first->Release();
    second->Release();
    EXPECT_EQ(References(input.Get()), held);
  }
}

TEST_F(InputClassTest, AChildGetterRefusesANullValue) {
  ASSERT_EQ(InitializeSimulated("Simulate=true, DriverSetup=Model=ORX650NT"), S_OK);
  ComPtr<ITorvaneOrx4nInput> input = Input();
  for (const ChildGetter& getter : ChildGetters()) {
    SCOPED_TRACE(getter.member);
    EXPECT_THAT(getter.get(input.Get(), nullptr),
                FailsWith(kNullPointer, std::string("TorvaneOrx4n: Null pointer passed for method '") +
                                            getter.member + "', parameter 'val'."));
  }
}

// The sine function is missing on the 4N series: get_Sine is refused there,
// whatever the simulation, while every other getter answers.
TEST_F(InputClassTest, TheSineFaceIsRefusedOnModelsOfThe4NSeries) {
  const struct {
    const char* options;
    bool hasSine;
  } cases[] = {
      {"Simulate=true", false},  // the default model of simulation, ORX130N
      {"Simulate=true, DriverSetup=Model=ORX880N", false},
      {"Simulate=true, DriverSetup=Model=ORX9100NR", true},
      {"Simulate=true, DriverSetup=Model=ORX650NT", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(InitializeSimulated(c.options), S_OK);
    ComPtr<ITorvaneOrx4nInput> input = Input();
    ComPtr<ITorvaneOrx4nSine> sine;
    const HRESULT hr = input->get_Sine(sine.ReleaseAndGetAddressOf());
    if (c.hasSine) {
      EXPECT_EQ(HexHr(hr), HexHr(S_OK));
      EXPECT_NE(sine.Get(), nullptr);
    } else {
      EXPECT_THAT(hr, FailsWith(kModelNotSupported,
                                "TorvaneOrx4n: Instrument model does not support this feature: get_Sine."));
      EXPECT_EQ(sine.Get(), nullptr);
    }
    ComPtr<ITorvaneOrx4nPulse> pulse;
    EXPECT_EQ(input->get_Pulse(pulse.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(driver->Close(), S_OK);
  }
}

// Each session's input starts with no program number, no cut-off timer and no
// step; a reset of the driver leaves what the input holds.
TEST_F(InputClassTest, EachSessionStartsTheInputsOwnStateAfresh) {
  ASSERT_EQ(InitializeSimulated(), S_OK);
  ComPtr<ITorvaneOrx4nInput> input = Input();
  TorvaneOrx4nInput* object = Object(input.Get());
  EXPECT_EQ(object->ProgramNumber, -1);
  EXPECT_EQ(object->CutoffTimer, 0);
  EXPECT_EQ(object->SelectedStep, 0);
  object->CutoffTimer = 100;
  object->SelectedStep = 3;
  ComPtr<IIviDriverUtility> utility = Face<IIviDriverUtility>();
  ASSERT_EQ(utility->Reset(), S_OK);
  EXPECT_EQ(object->CutoffTimer, 100);
  EXPECT_EQ(object->SelectedStep, 3);
  ASSERT_EQ(driver->Close(), S_OK);
  ASSERT_EQ(InitializeSimulated(), S_OK);
  TorvaneOrx4nInput* next = Object(Input().Get());
  EXPECT_EQ(next->ProgramNumber, -1);
  EXPECT_EQ(next->CutoffTimer, 0);
  EXPECT_EQ(next->SelectedStep, 0);
}

// The own hooks talk through the driver's embedded VISA-COM session, which the
// input reaches only while it is in the driver's tree.
TEST_F(InputClassTest, TheInputsSessionIsTheDriversWhileItIsInTheTree) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  ComPtr<ITorvaneOrx4nInput> input = Input();
  TorvaneOrx4nInput* object = Object(input.Get());
  auto* root = static_cast<TorvaneOrx4n*>(driver);
  IIoSession* session = object->GetVisaComSession();
  EXPECT_EQ(session, static_cast<IIoSession*>(&root->GetVisaComSession()));
  std::string reply;
  ASSERT_EQ(session->QueryString("INP:SHOR?", &reply, -2), S_OK);
  EXPECT_EQ(reply, "0");
  ASSERT_EQ(driver->Close(), S_OK);
  EXPECT_EQ(object->GetVisaComSession(), nullptr);
}

}  // namespace

// The member harness (support/MemberHarness.h) on the driver's input, and the
// input's tables of properties, one per group; each test file that holds a
// table defines its function.
//
//   class ProgramTest : public inputtest::InputMembers {};
//   TEST_F(ProgramTest, EveryPropertyWhileSimulating) { WhileSimulating(ProgramSettings()); }
#pragma once

#include <string>
#include <vector>

#include "InputFixture.h"
#include "support/MemberHarness.h"

namespace inputtest {

using orxtest::k4N;
using orxtest::k4NR;
using orxtest::k4NT;
using orxtest::k4NTModel;
using orxtest::kNone;
using orxtest::kNoSimulation;
using orxtest::kSeriesModels;
using orxtest::kSimulated;
using orxtest::PropertyCase;
using orxtest::ReplyCase;
using orxtest::SeriesModel;
using orxtest::Unlisted;

}  // namespace inputtest

// The harness on the input is instantiated once, in InputMembers.cpp.
extern template class orxtest::MemberHarness<inputtest::InputFixture>;

namespace inputtest {

class InputMembers : public orxtest::MemberHarness<InputFixture> {
 protected:
  com::ComPtr<IUnknown> Owner() override { return com::ComPtr<IUnknown>(Input().Get()); }

  // The face F of the driver's input, AddRef'd.
  template <class F>
  com::ComPtr<F> InputFace() {
    com::ComPtr<F> face;
    com::ComPtr<ITorvaneOrx4nInput> input = Input();
    if (input) {
      EXPECT_EQ(input->QueryInterface(F::kIid, reinterpret_cast<void**>(face.ReleaseAndGetAddressOf())),
                S_OK);
    }
    return face;
  }

  // Initialises on the simulator over TCP, posing as a 4NT model, with
  // instrument-status checking on; then sends `setup` as it stands.
  void InitializeOn4NT(const std::vector<std::string>& setup = {}) {
    StartSimulator({.model = k4NTModel.model});
    ASSERT_EQ(InitializeOnSimulator(false, false, "QueryInstrStatus=true"), S_OK);
    for (const std::string& message : setup) SendDirect(message);
    Sync();
  }
};

// The tables of the input's properties, in each interface's order.
const std::vector<PropertyCase>& LevelSettings();
const std::vector<PropertyCase>& ConductanceSettings();
const std::vector<PropertyCase>& CurrentSettings();
const std::vector<PropertyCase>& PowerVoltageSettings();
const std::vector<PropertyCase>& ProgramSettings();
const std::vector<PropertyCase>& ProgramProtectionSettings();
const std::vector<PropertyCase>& PulseSineSettings();

}  // namespace inputtest

// How long an input and its driver live, as a client holds and releases
// them: an input held across Close answers without its driver, an input that
// a client still holds keeps its driver open, and once nothing holds either
// the connection closes and both objects go. The driver and the instrument
// are the real ones: the instrument simulator over TCP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "InputFixture.h"
#include "framework/member/MethodBody.h"
#include "input/TorvaneOrx4nInput.h"
#include "platform/com/Object.h"
#include "support/HResults.h"

namespace {

using com::ComPtr;
using orxtest::FailsWith;
using orxtest::HexHr;
using ::testing::ElementsAre;

using orxtest::kNotInitialized;
constexpr const char* kNotInitializedText =
    "TorvaneOrx4n: A connection to the instrument has not been established.";

// The input's voltage level: a member that needs an initialised input and
// asks the instrument, as the input's settings do.
HRESULT Probe(ITorvaneOrx4nInput* input, double* value) {
  return input->get_VoltageLevel(value);
}

class InputLifetimeTest : public inputtest::InputFixture {
 protected:
  // Lets go of the client's driver reference.
  void ReleaseDriver() {
    driver->Release();
    driver = nullptr;
  }
  // Waits a while for the simulator to see its client go.
  std::size_t ConnectionsLeft() {
    for (int i = 0; i < 200 && server->OpenConnections() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return server->OpenConnections();
  }
};

// The input is out of the tree after Close; a member that needs an
// initialised input answers message 12 for the input's own interface, and
// none reaches the driver, which is gone by then.
TEST_F(InputLifetimeTest, AnInputHeldAcrossCloseAnswersWithoutItsDriver) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  ComPtr<ITorvaneOrx4nInput> input = Input();
  double level = -1;
  ASSERT_EQ(Probe(input.Get(), &level), S_OK);
  EXPECT_GT(level, 0);
  ASSERT_EQ(driver->Close(), S_OK);
  ReleaseDriver();  // nothing holds the driver now: it is freed
  ForgetTranscript();

  level = -1;
  EXPECT_THAT(Probe(input.Get(), &level), FailsWith(kNotInitialized, kNotInitializedText));
  EXPECT_EQ(level, -1);  // refused before the value is touched
  const orxtest::ErrorRecord error = orxtest::TakeError();
  EXPECT_TRUE(error.present);
  EXPECT_EQ(error.iid, ITorvaneOrx4nInput::kIid);
  EXPECT_EQ(error.description, kNotInitializedText);

  // The child getters need nothing of the driver and still answer; the model
  // gate of get_Sine refuses nothing without a driver.
  ComPtr<ITorvaneOrx4nPulse> pulse;
  EXPECT_EQ(input->get_Pulse(pulse.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<ITorvaneOrx4nSine> sine;
  EXPECT_EQ(input->get_Sine(sine.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(static_cast<TorvaneOrx4nInput*>(input.Get())->GetVisaComSession(), nullptr);
  EXPECT_TRUE(Sent().empty());
  pulse = nullptr;
  sine = nullptr;
  input = nullptr;
  EXPECT_EQ(com::ModuleLockCount(), 0u);
}

// A client that keeps only the input keeps the driver open and
// initialised; once it lets go of the input too, the driver closes itself.
TEST_F(InputLifetimeTest, AnInputAloneKeepsItsDriverOpenUntilItIsReleased) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  ComPtr<ITorvaneOrx4nInput> input = Input();
  ReleaseDriver();
  ForgetTranscript();

  double level = -1;
  EXPECT_EQ(Probe(input.Get(), &level), S_OK);
  EXPECT_GT(level, 0);
  EXPECT_THAT(Sent(), ElementsAre(":VOLT?"));
  EXPECT_EQ(server->OpenConnections(), 1u);

  input = nullptr;
  EXPECT_EQ(com::ModuleLockCount(), 0u);  // neither object is alive
  EXPECT_EQ(ConnectionsLeft(), 0u);
}

// Whichever the client lets go of last, the connection closes then and not
// before, and nothing is left alive.
TEST_F(InputLifetimeTest, TheLastReleaseClosesTheConnectionInEitherOrder) {
  for (const bool inputLast : {true, false}) {
    SCOPED_TRACE(inputLast ? "input released last" : "driver released last");
    if (!driver) {
      ASSERT_EQ(orx::CreateTorvaneOrx4n(nullptr, ITorvaneOrx4n::kIid, reinterpret_cast<void**>(&driver)),
                S_OK);
    }
    ASSERT_EQ(InitializeOnSimulator(), S_OK);
    ComPtr<ITorvaneOrx4nInput> input = Input();
    ComPtr<ITorvaneOrx4nPulse> pulse;
    ASSERT_EQ(input->get_Pulse(pulse.ReleaseAndGetAddressOf()), S_OK);
    input = nullptr;  // the pulse face holds the input just as well
    if (inputLast) {
      ReleaseDriver();
      double level = -1;
      ComPtr<ITorvaneOrx4nInput> again;
      ASSERT_EQ(pulse->QueryInterface(ITorvaneOrx4nInput::kIid,
                                      reinterpret_cast<void**>(again.ReleaseAndGetAddressOf())),
                S_OK);
      EXPECT_EQ(Probe(again.Get(), &level), S_OK);
      EXPECT_EQ(server->OpenConnections(), 1u);
      again = nullptr;
      pulse = nullptr;
    } else {
      pulse = nullptr;
      EXPECT_EQ(server->OpenConnections(), 1u);
      ReleaseDriver();
    }
    EXPECT_EQ(com::ModuleLockCount(), 0u);
    EXPECT_EQ(ConnectionsLeft(), 0u);
  }
}

}  // namespace

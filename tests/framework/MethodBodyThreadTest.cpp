// Member bodies of the root and of an input on two threads at once, through
// the driver's VISA-COM session to the simulator over TCP: each get reads the
// reply to its own query, and each enum conversion uses the keyword table of
// its own member (the gate's words on the root, the range's on the input;
// either table refuses the other's values and replies).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "BodyTestRows.h"
#include "LifecycleTestSupport.h"
#include "framework/member/MethodBody.h"
#include "tools/simulator/Server.h"

namespace {

using namespace bodytest;
using orx::RunMember;

constexpr int kRounds = 150;

class MethodBodyThreads : public lifetest::LifeFixture {
 protected:
  void SetUp() override {
    LifeFixture::SetUp();
    driver->ownSession = false;
    server = std::make_unique<orx::sim::Server>(
        orx::sim::ServerOptions{.idleTimeout = std::chrono::milliseconds(0)});
    std::string error;
    ASSERT_TRUE(server->Start(error)) << error;
    resource = "TCPIP::127.0.0.1::" + std::to_string(server->Port()) + "::SOCKET";
  }
  void TearDown() override {
    LifeFixture::TearDown();
    server->Stop();
  }

  std::unique_ptr<orx::sim::Server> server;
  std::string resource;
};

TEST_F(MethodBodyThreads, ARootCallAndAnInputCallNeverCrossRepliesOrKeywordTables) {
  ASSERT_EQ(driver->InitializeCall(resource, true, false, ""), S_OK);
  lifetest::LifeInput* input = driver->Input();
  ASSERT_NE(input, nullptr);
  std::atomic<int> rootFailures{0};
  std::atomic<int> inputFailures{0};

  std::thread root([&] {
    const TorvaneOrx4nGateEnum gates[] = {TorvaneOrx4nGateLoadOn, TorvaneOrx4nGateProgramRun,
                                          TorvaneOrx4nGateNone};
    for (int i = 0; i < kRounds; ++i) {
      const TorvaneOrx4nGateEnum gate = gates[i % 3];
      TorvaneOrx4nGateEnum back = TorvaneOrx4nGateNone;
      if (RunMember<kGatePut>(*driver, gate) != S_OK || RunMember<kGateGet>(*driver, &back) != S_OK ||
          back != gate)
        ++rootFailures;
    }
  });
  std::thread other([&] {
    const TorvaneOrx4nRangeTypeEnum ranges[] = {TorvaneOrx4nRangeTypeHigh, TorvaneOrx4nRangeTypeLow};
    for (int i = 0; i < kRounds; ++i) {
      const TorvaneOrx4nRangeTypeEnum range = ranges[i % 2];
      TorvaneOrx4nRangeTypeEnum back = TorvaneOrx4nRangeTypeMedium;
      if (RunMember<kCurrentRangePut>(*input, range) != S_OK ||
          RunMember<kCurrentRangeGet>(*input, &back) != S_OK || back != range)
        ++inputFailures;
    }
  });
  root.join();
  other.join();

  EXPECT_EQ(rootFailures.load(), 0);
  EXPECT_EQ(inputFailures.load(), 0);
  EXPECT_EQ(driver->GetCallContextStack().Size(), 0u);
  EXPECT_EQ(driver->GetCommandStack().Size(), 0u);
  EXPECT_EQ(input->GetCommandStack().Size(), 0u);
  EXPECT_EQ(input->GetResponseFormatStack().Size(), 0u);
  ASSERT_EQ(driver->CloseCall(), S_OK);
}

}  // namespace

// An input and its driver used and let go of on two threads at once: a call
// on the input that races Close either runs or answers message 12, and two
// clients that drop the driver and the input together leave nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

#include "InputFixture.h"
#include "framework/member/MethodBody.h"
#include "platform/com/Object.h"
#include "support/HResults.h"

namespace {

using com::ComPtr;

using orxtest::kNotInitialized;

class InputLifetimeThreadTest : public inputtest::InputFixture {
 protected:
  void TearDown() override {
    InputFixture::TearDown();
    (void)orxtest::TakeError();
  }
  // A new simulated driver and its input, each held once by the caller; the
  // fixture keeps no driver of its own.
  void Open(ITorvaneOrx4n** root, ITorvaneOrx4nInput** input) {
    if (driver) driver->Release();
    driver = nullptr;
    ASSERT_EQ(orx::CreateTorvaneOrx4n(nullptr, ITorvaneOrx4n::kIid, reinterpret_cast<void**>(&driver)), S_OK);
    ASSERT_EQ(InitializeSimulated(), S_OK);
    *input = Input().Detach();
    *root = std::exchange(driver, nullptr);
  }
};

// A driver's release walks the node tree under the driver's lifetime lock,
// and Close changes the tree under it too: a release racing Close never reads
// a tree that is being torn down.
TEST_F(InputLifetimeThreadTest, ACallRacingCloseEitherRunsOrAnswersNotInitialized) {
  for (int round = 0; round < 100; ++round) {
    ITorvaneOrx4n* root = nullptr;
    ITorvaneOrx4nInput* input = nullptr;
    ASSERT_NO_FATAL_FAILURE(Open(&root, &input));
    std::atomic<bool> go{false};
    std::atomic<int> unexpected{0};
    std::thread user([&] {
      while (!go.load()) {
      }
      for (int i = 0; i < 20; ++i) {
        double level = 0;
        // a setting that needs an initialised input and answers from the cache while simulating
        const HRESULT hr = input->get_VoltageLevel(&level);
        if (hr != S_OK && hr != kNotInitialized) ++unexpected;
      }
    });
    std::thread closer([&] {
      while (!go.load()) {
      }
      (void)root->Close();
      root->Release();
    });
    go = true;
    user.join();
    closer.join();
    EXPECT_EQ(unexpected.load(), 0) << "round " << round;
    input->Release();
    ASSERT_EQ(com::ModuleLockCount(), 0u) << "round " << round;
  }
}

TEST_F(InputLifetimeThreadTest, ConcurrentLastReleasesOfTheDriverAndItsInputLeaveNothing) {
  for (int round = 0; round < 100; ++round) {
    ITorvaneOrx4n* root = nullptr;
    ITorvaneOrx4nInput* input = nullptr;
    ASSERT_NO_FATAL_FAILURE(Open(&root, &input));
    std::atomic<bool> go{false};
    std::thread first([&] {
      while (!go.load()) {
      }
      root->Release();
    });
    std::thread second([&] {
      while (!go.load()) {
      }
      double level = 0;
      (void)input->get_VoltageLevel(&level);
      input->Release();
    });
    go = true;
    first.join();
    second.join();
    ASSERT_EQ(com::ModuleLockCount(), 0u) << "round " << round;
  }
}

}  // namespace

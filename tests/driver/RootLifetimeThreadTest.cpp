// Two clients that drop their last references to a driver at the same moment:
// whichever goes last closes the driver, exactly once, and nothing is left.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RootFixture.h"

namespace {

class RootLifetimeThreadTest : public orxtest::RootFixture {};

TEST_F(RootLifetimeThreadTest, ConcurrentLastReleasesCloseTheDriverOnce) {
  driver->Release();
  driver = nullptr;
  for (int round = 0; round < 200; ++round) {
    ITorvaneOrx4n* root = nullptr;
    ASSERT_EQ(orx::CreateTorvaneOrx4n(nullptr, ITorvaneOrx4n::kIid, reinterpret_cast<void**>(&root)), S_OK);
    const com::Bstr name = com::Bstr::FromUtf8("TCPIP::127.0.0.1::5025::SOCKET");
    const com::Bstr options = com::Bstr::FromUtf8("Simulate=true");
    ASSERT_EQ(root->Initialize(name.Get(), VARIANT_FALSE, VARIANT_FALSE, options.Get()), S_OK);
    IIviDriverUtility* utility = nullptr;
    ASSERT_EQ(root->get_Utility(&utility), S_OK);
    std::atomic<bool> go{false};
    std::thread first([&] {
      while (!go.load()) {
      }
      root->Release();
    });
    std::thread second([&] {
      while (!go.load()) {
      }
      (void)utility->Reset();
      utility->Release();
    });
    go = true;
    first.join();
    second.join();
    ASSERT_EQ(com::ModuleLockCount(), 0u) << "round " << round;
  }
}

}  // namespace

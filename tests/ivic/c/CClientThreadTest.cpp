// The session lock of libtvorx4n.so held by one client thread while another
// calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "ClientFixture.h"
#include "tvorx4n.h"

namespace {

using namespace std::chrono_literals;

using CClientThread = ctest::RegisteredModule;

TEST_F(CClientThread, AnotherThreadsCloseWaitsUntilTheHolderUnlocks) {
  ORX_REQUIRE_DRIVER_CLASS();
  ViSession vi = VI_NULL;
  ASSERT_EQ(tvorx4n_InitWithOptions(const_cast<ViChar*>("TCPIP::127.0.0.1::5025::SOCKET"), VI_FALSE, VI_FALSE,
                                    "Simulate=true", &vi),
            VI_SUCCESS);
  ViBoolean hasLock = VI_FALSE;
  ASSERT_EQ(tvorx4n_LockSession(vi, &hasLock), VI_SUCCESS);
  std::promise<void> calling;
  std::atomic<bool> returned{false};
  std::atomic<ViStatus> closed{1};
  std::thread other([&] {
    calling.set_value();
    closed = tvorx4n_close(vi);
    returned = true;
  });
  calling.get_future().wait();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned);
  EXPECT_EQ(tvorx4n_UnlockSession(vi, &hasLock), VI_SUCCESS);
  other.join();
  EXPECT_EQ(closed, VI_SUCCESS);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace

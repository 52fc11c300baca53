// The session lock of libtvorx4n.so held by one client thread while another
// calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ClientFixture.h"
#include "support/JoiningThreads.h"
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
  // Starts at a value other than VI_SUCCESS, so the final check fails if the close never stored
  // its status.
  std::atomic<ViStatus> closed{1};
  orxtest::JoiningThreads other([&] { (void)tvorx4n_UnlockSession(vi, &hasLock); });
  other.Start([&] {
    calling.set_value();
    closed = tvorx4n_close(vi);
    returned = true;
  });
  // Waits until the other thread is about to call close; the 50 ms sleep then gives an unblocked
  // close time to return, so returned still false means the close is waiting on the lock held
  // here.
  calling.get_future().wait();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned);
  // Releasing the lock lets the waiting close go on; Join then waits for it before its status is
  // checked.
  EXPECT_EQ(tvorx4n_UnlockSession(vi, &hasLock), VI_SUCCESS);
  other.Join();
  EXPECT_EQ(closed, VI_SUCCESS);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(CClientThread, ThreadsOnSessionsOfTheirOwnOpenCallAndCloseAtOnce) {
  // Opens read the registry at once, calls look their sessions up and
  // resolve their selectors at once; each thread's setting stays its own,
  // a malformed selector fails every time, and nothing is left behind.
  ORX_REQUIRE_DRIVER_CLASS();
  constexpr int kThreads = 8;
  constexpr int kCalls = 200;
  // Each call sets through one selector and reads through the next, so the read-back only matches
  // when all five, differing in case, spaces, emptiness or null, reach the same setting.
  const char* const selectors[] = {"Input1", "input1", " Input1 ", "", nullptr};
  std::vector<std::string> failures(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string& failure = failures[static_cast<size_t>(t)];
      // A spin barrier: every thread counts itself and yields until all eight have, so the opens
      // start together.
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      ViSession vi = VI_NULL;
      if (tvorx4n_InitWithOptions(const_cast<ViChar*>("TCPIP::127.0.0.1::5025::SOCKET"), VI_FALSE, VI_FALSE,
                                  "Simulate=true", &vi) != VI_SUCCESS) {
        failure = "open";
        return;
      }
      // Stops at the first failure, so the string names the first call that failed.
      for (int i = 0; i < kCalls && failure.empty(); ++i) {
        // Unique per thread and call, for example thread 3 call 17 sets 3017, so a read that saw
        // another session's setting would not match.
        const double level = t * 1000 + i;
        ViReal64 read = -1;
        const char* selector = selectors[i % std::size(selectors)];
        if (tvorx4n_SetVoltageLevel(vi, selector, level) != VI_SUCCESS ||
            tvorx4n_GetVoltageLevel(vi, selectors[(i + 1) % std::size(selectors)], &read) != VI_SUCCESS ||
            read != level)
          failure = "call " + std::to_string(i);
        else if (tvorx4n_SetVoltageLevel(vi, "Input1,Input1", level) != IVI_ERROR_BADLY_FORMED_SELECTOR)
          failure = "malformed selector " + std::to_string(i);
      }
      if (tvorx4n_close(vi) != VI_SUCCESS && failure.empty()) failure = "close";
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<size_t>(t)], "") << "thread " << t;
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace

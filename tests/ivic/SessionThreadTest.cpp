// Sessions used from several threads, against the stand-in driver class.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "FakeDriver.h"
#include "include/tvorx4n.h"
#include "ivic/Session.h"
#include "platform/com/Activation.h"
#include "support/JoiningThreads.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using ivictest::Fake;
using ivictest::Recorded;
using ivictest::TakeError;

// Long enough for a thread that would wrongly get past the lock to get past it.
constexpr auto kSettle = 50ms;

using SessionThread = ivictest::FakeDriverFixture;

// A client holding the session's lock across calls makes another thread's
// call wait in its lookup until the lock is given back; the holder's own
// calls go on.
TEST_F(SessionThread, AThreadHoldingTheSessionLockMakesAnotherThreadsCallWait) {
  const ViSession vi = Open();
  ViBoolean hasLock = VI_FALSE;
  ASSERT_EQ(tvorx4n_LockSession(vi, &hasLock), VI_SUCCESS);

  std::promise<void> calling;
  std::atomic<bool> returned{false};
  std::atomic<ViStatus> closed{1};
  orxtest::JoiningThreads other([&] { (void)tvorx4n_UnlockSession(vi, &hasLock); });
  other.Start([&] {
    calling.set_value();
    closed = tvorx4n_close(vi);
    returned = true;
  });
  calling.get_future().wait();
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(returned);
  EXPECT_EQ(Fake().closeCalls, 0);

  // The holder's own lookups take the lock again.
  for (int i = 0; i < 3; ++i) {
    com::ComPtr<IIviDriver> driver;
    EXPECT_EQ(GetSessionInterface(vi, driver.ReleaseAndGetAddressOf()), VI_SUCCESS);
  }
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(returned);

  EXPECT_EQ(tvorx4n_UnlockSession(vi, &hasLock), VI_SUCCESS);
  other.Join();
  EXPECT_EQ(closed, VI_SUCCESS);
  EXPECT_EQ(Fake().closeCalls, 1);
  EXPECT_EQ(tvorx4n_UnlockSession(vi, nullptr), IVI_ERROR_INVALID_SESSION_HANDLE);
}

// A call that another thread makes while the session is being closed waits
// for the close, then fails as a call on a closed handle: it never reaches a
// driver whose registration is gone.
TEST_F(SessionThread, ACallMadeWhileAnotherThreadClosesTheSessionFindsItClosed) {
  const ViSession vi = Open();
  Fake().holdClose = true;
  std::atomic<ViStatus> closed{1};
  struct Outcome {
    ViStatus status = 1;
    Recorded error;
  };
  std::atomic<bool> returned{false};
  Outcome outcome;
  orxtest::JoiningThreads threads([] { Fake().holdClose = false; });
  threads.Start([&] { closed = tvorx4n_close(vi); });
  ASSERT_TRUE(orxtest::WaitUntil([] { return Fake().closing.load(); }));
  threads.Start([&] {
    outcome.status = tvorx4n_reset(vi);
    outcome.error = TakeError(VI_NULL);
    returned = true;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(returned) << "a call went ahead while the session was being closed";
  Fake().holdClose = false;
  threads.Join();
  EXPECT_EQ(closed, VI_SUCCESS);
  EXPECT_EQ(outcome.status, IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(outcome.error.code, IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(outcome.error.text, "Invalid session handle.");
  EXPECT_EQ(Fake().closeCalls, 1);
}

TEST_F(SessionThread, ManyThreadsLookTheDriverUpAtOnce) {
  const ViSession vi = Open();
  constexpr int kThreads = 6;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        com::ComPtr<IIviDriver> driver;
        if (GetSessionInterface(vi, driver.ReleaseAndGetAddressOf()) != VI_SUCCESS || !driver)
          failures.fetch_add(1);
        if (t == 0 && i % 10 == 0) {  // one client locks across a few calls now and then
          ViBoolean hasLock = VI_FALSE;
          if (tvorx4n_LockSession(vi, &hasLock) != VI_SUCCESS) failures.fetch_add(1);
          if (GetSessionInterface(vi, driver.ReleaseAndGetAddressOf()) != VI_SUCCESS) failures.fetch_add(1);
          if (tvorx4n_UnlockSession(vi, &hasLock) != VI_SUCCESS) failures.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(tvorx4n_close(vi), VI_SUCCESS);
}

// A thread in a single-threaded apartment keeps it; a thread without COM
// joins the multithreaded apartment for good; a thread already in it is
// left as it was (the layer balances its own CoInitializeEx).
TEST_F(SessionThread, ACallKeepsTheApartmentOfTheThreadOrJoinsTheMultithreadedOne) {
  const ViSession vi = Open();
  auto lookUp = [vi] {
    com::ComPtr<IIviDriver> driver;
    return GetSessionInterface(vi, driver.ReleaseAndGetAddressOf());
  };
  ViStatus status = 1;
  HRESULT after = S_OK;
  std::thread([&] {
    if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_OK) return;
    status = lookUp();
    after = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // S_FALSE: still in its apartment
    CoUninitialize();
    CoUninitialize();
  }).join();
  EXPECT_EQ(status, VI_SUCCESS);
  EXPECT_EQ(after, S_FALSE);

  status = 1;
  std::thread([&] {
    status = lookUp();
    after = CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // S_FALSE: it joined
    CoUninitialize();
  }).join();
  EXPECT_EQ(status, VI_SUCCESS);
  EXPECT_EQ(after, S_FALSE);

  status = 1;
  std::thread([&] {
    if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) return;
    status = lookUp();
    status = status == VI_SUCCESS ? lookUp() : status;
    CoUninitialize();
    // Its one CoInitializeEx is balanced: the thread has left COM.
    after = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CoUninitialize();
  }).join();
  EXPECT_EQ(status, VI_SUCCESS);
  EXPECT_EQ(after, S_OK);
  EXPECT_EQ(tvorx4n_close(vi), VI_SUCCESS);
}

}  // namespace

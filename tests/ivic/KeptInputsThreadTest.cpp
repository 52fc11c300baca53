// One session's kept inputs used by several threads at once: more texts than
// the session keeps, so that threads add and push out entries while others
// read them; each call still reaches the input its text names, and closing
// the session leaves no input behind (the fixture checks at the end).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FakeRoot.h"
#include "include/tvorx4n.h"
#include "ivic/Selector.h"
#include "platform/com/Activation.h"
#include "support/JoiningThreads.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using KeptInputsThread = ivictest::FakeRootFixture;

// Long enough for a thread that would wrongly get past the lock to get past it.
constexpr auto kSettle = 50ms;

TEST_F(KeptInputsThread, ThreadsReachTheInputsOfTextsThatComeAndGo) {
  Script().inputs = {"Input1", "Input2", "Input3"};
  const ViSession vi = Open();
  struct Text {
    std::string text;
    std::string name;
  };
  std::vector<Text> texts;
  for (int blanks = 0; blanks < 4; ++blanks)
    for (const char* name : {"Input1", "Input2", "Input3"})
      texts.push_back({std::string(static_cast<std::size_t>(blanks), ' ') + name, name});
  constexpr int kThreads = 6;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < 300; ++i) {
        const Text& text = texts[(static_cast<std::size_t>(t) * 5 + i) % texts.size()];
        com::ComPtr<ITorvaneOrx4nInput> one;
        if (GetRepCapInterface(vi, text.text.c_str(), &one) != VI_SUCCESS ||
            ivictest::InputName(one.Get()) != text.name)
          failures.fetch_add(1);
        std::vector<com::ComPtr<ITorvaneOrx4nInput>> each;
        if (GetRepCapInterfaces(vi, text.text.c_str(), true, &each) != VI_SUCCESS || each.size() != 1 ||
            ivictest::InputName(each[0].Get()) != text.name)
          failures.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
}

// A thread that reached a text's kept inputs before (its check of the
// session found free and remembered) still waits while another thread holds
// the session's lock, and is refused once the session is closed.
TEST_F(KeptInputsThread, ARepeatedTextWaitsForTheSessionLockAndIsRefusedAfterClose) {
  Script().inputs = {"Input1"};
  const ViSession vi = Open();
  std::atomic<int> step{0};  // 1: the caller has used the text; 2: the session is locked; 3: closed
  std::atomic<bool> returned{false};
  std::atomic<ViStatus> whileLocked{1}, afterClose{1};
  ViBoolean hasLock = VI_FALSE;
  orxtest::JoiningThreads caller([&] {
    (void)tvorx4n_UnlockSession(vi, &hasLock);
    step = 3;
  });
  caller.Start([&] {
    for (int i = 0; i < 3; ++i) {
      com::ComPtr<ITorvaneOrx4nInput> one;
      EXPECT_EQ(GetRepCapInterface(vi, "Input1", &one), VI_SUCCESS);
    }
    step = 1;
    (void)orxtest::WaitUntil([&] { return step.load() >= 2; });
    com::ComPtr<ITorvaneOrx4nInput> one;
    whileLocked = GetRepCapInterface(vi, "Input1", &one);
    returned = true;
    one = nullptr;
    (void)orxtest::WaitUntil([&] { return step.load() >= 3; });
    afterClose = GetRepCapInterface(vi, "Input1", &one);
  });
  ASSERT_TRUE(orxtest::WaitUntil([&] { return step.load() == 1; }));
  EXPECT_EQ(tvorx4n_LockSession(vi, &hasLock), VI_SUCCESS);
  step = 2;
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(returned);
  EXPECT_EQ(tvorx4n_UnlockSession(vi, &hasLock), VI_SUCCESS);
  ASSERT_TRUE(orxtest::WaitUntil([&] { return returned.load(); }));
  EXPECT_EQ(whileLocked, VI_SUCCESS);
  EXPECT_EQ(tvorx4n_close(vi), VI_SUCCESS);
  ForgetSession();
  step = 3;
  caller.Join();
  EXPECT_EQ(afterClose, IVI_ERROR_INVALID_SESSION_HANDLE);
}

// A repeated text answers from the thread's kept inputs, and also there the
// layer keeps the thread's apartment, or joins the multithreaded one when
// the thread has left its own since the text was first used.
TEST_F(KeptInputsThread, ARepeatedTextKeepsTheThreadsApartmentOrJoinsTheMultithreadedOne) {
  Script().inputs = {"Input1"};
  const ViSession vi = Open();
  struct Case {
    const char* name;
    DWORD model;           // the thread's own apartment
    bool leaveBeforeLast;  // the thread leaves it before the last call
    DWORD probe;           // the model asked for afterwards
    HRESULT probed;        // what that CoInitializeEx answers
  };
  const Case cases[] = {
      {"stays in its single-threaded apartment", COINIT_APARTMENTTHREADED, false, COINIT_APARTMENTTHREADED,
       S_FALSE},
      {"stays in its multithreaded apartment", COINIT_MULTITHREADED, false, COINIT_MULTITHREADED, S_FALSE},
      {"left its single-threaded apartment, joins the multithreaded one", COINIT_APARTMENTTHREADED, true,
       COINIT_MULTITHREADED, S_FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ViStatus> statuses;
    HRESULT probed = E_FAIL;
    std::thread([&] {
      if (CoInitializeEx(nullptr, c.model) != S_OK) return;
      // The first call keeps the inputs, the second finds them kept and the
      // third checks the session; the fourth takes them as they stand.
      for (int i = 0; i < 4; ++i) {
        if (c.leaveBeforeLast && i == 3) CoUninitialize();
        com::ComPtr<ITorvaneOrx4nInput> one;
        statuses.push_back(GetRepCapInterface(vi, "Input1", &one));
      }
      probed = CoInitializeEx(nullptr, c.probe);
      if (SUCCEEDED(probed)) CoUninitialize();
      if (!c.leaveBeforeLast) CoUninitialize();
    }).join();
    EXPECT_EQ(statuses, std::vector<ViStatus>(4, VI_SUCCESS));
    EXPECT_EQ(probed, c.probed);
  }
  EXPECT_EQ(tvorx4n_close(vi), VI_SUCCESS);
  ForgetSession();
}

// A thread holds the kept inputs it used last. Once their session is closed
// on another thread, its next call is refused and lets go of them, while the
// thread goes on.
TEST_F(KeptInputsThread, AThreadLetsGoOfTheInputsOfASessionClosedElsewhereAtItsNextCall) {
  Script().inputs = {"Input1"};
  const ViSession vi = Open();
  std::atomic<int> step{0};  // 1: the caller has used the text; 2: the session is closed
  std::atomic<ViStatus> refused{VI_SUCCESS};
  std::atomic<int> aliveAfter{-1};
  orxtest::JoiningThreads caller([&] { step = 2; });
  caller.Start([&] {
    for (int i = 0; i < 3; ++i) {
      com::ComPtr<ITorvaneOrx4nInput> one;
      EXPECT_EQ(GetRepCapInterface(vi, "Input1", &one), VI_SUCCESS);
    }
    step = 1;
    (void)orxtest::WaitUntil([&] { return step.load() >= 2; });
    com::ComPtr<ITorvaneOrx4nInput> one;
    refused = GetRepCapInterface(vi, "Input1", &one);
    aliveAfter = ivictest::Root().alive.load();
  });
  ASSERT_TRUE(orxtest::WaitUntil([&] { return step.load() == 1; }));
  EXPECT_EQ(tvorx4n_close(vi), VI_SUCCESS);
  ForgetSession();
  step = 2;
  caller.Join();
  EXPECT_EQ(refused, IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(aliveAfter, 0) << "the refused call kept the closed session's inputs";
}

// Kept inputs in use stay whole while the session that kept them closes on
// the same thread (as when a listener closes it from inside a call): they go
// at the thread's first call after the use ends.
TEST_F(KeptInputsThread, InputsInUseOutliveTheirSessionClosingOnTheSameThread) {
  Script().inputs = {"Input1"};
  const ViSession vi = Open();
  for (int i = 0; i < 2; ++i) {
    com::ComPtr<ITorvaneOrx4nInput> one;
    ASSERT_EQ(GetRepCapInterface(vi, "Input1", &one), VI_SUCCESS);
  }
  {
    const ivic::CKeptInputs inUse = ivic::LastInputs(vi, "Input1", false);
    ASSERT_TRUE(inUse);
    EXPECT_EQ(tvorx4n_close(vi), VI_SUCCESS);
    ForgetSession();
    ASSERT_EQ(inUse->inputs.size(), 1u);
    EXPECT_EQ(ivictest::InputName(inUse->inputs[0].Get()), "Input1");
    EXPECT_FALSE(ivic::LastInputs(vi, "Input1", false)) << "handed out after the session forgot them";
  }
  com::ComPtr<ITorvaneOrx4nInput> one;
  EXPECT_EQ(GetRepCapInterface(vi, "Input1", &one), IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(ivictest::Root().alive, 0);
}

}  // namespace

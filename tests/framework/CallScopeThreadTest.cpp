// The driver-wide call lock under threads: calls on the root and on its input
// never overlap in the shared session, each write sees its own call context
// at the head of the stack, and an input whose tree is released while calls
// race on it answers message 12 without touching the driver.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "TestNodes.h"
#include "framework/member/CallScope.h"

namespace {

using namespace orxtest;

constexpr int kCallsPerThread = 300;

TEST(CallScopeThreads, CallsOnTheRootAndTheInputAreSerialised) {
  TestTree tree;
  tree.driver->SetInitialized(true);
  std::atomic<int> mismatches{0};
  // Each write must find the context of the body that sends it on top.
  tree.driver->session.observer = [&](const std::string& call) {
    const CCallContext* head = tree.driver->GetCallContextStack().PeekHead();
    const bool fromInput = call.find("INP:") != std::string::npos;
    if (!head || head->GetInterfaceId() != (fromInput ? kInputInterfaceId : kRootInterfaceId) ||
        tree.driver->GetCallContextStack().Size() != 1)
      ++mismatches;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        const HRESULT hr = t % 2 == 0 ? tree.driver->put_Level(i) : tree.input->put_Level(i);
        EXPECT_EQ(hr, S_OK);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(tree.driver->session.overlaps.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(tree.driver->session.messages.size(), 4u * kCallsPerThread);
  EXPECT_EQ(tree.driver->GetCallContextStack().Size(), 0u);
  EXPECT_EQ(tree.input->GetCommandStack().Size(), 0u);
}

TEST(CallScopeThreads, AnInputReleasedFromItsTreeDuringCallsAnswersMessage12) {
  TestTree tree;
  tree.driver->SetInitialized(true);
  std::atomic<bool> released{false};
  std::atomic<int> afterRelease{0};
  std::thread caller([&] {
    for (int i = 0; i < kCallsPerThread; ++i) {
      const bool wasReleased = released.load();
      const HRESULT hr = tree.input->put_Level(i);
      (void)TakeError();
      if (wasReleased) {
        EXPECT_EQ(hr, static_cast<HRESULT>(0x8004701D));
        ++afterRelease;
      } else {
        EXPECT_TRUE(hr == S_OK || hr == static_cast<HRESULT>(0x8004701D));
      }
    }
  });
  std::thread closer([&] {
    std::this_thread::yield();
    std::lock_guard lock(tree.driver->GetCallLock());  // as Close holds it while it releases the tree
    tree.Release();
    released = true;
  });
  caller.join();
  closer.join();
  EXPECT_EQ(tree.driver->session.overlaps.load(), 0);
  EXPECT_EQ(tree.driver->RefCount(), 1u);
  EXPECT_EQ(tree.input->RefCount(), 1u);
}

}  // namespace

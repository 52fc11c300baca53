/*
 * Races eight threads on the first Get of one ClassObjectSlot and checks that every thread
 * receives the same class object, with a single module lock among them. Each thread's reference is
 * released by hand afterwards, which brings the count back to base. CreateNothing only needs to be
 * non-null, since no instance is ever requested.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "module/ClassObjectSlot.h"
#include "platform/com/Object.h"

namespace {

HRESULT CreateNothing(IUnknown*, REFIID, void**) {
  return E_NOTIMPL;
}

TEST(ClassObjectSlotThreads, ConcurrentFirstRequestsShareOneClassObject) {
  const ULONG base = com::ModuleLockCount();
  orx::ClassObjectSlot slot;
  constexpr int kThreads = 8;
  std::vector<IClassFactory*> got(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      EXPECT_EQ(slot.Get(&CreateNothing, IID_IClassFactory, reinterpret_cast<void**>(&got[i])), S_OK);
    });
  for (std::thread& t : threads) t.join();
  for (IClassFactory* factory : got) EXPECT_EQ(factory, got[0]);
  EXPECT_EQ(com::ModuleLockCount(), base + 1);
  for (IClassFactory* factory : got) factory->Release();
  EXPECT_EQ(com::ModuleLockCount(), base);
}

}  // namespace

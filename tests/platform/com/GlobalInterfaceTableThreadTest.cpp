/*
 * Stresses the global interface table from eight threads. Each thread registers, fetches and
 * revokes the same object 300 times. A zero failure count shows that no call failed, and a final
 * reference count of 1 shows that every reference taken was given back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/com/Activation.h"
#include "platform/com/CountedUnknown.h"
#include "platform/com/GlobalInterfaceTable.h"

namespace {

// Threads register, fetch and revoke at once; every reference taken is given
// back and every cookie stays valid until its own thread revokes it.
TEST(GlobalInterfaceTableThread, ConcurrentUseKeepsReferencesBalanced) {
  comtest::CountedUnknown object;
  constexpr int kThreads = 8;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Each thread joins the multithreaded apartment before using the table, and leaves it after
      // releasing the table.
      if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) failures.fetch_add(1);
      IGlobalInterfaceTable* table = nullptr;
      if (CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_ALL, IID_IGlobalInterfaceTable,
                           reinterpret_cast<void**>(&table)) != S_OK) {
        failures.fetch_add(1);
        return;
      }
      for (int i = 0; i < 300; ++i) {
        DWORD cookie = 0;
        if (table->RegisterInterfaceInGlobal(&object, IID_IUnknown, &cookie) != S_OK) failures.fetch_add(1);
        IUnknown* fetched = nullptr;
        if (table->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(&fetched)) != S_OK ||
            fetched != &object)
          failures.fetch_add(1);
        // Released even when the fetched pointer compared wrong, so a mismatch does not also leave
        // an extra reference behind.
        if (fetched) fetched->Release();
        if (table->RevokeInterfaceFromGlobal(cookie) != S_OK) failures.fetch_add(1);
      }
      table->Release();
      CoUninitialize();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(object.Count(), 1u);
}

}  // namespace

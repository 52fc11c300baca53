/*
 * Stresses class-object registration and activation from several threads in the multithreaded
 * apartment. One Gadget factory is registered under a shared class ID before the threads start.
 * Each thread then repeatedly registers the same factory under its own derived class ID, creates
 * an object through both IDs, and revokes its own registration. The module lock count taken before
 * the threads start must match the count after they join, so every created object must have been
 * released.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ErrorInfo.h"

namespace {

class Gadget final : public com::Object<Gadget, ISupportErrorInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_FALSE; }
};

// Each thread registers its own class, creates objects of it and of a class
// registered once for all, and revokes its registration, many times over.
TEST(ActivationThread, ClassObjectsRegisterAndActivateConcurrently) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  const CLSID shared = com::MakeGuid("{7C3D2E1F-0000-4000-8000-000000000100}");
  com::ComPtr<IClassFactory> factory;
  ASSERT_EQ(com::CreateInstance<com::ClassFactory<Gadget>>(factory.ReleaseAndGetAddressOf()), S_OK);
  DWORD sharedCookie;
  ASSERT_EQ(
      CoRegisterClassObject(shared, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &sharedCookie),
      S_OK);
  const ULONG liveBefore = com::ModuleLockCount();

  constexpr int kThreads = 8;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CLSID own = shared;
      // Changing only the last byte gives threads 0 to 7 the values 1 to 8. The shared ID ends in
      // 00, so no per-thread ID collides with it or with another thread's.
      own.Data4[7] = static_cast<uint8_t>(t + 1);
      for (int i = 0; i < 200; ++i) {
        DWORD cookie = 0;
        if (CoRegisterClassObject(own, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie) !=
            S_OK)
          failures.fetch_add(1);
        for (const CLSID& clsid : {own, shared}) {
          // The pointer is declared inside the loop, so each object is released at the end of its
          // pass; the lock-count check after the join relies on this.
          com::ComPtr<ISupportErrorInfo> object;
          if (CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_ISupportErrorInfo,
                               reinterpret_cast<void**>(object.ReleaseAndGetAddressOf())) != S_OK)
            failures.fetch_add(1);
        }
        if (CoRevokeClassObject(cookie) != S_OK) failures.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(com::ModuleLockCount(), liveBefore);  // every object was released
  ASSERT_EQ(CoRevokeClassObject(sharedCookie), S_OK);
  CoUninitialize();
}

}  // namespace

// Class information asked for by many threads at once is loaded once; a
// child forked while a parent thread loads it loads it itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/ClassInfo.h"
#include "support/Matchers.h"

namespace {

constexpr CLSID kClsid = com::MakeGuid("{3C1F7E2A-58D4-4E0C-A2B1-7D0E6C9A1F01}");
constexpr com::ImplData kFaces[] = {{"IUnknown", IMPLTYPEFLAG_FDEFAULT}};
constexpr com::TypeData kTypes[] = {
    {TKIND_COCLASS, "Thing", kClsid, "", 0, TYPEFLAG_FCANCREATE, 0, kFaces, {}, {}},
};
const com::TypeLibImport kImports[] = {{com::kStdOleLibId, 2, 0, &com::StdOleTypeLib(), {}}};
const com::TypeLibData kLib{"ThingLib", com::MakeGuid("{3C1F7E2A-58D4-4E0C-A2B1-7D0E6C9A1F02}"),
                            1,          0,
                            0,          SYS_WIN64,
                            0,          "",
                            "",         0,
                            kTypes,     kImports};

// The loads since the test began (the test may run many times in one process).
std::atomic<int> g_loads{0};

HRESULT LoadThingLib(ITypeLib** out) {
  g_loads.fetch_add(1);
  return com::CreateTypeLib(kLib, out);
}

TEST(ClassInfoThread, ConcurrentFirstCallsLoadOnce) {
  g_loads = 0;
  com::ClassInfoCache cache(&LoadThingLib, kClsid);
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<ITypeInfo*> infos(kThreads, nullptr);
  std::vector<HRESULT> results(kThreads, E_FAIL);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = cache.Get(&infos[i]);
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(g_loads.load(), 1);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], S_OK);
    EXPECT_EQ(infos[i], infos[0]);
    if (infos[i]) infos[i]->Release();
  }
}

// The load of a parent thread stays in its loader until the child has
// answered: the child, which has not that thread, must not wait for the
// cache's lock, which the thread held at the fork.
std::mutex g_gate;
std::condition_variable g_gateChanged;
bool g_loading = false;
bool g_childDone = false;
pid_t g_parent = 0;

HRESULT LoadThingLibSlowlyInTheParent(ITypeLib** out) {
  if (::getpid() == g_parent) {
    std::unique_lock lock(g_gate);
    g_loading = true;
    g_gateChanged.notify_all();
    g_gateChanged.wait(lock, [] { return g_childDone; });
  }
  return com::CreateTypeLib(kLib, out);
}

TEST(ClassInfoThread, AChildForkedDuringALoadLoadsItself) {
  g_parent = ::getpid();
  com::ClassInfoCache cache(&LoadThingLibSlowlyInTheParent, kClsid);
  ITypeInfo* parentInfo = nullptr;
  std::thread loader([&] { EXPECT_EQ(cache.Get(&parentInfo), S_OK); });
  {
    std::unique_lock lock(g_gate);
    g_gateChanged.wait(lock, [] { return g_loading; });
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(30);  // a hang ends the child by SIGALRM
    ITypeInfo* info = nullptr;
    const HRESULT hr = cache.Get(&info);
    ::_exit(SUCCEEDED(hr) && info ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  {
    std::lock_guard lock(g_gate);
    g_childDone = true;
  }
  g_gateChanged.notify_all();
  loader.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "the child waited for the parent's load" : "the child's load failed");
  ASSERT_NE(parentInfo, nullptr);
  parentInfo->Release();
}

}  // namespace

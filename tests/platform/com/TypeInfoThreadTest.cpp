// Class information asked for by many threads at once is loaded once.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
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

}  // namespace

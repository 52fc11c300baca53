// fork() while another thread writes the registry: the write's lock on the
// store goes when the writer is done, not when the child ends. A fork made by
// a thread that holds a table lock itself (as from a signal handler that
// interrupted the library) runs no hooks but the adopt hooks. Any other fork
// takes the tables in rank order and gives them back in the reverse order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Fork.h"
#include "platform/os/Registry.h"

namespace os {
namespace {

TEST(ForkedRegistry, AChildDoesNotKeepTheLockOfAWriteUnderWayAtTheFork) {
  char dir[] = "/tmp/orx-fork-registry-XXXXXX";
  ASSERT_TRUE(::mkdtemp(dir));
  const std::string store = std::string(dir) + "/user.xml";
  Registry registry(RegistryPaths{std::string(dir) + "/machine.xml", store});

  // The writer stays inside its write, holding the store's lock, until the fork is done.
  std::mutex mutex;
  std::condition_variable changed;
  bool writing = false;
  bool forked = false;
  std::thread writer([&] {
    const Status status = registry.Update(RegScope::kUser, [&](RegTree&) {
      std::unique_lock lock(mutex);
      writing = true;
      changed.notify_all();
      changed.wait(lock, [&] { return forked; });
      return Status{};
    });
    EXPECT_TRUE(status.IsOk()) << status.Text();
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return writing; });
  }
  int toChild[2];
  int toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Past the fork, with the library's part of it done; lives on until the
    // parent has looked at the lock.
    (void)!::write(toParent[1], "x", 1);
    char go = 0;
    (void)!::read(toChild[0], &go, 1);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  char ready = 0;
  ASSERT_EQ(::read(toParent[0], &ready, 1), 1);
  {
    std::lock_guard lock(mutex);
    forked = true;
  }
  changed.notify_all();
  writer.join();

  // The writer is done: another writer gets the lock at once.
  const int fd = ::open((store + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the child still holds the store's lock";
  ::close(fd);

  (void)!::write(toChild[1], "x", 1);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const int end : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(end);
  std::filesystem::remove_all(dir);
}

// A table of the test's own, registered as the library's are, and an owner
// with hooks that count what ran, in memory that the child shares.
TableLock<std::mutex> g_table;
TableLock<std::shared_mutex> g_sharedTable;
[[maybe_unused]] const bool kTablesListed =
    RegisterTableLock(ForkRank::kFormats, g_table) && RegisterTableLock(ForkRank::kFormats, g_sharedTable);

struct HookCounts {
  std::atomic<int> prepare{0}, parent{0}, child{0}, adopt{0};
};
HookCounts& Counts() {
  static HookCounts* const counts = [] {
    void* shared =
        ::mmap(nullptr, sizeof(HookCounts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return new (shared) HookCounts;
  }();
  return *counts;
}
[[maybe_unused]] const bool kHooksListed = RegisterForkHooks({
    ForkRank::kTrace,
    []() noexcept { Counts().prepare.fetch_add(1); },
    []() noexcept { Counts().parent.fetch_add(1); },
    []() noexcept { Counts().child.fetch_add(1); },
    nullptr,
    []() noexcept { Counts().adopt.fetch_add(1); },
});

// Owners at three ranks, registered out of rank order, that write down the
// rank of each hook run, per phase, in memory that the child shares. The
// forking thread must take them in rank order (an owner whose lock is held
// while another's is taken comes first, or the fork waits for good) and give
// them back, in the parent and in the child, in the reverse order.
struct RankLog {
  std::atomic<bool> on{false};
  struct Phase {
    std::atomic<int> count{0};
    std::atomic<int> ranks[8]{};
    void Add(ForkRank rank) noexcept {
      const int at = count.fetch_add(1);
      if (at < 8) ranks[at].store(static_cast<int>(rank));
    }
    std::vector<int> Ranks() const {
      std::vector<int> out;
      for (int i = 0; i < std::min(count.load(), 8); ++i) out.push_back(ranks[i].load());
      return out;
    }
  } prepare, parent, child;
};
RankLog& Log() {
  static RankLog* const log = [] {
    void* shared =
        ::mmap(nullptr, sizeof(RankLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return new (shared) RankLog;
  }();
  return *log;
}
template <ForkRank kRank>
ForkHooks LoggedAt() {
  return {kRank,
          []() noexcept {
            if (Log().on) Log().prepare.Add(kRank);
          },
          []() noexcept {
            if (Log().on) Log().parent.Add(kRank);
          },
          []() noexcept {
            if (Log().on) Log().child.Add(kRank);
          }};
}
[[maybe_unused]] const bool kLoggedListed = RegisterForkHooks(LoggedAt<ForkRank::kSessionTable>()) &&
                                            RegisterForkHooks(LoggedAt<ForkRank::kClassObjects>()) &&
                                            RegisterForkHooks(LoggedAt<ForkRank::kTrace>());

// Forks; the child ends with 0 when its fork generation went up, else 1.
// A fork that waited for its own thread would hang here (an alarm ends it).
int ForkAndWait() {
  const std::uint32_t before = ForkGeneration();
  ::alarm(60);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(ForkGeneration() == before + 1 ? 0 : 1);
  ::alarm(0);
  int status = -1;
  if (child > 0) (void)::waitpid(child, &status, 0);
  return status;
}

TEST(ForkHooks, AForkByAThreadHoldingATableLockRunsOnlyTheAdoptHooks) {
  struct Case {
    const char* name;
    void (*take)();
    void (*give)();
  };
  const Case cases[] = {
      {"held", [] { g_table.lock(); }, [] { g_table.unlock(); }},
      {"held shared", [] { g_sharedTable.lock_shared(); }, [] { g_sharedTable.unlock_shared(); }},
      {"taken by try_lock", [] { ASSERT_TRUE(g_table.try_lock()); }, [] { g_table.unlock(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HookCounts& counts = Counts();
    const int prepare = counts.prepare, parent = counts.parent, child = counts.child, adopt = counts.adopt;
    c.take();
    const int status = ForkAndWait();
    c.give();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(counts.prepare - prepare, 0);
    EXPECT_EQ(counts.parent - parent, 0);
    EXPECT_EQ(counts.child - child, 0);
    EXPECT_EQ(counts.adopt - adopt, 1);
  }
}

TEST(ForkHooks, AForkByAThreadHoldingNoneRunsEveryHookAndTheTablesAreFreeInTheChild) {
  HookCounts& counts = Counts();
  const int prepare = counts.prepare, parent = counts.parent, child = counts.child, adopt = counts.adopt;
  // Held and given back before the fork: the count is back to none.
  g_table.lock();
  g_table.unlock();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    // The tables, taken by the fork, are new and free in the child.
    const bool free = g_table.try_lock() && g_sharedTable.try_lock();
    ::_exit(free ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(counts.prepare - prepare, 1);
  EXPECT_EQ(counts.parent - parent, 1);
  EXPECT_EQ(counts.child - child, 1);
  EXPECT_EQ(counts.adopt - adopt, 0);
  // The parent has its tables back.
  EXPECT_TRUE(g_table.try_lock());
  g_table.unlock();
}

TEST(ForkHooks, ForkTakesTheTablesInRankOrderAndGivesThemBackInReverse) {
  RankLog& log = Log();
  log.on = true;
  const int status = ForkAndWait();
  log.on = false;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  constexpr int kFirst = static_cast<int>(ForkRank::kClassObjects);
  constexpr int kMiddle = static_cast<int>(ForkRank::kSessionTable);
  constexpr int kLast = static_cast<int>(ForkRank::kTrace);
  EXPECT_EQ(log.prepare.Ranks(), (std::vector<int>{kFirst, kMiddle, kLast}));
  EXPECT_EQ(log.parent.Ranks(), (std::vector<int>{kLast, kMiddle, kFirst}));
  EXPECT_EQ(log.child.Ranks(), (std::vector<int>{kLast, kMiddle, kFirst}));
}

}  // namespace
}  // namespace os

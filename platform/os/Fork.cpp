#include "platform/os/Fork.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <mutex>
#include <type_traits>
#include <utility>

#include "platform/os/OwnedFd.h"

namespace os {
namespace detail {

std::atomic<std::uint32_t> g_forkGeneration{0};
std::atomic<std::uint64_t> g_forksBegun{0};
constinit thread_local std::uint32_t t_tableHolds = 0;

namespace {

// The page that every child finds empty (see ProcessId).
std::atomic<std::int32_t>* MapProcessIdSlot() noexcept {
  const long page = ::sysconf(_SC_PAGESIZE);
  const size_t size = page > 0 ? static_cast<size_t>(page) : 4096;
  void* const slot = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (slot == MAP_FAILED) return nullptr;
  if (::madvise(slot, size, MADV_WIPEONFORK) != 0) {
    (void)::munmap(slot, size);
    return nullptr;
  }
  return ::new (slot) std::atomic<std::int32_t>(0);
}

// The id that this process last learned, in plain memory that a child
// copies: a child whose first question finds another id was made without
// the fork handlers.
std::atomic<std::int32_t> g_lastProcessId{0};
// The id whose first question has been answered whole (see AskProcessId).
std::atomic<std::int32_t> g_learned{0};

std::int32_t KernelProcessId() noexcept {
  return static_cast<std::int32_t>(::syscall(SYS_getpid));
}

// What the fork handlers would have done in a child that they did not see.
// The words that the parent's threads read all the time are changed here by
// relaxed operations, with fences for the order: a race detector keeps a
// lock of its own beside each word that ordered operations take, and in a
// child that no fork handler saw (its own included) that lock may be held by
// a thread that the child does not have.
void NewProcessWithoutHandlers() noexcept {
  g_forkGeneration.fetch_add(1, std::memory_order_relaxed);
  LetGoOwnedFds(true);
}

}  // namespace

// Mapped as the library loads, before any of its threads or forks.
std::atomic<std::int32_t>* const g_processIdSlot = MapProcessIdSlot();

namespace {
// Learned as the library loads too: a child made without fork handlers then
// always finds its parent's id there, whenever its parent first asked.
[[maybe_unused]] const bool kLearned = os::ProcessId() > 0;
}  // namespace

std::int32_t AskProcessId() noexcept {
  const std::int32_t pid = KernelProcessId();
  std::atomic<std::int32_t>* const slot = g_processIdSlot;
  if (!slot) {
    std::int32_t last = g_lastProcessId.load(std::memory_order_relaxed);
    if (last != pid && g_lastProcessId.compare_exchange_strong(last, pid, std::memory_order_relaxed) &&
        last != 0)
      NewProcessWithoutHandlers();
    return pid;
  }
  // One thread learns it (-1 in the slot while it does); the others wait
  // until it has done what a new process does (g_learned, which no thread of
  // a parent reads, orders that work before their answer).
  std::int32_t seen = 0;
  if (slot->compare_exchange_strong(seen, -1, std::memory_order_relaxed)) {
    const std::int32_t last = g_lastProcessId.exchange(pid, std::memory_order_relaxed);
    if (last != 0 && last != pid) NewProcessWithoutHandlers();
    g_learned.store(pid, std::memory_order_release);
    slot->store(pid, std::memory_order_relaxed);
    return pid;
  }
  while (g_learned.load(std::memory_order_acquire) != pid) ::sched_yield();
  return pid;
}

namespace {

// In a child of fork() that the handlers see: its id is known at once.
void NoteChildProcess() noexcept {
  const std::int32_t pid = KernelProcessId();
  g_lastProcessId.store(pid, std::memory_order_relaxed);
  g_learned.store(pid, std::memory_order_relaxed);
  if (g_processIdSlot) g_processIdSlot->store(pid, std::memory_order_relaxed);
}

}  // namespace
}  // namespace detail

namespace {

static_assert(std::is_trivially_destructible_v<std::mutex>);

// The lock under which ForkLocks are made new in a child; held only for that.
constinit TableLock<std::mutex> g_renewal;
// One fork at a time runs the hooks: what prepare took is kept for parent.
constinit TableLock<std::mutex> g_forks;

// The registered owners: a fixed list, filled at load. An entry is a table
// lock (table and ops set) or an owner's hooks. It counts once its ready
// flag is set, so a fork that meets a registration half done skips it.
struct Entry {
  ForkHooks hooks{};
  void* table = nullptr;
  const detail::TableOps* ops = nullptr;
  std::atomic<bool> ready{false};

  void Prepare() const noexcept { table ? ops->lock(table) : hooks.prepare(); }
  void Parent() const noexcept { table ? ops->unlock(table) : hooks.parent(); }
  void Child() const noexcept { table ? ops->renew(table) : hooks.child(); }
};
constexpr std::size_t kMaxEntries = 32;
std::array<Entry, kMaxEntries> g_entries;
std::atomic<std::size_t> g_claimed{0};
std::atomic<bool> g_registered{false};

std::size_t Claimed() noexcept {
  return std::min(g_claimed.load(std::memory_order_acquire), kMaxEntries);
}

// The ready entries in rank order (registration order within a rank).
struct Ordered {
  std::array<const Entry*, kMaxEntries> entries{};
  std::size_t count = 0;
};

Ordered InOrder() noexcept {
  Ordered ordered;
  const std::size_t claimed = Claimed();
  for (std::size_t i = 0; i < claimed; ++i)
    if (g_entries[i].ready.load(std::memory_order_acquire)) ordered.entries[ordered.count++] = &g_entries[i];
  // Insertion sort: stable, and nothing to allocate while the process forks.
  for (std::size_t i = 1; i < ordered.count; ++i)
    for (std::size_t j = i; j > 0 && ordered.entries[j]->hooks.rank < ordered.entries[j - 1]->hooks.rank; --j)
      std::swap(ordered.entries[j], ordered.entries[j - 1]);
  return ordered;
}

// What prepare took, so that parent and child undo exactly that (under g_forks).
Ordered g_taken;

// Set by prepare on the forking thread when it ran no hooks, read by parent
// and child on the same thread.
constinit thread_local bool t_withoutHooks = false;

// Whether the forking thread holds a lock that a hook would take: a fork
// from a signal handler that interrupted the library's own work.
bool HeldHere() noexcept {
  if (detail::t_tableHolds != 0) return true;
  const std::size_t claimed = Claimed();
  for (std::size_t i = 0; i < claimed; ++i) {
    const Entry& entry = g_entries[i];
    if (entry.ready.load(std::memory_order_acquire) && entry.hooks.heldHere && entry.hooks.heldHere())
      return true;
  }
  return false;
}

void Prepare() noexcept {
  detail::g_forksBegun.fetch_add(1, std::memory_order_seq_cst);
  t_withoutHooks = HeldHere();
  if (t_withoutHooks) return;
  g_forks.lock();
  g_taken = InOrder();
  for (std::size_t i = 0; i < g_taken.count; ++i) g_taken.entries[i]->Prepare();
  g_renewal.lock();
}

void Parent() noexcept {
  if (t_withoutHooks) {
    t_withoutHooks = false;
    return;
  }
  g_renewal.unlock();
  for (std::size_t i = g_taken.count; i-- > 0;) g_taken.entries[i]->Parent();
  g_forks.unlock();
}

void Child() noexcept {
  detail::g_forkGeneration.fetch_add(1, std::memory_order_acq_rel);
  detail::NoteChildProcess();
  if (t_withoutHooks) {
    t_withoutHooks = false;
    // Only close() and stores, without the table's lock: the child never
    // keeps its parent's links and lock files, however it was forked.
    detail::LetGoOwnedFds(false);
    const std::size_t claimed = Claimed();
    for (std::size_t i = 0; i < claimed; ++i) {
      const Entry& entry = g_entries[i];
      if (entry.ready.load(std::memory_order_acquire) && entry.hooks.adopt) entry.hooks.adopt();
    }
    return;
  }
  g_renewal.Renew();
  for (std::size_t i = g_taken.count; i-- > 0;) g_taken.entries[i]->Child();
  g_forks.Renew();
  // Every lock that prepare counted is new and free.
  detail::t_tableHolds = 0;
}

// The fork handlers, once.
void InstallHandlers() noexcept {
  if (!g_registered.exchange(true, std::memory_order_acq_rel))
    (void)::pthread_atfork(&Prepare, &Parent, &Child);
}

// Claims an entry and fills it; the handlers go in with the first one.
bool Register(const ForkHooks& hooks, void* table, const detail::TableOps* ops) noexcept {
  const std::size_t index = g_claimed.fetch_add(1, std::memory_order_acq_rel);
  if (index >= kMaxEntries) return false;
  Entry& entry = g_entries[index];
  entry.hooks = hooks;
  entry.table = table;
  entry.ops = ops;
  entry.ready.store(true, std::memory_order_release);
  InstallHandlers();
  return true;
}

}  // namespace

namespace detail {

void LockRenewal() noexcept {
  g_renewal.lock();
}

void UnlockRenewal() noexcept {
  g_renewal.unlock();
}

bool RegisterTable(ForkRank rank, void* table, const TableOps& ops) noexcept {
  ForkHooks hooks{};
  hooks.rank = rank;
  return Register(hooks, table, &ops);
}

}  // namespace detail

bool RegisterForkHooks(const ForkHooks& hooks) noexcept {
  return Register(hooks, nullptr, nullptr);
}

}  // namespace os

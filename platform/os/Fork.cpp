#include "platform/os/Fork.h"

#include <pthread.h>

#include <array>
#include <cstddef>
#include <mutex>
#include <type_traits>
#include <utility>

namespace os {
namespace detail {

std::atomic<std::uint32_t> g_forkGeneration{0};

}  // namespace detail

namespace {

static_assert(std::is_trivially_destructible_v<std::mutex>);

// The lock under which ForkLocks are made new in a child; held only for that.
std::mutex g_renewal;

// The registered hooks: a fixed list, filled by the owners' initialisers.
// An entry counts once its ready flag is set, so a fork that meets a
// registration half done skips it.
struct Entry {
  ForkHooks hooks{};
  std::atomic<bool> ready{false};
};
constexpr std::size_t kMaxEntries = 16;
std::array<Entry, kMaxEntries> g_entries;
std::atomic<std::size_t> g_claimed{0};
std::atomic<bool> g_registered{false};

// The ready entries in rank order (registration order within a rank).
struct Ordered {
  std::array<const ForkHooks*, kMaxEntries> hooks{};
  std::size_t count = 0;
};

Ordered InOrder() noexcept {
  Ordered ordered;
  const std::size_t claimed = std::min(g_claimed.load(std::memory_order_acquire), kMaxEntries);
  for (std::size_t i = 0; i < claimed; ++i)
    if (g_entries[i].ready.load(std::memory_order_acquire))
      ordered.hooks[ordered.count++] = &g_entries[i].hooks;
  // Insertion sort: stable, and nothing to allocate while the process forks.
  for (std::size_t i = 1; i < ordered.count; ++i)
    for (std::size_t j = i; j > 0 && ordered.hooks[j]->rank < ordered.hooks[j - 1]->rank; --j)
      std::swap(ordered.hooks[j], ordered.hooks[j - 1]);
  return ordered;
}

// What prepare took, so that parent and child undo exactly that.
Ordered g_taken;

void Prepare() noexcept {
  g_taken = InOrder();
  for (std::size_t i = 0; i < g_taken.count; ++i) g_taken.hooks[i]->prepare();
  g_renewal.lock();
}

void Parent() noexcept {
  g_renewal.unlock();
  for (std::size_t i = g_taken.count; i-- > 0;) g_taken.hooks[i]->parent();
}

void Child() noexcept {
  detail::g_forkGeneration.fetch_add(1, std::memory_order_acq_rel);
  RenewLock(g_renewal);
  for (std::size_t i = g_taken.count; i-- > 0;) g_taken.hooks[i]->child();
}

}  // namespace

namespace detail {

void LockRenewal() noexcept {
  g_renewal.lock();
}

void UnlockRenewal() noexcept {
  g_renewal.unlock();
}

}  // namespace detail

bool RegisterForkHooks(const ForkHooks& hooks) noexcept {
  const std::size_t index = g_claimed.fetch_add(1, std::memory_order_acq_rel);
  if (index >= kMaxEntries) return false;
  g_entries[index].hooks = hooks;
  g_entries[index].ready.store(true, std::memory_order_release);
  // One handler set for the whole list, registered by the first owner.
  if (!g_registered.exchange(true, std::memory_order_acq_rel))
    (void)::pthread_atfork(&Prepare, &Parent, &Child);
  return true;
}

}  // namespace os

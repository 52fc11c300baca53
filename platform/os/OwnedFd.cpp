#include "platform/os/OwnedFd.h"

#include <unistd.h>

#include <array>
#include <mutex>
#include <new>

#include "platform/os/Fork.h"

namespace os {
namespace {

// The slots, in chunks that are never freed: a child walks them without
// waiting for anything.
struct Chunk {
  std::array<OwnedFd::Slot, 64> slots;
  std::atomic<Chunk*> next{nullptr};
};

constinit TableLock<std::mutex> g_lock;
constinit std::atomic<Chunk*> g_first{nullptr};  // changed under g_lock

// A slot that holds fd, taken under the lock so that a fork never sees a
// slot taken and its descriptor not yet in it.
OwnedFd::Slot* Claim(int fd) noexcept {
  std::lock_guard lock(g_lock);
  std::atomic<Chunk*>* link = &g_first;
  for (Chunk* chunk; (chunk = link->load(std::memory_order_relaxed)) != nullptr; link = &chunk->next) {
    for (OwnedFd::Slot& slot : chunk->slots) {
      if (slot.used) continue;
      slot.used = true;
      slot.fd.store(fd, std::memory_order_relaxed);
      return &slot;
    }
  }
  Chunk* const chunk = new (std::nothrow) Chunk;
  if (!chunk) return nullptr;
  OwnedFd::Slot& slot = chunk->slots[0];
  slot.used = true;
  slot.fd.store(fd, std::memory_order_relaxed);
  link->store(chunk, std::memory_order_release);  // whole before a child can walk to it
  return &slot;
}

void Free(OwnedFd::Slot* slot) noexcept {
  std::lock_guard lock(g_lock);
  slot->fd.store(-1, std::memory_order_relaxed);
  slot->letGo.store(false, std::memory_order_relaxed);
  slot->used = false;
}

void Prepare() noexcept {
  g_lock.lock();
}

void Parent() noexcept {
  g_lock.unlock();
}

void Child() noexcept {
  g_lock.Renew();
  detail::LetGoOwnedFds(false);
}

[[maybe_unused]] const bool kForkHooks = RegisterForkHooks({ForkRank::kOwnedFds, &Prepare, &Parent, &Child});

}  // namespace

namespace detail {

void LetGoOwnedFds(bool renewLock) noexcept {
  if (renewLock) g_lock.Renew();
  // Only close() and stores: safe in a child of any fork.
  for (Chunk* chunk = g_first.load(std::memory_order_acquire); chunk;
       chunk = chunk->next.load(std::memory_order_acquire)) {
    for (OwnedFd::Slot& slot : chunk->slots) {
      const int fd = slot.fd.exchange(-1, std::memory_order_relaxed);
      if (fd < 0) continue;
      (void)::close(fd);
      slot.letGo.store(true, std::memory_order_relaxed);
    }
  }
}

}  // namespace detail

void OwnedFd::Reset(int fd) noexcept {
  Close();
  if (fd < 0) return;
  m_slot = Claim(fd);
  if (!m_slot) m_plain = fd;
}

bool OwnedFd::LetGo() const noexcept {
  return m_slot && m_slot->letGo.load(std::memory_order_relaxed);
}

void OwnedFd::Close() noexcept {
  if (m_plain >= 0) (void)::close(m_plain);
  m_plain = -1;
  if (!m_slot) return;
  const int fd = m_slot->fd.exchange(-1, std::memory_order_relaxed);
  if (fd >= 0) (void)::close(fd);
  Free(m_slot);
  m_slot = nullptr;
}

}  // namespace os

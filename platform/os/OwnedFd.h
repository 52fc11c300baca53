// A descriptor that holds something for the process that opened it: the
// connection of a VXI-11 link (which the instrument keeps, with its device
// lock, while any copy of the connection is open) or a lock file's
// description (whose locks live while any copy is open). A child of fork()
// never keeps such a copy: it would keep its parent's link and locks alive
// after the parent ended. At the fork (the child's fork handler; a child
// made without fork handlers at its first question of os::ProcessId) the
// child closes its copies of every OwnedFd, sending nothing, and marks them
// let go: Get() is -1 there from then on, and no later Close in the child
// touches the descriptor number, which may be another file's by then.
//
// Its maker creates it between two readings of os::ForksBegun() and makes
// it anew when they differ, so that no fork that runs the library's fork
// handlers copies it before it is owned (a _Fork() at that very moment can).
//
// Descriptors that a child may go on with (a TCP socket, a serial port, a
// USBTMC device) are plain descriptors, not OwnedFds.
//
// One thread at a time uses an OwnedFd; the table of them is the
// process's, under a lock that a fork takes (ForkRank::kOwnedFds).
#pragma once

#include <atomic>

#include "platform/os/HotPath.h"

namespace os {

class OwnedFd {
 public:
  struct Slot;

  OwnedFd() noexcept = default;
  explicit OwnedFd(int fd) noexcept { Reset(fd); }
  ~OwnedFd() { Close(); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  // Closes what it held and takes fd (-1: nothing).
  void Reset(int fd) noexcept;
  // The descriptor; -1 when there is none, or once a child let go of it.
  [[nodiscard]] ORX_HOT_PATH int Get() const noexcept;
  // Whether this copy was let go of in a child (and not reset since).
  [[nodiscard]] bool LetGo() const noexcept;
  // Closes this process's copy, unless a child let go of it already.
  void Close() noexcept;

 private:
  Slot* m_slot = nullptr;
  int m_plain = -1;  // a descriptor that no slot could be found for
};

struct OwnedFd::Slot {
  std::atomic<int> fd{-1};
  std::atomic<bool> letGo{false};
  bool used = false;  // under the table's lock
};

inline int OwnedFd::Get() const noexcept {
  return m_slot ? m_slot->fd.load(std::memory_order_relaxed) : m_plain;
}

namespace detail {
// In a child: closes every OwnedFd's copy and marks it let go. renewLock
// makes the table's lock new first (a child that no fork handler saw,
// whose parent's threads may have held it).
void LetGoOwnedFds(bool renewLock) noexcept;
}  // namespace detail

}  // namespace os

// A file system call that waits for as long as the test wants: a read lease
// of the test's on a file makes any open of it for writing wait in the
// kernel until the lease is given back (or until the kernel breaks it
// itself, /proc/sys/fs/lease-break-time seconds after the open began). A
// test holds one to show what must not wait for such an open.
//
//   orxtest::LeasedFile lease(path);
//   ASSERT_EQ(lease.Problem(), "");
//   EXPECT_EQ(orxtest::RunBesideHeldUp(lease, openPath, whatMustGoOn), orxtest::kBesideWentFirst);
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "support/JoiningThreads.h"
#include "support/WaitUntil.h"

namespace orxtest {

class LeasedFile {
 public:
  // Creates the file when it is missing and leases it.
  explicit LeasedFile(const std::string& path) {
    // The kernel tells the holder of a lease that is being broken by SIGIO,
    // whose default ends the process; the test asks instead (WaitForOpener).
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGIO, &ignore, &m_previous);
    std::ofstream(path, std::ios::app).close();
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0 || ::fcntl(m_fd, F_SETLEASE, F_RDLCK) != 0)
      m_problem = "cannot lease " + path + ": " + std::strerror(errno);
  }
  ~LeasedFile() {
    Release();
    ::sigaction(SIGIO, &m_previous, nullptr);
  }
  LeasedFile(const LeasedFile&) = delete;
  LeasedFile& operator=(const LeasedFile&) = delete;

  // Empty while the lease is held.
  const std::string& Problem() const { return m_problem; }
  // Waits until an open of the file is waiting for the lease; false when
  // none came within WaitUntil's guard time.
  bool WaitForOpener() const {
    return WaitUntil([&] { return ::fcntl(m_fd, F_GETLEASE) == F_UNLCK; });
  }
  // Lets the waiting open go on.
  void Release() {
    if (m_fd < 0) return;
    (void)::fcntl(m_fd, F_SETLEASE, F_UNLCK);
    ::close(m_fd);
    m_fd = -1;
  }
  // How long the kernel leaves an open waiting before it breaks a lease itself.
  static std::chrono::seconds BreakTime() {
    long seconds = 0;
    std::ifstream("/proc/sys/fs/lease-break-time") >> seconds;
    return std::chrono::seconds(seconds);
  }

 private:
  int m_fd = -1;
  std::string m_problem;
  struct sigaction m_previous {};
};

// Runs heldUp (which opens the leased file for writing) in a thread until
// its open waits for the lease, then beside in another thread, then gives the
// lease back; says what happened. kBesideWentFirst when beside ended (true)
// while the open still waited, and heldUp then ended (true) too.
inline constexpr char kBesideWentFirst[] = "beside went while the held-up open waited; then that went too";
inline std::string RunBesideHeldUp(LeasedFile& lease, const std::function<bool()>& heldUp,
                                   const std::function<bool()>& beside) {
  std::atomic<bool> heldUpDone{false};
  std::atomic<bool> heldUpWent{false};
  std::atomic<bool> besideDone{false};
  std::atomic<bool> besideWent{false};
  JoiningThreads threads([&] { lease.Release(); });
  threads.Start([&] {
    heldUpWent = heldUp();
    heldUpDone = true;
  });
  if (!lease.WaitForOpener()) return "no open waited for the lease";
  threads.Start([&] {
    besideWent = beside();
    besideDone = true;
  });
  const bool besideFirst = WaitUntil([&] { return besideDone.load(); });
  const bool stillWaiting = !heldUpDone;
  lease.Release();
  threads.Join();
  if (!besideFirst) return "beside waited for the held-up open";
  if (!stillWaiting) return "the held-up open did not wait";
  if (!besideWent) return "beside failed";
  if (!heldUpWent) return "the held-up open failed";
  return kBesideWentFirst;
}

}  // namespace orxtest

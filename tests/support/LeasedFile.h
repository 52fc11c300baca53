// A file system call that waits for as long as the test wants: a read lease
// of the test's on a file makes any open of it for writing wait in the
// kernel until the lease is given back (or until the kernel breaks it
// itself, /proc/sys/fs/lease-break-time seconds after the open began). A
// test holds one to show what must not wait for such an open.
//
//   orxtest::LeasedFile lease(path);
//   ASSERT_EQ(lease.Problem(), "");
//   ... a thread opens path for writing ...
//   ASSERT_TRUE(lease.WaitForOpener());
//   ... what must go on beside the waiting open ...
//   lease.Release();
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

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

}  // namespace orxtest

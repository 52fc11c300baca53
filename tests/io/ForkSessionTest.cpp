// A forked child goes on with the driver's session on a serial line while a
// thread of its parent had a query under way at the fork. The test process
// is the instrument, on the master side of a pseudo-terminal; the parent
// (forked from it) opens the session and one of its threads asks for the
// current; the parent forks the child and ends. A serial line cannot stop a
// reply on its way: the child waits for the parent's reply and drops it
// before its own query, so the reply never answers the child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "VisaComFixture.h"

namespace {

class ForkSessionTest : public orxtest::VisaComFixture {
 protected:
  void TearDown() override {}  // the session is opened, and closed, in the forked processes
};

// Reads from fd until text holds a whole line; false at the end of the input.
bool ReadLine(int fd, std::string& pending, std::string& line) {
  for (;;) {
    if (const size_t lf = pending.find('\n'); lf != std::string::npos) {
      line = pending.substr(0, lf + 1);
      pending.erase(0, lf + 1);
      return true;
    }
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    pending.append(buffer, static_cast<size_t>(got));
  }
}

TEST_F(ForkSessionTest, AChildNeverReadsTheReplyToItsParentsQueryOnASerialLine) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string resource = "ASRL" + std::string(::ptsname(master)) + "::INSTR";
  int queryOut[2];
  int result[2];
  ASSERT_EQ(::pipe(queryOut), 0);
  ASSERT_EQ(::pipe(result), 0);

  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    ::alarm(30);
    if (Open(resource) != S_OK || m_session->SetTimeout(2000) != S_OK) ::_exit(1);
    std::thread caller([&] {
      double current = 0;
      (void)m_session->QueryNumber("MEAS:CURR?", &current, true, kIoKeepTimeout);
    });
    char byte = 0;
    if (::read(queryOut[0], &byte, 1) != 1) ::_exit(2);  // the thread's query is out: it is in its call
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(30);
      double voltage = -1;
      const HRESULT hr = m_session->QueryNumber("MEAS:VOLT?", &voltage, true, kIoKeepTimeout);
      char said[96];
      const int n = std::snprintf(said, sizeof said, "the child's measure: 0x%08x, %g\n",
                                  static_cast<unsigned>(hr), voltage);
      (void)!::write(result[1], said, static_cast<size_t>(n));
      ::_exit(0);
    }
    ::_exit(child > 0 ? 0 : 3);
  }
  ::close(queryOut[0]);
  ::close(result[1]);
  std::string pending;
  std::string line;
  ASSERT_TRUE(ReadLine(master, pending, line));
  EXPECT_EQ(line, "MEAS:CURR?\n");
  (void)!::write(queryOut[1], "x", 1);
  int status = 0;
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The parent has gone: only now does the reply to its query come.
  (void)!::write(master, "+0.000000E+00\n", 14);
  // The child's messages, each answered, until its result arrives.
  std::string childSent;
  std::string said;
  for (;;) {
    pollfd p[2] = {{master, POLLIN, 0}, {result[0], POLLIN, 0}};
    if (::poll(p, 2, -1) <= 0) break;
    if (p[1].revents != 0) {
      char buffer[128];
      for (ssize_t got; (got = ::read(result[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(got));
      break;
    }
    if (!ReadLine(master, pending, line)) break;
    childSent += line;
    if (line == "MEAS:VOLT?\n") (void)!::write(master, "+1.200000E+01\n", 14);
  }
  EXPECT_EQ(said, "the child's measure: 0x00000000, 12\n");
  EXPECT_EQ(childSent, "MEAS:VOLT?\n");
  for (int fd : {master, queryOut[1], result[0]}) ::close(fd);
}

}  // namespace

// A forked child goes on with the driver's session on a serial line while a
// thread of its parent had a query under way at the fork. The test process
// is the instrument, on the master side of a pseudo-terminal; the parent
// (forked from it) opens the session and one of its threads asks for the
// current; the parent forks the child and ends. A serial line cannot stop a
// reply on its way: the child proves the line before its own query, and the
// parent's reply, which the test lets come only once it has heard the
// child's first line, never answers the child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "PtyInstrument.h"
#include "VisaComFixture.h"

namespace {

class ForkSessionTest : public orxtest::VisaComFixture {
 protected:
  void TearDown() override {}  // the session is opened, and closed, in the forked processes
};

// The child's calls have deadlines of their own: its second call still waits
// for a reply held past the deadline of its first.
TEST_F(ForkSessionTest, AChildNeverReadsTheReplyToItsParentsQueryOnASerialLine) {
  orxtest::PtyInstrument line;
  ASSERT_TRUE(line.Usable());
  constexpr int32_t kTimeoutMs = 1000;
  int queryOut[2];
  int result[2];
  ASSERT_EQ(::pipe(queryOut), 0);
  ASSERT_EQ(::pipe(result), 0);

  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    ::alarm(30);
    ::close(result[0]);
    if (Open(line.Resource()) != S_OK || m_session->SetTimeout(kTimeoutMs) != S_OK) ::_exit(1);
    std::thread caller([&] {
      double current = 0;
      (void)m_session->QueryNumber("MEAS:CURR?", &current, true, kIoKeepTimeout);
    });
    char byte = 0;
    if (::read(queryOut[0], &byte, 1) != 1) ::_exit(2);  // the thread's query is out: it is in its call
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(30);
      std::string said;
      // The second call's timeout is far longer than the time the instrument
      // holds its reply: only a deadline left over from an earlier call ends
      // it first.
      for (const int32_t timeout : {kIoKeepTimeout, int32_t{20000}}) {
        double voltage = -1;
        const HRESULT hr = m_session->QueryNumber("MEAS:VOLT?", &voltage, true, timeout);
        char text[64];
        said += std::string(text, static_cast<size_t>(std::snprintf(text, sizeof text, "0x%08x, %g; ",
                                                                    static_cast<unsigned>(hr), voltage)));
      }
      said += "\n";
      (void)!::write(result[1], said.data(), said.size());
      ::_exit(0);
    }
    ::_exit(child > 0 ? 0 : 3);
  }
  ::close(queryOut[0]);
  ::close(result[1]);
  EXPECT_EQ(line.NextLine(), "MEAS:CURR?\n");
  (void)!::write(queryOut[1], "x", 1);
  int status = 0;
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The parent has gone; the reply to its query comes once the child's
  // first line, the proof, is heard, and before the proof's answer.
  const std::string proof = line.NextLine();
  const int pair = orxtest::PtyInstrument::ProofPair(proof);
  line.Send("+0.000000E+00\n" + line.Respond(proof));
  if (const std::string restore = orxtest::PtyInstrument::Restore(0, pair); !restore.empty()) {
    EXPECT_EQ(line.NextLine(), restore);
  }
  EXPECT_EQ(line.NextLine(), "MEAS:VOLT?\n");
  line.Send("+1.200000E+01\n");
  EXPECT_EQ(line.NextLine(), "MEAS:VOLT?\n");
  // The second reply is held past the first call's deadline, unless the
  // child has given up on it already.
  pollfd gaveUp{result[0], POLLIN, 0};
  if (::poll(&gaveUp, 1, 2 * kTimeoutMs) == 0) line.Send("+1.200000E+01\n");
  std::string said;
  char buffer[128];
  for (ssize_t got; (got = ::read(result[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<size_t>(got));
  EXPECT_EQ(said, "0x00000000, 12; 0x00000000, 12; \n");
  EXPECT_EQ(line.Heard(), "MEAS:CURR?\n" + orxtest::PtyInstrument::ProofQuery(pair) +
                              orxtest::PtyInstrument::Restore(0, pair) + "MEAS:VOLT?\nMEAS:VOLT?\n");
  for (int fd : {queryOut[1], result[0]}) ::close(fd);
}

}  // namespace

// The orx-sim program: its first line, its options, and how it ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/simulator/Faults.h"
#include "tools/simulator/LineClient.h"

extern char** environ;

namespace {

using orxtest::LineClient;

class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    args.insert(args.begin(), ORX_SIM_PROGRAM);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, ORX_SIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    m_out = fds[0];
  }
  ~Program() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      Wait();
    }
    if (m_out >= 0) ::close(m_out);
  }

  // The first line on stdout: the port.
  std::uint16_t Port() {
    std::string line;
    char c = 0;
    pollfd fd{m_out, POLLIN, 0};
    while (::poll(&fd, 1, LineClient::kGuardMs) > 0 && ::read(m_out, &c, 1) == 1 && c != '\n')
      line.push_back(c);
    std::uint16_t port = 0;
    std::from_chars(line.data(), line.data() + line.size(), port);
    return port;
  }

  // Everything it writes to stdout until it closes it.
  std::string Output() {
    std::string text;
    char buffer[512];
    pollfd fd{m_out, POLLIN, 0};
    ssize_t got = 0;
    while (::poll(&fd, 1, LineClient::kGuardMs) > 0 && (got = ::read(m_out, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }

  void Signal(int signal) { ::kill(m_pid, signal); }

  // The exit status; -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    const pid_t pid = m_pid;
    m_pid = -1;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
};

TEST(OrxSim, PrintsItsPortThenServesUntilSigterm) {
  Program program({"--model", "ORX9100NR", "--serial", "X1", "--firmware", "2.5"});
  const std::uint16_t port = program.Port();
  ASSERT_NE(port, 0);
  LineClient client(port);
  EXPECT_EQ(client.Query("*IDN?\n"), "Torvane,ORX9100NR,X1,2.5\n");
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_TRUE(client.Closed());
}

TEST(OrxSim, TakesFaultsFromItsCommandLineAndStopsOnSigint) {
  Program program({"--garbage", "--port", "0"});
  LineClient client(program.Port());
  EXPECT_EQ(client.Query("*IDN?\n"), orx::sim::kGarbageReply);
  program.Signal(SIGINT);
  EXPECT_EQ(program.Wait(), 0);
}

TEST(OrxSim, WritesItsTranscriptToTheLogFileAsItGoes) {
  const std::string path = ::testing::TempDir() + "orx-sim-main-" + std::to_string(::getpid()) + ".log";
  Program program({"--log", path, "--idle-grace", "500"});
  LineClient client(program.Port());
  EXPECT_EQ(client.Query("*IDN?\n"), "Torvane,ORX130N,SIM000001,1.00\n");
  client.Send("CURR 2\r\n");
  EXPECT_EQ(client.Query("CURR?\n"), "+2.000000E+00\n");
  std::ifstream file(path, std::ios::binary);  // read while the program runs
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()),
            "> *IDN?\n< Torvane,ORX130N,SIM000001,1.00\n> CURR 2\n> CURR?\n< +2.000000E+00\n");
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
  ::unlink(path.c_str());
}

TEST(OrxSim, EndsByItselfAfterItsIdleTimeout) {
  Program program({"--idle-timeout", "1"});
  ASSERT_NE(program.Port(), 0);
  EXPECT_EQ(program.Wait(), 0);
}

TEST(OrxSim, HelpNamesEveryOptionAndItsDefault) {
  Program program({"--help"});
  const std::string help = program.Output();
  EXPECT_EQ(program.Wait(), 0);
  for (const char* option : {"--port", "--model", "--serial", "--firmware", "--idle-timeout", "--max-connections",
                             "--idle-grace", "--log", "--delay", "--drop-after", "--garbage", "--block-fault",
                             "--silent", "ORX14000NT", "default 600", "default 8"}) {
    SCOPED_TRACE(option);
    EXPECT_NE(help.find(option), std::string::npos);
  }
}

TEST(OrxSim, RefusesBadOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"--port", "70000"}, 2},
      {{"--port"}, 2},
      {{"--delay", "-5"}, 2},
      {{"--block-fault", "huge"}, 2},
      {{"--bogus"}, 2},
      {{"--model", "ORX1N"}, 2},
      {{"--serial", "a b"}, 1},
      {{"--log"}, 2},
      {{"--idle-grace", "1s"}, 2},
      {{"--log", "/nonexistent/orx-sim.log"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    Program program(c.args);
    EXPECT_EQ(program.Wait(), c.status);
  }
}

}  // namespace

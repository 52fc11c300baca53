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

#include "TestPaths.h"
#include "tools/simulator/Faults.h"
#include "tools/simulator/LineClient.h"

// The declaration gives posix_spawn the test's own environment, so the simulator runs with the
// same variables as the test.
extern char** environ;

namespace {

using orxtest::LineClient;

// Starts the simulator with the given options and keeps the read ends of two pipes, one on its
// stdout and one on its stderr. The destructor kills and reaps a process that no test waited for,
// so a failed assertion leaves no simulator running.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int fds[2];
    int errorFds[2];
    // When a pipe cannot be made, m_pid, m_out and m_err stay -1, no process starts, and Port()
    // ends up returning 0.
    if (::pipe(fds) != 0) return;
    if (::pipe(errorFds) != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorFds[1], STDERR_FILENO);
    // The child does not need the read ends; its stdout and stderr are the write ends placed by
    // the two dup2 actions.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, errorFds[0]);
    // argv[0] is the program path itself, ahead of the options.
    args.insert(args.begin(), ORX_SIM_PROGRAM);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // If the spawn fails, m_pid is -1, so the destructor skips the kill and Wait() returns -1.
    if (posix_spawn(&m_pid, ORX_SIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ::close(errorFds[1]);
    // The parent has already closed both write ends, so once the child exits, reads from m_out and
    // m_err see end of file instead of waiting out the guard time.
    m_out = fds[0];
    m_err = errorFds[0];
  }
  ~Program() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      Wait();
    }
    if (m_out >= 0) ::close(m_out);
    if (m_err >= 0) ::close(m_err);
  }

  // The first line on stdout: the port.
  std::uint16_t Port() {
    // Reads one byte at a time so that nothing after the first LF is taken from the pipe; Output()
    // still gets the rest. An empty, non-numeric or out-of-range line leaves port at 0, because
    // from_chars does not change it on failure; for example "5025\n" gives 5025.
    std::string line;
    char c = 0;
    pollfd fd{m_out, POLLIN, 0};
    while (::poll(&fd, 1, LineClient::kGuardMs) > 0 && ::read(m_out, &c, 1) == 1 && c != '\n')
      line.push_back(c);
    std::uint16_t port = 0;
    std::from_chars(line.data(), line.data() + line.size(), port);
    return port;
  }

  // Everything it writes to stdout (or stderr) until it closes it.
  std::string Output() { return ReadAll(m_out); }
  std::string Errors() { return ReadAll(m_err); }

  void Signal(int signal) { ::kill(m_pid, signal); }

  // The exit status; -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    // m_pid is cleared before waiting, so the destructor neither kills nor reaps the same process
    // a second time. For example, exit(2) returns 2, while a death by signal returns -1.
    const pid_t pid = m_pid;
    m_pid = -1;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // Collects bytes until read returns 0 (the writer closed), read fails, or nothing arrives within
  // the guard time.
  static std::string ReadAll(int from) {
    std::string text;
    char buffer[512];
    pollfd fd{from, POLLIN, 0};
    ssize_t got = 0;
    while (::poll(&fd, 1, LineClient::kGuardMs) > 0 && (got = ::read(from, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
};

TEST(OrxSim, PrintsItsPortThenServesUntilSigterm) {
  Program program({"--model", "ORX9100NR", "--serial", "X1", "--firmware", "2.5"});
  const std::uint16_t port = program.Port();
  ASSERT_NE(port, 0);
  LineClient client(port);
  // The reply echoes the model, serial and firmware given on the command line, and it ends in one
  // LF.
  EXPECT_EQ(client.Query("*IDN?\n"), "Torvane,ORX9100NR,X1,2.5\n");
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
  // The client sees end of stream only after the simulator closed its side of the connection on
  // the way out.
  EXPECT_TRUE(client.Closed());
}

TEST(OrxSim, TakesFaultsFromItsCommandLineAndStopsOnSigint) {
  // Even with "--port 0", the first stdout line is a usable port; the test takes it from there.
  Program program({"--garbage", "--port", "0"});
  LineClient client(program.Port());
  EXPECT_EQ(client.Query("*IDN?\n"), orx::sim::kGarbageReply);
  program.Signal(SIGINT);
  EXPECT_EQ(program.Wait(), 0);
}

TEST(OrxSim, WritesItsTranscriptToTheLogFileAsItGoes) {
  // The process id in the name keeps parallel test runs from sharing one log file.
  const std::string path = ::testing::TempDir() + "orx-sim-main-" + std::to_string(::getpid()) + ".log";
  Program program({"--log", path, "--idle-grace", "500"});
  LineClient client(program.Port());
  EXPECT_EQ(client.Query("*IDN?\n"), "Torvane,ORX130N,SIM000001,1.00\n");
  // A command with no reply is only sent. The log then shows it as "> CURR 2\n", without the CR
  // that was sent.
  client.Send("CURR 2\r\n");
  EXPECT_EQ(client.Query("CURR?\n"), "+2.000000E+00\n");
  // The file is read before the signal, so each line must already be written to the file at that
  // point.
  std::ifstream file(path, std::ios::binary);  // read while the program runs
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()),
            "> *IDN?\n< Torvane,ORX130N,SIM000001,1.00\n> CURR 2\n> CURR?\n< +2.000000E+00\n");
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
  ::unlink(path.c_str());
}

// The idle stop says on stderr why the simulator stopped; a stop on a signal says nothing.
TEST(OrxSim, EndsByItselfAfterItsIdleTimeout) {
  Program program({"--idle-timeout", "1"});
  ASSERT_NE(program.Port(), 0);
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_EQ(program.Errors(),
            "orx-sim: stopped: no connection was made and no byte was received or sent for 1 s "
            "(--idle-timeout 1; 0 never stops)\n");
  // A second simulator is stopped by SIGTERM, to check that a stop on a signal leaves stderr
  // empty.
  Program signalled({"--port", "0"});
  ASSERT_NE(signalled.Port(), 0);
  signalled.Signal(SIGTERM);
  EXPECT_EQ(signalled.Wait(), 0);
  EXPECT_EQ(signalled.Errors(), "");
}

TEST(OrxSim, HelpNamesEveryOptionAndItsDefault) {
  Program program({"--help"});
  const std::string help = program.Output();
  EXPECT_EQ(program.Wait(), 0);
  for (const char* option :
       {"--port", "--model", "--serial", "--firmware", "--idle-timeout", "--max-connections", "--idle-grace",
        "--log", "--delay", "--drop-after", "--garbage", "--block-fault", "--silent", "ORX14000NT",
        "default 600", "default 8", "idle stop", "connection limit"}) {
    // The trace names the option or phrase that is missing from the help text.
    SCOPED_TRACE(option);
    EXPECT_NE(help.find(option), std::string::npos);
  }
}

// A bad option or value is refused with a message that says what is allowed.
TEST(OrxSim, RefusesBadOptionsSayingWhatIsAllowed) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Status 2 marks an option or value the command line refuses. Status 1 marks a value that parses
  // but cannot be used: a serial with a space, or a log file that will not open. Each message is
  // checked as a substring of stderr.
  const Case cases[] = {
      {{"--port", "70000"}, 2, "bad value '70000' for --port; it takes a port number from 0 to 65535"},
      {{"--port"}, 2, "--port needs a value"},
      {{"--delay", "-5"}, 2, "for --delay; it takes milliseconds from 0 to 3600000"},
      {{"--block-fault", "huge"}, 2, "for --block-fault; it takes oversized or malformed"},
      {{"--bogus"}, 2, "unknown option '--bogus'\nusage: orx-sim"},
      {{"--model", "ORX1N"}, 2, "unknown model 'ORX1N'; the models are ORX130N, ORX270N, "},
      {{"--serial", "a b"}, 1, "1 to 64 printable characters"},
      {{"--log"}, 2, "--log needs a value"},
      {{"--idle-grace", "1s"}, 2, "for --idle-grace; it takes milliseconds from 0 to 3600000"},
      {{"--idle-timeout", "x"}, 2, "for --idle-timeout; it takes seconds from 0 (never) to 1000000000"},
      {{"--max-connections", "0"}, 2, "for --max-connections; it takes a number from 1 to 1024"},
      {{"--drop-after", "-1"}, 2, "for --drop-after; it takes bytes from 0 (never) to 2147483647"},
      {{"--log", "/nonexistent/orx-sim.log"}, 1, "cannot open the log file '/nonexistent/orx-sim.log'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    Program program(c.args);
    // Errors() reads until stderr closes, which happens when the program exits, so it is called
    // before Wait().
    EXPECT_NE(program.Errors().find(c.message), std::string::npos);
    EXPECT_EQ(program.Wait(), c.status);
  }
}

}  // namespace

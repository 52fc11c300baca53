// A C client that calls exit(0) while eight of its threads are inside library
// calls ends with status 0, run after run: exit runs the destructors of C++
// statics on the exiting thread, and no process-wide object of the library
// may be among them (os::NoDestructor). A crash shows in a few runs of a
// hundred, so the child program (ExitChild.c) is run many times against one
// instrument simulator; every run must end by exit(0). One of its sessions
// traces its calls, and the trace file must end with its closing tag
// however the calls on that session stood at exit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ClientFixture.h"
#include "TestPaths.h"
#include "support/RunCommand.h"
#include "tools/simulator/Server.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Runs: enough that a fault which crashes a few runs of a hundred shows in
// every test run (a run takes some 40 ms). A sanitizer build reports a use
// after free in nearly every run that meets one, and each of its runs is
// slower. ORX_EXIT_RUNS sets another count (to measure how often a fault
// crashes).
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRuns = 200;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kRuns = 200;
#else
constexpr int kRuns = 500;
#endif
#else
constexpr int kRuns = 500;
#endif
// A run ends within 20 to 40 ms of its sessions being open; one that has not
// ended by this deadline is killed and counted as hung.
constexpr auto kRunDeadline = 30s;

int Runs() {
  if (const char* text = std::getenv("ORX_EXIT_RUNS")) {
    const int runs = std::atoi(text);
    if (runs > 0) return runs;
  }
  return kRuns;
}

// How a run ended, as the report names it; "" for status 0.
std::string Outcome(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status) == 0 ? "" : "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  return "status " + std::to_string(status);
}

// The environment of the child: this one's, with leak detection off in a
// sanitizer build. A process that exits with its sessions open and its
// threads inside calls leaves their memory to the system by design.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0)
      asan = entry + ":detect_leaks=0";
    else
      env.push_back(entry);
  }
  env.push_back(asan);
  return env;
}

// Starts the child and waits for it until the deadline; "" when it exited
// with status 0, else how it ended.
std::string RunChildStatus(const std::string& program, std::uint16_t port, unsigned seed,
                           const std::string& traceFile, const std::vector<std::string>& env,
                           const std::string& errorsFile) {
  const std::string portText = std::to_string(port);
  const std::string seedText = std::to_string(seed);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(portText.c_str()),
                          const_cast<char*>(seedText.c_str()), const_cast<char*>(traceFile.c_str()), nullptr};
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::string("cannot start the child: ") + strerror(error);
  const auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return Outcome(status);
    if (ended < 0) return std::string("waitpid failed: ") + strerror(errno);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return "hung (killed after " + std::to_string(kRunDeadline.count()) + " s)";
    }
    std::this_thread::sleep_for(1ms);
  }
}

// What a run left in its error output file; a run that went well writes
// nothing there.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A trace file ends with the end of its root element (CR LF line ends).
bool EndsWithRootTag(const std::string& text) {
  for (const std::string_view end : {"</TraceRecords>\r\n", "<TraceRecords/>\r\n"})
    if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
      return true;
  return false;
}

struct RunResult {
  std::string outcome;  // "" when the run went well
  std::string errors;   // what the child wrote to its error output
};

// Starts the child with its error output in errorsFile and waits for it until
// the deadline. A run goes well when it exits with status 0 and writes no
// error: a sanitizer reports a fault on the thread that meets it, while the
// exiting thread may still end the process with status 0.
RunResult RunChild(const std::string& program, std::uint16_t port, unsigned seed,
                   const std::string& traceFile, const std::vector<std::string>& env,
                   const std::string& errorsFile) {
  RunResult result;
  std::filesystem::remove(traceFile);
  result.outcome = RunChildStatus(program, port, seed, traceFile, env, errorsFile);
  result.errors = ReadFile(errorsFile);
  if (result.outcome.empty() && !result.errors.empty()) result.outcome = "an error report with status 0";
  if (result.outcome.empty() && !EndsWithRootTag(ReadFile(traceFile)))
    result.outcome = "a trace file without its closing tag";
  return result;
}

class ExitWhileCalling : public ctest::RegisteredModule {
 protected:
  void SetUp() override {
    ctest::RegisteredModule::SetUp();
    // The sessions' resource locks, the child's trace file and its error
    // output go to a folder of this test's own.
    std::string pattern = (std::filesystem::temp_directory_path() / "orx-exit-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_folder = pattern;
    setenv("ORX_VISA_LOCK_DIR", m_folder.c_str(), 1);
    // An ephemeral port, so that test runs side by side never meet; room for
    // the connections of a run that the simulator has not yet seen close.
    orx::sim::ServerOptions options;
    options.idleTimeout = 0ms;
    options.maxConnections = 64;
    m_server = std::make_unique<orx::sim::Server>(options);
    std::string error;
    ASSERT_TRUE(m_server->Start(error)) << error;
  }
  void TearDown() override {
    if (m_server) m_server->Stop();
    unsetenv("ORX_VISA_LOCK_DIR");
    std::error_code ignored;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
  }

  std::unique_ptr<orx::sim::Server> m_server;
  std::string m_folder;
};

// The runs in kParts tests of their own, each its share of them: a sanitizer
// build runs each test as a CTest entry of its own (tests/CMakeLists.txt),
// and all the runs together take minutes on a starved machine.
constexpr int kParts = 4;
class ExitWhileCallingRuns : public ExitWhileCalling, public ::testing::WithParamInterface<int> {};

TEST_P(ExitWhileCallingRuns, EveryRunEndsWithStatusZero) {
  ORX_REQUIRE_DRIVER_CLASS();
  const int part = GetParam();
  const int runs = Runs() * (part + 1) / kParts - Runs() * part / kParts;
  const std::vector<std::string> env = ChildEnvironment();
  std::mt19937 random(std::random_device{}());
  const std::string errorsFile = m_folder + "/child-errors.txt";
  const std::string traceFile = m_folder + "/child-trace.xml";
  std::map<std::string, int> failures;  // how a run ended -> runs
  int failed = 0;
  for (int run = 0; run < runs; ++run) {
    const unsigned seed = static_cast<unsigned>(random());
    const RunResult result = RunChild(ORX_EXIT_CHILD, m_server->Port(), seed, traceFile, env, errorsFile);
    if (result.outcome.empty()) continue;
    ++failed;
    ++failures[result.outcome];
    std::cout << "run " << run << " (seed " << seed << "): " << result.outcome << std::endl;
    // The error output of the first failed runs; the rest would only repeat it.
    constexpr int kShown = 3;
    constexpr std::size_t kShownBytes = 4000;
    if (failed <= kShown && !result.errors.empty())
      std::cout << result.errors.substr(0, kShownBytes) << std::endl;
  }
  std::ostringstream how;
  for (const auto& [outcome, count] : failures) how << "\n  " << count << " by " << outcome;
  EXPECT_EQ(failed, 0) << failed << " of " << runs
                       << " runs did not end cleanly (status 0, nothing on stderr, the trace file ended):"
                       << how.str();
  std::cout << failed << " of " << runs << " runs failed" << std::endl;
}
INSTANTIATE_TEST_SUITE_P(Parts, ExitWhileCallingRuns, ::testing::Range(0, kParts));

// A client's first open can come after the loader finalised the library, from
// a thread still running while exit runs. That open loads the registered
// module, the library itself: the loader must hand back the library as it
// is, and never run its initialisers a second time over the live state (the
// loader forgets that they ran once it finalised the library, and would
// rebuild every table and register every fork handler again). The loader's
// own log (LD_DEBUG=files) says each time it calls a library's initialisers.
TEST_F(ExitWhileCalling, AFirstOpenAfterTheLibraryWasFinalisedRunsNoneOfItsInitialisersAgain) {
  ORX_REQUIRE_DRIVER_CLASS();
  const std::string logPrefix = m_folder + "/loader";
  const orxtest::CommandResult result =
      orxtest::RunProgram({ORX_LATE_OPEN_CHILD}, {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + logPrefix}, 60s);
  ASSERT_TRUE(result.ExitedWith(0)) << result.Ending() << "\n" << result.output;
  EXPECT_EQ(result.output, "open=0\nclose=0\n");
  // The log goes to LD_DEBUG_OUTPUT.<pid>, of the child's one process.
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(m_folder))
    if (entry.path().filename().string().rfind("loader.", 0) == 0) log += ReadFile(entry.path().string());
  const std::string library = std::filesystem::path(ORX_TVORX4N_SONAME_FILE).filename().string();
  int initialised = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find("calling init: ") != std::string::npos && line.size() > library.size() &&
        line.compare(line.size() - library.size() - 1, std::string::npos, "/" + library) == 0)
      ++initialised;
  EXPECT_EQ(initialised, 1) << log;
}

}  // namespace

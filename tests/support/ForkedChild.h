// A piece of a test run in a child of fork(), watched by the test: the child
// names each step it reaches, and the test learns how the child ended, or
// in which step it was still waiting when the bound ran out (the child is
// then killed). A hang thus fails at once with the step that hung, never as
// a bare timeout of the whole test.
//
//   EXPECT_EQ(orxtest::RunForkedChild([&](orxtest::ChildSteps& steps) {
//               steps.Reach("the first measure");
//               if (Measure(vi) != VI_SUCCESS) return 1;
//               return 0;
//             }),
//             "ended with 0");
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

namespace orxtest {

// Far beyond what a child needs on a starved machine: only a hang reaches it.
inline constexpr std::chrono::seconds kChildHangBound{30};

// What the child tells the test, one line per step.
class ChildSteps {
 public:
  explicit ChildSteps(int fd) : m_fd(fd) {}
  // The child has reached the step named (async-signal-safe: one write).
  void Reach(std::string_view step) const {
    std::string line(step);
    line += '\n';
    (void)!::write(m_fd, line.data(), line.size());
  }

 private:
  int m_fd;
};

// Runs body(steps) in a child of fork(), which then _exits with what body
// returned (0: every step went as it should). Returns "ended with 0",
// "ended with N in step S", "ended by signal N in step S" or "still in step
// S after B s" (the child is then killed).
template <class Body>
std::string RunForkedChild(Body body, std::chrono::seconds bound = kChildHangBound) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    ChildSteps steps(pipe[1]);
    ::_exit(body(steps));
  }
  ::close(pipe[1]);
  if (pid < 0) {
    ::close(pipe[0]);
    return "no fork";
  }
  // Reads the steps until the child's end closes the pipe, or the bound.
  std::string said;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pipe[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[256];
    const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended = true;
      break;
    }
    said.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipe[0]);
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return "not waited for";
  if (!said.empty() && said.back() == '\n') said.pop_back();
  const std::string step = "'" + said.substr(said.rfind('\n') + 1) + "'";
  if (!ended) return "still in step " + step + " after " + std::to_string(bound.count()) + " s";
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status)) + " in step " + step;
  if (WEXITSTATUS(status) == 0) return "ended with 0";
  return "ended with " + std::to_string(WEXITSTATUS(status)) + " in step " + step;
}

// Forks a child that ends at once; true when it was made and ended with 0.
inline bool ForkAndReap() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = -1;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A child of fork() that does nothing but live on until the test lets it
// end: a worker that holds copies of all the parent's descriptors and
// touches none of them. It ends by itself after the bound (by SIGALRM).
//
//   orxtest::IdleChild worker;
//   ASSERT_TRUE(worker.Started());
//   ... the parent acts while the worker lives ...
//   EXPECT_EQ(worker.End(), "ended with 0");
class IdleChild {
 public:
  explicit IdleChild(std::chrono::seconds bound = kChildHangBound) {
    if (::pipe2(m_pipe, O_CLOEXEC) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(m_pipe[1]);
      ::alarm(static_cast<unsigned>(bound.count()));
      char byte = 0;
      while (::read(m_pipe[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(m_pipe[0]);
  }
  ~IdleChild() { (void)End(); }
  IdleChild(const IdleChild&) = delete;
  IdleChild& operator=(const IdleChild&) = delete;

  bool Started() const { return m_pid > 0; }
  // Lets the child end and waits for it: "ended with 0", or how it ended.
  std::string End() {
    if (m_pipe[1] >= 0) ::close(m_pipe[1]);
    m_pipe[1] = -1;
    if (m_pid <= 0) return "not started";
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0)
      if (errno != EINTR) return "not waited for";
    m_pid = 0;
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "ended with " + std::to_string(WEXITSTATUS(status));
  }

 private:
  int m_pipe[2] = {-1, -1};
  pid_t m_pid = -1;
};

}  // namespace orxtest

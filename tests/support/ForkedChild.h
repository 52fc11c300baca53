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
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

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

// Forked workers that touch nothing of the test's and live on until the test
// lets them all go: workers that hold copies of every descriptor of the
// process that forked them. A worker may be forked by a child of the test
// too (a grandchild, which outlives that child); it waits for the same
// release. Each worker ends by itself after the bound (by SIGALRM), so that
// a test that never releases them leaves nothing behind.
//
//   orxtest::Workers workers;
//   ASSERT_TRUE(workers.Fork());
//   ... the test acts while the worker lives ...
//   EXPECT_EQ(workers.Release(), "ended with 0");
class Workers {
 public:
  explicit Workers(std::chrono::seconds bound = kChildHangBound) : m_bound(bound) {
    void* const shared =
        ::mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED || ::pipe2(m_go, O_CLOEXEC) != 0 || ::pipe2(m_ended, O_CLOEXEC) != 0) return;
    m_counts = ::new (shared) Counts;
  }
  ~Workers() {
    (void)Release();
    for (int fd : {m_go[0], m_ended[0], m_ended[1]})
      if (fd >= 0) ::close(fd);
    if (m_counts) ::munmap(m_counts, sizeof(Counts));
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Forks a worker (by `maker`: ::fork, or ::_Fork for one that no fork
  // handler sees): `work`, run first in it, returns its exit status (0: as
  // it should); the worker then waits for the release and ends with it.
  // In the process that forked it, true once it runs.
  template <class Work>
  bool Fork(Work work, pid_t (*maker)() = &::fork) {
    if (!m_counts || m_go[1] < 0) return false;
    m_counts->forked.fetch_add(1);
    const pid_t pid = maker();
    if (pid == 0) {
      ::alarm(static_cast<unsigned>(m_bound.count()));  // only a hang reaches it
      ::close(m_go[1]);
      const int status = work();
      (void)WaitForRelease(m_go[0]);
      const uint8_t said = static_cast<uint8_t>(status);
      (void)!::write(m_ended[1], &said, 1);
      ::_exit(status);
    }
    if (pid < 0) {
      m_counts->forked.fetch_sub(1);
      return false;
    }
    m_pids.push_back(pid);
    return true;
  }
  bool Fork(pid_t (*maker)() = &::fork) {
    return Fork([] { return 0; }, maker);
  }

  // Lets every worker end and waits for each, the grandchildren too:
  // "ended with 0", or how the first that did not end so ended.
  std::string Release() {
    if (m_go[1] >= 0) ::close(m_go[1]);
    m_go[1] = -1;
    if (!m_counts) return "no workers";
    std::string result = "ended with 0";
    const auto Note = [&result](std::string how) {
      if (result == "ended with 0") result = std::move(how);
    };
    for (const pid_t pid : m_pids) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        Note("not waited for");
        break;
      }
      if (WIFSIGNALED(status)) Note("ended by signal " + std::to_string(WTERMSIG(status)));
      if (WIFEXITED(status)) Note("ended with " + std::to_string(WEXITSTATUS(status)));
    }
    m_pids.clear();
    // Every worker says how it ended, those forked elsewhere too.
    const auto deadline = std::chrono::steady_clock::now() + m_bound;
    while (m_heard < m_counts->forked.load()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{m_ended[0], POLLIN, 0};
      const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
      if (ready < 0 && errno == EINTR) continue;
      uint8_t said = 0;
      if (ready <= 0 || ::read(m_ended[0], &said, 1) != 1) {
        Note("a worker was still running after " + std::to_string(m_bound.count()) + " s");
        break;
      }
      ++m_heard;
      if (said != 0) Note("a worker forked elsewhere ended with " + std::to_string(said));
    }
    return result;
  }

  // A worker's work that must follow something the test does first waits
  // for the release here (fd: ReleaseFd()); false when the read failed.
  static bool WaitForRelease(int fd) {
    char byte = 0;
    ssize_t n = 0;
    while ((n = ::read(fd, &byte, 1)) < 0 && errno == EINTR) {
    }
    return n >= 0;
  }
  int ReleaseFd() const { return m_go[0]; }

 private:
  // In memory that every worker and the processes that fork them share.
  struct Counts {
    std::atomic<int> forked{0};
  };
  std::chrono::seconds m_bound;
  Counts* m_counts = nullptr;
  int m_go[2] = {-1, -1};     // the release: workers wait for its end
  int m_ended[2] = {-1, -1};  // a byte from each worker as it ends: its status
  int m_heard = 0;            // the bytes read from m_ended
  std::vector<pid_t> m_pids;  // the workers this process forked
};

// One worker of Workers: a child of fork() that does nothing but live on
// until the test lets it end.
//
//   orxtest::IdleChild worker;
//   ASSERT_TRUE(worker.Started());
//   ... the parent acts while the worker lives ...
//   EXPECT_EQ(worker.End(), "ended with 0");
class IdleChild {
 public:
  explicit IdleChild(std::chrono::seconds bound = kChildHangBound) : m_workers(bound) {
    m_started = m_workers.Fork();
  }
  bool Started() const { return m_started; }
  // Lets the child end and waits for it: "ended with 0", or how it ended.
  std::string End() { return m_started ? m_workers.Release() : "not started"; }

 private:
  Workers m_workers;
  bool m_started = false;
};

}  // namespace orxtest

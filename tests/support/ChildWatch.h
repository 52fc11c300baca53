// Waiting for many children of fork() on a machine that may be starved: a
// run of many forks is bounded by its progress, never by its total time. A
// program that forks says each step forward (a child made, a child ended) on
// the progress descriptor that the test gave it (RunProgram's
// kSinceProgress), and waits for its children until every one has ended or
// none has for kNoChildEndedBound; then it names the children still running
// and kills them. Everything here is async-signal-safe (write, waitpid,
// nanosleep, clock_gettime, kill): a signal handler that forks uses it too.
//
//   orxtest::progress::Start();                       // once, in main
//   const pid_t pid = ::fork();
//   ...
//   orxtest::progress::Say("fork ", n, " of ", count);
//   if (orxtest::WaitForChildren(&pid, &status, 1) != 0) ...  // hung: named on stdout
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace orxtest {

// How long a child may go without any child ending before it counts as
// hanging: far beyond what a fork and a child's exit take on a starved
// machine (load 30, a sanitizer), however many children there are.
inline constexpr std::chrono::seconds kNoChildEndedBound{60};

// The environment variable that names the descriptor of a program's progress
// lines (set by RunProgram with kSinceProgress).
inline constexpr const char kProgressFdVariable[] = "ORX_PROGRESS_FD";

// One line of text built without allocation: strings and integers.
class SafeLine {
 public:
  SafeLine& operator<<(const char* text) {
    while (*text && m_size < sizeof m_text - 1) m_text[m_size++] = *text++;
    return *this;
  }
  template <class Integer, std::enable_if_t<std::is_integral_v<Integer>, int> = 0>
  SafeLine& operator<<(Integer value) {
    char digits[24];
    int n = 0;
    unsigned long long magnitude =
        value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0 && m_size < sizeof m_text - 1) m_text[m_size++] = '-';
    while (n > 0 && m_size < sizeof m_text - 1) m_text[m_size++] = digits[--n];
    return *this;
  }
  // Writes the line, with its newline, to fd in one write.
  void WriteTo(int fd) {
    if (fd < 0) return;
    m_text[m_size] = '\n';
    (void)!::write(fd, m_text, m_size + 1);
  }

 private:
  char m_text[256];
  std::size_t m_size = 0;
};

namespace progress {

inline int g_fd = -1;

// Takes the progress descriptor from the environment (none: progress goes
// nowhere). Call it once at the program's start, before any thread or fork.
inline void Start() {
  if (const char* text = std::getenv(kProgressFdVariable)) g_fd = std::atoi(text);
}

// Says one step forward: the parts, written as one line.
template <class... Parts>
void Say(const Parts&... parts) {
  SafeLine line;
  (line << ... << parts);
  line.WriteTo(g_fd);
}

}  // namespace progress

// Waits for the children pids[0..count), which are named "child FIRST+i of
// TOTAL" (first and total: their places in the whole run), writing each
// one's status as waitpid gives it to statuses[i], and saying each end as
// progress. Returns 0 when every one ended; otherwise, once no child has
// ended for bound, writes a line for each child still running to standard
// output, kills those and returns how many they were (their statuses are -1).
inline int WaitForChildren(const pid_t* pids, int* statuses, int count, int first = 1, int total = 1,
                           std::chrono::seconds bound = kNoChildEndedBound) {
  const auto now = [] {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  };
  constexpr int kNotEnded = -1;
  constexpr int kNotWaitable = 0xffff;  // neither an exit nor a signal
  for (int i = 0; i < count; ++i) statuses[i] = kNotEnded;
  int left = count;
  long long lastEnd = now();
  // A pause that grows to 10 ms: a child that ends at once is seen at once,
  // a slow one costs little.
  long pauseNs = 100000;
  while (left > 0) {
    bool any = false;
    for (int i = 0; i < count; ++i) {
      if (statuses[i] != kNotEnded) continue;
      int status = 0;
      const pid_t got = ::waitpid(pids[i], &status, WNOHANG);
      if (got == 0 || (got < 0 && errno == EINTR)) continue;
      // A child that cannot be waited for (not ours) counts as ended badly.
      statuses[i] = got == pids[i] ? status : kNotWaitable;
      --left;
      any = true;
      progress::Say("child ", first + i, " of ", total, " ended");
    }
    if (left == 0) break;
    if (any) {
      lastEnd = now();
      pauseNs = 100000;
      continue;
    }
    if (now() - lastEnd >= static_cast<long long>(bound.count()) * 1000) {
      for (int i = 0; i < count; ++i) {
        if (statuses[i] != kNotEnded) continue;
        SafeLine line;
        line << "child " << first + i << " of " << total << " (process " << pids[i]
             << ") has not ended: no child ended for " << static_cast<long long>(bound.count()) << " s";
        line.WriteTo(STDOUT_FILENO);
        ::kill(pids[i], SIGKILL);
        while (::waitpid(pids[i], nullptr, 0) < 0 && errno == EINTR) {
        }
      }
      return left;
    }
    const timespec pause{0, pauseNs};
    ::nanosleep(&pause, nullptr);
    if (pauseNs < 10000000) pauseNs *= 2;
  }
  return 0;
}

}  // namespace orxtest

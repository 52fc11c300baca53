// A client that loads the built library with dlopen and forks, run by
// SignalForkTest.cpp: `orx_signal_fork_child LIBRARY CASE COUNT` prints one
// line of counts and ends with 0 when it got to its end.
//
//   signal-fork-_exit / signal-fork-exit: the main thread reads an attribute
//     in a loop while a timer's SIGALRM forks in its handler, which sets the
//     timer again, 50 to 350 us on (so that the signals fall at places spread
//     over the calls, not where the last handler returned); each child ends
//     at once with _exit(0) or exit(0).
//   atfork-lock / atfork-call: after the library is loaded the client
//     registers fork handlers that take its own lock L (or that call the
//     library); a thread holds L across library calls while the main thread
//     forks; each child ends with _exit(0).
//
// Nothing is stopped on a clock: a watchdog thread ends the process with
// status 3 and a line saying what did not end when neither the forks nor the
// children's ends have moved on for a long time (a hang detector, far beyond
// what a fork needs on a busy machine).
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "include/tvorx4n.h"
#include "platform/com/Types.h"
#include "tools/simulator/Server.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kHangDeadline = 30s;
constexpr int kMaxForks = 10000;

[[noreturn]] void Fail(const char* what) {
  std::printf("%s failed\n", what);
  std::fflush(stdout);
  std::_Exit(2);
}

// The library's functions that the cases use, found with dlsym.
struct Library {
  HRESULT (*registerServer)();
  ViStatus (*init)(ViRsrc, ViBoolean, ViBoolean, ViConstString, ViSession*);
  ViStatus (*getInt32)(ViSession, ViConstString, ViAttr, ViInt32*);
  ViStatus (*close)(ViSession);
};
Library g_library;

template <class Function>
void Find(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(handle, name));
  if (!function) Fail(name);
}

void Load(const char* path) {
  void* const handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) Fail(::dlerror());
  Find(handle, "DllRegisterServer", g_library.registerServer);
  Find(handle, "tvorx4n_InitWithOptions", g_library.init);
  Find(handle, "tvorx4n_GetAttributeViInt32", g_library.getInt32);
  Find(handle, "tvorx4n_close", g_library.close);
  if (g_library.registerServer() != S_OK) Fail("the registration");
}

ViSession OpenOnSimulator() {
  orx::sim::ServerOptions options;
  // Never stopped: it serves until the process ends.
  auto* const simulator = new orx::sim::Server(options);
  std::string error;
  if (!simulator->Start(error)) Fail("the simulator");
  std::string resource = "TCPIP::127.0.0.1::" + std::to_string(simulator->Port()) + "::SOCKET";
  ViSession vi = VI_NULL;
  if (g_library.init(resource.data(), VI_FALSE, VI_FALSE, "", &vi) != VI_SUCCESS) Fail("the open");
  return vi;
}

ViStatus ReadAttribute(ViSession vi) {
  ViInt32 value = 0;
  return g_library.getInt32(vi, "", TVORX4N_ATTR_SYSTEM_IO_TIMEOUT, &value);
}

// The children made so far and those ended; written by the main thread (the
// signal handler runs on it), read by the watchdog.
pid_t g_children[kMaxForks];
std::atomic<int> g_forked{0};
std::atomic<int> g_ended{0};
std::atomic<int> g_endedWithZero{0};
int g_count = 0;

// Reaps the children that have ended; waits for them when wait is true.
void Reap(bool wait) {
  while (g_ended.load() < g_forked.load()) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, wait ? 0 : WNOHANG);
    if (pid < 0 && errno == EINTR) continue;
    if (pid <= 0) return;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) g_endedWithZero.fetch_add(1);
    g_ended.fetch_add(1);
  }
}

// Ends the process with 3 when neither the forks nor the children's ends
// move on for kHangDeadline, saying which: the parent's fork() (the count
// of forks stands) or a child's end.
void StartWatchdog() {
  std::thread([] {
    int forked = -1;
    int ended = -1;
    auto still = std::chrono::steady_clock::now();
    for (;;) {
      std::this_thread::sleep_for(100ms);
      const int nowForked = g_forked.load();
      const int nowEnded = g_ended.load();
      const auto now = std::chrono::steady_clock::now();
      if (nowForked != forked || nowEnded != ended) {
        forked = nowForked;
        ended = nowEnded;
        still = now;
        continue;
      }
      if (now - still < kHangDeadline) continue;
      if (forked < g_count)
        std::printf("fork %d of %d did not return in the parent\n", forked + 1, g_count);
      else
        std::printf("a child of the %d forks did not end (%d ended)\n", forked, ended);
      std::fflush(stdout);
      for (int i = 0; i < forked; ++i) ::kill(g_children[i], SIGKILL);
      std::_Exit(3);
    }
  }).detach();
}

// --- A fork in a signal handler ---

bool g_childExits = false;  // the child ends with exit(0), else with _exit(0)
unsigned g_random = 1;

// The next signal, 50 to 350 us from now.
void SetTimer() {
  g_random = g_random * 1103515245u + 12345u;
  const itimerval next{{0, 0}, {0, 50 + static_cast<suseconds_t>((g_random >> 16) % 300)}};
  ::setitimer(ITIMER_REAL, &next, nullptr);
}

void ForkInHandler(int) {
  const int saved = errno;
  const int index = g_forked.load(std::memory_order_relaxed);
  if (index < g_count) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (g_childExits) std::exit(0);
      ::_exit(0);
    }
    if (pid > 0) {
      g_children[index] = pid;
      g_forked.store(index + 1);
    }
    SetTimer();
  }
  errno = saved;
}

void SignalFork(bool childExits) {
  g_childExits = childExits;
  // Only the main thread takes the timer's signal: the threads that the
  // simulator, the library and the watchdog start have it blocked.
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
  const ViSession vi = OpenOnSimulator();
  if (ReadAttribute(vi) != VI_SUCCESS) Fail("the first read");
  StartWatchdog();
  struct sigaction action {};
  action.sa_handler = &ForkInHandler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, nullptr);
  SetTimer();
  std::fflush(stdout);
  ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
  long failedReads = 0;
  // No system call in the loop: the signals come in the middle of the calls'
  // own work, not at the return from a system call.
  while (g_forked.load() < g_count)
    if (ReadAttribute(vi) != VI_SUCCESS) ++failedReads;
  ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  Reap(true);
  std::printf("%d of %d forks returned; %d children ended with 0; failed reads: %ld\n", g_forked.load(),
              g_count, g_endedWithZero.load(), failedReads);
  if (g_library.close(vi) != VI_SUCCESS) Fail("the close");
}

// --- The client's own fork handlers, registered after the load ---

std::mutex g_clientLock;  // the client's L
ViSession g_session = VI_NULL;

void AtForkCase(bool handlersCall) {
  g_session = OpenOnSimulator();
  StartWatchdog();
  if (handlersCall) {
    (void)::pthread_atfork([] { (void)ReadAttribute(g_session); }, [] { (void)ReadAttribute(g_session); },
                           nullptr);
  } else {
    (void)::pthread_atfork([] { g_clientLock.lock(); }, [] { g_clientLock.unlock(); },
                           [] { ::new (static_cast<void*>(&g_clientLock)) std::mutex(); });
  }
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::thread holder([&] {
    while (!stop.load()) {
      std::lock_guard lock(g_clientLock);
      if (ReadAttribute(g_session) == VI_SUCCESS) calls.fetch_add(1);
    }
  });
  // The holder is under way: the forks fall among its calls.
  while (calls.load() == 0) std::this_thread::yield();
  for (int i = 0; i < g_count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    if (pid < 0) Fail("fork");
    g_children[i] = pid;
    g_forked.store(i + 1);
    Reap(false);
  }
  Reap(true);
  stop.store(true);
  holder.join();
  std::printf("%d of %d forks returned; %d children ended with 0\n", g_forked.load(), g_count,
              g_endedWithZero.load());
  if (g_library.close(g_session) != VI_SUCCESS) Fail("the close");
}

struct Case {
  const char* name;
  void (*run)();
};
constexpr Case kCases[] = {
    {"signal-fork-_exit", [] { SignalFork(false); }},
    {"signal-fork-exit", [] { SignalFork(true); }},
    {"atfork-lock", [] { AtForkCase(false); }},
    {"atfork-call", [] { AtForkCase(true); }},
};

}  // namespace

int main(int argc, char** argv) {
  const Case* chosen = nullptr;
  for (const Case& c : kCases)
    if (argc == 4 && std::strcmp(argv[2], c.name) == 0) chosen = &c;
  g_count = argc == 4 ? std::atoi(argv[3]) : 0;
  if (!chosen || g_count < 1 || g_count > kMaxForks) {
    std::fprintf(stderr, "usage: orx_signal_fork_child LIBRARY CASE COUNT (1 to %d)\n", kMaxForks);
    return 2;
  }
  Load(argv[1]);
  chosen->run();
  return 0;
}

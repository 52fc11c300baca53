// A client that traces its calls to an XML file while it forks or exits in
// unusual ways, run by TraceProcessTest.cpp and TraceProcessThreadTest.cpp:
//
//   orx_trace_process_child CASE FILE [NUMBER]
//
// Each case opens a session in simulation that traces to FILE (more files
// are FILE with "-1", "-2", ... before ".xml") and ends the process itself,
// with status 0 when it got to its end; what it has to say goes to standard
// output. It registers the library it is linked with in the registry folder
// that ORX_REGISTRY_DIR names. A process that waits for good is found by the
// test's deadline, or for a forked child by this program's (NUMBER seconds).
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "include/tvorx4n.h"
#include "platform/com/Types.h"

extern "C" HRESULT DllRegisterServer();

namespace {

// FILE. Not a std::string: an exit in a signal handler must not run a
// destructor of this program's that frees memory, which would wait for good
// when the signal came inside the allocator (a sanitizer's takes a lock).
const char* g_file = nullptr;

void Fail(const char* what) {
  std::printf("%s failed\n", what);
  std::fflush(stdout);
  std::_Exit(2);
}

// FILE, or FILE with "-n" before its ".xml" for n > 0.
std::string TraceFile(int n) {
  const std::string file = g_file;
  if (n == 0) return file;
  const std::string::size_type dot = file.size() - 4;
  return file.substr(0, dot) + "-" + std::to_string(n) + file.substr(dot);
}

// A session in simulation whose calls are traced to the file n.
ViSession OpenTraced(int n) {
  const std::string options = "Simulate=true, DriverSetup=Trace=true, TraceName=" + TraceFile(n);
  ViSession vi = VI_NULL;
  if (tvorx4n_InitWithOptions(const_cast<ViRsrc>("TCPIP::127.0.0.1::5025::SOCKET"), VI_FALSE, VI_FALSE,
                              options.c_str(), &vi) != VI_SUCCESS)
    Fail("the open");
  return vi;
}

// Traced calls of two kinds, so that the file shows whose calls it holds. A
// measurement in simulation fails (there is no instrument), and is traced
// with its failure.
ViStatus Measure(ViSession vi) {
  ViReal64 value = 0;
  return tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &value);
}
ViStatus ReadVoltageLevel(ViSession vi) {
  ViReal64 value = 0;
  return tvorx4n_GetVoltageLevel(vi, "", &value);
}

void ExitNow(int) {
  std::exit(0);
}

void OnSignal(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  if (sigaction(signal, &action, nullptr) != 0) Fail("sigaction");
}

// Waits for a forked child until seconds have passed; false (and the child
// killed) when it has not ended by then. A child that ended otherwise than
// by exit status 0 ends this process with status 4.
bool WaitForChild(pid_t pid, int seconds) {
  const timespec pause{0, 1000000};
  for (long waited = 0; waited < seconds * 1000L; ++waited) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
      std::printf("a forked child ended with status %d\n", status);
      std::fflush(stdout);
      std::_Exit(4);
    }
    if (ended < 0) Fail("waitpid");
    ::nanosleep(&pause, nullptr);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return false;
}

// --- The cases ---

// One call, a fork whose child only exits, one more call and the close.
void ForkChildExits(int) {
  const ViSession vi = OpenTraced(0);
  Measure(vi);
  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) std::exit(0);
  if (!WaitForChild(pid, 60)) Fail("the forked child's exit");
  if (ReadVoltageLevel(vi) != VI_SUCCESS) Fail("the second call");
  if (tvorx4n_close(vi) != VI_SUCCESS) Fail("the close");
  std::exit(0);
}

// A daemon's start: one call, a fork, and the parent returns from main with
// the session open; the child, once the parent has ended, calls on the
// session it inherited, closes it, and opens one of its own (file 1), which
// it calls on and leaves open at exit. The child's output ends the test's
// read of this process's output.
void ForkParentReturns(int) {
  const ViSession vi = OpenTraced(0);
  Measure(vi);
  int parentAlive[2];
  if (::pipe(parentAlive) != 0) Fail("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork");
  if (pid > 0) return;  // main returns: the parent's exit
  ::close(parentAlive[1]);
  char byte = 0;
  while (::read(parentAlive[0], &byte, 1) < 0 && errno == EINTR) {
  }
  Measure(vi);
  ReadVoltageLevel(vi);
  std::printf("inherited session: close %d\n", static_cast<int>(tvorx4n_close(vi)));
  const ViSession own = OpenTraced(1);
  std::printf("own session: call %d\n", static_cast<int>(ReadVoltageLevel(own)));
  std::fflush(stdout);
  std::exit(0);
}

// A thread calls again and again on a traced session while the main thread
// forks NUMBER children that only exit. Says how many did not end.
void ForkWhileAThreadTraces(int forks) {
  const ViSession vi = OpenTraced(0);
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::thread caller([&] {
    while (!stop.load()) {
      Measure(vi);
      calls.fetch_add(1);
    }
  });
  while (calls.load() == 0) std::this_thread::yield();
  int hung = 0;
  for (int i = 0; i < forks; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) std::exit(0);
    if (!WaitForChild(pid, 60)) ++hung;
  }
  stop = true;
  caller.join();
  if (tvorx4n_close(vi) != VI_SUCCESS) Fail("the close");
  std::printf("forked children that never ended: %d of %d\n", hung, forks);
  std::fflush(stdout);
  std::exit(0);
}

// One thread measures again and again until a SIGALRM, NUMBER microseconds
// in, calls exit(0) in its handler.
void ExitInAlarmHandler(int microseconds) {
  const ViSession vi = OpenTraced(0);
  OnSignal(SIGALRM, &ExitNow);
  itimerval timer{};
  timer.it_value.tv_usec = microseconds % 1000000;
  timer.it_value.tv_sec = microseconds / 1000000;
  if (::setitimer(ITIMER_REAL, &timer, nullptr) != 0) Fail("setitimer");
  for (;;) Measure(vi);
}

// Eight threads, the main one among them, measure again and again, each on
// a traced session of its own (files 0 to 7), until a SIGTERM that another
// thread sends to the main thread NUMBER microseconds in calls exit(0) in
// its handler.
void ExitInTermHandlerWhileThreadsTrace(int microseconds) {
  constexpr int kThreads = 8;
  ViSession sessions[kThreads];
  for (int i = 0; i < kThreads; ++i) sessions[i] = OpenTraced(i);
  OnSignal(SIGTERM, &ExitNow);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // The threads started from here on keep SIGTERM blocked; only main takes it.
  if (pthread_sigmask(SIG_BLOCK, &term, nullptr) != 0) Fail("pthread_sigmask");
  std::atomic<int> started{0};
  for (int i = 1; i < kThreads; ++i)
    std::thread([vi = sessions[i], &started] {
      started.fetch_add(1);
      for (;;) Measure(vi);
    }).detach();
  const pthread_t mainThread = pthread_self();
  std::thread([mainThread, microseconds] {
    const timespec delay{microseconds / 1000000, (microseconds % 1000000) * 1000L};
    ::nanosleep(&delay, nullptr);
    pthread_kill(mainThread, SIGTERM);
  }).detach();
  if (pthread_sigmask(SIG_UNBLOCK, &term, nullptr) != 0) Fail("pthread_sigmask");
  while (started.load() < kThreads - 1) Measure(sessions[0]);
  for (;;) Measure(sessions[0]);
}

// While the process exits, another thread opens a traced session (file 1),
// calls on it and leaves it open, and goes on calling: the exiting thread
// waits for the first two calls in an atexit handler of its own, which runs
// before the library's (registered as the library was loaded).
std::atomic<int> g_lateStep{0};
void OpenByAnotherThreadDuringExit(int) {
  std::atexit([] {
    g_lateStep = 1;
    while (g_lateStep.load() != 2) std::this_thread::yield();
  });
  const ViSession vi = OpenTraced(0);
  Measure(vi);
  std::thread([] {
    while (g_lateStep.load() != 1) std::this_thread::yield();
    const ViSession late = OpenTraced(1);
    Measure(late);
    ReadVoltageLevel(late);
    g_lateStep = 2;
    for (;;) Measure(late);  // until the process ends
  }).detach();
  std::exit(0);
}

// A C++ client's global whose destructor opens a traced session (file 1),
// calls on it and leaves it open.
struct OpeningAtExit {
  bool armed = false;
  ~OpeningAtExit() {
    if (!armed) return;
    const ViSession late = OpenTraced(1);
    Measure(late);
    ReadVoltageLevel(late);
  }
};
OpeningAtExit g_openingAtExit;
void OpenInAGlobalDestructor(int) {
  g_openingAtExit.armed = true;
  const ViSession vi = OpenTraced(0);
  Measure(vi);
  std::exit(0);
}

// Four threads open traced sessions (files 1, 2, ...), call on each and
// close it, again and again, while the main thread calls exit(0) NUMBER
// microseconds in: some files are opened while exit runs.
void OpenWhileExitRuns(int microseconds) {
  constexpr int kThreads = 4;
  static std::atomic<int> next{1};
  std::atomic<int> started{0};
  for (int i = 0; i < kThreads; ++i)
    std::thread([&started] {
      started.fetch_add(1);
      for (;;) {
        const ViSession vi = OpenTraced(next.fetch_add(1));
        Measure(vi);
        tvorx4n_close(vi);
      }
    }).detach();
  while (started.load() < kThreads) std::this_thread::yield();
  const timespec delay{microseconds / 1000000, (microseconds % 1000000) * 1000L};
  ::nanosleep(&delay, nullptr);
  std::exit(0);
}

struct Case {
  const char* name;
  void (*run)(int number);
};
constexpr Case kCases[] = {
    {"fork-child-exits", &ForkChildExits},
    {"fork-parent-returns", &ForkParentReturns},
    {"fork-while-a-thread-traces", &ForkWhileAThreadTraces},
    {"exit-in-alarm-handler", &ExitInAlarmHandler},
    {"exit-in-term-handler-while-threads-trace", &ExitInTermHandlerWhileThreadsTrace},
    {"open-by-another-thread-during-exit", &OpenByAnotherThreadDuringExit},
    {"open-in-a-global-destructor", &OpenInAGlobalDestructor},
    {"open-while-exit-runs", &OpenWhileExitRuns},
};

}  // namespace

int main(int argc, char** argv) {
  const Case* chosen = nullptr;
  for (const Case& c : kCases)
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], c.name) == 0) chosen = &c;
  if (!chosen) {
    std::fprintf(stderr, "usage: orx_trace_process_child CASE FILE [NUMBER]\n");
    return 2;
  }
  g_file = argv[2];
  const std::string_view file = g_file;
  if (file.size() < 4 || file.substr(file.size() - 4) != ".xml") {
    std::fprintf(stderr, "FILE must end in .xml\n");
    return 2;
  }
  const int number = argc == 4 ? std::atoi(argv[3]) : 0;
  if (DllRegisterServer() != S_OK) Fail("the registration");
  chosen->run(number);
  return 0;  // only a case that returns: its process's exit
}

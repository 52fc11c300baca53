// A client that traces its calls to an XML file while it forks or exits in
// unusual ways, run by TraceProcessTest.cpp and TraceProcessThreadTest.cpp:
//
//   orx_trace_process_child CASE FILE [NUMBER]
//
// Each case opens a session in simulation that traces to FILE (more files
// are FILE with "-1", "-2", ... before ".xml") and ends the process itself,
// with status 0 when it got to its end; what it has to say goes to standard
// output. It registers the library it is linked with in the registry folder
// that ORX_REGISTRY_DIR names. A forked child that waits for good is found
// once no child has ended for a bound (tests/support/ChildWatch.h), and each
// child's end is said as progress to the test, whose bound counts from the
// last step forward.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "include/tvorx4n.h"
#include "platform/com/Types.h"
#include "tests/support/ChildWatch.h"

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

// Opens a session in simulation whose calls are traced to the file n, with
// further DriverSetup keys (", Key=value" each) when more is given.
ViStatus TryOpenTraced(int n, ViSession* vi, const char* more = "") {
  const std::string options =
      "Simulate=true, DriverSetup=Trace=true" + std::string(more) + ", TraceName=" + TraceFile(n);
  *vi = VI_NULL;
  return tvorx4n_InitWithOptions(const_cast<ViRsrc>("TCPIP::127.0.0.1::5025::SOCKET"), VI_FALSE, VI_FALSE,
                                 options.c_str(), vi);
}
// Prints what an open answered: its status when it succeeded, else the
// error text that tvorx4n_GetError gives.
void PrintOpen(const char* what, ViStatus status) {
  if (status == VI_SUCCESS) {
    std::printf("%s: %d\n", what, static_cast<int>(status));
  } else {
    ViStatus code = 0;
    ViChar text[512] = {};
    tvorx4n_GetError(VI_NULL, &code, sizeof text, text);
    std::printf("%s: %s\n", what, text);
  }
  std::fflush(stdout);
}
ViSession OpenTraced(int n, const char* more = "") {
  ViSession vi = VI_NULL;
  if (TryOpenTraced(n, &vi, more) != VI_SUCCESS) Fail("the open");
  return vi;
}

// Says a step before it is taken, so that a process that waits for good
// shows where.
void Step(const char* what) {
  std::printf("%s\n", what);
  std::fflush(stdout);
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

// Waits for a forked child, child number of total (1 of 1 for the only
// one); false (the child named and killed) when it has not ended and no
// child has for orxtest::kNoChildEndedBound. A child that ended otherwise
// than by exit status 0 ends this process with status 4.
bool WaitForChild(pid_t pid, int number = 1, int total = 1) {
  int status = 0;
  if (orxtest::WaitForChildren(&pid, &status, 1, number, total) != 0) return false;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::printf("forked child %d of %d ended with status %d\n", number, total, status);
  std::fflush(stdout);
  std::_Exit(4);
}

// --- The cases ---

// One call, a fork whose child only exits, one more call and the close.
void ForkChildExits(int) {
  const ViSession vi = OpenTraced(0);
  Measure(vi);
  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) std::exit(0);
  if (!WaitForChild(pid)) Fail("the forked child's exit");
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
// forks NUMBER children that only exit. Says how many ended, or names the
// first that did not and stops there.
//
// The thread calls only while a fork is coming: each fork falls among its
// calls (the main thread forks once the thread has made a call since it was
// let go), and the thread waits while the child lives, which is what takes
// long, above all under a sanitizer. Calls that nothing forks beside would
// only grow the file (tens of MB) and take a processor from the forks.
void ForkWhileAThreadTracesWith(pid_t (*forkFunction)(), int forks) {
  const ViSession vi = OpenTraced(0);
  std::atomic<bool> stop{false};
  std::atomic<bool> calling{false};
  std::atomic<long> calls{0};
  std::thread caller([&] {
    while (!stop.load()) {
      if (!calling.load()) {
        calling.wait(false);
        continue;
      }
      Measure(vi);
      calls.fetch_add(1);
    }
  });
  int ended = 0;
  while (ended < forks) {
    const long before = calls.load();
    calling = true;
    calling.notify_one();
    while (calls.load() == before) std::this_thread::yield();
    const pid_t pid = forkFunction();
    if (pid < 0) Fail("fork");
    if (pid == 0) std::exit(0);
    calling = false;
    if (!WaitForChild(pid, ended + 1, forks)) break;  // named on the output
    ++ended;
  }
  stop = true;
  calling = true;
  calling.notify_one();
  caller.join();
  if (tvorx4n_close(vi) != VI_SUCCESS) Fail("the close");
  std::printf("forked children that ended: %d of %d\n", ended, forks);
  std::fflush(stdout);
  std::exit(0);
}
void ForkWhileAThreadTraces(int forks) {
  ForkWhileAThreadTracesWith(&::fork, forks);
}
// The same with _Fork(), which runs no fork handlers: the writer lock may
// stay held in the child by the thread that it does not have.
void ForkWithoutHandlersWhileAThreadTraces(int forks) {
  ForkWhileAThreadTracesWith(&::_Fork, forks);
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
  // The process's first local time reads the zone file (fopen, malloc,
  // fclose): an exit() from a handler that interrupts the allocator hangs
  // any program whose other thread then allocates, so that read is made
  // before the signal can come, and the signal lands in the calls' own work.
  Measure(sessions[0]);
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

// The file of a session opened with the name of a file that another session
// still writes to: the first session makes two calls, the second session
// (opened in this process, or with number 1 in a forked child) makes twenty
// if it opens and is closed, then the first makes two more and is closed.
// Says what the second open answered.
void SecondOpenOfTheSameName(bool inChild) {
  const ViSession first = OpenTraced(0);
  Measure(first);
  ReadVoltageLevel(first);
  pid_t pid = 0;
  if (inChild) {
    pid = ::fork();
    if (pid < 0) Fail("fork");
  }
  if (pid == 0) {
    ViSession second = VI_NULL;
    const ViStatus status = TryOpenTraced(0, &second);
    if (status == VI_SUCCESS) {
      for (int i = 0; i < 20; ++i) Measure(second);
      tvorx4n_close(second);
    }
    PrintOpen("second open", status);
    if (inChild) std::exit(0);
  }
  if (inChild && !WaitForChild(pid)) Fail("the forked child");
  Measure(first);
  ReadVoltageLevel(first);
  if (tvorx4n_close(first) != VI_SUCCESS) Fail("the close");
  std::exit(0);
}
void SecondOpenInThisProcess(int) {
  SecondOpenOfTheSameName(false);
}
void SecondOpenInAForkedChild(int) {
  SecondOpenOfTheSameName(true);
}

// One call, a child made by _Fork() (no fork handlers run) that calls
// exit(), one more call and the close.
void ForkWithoutHandlersChildExits(int) {
  const ViSession vi = OpenTraced(0);
  Measure(vi);
  const pid_t pid = ::_Fork();
  if (pid < 0) Fail("_Fork");
  if (pid == 0) std::exit(0);
  if (!WaitForChild(pid)) Fail("the child's exit");
  if (ReadVoltageLevel(vi) != VI_SUCCESS) Fail("the second call");
  if (tvorx4n_close(vi) != VI_SUCCESS) Fail("the close");
  std::exit(0);
}

// True once the thread tid of this process waits in an open() (the kernel's
// record of the system call it is in).
bool WaitsInOpen(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  in >> number;
  return number == SYS_openat || number == SYS_open;
}

// A thread opens a traced session whose file (file 1) is a FIFO that no
// process reads, so its open() waits for good; meanwhile another thread's
// traced session opens, calls and closes (file 0), a forked child exits, and
// exit() ends this process. Each step says itself before it is taken.
void OpenOnAFifoNobodyReads(int) {
  if (::mkfifo(TraceFile(1).c_str(), 0600) != 0) Fail("mkfifo");
  std::atomic<long> opener{0};
  std::thread([&opener] {
    opener = static_cast<long>(::gettid());
    ViSession vi = VI_NULL;
    (void)TryOpenTraced(1, &vi);
    Step("the FIFO's open returned");
  }).detach();
  while (opener.load() == 0 || !WaitsInOpen(opener.load())) std::this_thread::yield();
  Step("another traced session");
  std::thread([] {
    const ViSession vi = OpenTraced(0);
    Measure(vi);
    if (tvorx4n_close(vi) != VI_SUCCESS) Fail("the close");
  }).join();
  Step("fork");
  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) std::exit(0);
  if (!WaitForChild(pid)) Fail("the forked child's exit");
  Step("exit");
  std::exit(0);
}

// A thread measures on a traced session again and again while a SIGALRM
// every NUMBER microseconds calls fork() in its handler; each child calls
// exit(0) at once, there, which must end. The handler waits for the child
// (only async-signal-safe calls) until no child has ended for the bound;
// after 200 forks, or the first child that did not end (named on the
// output), says how many ended with 0.
constexpr int kHandlerForks = 200;
std::atomic<int> g_forks{0};
std::atomic<int> g_endedChildren{0};
std::atomic<int> g_hungChildren{0};
void ForkAndWaitInHandler(int) {
  // The alarms may come faster than a fork and its child's exit take: the
  // interrupted thread gets on only once the forks are done.
  if (g_forks.load() >= kHandlerForks || g_hungChildren.load() > 0) return;
  const int saved = errno;
  const pid_t pid = ::fork();
  if (pid == 0) std::exit(0);
  const int number = g_forks.fetch_add(1) + 1;
  int status = 0;
  if (pid < 0 || orxtest::WaitForChildren(&pid, &status, 1, number, kHandlerForks) != 0)
    g_hungChildren.fetch_add(1);
  else if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    g_endedChildren.fetch_add(1);
  errno = saved;
}
void ForkInASignalHandlerWhileTracing(int microseconds) {
  const ViSession vi = OpenTraced(0);
  OnSignal(SIGALRM, &ForkAndWaitInHandler);
  itimerval timer{};
  timer.it_value.tv_usec = microseconds;
  timer.it_interval.tv_usec = microseconds;
  if (::setitimer(ITIMER_REAL, &timer, nullptr) != 0) Fail("setitimer");
  while (g_forks.load() < kHandlerForks && g_hungChildren.load() == 0) Measure(vi);
  timer = {};
  if (::setitimer(ITIMER_REAL, &timer, nullptr) != 0) Fail("setitimer");
  std::printf("children that ended with 0: %d of %d\n", g_endedChildren.load(), kHandlerForks);
  std::fflush(stdout);
  std::exit(0);
}

// What the next fsync() of the process does first, once (the library's save
// of a trace file syncs it with fsync, which this program's own definition
// below stands in for).
std::atomic<void (*)()> g_beforeNextSync{nullptr};

// A child that does first (async-signal-safe work only), then waits until
// the parent closes the pipe's write end, then exits; made by forkFunction.
// Returns its id.
int g_childGoes[2] = {-1, -1};
template <class First>
pid_t ForkWaitingChildWith(First first, pid_t (*forkFunction)() = &::fork) {
  if (g_childGoes[0] < 0 && ::pipe(g_childGoes) != 0) Fail("pipe");
  const pid_t pid = forkFunction();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    first();
    ::close(g_childGoes[1]);
    char byte = 0;
    while (::read(g_childGoes[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  return pid;
}
pid_t ForkWaitingChild(pid_t (*forkFunction)()) {
  return ForkWaitingChildWith([] {}, forkFunction);
}
pid_t g_waitingChild = 0;
void ForkWaitingChildNow() {
  g_waitingChild = ForkWaitingChild(&::fork);
}
void LetTheWaitingChildGo() {
  ::close(g_childGoes[1]);
  if (!WaitForChild(g_waitingChild)) Fail("the waiting child");
}

// A session traced to file 0 that saves after each call is closed while a
// child that holds a copy of its file's description lives: made by _Fork()
// (NUMBER 0; it runs no fork handlers and keeps its copy of the session's
// descriptor), or by fork() while the save syncs the file (NUMBER 1; the
// child lets go of the session's descriptor but has the save's copy). Then
// a session with the same name is opened. Says what that open answered.
void ReopenBesideAChildThatKeptTheFile(int whileSaving) {
  const ViSession vi = OpenTraced(0, ", TraceSaveInterval=0");
  if (whileSaving) {
    g_beforeNextSync = &ForkWaitingChildNow;
    Measure(vi);
    if (g_beforeNextSync.load() || g_waitingChild <= 0) Fail("the save");
  } else {
    Measure(vi);
    g_waitingChild = ForkWaitingChild(&::_Fork);
  }
  if (tvorx4n_close(vi) != VI_SUCCESS) Fail("the close");
  ViSession again = VI_NULL;
  const ViStatus status = TryOpenTraced(0, &again);
  if (status == VI_SUCCESS) {
    Measure(again);
    if (tvorx4n_close(again) != VI_SUCCESS) Fail("the second close");
  }
  PrintOpen("reopen", status);
  LetTheWaitingChildGo();
  std::exit(0);
}

// File 0 exists and another process holds a record lock (fcntl F_SETLK)
// on it, as a program that is no session of the driver would; a traced
// session with that name is opened. Says the locker's process id, then
// what the open answered, with its status.
void OpenOfAFileThatAnotherProgramLocks(int) {
  const int fd = ::open(TraceFile(0).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) Fail("the file");
  int locked[2];
  if (::pipe(locked) != 0) Fail("pipe");
  const pid_t pid = ForkWaitingChildWith([&] {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &whole) != 0) ::_exit(3);
    (void)!::write(locked[1], "L", 1);
  });
  ::close(locked[1]);
  char byte = 0;
  if (::read(locked[0], &byte, 1) != 1) Fail("the lock");
  ViSession vi = VI_NULL;
  const ViStatus status = TryOpenTraced(0, &vi);
  ViStatus code = 0;
  ViChar text[512] = {};
  tvorx4n_GetError(VI_NULL, &code, sizeof text, text);
  std::printf("locker %d\nopen: %s (status %s)\n", static_cast<int>(pid), text,
              status == VI_ERROR ? "VI_ERROR" : std::to_string(status).c_str());
  std::fflush(stdout);
  g_waitingChild = pid;
  LetTheWaitingChildGo();
  std::exit(0);
}

// Session 0 saves after each call; while its save syncs the file, another
// thread makes a traced call on session 1. Says whether that call went on
// (the save holds nothing that a traced call needs) or waited for the save,
// given up after 20 s.
ViSession g_other = VI_NULL;
void CallOnTheOtherSession() {
  std::atomic<bool> done{false};
  std::thread other([&] {
    Measure(g_other);
    done = true;
  });
  const timespec pause{0, 1000000};
  for (int waited = 0; waited < 20000 && !done.load(); ++waited) ::nanosleep(&pause, nullptr);
  std::printf("another traced call during the save: %s\n", done.load() ? "went on" : "waited");
  std::fflush(stdout);
  // The call that waits, waits for this thread: the process ends here.
  if (!done.load()) std::_Exit(0);
  other.join();
}
void AnotherCallDuringASave(int) {
  const ViSession vi = OpenTraced(0, ", TraceSaveInterval=0");
  g_other = OpenTraced(1);
  g_beforeNextSync = &CallOnTheOtherSession;
  Measure(vi);
  if (g_beforeNextSync.load()) Fail("the save");
  if (tvorx4n_close(g_other) != VI_SUCCESS || tvorx4n_close(vi) != VI_SUCCESS) Fail("the close");
  std::exit(0);
}

// The C library's process-wide state as this program finds it, once the
// library has loaded and registered itself: the zone's name (the C
// library's "GMT" until a zone is read), the locale's name, and whether
// the environment is still the one the process was started with.
std::string ProcessWideState() {
  std::ifstream in("/proc/self/environ", std::ios::binary);
  std::vector<std::string> started;
  for (std::string entry; std::getline(in, entry, '\0');) started.push_back(entry);
  std::vector<std::string> now;
  for (char** e = environ; *e; ++e) now.emplace_back(*e);
  const char* locale = std::setlocale(LC_ALL, nullptr);
  return std::string("zone ") + tzname[0] + ", locale " + (locale ? locale : "(none)") + ", environment " +
         (now == started ? "as started" : "changed");
}

// A client that sets TZ in main, never calls tzset(), takes its own local
// time with localtime_r and makes traced calls (file 0): its local time and
// the trace's follow that zone, nine hours ahead of UTC. Says what it found
// of the process-wide state before, and its own offset from UTC.
void TimeZoneSetInMain(int) {
  std::printf("before main's own: %s\n", ProcessWideState().c_str());
  if (::setenv("TZ", "XXX-9", 1) != 0) Fail("setenv");
  const time_t now = ::time(nullptr);
  tm local{}, utc{};
  if (!::localtime_r(&now, &local) || !::gmtime_r(&now, &utc)) Fail("the conversion");
  const long ahead =
      ((local.tm_hour - utc.tm_hour) * 3600L + (local.tm_min - utc.tm_min) * 60L + 86400L) % 86400L;
  std::printf("own local time: UTC+%ld:%02ld\n", ahead / 3600, ahead % 3600 / 60);
  std::fflush(stdout);
  const ViSession vi = OpenTraced(0);
  Measure(vi);
  if (ReadVoltageLevel(vi) != VI_SUCCESS) Fail("the second call");
  if (tvorx4n_close(vi) != VI_SUCCESS) Fail("the close");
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
    {"fork-without-handlers-while-a-thread-traces", &ForkWithoutHandlersWhileAThreadTraces},
    {"exit-in-alarm-handler", &ExitInAlarmHandler},
    {"exit-in-term-handler-while-threads-trace", &ExitInTermHandlerWhileThreadsTrace},
    {"open-by-another-thread-during-exit", &OpenByAnotherThreadDuringExit},
    {"open-in-a-global-destructor", &OpenInAGlobalDestructor},
    {"open-while-exit-runs", &OpenWhileExitRuns},
    {"second-open-in-this-process", &SecondOpenInThisProcess},
    {"second-open-in-a-forked-child", &SecondOpenInAForkedChild},
    {"fork-without-handlers-child-exits", &ForkWithoutHandlersChildExits},
    {"open-on-a-fifo-nobody-reads", &OpenOnAFifoNobodyReads},
    {"fork-in-a-signal-handler-while-tracing", &ForkInASignalHandlerWhileTracing},
    {"reopen-beside-a-child-that-kept-the-file", &ReopenBesideAChildThatKeptTheFile},
    {"open-of-a-file-that-another-program-locks", &OpenOfAFileThatAnotherProgramLocks},
    {"another-call-during-a-save", &AnotherCallDuringASave},
    {"time-zone-set-in-main", &TimeZoneSetInMain},
};

}  // namespace

extern "C" [[gnu::visibility("default")]] int fsync(int fd) {
  if (void (*const before)() = g_beforeNextSync.exchange(nullptr)) before();
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

int main(int argc, char** argv) {
  const Case* chosen = nullptr;
  for (const Case& c : kCases)
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], c.name) == 0) chosen = &c;
  if (!chosen) {
    std::fprintf(stderr, "usage: orx_trace_process_child CASE FILE [NUMBER]\n");
    return 2;
  }
  orxtest::progress::Start();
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

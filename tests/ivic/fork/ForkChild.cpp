// A client of the built library that forks, run by ForkTest.cpp:
// `orx_fork_child CASE [COUNT]` prints what it saw, one line each, and ends
// with status 0 when it got to its end. It registers the library it is
// linked with in the registry folder that ORX_REGISTRY_DIR names and runs
// the instrument simulators itself; the children of its forks reach them
// over TCP, as any client would.
//
// A watchdog ends a process that waits for good with status 3 (a child, 4).
// The children run on a slowed clock (SlowClock.h): an open that times out
// in one has not had its reply in minutes, and fails.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProgram.h"
#include "SlowClock.h"
#include "include/tvorx4n.h"
#include "platform/com/Types.h"
#include "tools/simulator/Server.h"

extern "C" HRESULT DllRegisterServer();

namespace {

using namespace std::chrono_literals;
using forkchild::Fail;
using forkchild::Open;
using forkchild::ResourceOf;
using forkchild::StartSimulator;

// How long a child may take before it counts as hanging: a hang detector,
// far beyond what a child needs on a busy machine, and beyond its open's
// bound on the slowed clock.
constexpr auto kHangDeadline = forkchild::kSlowChildBound;

void Say(const char* what, long value) {
  std::printf("%s: %ld\n", what, value);
  std::fflush(stdout);
}

// Makes the session's calls time out only on a hang: the simulator's
// replies come late on a loaded machine, which is not what a case is about.
ViStatus Patient(ViSession vi) {
  return tvorx4n_SetAttributeViInt32(vi, "", TVORX4N_ATTR_SYSTEM_IO_TIMEOUT, 120000);
}

ViSession OpenPatient(const std::string& resource) {
  ViSession vi = VI_NULL;
  if (Open(resource, &vi) != VI_SUCCESS) Fail("the open");
  if (Patient(vi) != VI_SUCCESS) Fail("the timeout");
  return vi;
}

ViStatus Measure(ViSession vi) {
  ViReal64 value = 0;
  return tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &value);
}

// A child's end: 0 when every step succeeded, else the number of the step
// that failed. _exit: the child runs none of the parent's exit code.
[[noreturn]] void EndChild(int status) {
  ::_exit(status);
}

// The last step forward of the case (a fork made, a child ended): the
// process's watchdog ends it only once no step came for that long, so that a
// slow machine, on which each of many forks takes long, is not taken for a hang.
constexpr auto kNoProgressDeadline = kHangDeadline + 60s;
std::atomic<std::chrono::steady_clock::rep> g_lastProgress{0};

void Progress() {
  g_lastProgress.store(std::chrono::steady_clock::now().time_since_epoch().count());
}

// A forked child's watchdog: the parent's threads are not in the child, so
// the child starts its own (it sleeps in real time, not on the slowed clock).
void WatchChild() {
  std::thread([] {
    std::this_thread::sleep_for(kHangDeadline);
    ::_exit(4);
  }).detach();
}

// Waits for the child, which ends on its own; its status as waitpid gives it.
int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

// --- The cases, each printing its lines ---

// Sixteen threads open, measure and close in a loop on one simulator while
// the main thread forks count times; each child opens a session of its own
// on a second simulator, measures and closes. Every child must end with 0.
void ForkBesideCalls(int count) {
  orx::sim::Server& parentSide = StartSimulator();
  orx::sim::Server& childSide = StartSimulator();
  const std::string parentResource = ResourceOf(parentSide);
  const std::string childResource = ResourceOf(childSide);

  constexpr int kThreads = 16;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      bool first = true;
      while (!stop.load()) {
        ViSession vi = VI_NULL;
        if (Open(parentResource, &vi) != VI_SUCCESS) {
          failures.fetch_add(1);
        } else {
          if (Patient(vi) != VI_SUCCESS || Measure(vi) != VI_SUCCESS) failures.fetch_add(1);
          if (tvorx4n_close(vi) != VI_SUCCESS) failures.fetch_add(1);
        }
        if (first) started.fetch_add(1);
        first = false;
      }
    });
  }
  // Every thread has gone round once: the forks fall among their calls.
  while (started.load() < kThreads) std::this_thread::yield();

  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      forkchild::SlowTheClock();
      WatchChild();
      ViSession vi = VI_NULL;
      if (Open(childResource, &vi) != VI_SUCCESS) EndChild(1);
      if (Patient(vi) != VI_SUCCESS || Measure(vi) != VI_SUCCESS) EndChild(2);
      if (tvorx4n_close(vi) != VI_SUCCESS) EndChild(3);
      EndChild(0);
    }
    if (pid < 0) Fail("fork");
    Progress();
    children.push_back(pid);
    // Some calls of the threads between two forks.
    std::this_thread::sleep_for(1ms);
  }
  int ended = 0;
  for (const pid_t pid : children) {
    const int status = WaitFor(pid);
    Progress();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      ++ended;
    } else if (WIFEXITED(status)) {
      std::printf("a child ended with %d (%s)\n", WEXITSTATUS(status),
                  WEXITSTATUS(status) == 4 ? "still waiting at the hang deadline" : "a step failed");
    } else {
      std::printf("a child ended with status %d\n", status);
    }
  }
  stop.store(true);
  for (std::thread& thread : threads) thread.join();
  std::printf("%d of %d children ended with 0\n", ended, count);
  Say("failed calls of the parent's threads", failures.load());
}

// The lines of the simulator's transcript from index from on.
void SayTranscript(const orx::sim::Server& simulator, std::size_t from) {
  const std::vector<std::string> lines = simulator.Transcript();
  for (std::size_t i = from; i < lines.size(); ++i) std::printf("%s\n", lines[i].c_str());
  std::fflush(stdout);
}

// The child closes the session it inherited; the parent goes on using it.
void ChildClosesInherited() {
  orx::sim::Server& simulator = StartSimulator(64);
  const ViSession vi = OpenPatient(ResourceOf(simulator));
  if (Measure(vi) != VI_SUCCESS) Fail("the first measure");
  const std::size_t seen = simulator.Transcript().size();
  const pid_t pid = ::fork();
  if (pid == 0) {
    WatchChild();
    EndChild(tvorx4n_close(vi) == VI_SUCCESS ? 0 : 1);
  }
  if (pid < 0) Fail("fork");
  const int status = WaitFor(pid);
  Say("the child's close ended with", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  Say("measure of the parent", Measure(vi));
  Say("open connections", static_cast<long>(simulator.OpenConnections()));
  SayTranscript(simulator, seen);
  Say("close of the parent", tvorx4n_close(vi));
}

// A thread of the parent holds the session's lock (tvorx4n_LockSession)
// when the main thread forks; the child, which has not that thread, uses the
// session it inherited, then closes it.
void ChildUsesInheritedLocked() {
  orx::sim::Server& simulator = StartSimulator(64);
  const ViSession vi = OpenPatient(ResourceOf(simulator));
  std::mutex mutex;
  std::condition_variable changed;
  bool locked = false;
  bool forked = false;
  std::thread holder([&] {
    if (tvorx4n_LockSession(vi, nullptr) != VI_SUCCESS) Fail("the lock");
    std::unique_lock lock(mutex);
    locked = true;
    changed.notify_all();
    changed.wait(lock, [&] { return forked; });
    lock.unlock();
    Say("unlock of the parent's thread", tvorx4n_UnlockSession(vi, nullptr));
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return locked; });
  }
  const std::size_t seen = simulator.Transcript().size();
  const pid_t pid = ::fork();
  if (pid == 0) {
    WatchChild();
    if (Measure(vi) != VI_SUCCESS) EndChild(1);
    EndChild(tvorx4n_close(vi) == VI_SUCCESS ? 0 : 2);
  }
  if (pid < 0) Fail("fork");
  const int status = WaitFor(pid);
  Say("the child's measure and close ended with", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  SayTranscript(simulator, seen);
  {
    std::lock_guard lock(mutex);
    forked = true;
  }
  changed.notify_all();
  holder.join();
  Say("measure of the parent", Measure(vi));
  Say("close of the parent", tvorx4n_close(vi));
}

// A thread of the parent is inside a call on the session, waiting for the
// instrument's late reply, when the main thread forks: the child's call on
// the session it inherited does not wait for that thread, which it has not.
// The child leaves the connection to the parent and asks over one of its
// own (ForkExchangeTest shows the bytes).
void ChildUsesInheritedInCall() {
  orx::sim::Server& simulator = StartSimulator(64);
  ViSession vi = VI_NULL;
  if (Open(ResourceOf(simulator), &vi) != VI_SUCCESS) Fail("the open");
  if (tvorx4n_SetAttributeViInt32(vi, "", TVORX4N_ATTR_SYSTEM_IO_TIMEOUT, 10000) != VI_SUCCESS)
    Fail("the timeout");
  const std::size_t seen = simulator.Transcript().size();
  orx::sim::Faults faults;
  faults.replyDelay = 500ms;
  simulator.SetFaults(faults);
  ViStatus parentCall = VI_SUCCESS;
  std::thread caller([&] { parentCall = Measure(vi); });
  // The thread's query has reached the instrument: the thread is in its call.
  while (simulator.Transcript().size() == seen) std::this_thread::sleep_for(1ms);
  const pid_t pid = ::fork();
  if (pid == 0) {
    WatchChild();
    EndChild(Measure(vi) == VI_SUCCESS ? 0 : 1);
  }
  if (pid < 0) Fail("fork");
  const int status = WaitFor(pid);
  caller.join();
  Say("the child's measure ended with", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  Say("measure of the parent's thread", parentCall);
  simulator.SetFaults({});
  Say("close of the parent", tvorx4n_close(vi));
}

struct Case {
  const char* name;
  void (*run)(int count);
};
constexpr Case kCases[] = {
    {"fork-beside-calls", &ForkBesideCalls},
    {"child-closes-inherited", [](int) { ChildClosesInherited(); }},
    {"child-uses-inherited-locked", [](int) { ChildUsesInheritedLocked(); }},
    {"child-uses-inherited-in-call", [](int) { ChildUsesInheritedInCall(); }},
};

}  // namespace

int main(int argc, char** argv) {
  const Case* chosen = forkchild::ChosenCase(argc, argv, kCases, "orx_fork_child CASE [COUNT]");
  if (!chosen) return 2;
  const int count = argc >= 3 ? std::atoi(argv[2]) : 1;
  Progress();
  std::thread([] {
    const std::chrono::steady_clock::duration quiet = kNoProgressDeadline;
    while (std::chrono::steady_clock::now().time_since_epoch().count() - g_lastProgress.load() <
           quiet.count())
      std::this_thread::sleep_for(1s);
    std::printf("still waiting after %lld s without a step forward\n",
                static_cast<long long>(kNoProgressDeadline.count()));
    std::fflush(stdout);
    std::_Exit(3);
  }).detach();
  if (DllRegisterServer() != S_OK) Fail("the registration");
  chosen->run(count);
  return 0;
}

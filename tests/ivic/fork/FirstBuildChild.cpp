// A client of the built library that forks while its threads make the
// process's first calls, run by FirstBuildForkTest.cpp, one run a process so
// that every table of the library is still to be used for the first time:
//
//   orx_first_build_child first-opens|first-calls
//
// first-opens: eight threads open, measure and close at once, the process's
// first opens. first-calls: the main thread opens and measures first (the
// open's tables are in use), then eight threads each read their share of
// the attributes, every one the first call of its member. Meanwhile the main
// thread forks, again and again, until every thread is done; each child
// opens a session of its own (on one of a few instruments of its own), reads
// every attribute and closes. The children run on a slowed clock
// (SlowClock.h), so that their open's bound lasts minutes. The run ends
// with status 0 and "N children ended with 0" when every child did; once no
// child has ended for forkchild::kSlowChildBound (tests/support/ChildWatch.h
// waits), those left are named and killed, and the run ends with status 1.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ChildProgram.h"
#include "SlowClock.h"
#include "include/tvorx4n.h"
#include "platform/com/Types.h"
#include "tests/support/ChildWatch.h"
#include "tools/simulator/Server.h"

extern "C" HRESULT DllRegisterServer();

namespace {

using forkchild::Fail;
using forkchild::Open;
using forkchild::ResourceOf;
using forkchild::StartSimulator;

constexpr int kThreads = 8;
constexpr int kMaxChildren = 48;
constexpr int kChildInstruments = 6;

ViStatus Measure(ViSession vi) {
  ViReal64 value = 0;
  return tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &value);
}

// Every attribute that reads a property of the driver's objects.
struct Attribute {
  ViAttr id;
  char type;  // 'i' ViInt32, 'r' ViReal64, 'b' ViBoolean, 's' ViString
};
#define ORX_TYPE_ViInt32 'i'
#define ORX_TYPE_ViReal64 'r'
#define ORX_TYPE_ViBoolean 'b'
#define ORX_TYPE_ViString 's'
#define TVORX4N_ATTRIBUTE(constant, id, type, access, iface, property, scope) {constant, ORX_TYPE_##type},
constexpr Attribute kAttributes[] = {
#include "include/tvorx4n_attributes.def"
};

// Reads attribute a on vi; the value and the status do not matter here,
// only that the call ends.
void Read(ViSession vi, const Attribute& a) {
  char selector[] = "Input1";
  ViInt32 i = 0;
  ViReal64 r = 0;
  ViBoolean b = VI_FALSE;
  ViChar s[256] = {};
  switch (a.type) {
    case 'i':
      (void)tvorx4n_GetAttributeViInt32(vi, selector, a.id, &i);
      break;
    case 'r':
      (void)tvorx4n_GetAttributeViReal64(vi, selector, a.id, &r);
      break;
    case 'b':
      (void)tvorx4n_GetAttributeViBoolean(vi, selector, a.id, &b);
      break;
    default:
      (void)tvorx4n_GetAttributeViString(vi, selector, a.id, sizeof s, s);
      break;
  }
}

// A child's work: a session of its own, every attribute read, closed.
// _exit: the child runs none of the parent's exit code.
[[noreturn]] void RunChild(const std::string& resource) {
  forkchild::SlowTheClock();
  ViSession vi = VI_NULL;
  const ViStatus opened = Open(resource, &vi);
  if (opened != VI_SUCCESS) {
    std::printf("a child's open ended with status %ld\n", static_cast<long>(opened));
    std::fflush(stdout);
    ::_exit(1);
  }
  for (const Attribute& a : kAttributes) Read(vi, a);
  if (tvorx4n_close(vi) != VI_SUCCESS) ::_exit(2);
  ::_exit(0);
}

// Waits for the children until every one has ended, or none has for
// forkchild::kSlowChildBound (the ones left are named and killed); says
// each that ended otherwise than with 0.
bool AllEnded(const std::vector<pid_t>& children) {
  std::vector<int> statuses(children.size());
  const int count = static_cast<int>(children.size());
  if (orxtest::WaitForChildren(children.data(), statuses.data(), count, 1, count,
                               forkchild::kSlowChildBound) != 0)
    return false;
  bool good = true;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const int status = statuses[i];
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("child %zu of %zu ended with status %d\n", i + 1, children.size(), status);
      good = false;
    }
  }
  return good;
}

int Run(bool firstCalls) {
  const std::string parentResource = ResourceOf(StartSimulator());
  // The children share a few instruments, so that none of their calls waits
  // behind so many others that it times out on a busy machine.
  std::vector<std::string> childResources;
  for (int i = 0; i < kChildInstruments; ++i) childResources.push_back(ResourceOf(StartSimulator()));

  ViSession warm = VI_NULL;
  if (firstCalls && (Open(parentResource, &warm) != VI_SUCCESS || Measure(warm) != VI_SUCCESS))
    Fail("the warming open");

  std::atomic<bool> go{false};
  std::atomic<int> ready{0};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      ViSession vi = warm;
      if (!firstCalls) {
        if (Open(parentResource, &vi) == VI_SUCCESS) {
          (void)Measure(vi);
          (void)tvorx4n_close(vi);
        }
      } else {
        // The thread's share of the attributes, each the first call of its member.
        for (std::size_t i = static_cast<std::size_t>(t); i < std::size(kAttributes); i += kThreads)
          Read(vi, kAttributes[i]);
      }
      done.fetch_add(1);
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go.store(true);

  std::vector<pid_t> children;
  while (done.load() < kThreads && children.size() < kMaxChildren) {
    const pid_t pid = ::fork();
    if (pid == 0) RunChild(childResources[children.size() % childResources.size()]);
    if (pid < 0) Fail("fork");
    children.push_back(pid);
    orxtest::progress::Say("fork ", children.size());
  }
  const bool good = AllEnded(children);
  for (std::thread& thread : threads) thread.join();
  if (warm != VI_NULL) (void)tvorx4n_close(warm);
  if (good) std::printf("%zu children ended with 0\n", children.size());
  std::fflush(stdout);
  return good ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool firstOpens = argc == 2 && std::strcmp(argv[1], "first-opens") == 0;
  const bool firstCalls = argc == 2 && std::strcmp(argv[1], "first-calls") == 0;
  if (!firstOpens && !firstCalls) {
    std::fprintf(stderr, "usage: orx_first_build_child first-opens|first-calls\n");
    return 2;
  }
  orxtest::progress::Start();
  if (DllRegisterServer() != S_OK) Fail("the registration");
  return Run(firstCalls);
}

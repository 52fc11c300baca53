// A client whose calls come late in the process's life, run by
// LateCallTest.cpp: `orx_late_call_child CASE` prints what each call
// returned, one "what: status" line each, and ends with status 0 when it got
// to its end. It registers the library it is linked with in the registry
// folder that ORX_REGISTRY_DIR names, then opens one session on the
// instrument simulator, which it runs itself.
// A watchdog ends a child that waits for good with status 3.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "include/tvorx4n.h"
#include "platform/com/Types.h"
#include "tools/simulator/Server.h"

extern "C" HRESULT DllRegisterServer();

namespace {

using namespace std::chrono_literals;

ViSession g_vi = VI_NULL;

void Say(const char* what, ViStatus status) {
  std::printf("%s: %d\n", what, static_cast<int>(status));
  std::fflush(stdout);
}

ViStatus Measure(ViSession vi) {
  ViReal64 value = 0;
  return tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &value);
}

void Fail(const char* what) {
  std::printf("%s failed\n", what);
  std::_Exit(2);
}

// A C++ client's static object that closes its session when the process ends.
struct ClosingAtExit {
  ~ClosingAtExit() { Say("close in a static destructor", tvorx4n_close(g_vi)); }
};

// The cases, each ending the process.
void CloseInAtexit() {
  std::atexit([] {
    Say("close in atexit", tvorx4n_close(g_vi));
    Say("close again", tvorx4n_close(g_vi));
  });
  std::exit(0);
}

void CloseInStaticDestructor() {
  static ClosingAtExit closer;
  std::exit(0);
}

void LockInAtexit() {
  if (tvorx4n_LockSession(g_vi, nullptr) != VI_SUCCESS || tvorx4n_UnlockSession(g_vi, nullptr) != VI_SUCCESS)
    Fail("the first lock");
  std::atexit([] {
    Say("lock in atexit", tvorx4n_LockSession(g_vi, nullptr));
    Say("measure in atexit", Measure(g_vi));
    Say("unlock in atexit", tvorx4n_UnlockSession(g_vi, nullptr));
    Say("close in atexit", tvorx4n_close(g_vi));
  });
  std::exit(0);
}

// The main thread ends by pthread_exit holding the session's lock; another
// thread's call waits for it, then closes the session and ends the process.
void MainThreadEndsLocked() {
  if (tvorx4n_LockSession(g_vi, nullptr) != VI_SUCCESS) Fail("the lock");
  std::thread([] {
    Say("measure of another thread", Measure(g_vi));
    Say("close of another thread", tvorx4n_close(g_vi));
    std::exit(0);
  }).detach();
  std::this_thread::sleep_for(50ms);  // the other thread waits meanwhile, or soon after
  pthread_exit(nullptr);
}

// A key of the client made before its first call of the library, so that it
// runs before the library's own key in each round of key destructors. Its
// value counts the rounds still to wait before it locks.
pthread_key_t g_earlyKey;

void LockInEarlyKey(void* rounds) {
  if (*static_cast<int*>(rounds) > 0) {
    --*static_cast<int*>(rounds);
    pthread_setspecific(g_earlyKey, rounds);
    return;
  }
  Say("lock in a key destructor", tvorx4n_LockSession(g_vi, nullptr));
  Say("measure under it", Measure(g_vi));
}

// A thread locks in its key destructors of the given round (after a call of
// its life, or as its first call); once it has ended, a measurement and the
// close go on, or wait for good while it keeps its lock.
void LockInRound(int round, bool callFirst) {
  std::thread([=] {
    if (callFirst) (void)Measure(g_vi);
    thread_local int rounds = 0;
    rounds = round - 1;
    pthread_setspecific(g_earlyKey, &rounds);
  }).join();
  Say("measure after the thread ended", Measure(g_vi));
  Say("close after it", tvorx4n_close(g_vi));
  std::exit(0);
}

struct Case {
  const char* name;
  void (*run)();
};
constexpr Case kCases[] = {
    {"close-in-atexit", &CloseInAtexit},
    {"close-in-static-destructor", &CloseInStaticDestructor},
    {"lock-in-atexit", &LockInAtexit},
    {"main-thread-ends-locked", &MainThreadEndsLocked},
    {"early-key-first-call-locks-in-round-3", [] { LockInRound(3, false); }},
    {"early-key-locks-in-round-4", [] { LockInRound(4, true); }},
};

}  // namespace

int main(int argc, char** argv) {
  const Case* chosen = nullptr;
  for (const Case& c : kCases)
    if (argc == 2 && std::strcmp(argv[1], c.name) == 0) chosen = &c;
  if (!chosen) {
    std::fprintf(stderr, "usage: orx_late_call_child CASE\n");
    return 2;
  }
  std::thread([] {
    std::this_thread::sleep_for(10s);
    std::printf("still waiting after 10 s\n");
    std::fflush(stdout);
    std::_Exit(3);
  }).detach();
  if (pthread_key_create(&g_earlyKey, &LockInEarlyKey) != 0) Fail("the key");
  if (DllRegisterServer() != S_OK) Fail("the registration");
  // Never stopped: it serves until the process ends.
  auto* const simulator = new orx::sim::Server({});
  std::string error;
  if (!simulator->Start(error)) Fail("the simulator");
  std::string resource = "TCPIP::127.0.0.1::" + std::to_string(simulator->Port()) + "::SOCKET";
  if (tvorx4n_InitWithOptions(resource.data(), VI_FALSE, VI_FALSE, "", &g_vi) != VI_SUCCESS) Fail("the open");
  chosen->run();
  return 1;  // every case ends the process itself
}

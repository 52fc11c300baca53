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

struct Case {
  const char* name;
  void (*run)();
};
constexpr Case kCases[] = {
    {"close-in-atexit", &CloseInAtexit},
    {"close-in-static-destructor", &CloseInStaticDestructor},
    {"lock-in-atexit", &LockInAtexit},
    {"main-thread-ends-locked", &MainThreadEndsLocked},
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

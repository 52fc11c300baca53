// Calls in a thread's exit code (its key destructors and its own
// thread_local destructors, before and after the library's objects of the
// thread would otherwise be gone), and threads cancelled while they wait
// inside a call. Each call does what it does anywhere else; a thread's
// session locks are given back when it ends, after the client's own exit
// code had its turn; a cancelled call finishes before the cancellation acts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "DriverSessionFixture.h"
#include "platform/ivi/IviSession.h"
#include "support/ScriptedTcpPeer.h"
#include "support/WaitUntil.h"

namespace {

using Reply = orxtest::ScriptedTcpPeer::Reply;
using namespace std::chrono_literals;

// The session that the threads' late code uses.
ViSession g_vi = VI_NULL;

// Prints what a call returned, for the test to compare: "what: status".
void Say(const char* what, ViStatus status) {
  std::fprintf(stderr, "%s: %d\n", what, static_cast<int>(status));
}

ViStatus Measure(ViSession vi) {
  ViReal64 value = 0;
  return tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &value);
}

// A thread's key whose destructor runs the client's exit code.
pthread_key_t MakeKey(void (*destructor)(void*)) {
  pthread_key_t key{};
  EXPECT_EQ(pthread_key_create(&key, destructor), 0);
  return key;
}

// Runs body on a new thread and waits for it to end.
void OnThread(void (*body)()) {
  pthread_t thread{};
  ASSERT_EQ(pthread_create(
                &thread, nullptr,
                [](void* b) -> void* {
                  reinterpret_cast<void (*)()>(b)();
                  return nullptr;
                },
                reinterpret_cast<void*>(body)),
            0);
  pthread_join(thread, nullptr);
}

// A client's own per-thread guard, made before the thread's first call, that
// gives its lock back and measures once more when the thread ends.
struct UnlockingGuard {
  bool armed = false;
  ~UnlockingGuard() {
    if (!armed) return;
    Say("unlock in a thread_local destructor", tvorx4n_UnlockSession(g_vi, nullptr));
    Say("measure in a thread_local destructor", Measure(g_vi));
  }
};

using LateCall = ivictest::DriverSession;

// Calls in a thread's exit code: its key destructors and its own
// thread_local destructors, before and after the library's objects of the
// thread would otherwise be gone. Locks taken there are given back when the
// thread ends, in the round after the library's key destructor had its first
// turn, or in the next round for a lock taken after that; those given back
// there are the thread's to give. A lock whose round never comes (glibc runs
// four) is kept: nobody is left to give it back.
pthread_key_t g_measuringKey;
pthread_key_t g_lockingKey;
pthread_key_t g_unlockingKey;

TEST_F(LateCall, CallsInAThreadsExitCodeDoWhatTheyDoAnywhereElse) {
  // The library makes its key at its first call in the process; these, made
  // after it, run after it in each round.
  EXPECT_EQ(Close(OpenOnSimulator()), VI_SUCCESS);
  g_measuringKey = MakeKey([](void*) { Say("measure in a key destructor", Measure(g_vi)); });
  // Its value counts the rounds of key destructors still to wait before it locks.
  g_lockingKey = MakeKey([](void* rounds) {
    if (*static_cast<int*>(rounds) > 0) {
      --*static_cast<int*>(rounds);
      pthread_setspecific(g_lockingKey, rounds);
      return;
    }
    Say("lock in a key destructor", tvorx4n_LockSession(g_vi, nullptr));
    Say("measure under it", Measure(g_vi));
  });
  g_unlockingKey =
      MakeKey([](void*) { Say("unlock in a key destructor", tvorx4n_UnlockSession(g_vi, nullptr)); });
  struct Case {
    const char* name;
    void (*body)();
    const char* said;
    bool kept = false;  // the thread ends holding its lock, and nothing gives it back
  };
  const Case cases[] = {
      {"a measurement in a key destructor of a thread that locked",
       [] {
         (void)tvorx4n_LockSession(g_vi, nullptr);
         (void)tvorx4n_UnlockSession(g_vi, nullptr);
         pthread_setspecific(g_measuringKey, &g_vi);
       },
       "measure in a key destructor: 0\n"},
      {"a lock taken in a key destructor, given back when the thread ends",
       [] {
         (void)Measure(g_vi);
         thread_local int rounds = 0;
         pthread_setspecific(g_lockingKey, &rounds);
       },
       "lock in a key destructor: 0\nmeasure under it: 0\n"},
#ifndef __SANITIZE_THREAD__  // its end comes in the last round, after ThreadSanitizer's own
      {"a lock taken in a key destructor of the third round",
       [] {
         (void)Measure(g_vi);
         thread_local int rounds = 2;
         pthread_setspecific(g_lockingKey, &rounds);
       },
       "lock in a key destructor: 0\nmeasure under it: 0\n"},
#endif
      {"a lock taken in a key destructor of a thread that made no call before",
       [] {
         thread_local int rounds = 0;
         pthread_setspecific(g_lockingKey, &rounds);
       },
       "lock in a key destructor: 0\nmeasure under it: 0\n"},
#ifndef __SANITIZE_THREAD__  // as above
      {"a lock that is the thread's first call, taken in a key destructor of the second round",
       [] {
         thread_local int rounds = 1;
         pthread_setspecific(g_lockingKey, &rounds);
       },
       "lock in a key destructor: 0\nmeasure under it: 0\n"},
#ifndef __SANITIZE_ADDRESS__  // what the library keeps of the thread is left too, which LeakSanitizer reports
      // The library first hears of the thread's end in the next round, and
      // waits one round more while the thread holds a lock: none comes.
      {"a lock that is the thread's first call, taken in a key destructor of the third round",
       [] {
         thread_local int rounds = 2;
         pthread_setspecific(g_lockingKey, &rounds);
       },
       "lock in a key destructor: 0\nmeasure under it: 0\n", true},
      {"a lock that is the thread's first call, taken in a key destructor of the fourth round",
       [] {
         thread_local int rounds = 3;
         pthread_setspecific(g_lockingKey, &rounds);
       },
       "lock in a key destructor: 0\nmeasure under it: 0\n", true},
#endif
#endif
      {"a lock given back by the thread's key destructor",
       [] {
         (void)tvorx4n_LockSession(g_vi, nullptr);
         pthread_setspecific(g_unlockingKey, &g_vi);
       },
       "unlock in a key destructor: 0\n"},
      {"a lock given back by a thread_local guard made before the thread's first call",
       [] {
         thread_local UnlockingGuard guard;
         guard.armed = true;
         (void)tvorx4n_LockSession(g_vi, nullptr);
       },
       "unlock in a thread_local destructor: 0\nmeasure in a thread_local destructor: 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_vi = OpenOnSimulator();
    ASSERT_NE(g_vi, VI_NULL);
    ::testing::internal::CaptureStderr();
    OnThread(c.body);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said);
    EXPECT_EQ(ivi::WaitingThreadCount(g_vi), 0u);
    // Another thread's lock: it goes on at once where the ended thread left
    // the session free, and waits where the thread kept its lock.
    std::atomic<bool> done{false};
    ViStatus locked = VI_ERROR;
    std::thread other([&] {
      locked = tvorx4n_LockSession(g_vi, nullptr);
      if (locked == VI_SUCCESS) (void)tvorx4n_UnlockSession(g_vi, nullptr);
      done = true;
    });
    if (c.kept) {
      EXPECT_TRUE(orxtest::WaitUntil([&] { return ivi::WaitingThreadCount(g_vi) == 1; }))
          << "the ended thread's lock was given back";
    } else {
      EXPECT_TRUE(orxtest::WaitUntil([&] { return done.load(); })) << "the ended thread kept its lock";
    }
    // A lock kept by a thread that has ended is never given back, and
    // tvorx4n_close would wait for it for good: the handle goes at once
    // instead, and the waiting thread returns 0xBFFA1190.
    const bool held = !done;
    if (held) {
      EXPECT_EQ(IviSession_Dispose(g_vi), VI_SUCCESS);
    }
    other.join();
    EXPECT_EQ(locked, c.kept ? kIviSessionInvalidHandle : VI_SUCCESS);
    const ViStatus closed = Close(g_vi);
    if (!held) {
      EXPECT_EQ(closed, VI_SUCCESS);
    }
  }
}

// The case under way, named when the process ends inside it: a cancellation
// that acts inside a call unwinds into a function that must not throw, and the
// C++ runtime ends the process there.
const char* g_case = "";

struct NamingTheCaseAtTerminate {
  std::terminate_handler previous = std::set_terminate([] {
    std::fprintf(stderr, "the process ends inside the case \"%s\"\n", g_case);
    std::abort();
  });
  ~NamingTheCaseAtTerminate() { std::set_terminate(previous); }
};

// The client of a cancelled thread: an IVI-C session, or a COM client's driver
// object with its input.
struct Client {
  ViSession vi = VI_NULL;
  com::ComPtr<IIviDriver> driver;
  com::ComPtr<ITorvaneOrx4nInput> input;
};

ViStatus MeasureOn(const Client& client) {
  if (!client.input) return Measure(client.vi);
  double value = 0;
  return client.input->Measure(TorvaneOrx4nMeasurementVoltage, &value);
}

// A thread cancelled while it waits inside a call: for the session (behind
// another thread's lock), or for the instrument's reply. The call runs to its
// end, the cancellation acts once it has returned, and the session is left
// with no waiter and no hold: other threads' calls and the close go on.
// A COM client calls the driver's method with no IVI-C function around it,
// so the method's own call scope is all that defers the cancellation; with
// the trace on, the method writes the trace file, a cancellation point, after
// the instrument's reply came.
TEST_F(LateCall, AThreadCancelledInsideACallFinishesItAndLeavesNothingBehind) {
  std::mutex mutex;
  std::condition_variable released;
  bool holding = true;
  orxtest::ScriptedTcpPeer instrument([&](const std::string& message) -> std::optional<Reply> {
    if (message == "MEAS:VOLT?") {
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return !holding; });
      return Reply{"12.5\n"};
    }
    if (message == "*IDN?") return Reply{"TORVANE,ORX650NT,SIM000001,1.00\n"};
    return std::nullopt;
  });
  auto release = [&] {
    {
      std::lock_guard lock(mutex);
      holding = false;
    }
    released.notify_all();
  };
  const tracetest::TempFolder traces;
  // A COM client's driver, traced, and its input.
  auto openCom = [&](Client& client) {
    ASSERT_EQ(CoCreateInstance(CLSID_TorvaneOrx4n, nullptr, CLSCTX_ALL, IIviDriver::kIid,
                               reinterpret_cast<void**>(client.driver.ReleaseAndGetAddressOf())),
              S_OK);
    const com::Bstr resource = com::Bstr::FromUtf8(instrument.Resource());
    const com::Bstr options = com::Bstr::FromUtf8("DriverSetup=Trace=true, TraceName=" + (traces / "com"));
    ASSERT_EQ(client.driver->Initialize(resource.Get(), VARIANT_FALSE, VARIANT_FALSE, options.Get()), S_OK);
    com::ComPtr<ITorvaneOrx4n> root;
    ASSERT_EQ(client.driver.As(&root), S_OK);
    com::ComPtr<ITorvaneOrx4nInputs> inputs;
    ASSERT_EQ(root->get_Inputs(inputs.ReleaseAndGetAddressOf()), S_OK);
    const com::Bstr name = com::Bstr::FromUtf8("Input1");
    ASSERT_EQ(inputs->get_Item(name.Get(), client.input.ReleaseAndGetAddressOf()), S_OK);
  };
  struct Case {
    const char* name;
    bool com;     // a COM client's call, else an IVI-C function
    bool locked;  // another thread holds the session's lock while the thread waits
    ViStatus (*call)(const Client& client);
  };
  const Case cases[] = {
      {"a measurement waiting for the session", false, true, &MeasureOn},
      {"a lock waiting for the session", false, true,
       [](const Client& client) {
         const ViStatus status = tvorx4n_LockSession(client.vi, nullptr);
         return status != VI_SUCCESS ? status : tvorx4n_UnlockSession(client.vi, nullptr);
       }},
      {"a measurement waiting for the instrument's reply", false, false, &MeasureOn},
      {"a COM client's measurement waiting for the instrument's reply", true, false, &MeasureOn},
  };
  const NamingTheCaseAtTerminate naming;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_case = c.name;
    {
      std::lock_guard lock(mutex);
      holding = !c.locked;
    }
    Client client;
    if (c.com) {
      openCom(client);
      if (HasFatalFailure()) return;
    } else {
      client.vi = Open(instrument.Resource(), "");
      ASSERT_NE(client.vi, VI_NULL);
    }
    if (c.locked) {
      ASSERT_EQ(tvorx4n_LockSession(client.vi, nullptr), VI_SUCCESS);
    }
    struct Call {
      ViStatus (*call)(const Client&);
      const Client* client;
      std::atomic<bool> entered{false};
      ViStatus status = VI_ERROR;
    } call{c.call, &client};
    // Counted before the thread starts: its query may arrive at once.
    const std::size_t before = instrument.Messages().size();
    pthread_t thread{};
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void* p) -> void* {
                    auto& call = *static_cast<Call*>(p);
                    call.entered = true;
                    call.status = call.call(*call.client);
                    pthread_testcancel();  // acts here, after the call returned
                    call.status = VI_ERROR;
                    return nullptr;
                  },
                  &call),
              0);
    if (c.locked) {
      EXPECT_TRUE(orxtest::WaitUntil([&] { return ivi::WaitingThreadCount(client.vi) == 1; }));
    } else {
      EXPECT_TRUE(instrument.WaitForMessages(before + 1, 10s));
    }
    EXPECT_EQ(pthread_cancel(thread), 0);
    std::this_thread::sleep_for(50ms);  // time for a cancellation that would act at once
    if (c.locked) {
      EXPECT_EQ(tvorx4n_UnlockSession(client.vi, nullptr), VI_SUCCESS);
    }
    release();
    void* result = nullptr;
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 10;
    ASSERT_EQ(pthread_timedjoin_np(thread, &result, &deadline), 0) << "the cancelled call never returned";
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_EQ(call.status, VI_SUCCESS);
    if (c.com) {
      // Nothing held: another thread's call goes on at once, and the driver closes.
      std::thread([&] { EXPECT_EQ(MeasureOn(client), S_OK); }).join();
      EXPECT_EQ(client.driver->Close(), S_OK);
    } else {
      EXPECT_EQ(ivi::WaitingThreadCount(client.vi), 0u);
      // Nothing held: another thread's call goes on at once, and the session closes.
      std::thread([&] { EXPECT_EQ(MeasureOn(client), VI_SUCCESS); }).join();
      EXPECT_EQ(Close(client.vi), VI_SUCCESS);
    }
  }
}

}  // namespace

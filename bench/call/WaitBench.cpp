// How long a close, or a client's session lock, waits for the calls of
// threads that measure in a loop on the same session, against an instrument
// that answers 1.5 s late while the I/O timeout is 1 s: each of their calls
// times out, and the next one first waits for the reply it owes. Threads are
// served in the order they began to wait, so the wait ends after the calls
// that were under way or waiting when it began: about one call per looping
// thread, however long they go on looping.
//
//   Wait/<Close|Lock>/<threads>   one iteration: open the session, let the
//                                 threads loop, then time the close (or the
//                                 lock) on the main thread
//   BesideLocker                  a plain Measure on a prompt instrument while
//                                 another thread locks the session, holds it
//                                 for 2 ms and unlocks, again and again; the
//                                 time is the Measure's, longest_ms the
//                                 longest of the run
//   ForkBesideCalls/<threads>     the time of fork() in the parent while the
//                                 threads measure in a loop, each on a
//                                 session of its own, on the late
//                                 instrument (so each is almost always
//                                 inside a 1-s call); longest_ms the longest
//                                 of the run. The child ends with _exit(0).
//
// The instruments are two simulators in this process, one with a reply delay.
// The client links libtvorx4n.so and finds the driver class through the
// registry, as call_bench does.
//
//   wait_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BenchRegistry.h"
#include "include/tvorx4n.h"
#include "platform/com/Activation.h"
#include "tools/simulator/Server.h"

extern "C" HRESULT DllRegisterServer();

namespace {

using namespace std::chrono_literals;

constexpr auto kReplyDelay = 1500ms;
constexpr ViInt32 kTimeoutMs = 1000;
// Long enough for every looping thread to be in its loop.
constexpr auto kLooping = 300ms;

std::uint16_t g_port = 0;        // the late instrument
std::uint16_t g_promptPort = 0;  // the prompt one

ViSession Open(std::uint16_t port) {
  std::string resource = "TCPIP::127.0.0.1::" + std::to_string(port) + "::SOCKET";
  ViSession vi = VI_NULL;
  if (tvorx4n_InitWithOptions(resource.data(), VI_FALSE, VI_FALSE, "", &vi) != VI_SUCCESS) return VI_NULL;
  return vi;
}

enum class What { Close, Lock };

void Wait(benchmark::State& state, What what) {
  const int looping = static_cast<int>(state.range(0));
  double longest = 0;
  for (auto _ : state) {
    const ViSession vi = Open(g_port);
    if (vi == VI_NULL ||
        tvorx4n_SetAttributeViInt32(vi, "", TVORX4N_ATTR_SYSTEM_IO_TIMEOUT, kTimeoutMs) != VI_SUCCESS) {
      state.SkipWithError("the session did not open");
      break;
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < looping; ++t) {
      threads.emplace_back([&] {
        while (!stop) {
          ViReal64 value = 0;
          if (tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &value) ==
              IVI_ERROR_INVALID_SESSION_HANDLE)
            break;
        }
      });
    }
    std::this_thread::sleep_for(kLooping);
    const auto start = std::chrono::steady_clock::now();
    const ViStatus status = what == What::Close ? tvorx4n_close(vi) : tvorx4n_LockSession(vi, VI_NULL);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(took);
    longest = std::max(longest, took);
    if (what == What::Lock) {
      stop = true;
      (void)tvorx4n_UnlockSession(vi, VI_NULL);
      for (std::thread& thread : threads) thread.join();
      (void)tvorx4n_close(vi);
    } else {
      for (std::thread& thread : threads) thread.join();
    }
    if (status != VI_SUCCESS) {
      state.SkipWithError("the close or the lock failed");
      break;
    }
  }
  state.counters["longest_s"] = longest;
}

void BesideLocker(benchmark::State& state) {
  const ViSession vi = Open(g_promptPort);
  if (vi == VI_NULL) return state.SkipWithError("the session did not open");
  std::atomic<bool> stop{false};
  std::thread locker([&] {
    while (!stop) {
      if (tvorx4n_LockSession(vi, VI_NULL) != VI_SUCCESS) return;
      std::this_thread::sleep_for(2ms);
      (void)tvorx4n_UnlockSession(vi, VI_NULL);
    }
  });
  double longest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ViReal64 value = 0;
    const ViStatus status = tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &value);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(took);
    longest = std::max(longest, took);
    if (status != VI_SUCCESS) {
      state.SkipWithError("Measure failed");
      break;
    }
  }
  stop = true;
  locker.join();
  (void)tvorx4n_close(vi);
  state.counters["longest_ms"] = longest * 1e3;
}

void ForkBesideCalls(benchmark::State& state) {
  const int calling = static_cast<int>(state.range(0));
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < calling; ++t) {
    threads.emplace_back([&] {
      const ViSession vi = Open(g_port);
      if (vi == VI_NULL ||
          tvorx4n_SetAttributeViInt32(vi, "", TVORX4N_ATTR_SYSTEM_IO_TIMEOUT, kTimeoutMs) != VI_SUCCESS)
        std::abort();
      opened.fetch_add(1);
      while (!stop) {
        ViReal64 value = 0;
        (void)tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &value);
      }
      (void)tvorx4n_close(vi);
    });
  }
  while (opened.load() < calling) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(kLooping);
  double longest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(took);
    longest = std::max(longest, took);
    if (child < 0) {
      state.SkipWithError("fork failed");
      break;
    }
    int status = 0;
    (void)::waitpid(child, &status, 0);
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  state.counters["longest_ms"] = longest * 1e3;
}

void WaitClose(benchmark::State& state) {
  Wait(state, What::Close);
}
void WaitLock(benchmark::State& state) {
  Wait(state, What::Lock);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  orx::sim::ServerOptions options;
  options.maxConnections = 64;
  orx::sim::Server prompt(options);
  options.faults.replyDelay = kReplyDelay;
  orx::sim::Server late(options);
  std::string error;
  if (!late.Start(error) || !prompt.Start(error)) {
    std::fprintf(stderr, "wait_bench: the simulator did not start: %s\n", error.c_str());
    return 1;
  }
  g_port = late.Port();
  g_promptPort = prompt.Port();
  callbench::TempRegistry registry("orx-wait-bench");
  if (registry.folder.empty() || FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) ||
      DllRegisterServer() != S_OK) {
    std::fprintf(stderr, "wait_bench: the driver could not be registered in a temporary registry\n");
    return 1;
  }
  for (const auto& [name, function] :
       {std::pair{"Wait/Close", &WaitClose}, std::pair{"Wait/Lock", &WaitLock}})
    benchmark::RegisterBenchmark(name, function)
        ->Arg(1)
        ->Arg(8)
        ->Iterations(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BesideLocker", &BesideLocker)
      ->MinTime(5)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ForkBesideCalls", &ForkBesideCalls)
      ->Arg(8)
      ->MinTime(3)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  late.Stop();
  prompt.Stop();
  return 0;
}

// The driver's own call path against the wire it drives and against its
// COM interface. The client links libtvorx4n.so and finds the driver class
// through the registry, as an installed client does (a temporary registry
// with the library registered).
//
//   over TCP, against a fast peer (VoltagePeer.h) in a process of its own, so
//   that the CPU time is the client's alone:
//     TcpPair/<client>   an input's voltage level set and read back through
//                        IVI-C, COM and a bare C client (BareClient.h) doing
//                        the same SCPI; BareCDrained adds the checks the
//                        driver's session makes: a look at the connection
//                        before the setting, a drain before the query
//     TcpOpen/<client>   tvorx4n_init with ID query and reset and
//                        tvorx4n_close, and the bare client's same exchange
//   in simulation:
//     SimPair/<client>   the same pair through IVI-C and COM
//     SimPairThreads     the IVI-C pair on one session per thread
//     SimPair/IviCTraced the IVI-C pair on a session that traces its calls
//                        (two traced calls a pair), to a file name that
//                        leads to /dev/null so that no file grows
//   eight threads on one session, in simulation and over TCP:
//     OneSession/<where> the IVI-C pair, the threads taking turns on the
//                        session; besides pairs per second, longest_us is
//                        the longest that one pair took (its wait for the
//                        others' calls included)
//
//   call_bench [--server-port=P] [benchmark flags]
//   call_bench --serve [--log]     the peer alone: prints its port, serves
//                                  until killed; --log prints each command
//   call_bench --profile=KIND[=N] [--server-port=P]
//       N (default 1000) repetitions of one kind after 100 for warm-up, all
//       inside RunProfiled for `valgrind --tool=callgrind
//       --toggle-collect='*RunProfiled*'`; kinds: ivic-pair, com-pair,
//       bare-pair, bare-drained-pair, ivic-open, bare-open, sim-ivic-pair,
//       sim-com-pair.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "BareClient.h"
#include "BenchRegistry.h"
#include "VoltagePeer.h"
#include "include/TorvaneOrx4n.h"
#include "include/TorvaneOrx4nIds.h"
#include "include/tvorx4n.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"

extern "C" HRESULT DllRegisterServer();

namespace {

uint16_t g_port = 0;
constexpr double kLevel = 12.5;
constexpr int kThreads = 8;

std::string Resource() {
  return "TCPIP::127.0.0.1::" + std::to_string(g_port) + "::SOCKET";
}

// ------------------------------------------------------------------ clients

// One IVI-C session; vi is VI_NULL when the open failed.
struct IviCSession {
  explicit IviCSession(const char* options) {
    std::string resource = Resource();
    if (tvorx4n_InitWithOptions(resource.data(), VI_FALSE, VI_FALSE, options, &vi) != VI_SUCCESS)
      vi = VI_NULL;
  }
  ~IviCSession() {
    if (vi != VI_NULL) (void)tvorx4n_close(vi);
  }
  IviCSession(const IviCSession&) = delete;
  IviCSession& operator=(const IviCSession&) = delete;
  ViSession vi = VI_NULL;
};

bool IviCPair(ViSession vi) {
  ViReal64 value = 0;
  return tvorx4n_SetVoltageLevel(vi, "Input1", kLevel) == VI_SUCCESS &&
         tvorx4n_GetVoltageLevel(vi, "Input1", &value) == VI_SUCCESS && value == kLevel;
}

// The driver through COM, its input's interface fetched once as a COM client keeps it.
struct ComSession {
  explicit ComSession(const char* options) {
    const com::Bstr resource = com::Bstr::FromUtf8(Resource());
    const com::Bstr optionText = com::Bstr::FromUtf8(options);
    const com::Bstr name = com::Bstr::FromUtf8("Input1");
    com::ComPtr<ITorvaneOrx4nInputs> inputs;
    if (CoCreateInstance(CLSID_TorvaneOrx4n, nullptr, CLSCTX_INPROC_SERVER, ITorvaneOrx4n::kIid,
                         reinterpret_cast<void**>(driver.ReleaseAndGetAddressOf())) != S_OK ||
        driver->Initialize(resource.Get(), VARIANT_FALSE, VARIANT_FALSE, optionText.Get()) != S_OK ||
        driver->get_Inputs(inputs.ReleaseAndGetAddressOf()) != S_OK ||
        inputs->get_Item(name.Get(), input.ReleaseAndGetAddressOf()) != S_OK)
      input = nullptr;
  }
  ~ComSession() {
    input = nullptr;
    if (driver) (void)driver->Close();
  }
  ComSession(const ComSession&) = delete;
  ComSession& operator=(const ComSession&) = delete;
  com::ComPtr<ITorvaneOrx4n> driver;
  com::ComPtr<ITorvaneOrx4nInput> input;
};

bool ComPair(ITorvaneOrx4nInput* input) {
  double value = 0;
  return input->put_VoltageLevel(kLevel) == S_OK && input->get_VoltageLevel(&value) == S_OK &&
         value == kLevel;
}

struct BareSession {
  BareSession() {
    if (bare_connect(&client, g_port) != 0) client.fd = -1;
  }
  ~BareSession() { bare_close(&client); }
  BareSession(const BareSession&) = delete;
  BareSession& operator=(const BareSession&) = delete;
  BareClient client{};
};

bool BarePair(BareClient* client) {
  double value = 0;
  return bare_voltage_pair(client, kLevel, &value) == 0 && value == kLevel;
}

bool BarePairDrained(BareClient* client) {
  double value = 0;
  return bare_voltage_pair_drained(client, kLevel, &value) == 0 && value == kLevel;
}

bool IviCOpen() {
  std::string resource = Resource();
  ViSession vi = VI_NULL;
  if (tvorx4n_init(resource.data(), VI_TRUE, VI_TRUE, &vi) != VI_SUCCESS) return false;
  return tvorx4n_close(vi) == VI_SUCCESS;
}

constexpr const char* kOverTcp = "";
constexpr const char* kSimulated = "Simulate=true";

// ------------------------------------------------------------- benchmarks

template <class Once>
void Loop(benchmark::State& state, Once once) {
  for (auto _ : state) {
    if (!once()) {
      state.SkipWithError("the call failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void TcpPairBareC(benchmark::State& state) {
  BareSession bare;
  if (bare.client.fd < 0) return state.SkipWithError("connect");
  Loop(state, [&] { return BarePair(&bare.client); });
}
void TcpPairBareCDrained(benchmark::State& state) {
  BareSession bare;
  if (bare.client.fd < 0) return state.SkipWithError("connect");
  Loop(state, [&] { return BarePairDrained(&bare.client); });
}
void TcpPairIviC(benchmark::State& state) {
  IviCSession session(kOverTcp);
  if (session.vi == VI_NULL) return state.SkipWithError("tvorx4n_InitWithOptions");
  Loop(state, [&] { return IviCPair(session.vi); });
}
void TcpPairCom(benchmark::State& state) {
  ComSession session(kOverTcp);
  if (!session.input) return state.SkipWithError("Initialize");
  Loop(state, [&] { return ComPair(session.input.Get()); });
}
void TcpOpenBareC(benchmark::State& state) {
  Loop(state, [] { return bare_open_close(g_port) == 0; });
}
void TcpOpenIviC(benchmark::State& state) {
  Loop(state, [] { return IviCOpen(); });
}
void SimPairIviC(benchmark::State& state) {
  IviCSession session(kSimulated);
  if (session.vi == VI_NULL) return state.SkipWithError("tvorx4n_InitWithOptions");
  Loop(state, [&] { return IviCPair(session.vi); });
}
void SimPairCom(benchmark::State& state) {
  ComSession session(kSimulated);
  if (!session.input) return state.SkipWithError("Initialize");
  Loop(state, [&] { return ComPair(session.input.Get()); });
}

// A folder of the run's own whose trace.xml is a link to /dev/null: a
// traced session writes there all it would write to a file; "" when it
// cannot be made.
std::string TraceToNothing() {
  char folder[] = "/tmp/orx-call-bench-XXXXXX";
  if (!::mkdtemp(folder)) return {};
  const std::string file = std::string(folder) + "/trace.xml";
  if (::symlink("/dev/null", file.c_str()) != 0) return {};
  return file;
}
void SimPairIviCTraced(benchmark::State& state) {
  const std::string file = TraceToNothing();
  if (file.empty()) return state.SkipWithError("the trace folder");
  const std::string options = std::string(kSimulated) + ", DriverSetup=Trace=true, TraceName=" + file;
  {
    IviCSession session(options.c_str());
    if (session.vi == VI_NULL) return state.SkipWithError("tvorx4n_InitWithOptions");
    Loop(state, [&] { return IviCPair(session.vi); });
  }
  const std::string folder = file.substr(0, file.size() - std::string_view("/trace.xml").size());
  (void)::unlink(file.c_str());
  (void)::rmdir(folder.c_str());
}

// One simulated session per thread, opened before the first run.
std::array<std::unique_ptr<IviCSession>, kThreads>& ThreadSessions() {
  static std::array<std::unique_ptr<IviCSession>, kThreads> sessions;
  return sessions;
}
void SimPairThreads(benchmark::State& state) {
  const ViSession vi = ThreadSessions()[static_cast<size_t>(state.thread_index())]->vi;
  if (vi == VI_NULL) return state.SkipWithError("tvorx4n_InitWithOptions");
  Loop(state, [&] { return IviCPair(vi); });
}

// The session the threads of OneSession share, opened before the first run.
std::unique_ptr<IviCSession>& SharedSession(bool simulated) {
  static std::unique_ptr<IviCSession> sessions[2];
  return sessions[simulated ? 1 : 0];
}
// The longest pair of the run so far, in nanoseconds; thread 0 clears it
// before the start (the threads meet there) and reports it after the end.
std::atomic<std::int64_t> g_longestPair{0};

void OneSession(benchmark::State& state, bool simulated) {
  const ViSession vi = SharedSession(simulated)->vi;
  if (vi == VI_NULL) return state.SkipWithError("tvorx4n_InitWithOptions");
  if (state.thread_index() == 0) g_longestPair = 0;
  std::int64_t longest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!IviCPair(vi)) {
      state.SkipWithError("the call failed");
      break;
    }
    const std::int64_t took =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
            .count();
    if (took > longest) {
      longest = took;
      std::int64_t known = g_longestPair.load(std::memory_order_relaxed);
      while (took > known && !g_longestPair.compare_exchange_weak(known, took, std::memory_order_relaxed)) {
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
  // Counters add up over the threads: only thread 0 gives this one.
  if (state.thread_index() == 0)
    state.counters["longest_us"] = static_cast<double>(g_longestPair.load()) / 1e3;
}
void OneSessionSim(benchmark::State& state) {
  OneSession(state, true);
}
void OneSessionTcp(benchmark::State& state) {
  OneSession(state, false);
}

void RegisterBenchmarks() {
  // Over TCP the process CPU time is the client's: the peer runs in a process of its own.
  for (const auto& [name, function] :
       std::initializer_list<std::pair<const char*, void (*)(benchmark::State&)>>{
           {"TcpPair/BareC", &TcpPairBareC},
           {"TcpPair/BareCDrained", &TcpPairBareCDrained},
           {"TcpPair/IviC", &TcpPairIviC},
           {"TcpPair/Com", &TcpPairCom},
           {"TcpOpen/BareC", &TcpOpenBareC},
           {"TcpOpen/IviC", &TcpOpenIviC}})
    benchmark::RegisterBenchmark(name, function)
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("SimPair/IviC", &SimPairIviC)->UseRealTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("SimPair/Com", &SimPairCom)->UseRealTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("SimPair/IviCTraced", &SimPairIviCTraced)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("SimPairThreads", &SimPairThreads)
      ->Threads(1)
      ->Threads(kThreads)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("OneSession/Sim", &OneSessionSim)
      ->Threads(kThreads)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("OneSession/Tcp", &OneSessionTcp)
      ->Threads(kThreads)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
}

// ---------------------------------------------------------------- profiling

// The profiled repetitions; callgrind counts only inside this function.
[[gnu::noinline]] bool RunProfiled(const std::function<bool()>& once, long count) {
  for (long i = 0; i < count; ++i)
    if (!once()) return false;
  return true;
}

int Profile(std::string_view kind, long count) {
  std::function<bool()> once;
  std::unique_ptr<IviCSession> ivic;
  std::unique_ptr<ComSession> com;
  std::unique_ptr<BareSession> bare;
  if (kind == "ivic-pair" || kind == "sim-ivic-pair") {
    ivic = std::make_unique<IviCSession>(kind == "ivic-pair" ? kOverTcp : kSimulated);
    const ViSession vi = ivic->vi;
    once = [vi] { return vi != VI_NULL && IviCPair(vi); };
  } else if (kind == "com-pair" || kind == "sim-com-pair") {
    com = std::make_unique<ComSession>(kind == "com-pair" ? kOverTcp : kSimulated);
    ITorvaneOrx4nInput* input = com->input.Get();
    once = [input] { return input && ComPair(input); };
  } else if (kind == "bare-pair" || kind == "bare-drained-pair") {
    bare = std::make_unique<BareSession>();
    BareClient* client = &bare->client;
    if (kind == "bare-pair")
      once = [client] { return client->fd >= 0 && BarePair(client); };
    else
      once = [client] { return client->fd >= 0 && BarePairDrained(client); };
  } else if (kind == "ivic-open") {
    once = [] { return IviCOpen(); };
  } else if (kind == "bare-open") {
    once = [] { return bare_open_close(g_port) == 0; };
  } else {
    std::fprintf(stderr, "call_bench: unknown profile kind '%.*s'\n", static_cast<int>(kind.size()),
                 kind.data());
    return 2;
  }
  if (!RunProfiled(once, 100) || !RunProfiled(once, count)) {
    std::fprintf(stderr, "call_bench: %.*s failed\n", static_cast<int>(kind.size()), kind.data());
    return 1;
  }
  std::printf("%.*s %ld\n", static_cast<int>(kind.size()), kind.data(), count);
  return 0;
}

// -------------------------------------------------------------- set-up

// "name=<number>" in [low, high]: the number; -1 when arg is not that
// option, -2 when its value is bad.
long OptionValue(std::string_view arg, std::string_view name, long low, long high) {
  if (arg.substr(0, name.size()) != name || arg.size() <= name.size() || arg[name.size()] != '=') return -1;
  const std::string_view text = arg.substr(name.size() + 1);
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return -2;
  return value;
}

void PrintPort(uint16_t port, void*) {
  std::printf("%u\n", static_cast<unsigned>(port));
  std::fflush(stdout);
}

void WritePort(uint16_t port, void* context) {
  const int fd = *static_cast<int*>(context);
  (void)!::write(fd, &port, sizeof port);
  ::close(fd);
}

// Starts the peer in a child process (before this process has threads).
pid_t StartPeer() {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::close(pipeFds[0]);
    const std::string failure = callbench::ServeForever(&WritePort, &pipeFds[1], false);
    std::fprintf(stderr, "call_bench peer: %s\n", failure.c_str());
    ::_exit(1);
  }
  ::close(pipeFds[1]);
  uint16_t port = 0;
  const bool ok = ::read(pipeFds[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port);
  ::close(pipeFds[0]);
  if (!ok) return -1;
  g_port = port;
  return child;
}

}  // namespace

int main(int argc, char** argv) {
  bool serve = false, logCommands = false;
  std::string profileKind;
  long profileCount = 1000;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--serve") {
      serve = true;
    } else if (arg == "--log") {
      logCommands = true;
    } else if (arg.substr(0, 10) == "--profile=") {
      profileKind = arg.substr(10);
      if (const size_t equals = profileKind.find('='); equals != std::string::npos) {
        const long value = OptionValue(profileKind, profileKind.substr(0, equals), 1, 100000000);
        if (value < 0) {
          std::fprintf(stderr, "call_bench: --profile=KIND=N takes a count of 1 to 100000000\n");
          return 2;
        }
        profileCount = value;
        profileKind.resize(equals);
      }
    } else if (const long value = OptionValue(arg, "--server-port", 1, 65535); value != -1) {
      if (value < 0) {
        std::fprintf(stderr, "call_bench: --server-port takes a port number of 1 to 65535\n");
        return 2;
      }
      g_port = static_cast<uint16_t>(value);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;

  if (serve) {
    const std::string failure = callbench::ServeForever(&PrintPort, nullptr, logCommands);
    std::fprintf(stderr, "call_bench: %s\n", failure.c_str());
    return 1;
  }
  pid_t peer = 0;
  if (g_port == 0 && (peer = StartPeer()) < 0) {
    std::fprintf(stderr, "call_bench: the peer did not start\n");
    return 1;
  }
  int result = 0;
  {
    callbench::TempRegistry registry("orx-call-bench");
    if (registry.folder.empty() || FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) ||
        DllRegisterServer() != S_OK) {
      std::fprintf(stderr, "call_bench: the driver could not be registered in a temporary registry\n");
      result = 1;
    } else if (!profileKind.empty()) {
      result = Profile(profileKind, profileCount);
    } else {
      benchmark::Initialize(&argc, argv);
      if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        result = 1;
      } else {
        for (auto& session : ThreadSessions()) session = std::make_unique<IviCSession>(kSimulated);
        SharedSession(true) = std::make_unique<IviCSession>(kSimulated);
        SharedSession(false) = std::make_unique<IviCSession>(kOverTcp);
        RegisterBenchmarks();
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        for (auto& session : ThreadSessions()) session.reset();
        SharedSession(true).reset();
        SharedSession(false).reset();
      }
    }
  }
  if (peer > 0) {
    ::kill(peer, SIGTERM);
    ::waitpid(peer, nullptr, 0);
  }
  return result;
}

// The driver's I/O against the socket under it, on 127.0.0.1: a query round
// trip ("*IDN?") and a 1 MiB IEEE 488.2 block, each through a bare blocking
// socket, VISA-COM's IFormattedIO488, the driver's session over SOCKET and the
// session over VXI-11; blocks of 64 KiB to 64 MiB into the caller's memory
// through the bare socket, the format engine and the typed read; and a setting
// plus a query against the instrument simulator and the plain server.
// scripts/bench.sh runs this program with the pyvisa-py client
// (bench/wire/pyvisa_bench.py) against one server and prints the ratios.
//
//   wire_bench [--server-port=P] [benchmark flags]
//       runs the benchmarks against the plain SCPI server on port P, or
//       against one of its own when no port is given.
//   wire_bench --serve
//       runs the plain SCPI server alone: prints its port on the first line
//       and serves until standard input closes or the process is killed.
//   wire_bench --count-syscalls[=N] [--server-port=P]
//       N queries (default 1000) per client kind after a warm-up, each run
//       between two marker calls write(-1, "wire-bench begin <kind>", ...) and
//       write(-1, "wire-bench end <kind>", ...) for a tracer such as
//       `strace -f` to count the system calls between them.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "BareSocketClient.h"
#include "ScpiLineServer.h"
#include "Vxi11Instrument.h"
#include "bench/support/BenchMain.h"
#include "io/visacom/VisaComSession.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/SafeArray.h"
#include "platform/visa/VisaCom.h"
#include "platform/visa/Vxi11Device.h"
#include "support/FakeCallbacks.h"
#include "tools/simulator/Server.h"

namespace {

using wirebench::BareSocketClient;
using wirebench::kIdnReply;

constexpr size_t kBlockBytes = 1024 * 1024;
constexpr int32_t kTimeoutMs = 2000;
constexpr int kWarmUp = 100;
constexpr DWORD kClassContext = CLSCTX_INPROC_SERVER;

const std::string kQuery = "*IDN?";
const std::string kQueryLine = kQuery + "\n";
// A setting, which the server takes without an answer.
constexpr std::string_view kSettingLine = ":VOLT 1.5\n";
const std::string kBlockCommand = "BLOCK? " + std::to_string(kBlockBytes);
const std::string kBlockLine = kBlockCommand + "\n";

// ------------------------------------------------------------------ servers

uint16_t g_serverPort = 0;  // from --server-port; 0: the program's own server

uint16_t ServerPort() {
  if (g_serverPort != 0) return g_serverPort;
  static wirebench::ScpiLineServer server;
  return server.Port();
}

std::string SocketResource() {
  return "TCPIP::127.0.0.1::" + std::to_string(ServerPort()) + "::SOCKET";
}

std::string HResultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// ----------------------------------------------------------------- clients

// The driver's I/O session (CVisaComSession), embedded as the driver embeds
// it, with the call-backs it needs. main registers the VISA-COM classes it
// opens with.
class DriverSession {
 public:
  DriverSession() = default;
  DriverSession(const DriverSession&) = delete;
  DriverSession& operator=(const DriverSession&) = delete;
  ~DriverSession() { (void)m_session.Close(); }

  // Opens the session; an empty text on success, else what failed.
  std::string Open(const std::string& resource) {
    HRESULT hr = m_session.Initialize(resource, &m_poller, &m_reporter, &m_enums);
    if (FAILED(hr)) return Failure(("Initialize " + resource).c_str(), hr);
    hr = static_cast<IIoSession&>(m_session).SetTimeout(kTimeoutMs);
    if (FAILED(hr)) return Failure("SetTimeout", hr);
    return {};
  }

  IIoSession* operator->() { return &m_session; }

  // "<what> failed: 0x...", with what the session reported.
  std::string Failure(const char* what, HRESULT hr) {
    std::string text = std::string(what) + " failed: " + HResultText(hr);
    if (!m_reporter.Reports().empty()) text += " (" + m_reporter.Last().extra + ")";
    const std::string description = com::TakeErrorDescription();
    if (!description.empty()) text += " " + description;
    return text;
  }

 private:
  orxtest::FakeErrorReporter m_reporter;
  orxtest::FakeErrorPoller m_poller;
  orxtest::FakeEnumFormatter m_enums{{}};
  CVisaComSession m_session;
};

// VISA-COM's IFormattedIO488 bound to a SOCKET session of the resource
// manager, line feed as termination character, as a VISA-COM client sets it up.
class FormattedIo {
 public:
  FormattedIo() = default;
  FormattedIo(const FormattedIo&) = delete;
  FormattedIo& operator=(const FormattedIo&) = delete;
  ~FormattedIo() {
    m_io.Reset();
    if (m_message) (void)m_message->Close();
  }

  std::string Open(uint16_t port) {
    com::ComPtr<IResourceManager> manager;
    HRESULT hr = CoCreateInstance(CLSID_ResourceManager, nullptr, kClassContext, IID_IResourceManager,
                                  reinterpret_cast<void**>(manager.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) return Failure("CoCreateInstance(ResourceManager)", hr);
    com::Bstr name = com::Bstr::FromUtf8("TCPIP::127.0.0.1::" + std::to_string(port) + "::SOCKET");
    com::ComPtr<IVisaSession> session;
    hr = manager->Open(name.Get(), NO_LOCK, kTimeoutMs, nullptr, session.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return Failure("IResourceManager::Open", hr);
    hr = session.As(&m_message);
    if (SUCCEEDED(hr)) hr = m_message->put_Timeout(kTimeoutMs);
    if (SUCCEEDED(hr)) hr = m_message->put_TerminationCharacter('\n');
    if (SUCCEEDED(hr)) hr = m_message->put_TerminationCharacterEnabled(VARIANT_TRUE);
    if (FAILED(hr)) return Failure("IMessage set-up", hr);
    hr = CoCreateInstance(CLSID_FormattedIO488, nullptr, kClassContext, IID_IFormattedIO488,
                          reinterpret_cast<void**>(m_io.ReleaseAndGetAddressOf()));
    if (SUCCEEDED(hr)) hr = m_io->putref_IO(m_message.Get());
    if (FAILED(hr)) return Failure("IFormattedIO488 set-up", hr);
    return {};
  }

  IFormattedIO488* Io() const { return m_io.Get(); }
  IMessage* Message() const { return m_message.Get(); }

  static std::string Failure(const char* what, HRESULT hr) {
    std::string text = std::string(what) + " failed: " + HResultText(hr);
    const std::string description = com::TakeErrorDescription();
    if (!description.empty()) text += " " + description;
    return text;
  }

 private:
  com::ComPtr<IMessage> m_message;
  com::ComPtr<IFormattedIO488> m_io;
};

// The bytes of a VT_UI1 array.
std::string_view Bytes(SAFEARRAY* array, const com::SafeArrayData& access) {
  return {static_cast<const char*>(access.Data()), com::ElementCount(array)};
}

// IFormattedIO488 has no block read here: the block comes through its bound
// IMessage, with the termination character off, as a block read over VISA-COM
// does it: the "#" and digit count, the length, then the data and line feed.
std::string ReadBlockThroughMessage(IMessage* message, size_t* count) {
  const auto read = [message](LONG n, std::string* out) {
    SAFEARRAY* array = nullptr;
    const HRESULT hr = message->Read(n, &array);
    if (FAILED(hr)) return hr;
    {
      com::SafeArrayData access(array);
      if (SUCCEEDED(access.Result())) out->assign(Bytes(array, access));
    }
    (void)SafeArrayDestroy(array);
    return hr;
  };
  std::string head, length;
  HRESULT hr = read(2, &head);
  if (FAILED(hr)) return FormattedIo::Failure("IMessage::Read (block header)", hr);
  if (head.size() != 2 || head[0] != '#' || head[1] < '1' || head[1] > '9') return "malformed block header";
  hr = read(head[1] - '0', &length);
  if (FAILED(hr)) return FormattedIo::Failure("IMessage::Read (block length)", hr);
  size_t n = 0;
  const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), n);
  if (error != std::errc() || end != length.data() + length.size() || n > kBlockBytes)
    return "malformed block length " + length;
  SAFEARRAY* array = nullptr;
  hr = message->Read(static_cast<LONG>(n + 1), &array);
  if (FAILED(hr)) return FormattedIo::Failure("IMessage::Read (block data)", hr);
  bool complete = false;
  {
    com::SafeArrayData access(array);
    complete = SUCCEEDED(access.Result()) && com::ElementCount(array) == n + 1 &&
               static_cast<const char*>(access.Data())[n] == '\n';
  }
  (void)SafeArrayDestroy(array);
  if (!complete) return "short block or no line feed after it";
  *count = n;
  return {};
}

// Points the VXI-11 client at the instrument's portmapper.
void UsePortmapper(const wirebench::Vxi11Instrument& instrument) {
  ::setenv(visa::kVxi11PortmapperPortVariable, std::to_string(instrument.PortmapperPort()).c_str(), 1);
}

const std::string kVxi11Resource = "TCPIP::127.0.0.1::inst0::INSTR";

// The identity reply, with or without its line feed.
bool IsIdentity(std::string_view reply) {
  return reply == kIdnReply || reply == kIdnReply.substr(0, kIdnReply.size() - 1);
}

// One query of each client kind, for the benchmarks and the system-call count.
// Each returns an empty text on success.
std::string QueryOnce(BareSocketClient& client, std::string& reply) {
  return client.Query(kQueryLine, &reply) && reply == kIdnReply ? "" : "bare socket query failed";
}

std::string QueryOnce(FormattedIo& io, com::Bstr& command, com::Bstr& reply) {
  HRESULT hr = io.Io()->WriteString(command.Get(), VARIANT_TRUE);
  if (SUCCEEDED(hr)) hr = io.Io()->ReadString(reply.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return FormattedIo::Failure("IFormattedIO488 query", hr);
  return reply.Length() == kIdnReply.size() ? ""
                                            : "IFormattedIO488 query: unexpected reply " + reply.ToUtf8();
}

std::string QueryStringOnce(DriverSession& session, std::string& reply) {
  const HRESULT hr = session->QueryString(kQuery, &reply, kIoKeepTimeout);
  if (FAILED(hr)) return session.Failure("QueryString", hr);
  return IsIdentity(reply) ? "" : "QueryString: unexpected reply " + reply;
}

// A setting: one message that gets no reply, as a member's put sends it.
std::string SettingOnce(DriverSession& session) {
  const HRESULT hr = session->WriteStringNoPoll(std::string(kSettingLine), true, kIoKeepTimeout);
  return FAILED(hr) ? session.Failure("WriteString", hr) : "";
}

std::string QueryfOnce(DriverSession& session, std::string& reply) {
  const HRESULT hr = session->Queryf(kQuery, "%$Ct", {&reply});
  if (FAILED(hr)) return session.Failure("Queryf", hr);
  return IsIdentity(reply) ? "" : "Queryf: unexpected reply " + reply;
}

// Runs the benchmark loop over `once`, which returns an empty text on success;
// the first failure ends the run with its text.
template <class Once>
void Loop(benchmark::State& state, Once once) {
  const std::string first = once();  // outside the timing; the connection is warm afterwards
  if (!first.empty()) {
    state.SkipWithError(first.c_str());
    return;
  }
  for (auto _ : state) {
    const std::string failure = once();
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
  }
}

// ----------------------------------------------------------------- queries

// A bare client connected to the server, or null after ending the run with the reason.
std::unique_ptr<BareSocketClient> ConnectBare(benchmark::State& state) {
  try {
    return std::make_unique<BareSocketClient>(ServerPort());
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return nullptr;
  }
}

void BM_QueryBareSocket(benchmark::State& state) {
  const auto client = ConnectBare(state);
  if (!client) return;
  std::string reply;
  Loop(state, [&] { return QueryOnce(*client, reply); });
}

void BM_QueryFormattedIO488(benchmark::State& state) {
  FormattedIo io;
  if (const std::string failure = io.Open(ServerPort()); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  com::Bstr command = com::Bstr::FromUtf8(kQueryLine), reply;
  Loop(state, [&] { return QueryOnce(io, command, reply); });
}

void BM_QuerySessionString(benchmark::State& state) {
  DriverSession session;
  if (const std::string failure = session.Open(SocketResource()); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  std::string reply;
  Loop(state, [&] { return QueryStringOnce(session, reply); });
}

void BM_QuerySessionQueryf(benchmark::State& state) {
  DriverSession session;
  if (const std::string failure = session.Open(SocketResource()); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  std::string reply;
  Loop(state, [&] { return QueryfOnce(session, reply); });
}

void BM_QuerySessionVxi11(benchmark::State& state) {
  wirebench::Vxi11Instrument instrument;
  UsePortmapper(instrument);
  DriverSession session;
  if (const std::string failure = session.Open(kVxi11Resource); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  std::string reply;
  Loop(state, [&] { return QueryStringOnce(session, reply); });
}

// ------------------------------------------------------------------ blocks

void SetBlockBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlockBytes));
}

void BM_BlockBareSocket(benchmark::State& state) {
  const auto client = ConnectBare(state);
  if (!client) return;
  std::vector<uint8_t> data(kBlockBytes + 1);
  Loop(state, [&]() -> std::string {
    size_t count = 0;
    if (!client->QueryBlock(kBlockLine, data, &count) || count != kBlockBytes)
      return "bare socket block failed";
    return {};
  });
  SetBlockBytes(state);
}

void BM_BlockFormattedIO488(benchmark::State& state) {
  FormattedIo io;
  if (const std::string failure = io.Open(ServerPort()); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  if (const HRESULT hr = io.Message()->put_TerminationCharacterEnabled(VARIANT_FALSE); FAILED(hr)) {
    state.SkipWithError(FormattedIo::Failure("put_TerminationCharacterEnabled", hr).c_str());
    return;
  }
  com::Bstr command = com::Bstr::FromUtf8(kBlockLine);
  Loop(state, [&]() -> std::string {
    const HRESULT hr = io.Io()->WriteString(command.Get(), VARIANT_TRUE);
    if (FAILED(hr)) return FormattedIo::Failure("IFormattedIO488::WriteString", hr);
    size_t count = 0;
    std::string failure = ReadBlockThroughMessage(io.Message(), &count);
    if (failure.empty() && count != kBlockBytes) failure = "block of the wrong size";
    return failure;
  });
  SetBlockBytes(state);
}

// Writes the block query and reads the block into a caller's array.
std::string BlockIntoArray(DriverSession& session, std::vector<BYTE>& data) {
  HRESULT hr = session->WriteString(kBlockCommand, true, kIoKeepTimeout);
  if (FAILED(hr)) return session.Failure("WriteString", hr);
  int read = 0;
  hr =
      session->ReadBinaryBlock(data.data(), static_cast<int>(data.size()), &read, true, true, kIoKeepTimeout);
  if (FAILED(hr)) return session.Failure("ReadBinaryBlock", hr);
  return read == static_cast<int>(kBlockBytes) ? ""
                                               : "ReadBinaryBlock read " + std::to_string(read) + " bytes";
}

void BlockSession(benchmark::State& state, const std::string& resource) {
  DriverSession session;
  if (const std::string failure = session.Open(resource); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  std::vector<BYTE> data(kBlockBytes);
  Loop(state, [&] { return BlockIntoArray(session, data); });
  SetBlockBytes(state);
}

void BM_BlockSession(benchmark::State& state) {
  BlockSession(state, SocketResource());
}

void BM_BlockSessionSafeArray(benchmark::State& state) {
  DriverSession session;
  if (const std::string failure = session.Open(SocketResource()); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  Loop(state, [&]() -> std::string {
    HRESULT hr = session->WriteString(kBlockCommand, true, kIoKeepTimeout);
    if (FAILED(hr)) return session.Failure("WriteString", hr);
    SAFEARRAY* array = nullptr;
    hr = session->ReadBinaryBlock(&array, IoElementType::Byte, true, true, kIoKeepTimeout);
    if (FAILED(hr)) return session.Failure("ReadBinaryBlock (SAFEARRAY)", hr);
    const ULONG count = com::ElementCount(array);
    (void)SafeArrayDestroy(array);
    return count == kBlockBytes ? "" : "ReadBinaryBlock (SAFEARRAY) read " + std::to_string(count) + " bytes";
  });
  SetBlockBytes(state);
}

void BM_BlockSessionVxi11(benchmark::State& state) {
  wirebench::Vxi11Instrument instrument;
  UsePortmapper(instrument);
  BlockSession(state, kVxi11Resource);
}

// ------------------------------------------------- blocks of every size

// Blocks of 64 KiB to 64 MiB into the caller's memory: the bare client's
// floor, the format engine's "%#b" through Queryf and through WriteString and
// Scanf, and the typed block read.
void SetBlockBytes(benchmark::State& state, size_t size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

std::string SizedBlockCommand(size_t size) {
  return "BLOCK? " + std::to_string(size);
}

void BM_SizedBlockBareSocket(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  const auto client = ConnectBare(state);
  if (!client) return;
  std::vector<uint8_t> data(size + 1);
  const std::string line = SizedBlockCommand(size) + "\n";
  Loop(state, [&]() -> std::string {
    size_t count = 0;
    if (!client->QueryBlock(line, data, &count) || count != size) return "bare socket block failed";
    return {};
  });
  SetBlockBytes(state, size);
}

// Opens a session and runs `once` (session, command, array) in the loop.
template <class Once>
void SizedBlockSession(benchmark::State& state, Once once) {
  const auto size = static_cast<size_t>(state.range(0));
  DriverSession session;
  if (const std::string failure = session.Open(SocketResource()); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  std::vector<BYTE> data(size);
  const std::string command = SizedBlockCommand(size);
  Loop(state, [&] { return once(session, command, data); });
  SetBlockBytes(state, size);
}

std::string ExpectCount(const char* what, int32_t count, size_t size) {
  return count == static_cast<int32_t>(size)
             ? ""
             : std::string(what) + " read " + std::to_string(count) + " bytes";
}

void BM_SizedBlockQueryf(benchmark::State& state) {
  SizedBlockSession(state, [](DriverSession& session, const std::string& command, std::vector<BYTE>& data) {
    auto count = static_cast<int32_t>(data.size());
    const HRESULT hr = session->Queryf(command, "%#b", {&count, data.data()});
    if (FAILED(hr)) return session.Failure("Queryf %#b", hr);
    return ExpectCount("Queryf %#b", count, data.size());
  });
}

void BM_SizedBlockScanf(benchmark::State& state) {
  SizedBlockSession(state, [](DriverSession& session, const std::string& command, std::vector<BYTE>& data) {
    HRESULT hr = session->WriteString(command, true, kIoKeepTimeout);
    if (FAILED(hr)) return session.Failure("WriteString", hr);
    auto count = static_cast<int32_t>(data.size());
    hr = session->Scanf("%#b", {&count, data.data()});
    if (FAILED(hr)) return session.Failure("Scanf %#b", hr);
    return ExpectCount("Scanf %#b", count, data.size());
  });
}

void BM_SizedBlockTyped(benchmark::State& state) {
  SizedBlockSession(state, [](DriverSession& session, const std::string& command, std::vector<BYTE>& data) {
    HRESULT hr = session->WriteString(command, true, kIoKeepTimeout);
    if (FAILED(hr)) return session.Failure("WriteString", hr);
    int read = 0;
    hr = session->ReadBinaryBlock(data.data(), static_cast<int>(data.size()), &read, true, true,
                                  kIoKeepTimeout);
    if (FAILED(hr)) return session.Failure("ReadBinaryBlock", hr);
    return ExpectCount("ReadBinaryBlock", read, data.size());
  });
}

// ------------------------------------------------ the simulator's pace

// A setting and a query, each its own message, as a client of the simulator
// sends them: against the simulator (with and without its transcript file)
// and against the plain server, which answers without parsing.
const std::string kSetLine = "CURR 5\n";
const std::string kCurrQueryLine = "CURR?\n";

std::string SetQueryOnce(BareSocketClient& client, std::string& reply) {
  return client.Send(kSetLine) && client.Query(kCurrQueryLine, &reply) && reply.size() > 1 &&
                 reply.back() == '\n'
             ? ""
             : "set and query failed";
}

void SetQuery(benchmark::State& state, uint16_t port) {
  std::unique_ptr<BareSocketClient> client;
  try {
    client = std::make_unique<BareSocketClient>(port);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  std::string reply;
  Loop(state, [&] { return SetQueryOnce(*client, reply); });
}

void SimulatorSetQuery(benchmark::State& state, bool log) {
  orx::sim::ServerOptions options;
  std::string logFile;
  if (log) {
    char path[] = "/tmp/wire-bench-sim-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
      state.SkipWithError("no temporary file for the transcript");
      return;
    }
    ::close(fd);
    logFile = path;
    options.logFile = logFile;
  }
  {
    orx::sim::Server server(options);
    std::string error;
    if (!server.Start(error)) {
      state.SkipWithError(("simulator: " + error).c_str());
    } else {
      SetQuery(state, server.Port());
    }
  }
  if (!logFile.empty()) ::unlink(logFile.c_str());
}

void BM_SetQueryMinimalPeer(benchmark::State& state) {
  SetQuery(state, ServerPort());
}

void BM_SetQuerySimulator(benchmark::State& state) {
  SimulatorSetQuery(state, false);
}

void BM_SetQuerySimulatorLog(benchmark::State& state) {
  SimulatorSetQuery(state, true);
}

BENCHMARK(BM_QueryBareSocket)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryFormattedIO488)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuerySessionString)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuerySessionQueryf)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuerySessionVxi11)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockBareSocket)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockFormattedIO488)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockSession)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockSessionSafeArray)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockSessionVxi11)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SizedBlockBareSocket)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 64 << 20)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SizedBlockQueryf)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 64 << 20)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SizedBlockScanf)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 64 << 20)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SizedBlockTyped)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 64 << 20)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetQueryMinimalPeer)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetQuerySimulator)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetQuerySimulatorLog)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ------------------------------------------------------- system-call count

// A call that a tracer shows with its text and that does nothing else.
void Mark(const std::string& text) {
  (void)::syscall(SYS_write, -1, text.data(), text.size());
}

// Runs `once` kWarmUp times, then `queries` times between the two markers.
// A client that could not be opened (openFailure not empty) counts nothing.
bool CountQueries(const char* kind, int queries, const std::string& openFailure,
                  const std::function<std::string()>& once) {
  if (!openFailure.empty()) {
    std::fprintf(stderr, "%s: %s\n", kind, openFailure.c_str());
    return false;
  }
  for (int i = 0; i < kWarmUp; ++i) {
    if (const std::string failure = once(); !failure.empty()) {
      std::fprintf(stderr, "%s: %s\n", kind, failure.c_str());
      return false;
    }
  }
  Mark(std::string("wire-bench begin ") + kind);
  for (int i = 0; i < queries; ++i) {
    if (const std::string failure = once(); !failure.empty()) {
      Mark(std::string("wire-bench abort ") + kind);
      std::fprintf(stderr, "%s: %s\n", kind, failure.c_str());
      return false;
    }
  }
  Mark(std::string("wire-bench end ") + kind);
  std::printf("%s %d\n", kind, queries);
  return true;
}

int CountSystemCalls(int queries) {
  bool ok = true;
  {
    BareSocketClient client(ServerPort());
    std::string reply;
    ok &= CountQueries("bare", queries, "", [&] { return QueryOnce(client, reply); });
  }
  {
    FormattedIo io;
    const std::string failure = io.Open(ServerPort());
    com::Bstr command = com::Bstr::FromUtf8(kQueryLine), reply;
    ok &= CountQueries("formattedio488", queries, failure, [&] { return QueryOnce(io, command, reply); });
  }
  {
    DriverSession session;
    const std::string failure = session.Open(SocketResource());
    std::string reply;
    ok &= CountQueries("session-querystring", queries, failure,
                       [&] { return QueryStringOnce(session, reply); });
    ok &= CountQueries("session-queryf", queries, failure, [&] { return QueryfOnce(session, reply); });
    ok &= CountQueries("session-setting", queries, failure, [&] { return SettingOnce(session); });
  }
  {
    wirebench::Vxi11Instrument instrument;
    UsePortmapper(instrument);
    DriverSession session;
    const std::string failure = session.Open(kVxi11Resource);
    std::string reply;
    ok &= CountQueries("session-vxi11", queries, failure, [&] { return QueryStringOnce(session, reply); });
  }
  std::fflush(stdout);
  return ok ? 0 : 1;
}

// ------------------------------------------------------------------ serving

int Serve() {
  wirebench::ScpiLineServer server;
  std::printf("%u\n", static_cast<unsigned>(server.Port()));
  std::fflush(stdout);
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) return 0;
  }
}

// The number after "name=" in arg, within [low, high]; -1 when arg is not
// that option, -2 when its value is bad.
long OptionValue(std::string_view arg, std::string_view name, long low, long high) {
  if (arg.substr(0, name.size()) != name || arg.size() <= name.size() || arg[name.size()] != '=') return -1;
  const std::string_view text = arg.substr(name.size() + 1);
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return -2;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  bool serve = false;
  long countQueries = 0;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--serve") {
      serve = true;
      continue;
    }
    if (arg == "--count-syscalls") {
      countQueries = 1000;
      continue;
    }
    if (const long value = OptionValue(arg, "--count-syscalls", 1, 10000000); value != -1) {
      if (value < 0) {
        std::fprintf(stderr, "wire_bench: --count-syscalls takes a count of 1 to 10000000\n");
        return 2;
      }
      countQueries = value;
      continue;
    }
    if (const long value = OptionValue(arg, "--server-port", 1, 65535); value != -1) {
      if (value < 0) {
        std::fprintf(stderr, "wire_bench: --server-port takes a port number of 1 to 65535\n");
        return 2;
      }
      g_serverPort = static_cast<uint16_t>(value);
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;

  if (serve) {
    try {
      return Serve();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "wire_bench: %s\n", error.what());
      return 1;
    }
  }
  if (!orxbench::SetUpVisaCom("wire_bench")) return 1;
  if (countQueries > 0) {
    try {
      return CountSystemCalls(static_cast<int>(countQueries));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "wire_bench: %s\n", error.what());
      return 1;
    }
  }

  return orxbench::RunBenchmarks(argc, argv);
}

// A client of the built library whose forked child goes on with a session
// on which a thread of its parent had a query under way at the fork, run by
// ForkExchangeTest.cpp: `orx_inherited_exchange_child CASE [COPY]` prints
// what the child's calls gave and every line on the wire after the parent's
// query, and ends with status 0 when it got to its end. With COPY, the path
// of a copy of the library's file, the program loads that copy too before it
// starts (a second copy of the driver in the process, with fork handlers and
// tables of its own), and the child also opens a session of its own.
//
// Three processes: this one runs the instrument simulator and, in front of
// it, a relay that holds the reply to the parent's "MEAS:CURR?" until an
// event the case controls; the parent (forked from it) opens a session
// through the relay, one of its threads measures the current, and its main
// thread forks the child once that reply is held; the child measures the
// voltage once the parent has ended. Every step waits on an event (a byte
// on a pipe, a process's end), never on a time window.
//
// A watchdog ends a process that waits for good with status 3 (a child, 4).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProgram.h"
#include "include/tvorx4n.h"
#include "platform/com/Types.h"
#include "tools/simulator/Server.h"

extern "C" HRESULT DllRegisterServer();

namespace {

using namespace std::chrono_literals;
using forkchild::Fail;

constexpr auto kHangDeadline = 30s;
constexpr ViInt32 kTimeoutMs = 2000;
constexpr int kChildCalls = 3;

void WatchProcess(int status) {
  std::thread([status] {
    std::this_thread::sleep_for(kHangDeadline);
    ::_exit(status);
  }).detach();
}

// One byte through a pipe: an event between processes.
struct Event {
  int fds[2] = {-1, -1};
  Event() {
    if (::pipe(fds) != 0) Fail("pipe");
  }
  void Signal() const { (void)!::write(fds[1], "x", 1); }
  void Await() const {
    char byte = 0;
    while (::read(fds[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }
};

int Listen(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0)
    Fail("the relay's listen");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

int ConnectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Fail("the relay's connect");
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Relays each client connection to the simulator line by line and writes
// down every line, numbered by connection. The reply to the first
// "MEAS:CURR?" is held (held is signalled once it is there) until Release,
// or until a "MEAS:VOLT?" arrives on any connection: then it goes out first.
class Relay {
 public:
  Relay(uint16_t simulatorPort, const Event& held) : m_simulatorPort(simulatorPort), m_held(held) {
    m_listen = Listen(m_port);
    std::thread([this] { AcceptLoop(); }).detach();
  }
  uint16_t Port() const { return m_port; }

  void Release() {
    std::lock_guard lock(m_mutex);
    ReleaseLocked();
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  struct Connection {
    int number;
    int client;
    int simulator;
    bool holding = false;
    std::string heldBytes;
  };

  void AcceptLoop() {
    for (;;) {
      const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(m_mutex);
      m_connections.push_back(std::make_unique<Connection>(Connection{
          static_cast<int>(m_connections.size()) + 1, client, ConnectTo(m_simulatorPort), false, {}}));
      Connection* c = m_connections.back().get();
      std::thread([this, c] { Pump(c, true); }).detach();
      std::thread([this, c] { Pump(c, false); }).detach();
    }
  }

  // Moves whole lines from the client to the simulator (toSimulator) or back.
  void Pump(Connection* c, bool toSimulator) {
    const int from = toSimulator ? c->client : c->simulator;
    const int to = toSimulator ? c->simulator : c->client;
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
      if (got <= 0) {
        ::shutdown(to, SHUT_WR);
        return;
      }
      pending.append(buffer, static_cast<size_t>(got));
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        std::lock_guard lock(m_mutex);
        if (toSimulator) {
          if (line == "MEAS:VOLT?") ReleaseLocked();
          if (line == "MEAS:CURR?" && !m_armedOnce) m_armedOnce = c->holding = true;
          Note(c->number, '>', line);
        } else if (c->holding) {
          c->heldBytes += line + "\n";
          m_held.Signal();
          continue;
        } else {
          Note(c->number, '<', line);
        }
        const std::string bytes = line + "\n";
        (void)!::send(to, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      }
    }
  }

  void ReleaseLocked() {
    for (const auto& c : m_connections) {
      if (!c->holding) continue;
      c->holding = false;
      std::string rest = c->heldBytes;
      for (size_t end; (end = rest.find('\n')) != std::string::npos; rest.erase(0, end + 1))
        Note(c->number, '<', rest.substr(0, end));
      (void)!::send(c->client, c->heldBytes.data(), c->heldBytes.size(), MSG_NOSIGNAL);
    }
  }

  void Note(int number, char direction, const std::string& line) {
    m_lines.push_back(std::to_string(number) + " " + direction + " " + line);
  }

  uint16_t m_simulatorPort;
  const Event& m_held;
  int m_listen = -1;
  uint16_t m_port = 0;
  std::mutex m_mutex;
  bool m_armedOnce = false;
  std::vector<std::unique_ptr<Connection>> m_connections;
  std::vector<std::string> m_lines;
};

// How the parent ends after the fork.
enum class ParentEnd { kUnderscoreExit, kExit, kCallEndsAndCloses };

ViStatus Measure(ViSession vi, ViInt32 what, ViReal64* value) {
  *value = -1;
  return tvorx4n_Measure(vi, "", what, value);
}

void Run(ParentEnd end, bool ownSession) {
  orx::sim::Server* const simulator = &forkchild::StartSimulator(0, 16);
  const Event held;        // relay -> parent: the reply to the parent's query is held
  const Event release;     // parent -> relay: let the held reply go
  const Event parentGone;  // relay -> child: the parent has ended
  int results[2];
  if (::pipe(results) != 0) Fail("pipe");
  Relay relay(simulator->Port(), held);
  const std::string resource = "TCPIP::127.0.0.1::" + std::to_string(relay.Port()) + "::SOCKET";

  const pid_t parent = ::fork();
  if (parent < 0) Fail("fork");
  if (parent == 0) {
    WatchProcess(4);
    ::close(results[0]);
    std::string copy = resource;
    ViSession vi = VI_NULL;
    if (tvorx4n_InitWithOptions(copy.data(), VI_FALSE, VI_FALSE, "", &vi) != VI_SUCCESS) ::_exit(10);
    if (tvorx4n_SetAttributeViInt32(vi, "", TVORX4N_ATTR_SYSTEM_IO_TIMEOUT, kTimeoutMs) != VI_SUCCESS)
      ::_exit(11);
    ViReal64 current = 0;
    ViStatus currentStatus = VI_SUCCESS;
    std::thread caller([&] { currentStatus = Measure(vi, TorvaneOrx4nMeasurementCurrent, &current); });
    held.Await();  // the thread's query is out and its reply held: the thread is in its call
    const auto callStarted = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) ::_exit(12);
    if (child == 0) {
      WatchProcess(4);
      parentGone.Await();
      // A parent whose call ended: its deadline has passed before the child
      // calls. A parent that ended at once: the child calls within it.
      if (end == ParentEnd::kCallEndsAndCloses)
        std::this_thread::sleep_until(callStarted + std::chrono::milliseconds(kTimeoutMs) + 100ms);
      std::string said;
      for (int i = 0; i < kChildCalls; ++i) {
        ViReal64 voltage = 0;
        const ViStatus status = Measure(vi, TorvaneOrx4nMeasurementVoltage, &voltage);
        char line[96];
        std::snprintf(line, sizeof line, "the child's measure of the voltage: %ld, %g\n",
                      static_cast<long>(status), voltage);
        said += line;
      }
      char line[96];
      std::snprintf(line, sizeof line, "the child's close: %ld\n", static_cast<long>(tvorx4n_close(vi)));
      said += line;
      if (ownSession) {
        ViSession own = VI_NULL;
        const ViStatus opened = forkchild::Open(resource, &own);
        ViReal64 voltage = 0;
        const ViStatus measured = Measure(own, TorvaneOrx4nMeasurementVoltage, &voltage);
        std::snprintf(line, sizeof line, "the child's own session: %ld, %ld, %g, %ld\n",
                      static_cast<long>(opened), static_cast<long>(measured), voltage,
                      static_cast<long>(tvorx4n_close(own)));
        said += line;
      }
      (void)!::write(results[1], said.data(), said.size());
      ::_exit(0);
    }
    switch (end) {
      case ParentEnd::kUnderscoreExit:
        ::_exit(0);
      case ParentEnd::kExit:
        std::exit(0);
      case ParentEnd::kCallEndsAndCloses: {
        release.Signal();
        caller.join();
        char line[96];
        std::snprintf(line, sizeof line,
                      "the parent's measure of the current: %ld, %g\nthe parent's close: %ld\n",
                      static_cast<long>(currentStatus), current, static_cast<long>(tvorx4n_close(vi)));
        (void)!::write(results[1], line, std::strlen(line));
        std::exit(0);
      }
    }
  }
  ::close(results[1]);
  std::thread([&] {
    release.Await();
    relay.Release();
  }).detach();
  int status = 0;
  while (::waitpid(parent, &status, 0) < 0 && errno == EINTR) {
  }
  std::printf("the parent ended with: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  parentGone.Signal();
  // Every writer of the results is gone once the child has ended.
  std::string said;
  char buffer[1024];
  for (ssize_t got; (got = ::read(results[0], buffer, sizeof buffer)) != 0;)
    if (got > 0) said.append(buffer, static_cast<size_t>(got));
  std::printf("%s", said.c_str());
  const std::vector<std::string> lines = relay.Lines();
  bool from = false;
  for (const std::string& line : lines) {
    from = from || line == "1 > MEAS:CURR?";
    if (from) std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
}

struct Case {
  const char* name;
  ParentEnd end;
};
constexpr Case kCases[] = {
    {"parent-underscore-exits", ParentEnd::kUnderscoreExit},
    {"parent-exits", ParentEnd::kExit},
    {"parent-call-ends-and-closes", ParentEnd::kCallEndsAndCloses},
};

}  // namespace

int main(int argc, char** argv) {
  const Case* chosen = forkchild::ChosenCase(argc, argv, kCases, "orx_inherited_exchange_child CASE [COPY]");
  if (!chosen) return 2;
  WatchProcess(3);
  if (DllRegisterServer() != S_OK) Fail("the registration");
  // Another file than the one linked: the loader loads it beside it.
  const bool secondCopy = argc >= 3;
  if (secondCopy && !::dlopen(argv[2], RTLD_NOW | RTLD_LOCAL)) Fail("the load of the second copy");
  Run(chosen->end, secondCopy);
  std::_Exit(0);
}

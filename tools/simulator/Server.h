// The simulator's TCP server: listens on 127.0.0.1 only, serves one or
// several connections (each on a thread of its own, all sharing one
// instrument, a message at a time), applies the faults, and stops on Stop(),
// on destruction, or by itself once no byte has moved for the idle timeout.
//
// In-process use (tests, benchmarks):
//
//   orx::sim::Server server({.model = "ORX650NT"});
//   std::string error;
//   if (!server.Start(error)) ...;
//   connect to 127.0.0.1:server.Port() ...
//   server.Stop();   // or let the destructor do it
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/simulator/Faults.h"
#include "tools/simulator/ModelTable.h"
#include "tools/simulator/Scpi.h"

namespace orx::sim {

class Instrument;

struct ServerOptions {
  std::uint16_t port = 0;  // 0: an ephemeral port, see Server::Port
  std::string model{kDefaultModel};
  std::string serial = "SIM000001";
  std::string firmware = "1.00";
  // Stop after this long without a byte received or sent; zero: never.
  std::chrono::milliseconds idleTimeout = std::chrono::minutes(10);
  std::size_t maxConnections = 8;  // further connections are closed at once
  std::size_t maxMessageBytes = kMaxMessageBytes;
  Faults faults{};
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Checks the options, listens and starts serving. False, with the reason
  // in error, for a bad option, a port that cannot be had, or a second Start.
  [[nodiscard]] bool Start(std::string& error);
  // The port listened on, once started.
  std::uint16_t Port() const { return m_port; }
  // True from Start until the server has begun to stop.
  bool Running() const { return m_running.load() && !m_stopping.load(); }
  // Closes every connection and the listener; returns once all threads ended.
  void Stop();
  // Returns once the server has stopped (by Stop, or by its idle timeout).
  void Wait();

  Faults GetFaults() const;
  void SetFaults(const Faults& faults);

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void Serve(Connection& connection);
  // Sends one shaped reply; false when the connection must close.
  bool Deliver(int fd, std::string bytes, const Faults& faults, std::uint64_t& sent);
  bool SendAll(int fd, const char* data, std::size_t length);
  // Waits up to timeout for the stop signal; true when it came.
  bool WaitForStop(std::chrono::milliseconds timeout) const;
  void Signal();
  void Touch();
  void ReapConnections(bool all);

  ServerOptions m_options;
  std::unique_ptr<Instrument> m_instrument;  // guarded by m_instrumentMutex
  mutable std::mutex m_instrumentMutex;

  int m_listenFd = -1;
  int m_wakeFd = -1;  // eventfd, readable once the server stops
  std::uint16_t m_port = 0;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_stopping{false};
  std::atomic<std::int64_t> m_lastActivity{0};  // steady clock, ns

  std::thread m_acceptor;
  std::mutex m_joinMutex;
  std::mutex m_connectionsMutex;
  std::list<std::unique_ptr<Connection>> m_connections;
};

}  // namespace orx::sim

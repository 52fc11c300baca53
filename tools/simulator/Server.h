// The simulator's TCP server: listens on 127.0.0.1 only, serves one or
// several connections (each on a thread of its own, all sharing one
// instrument, a message at a time), applies the faults, and stops on Stop(),
// on destruction, or by itself once no byte has moved for the idle timeout.
//
// Connection slots: up to maxConnections are served at once. A client that
// arrives when all are taken gets the slot of the connection idle longest (no
// byte received or sent), provided that one has been idle for idleGrace; the
// idle connection is closed. Otherwise the new client is closed at once. A
// connection whose reply the server is holding back (the reply delay fault)
// is busy, never idle. So clients that connect and say nothing cannot lock
// others out for longer than the grace.
//
// Transcript: with logFile or transcriptLines set, every program message
// received and every reply sent is one line, in the order they happen (the
// connections' lines interleaved):
//
//   > :CURR 5;CURR?         a message as the instrument got it, without its
//                           terminator (LF, or CR LF)
//   < +5.000000E+00         a reply's bytes as they go out, without the
//                           final LF (a reply cut short by the drop fault
//                           shows the bytes that leave)
//   > ...(over 64 bytes)    a message over the input limit (maxMessageBytes),
//                           discarded
//
// Bytes other than printable ASCII are escaped, so one message is one line:
// \n \r \t, \\ for a backslash and \xHH (two lower-case hex digits) for the
// rest, block data included. A message or reply over kLogBytes shows its
// first kLogBytes bytes, then "...(N bytes)" with its whole length. The file
// gets each line with one write, at once, so another process can follow it.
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
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/simulator/Faults.h"
#include "tools/simulator/ModelTable.h"
#include "tools/simulator/Scpi.h"

namespace orx::sim {

class Instrument;

// Bytes of a message or reply that a transcript line shows; the rest is cut.
inline constexpr std::size_t kLogBytes = 1024;

struct ServerOptions {
  std::uint16_t port = 0;  // 0: an ephemeral port, see Server::Port
  std::string model{kDefaultModel};
  std::string serial = "SIM000001";
  std::string firmware = "1.00";
  // Stop after this long without a byte received or sent; zero: never.
  std::chrono::milliseconds idleTimeout = std::chrono::minutes(10);
  std::size_t maxConnections = 8;
  // A client beyond maxConnections replaces the connection idle longest once
  // that one has been idle this long; before, the client is closed at once.
  std::chrono::milliseconds idleGrace = std::chrono::seconds(1);
  std::size_t maxMessageBytes = kMaxMessageBytes;
  Faults faults{};
  // The transcript file, created or emptied by Start (mode 0600); empty: none.
  std::string logFile{};
  // Transcript lines kept for Server::Transcript, the oldest dropped first; 0: none.
  std::size_t transcriptLines = 0;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Checks the options, opens the log file, listens and starts serving.
  // False, with the reason in error, for a bad option, a log file that
  // cannot be opened, a port that cannot be had, or a second Start.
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

  // The last transcriptLines lines of the transcript, oldest first.
  std::vector<std::string> Transcript() const;
  // The client connections open now (a client that closed is counted until
  // the server has seen the end of its stream).
  std::size_t OpenConnections() const;
  // The client connections served since Start, closed ones included.
  std::size_t ServedConnections() const { return m_served.load(); }

 private:
  struct Connection {
    std::mutex fdMutex;  // the close at the end of Serve against an eviction
    int fd = -1;         // -1 once closed
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<bool> evicted{false};           // closed to make room; no longer takes a slot
    std::atomic<bool> busy{false};              // a reply is being held back by the server
    std::atomic<std::int64_t> lastActivity{0};  // steady clock, ns
  };

  void AcceptLoop();
  // Makes room for a new client by closing the connection idle longest, if
  // it has been idle for the grace; false when none qualifies.
  bool EvictIdlest();
  void Serve(Connection& connection);
  // Sends one shaped reply; false when the connection must close.
  bool Deliver(Connection& connection, std::string bytes, const Faults& faults, std::uint64_t& sent);
  bool SendAll(Connection& connection, const char* data, std::size_t length);
  // Waits up to timeout for the stop signal; true when it came.
  bool WaitForStop(std::chrono::milliseconds timeout) const;
  void Signal();
  void Touch();
  void Touch(Connection& connection);
  void ReapConnections(bool all);
  // Adds a transcript line: the marker ('>' or '<') and the bytes, escaped.
  void Log(char marker, std::string_view bytes);

  ServerOptions m_options;
  std::unique_ptr<Instrument> m_instrument;  // guarded by m_instrumentMutex
  mutable std::mutex m_instrumentMutex;

  int m_listenFd = -1;
  int m_wakeFd = -1;  // eventfd, readable once the server stops
  std::uint16_t m_port = 0;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_stopping{false};
  std::atomic<std::int64_t> m_lastActivity{0};  // steady clock, ns
  std::atomic<std::size_t> m_served{0};

  std::thread m_acceptor;
  std::mutex m_joinMutex;
  mutable std::mutex m_connectionsMutex;
  std::list<std::unique_ptr<Connection>> m_connections;

  int m_logFd = -1;
  mutable std::mutex m_logMutex;  // one line at a time, file and memory alike
  std::deque<std::string> m_transcript;
};

}  // namespace orx::sim

// A TCP server on an ephemeral port of 127.0.0.1 for the wire benchmarks'
// instruments: blocking sockets with TCP_NODELAY, one thread per connection,
// each running the server's serve(fd) until it returns.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace wirebench {

// Sends every byte of the pieces (which it advances); false when the peer went away.
[[nodiscard]] bool SendAll(int fd, iovec* pieces, int count);

class LoopbackServer {
 public:
  // serve(fd) answers one connection and returns when it should end; the
  // server closes fd afterwards.
  using Serve = std::function<void(int fd)>;

  // Listens; throws std::runtime_error.
  explicit LoopbackServer(Serve serve);
  // Stops accepting, ends every connection and joins its thread.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t Port() const { return m_port; }

 private:
  struct Connection {
    int fd = -1;
    std::atomic<bool> done{false};
    std::thread thread;
  };

  void AcceptLoop();
  // Joins the threads of connections that have ended (m_mutex held).
  void ReapLocked();

  Serve m_serve;
  int m_listenFd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::mutex m_mutex;
  std::list<Connection> m_connections;
  std::thread m_acceptThread;
};

}  // namespace wirebench

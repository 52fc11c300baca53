/*
 * SendAll writes gather lists completely. The server listens on a kernel-chosen loopback port and
 * runs an accept thread, which starts one thread per connection to run the serve callback.
 * Connections whose callback has returned are reaped at the next accept. The destructor shuts
 * sockets down so blocked calls return before each thread is joined.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace wirebench {

// After a partial sendmsg, fully sent pieces are skipped and the first unsent one is advanced.
// With pieces of 5, 100 and 1 bytes and 50 sent, the first is skipped and the second becomes 55
// bytes from offset 45.
bool SendAll(int fd, iovec* pieces, int count) {
  while (count > 0) {
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = static_cast<size_t>(count);
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    auto left = static_cast<size_t>(n);
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
  return true;
}

// sin_port stays 0, so bind picks an ephemeral port and getsockname reads it back into m_port.
LoopbackServer::LoopbackServer(Serve serve) : m_serve(std::move(serve)) {
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listenFd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  const int one = 1;
  (void)::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listenFd, 16) != 0 ||
      ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(m_listenFd);
    throw std::runtime_error("listen on 127.0.0.1: " + reason);
  }
  m_port = ntohs(address.sin_port);
  // Started last, after every member it reads is set.
  m_acceptThread = std::thread([this] { AcceptLoop(); });
}

// The accept thread is joined before the mutex is taken, so no connection is added while this loop
// shuts each socket down. A serve blocked in recv then returns and its thread can be joined.
LoopbackServer::~LoopbackServer() {
  m_stopping = true;
  ::shutdown(m_listenFd, SHUT_RDWR);  // wakes accept()
  m_acceptThread.join();
  ::close(m_listenFd);
  std::lock_guard lock(m_mutex);
  for (Connection& connection : m_connections) {
    ::shutdown(connection.fd, SHUT_RDWR);
    connection.thread.join();
    ::close(connection.fd);
  }
}

void LoopbackServer::ReapLocked() {
  for (auto it = m_connections.begin(); it != m_connections.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();
    ::close(it->fd);
    it = m_connections.erase(it);
  }
}

void LoopbackServer::AcceptLoop() {
  while (!m_stopping) {
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(m_mutex);
    ReapLocked();
    // A std::list keeps each Connection at a fixed address as others are added or erased; the
    // thread captures it by reference.
    Connection& connection = m_connections.emplace_back();
    connection.fd = fd;
    connection.thread = std::thread([this, &connection] {
      m_serve(connection.fd);
      // done is set only after serve returns, so ReapLocked joins a thread that is finishing and
      // closes the fd only then.
      connection.done = true;
    });
  }
}

}  // namespace wirebench

// A tiny blocking TCP client for the simulator tests: connects to
// 127.0.0.1:port, sends raw bytes and reads replies. Every read gives up
// after a guard time so that a missing reply fails the test instead of
// hanging it; the guard is no measure of speed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orxtest {

class LineClient {
 public:
  static constexpr int kGuardMs = 10000;

  explicit LineClient(std::uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
    const int yes = 1;  // each message in its own segment at once, as the driver sends
    if (m_fd >= 0) ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  }
  ~LineClient() {
    if (m_fd >= 0) ::close(m_fd);
  }
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  bool Connected() const { return m_fd >= 0; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (written <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  // The bytes up to and including the next LF; on end of stream or after the
  // guard time, whatever arrived until then.
  std::string ReadLine() {
    for (;;) {
      const std::size_t lf = m_pending.find('\n');
      if (lf != std::string::npos) return Take(lf + 1);
      if (!Fill()) return Take(m_pending.size());
    }
  }

  // Exactly count bytes (a reply holding a block may hold LF bytes); fewer
  // on end of stream or after the guard time.
  std::string Read(std::size_t count) {
    while (m_pending.size() < count && Fill()) {
    }
    return Take(std::min(count, m_pending.size()));
  }

  // Everything until the server closes the connection (or the guard time).
  std::string ReadToEnd() {
    while (Fill()) {
    }
    return Take(m_pending.size());
  }

  // Sends a message and reads one reply line.
  std::string Query(std::string_view message) {
    Send(message);
    return ReadLine();
  }

  // True once the server has closed the connection and everything was read.
  bool Closed() { return m_pending.empty() && !Fill() && m_eof; }

  // True while nothing waits to be read, not even the end of the stream: a
  // look, without waiting.
  bool Quiet() const {
    pollfd fd{m_fd, POLLIN, 0};
    return m_fd >= 0 && m_pending.empty() && !m_eof && ::poll(&fd, 1, 0) == 0;
  }

 private:
  std::string Take(std::size_t count) {
    std::string line = m_pending.substr(0, count);
    m_pending.erase(0, count);
    return line;
  }

  bool Fill() {
    if (m_fd < 0 || m_eof) return false;
    pollfd fd{m_fd, POLLIN, 0};
    if (::poll(&fd, 1, kGuardMs) <= 0) return false;
    std::array<char, 65536> buffer{};
    const ssize_t received = ::recv(m_fd, buffer.data(), buffer.size(), 0);
    if (received <= 0) {
      m_eof = true;
      return false;
    }
    m_pending.append(buffer.data(), static_cast<std::size_t>(received));
    return true;
  }

  int m_fd = -1;
  bool m_eof = false;
  std::string m_pending;
};

}  // namespace orxtest

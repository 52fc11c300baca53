// A scripted instrument on 127.0.0.1: listens on an ephemeral port, accepts
// one client, and lets the test send and receive exact bytes. Every wait is
// bounded, a background sender stops with the peer, and the destructor closes
// everything, so a failing test never hangs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace visa::test {

class LoopbackPeer {
 public:
  LoopbackPeer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_listen, 4);
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;
  ~LoopbackPeer() {
    StopSender();
    CloseConnection();
    ::close(m_listen);
  }

  uint16_t Port() const { return m_port; }
  std::string Resource() const { return "TCPIP::127.0.0.1::" + std::to_string(m_port) + "::SOCKET"; }

  // Takes the client's connection (waiting up to 5 s).
  bool Accept() {
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return false;
    m_conn = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    const int one = 1;
    ::setsockopt(m_conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return m_conn >= 0;
  }

  // One send() of all the bytes.
  void Send(std::string_view bytes) { (void)!::send(m_conn, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

  // Sends the bytes `chunk` at a time with a pause between, on a thread;
  // with endAfter, then ends the peer's side of the connection (the client
  // reads the end of the stream), so that a client still waiting then stops.
  void SendSlowly(std::string bytes, size_t chunk, std::chrono::milliseconds pause, bool endAfter = false) {
    StopSender();
    m_stop = false;
    m_sentSlowly = 0;
    m_sender = std::thread([this, bytes = std::move(bytes), chunk, pause, endAfter] {
      for (size_t i = 0; i < bytes.size() && !m_stop; i += chunk) {
        const std::string_view piece = std::string_view(bytes).substr(i, chunk);
        Send(piece);
        m_sentSlowly += piece.size();
        std::this_thread::sleep_for(pause);
      }
      if (endAfter) ::shutdown(m_conn, SHUT_WR);
    });
  }
  // The bytes SendSlowly has sent so far.
  size_t SentSlowly() const { return m_sentSlowly; }
  void StopSender() {
    m_stop = true;
    if (m_sender.joinable()) m_sender.join();
  }

  // What one recv() returns once data is there (up to 5 s), or "".
  std::string ReceiveOnce() {
    pollfd p{m_conn, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return {};
    char buffer[65536];
    const ssize_t got = ::recv(m_conn, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }

  // Everything that arrives within the wait.
  std::string ReceiveFor(std::chrono::milliseconds wait) {
    std::string all;
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return all;
      pollfd p{m_conn, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return all;
      char buffer[4096];
      const ssize_t got = ::recv(m_conn, buffer, sizeof buffer, 0);
      if (got <= 0) return all;
      all.append(buffer, static_cast<size_t>(got));
    }
  }

  // Everything that arrives until the client ends the connection (or, so
  // that a client that never does cannot hang the test, two minutes pass).
  std::string ReceiveToEnd() {
    std::string all;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < guard) {
      pollfd p{m_conn, POLLIN, 0};
      if (::poll(&p, 1, 100) < 0) return all;
      if (p.revents == 0) continue;
      char buffer[65536];
      const ssize_t got = ::recv(m_conn, buffer, sizeof buffer, 0);
      if (got <= 0) return all;
      all.append(buffer, static_cast<size_t>(got));
    }
    return all;
  }

  void CloseConnection() {
    if (m_conn >= 0) ::close(m_conn);
    m_conn = -1;
  }

 private:
  int m_listen = -1;
  int m_conn = -1;
  uint16_t m_port = 0;
  std::thread m_sender;
  std::atomic<bool> m_stop{false};
  std::atomic<size_t> m_sentSlowly{0};
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
inline uint16_t ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace visa::test

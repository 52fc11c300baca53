#include "support/ScriptedTcpPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "support/ShortTurns.h"

namespace orxtest {
namespace {

// Sends everything unless the stop pipe becomes readable.
bool SendAll(int fd, const std::string& bytes, int wake) {
  size_t done = 0;
  while (done < bytes.size()) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    if (::poll(p, 2, 10000) <= 0 || p[1].revents != 0) return false;
    const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0)
      done += static_cast<size_t>(sent);
    else if (sent < 0 && errno != EAGAIN && errno != EINTR)
      return false;
  }
  return true;
}

// Waits (at most a second) until the client's side has taken every byte sent
// so far: on loopback its acknowledgement comes once the bytes wait in the
// client's receive queue, where a read without waiting finds them.
void AwaitAcknowledged(int fd, int wake) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < end) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_unacked == 0) return;
    pollfd stop{wake, POLLIN, 0};
    if (::poll(&stop, 1, 1) != 0) return;
  }
}

// Waits for a release and takes it; false when the stop pipe becomes
// readable first.
bool AwaitRelease(int release, int wake) {
  for (;;) {
    char byte = 0;
    if (::read(release, &byte, 1) == 1) return true;  // several threads may wait: one takes it
    pollfd p[2] = {{wake, POLLIN, 0}, {release, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[0].revents != 0) return false;
  }
}

// Receives what the client sent and tells when it reached this machine: the
// kernel's time stamp of its arrival, on the steady clock, so that a thread
// slow to get to it (on a loaded machine) does not add to a reply's delay.
ssize_t ReceiveStamped(int fd, char* buffer, size_t size, std::chrono::steady_clock::time_point& arrived) {
  iovec data{buffer, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = ::recvmsg(fd, &message, 0);
  arrived = std::chrono::steady_clock::now();
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); got > 0 && c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec stamp{};
    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
    const auto since =
        std::chrono::system_clock::now() -
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
    // A stamp that is not of a moment ago (the wall clock was set) counts for nothing.
    if (since > std::chrono::system_clock::duration::zero() && since < std::chrono::minutes(1))
      arrived -= since;
  }
  return got;
}

// Waits until `after` is ready; false when the stop pipe became readable first.
bool AwaitReady(const std::shared_future<void>& after, int wake) {
  while (after.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    pollfd stop{wake, POLLIN, 0};
    if (::poll(&stop, 1, 5) != 0) return false;
  }
  return true;
}

}  // namespace

ScriptedTcpPeer::ScriptedTcpPeer(Responder responder) : m_responder(std::move(responder)) {
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(m_listen, 16);
  socklen_t len = sizeof addr;
  ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
  if (::pipe2(m_wake, O_CLOEXEC) != 0) m_wake[0] = m_wake[1] = -1;
  if (::pipe2(m_release, O_CLOEXEC | O_NONBLOCK) != 0) m_release[0] = m_release[1] = -1;
  m_thread = std::thread([this] { Serve(); });
}

ScriptedTcpPeer::~ScriptedTcpPeer() {
  (void)!::write(m_wake[1], "x", 1);
  m_thread.join();
  ::close(m_listen);
  ::close(m_wake[0]);
  ::close(m_wake[1]);
  ::close(m_release[0]);
  ::close(m_release[1]);
}

std::vector<ScriptedTcpPeer::Message> ScriptedTcpPeer::Messages() const {
  std::lock_guard lock(m_mutex);
  return m_messages;
}

int ScriptedTcpPeer::Connections() const {
  std::lock_guard lock(m_mutex);
  return m_connections;
}

int ScriptedTcpPeer::Closed() const {
  std::lock_guard lock(m_mutex);
  return m_closed;
}

size_t ScriptedTcpPeer::BytesSent() const {
  std::lock_guard lock(m_mutex);
  return m_bytesSent;
}

bool ScriptedTcpPeer::WaitForMessages(size_t n, std::chrono::milliseconds wait) const {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    if (Messages().size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Messages().size() >= n;
}

void ScriptedTcpPeer::Release() {
  (void)!::write(m_release[1], "r", 1);
}

void ScriptedTcpPeer::Serve() {
  orxtest::AskForShortTurns();
  std::vector<std::thread> threads;
  for (;;) {
    pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) break;
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    int number = 0;
    {
      std::lock_guard lock(m_mutex);
      number = ++m_connections;
    }
    threads.emplace_back([this, fd, number] { ServeConnection(fd, number); });
  }
  for (std::thread& t : threads) t.join();
}

void ScriptedTcpPeer::ServeConnection(int fd, int number) {
  orxtest::AskForShortTurns();
  std::string pending;
  bool closing = false;  // the peer ends the connection
  for (;;) {
    pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) break;
    char buffer[65536];
    std::chrono::steady_clock::time_point arrived;
    const ssize_t got = ReceiveStamped(fd, buffer, sizeof buffer, arrived);
    if (got <= 0) {
      std::lock_guard lock(m_mutex);
      ++m_closed;
      break;
    }
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
      const std::string message = pending.substr(0, lf);
      pending.erase(0, lf + 1);
      {
        std::lock_guard lock(m_mutex);
        m_messages.push_back({number, message});
      }
      const std::optional<Reply> reply = m_responder(message);
      if (!reply) continue;
      if (reply->held && !AwaitRelease(m_release[0], m_wake[0])) break;
      if (reply->after.valid() && !AwaitReady(reply->after, m_wake[0])) break;
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(arrived + reply->delay -
                                                                     std::chrono::steady_clock::now());
      if (wait.count() > 0) {
        pollfd stop{m_wake[0], POLLIN, 0};
        if (::poll(&stop, 1, static_cast<int>(wait.count())) != 0) break;
      }
      const size_t piece = reply->piece > 0 ? reply->piece : reply->bytes.size();
      bool sending = true;
      do {
        for (size_t at = 0; sending && at < reply->bytes.size(); at += piece) {
          const std::string bytes = reply->bytes.substr(at, piece);
          if (!SendAll(fd, bytes, m_wake[0])) {
            sending = false;
            break;
          }
          if (!reply->flood) AwaitAcknowledged(fd, m_wake[0]);
          {
            std::lock_guard lock(m_mutex);
            m_bytesSent += bytes.size();
          }
          pollfd stop{m_wake[0], POLLIN, 0};
          if (reply->pause.count() > 0 && ::poll(&stop, 1, static_cast<int>(reply->pause.count())) != 0)
            sending = false;
        }
      } while (sending && reply->flood && !reply->bytes.empty());
      if (reply->close || reply->flood) {
        closing = true;
        break;
      }
      // A message that came with this one is taken up only now, as an
      // instrument that answers in order does: its delay counts from here.
      arrived = std::chrono::steady_clock::now();
    }
    if (closing) break;
  }
  ::close(fd);
}

}  // namespace orxtest

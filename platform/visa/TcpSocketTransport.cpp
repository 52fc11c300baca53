#include "platform/visa/TcpSocketTransport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/os/Text.h"
#include "platform/visa/FdIo.h"

namespace visa {
namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Waits in poll() for a connect in progress to end; 0, or -1 with errno set
// (ETIMEDOUT when the deadline passed).
int AwaitConnect(int fd, const Deadline& deadline) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, deadline.PollMilliseconds());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      errno = ready == 0 ? ETIMEDOUT : errno;
      return -1;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    errno = err;
    return err == 0 ? 0 : -1;
  }
}

// Connects one address before the deadline; the socket (blocking) on
// success, -1 with errno set otherwise (ETIMEDOUT when the deadline passed).
//
// The connect blocks, bounded by the time left as the socket's send
// timeout: a connect that runs out of it (EINPROGRESS) or that a signal
// interrupts (EINTR) goes on in the background, and poll() waits for it
// until the deadline. The send timeout stays on the socket; it bounds
// nothing else, as every send passes MSG_DONTWAIT (see FdIo.h).
int ConnectOne(const addrinfo& ai, const Deadline& deadline) {
  const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return -1;
  int rc = 0;
  if (!deadline.Infinite()) {
    // Rounded up to whole milliseconds, at least one: a zero timeout would wait for ever.
    const int ms = std::max(deadline.PollMilliseconds(), 1);
    const timeval tv{ms / 1000, (ms % 1000) * 1000};
    rc = ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  if (rc == 0) {
    rc = ::connect(fd, ai.ai_addr, ai.ai_addrlen);
    if (rc != 0 && (errno == EINPROGRESS || errno == EINTR)) rc = AwaitConnect(fd, deadline);
  }
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

TcpSocketTransport::~TcpSocketTransport() {
  ::close(m_fd);
}

std::unique_ptr<Transport> TcpSocketTransport::Open(const Resource& resource, const Deadline& deadline,
                                                    IoStatus& status, std::string& detail) {
  char port[8] = {};
  std::to_chars(port, port + sizeof port - 1, resource.port);
  const std::string peer = resource.host + " port " + port;

  // An address written out in its plain form is the one address the
  // resolver would give; anything else (a name, "127.1", a scope) is resolved.
  sockaddr_in ipv4{};
  sockaddr_in6 ipv6{};
  addrinfo literal{};
  literal.ai_socktype = SOCK_STREAM;
  literal.ai_protocol = IPPROTO_TCP;
  if (::inet_pton(AF_INET, resource.host.c_str(), &ipv4.sin_addr) == 1) {
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(resource.port);
    literal.ai_family = AF_INET;
    literal.ai_addr = reinterpret_cast<sockaddr*>(&ipv4);
    literal.ai_addrlen = sizeof ipv4;
  } else if (::inet_pton(AF_INET6, resource.host.c_str(), &ipv6.sin6_addr) == 1) {
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = htons(resource.port);
    literal.ai_family = AF_INET6;
    literal.ai_addr = reinterpret_cast<sockaddr*>(&ipv6);
    literal.ai_addrlen = sizeof ipv6;
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* raw = nullptr;
  const int gai = literal.ai_addr ? 0 : ::getaddrinfo(resource.host.c_str(), port, &hints, &raw);
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
  if (gai != 0) {
    status = gai == EAI_SYSTEM ? IoStatus::kIoError : IoStatus::kHostNotFound;
    detail = "cannot resolve host " + resource.host + ": " +
             (gai == EAI_SYSTEM ? os::ErrnoText(errno) : gai_strerror(gai));
    return nullptr;
  }

  int lastError = ECONNREFUSED;
  for (const addrinfo* ai = literal.ai_addr ? &literal : list.get(); ai; ai = ai->ai_next) {
    const int fd = ConnectOne(*ai, deadline);
    if (fd < 0) {
      lastError = errno;
      if (lastError == ETIMEDOUT) break;
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Blocking: a read that waits does so in recv() (see
    // fdio::BlockingSocket); every other call passes MSG_DONTWAIT.
    status = IoStatus::kSuccess;
    return std::unique_ptr<Transport>(new TcpSocketTransport(fd, peer, resource));
  }
  switch (lastError) {
    case ECONNREFUSED:
      status = IoStatus::kConnectionRefused;
      break;
    case ETIMEDOUT:
      status = IoStatus::kTimeout;
      break;
    default:
      status = IoStatus::kIoError;
      break;
  }
  detail = lastError == ETIMEDOUT ? "no connection to " + peer + " before the timeout"
                                  : fdio::SystemError("cannot connect to " + peer, lastError);
  return nullptr;
}

IoResult TcpSocketTransport::Fail(IoResult result) {
  if (result.status == IoStatus::kConnectionLost && !m_lost) {
    m_lost = true;
    m_lostReason = m_detail;
  }
  m_detail = m_peer + ": " + m_detail;
  return result;
}

IoResult TcpSocketTransport::Read(std::span<uint8_t> out, const EndRule& rule, const Deadline& deadline) {
  IoResult result = fdio::ReadMessage(m_fd, m_input, out, rule, deadline, m_detail, &m_blocking);
  switch (result.status) {
    case IoStatus::kTermChar:
    case IoStatus::kEnd:
    case IoStatus::kCountReached:
      return result;
    default:
      return Fail(result);
  }
}

IoResult TcpSocketTransport::Write(std::span<const uint8_t> data, bool, const Deadline& deadline) {
  if (m_lost) {
    m_detail = m_lostReason;
    return Fail({IoStatus::kConnectionLost, 0});
  }
  IoResult result = fdio::WriteAll(m_fd, true, data, deadline, m_detail);
  return result.status == IoStatus::kSuccess ? result : Fail(result);
}

IoStatus TcpSocketTransport::Clear(const Deadline&) {
  // What the peer sent is gone either way; a closed peer shows at the next message.
  (void)fdio::DrainInput(m_fd, m_input, true);
  return IoStatus::kSuccess;
}

IoStatus TcpSocketTransport::AbandonReplies(const Deadline& deadline) {
  IoStatus status = IoStatus::kIoError;
  std::string detail;
  std::unique_ptr<Transport> fresh = Open(m_resource, deadline, status, detail);
  if (!fresh) {
    m_detail = detail;
    return status;
  }
  auto& other = static_cast<TcpSocketTransport&>(*fresh);
  std::swap(m_fd, other.m_fd);  // the old connection closes with `fresh`
  m_blocking = {};
  m_input.Clear();
  m_lost = false;
  m_lostReason.clear();
  return IoStatus::kSuccess;
}

IoStatus TcpSocketTransport::Lost(const char* saw) {
  m_detail = saw;
  return Fail({IoStatus::kConnectionLost, 0}).status;
}

IoStatus TcpSocketTransport::DiscardInput() {
  if (m_lost) return Lost(m_lostReason.c_str());
  return fdio::DrainInput(m_fd, m_input, true) ? IoStatus::kSuccess : Lost("the peer closed the connection");
}

IoStatus TcpSocketTransport::CheckConnection() {
  if (m_lost) return Lost(m_lostReason.c_str());
  return fdio::PeerClosed(m_fd) ? Lost("the peer closed the connection") : IoStatus::kSuccess;
}

}  // namespace visa

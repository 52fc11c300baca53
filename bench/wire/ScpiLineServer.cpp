#include "ScpiLineServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace wirebench {
namespace {

void NoDelay(int fd) {
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Sends every byte of the pieces; false when the peer went away.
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

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Answers one command line; false when the connection should end.
bool Answer(int fd, std::string_view line, std::vector<uint8_t>& payload, std::vector<uint8_t>& noLineFeeds) {
  const LineAnswer answer = AnswerTo(line);
  if (answer.kind == LineAnswer::Kind::Identity || answer.kind == LineAnswer::Kind::Current) {
    const std::string_view reply = answer.kind == LineAnswer::Kind::Identity ? kIdnReply : kCurrReply;
    iovec piece{const_cast<char*>(reply.data()), reply.size()};
    return SendAll(fd, &piece, 1);
  }
  if (answer.kind == LineAnswer::Kind::None) return true;
  const bool lineFeeds = answer.kind == LineAnswer::Kind::Block;
  std::vector<uint8_t>& data = lineFeeds ? payload : noLineFeeds;
  GrowPayload(data, answer.blockSize, lineFeeds);
  const std::string header = BlockHeader(answer.blockSize);
  static const char kLineFeed = '\n';
  iovec pieces[3] = {{const_cast<char*>(header.data()), header.size()},
                     {data.data(), answer.blockSize},
                     {const_cast<char*>(&kLineFeed), 1}};
  return SendAll(fd, pieces, 3);
}

}  // namespace

LineAnswer AnswerTo(std::string_view line) {
  line = Trim(line);
  if (EqualsNoCase(line, "*IDN?")) return {LineAnswer::Kind::Identity, 0};
  if (EqualsNoCase(line, "CURR?")) return {LineAnswer::Kind::Current, 0};
  LineAnswer::Kind kind = LineAnswer::Kind::None;
  std::string_view header;
  for (const auto& [name, blockKind] :
       {std::pair{std::string_view("BLOCK?"), LineAnswer::Kind::Block},
        std::pair{std::string_view("BLOCKNOLF?"), LineAnswer::Kind::BlockWithoutLineFeeds}}) {
    if (line.size() > name.size() && EqualsNoCase(line.substr(0, name.size()), name) &&
        (line[name.size()] == ' ' || line[name.size()] == '\t')) {
      kind = blockKind;
      header = name;
    }
  }
  if (kind == LineAnswer::Kind::None) return {};  // not a query this instrument knows: no answer
  const std::string_view digits = Trim(line.substr(header.size()));
  size_t count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (error != std::errc() || end != digits.data() + digits.size() || count > kMaxBlock) return {};
  return {kind, count};
}

std::string BlockHeader(size_t n) {
  const std::string length = std::to_string(n);
  return "#" + std::to_string(length.size()) + length;
}

void GrowPayload(std::vector<uint8_t>& payload, size_t n, bool lineFeeds) {
  for (size_t i = payload.size(); i < n; ++i) {
    size_t value = lineFeeds ? i % 256 : i % 255;
    if (!lineFeeds && value >= '\n') ++value;
    payload.push_back(static_cast<uint8_t>(value));
  }
}

ScpiLineServer::ScpiLineServer() {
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
  m_acceptThread = std::thread([this] { AcceptLoop(); });
}

ScpiLineServer::~ScpiLineServer() {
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

void ScpiLineServer::ReapLocked() {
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

void ScpiLineServer::AcceptLoop() {
  while (!m_stopping) {
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    NoDelay(fd);
    std::lock_guard lock(m_mutex);
    ReapLocked();
    Connection& connection = m_connections.emplace_back();
    connection.fd = fd;
    connection.thread = std::thread([&connection] { Serve(connection); });
  }
}

void ScpiLineServer::Serve(Connection& connection) {
  std::string pending;
  std::vector<uint8_t> payload, noLineFeeds;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    bool open = true;
    for (size_t lf; open && (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1)
      open = Answer(connection.fd, std::string_view(pending).substr(start, lf - start), payload, noLineFeeds);
    pending.erase(0, start);
    if (!open || pending.size() > kMaxLine) break;
  }
  connection.done = true;
}

}  // namespace wirebench

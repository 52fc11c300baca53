/*
 * A blocking loopback SCPI client that reads through one buffer window, [m_begin, m_end). Query
 * and QueryBlock first Drain stale bytes, then Send the command, then parse from the window, which
 * Fill extends one receive at a time. Need repeats Fill until enough bytes are unread. When a
 * block's data runs past what the window holds, the rest goes straight into the caller's span.
 */
#include "BareSocketClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace wirebench {
namespace {

// Largest single receive of block data read directly into the caller's span.
constexpr size_t kReceiveChunk = 64 * 1024;

}  // namespace

// If connect fails, the socket is closed before the throw: a constructor that throws never runs
// the destructor, so nothing else would close it.
BareSocketClient::BareSocketClient(uint16_t port) : m_buffer(64 * 1024) {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  const int one = 1;
  (void)::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // errno is copied before close, which can overwrite it.
    const std::string reason = std::strerror(errno);
    ::close(m_fd);
    throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + ": " + reason);
  }
}

BareSocketClient::~BareSocketClient() {
  ::close(m_fd);
}

// Loops over partial sends. MSG_NOSIGNAL turns a vanished peer into an error return, with no
// SIGPIPE. A send of zero bytes also counts as failure, so the loop cannot spin.
bool BareSocketClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// An empty window rewinds to 0. A window pressed against the buffer's end is moved to the front:
// begin 60000 and end 65536 move 5536 bytes and set end to 5536. A buffer full of unread bytes
// returns false.
bool BareSocketClient::Fill() {
  if (m_begin == m_end) {
    m_begin = m_end = 0;
  } else if (m_end == m_buffer.size() && m_begin > 0) {
    std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
    m_end -= m_begin;
    m_begin = 0;
  }
  if (m_end == m_buffer.size()) return false;
  for (;;) {
    const ssize_t n = ::recv(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    m_end += static_cast<size_t>(n);
    return true;
  }
}

// Discards the window, then reads without blocking until EAGAIN/EWOULDBLOCK, which is success.
// Zero bytes (peer closed) or any other error gives false.
bool BareSocketClient::Drain() {
  m_begin = m_end = 0;
  for (;;) {
    const ssize_t n = ::recv(m_fd, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

bool BareSocketClient::Need(size_t n) {
  while (m_end - m_begin < n)
    if (!Fill()) return false;
  return true;
}

// searched is where the line feed search resumes, so bytes already scanned are not scanned again.
// The reply is copied from m_begin through the line feed, and m_begin moves past it.
bool BareSocketClient::Query(std::string_view command, std::string* reply) {
  if (!Drain() || !Send(command)) return false;
  size_t searched = m_begin;
  for (;;) {
    const char* first = m_buffer.data() + searched;
    const char* last = m_buffer.data() + m_end;
    const char* lf = std::find(first, last, '\n');
    if (lf != last) {
      const size_t end = static_cast<size_t>(lf - m_buffer.data()) + 1;
      reply->assign(m_buffer.data() + m_begin, end - m_begin);
      m_begin = end;
      return true;
    }
    // The unread count is taken before Fill, because Fill may move the window to offset 0.
    const size_t unread = m_end - m_begin;
    if (!Fill()) return false;
    searched = m_begin + unread;  // Fill may have moved the unread bytes to the front
  }
}

// Header form: "#3100" means 3 length digits, then 100 data bytes, then the line feed.
bool BareSocketClient::QueryBlock(std::string_view command, std::span<uint8_t> data, size_t* count) {
  if (!Drain() || !Send(command) || !Need(2)) return false;
  const char* header = m_buffer.data() + m_begin;
  if (header[0] != '#' || header[1] < '1' || header[1] > '9') return false;
  const size_t digits = static_cast<size_t>(header[1] - '0');
  if (!Need(2 + digits)) return false;
  // Re-read after Need, whose Fill may have compacted the buffer.
  header = m_buffer.data() + m_begin;
  size_t length = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = header[2 + i];
    if (c < '0' || c > '9') return false;
    length = length * 10 + static_cast<size_t>(c - '0');
  }
  if (length >= data.size()) return false;  // the block and its line feed must fit
  m_begin += 2 + digits;

  // The +1 is the trailing line feed. Whatever part is already buffered is copied first, and only
  // the remainder is received.
  const size_t total = length + 1;
  const size_t buffered = std::min(total, m_end - m_begin);
  std::memcpy(data.data(), m_buffer.data() + m_begin, buffered);
  m_begin += buffered;
  // 64 KiB per receive, as a tuned client reads: one receive of the whole
  // rest (MSG_WAITALL) is slower on loopback, since the kernel then wakes the
  // reader for every segment and copies in small pieces.
  for (size_t have = buffered; have < total;) {
    const size_t piece = std::min(kReceiveChunk, total - have);
    const ssize_t n = ::recv(m_fd, data.data() + have, piece, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  *count = length;
  // *count is set before this check, so it holds the length even when the byte after the block is
  // not a line feed.
  return data[length] == '\n';
}

}  // namespace wirebench

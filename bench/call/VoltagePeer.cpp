/*
 * Runs a loopback TCP listener that gives each accepted connection its own detached thread; that
 * thread splits the byte stream into line-feed terminated commands and answers each through
 * AnswerTo. Each connection keeps its own stored level, starting at "0", which only its commands
 * change. ServeForever reports the chosen port through announce before it starts accepting.
 */
#include "VoltagePeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace callbench {

std::string AnswerTo(std::string_view line, std::string& level) {
  if (line == "*IDN?") return "Torvane,ORX130N,BENCH0001,1.0\n";
  if (line == "*RST;*OPC?") {
    level = "0";
    return "1\n";
  }
  if (line == ":VOLT?") return level + "\n";
  if (line.substr(0, 6) == ":VOLT ") {
    const std::string_view value = line.substr(6);
    // An empty value or one longer than kMaxValue leaves the level as it was, so ":VOLT " alone
    // changes nothing.
    if (!value.empty() && value.size() <= kMaxValue) level.assign(value);
    return {};
  }
  // Any other line holding a '?' counts as a query and gets "0".
  if (line.find('?') != std::string_view::npos) return "0\n";
  return {};
}

namespace {

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // An interrupted send is retried; a failed or zero-byte send returns false, and Serve then
    // closes the connection.
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void Serve(int fd, bool logCommands) {
  std::string level = "0";
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    std::string replies;
    size_t start = 0;
    // For pending "A\nB", only "A" is answered; start becomes 2, and the erase below keeps "B"
    // until its line feed arrives.
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string_view line(pending.data() + start, end - start);
      if (logCommands) std::fprintf(stderr, "peer: %.*s\n", static_cast<int>(line.size()), line.data());
      replies += AnswerTo(line, level);
    }
    pending.erase(0, start);
    // This runs after complete lines are erased, so only an unterminated remainder over kMaxLine
    // ends the connection.
    if (pending.size() > kMaxLine) break;
    if (!replies.empty() && !SendAll(fd, replies)) break;
  }
  ::close(fd);
}

}  // namespace

std::string ServeForever(void (*announce)(uint16_t port, void* context), void* context, bool logCommands) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return std::string("socket: ") + std::strerror(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0, so the kernel picks an ephemeral one, which getsockname reads back into
  // address.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::string("listen: ") + std::strerror(errno);
  announce(ntohs(address.sin_port), context);
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      return std::string("accept: ") + std::strerror(errno);
    }
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The thread takes over fd and closes it when its connection ends.
    std::thread(Serve, fd, logCommands).detach();
  }
}

}  // namespace callbench

// Reads and writes on a non-blocking file descriptor with poll() deadlines;
// shared by the socket and serial transports.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <span>
#include <string>

#include "platform/os/HotPath.h"
#include "platform/visa/Transport.h"

namespace visa::fdio {

// Largest read() a transport makes at once; what passes the end of the
// message waits in the InputBuffer.
inline constexpr size_t kReadChunk = 64 * 1024;
// Reads of at least this many bytes go straight into the caller's memory;
// smaller ones read a whole chunk ahead.
inline constexpr size_t kDirectRead = 16 * 1024;

// A connected socket kept in blocking mode: a read that must wait for its
// bytes waits in recv() itself, with SO_RCVTIMEO as the time left (whole
// milliseconds, rounded up; set only when that changes), which saves the
// poll() in front of it; every other read and write passes MSG_DONTWAIT.
struct BlockingSocket {
  int receiveTimeoutMs = -1;  // the SO_RCVTIMEO in force: 0 infinite, -1 not known
};

// Whether a receive timeout of `current` ms (0 infinite, -1 not known) may
// stand for one of `wanted` ms: the same, or at most 1/64 (and 1 ms) longer,
// so that a wait that starts a millisecond late (the thread was preempted)
// does not set it twice.
constexpr bool ReceiveTimeoutFits(int current, int wanted) {
  if (current < 0 || wanted == 0 || current == 0) return current == wanted;
  return current >= wanted && current - wanted <= wanted / 64 + 1;
}

// Fills out from input and fd until ScanMessage ends the read, the peer
// closes (kConnectionLost) or the deadline passes (kTimeout). The deadline is
// looked at after every read too, so a peer that floods without ever ending
// the message cannot hold the read past it. Bytes read before a failure are
// delivered and counted. fd is non-blocking unless socket is given.
ORX_HOT_PATH IoResult ReadMessage(int fd, InputBuffer& input, std::span<uint8_t> out, const EndRule& rule,
                                  const Deadline& deadline, std::string& detail,
                                  BlockingSocket* socket = nullptr);

// After a write() or send() of WriteAll that took nothing (sent <= 0, errno
// as the call left it): true to try again, once poll() says that fd takes
// data; false when the write fails, with its status and a text in detail.
bool AwaitWritable(int fd, ssize_t sent, const Deadline& deadline, std::string& detail, IoStatus& status);

// Sends all of data; a socket uses send() without SIGPIPE and without
// blocking. The first system call is offered the whole message. Inline: the
// send of every message, which nearly always takes it whole at once.
inline IoResult WriteAll(int fd, bool socket, std::span<const uint8_t> data, const Deadline& deadline,
                         std::string& detail) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t sent = socket
                             ? ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                             : ::write(fd, data.data() + done, data.size() - done);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    IoStatus status = IoStatus::kIoError;
    if (!AwaitWritable(fd, sent, deadline, detail, status)) return {status, done};
  }
  return {IoStatus::kSuccess, done};
}

// Drops what input holds and what fd has ready, without waiting (at most
// kMaxDrain bytes from fd, so a peer that never stops cannot hold the caller).
// False when the drain met the end of the stream: the peer has closed.
inline constexpr size_t kMaxDrain = 1024 * 1024;
ORX_HOT_PATH [[nodiscard]] bool DrainInput(int fd, InputBuffer& input, bool socket = false);

// Whether the peer of a connected socket has closed its end or the
// connection failed, asked without waiting and without taking a byte.
ORX_HOT_PATH [[nodiscard]] bool PeerClosed(int fd);

// "text: strerror(err)".
std::string SystemError(const std::string& text, int err);

}  // namespace visa::fdio

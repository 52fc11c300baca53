#include "platform/visa/FdIo.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/os/Text.h"

namespace visa::fdio {
namespace {

IoStatus FromScan(MessageEnd result) {
  switch (result) {
    case MessageEnd::kTermChar:
      return IoStatus::kTermChar;
    case MessageEnd::kEnd:
      return IoStatus::kEnd;
    case MessageEnd::kCountReached:
      return IoStatus::kCountReached;
    case MessageEnd::kNeedMore:
      break;
  }
  return IoStatus::kIoError;
}

bool IsLostConnection(int err) {
  return err == ECONNRESET || err == EPIPE || err == EIO || err == ENOTCONN || err == ESHUTDOWN ||
         err == ETIMEDOUT || err == EHOSTUNREACH || err == ENETUNREACH;
}

}  // namespace

std::string SystemError(const std::string& text, int err) {
  return text + ": " + os::ErrnoText(err);
}

namespace {

// The read ran past its deadline with `got` bytes delivered.
IoResult TimedOut(size_t got, std::string& detail) {
  detail = "no complete reply before the timeout";
  return {IoStatus::kTimeout, got};
}

// Reads what is there; with `wait`, a blocking socket waits in recv() until
// bytes come or its receive timeout (the time left) passes. Inline: a step of
// every read of ReadMessage.
[[gnu::always_inline]] inline ssize_t ReadSome(int fd, uint8_t* data, size_t count, bool wait,
                                               const Deadline& deadline, BlockingSocket* socket) {
  if (!socket) return ::read(fd, data, count);
  if (wait) {
    const int ms = deadline.Infinite() ? 0 : deadline.PollMilliseconds();
    if (ms > 0 || deadline.Infinite()) {
      if (!ReceiveTimeoutFits(socket->receiveTimeoutMs, ms)) {
        const timeval tv{ms / 1000, (ms % 1000) * 1000};
        socket->receiveTimeoutMs = ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? ms : -1;
      }
      if (ReceiveTimeoutFits(socket->receiveTimeoutMs, ms)) return ::recv(fd, data, count, 0);
    }
  }
  return ::recv(fd, data, count, MSG_DONTWAIT);
}

}  // namespace

IoResult ReadMessage(int fd, InputBuffer& input, std::span<uint8_t> out, const EndRule& rule,
                     const Deadline& deadline, std::string& detail, BlockingSocket* socket) {
  // What an earlier read left behind comes first.
  size_t got = 0;
  if (!input.Empty() || out.empty()) {
    const Scan held = ScanMessage(input.Data(), out.size(), rule);
    if (held.result != MessageEnd::kNeedMore) {
      input.Take(held.length, out);
      // A message that goes on past the count is read on by the caller, so
      // its time is looked at here too, without a system call in between.
      if (held.result == MessageEnd::kCountReached && deadline.Expired())
        return TimedOut(held.length, detail);
      return {FromScan(held.result), held.length};
    }
    got = input.Size();
    input.Take(got, out);
  }
  // The rest of a large read goes straight into out: no copy, and nothing
  // read past the count; only bytes past the end of the message go back to
  // input.
  bool waitFirst = !input.MoreLikely();
  for (;;) {
    // A blocking socket waits in the read itself; anything else polls first.
    const bool waitInRead = waitFirst && socket;
    if (waitFirst && !socket) {
      // An expired deadline still takes what is ready (timeout 0 polls once).
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, deadline.PollMilliseconds());
      if (ready < 0) {
        if (errno == EINTR) continue;
        detail = SystemError("poll", errno);
        return {IoStatus::kIoError, got};
      }
      if (ready == 0) return TimedOut(got, detail);
    }
    const size_t want = out.size() - got;
    ssize_t n = 0;
    int err = 0;
    if (want < kDirectRead) {
      // A small read (a header, a byte at a time) takes a whole chunk into
      // input, so that the reads after it need no system call.
      std::span<uint8_t> chunk = input.Reserve(kReadChunk);
      n = ReadSome(fd, chunk.data(), chunk.size(), waitInRead, deadline, socket);
      err = errno;
      input.Commit(n > 0 ? static_cast<size_t>(n) : 0);
      if (n > 0) {
        input.SetMoreLikely(static_cast<size_t>(n) == chunk.size());
        const Scan scan = ScanMessage(input.Data(), want, rule);
        if (scan.result != MessageEnd::kNeedMore) {
          input.Take(scan.length, out.subspan(got));
          return {FromScan(scan.result), got + scan.length};
        }
        const size_t taken = input.Size();
        input.Take(taken, out.subspan(got));
        got += taken;
        if (deadline.Expired()) return TimedOut(got, detail);
        waitFirst = !input.MoreLikely();
        continue;
      }
    } else {
      const size_t room = std::min(want, kReadChunk);
      n = ReadSome(fd, out.data() + got, room, waitInRead, deadline, socket);
      err = errno;
      if (n > 0) {
        const auto fresh = out.subspan(got, static_cast<size_t>(n));
        const Scan scan = ScanMessage(fresh, fresh.size(), rule);
        input.SetMoreLikely(static_cast<size_t>(n) == room);
        if (scan.result == MessageEnd::kTermChar || scan.result == MessageEnd::kEnd) {
          input.Put(fresh.subspan(scan.length));
          return {FromScan(scan.result), got + scan.length};
        }
        got += static_cast<size_t>(n);
        if (deadline.Expired()) return TimedOut(got, detail);
        if (got == out.size()) return {IoStatus::kCountReached, got};
        waitFirst = static_cast<size_t>(n) < room;
        continue;
      }
    }
    input.SetMoreLikely(false);
    if (n == 0) {
      detail = "the peer closed the connection";
      return {IoStatus::kConnectionLost, got};
    }
    if (err == EAGAIN || err == EWOULDBLOCK) {
      waitFirst = true;
      // A socket's receive timeout ends at or just past the deadline (rounded
      // up to a millisecond, or kept when at most 1/64 longer).
      if (deadline.Expired()) return TimedOut(got, detail);
      continue;
    }
    if (err == EINTR) continue;
    detail = SystemError("read", err);
    return {IsLostConnection(err) ? IoStatus::kConnectionLost : IoStatus::kIoError, got};
  }
}

bool AwaitWritable(int fd, ssize_t sent, const Deadline& deadline, std::string& detail, IoStatus& status) {
  const int err = sent < 0 ? errno : EAGAIN;
  if (err == EINTR) return true;
  if (err != EAGAIN && err != EWOULDBLOCK) {
    detail = SystemError("write", err);
    status = IsLostConnection(err) ? IoStatus::kConnectionLost : IoStatus::kIoError;
    return false;
  }
  if (deadline.Expired()) {
    detail = "the peer did not take the data before the timeout";
    status = IoStatus::kTimeout;
    return false;
  }
  pollfd p{fd, POLLOUT, 0};
  const int ready = ::poll(&p, 1, deadline.PollMilliseconds());
  if (ready < 0 && errno != EINTR) {
    detail = SystemError("poll", errno);
    status = IoStatus::kIoError;
    return false;
  }
  if (ready > 0 && (p.revents & (POLLHUP | POLLERR)) != 0 && (p.revents & POLLOUT) == 0) {
    detail = "the peer closed the connection";
    status = IoStatus::kConnectionLost;
    return false;
  }
  return true;
}

bool DrainInput(int fd, InputBuffer& input, bool socket) {
  input.Clear();
  input.SetMoreLikely(false);
  // The bytes dropped land in the buffer's own room, which the next read
  // fills anyway, rather than in a block on the stack that every query
  // before it would pass through.
  const std::span<uint8_t> scratch = input.Reserve(kReadChunk);
  size_t drained = 0;
  bool open = true;
  while (drained < kMaxDrain) {
    const ssize_t got = socket ? ::recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT)
                               : ::read(fd, scratch.data(), scratch.size());
    if (got > 0) {
      drained += static_cast<size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // The end of the stream: the peer has closed. Nothing ready, or an error
    // that the next read will report, leaves the connection as it is.
    open = got != 0;
    break;
  }
  input.Commit(0);
  return open;
}

bool PeerClosed(int fd) {
  for (;;) {
    // POLLRDHUP: the peer shut its end down, also while bytes it sent before wait unread.
    pollfd p{fd, POLLRDHUP, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }
}

}  // namespace visa::fdio

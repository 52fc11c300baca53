// The byte transport under a VISA session, and the pieces its
// implementations share: deadlines, the end-of-message scanner and the input
// buffer that keeps bytes read past the end of a message.
//
// Transport contract:
// - Read fills at most out.size() bytes and stops at the first of: the
//   termination character (only when the rule enables it; it is delivered),
//   the transport's END, or the count. A message end that falls exactly on the
//   count reports that end, never kCountReached, so a caller that loops while
//   the count is reached does not wait for bytes that will not come. Bytes
//   received past the end stay for the next Read.
// - Write sends all bytes before the deadline; `end` marks the last byte of a
//   message (END / EOM where the transport has one). It leaves the input
//   that the transport holds as it was.
// - Every operation returns by its deadline, which is absolute (poll-based),
//   not a per-system-call wait.
// - On failure `count` tells how many bytes were moved before it; ErrorDetail()
//   holds a one-line text naming the peer and the system error.
// Transports are chosen from an explicit table by resource kind (Transports.h).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/os/HotPath.h"

namespace visa {

enum class IoStatus : uint8_t {
  kSuccess,       // a write, clear or setting completed
  kEnd,           // a read ended with the transport's END
  kTermChar,      // a read ended at the termination character
  kCountReached,  // a read filled its count; more of the message may follow
  kTimeout,
  kConnectionRefused,
  kHostNotFound,
  kConnectionLost,
  kUnsupported,     // this transport cannot do the operation
  kNotImplemented,  // the resource kind has no transport yet
  kNoLibrary,       // the interface needs a library this platform lacks
  kNotFound,        // no such device
  kAccessDenied,
  kInvalidSetting,  // a setting the device does not support
  kLocked,          // another session's lock keeps this one out
  kBusy,            // another session holds the resource (a serial port)
  kIoError,         // stays last: StatusFromIo (VisaError.cpp) maps by value
};

// Short name for logs and tests ("timeout").
const char* IoStatusName(IoStatus status);

struct IoResult {
  IoStatus status = IoStatus::kSuccess;
  size_t count = 0;  // bytes moved
};

// An absolute point in time by which an operation must return.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  // Milliseconds from now; kTimeoutInfinite (0xFFFFFFFF) never expires.
  static Deadline After(uint32_t milliseconds) {
    if (milliseconds == 0xFFFFFFFFu) return Never();
    return Deadline(Clock::now() + std::chrono::milliseconds(milliseconds));
  }
  static Deadline Never() { return Deadline(Clock::time_point::max()); }
  static Deadline At(Clock::time_point at) { return Deadline(at); }

  bool Infinite() const { return m_at == Clock::time_point::max(); }
  Clock::time_point At() const { return m_at; }
  bool Expired() const { return !Infinite() && Clock::now() >= m_at; }
  // Milliseconds left for poll(): -1 when infinite, 0 when expired, rounded up.
  int PollMilliseconds() const {
    if (Infinite()) return -1;
    const auto left = m_at - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
  }

 private:
  explicit Deadline(Clock::time_point at) : m_at(at) {}
  Clock::time_point m_at;
};

// What ends a read besides the count.
struct EndRule {
  bool termCharEnabled = false;
  uint8_t termChar = '\n';
  uint8_t endBitMask = 0;  // a byte with any of these bits set is END (serial "last bit")
};

// What ends a read within the bytes at hand (not the incremental readers'
// orx::ScanResult of io/).
enum class MessageEnd : uint8_t { kNeedMore, kTermChar, kEnd, kCountReached };
struct Scan {
  MessageEnd result;
  size_t length;  // bytes that belong to this read
};

// Where a read of at most `count` bytes ends within `data` (the bytes
// received so far). The termination character or END at position count-1
// ends the message; only a count without either is kCountReached.
ORX_HOT_PATH Scan ScanMessage(std::span<const uint8_t> data, size_t count, const EndRule& rule);

// Bytes received but not yet read; they survive between reads.
class InputBuffer {
 public:
  std::span<const uint8_t> Data() const { return {m_bytes.get() + m_start, m_end - m_start}; }
  size_t Size() const { return m_end - m_start; }
  bool Empty() const { return Size() == 0; }
  // Room for up to n more bytes at the end; Commit(k) keeps k of them. The
  // room is not cleared: a read fills it.
  std::span<uint8_t> Reserve(size_t n) {
    if (m_start == m_end) m_start = m_end = 0;
    if (m_capacity - m_end < n) MakeRoom(n);
    m_reserved = n;
    return {m_bytes.get() + m_end, n};
  }
  void Commit(size_t n) {
    m_end += std::min(n, m_reserved);
    m_reserved = 0;
  }
  // Copies the first n bytes to out and drops them.
  void Take(size_t n, std::span<uint8_t> out) {
    n = std::min({n, Size(), out.size()});
    if (n > 0) std::memcpy(out.data(), m_bytes.get() + m_start, n);
    m_start += n;
    if (m_start == m_end) m_start = m_end = 0;
  }
  // Appends bytes (read past the end of a message).
  void Put(std::span<const uint8_t> bytes);
  ORX_HOT_PATH void Clear();
  // Whether the last read filled all it was offered, so that more is likely
  // waiting and a read may be tried before waiting with poll().
  bool MoreLikely() const { return m_moreLikely; }
  void SetMoreLikely(bool likely) { m_moreLikely = likely; }

 private:
  // Moves the bytes held to the front, or into a larger block, so that n
  // more fit after them.
  void MakeRoom(size_t n);

  std::unique_ptr<uint8_t[]> m_bytes;
  size_t m_capacity = 0;
  size_t m_start = 0;
  size_t m_end = 0;
  size_t m_reserved = 0;
  bool m_moreLikely = false;
};

// Serial line settings, in VISA attribute values (VisaStatus.h).
struct SerialSettings {
  uint32_t baud = 9600;
  uint16_t dataBits = 8;
  uint16_t parity = 0;     // kParityNone ...
  uint16_t stopBits = 10;  // kStopOne ...
  uint16_t flowControl = 0;
  uint16_t endIn = 2;   // kAsrlEndTermChar
  uint16_t endOut = 0;  // kAsrlEndNone
  uint8_t termChar = '\n';
};

class Transport {
 public:
  virtual ~Transport() = default;

  [[nodiscard]] virtual IoResult Read(std::span<uint8_t> out, const EndRule& rule,
                                      const Deadline& deadline) = 0;
  [[nodiscard]] virtual IoResult Write(std::span<const uint8_t> data, bool end, const Deadline& deadline) = 0;
  // Device clear: drops pending input (and output where the transport queues it).
  [[nodiscard]] virtual IoStatus Clear(const Deadline& deadline) = 0;
  // Makes sure that no reply to an earlier message can still arrive: by
  // default a device clear; a TCP socket, whose clear cannot stop a reply
  // already on its way, connects anew.
  [[nodiscard]] virtual IoStatus AbandonReplies(const Deadline& deadline) { return Clear(deadline); }
  // Whether AbandonReplies connects anew rather than clearing the device: a
  // new connection is one that nothing the instrument said has shown to be
  // served yet.
  [[nodiscard]] virtual bool AbandonConnectsAnew() const { return false; }
  // Whether AbandonReplies stops a reply that the instrument is still
  // preparing or sending. A serial line cannot: a flush drops only what has
  // arrived, so the session proves the line by an exchange instead.
  [[nodiscard]] virtual bool StopsRepliesOnTheirWay() const { return true; }
  // Whether a child of fork() makes a connection of its own at its first
  // call on an inherited session (a VXI-11 link), which the session proves
  // before the child's first message as any new connection.
  [[nodiscard]] virtual bool ConnectsAnewInChild() const { return false; }
  // In a child of fork() whose parent had an exchange under way: makes sure,
  // without waiting for it, that its reply never reaches the child, and never
  // ends a connection or link that the parent holds (the child closes only
  // its own copies). By default AbandonReplies (anew: AbandonConnectsAnew);
  // kUnsupported where no such means exists, the reply then being awaited.
  [[nodiscard]] virtual IoStatus AbandonInherited(const Deadline& deadline, bool& anew) {
    anew = AbandonConnectsAnew();
    return AbandonReplies(deadline);
  }
  // The door of a process other than the one that opened the transport (a
  // child of fork(), made with the library's fork handlers or without): the
  // session calls it at the start of every call that such a process makes,
  // before anything else. It lets go of what is the opener's, sending
  // nothing, and takes what this process needs to go on (a serial port's
  // hold): kSuccess, or the failure that the call then reports, having sent
  // nothing. By default nothing: the process goes on with the descriptor.
  [[nodiscard]] virtual IoStatus Adopt() { return IoStatus::kSuccess; }
  // Drops the bytes already received, without waiting for more. A transport
  // that sees the peer gone while it drains answers kConnectionLost, with a
  // text in ErrorDetail().
  [[nodiscard]] virtual IoStatus DiscardInput() = 0;
  // Looks, without waiting and without taking any byte, whether the peer has
  // closed the connection: kConnectionLost (with a text) when it has, so that
  // a message is not written where it can never arrive. A peer that closes
  // while the bytes are in flight is seen by the next read or write only.
  [[nodiscard]] virtual IoStatus CheckConnection() { return IoStatus::kSuccess; }
  // IEEE 488.2 status byte, where the transport carries one.
  [[nodiscard]] virtual IoStatus ReadStatusByte(uint8_t& statusByte, const Deadline& deadline);
  // IEEE 488.1 group execute trigger, where the transport carries one.
  [[nodiscard]] virtual IoStatus Trigger(const Deadline& deadline);
  // A lock held by the device itself (VXI-11 device_lock); transports without
  // one succeed, the session's lock file doing the work.
  [[nodiscard]] virtual IoStatus Lock(const Deadline& deadline);
  [[nodiscard]] virtual IoStatus Unlock();
  // The session's close in the process that opened it: ends what the
  // transport holds of the peer (a VXI-11 link), waiting for the peer at
  // most until the deadline and the transport's stated margin, and lets go
  // of what it holds for the session (a serial port's hold). By default
  // nothing: the destructor closes. In another process the session does not
  // call it: the destructor closes that process's copies only.
  virtual void Close(const Deadline& deadline) { (void)deadline; }
  // Serial line settings; other transports answer kUnsupported.
  [[nodiscard]] virtual IoStatus Configure(const SerialSettings& settings);

  // The last failure in words.
  const std::string& ErrorDetail() const { return m_detail; }

 protected:
  std::string m_detail;
};

}  // namespace visa

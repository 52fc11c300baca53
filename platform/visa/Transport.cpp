/*
 * Shared pieces of the transports: short status names, the end-of-message scanner, the input
 * buffer's growth, and the base Transport's answers for operations a transport does not override.
 * The scanner and buffer together let a read deliver one message and keep any bytes past it for
 * the next read.
 */
#include "platform/visa/Transport.h"

#include <algorithm>
#include <cstring>

namespace visa {

const char* IoStatusName(IoStatus status) {
  switch (status) {
    case IoStatus::kSuccess:
      return "success";
    case IoStatus::kEnd:
      return "end";
    case IoStatus::kTermChar:
      return "termination character";
    case IoStatus::kCountReached:
      return "count reached";
    case IoStatus::kTimeout:
      return "timeout";
    case IoStatus::kConnectionRefused:
      return "connection refused";
    case IoStatus::kHostNotFound:
      return "host not found";
    case IoStatus::kConnectionLost:
      return "connection lost";
    case IoStatus::kUnsupported:
      return "unsupported";
    case IoStatus::kNotImplemented:
      return "not implemented";
    case IoStatus::kNoLibrary:
      return "no library";
    case IoStatus::kNotFound:
      return "not found";
    case IoStatus::kAccessDenied:
      return "access denied";
    case IoStatus::kInvalidSetting:
      return "invalid setting";
    case IoStatus::kLocked:
      return "locked";
    case IoStatus::kBusy:
      return "busy";
    case IoStatus::kIoError:
      return "I/O error";
  }
  return "?";
}

Scan ScanMessage(std::span<const uint8_t> data, size_t count, const EndRule& rule) {
  const size_t limit = std::min(data.size(), count);
  // With only the termination character in play, memchr finds it at once. For example, "AB\n" with
  // '\n' enabled gives kTermChar with length 3.
  if (rule.termCharEnabled && rule.endBitMask == 0) {
    if (const void* at = limit > 0 ? std::memchr(data.data(), rule.termChar, limit) : nullptr)
      return {MessageEnd::kTermChar, static_cast<size_t>(static_cast<const uint8_t*>(at) - data.data()) + 1};
  } else if (rule.termCharEnabled || rule.endBitMask != 0) {
    // A byte that is both the termination character and carries an END bit reports kTermChar,
    // because that test comes first.
    for (size_t i = 0; i < limit; ++i) {
      if (rule.termCharEnabled && data[i] == rule.termChar) return {MessageEnd::kTermChar, i + 1};
      if ((data[i] & rule.endBitMask) != 0) return {MessageEnd::kEnd, i + 1};
    }
  }
  // Only the first min(size, count) bytes are searched, so a terminator past the count is not
  // seen. For example, count 4 and "ABCDE\n" give kCountReached with length 4.
  if (data.size() >= count) return {MessageEnd::kCountReached, count};
  return {MessageEnd::kNeedMore, data.size()};
}

void InputBuffer::MakeRoom(size_t n) {
  const size_t held = m_end - m_start;
  // Compacts in place when the free space in total fits n. Otherwise it grows to at least double;
  // for example, capacity 100, start 40, end 90 and n 30 moves the 50 bytes down, leaving 50 free.
  if (m_capacity - held >= n && m_start > 0) {
    std::memmove(m_bytes.get(), m_bytes.get() + m_start, held);
  } else {
    const size_t capacity = std::max(held + n, m_capacity * 2);
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
    if (held > 0) std::memcpy(bigger.get(), m_bytes.get() + m_start, held);
    m_bytes = std::move(bigger);
    m_capacity = capacity;
  }
  m_start = 0;
  m_end = held;
}

void InputBuffer::Put(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  std::span<uint8_t> room = Reserve(bytes.size());
  std::memcpy(room.data(), bytes.data(), bytes.size());
  Commit(bytes.size());
}

void InputBuffer::Clear() {
  m_start = m_end = 0;
  // Resetting the reservation makes a Commit that follows a Clear keep nothing.
  m_reserved = 0;
}

IoStatus Transport::ReadStatusByte(uint8_t&, const Deadline&) {
  // Each default sets the text that ErrorDetail() then returns with kUnsupported.
  m_detail = "this resource has no status byte";
  return IoStatus::kUnsupported;
}

IoStatus Transport::Trigger(const Deadline&) {
  m_detail = "this resource has no trigger";
  return IoStatus::kUnsupported;
}

// Lock and Unlock succeed by default, since no device lock is held.
IoStatus Transport::Lock(const Deadline&) {
  return IoStatus::kSuccess;
}

IoStatus Transport::Unlock() {
  return IoStatus::kSuccess;
}

IoStatus Transport::Configure(const SerialSettings&) {
  m_detail = "serial settings apply to serial resources only";
  return IoStatus::kUnsupported;
}

}  // namespace visa

// The bytes a scripted device has yet to send, as a queue of responses, read
// the way a raw transport read delivers them. FakeTransport and
// RecordingTransport both keep their input in one; each turns a read's
// outcome into its own status.
//
// - A response is sent with END or without; one without END runs on into the
//   next. An endless response hands out its fill byte for ever and is never
//   used up.
// - Read(buffer, count, termChar) takes bytes from the front and stops at the
//   first of: the last byte of a response sent with END, the termination
//   character (when one is in force; not looked for in an endless response),
//   `count` bytes, or the queue running dry. It tells how many bytes it
//   delivered and why it stopped.
//
// Header-only and free of the test framework, so the benchmarks that compile
// a transport's source by itself need nothing more.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "platform/com/Types.h"

namespace orxtest {

class ReplyQueue {
 public:
  // Why a read stopped.
  enum class Stop {
    kEnd,       // at the last byte of a response sent with END
    kTermChar,  // at the termination character
    kCount,     // `count` bytes delivered
    kDry,       // nothing left in the queue
  };
  struct ReadResult {
    int got = 0;
    Stop stop = Stop::kCount;
    // The read ended a message: END or the termination character.
    bool Ended() const { return stop == Stop::kEnd || stop == Stop::kTermChar; }
  };

  // An endless response counts as this many bytes.
  static constexpr size_t kEndlessBytes = SIZE_MAX / 2;

  void Push(std::string bytes, bool end = true) { m_responses.push_back({std::move(bytes), end, 0, false}); }
  void PushEndless(char fill) { m_responses.push_back({std::string(1, fill), false, 0, true}); }
  void Clear() { m_responses.clear(); }
  bool Empty() const { return m_responses.empty(); }

  // Bytes not read yet.
  size_t Pending() const {
    size_t n = 0;
    for (const Response& r : m_responses) n += r.endless ? kEndlessBytes : r.bytes.size() - r.position;
    return n;
  }

  // Up to `count` bytes into buffer; `termChar` is the termination character
  // in force, nullopt when none is.
  ReadResult Read(BYTE* buffer, int count, std::optional<char> termChar) {
    int got = 0;
    while (got < count) {
      if (m_responses.empty()) return {got, Stop::kDry};
      Response& r = m_responses.front();
      const size_t room = static_cast<size_t>(count - got);
      if (r.endless) {
        std::memset(buffer + got, r.bytes[0], room);
        return {count, Stop::kCount};
      }
      const char* from = r.bytes.data() + r.position;
      size_t take = std::min(room, r.bytes.size() - r.position);
      bool atTermChar = false;
      if (termChar && take > 0) {
        if (const void* hit = std::memchr(from, *termChar, take)) {
          take = static_cast<size_t>(static_cast<const char*>(hit) - from) + 1;
          atTermChar = true;
        }
      }
      if (take > 0) std::memcpy(buffer + got, from, take);
      got += static_cast<int>(take);
      r.position += take;
      if (r.position == r.bytes.size()) {
        const bool end = r.end;
        m_responses.pop_front();
        if (end) return {got, Stop::kEnd};
      }
      if (atTermChar) return {got, Stop::kTermChar};
    }
    return {got, Stop::kCount};
  }

 private:
  struct Response {
    std::string bytes;
    bool end = true;
    size_t position = 0;
    bool endless = false;
  };

  std::deque<Response> m_responses;
};

}  // namespace orxtest

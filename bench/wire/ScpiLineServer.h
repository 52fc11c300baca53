// A plain SCPI instrument on 127.0.0.1 for the wire benchmarks: blocking
// sockets with TCP_NODELAY, one thread per connection, line-feed terminated
// commands. "*IDN?" answers kIdnReply, "CURR?" kCurrReply; "BLOCK? N"
// answers an IEEE 488.2 definite-length block of N bytes (0 <= N <= kMaxBlock,
// the byte at offset i is i mod 256, so a line feed every 256 bytes) followed
// by a line feed, and "BLOCKNOLF? N" the same with data that holds no line
// feed (byte i is i mod 255, one added from 10 up). Other lines get no answer,
// and a line longer than kMaxLine closes the connection.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "LoopbackServer.h"

namespace wirebench {

inline constexpr std::string_view kIdnReply = "Wire Bench,Plain SCPI Server,0,1.0\n";
inline constexpr std::string_view kCurrReply = "+5.000000E+00\n";
inline constexpr size_t kMaxBlock = 64u * 1024 * 1024;
inline constexpr size_t kMaxLine = 4096;

// What the instrument answers to one command line.
struct LineAnswer {
  enum class Kind { None, Identity, Current, Block, BlockWithoutLineFeeds };
  Kind kind = Kind::None;
  size_t blockSize = 0;  // the data bytes of a Block answer
};
LineAnswer AnswerTo(std::string_view line);
// "#<digits of n><n>": the header of a definite-length block of n bytes.
std::string BlockHeader(size_t n);
// Extends a block data pattern to at least n bytes: byte i is i mod 256, or
// without line feeds (i mod 255, one added from 10 up).
void GrowPayload(std::vector<uint8_t>& payload, size_t n, bool lineFeeds = true);

// The block data patterns, grown as answers need them, and the bytes of an
// answer in pieces: its text or block header, then a block's data and its
// line feed.
class AnswerBytes {
 public:
  // Fills pieces with those of `answer` and returns how many (0 for no
  // answer); a block's header is kept in *header, which must outlive them.
  int Pieces(const LineAnswer& answer, std::string* header, iovec (&pieces)[3]);

 private:
  std::vector<uint8_t> m_lineFeeds, m_noLineFeeds;
};

class ScpiLineServer {
 public:
  // Listens on an ephemeral port of 127.0.0.1; throws std::runtime_error.
  ScpiLineServer();

  uint16_t Port() const { return m_server.Port(); }

 private:
  static void Serve(int fd);

  LoopbackServer m_server;
};

}  // namespace wirebench

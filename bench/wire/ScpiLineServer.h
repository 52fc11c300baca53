// A plain SCPI instrument on 127.0.0.1 for the wire benchmarks: blocking
// sockets with TCP_NODELAY, one thread per connection, line-feed terminated
// commands. "*IDN?" answers kIdnReply, "CURR?" kCurrReply; "BLOCK? N"
// answers an IEEE 488.2 definite-length block of N bytes (0 <= N <= kMaxBlock,
// the byte at offset i is i mod 256, so a line feed every 256 bytes) followed
// by a line feed, and "BLOCKNOLF? N" the same with data that holds no line
// feed (byte i is i mod 255, one added from 10 up). Other lines get no answer,
// and a line longer than kMaxLine closes the connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

class ScpiLineServer {
 public:
  // Listens on an ephemeral port of 127.0.0.1; throws std::runtime_error.
  ScpiLineServer();
  // Stops accepting, ends every connection and joins its thread.
  ~ScpiLineServer();
  ScpiLineServer(const ScpiLineServer&) = delete;
  ScpiLineServer& operator=(const ScpiLineServer&) = delete;

  uint16_t Port() const { return m_port; }

 private:
  struct Connection {
    int fd = -1;
    std::atomic<bool> done{false};
    std::thread thread;
  };

  void AcceptLoop();
  static void Serve(Connection& connection);
  // Joins the threads of connections that have ended (m_mutex held).
  void ReapLocked();

  int m_listenFd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::mutex m_mutex;
  std::list<Connection> m_connections;
  std::thread m_acceptThread;
};

}  // namespace wirebench

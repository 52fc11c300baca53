// The reference client of the wire benchmarks: what a careful programmer
// writes against a plain SCPI server with nothing but a blocking socket. One
// send per command; reads go into a 64 KiB buffer, and the data of a block
// past what that buffer already holds goes straight into the caller's memory,
// 64 KiB per receive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wirebench {

class BareSocketClient {
 public:
  // Connects to 127.0.0.1:port with TCP_NODELAY; throws std::runtime_error.
  explicit BareSocketClient(uint16_t port);
  ~BareSocketClient();
  BareSocketClient(const BareSocketClient&) = delete;
  BareSocketClient& operator=(const BareSocketClient&) = delete;

  // Drops what the connection holds, as the driver does before a query, then
  // sends the command (its line feed included) and reads the reply line, line
  // feed included. False on a failed send or receive, a closed peer, or a
  // reply longer than the buffer.
  [[nodiscard]] bool Query(std::string_view command, std::string* reply);
  // Drains as Query does, sends the command and reads an IEEE 488.2
  // definite-length block and the
  // line feed after it into data (which needs room for both); *count gets the
  // block's byte count. False on a failure, a malformed header or a block
  // that does not fit.
  [[nodiscard]] bool QueryBlock(std::string_view command, std::span<uint8_t> data, size_t* count);
  // Sends bytes that get no answer (a setting).
  [[nodiscard]] bool Send(std::string_view bytes);

 private:
  // Receives more bytes into the buffer; false on failure or end of stream.
  [[nodiscard]] bool Fill();
  // Drops what the buffer and the socket hold, without waiting: one receive
  // when nothing waits. False when the peer has closed.
  [[nodiscard]] bool Drain();
  // Waits until the buffer holds at least n unread bytes.
  [[nodiscard]] bool Need(size_t n);

  int m_fd = -1;
  std::vector<char> m_buffer;
  size_t m_begin = 0;  // unread bytes are [m_begin, m_end)
  size_t m_end = 0;
};

}  // namespace wirebench

// Reads and writes on a non-blocking file descriptor with poll() deadlines;
// shared by the socket and serial transports.
#pragma once

#include <span>
#include <string>

#include "platform/visa/Transport.h"

namespace visa::fdio {

// Largest read() a transport makes at once; what passes the end of the
// message waits in the InputBuffer.
inline constexpr size_t kReadChunk = 64 * 1024;
// Reads of at least this many bytes go straight into the caller's memory;
// smaller ones read a whole chunk ahead.
inline constexpr size_t kDirectRead = 16 * 1024;

// Fills out from input and fd until ScanMessage ends the read, the peer
// closes (kConnectionLost) or the deadline passes (kTimeout). Bytes read
// before a failure are delivered and counted.
IoResult ReadMessage(int fd, InputBuffer& input, std::span<uint8_t> out, const EndRule& rule,
                     const Deadline& deadline, std::string& detail);

// Sends all of data; a socket uses send() without SIGPIPE. The first system
// call is offered the whole message.
IoResult WriteAll(int fd, bool socket, std::span<const uint8_t> data, const Deadline& deadline,
                  std::string& detail);

// Drops what input holds and what fd has ready, without waiting (at most
// kMaxDrain bytes from fd, so a peer that never stops cannot hold the caller).
inline constexpr size_t kMaxDrain = 1024 * 1024;
void DrainInput(int fd, InputBuffer& input);

// "text: strerror(err)".
std::string SystemError(const std::string& text, int err);

}  // namespace visa::fdio

// The fast peer of the call benchmarks: a plain SCPI instrument on 127.0.0.1
// that answers what the driver asks when it opens, resets and sets and reads
// an input's voltage level, and nothing more. Blocking sockets with
// TCP_NODELAY, one thread per connection, line-feed terminated commands.
//   "*IDN?"        "Torvane,ORX130N,BENCH0001,1.0"
//   "*RST;*OPC?"   "1" (the level goes back to 0)
//   ":VOLT <text>" stores the text (at most kMaxValue bytes), no answer
//   ":VOLT?"       the stored text
//   other queries  "0"; other commands: no answer
// A line longer than kMaxLine ends the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace callbench {

inline constexpr std::size_t kMaxLine = 4096;
inline constexpr std::size_t kMaxValue = 64;

// The reply to one command line (without its line feed), with its line feed;
// empty for a command that gets none. level is the connection's stored level.
std::string AnswerTo(std::string_view line, std::string& level);

// Listens on an ephemeral port of 127.0.0.1, calls announce(port) and serves
// until the process ends; when logCommands, every command line goes to
// standard error. Returns only on a failure to listen (with its text).
std::string ServeForever(void (*announce)(uint16_t port, void* context), void* context, bool logCommands);

}  // namespace callbench

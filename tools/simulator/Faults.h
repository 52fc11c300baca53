// Faults that the simulator injects on demand, so that clients can be tested
// against a misbehaving instrument. They are chosen by the server options
// (command line, in-process API) or over the wire with the simulator's own
// commands, under a root that the driver never sends:
//
//   :SIMulator:FAULt:DELay <ms>          delay each reply (0 to 60000 ms)
//   :SIMulator:FAULt:DROP <n>            close the connection once n reply bytes
//                                        went out since the fault was set (0: never)
//   :SIMulator:FAULt:GARBage ON|OFF      answer every query with kGarbageReply
//   :SIMulator:FAULt:BLOCk NONE|OVERsized|MALFormed
//                                        corrupt the header of block replies
//   :SIMulator:FAULt:SILent ON|OFF       never answer (commands still run)
//   :SIMulator:FAULt:CLEar               all of them off
//
// Each has a query form. Faults hold for every connection of the server and
// survive *RST.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orx::sim {

enum class BlockFault : std::uint8_t {
  None,
  Oversized,  // the header claims 999999999 bytes: "#9999999999", then the real data
  Malformed,  // the digit-count character after '#' is 'Z'
};

struct Faults {
  std::chrono::milliseconds replyDelay{0};
  std::uint64_t dropAfterBytes = 0;
  bool garbage = false;
  BlockFault block = BlockFault::None;
  bool silent = false;

  bool operator==(const Faults&) const = default;
};

// What a garbage reply is: bytes no number, keyword or block reader accepts,
// ended by the usual LF.
inline constexpr std::string_view kGarbageReply = "\x01\xfeGARBAGE\xff\n";

// The bytes to send for a response message (with its LF) under the faults
// that change content: nothing when silent, kGarbageReply when garbage, and
// the block fault applied to the block that starts at blockStart (npos when
// the reply holds none). Delay and drop are the connection's business.
std::string ShapeReply(std::string reply, std::size_t blockStart, const Faults& faults);

}  // namespace orx::sim

// How the reply to a message is framed: where it ends in the stream of
// responses. The driver knows what it asked; a client's own direct I/O does
// not tell it.
#pragma once

#include <cstdint>

namespace orx {

enum class ReplyFraming : uint8_t {
  // A response data element that starts with "#" and a block header is an
  // IEEE 488.2 arbitrary block, whose data may hold the terminator: the
  // reply to a query whose read format reads binary data, and whatever a
  // client reads after its own messages.
  Blocks,
  // Text to its terminator, whatever "#" it holds: the reply to a query whose
  // read format holds no binary conversion ("*IDN?" answers IEEE 488.2
  // arbitrary ASCII, and a serial number such as "#211" is text in it).
  Text,
};

}  // namespace orx

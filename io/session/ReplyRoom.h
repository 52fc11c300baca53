// Room for a reply that is read a piece at a time into one string or vector
// of bytes, by a deadline.
//
// Growing by doubling moves the whole reply each time the room runs out, and
// one such move of tens of MiB (fresh pages and a copy) takes far longer than
// a read: a reply that never ends would overrun the call's timeout by as
// much. So a reply that passes kSmallReply gets room for the largest it may
// become at once; the system hands that memory out only as the reads write
// into it, and the reply never moves again.
#pragma once

#include <algorithm>
#include <cstddef>

namespace orx {

inline constexpr std::size_t kSmallReply = std::size_t{1} << 20;

// Makes room in bytes for `more` bytes past its size, bytes never holding
// more than `largest`: normal growth while small, then room for `largest`
// at once.
template <class Bytes>
void MakeReplyRoom(Bytes& bytes, std::size_t more, std::size_t largest) {
  const std::size_t wanted = bytes.size() + more;
  if (wanted <= bytes.capacity() || wanted <= kSmallReply) return;
  bytes.reserve(std::max(wanted, largest));
}

}  // namespace orx

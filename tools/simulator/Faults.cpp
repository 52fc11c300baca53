/*
 * Turns a finished reply into the bytes to send under the content faults: an empty reply stays
 * empty under every fault, silence sends nothing, garbage replaces it whole, and block faults
 * rewrite only the header at blockStart.
 */
#include "tools/simulator/Faults.h"

#include <utility>

namespace orx::sim {

std::string ShapeReply(std::string reply, std::size_t blockStart, const Faults& faults) {
  if (reply.empty() || faults.silent) return {};
  if (faults.garbage) return std::string(kGarbageReply);
  if (blockStart == std::string::npos || blockStart + 1 >= reply.size()) return reply;
  switch (faults.block) {
    case BlockFault::None:
      break;
    case BlockFault::Oversized: {
      // Replace "#<d><length>" by a header that claims far more than follows.
      const auto digits = static_cast<std::size_t>(reply[blockStart + 1] - '0');
      // For "#3123abc" the digit is 3, so the five characters "#3123" become "#9999999999" and
      // "abc" still follows.
      reply.replace(blockStart, 2 + digits, "#9999999999");
      break;
    }
    case BlockFault::Malformed:
      reply[blockStart + 1] = 'Z';
      break;
  }
  return reply;
}

}  // namespace orx::sim

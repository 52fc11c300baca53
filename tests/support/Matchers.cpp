/*
 * Formats an HRESULT as zero-padded, eight-digit uppercase hex for matcher failure messages.
 */
#include "support/Matchers.h"

namespace orxtest {

std::string HexHr(HRESULT hr) {
  char text[16];
  // The unsigned cast makes failure codes print as 0x8… rather than as negative numbers.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace orxtest

// The driver's message table as data: ids, names, HRESULTs, help contexts
// and texts, all from Messages.def. The error reporter formats and raises
// these messages; the IVI-C layer derives its status codes from the same rows.
#pragma once

#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "platform/com/Types.h"

namespace orx {

// Message ids by name: kMsgNotInitialized is 12.
enum MessageId : int32_t {
#define ORX_MESSAGE(id, name, hresult, help, text) kMsg##name = id,
#include "framework/error/Messages.def"
#undef ORX_MESSAGE
};

struct MessageEntry {
  int32_t id;
  std::string_view name;
  HRESULT hr;             // as the table maps the id (id 1 maps to 0)
  uint32_t helpContext;   // 0: the message names no help file
  std::string_view text;  // "%1" to "%3" are insertions
};

inline constexpr MessageEntry kMessageTable[] = {
#define ORX_MESSAGE(id, name, hresult, help, text) {id, #name, static_cast<HRESULT>(hresult##u), help, text},
#include "framework/error/Messages.def"
#undef ORX_MESSAGE
};

inline constexpr int32_t kFirstMessageId = 1;
inline constexpr int32_t kLastMessageId = static_cast<int32_t>(std::size(kMessageTable));

// The help file that messages with a help context name.
inline constexpr std::string_view kHelpFile = "TorvaneOrx4n.chm";

// The row of a message id, or null for an id outside the table.
constexpr const MessageEntry* FindMessage(int32_t id) noexcept {
  if (id < kFirstMessageId || id > kLastMessageId) return nullptr;
  return &kMessageTable[id - kFirstMessageId];
}

// The HRESULT of a message id as the table maps it; E_UNEXPECTED outside the table.
// (No pointer is tested against null, so that it stays a constant expression
// under g++'s -fsanitize=undefined.)
[[nodiscard]] constexpr HRESULT MessageHResult(int32_t id) noexcept {
  if (id < kFirstMessageId || id > kLastMessageId) return static_cast<HRESULT>(0x8000FFFFu);
  return kMessageTable[id - kFirstMessageId].hr;
}

// Fills the text of message id: "%N" (N = 1 to 99) takes insertion N, "%%"
// gives "%", anything else is copied; an insertion's own text is never
// interpreted, and a null insertion counts as empty. White space is trimmed
// from both ends of the result. False, with `reason` saying why, for an id
// outside the table or a text that needs more insertions than were given;
// `out` is then unchanged.
[[nodiscard]] bool FormatMessageFromTable(int32_t id, std::span<const char* const> insertions,
                                          std::string& out, std::string& reason);

}  // namespace orx

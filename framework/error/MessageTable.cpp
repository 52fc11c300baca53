/*
 * Fills a message text in one pass: plain characters are copied, "%%" becomes "%", and "%N" with
 * one or two digits becomes insertion N; white space is then trimmed from both ends. The
 * compile-time check that row i holds id i + 1 keeps the direct indexing of FindMessage correct.
 */
#include "framework/error/MessageTable.h"

namespace orx {

namespace {

constexpr bool IdsAreContiguous() {
  for (int32_t i = 0; i < kLastMessageId; ++i)
    if (kMessageTable[i].id != kFirstMessageId + i) return false;
  return true;
}
static_assert(IdsAreContiguous(), "message ids must run 1, 2, 3, ... without gaps");

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool FormatMessageFromTable(int32_t id, std::span<const char* const> insertions, std::string& out,
                            std::string& reason) {
  const MessageEntry* entry = FindMessage(id);
  if (!entry) {
    reason = "The message table holds no message with this number.";
    return false;
  }
  const std::string_view text = entry->text;
  std::string result;
  result.reserve(text.size() + 64);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A '%' at the very end of the text is copied as it is.
    if (c != '%' || i + 1 >= text.size()) {
      result += c;
      continue;
    }
    const char next = text[i + 1];
    if (next == '%') {
      result += '%';
      ++i;
      continue;
    }
    // For "%0" or "%a" only the '%' is copied; the next character is copied on the following pass.
    if (next < '1' || next > '9') {
      result += c;
      continue;
    }
    size_t number = static_cast<size_t>(next - '0');
    ++i;
    // A second digit is always taken, so "%12" is insertion 12 and never insertion 1 followed by
    // "2".
    if (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      number = number * 10 + static_cast<size_t>(text[i + 1] - '0');
      ++i;
    }
    // The first digit is 1 to 9, so number - 1 cannot underflow.
    if (number > insertions.size()) {
      reason = "The message needs more insertions than were given.";
      return false;
    }
    if (const char* insertion = insertions[number - 1]) result += insertion;
  }
  size_t begin = 0;
  size_t end = result.size();
  while (begin < end && IsSpace(result[begin])) ++begin;
  while (end > begin && IsSpace(result[end - 1])) --end;
  out.assign(result, begin, end - begin);
  return true;
}

}  // namespace orx

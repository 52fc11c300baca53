/*
 * Serve collects bytes per connection and splits them at line feeds. AnswerTo classifies each
 * line, AnswerBytes::Pieces turns the result into one or three iovecs, and SendAll writes them in
 * one gather send. Lines it does not recognise get no reply.
 */
#include "ScpiLineServer.h"

#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

namespace wirebench {
namespace {

// Folds only ASCII a–z; other bytes must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// Trailing CR is stripped along with spaces and tabs, so lines ending in CR LF parse the same.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

LineAnswer AnswerTo(std::string_view line) {
  line = Trim(line);
  if (EqualsNoCase(line, "*IDN?")) return {LineAnswer::Kind::Identity, 0};
  if (EqualsNoCase(line, "CURR?")) return {LineAnswer::Kind::Current, 0};
  LineAnswer::Kind kind = LineAnswer::Kind::None;
  std::string_view header;
  // A name needs a space or tab after it. "BLOCKNOLF? 8" does not match "BLOCK?" because its sixth
  // character is N.
  for (const auto& [name, blockKind] :
       {std::pair{std::string_view("BLOCK?"), LineAnswer::Kind::Block},
        std::pair{std::string_view("BLOCKNOLF?"), LineAnswer::Kind::BlockWithoutLineFeeds}}) {
    if (line.size() > name.size() && EqualsNoCase(line.substr(0, name.size()), name) &&
        (line[name.size()] == ' ' || line[name.size()] == '\t')) {
      kind = blockKind;
      header = name;
    }
  }
  if (kind == LineAnswer::Kind::None) return {};  // not a query this instrument knows: no answer
  const std::string_view digits = Trim(line.substr(header.size()));
  size_t count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // The rest must be a plain decimal, all of it, no more than kMaxBlock. "BLOCK? 12x" or "BLOCK?
  // -1" gets no answer.
  if (error != std::errc() || end != digits.data() + digits.size() || count > kMaxBlock) return {};
  return {kind, count};
}

// Definite-length header: n = 1500 gives "#41500".
std::string BlockHeader(size_t n) {
  const std::string length = std::to_string(n);
  return "#" + std::to_string(length.size()) + length;
}

// Extends only from the current size, so each payload is built once and then reused. Without line
// feeds, values of 10 and above shift up by one: i = 10 gives 11 and i = 254 gives 255, so byte 10
// never occurs.
void GrowPayload(std::vector<uint8_t>& payload, size_t n, bool lineFeeds) {
  for (size_t i = payload.size(); i < n; ++i) {
    size_t value = lineFeeds ? i % 256 : i % 255;
    if (!lineFeeds && value >= '\n') ++value;
    payload.push_back(static_cast<uint8_t>(value));
  }
}

// pieces point into *header and into this object's payloads, which must stay alive and unchanged
// until the send completes.
int AnswerBytes::Pieces(const LineAnswer& answer, std::string* header, iovec (&pieces)[3]) {
  if (answer.kind == LineAnswer::Kind::None) return 0;
  if (answer.kind == LineAnswer::Kind::Identity || answer.kind == LineAnswer::Kind::Current) {
    const std::string_view reply = answer.kind == LineAnswer::Kind::Identity ? kIdnReply : kCurrReply;
    pieces[0] = {const_cast<char*>(reply.data()), reply.size()};
    return 1;
  }
  const bool lineFeeds = answer.kind == LineAnswer::Kind::Block;
  std::vector<uint8_t>& data = lineFeeds ? m_lineFeeds : m_noLineFeeds;
  GrowPayload(data, answer.blockSize, lineFeeds);
  *header = BlockHeader(answer.blockSize);
  static const char kLineFeed = '\n';
  pieces[0] = {header->data(), header->size()};
  pieces[1] = {data.data(), answer.blockSize};
  pieces[2] = {const_cast<char*>(&kLineFeed), 1};
  return 3;
}

ScpiLineServer::ScpiLineServer() : m_server(&Serve) {}

// pending holds bytes after the last answered line feed. Answered lines are erased after each
// receive. A failed send, or an unterminated line longer than kMaxLine, ends the connection.
void ScpiLineServer::Serve(int fd) {
  std::string pending, header;
  AnswerBytes answers;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    bool open = true;
    // start moves past each line feed, so each line is answered once, in order.
    for (size_t lf; open && (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
      iovec pieces[3];
      const int count =
          answers.Pieces(AnswerTo(std::string_view(pending).substr(start, lf - start)), &header, pieces);
      open = count == 0 || SendAll(fd, pieces, count);
    }
    pending.erase(0, start);
    if (!open || pending.size() > kMaxLine) return;
  }
}

}  // namespace wirebench

#include "Vxi11Instrument.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ScpiLineServer.h"
#include "platform/visa/OncRpc.h"
#include "platform/visa/Vxi11Device.h"
#include "platform/visa/Xdr.h"
#include "support/RpcServerCodec.h"

namespace wirebench {
namespace {

constexpr size_t kReceiveBytes = 64 * 1024;
constexpr size_t kMaxCallRecord = visa::kVxi11MaxTransfer + 4096;  // a device_write of the largest chunk
constexpr int32_t kLinkId = 7;
constexpr int32_t kErrorIoTimeout = 15;
constexpr uint8_t kZeros[4] = {};

// Receives the connection's calls into a fixed buffer and answers each record
// through answer(record) until the peer goes away, a record is over the cap or
// answer returns false.
template <class Answer>
void ServeRecords(int fd, size_t maxRecord, Answer&& answer) {
  std::vector<uint8_t> buffer(kReceiveBytes);
  visa::RpcRecordAssembler assembler(maxRecord);
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (!orxtest::FeedRpcRecords(assembler, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)),
                                 answer)) {
      return;
    }
  }
}

// Sends an accepted, successful reply whose results are these words.
bool SendWords(int fd, uint32_t xid, std::span<const uint32_t> words) {
  constexpr size_t kMaxWords = 4;
  if (words.size() > kMaxWords) return false;
  // All four words are stored (the unused ones as zeros) and only the results sent.
  uint32_t results[kMaxWords] = {};
  std::copy(words.begin(), words.end(), results);
  uint8_t record[orxtest::kRpcSuccessHeaderBytes + 4 * kMaxWords];
  (void)visa::StoreWords(orxtest::StoreRpcSuccessHeader(record, xid, 4 * words.size()), results);
  iovec piece{record, orxtest::kRpcSuccessHeaderBytes + 4 * words.size()};
  return SendAll(fd, &piece, 1);
}

// One link of the core channel: the command text not yet ended and the
// answers that wait for device_read, oldest first.
class CoreLink {
 public:
  bool Answer(int fd, std::span<const uint8_t> record) {
    orxtest::RpcCallHeader call;
    std::span<const uint8_t> args;
    if (!orxtest::DecodeRpcCall(record, &call, &args)) return false;
    if (orxtest::TakesLinkId(call.procedure) && !Live(args)) {
      uint32_t results[3];
      return SendWords(fd, call.xid,
                       std::span(results, orxtest::InvalidLinkResults(call.procedure, results)));
    }
    switch (static_cast<visa::Vxi11Procedure>(call.procedure)) {
      case visa::Vxi11Procedure::CreateLink: {
        m_live = true;
        const uint32_t results[] = {0, kLinkId, 0,
                                    visa::kVxi11MaxTransfer};  // error, lid, abortPort, maxRecvSize
        return SendWords(fd, call.xid, results);
      }
      case visa::Vxi11Procedure::DestroyLink: {
        m_live = false;
        const uint32_t results[] = {0};
        return SendWords(fd, call.xid, results);
      }
      case visa::Vxi11Procedure::DeviceWrite:
        return Write(fd, call.xid, args);
      case visa::Vxi11Procedure::DeviceRead:
        return Read(fd, call.xid, args);
      case visa::Vxi11Procedure::DeviceReadStb: {
        const uint32_t results[] = {0, 0};  // error, status byte
        return SendWords(fd, call.xid, results);
      }
      default: {
        const uint32_t results[] = {0};  // Device_Error with no error
        return SendWords(fd, call.xid, results);
      }
    }
  }

 private:
  struct Pending {
    LineAnswer answer;
    size_t sent = 0;
  };

  // Whether the call's link, its first argument, is this connection's live one.
  bool Live(std::span<const uint8_t> args) const {
    visa::XdrReader reader(args);
    int32_t link = 0;
    return m_live && reader.GetInt32(&link) && link == kLinkId;
  }

  void Command(std::string_view text) {
    const LineAnswer answer = AnswerTo(text);
    if (answer.kind != LineAnswer::Kind::None) m_pending.push_back({answer, 0});
  }

  // device_write: lid, io_timeout, lock_timeout, flags, data; every byte is accepted.
  bool Write(int fd, uint32_t xid, std::span<const uint8_t> args) {
    visa::XdrReader reader(args);
    uint32_t word = 0, flags = 0;
    std::span<const uint8_t> data;
    if (!reader.GetUint32(&word) || !reader.GetUint32(&word) || !reader.GetUint32(&word) ||
        !reader.GetUint32(&flags) || !reader.GetOpaque(SIZE_MAX, &data)) {
      return false;
    }
    m_line.append(reinterpret_cast<const char*>(data.data()), data.size());
    size_t start = 0;
    for (size_t lf; (lf = m_line.find('\n', start)) != std::string::npos; start = lf + 1)
      Command(std::string_view(m_line).substr(start, lf - start));
    m_line.erase(0, start);
    if ((flags & visa::kVxi11FlagEnd) != 0 && !m_line.empty()) {
      Command(m_line);
      m_line.clear();
    }
    if (m_line.size() > kMaxLine) m_line.clear();
    const uint32_t results[] = {0, static_cast<uint32_t>(data.size())};  // error, size
    return SendWords(fd, xid, results);
  }

  // device_read: lid, requestSize, io_timeout, lock_timeout, flags, termChar.
  // The data goes out from where the answer's bytes lie.
  bool Read(int fd, uint32_t xid, std::span<const uint8_t> args) {
    visa::XdrReader reader(args);
    uint32_t word = 0, requestSize = 0, flags = 0, termChar = 0;
    if (!reader.GetUint32(&word) || !reader.GetUint32(&requestSize) || !reader.GetUint32(&word) ||
        !reader.GetUint32(&word) || !reader.GetUint32(&flags) || !reader.GetUint32(&termChar)) {
      return false;
    }
    if (m_front == m_pending.size()) {
      const uint32_t results[] = {kErrorIoTimeout, 0, 0};  // error, reason, no data
      return SendWords(fd, xid, results);
    }
    Pending& pending = m_pending[m_front];
    iovec pieces[3];
    const int pieceCount = m_bytes.Pieces(pending.answer, &m_header, pieces);
    size_t size = 0;
    for (int i = 0; i < pieceCount; ++i) size += pieces[i].iov_len;

    // The reply: header and results up to the data's length, the data in up
    // to three pieces, its padding.
    uint8_t head[orxtest::kRpcSuccessHeaderBytes + 3 * 4];
    iovec out[1 + 3 + 1] = {{head, sizeof head}};
    int outCount = 1;
    const bool termCharSet = (flags & visa::kVxi11FlagTermCharSet) != 0;
    bool termCharFound = false;
    size_t skip = pending.sent;
    size_t left = std::min<size_t>(requestSize, size - pending.sent);
    size_t count = 0;
    for (int i = 0; i < pieceCount && left > 0 && !termCharFound; ++i) {
      if (skip >= pieces[i].iov_len) {
        skip -= pieces[i].iov_len;
        continue;
      }
      auto* from = static_cast<uint8_t*>(pieces[i].iov_base) + skip;
      size_t take = std::min(pieces[i].iov_len - skip, left);
      skip = 0;
      if (termCharSet) {
        if (const void* at = std::memchr(from, static_cast<uint8_t>(termChar), take); at != nullptr) {
          take = static_cast<size_t>(static_cast<const uint8_t*>(at) - from) + 1;
          termCharFound = true;
        }
      }
      out[outCount++] = {from, take};
      left -= take;
      count += take;
    }
    if (count % 4 != 0) out[outCount++] = {const_cast<uint8_t*>(kZeros), 4 - count % 4};

    int32_t reason = termCharFound ? visa::kVxi11ReasonTermChar : 0;
    if (count == requestSize) reason |= visa::kVxi11ReasonRequestCount;
    pending.sent += count;
    if (pending.sent == size) {
      reason |= visa::kVxi11ReasonEnd;
      if (++m_front == m_pending.size()) {
        m_pending.clear();
        m_front = 0;
      }
    }
    const uint32_t results[] = {0, static_cast<uint32_t>(reason), static_cast<uint32_t>(count)};
    const size_t resultsSize = sizeof results + (count + 3) / 4 * 4;
    visa::StoreWords(orxtest::StoreRpcSuccessHeader(head, xid, resultsSize), results);
    return SendAll(fd, out, outCount);
  }

  bool m_live = false;  // create_link made the link and no destroy_link ended it
  std::string m_line;
  std::vector<Pending> m_pending;  // answered up to m_front; emptied once all are
  size_t m_front = 0;
  AnswerBytes m_bytes;
  std::string m_header;  // the block header of the answer being read
};

}  // namespace

Vxi11Instrument::Vxi11Instrument()
    : m_core(&ServeCore), m_portmapper([this](int fd) { ServePortmapper(fd); }) {}

void Vxi11Instrument::ServeCore(int fd) {
  CoreLink link;
  ServeRecords(fd, kMaxCallRecord,
               [&link, fd](std::span<const uint8_t> record) { return link.Answer(fd, record); });
}

void Vxi11Instrument::ServePortmapper(int fd) const {
  // Every call is taken for GETPORT of the core channel over TCP.
  const uint32_t port = m_core.Port();
  ServeRecords(fd, kReceiveBytes, [fd, port](std::span<const uint8_t> record) {
    orxtest::RpcCallHeader call;
    std::span<const uint8_t> args;
    return orxtest::DecodeRpcCall(record, &call, &args) && SendWords(fd, call.xid, std::span(&port, 1));
  });
}

}  // namespace wirebench

#include "Vxi11Instrument.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ScpiLineServer.h"
#include "platform/visa/OncRpc.h"
#include "platform/visa/Vxi11Device.h"
#include "platform/visa/Xdr.h"

namespace wirebench {
namespace {

using Call = orxtest::FakeVxi11Server::Call;
using Response = orxtest::FakeVxi11Server::Response;

// One answer waiting for device_read: a text (the identity or a block
// header), then the block's data bytes and its line feed.
struct Reply {
  std::string head;
  size_t blockSize = 0;
  bool lineFeed = false;
  size_t sent = 0;

  size_t Size() const { return head.size() + blockSize + (lineFeed ? 1 : 0); }
  // Copies n bytes from offset `sent` on.
  void CopyNext(const std::vector<uint8_t>& payload, uint8_t* out, size_t n) const {
    size_t at = sent;
    const auto take = [&](const uint8_t* piece, size_t pieceSize) {
      if (n == 0 || at >= pieceSize) {
        at -= std::min(at, pieceSize);
        return;
      }
      const size_t count = std::min(n, pieceSize - at);
      std::memcpy(out, piece + at, count);
      out += count;
      n -= count;
      at = 0;
    };
    take(reinterpret_cast<const uint8_t*>(head.data()), head.size());
    take(payload.data(), blockSize);
    static const uint8_t kLineFeed = '\n';
    if (lineFeed) take(&kLineFeed, 1);
  }
};

}  // namespace

struct Vxi11Instrument::State {
  std::string line;  // command bytes not yet ended by a line feed or END
  std::deque<Reply> replies;
  std::vector<uint8_t> payload;

  void Command(std::string_view text) {
    const LineAnswer answer = AnswerTo(text);
    if (answer.kind == LineAnswer::Kind::Identity) {
      replies.push_back({std::string(kIdnReply), 0, false, 0});
    } else if (answer.kind == LineAnswer::Kind::Block) {
      GrowPayload(payload, answer.blockSize);
      replies.push_back({BlockHeader(answer.blockSize), answer.blockSize, true, 0});
    }
  }

  // device_write: lid, io_timeout, lock_timeout, flags, data.
  void Write(const Call& call) {
    visa::XdrReader reader(call.args);
    uint32_t word = 0, flags = 0;
    std::span<const uint8_t> data;
    if (!reader.GetUint32(&word) || !reader.GetUint32(&word) || !reader.GetUint32(&word) ||
        !reader.GetUint32(&flags) || !reader.GetOpaque(SIZE_MAX, &data)) {
      return;
    }
    line.append(reinterpret_cast<const char*>(data.data()), data.size());
    size_t start = 0;
    for (size_t lf; (lf = line.find('\n', start)) != std::string::npos; start = lf + 1)
      Command(std::string_view(line).substr(start, lf - start));
    line.erase(0, start);
    if ((flags & visa::kVxi11FlagEnd) != 0 && !line.empty()) {
      Command(line);
      line.clear();
    }
    if (line.size() > kMaxLine) line.clear();
  }

  // device_read: lid, requestSize, io_timeout, lock_timeout, flags, termChar.
  // Nothing to send leaves the answer to the server (an I/O timeout error).
  std::optional<Response> Read(const Call& call) {
    visa::XdrReader reader(call.args);
    uint32_t word = 0, requestSize = 0, flags = 0, termChar = 0;
    if (replies.empty() || !reader.GetUint32(&word) || !reader.GetUint32(&requestSize) ||
        !reader.GetUint32(&word) || !reader.GetUint32(&word) || !reader.GetUint32(&flags) ||
        !reader.GetUint32(&termChar)) {
      return std::nullopt;
    }
    // The reply record (RFC 5531, accepted and successful) with Device_ReadResp:
    // 40 bytes up to the data's length word, then the data itself.
    constexpr size_t kHeaderSize = 40;
    Reply& reply = replies.front();
    size_t count = std::min<size_t>(requestSize, reply.Size() - reply.sent);
    std::vector<uint8_t> record(kHeaderSize + ((count + 3) & ~size_t{3}), 0);
    uint8_t* data = record.data() + kHeaderSize;
    reply.CopyNext(payload, data, count);
    int32_t reason = 0;
    if ((flags & visa::kVxi11FlagTermCharSet) != 0) {
      const auto at = std::find(data, data + count, static_cast<uint8_t>(termChar));
      if (at != data + count) {
        count = static_cast<size_t>(at - data) + 1;
        reason |= visa::kVxi11ReasonTermChar;
        record.resize(kHeaderSize + ((count + 3) & ~size_t{3}));
        std::fill(record.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + count), record.end(), 0);
      }
    }
    if (count == requestSize) reason |= visa::kVxi11ReasonRequestCount;
    reply.sent += count;
    if (reply.sent == reply.Size()) {
      reason |= visa::kVxi11ReasonEnd;
      replies.pop_front();
    }

    visa::XdrWriter header;
    header.PutUint32(visa::kRpcLastFragment | static_cast<uint32_t>(record.size() - 4));
    for (uint32_t value : {call.xid, 1u, 0u, 0u, 0u, 0u, 0u}) header.PutUint32(value);
    header.PutInt32(reason);
    header.PutUint32(static_cast<uint32_t>(count));
    std::memcpy(record.data(), header.Bytes().data(), kHeaderSize);
    return Response{std::move(record), {}, false};
  }
};

Vxi11Instrument::Vxi11Instrument() : m_state(std::make_shared<State>()) {
  m_server.SetMaxReceiveSize(visa::kVxi11MaxTransfer);
  m_server.SetHandler([state = m_state](const Call& call) -> std::optional<Response> {
    switch (static_cast<visa::Vxi11Procedure>(call.procedure)) {
      case visa::Vxi11Procedure::DeviceWrite:
        state->Write(call);
        return std::nullopt;  // the server accepts every byte
      case visa::Vxi11Procedure::DeviceRead:
        return state->Read(call);
      default:
        return std::nullopt;
    }
  });
}

Vxi11Instrument::~Vxi11Instrument() = default;

}  // namespace wirebench

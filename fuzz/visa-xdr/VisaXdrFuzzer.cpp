// Feeds arbitrary bytes, as a VXI-11 server would send them, through the
// record assembler (in chunks whose sizes the first byte picks) and decodes
// every complete record as an RPC reply carrying device_read results.
// Seeds: corpus/.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/visa/OncRpc.h"
#include "platform/visa/Xdr.h"

namespace {

// kCap serves both as the assembler's record limit and as the bound DecodeRecord checks, so any
// longer record must have been reported as TooLarge.
constexpr size_t kCap = 4096;

void Check(bool condition) {
  if (!condition) std::abort();
}

void DecodeRecord(std::span<const uint8_t> record) {
  Check(record.size() <= kCap);
  const visa::RpcReply reply = visa::DecodeRpcReply(record);
  if (reply.kind != visa::RpcReply::Kind::Success) {
    Check(!reply.error.empty() || reply.kind == visa::RpcReply::Kind::Success);
    return;
  }
  // A successful reply's results must be a view into the record itself.
  Check(reply.results.data() >= record.data() &&
        reply.results.data() + reply.results.size() <= record.data() + record.size());
  visa::XdrReader reader(reply.results);
  int32_t error = 0;
  int32_t reason = 0;
  std::span<const uint8_t> data;
  // The device_read fields are read in order, and a failed read stops the rest, so the checks
  // below run only when all three were read.
  if (reader.GetInt32(&error) && reader.GetInt32(&reason) && reader.GetOpaque(512, &data)) {
    Check(data.size() <= 512);
    Check(data.data() + data.size() <= reply.results.data() + reply.results.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the feed size, from 1 to 16: a first byte of 37 gives 37 % 16 + 1 = 6
  // bytes per piece.
  const size_t chunk = data[0] % 16 + 1;
  std::span<const uint8_t> input(data + 1, size - 1);
  visa::RpcRecordAssembler assembler(kCap);
  while (!input.empty()) {
    std::span<const uint8_t> piece = input.first(std::min(chunk, input.size()));
    input = input.subspan(piece.size());
    // Feed may stop inside a piece once a record is complete, so the rest of the piece is fed
    // again.
    while (!piece.empty()) {
      size_t consumed = 0;
      const auto state = assembler.Feed(piece, &consumed);
      Check(consumed <= piece.size());
      if (state == visa::RpcRecordAssembler::State::TooLarge) return 0;
      // A NeedMore state must have taken the whole piece.
      if (state == visa::RpcRecordAssembler::State::NeedMore) Check(consumed == piece.size());
      piece = piece.subspan(consumed);
      if (state == visa::RpcRecordAssembler::State::Complete) DecodeRecord(assembler.Record());
    }
  }
  return 0;
}

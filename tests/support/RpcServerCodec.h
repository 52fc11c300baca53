// The server's half of ONC RPC over TCP (RFC 5531), for the loopback VXI-11
// instruments of the tests and benchmarks: records split from a received
// stream, call headers decoded and the header of an accepted, successful
// reply stored, and the VXI-11 core channel's answer to a call on a link it
// does not know. The client's half is platform/visa/OncRpc.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/visa/OncRpc.h"
#include "platform/visa/Vxi11Device.h"
#include "platform/visa/Xdr.h"

namespace orxtest {

struct RpcCallHeader {
  uint32_t xid = 0;
  uint32_t program = 0;
  uint32_t version = 0;
  uint32_t procedure = 0;
};

// Decodes a call message of RPC version 2 whose credentials and verifier have
// bodies of at most 400 bytes; *args gets the rest of the record. False for
// anything else.
[[nodiscard]] inline bool DecodeRpcCall(std::span<const uint8_t> record, RpcCallHeader* call,
                                        std::span<const uint8_t>* args) {
  visa::XdrReader reader(record);
  uint32_t messageType = 0, rpcVersion = 0, flavor = 0;
  std::span<const uint8_t> body;
  if (!reader.GetUint32(&call->xid) || !reader.GetUint32(&messageType) || !reader.GetUint32(&rpcVersion) ||
      !reader.GetUint32(&call->program) || !reader.GetUint32(&call->version) ||
      !reader.GetUint32(&call->procedure) || !reader.GetUint32(&flavor) || !reader.GetOpaque(400, &body) ||
      !reader.GetUint32(&flavor) || !reader.GetOpaque(400, &body) || messageType != 0 || rpcVersion != 2) {
    return false;
  }
  *args = reader.Rest();
  return true;
}

// The record mark and header of an accepted, successful reply (AUTH_NONE
// verifier) that resultsSize bytes of results follow.
inline constexpr size_t kRpcSuccessHeaderBytes = 28;
inline uint8_t* StoreRpcSuccessHeader(uint8_t* out, uint32_t xid, size_t resultsSize) {
  const uint32_t words[] = {
      visa::kRpcLastFragment | static_cast<uint32_t>(kRpcSuccessHeaderBytes - 4 + resultsSize),
      xid,
      1,  // REPLY
      0,  // MSG_ACCEPTED
      0,  // verifier AUTH_NONE, empty body
      0,
      0,  // SUCCESS
  };
  return visa::StoreWords(out, words);
}

// Whether the arguments of a VXI-11 core procedure begin with a link
// identifier: those of every procedure but create_link (10),
// create_intr_chan (20) and destroy_intr_chan (21).
inline bool TakesLinkId(uint32_t procedure) {
  return procedure != 10 && procedure != 20 && procedure != 21;
}

// The results with which an instrument refuses a core call on a link that it
// does not know (never created, or destroyed): the device error 4 and the
// rest of the procedure's reply zero (device_write's size, device_readstb's
// status byte, device_read's reason and empty data, device_docmd's empty
// data); the other procedures answer a Device_Error alone. Returns how many
// of the words are the results.
inline size_t InvalidLinkResults(uint32_t procedure, uint32_t (&words)[3]) {
  words[0] = static_cast<uint32_t>(visa::kVxi11ErrorInvalidLink);
  words[1] = words[2] = 0;
  switch (procedure) {
    case 11:  // device_write: error, size
    case 13:  // device_readstb: error, stb
    case 24:  // device_docmd: error, data_out<>
      return 2;
    case 12:  // device_read: error, reason, data<>
      return 3;
    default:
      return 1;
  }
}

// Feeds received bytes to the assembler and hands each record completed to
// handle(record), which returns false to end the connection. False once the
// connection is to end: a record over the assembler's cap, or handle's word.
template <class Handle>
[[nodiscard]] bool FeedRpcRecords(visa::RpcRecordAssembler& assembler, std::span<const uint8_t> input,
                                  Handle&& handle) {
  while (!input.empty()) {
    size_t consumed = 0;
    const auto state = assembler.Feed(input, &consumed);
    input = input.subspan(consumed);
    if (state == visa::RpcRecordAssembler::State::TooLarge) return false;
    if (state == visa::RpcRecordAssembler::State::Complete && !handle(assembler.Record())) return false;
  }
  return true;
}

}  // namespace orxtest

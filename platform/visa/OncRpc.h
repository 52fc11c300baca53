// ONC RPC version 2 (RFC 5531) over TCP: record marking, call and reply
// messages with AUTH_NONE, and a client that makes one call at a time with a
// real deadline.
//
// Everything a peer sends is bounded: a record larger than the client's cap
// ends the connection instead of growing a buffer, and replies are decoded
// with XdrReader, which checks every length against what is left.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/os/Fork.h"
#include "platform/os/OwnedFd.h"
#include "platform/visa/VisaStatus.h"
#include "platform/visa/Xdr.h"

namespace visa {

using RpcClock = std::chrono::steady_clock;
using RpcDeadline = RpcClock::time_point;
inline constexpr RpcDeadline kNoDeadline = RpcDeadline::max();

// The deadline `ms` milliseconds from now.
RpcDeadline DeadlineAfterMs(uint64_t ms);
// The poll() timeout that ends at the deadline: -1 for none, 0 once it passed.
int PollTimeoutMs(RpcDeadline deadline);

// Bit of a record-marking header that flags the last fragment of a record.
inline constexpr uint32_t kRpcLastFragment = 0x80000000u;

// Reassembles records from record-marked fragments. A record whose fragments
// add up to more than the cap is refused (TooLarge) before anything of it is
// stored; the stream is then unusable.
class RpcRecordAssembler {
 public:
  enum class State { NeedMore, Complete, TooLarge };

  explicit RpcRecordAssembler(size_t maxRecordBytes) : m_maxRecordBytes(maxRecordBytes) {}

  // Consumes bytes of `input` up to the end of one record at most; *consumed
  // says how many. Complete: Record() holds the record until the next Feed.
  [[nodiscard]] State Feed(std::span<const uint8_t> input, size_t* consumed);
  std::span<const uint8_t> Record() const { return m_record; }
  // Between records: no part of one has been fed.
  bool Idle() const { return m_headerFill == 0 && !m_inFragment && (m_complete || m_record.empty()); }
  void Reset();

 private:
  size_t m_maxRecordBytes;
  std::vector<uint8_t> m_record;
  uint8_t m_header[4] = {};
  size_t m_headerFill = 0;
  uint32_t m_fragmentLeft = 0;
  bool m_inFragment = false;
  bool m_lastFragment = false;
  bool m_complete = false;
};

// The arguments of a call as the portmapper and VXI-11 have them: 32-bit
// words, then at most one variable-length opaque item.
struct RpcArguments {
  std::span<const uint32_t> words;
  std::optional<std::span<const uint8_t>> opaque;

  size_t Size() const { return 4 * words.size() + (opaque ? XdrOpaqueSize(opaque->size()) : 0); }
  // Stores the Size() bytes of the arguments from out on.
  void Store(uint8_t* out) const {
    out = StoreWords(out, words);
    if (opaque) StoreOpaque(out, *opaque);
  }
};

// The record mark and header of a call message with AUTH_NONE credentials and
// verifier, as one fragment that argsSize bytes of arguments end; returns the
// byte after it.
inline constexpr size_t kRpcCallHeaderBytes = 44;
uint8_t* StoreRpcCallHeader(uint8_t* out, uint32_t xid, uint32_t program, uint32_t version,
                            uint32_t procedure, size_t argsSize);

// A call message with AUTH_NONE credentials and verifier, as one record-marked
// fragment ready to send.
std::vector<uint8_t> EncodeRpcCallRecord(uint32_t xid, uint32_t program, uint32_t version, uint32_t procedure,
                                         std::span<const uint8_t> args);
// The same into *record, replacing what it held (its room is reused).
void EncodeRpcCallRecord(uint32_t xid, uint32_t program, uint32_t version, uint32_t procedure,
                         std::span<const uint8_t> args, std::vector<uint8_t>* record);

// A decoded reply message. `results` points into the decoded record.
struct RpcReply {
  enum class Kind { Malformed, Success, Refused };
  Kind kind = Kind::Malformed;
  bool hasXid = false;
  uint32_t xid = 0;
  std::span<const uint8_t> results;
  std::string error;  // why it was refused or is malformed
};
RpcReply DecodeRpcReply(std::span<const uint8_t> record);

// A resolved TCP address; `text` names it in messages ("host:port").
struct TcpEndpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string text;
};

// Resolves a host name or numeric address for a TCP connection. A name that
// does not resolve is kErrorResourceNotFound.
[[nodiscard]] Status ResolveTcpHost(const std::string& host, uint16_t port,
                                    std::vector<TcpEndpoint>* endpoints, std::string* error);
// The same address with another port.
TcpEndpoint WithPort(const TcpEndpoint& endpoint, const std::string& host, uint16_t port);

// One TCP connection carrying ONC RPC calls, one at a time. A reply whose
// XID is not the current call's (such as the late reply to a call that timed
// out) is skipped, until the call's deadline: replies meant for other calls
// never hold a call past it. Failures leave their text in LastError(); a
// failure that desynchronises the stream (lost connection, oversized or
// partly sent record) closes the connection.
//
// The connection is the process's that made it (os::OwnedFd): a child of
// fork() lets go of its copy. The maker's close ends the connection for
// every copy (shutdown), so that no copy keeps what the peer holds for it.
class OncRpcClient {
 public:
  explicit OncRpcClient(size_t maxReplyBytes);
  ~OncRpcClient();
  OncRpcClient(const OncRpcClient&) = delete;
  OncRpcClient& operator=(const OncRpcClient&) = delete;

  // Connects to the first endpoint that accepts. Refused or unreachable is
  // kErrorMachineNotAvailable, the deadline passing is kErrorTimeout.
  [[nodiscard]] Status Connect(std::span<const TcpEndpoint> endpoints, RpcDeadline deadline);
  // Makes one call; on success *results points at the reply's results and
  // stays valid until the next call. A refused call (program or procedure
  // unavailable, garbage arguments, authentication) or a malformed reply is
  // kErrorIo; a lost connection kErrorConnectionLost; no reply by the deadline
  // kErrorTimeout, with the connection kept.
  [[nodiscard]] Status Call(uint32_t program, uint32_t version, uint32_t procedure, const RpcArguments& args,
                            RpcDeadline deadline, std::span<const uint8_t>* results);
  void Close();

  bool IsConnected() const { return m_fd.Get() >= 0; }
  // Whether the peer has closed the connection (or it is closed here), seen
  // without waiting and without taking a byte: also while a late reply waits unread.
  bool PeerClosed() const;
  const TcpEndpoint& Peer() const { return m_peer; }
  const std::string& LastError() const { return m_lastError; }
  // The deadline of the last call: until when it waited for its reply.
  RpcDeadline LastDeadline() const { return m_lastDeadline; }

 private:
  [[nodiscard]] Status Fail(Status status, std::string text);
  [[nodiscard]] Status Broken(Status status, std::string text);
  [[nodiscard]] Status SendAll(std::span<const uint8_t> bytes, RpcDeadline deadline);
  [[nodiscard]] Status ReceiveRecord(RpcDeadline deadline);

  os::OwnedFd m_fd;
  os::ProcessKey m_maker;  // the process that connected
  TcpEndpoint m_peer;
  size_t m_maxReplyBytes;
  uint32_t m_nextXid;
  RpcRecordAssembler m_assembler;
  std::vector<uint8_t> m_buffer;
  std::span<const uint8_t> m_record;  // the reply received last: in m_buffer or m_assembler
  uint8_t m_smallCall[256];           // a call record that fits is encoded here
  std::vector<uint8_t> m_callRecord;  // a larger one here, its room kept up to 64 KiB
  size_t m_bufferStart = 0;
  size_t m_bufferEnd = 0;
  RpcDeadline m_lastDeadline{};
  std::string m_lastError;
};

}  // namespace visa

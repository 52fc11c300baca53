/*
 * Makes ONC RPC calls over TCP: a call gets a fresh XID and an AUTH_NONE header, goes out whole on
 * a non-blocking socket, and its reply is gathered from record-marking fragments and decoded.
 * Connect must succeed before Call. Every wait is a poll() bounded by an RpcDeadline, and
 * kNoDeadline means no bound. Fail only records the error text, while Broken also closes the
 * socket, the assembler state and the buffered bytes, for failures that leave the stream unusable.
 * ResolveTcpHost and WithPort build the endpoints that Connect tries in order.
 */
#include "platform/visa/OncRpc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <utility>

#include "platform/os/Text.h"
#include "platform/visa/FdIo.h"
#include "platform/visa/Xdr.h"

namespace visa {
namespace {

// Message type and RPC version values from RFC 5531.
constexpr uint32_t kRpcCall = 0;
constexpr uint32_t kRpcReply = 1;
constexpr uint32_t kRpcVersion = 2;
constexpr uint32_t kAuthNone = 0;
constexpr size_t kMaxAuthBody = 400;  // RFC 5531: opaque_auth body<400>
// The size of the receive buffer. It is also the call-record capacity above which Call frees the
// vector.
constexpr size_t kReceiveChunk = 64 * 1024;

std::string ErrnoText(int error) {
  return os::ErrnoText(error);
}

// Texts of accept_stat 1 to 5 and reject_stat 0 to 1 (RFC 5531 section 9).
constexpr const char* kAcceptStatText[] = {
    "success",           "program unavailable", "program version mismatch", "procedure unavailable",
    "garbage arguments", "system error",
};

}  // namespace

// The room left before kNoDeadline is measured first, so a long wait never overflows the clock and
// becomes kNoDeadline instead.
RpcDeadline DeadlineAfterMs(uint64_t ms) {
  const auto now = RpcClock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(kNoDeadline - now).count();
  if (ms >= static_cast<uint64_t>(room)) return kNoDeadline;
  return now + std::chrono::milliseconds(ms);
}

// Returns -1, poll's infinite wait, for kNoDeadline, and 0 once the deadline has passed. For
// example, 1.2 ms left gives 2.
int PollTimeoutMs(RpcDeadline deadline) {
  if (deadline == kNoDeadline) return -1;
  const auto now = RpcClock::now();
  if (deadline <= now) return 0;
  // Round up so that a wait never ends just before the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<int64_t>(left, INT_MAX));
}

// Drops any partial header or fragment, so the next bytes are read as a fresh record mark.
void RpcRecordAssembler::Reset() {
  m_record.clear();
  m_headerFill = 0;
  m_fragmentLeft = 0;
  m_inFragment = false;
  m_lastFragment = false;
  m_complete = false;
}

// Consumes input until a record completes, a fragment is too large, or the input runs out. Bytes
// after a complete record are left unconsumed for the next Feed. A completed record stays
// available through Record() until the next Feed clears it.
RpcRecordAssembler::State RpcRecordAssembler::Feed(std::span<const uint8_t> input, size_t* consumed) {
  if (m_complete) {
    m_record.clear();
    m_complete = false;
  }
  size_t at = 0;
  *consumed = 0;
  for (;;) {
    if (!m_inFragment) {
      while (m_headerFill < 4 && at < input.size()) m_header[m_headerFill++] = input[at++];
      if (m_headerFill < 4) break;
      const uint32_t header = LoadWord(m_header);
      m_headerFill = 0;
      m_lastFragment = (header & kRpcLastFragment) != 0;
      // The high bit marks the last fragment and the lower 31 bits give the length. For example,
      // 0x80000010 is a last fragment of 16 bytes.
      m_fragmentLeft = header & ~kRpcLastFragment;
      m_inFragment = true;
      // Compared with the room that is left, so the limit applies to the total of all fragments.
      // Subtracting here cannot overflow the way adding could.
      if (m_fragmentLeft > m_maxRecordBytes - m_record.size()) {
        *consumed = at;
        return State::TooLarge;
      }
    }
    const size_t take = std::min<size_t>(m_fragmentLeft, input.size() - at);
    m_record.insert(m_record.end(), input.begin() + static_cast<ptrdiff_t>(at),
                    input.begin() + static_cast<ptrdiff_t>(at + take));
    at += take;
    m_fragmentLeft -= static_cast<uint32_t>(take);
    if (m_fragmentLeft > 0) break;  // input used up inside the fragment
    // A zero-length fragment ends here without taking any bytes.
    m_inFragment = false;
    if (m_lastFragment) {
      m_complete = true;
      *consumed = at;
      return State::Complete;
    }
    // A non-last fragment ending exactly at the end of the input returns NeedMore.
    if (at == input.size()) break;
  }
  *consumed = at;
  return State::NeedMore;
}

// Writes the header as one last fragment. The record mark counts the bytes after itself, so it is
// kRpcCallHeaderBytes - 4 + argsSize. Then come the XID, CALL, version 2, the program, version and
// procedure, and an AUTH_NONE credential and verifier, each with a zero length. Returns the
// position just after the header, where the arguments go.
uint8_t* StoreRpcCallHeader(uint8_t* out, uint32_t xid, uint32_t program, uint32_t version,
                            uint32_t procedure, size_t argsSize) {
  const uint32_t words[kRpcCallHeaderBytes / 4] = {
      kRpcLastFragment | static_cast<uint32_t>(kRpcCallHeaderBytes - 4 + argsSize),
      xid,
      kRpcCall,
      kRpcVersion,
      program,
      version,
      procedure,
      kAuthNone,  // credentials and verifier: AUTH_NONE, empty body
      0,
      kAuthNone,
      0,
  };
  return StoreWords(out, words);
}

void EncodeRpcCallRecord(uint32_t xid, uint32_t program, uint32_t version, uint32_t procedure,
                         std::span<const uint8_t> args, std::vector<uint8_t>* record) {
  // Resized, not just reserved, because the header and arguments are written through data().
  record->resize(kRpcCallHeaderBytes + args.size());
  uint8_t* out = StoreRpcCallHeader(record->data(), xid, program, version, procedure, args.size());
  if (!args.empty()) std::memcpy(out, args.data(), args.size());
}

std::vector<uint8_t> EncodeRpcCallRecord(uint32_t xid, uint32_t program, uint32_t version, uint32_t procedure,
                                         std::span<const uint8_t> args) {
  std::vector<uint8_t> record;
  EncodeRpcCallRecord(xid, program, version, procedure, args, &record);
  return record;
}

namespace {

// Decodes into a reply that is Malformed until shown otherwise.
void DecodeReply(std::span<const uint8_t> record, RpcReply& reply) {
  // reply.results ends up as a view into record, so the caller must keep the record alive while
  // using it.
  XdrReader reader(record);
  auto malformed = [&reply](const char* why) { reply.error = why; };
  if (!reader.GetUint32(&reply.xid)) return malformed("a record too short for an RPC message");
  // Set as soon as the XID is read, so Call can match or skip a reply even when the rest is
  // malformed.
  reply.hasXid = true;
  uint32_t messageType = 0;
  uint32_t replyStat = 0;
  if (!reader.GetUint32(&messageType) || messageType != kRpcReply) return malformed("not an RPC reply");
  if (!reader.GetUint32(&replyStat)) return malformed("a truncated RPC reply");
  if (replyStat == 1) {  // MSG_DENIED
    uint32_t rejectStat = 0;
    if (!reader.GetUint32(&rejectStat)) return malformed("a truncated RPC rejection");
    if (rejectStat == 0) {
      reply.error = "the server refused the call: RPC version mismatch";
    } else if (rejectStat == 1) {
      uint32_t authStat = 0;
      if (!reader.GetUint32(&authStat)) return malformed("a truncated RPC rejection");
      // The authentication status number is reported as it stands.
      reply.error = "the server refused the call: authentication error " + std::to_string(authStat);
    } else {
      return malformed("an RPC rejection of unknown kind");
    }
    reply.kind = RpcReply::Kind::Refused;
    return;
  }
  if (replyStat != 0) return malformed("an RPC reply of unknown status");
  uint32_t verifierFlavor = 0;
  std::span<const uint8_t> verifierBody;
  uint32_t acceptStat = 0;
  // The verifier is read and ignored. Its body is limited to 400 bytes.
  if (!reader.GetUint32(&verifierFlavor) || !reader.GetOpaque(kMaxAuthBody, &verifierBody) ||
      !reader.GetUint32(&acceptStat)) {
    return malformed("a malformed RPC reply header");
  }
  if (acceptStat == 0) {
    reply.kind = RpcReply::Kind::Success;
    reply.results = reader.Rest();
    return;
  }
  // Index 0 is handled above, so the table maps accept_stat 1 to 5.
  if (acceptStat >= std::size(kAcceptStatText)) return malformed("an RPC reply of unknown accept status");
  reply.kind = RpcReply::Kind::Refused;
  reply.error = std::string("the server refused the call: ") + kAcceptStatText[acceptStat];
}

}  // namespace

RpcReply DecodeRpcReply(std::span<const uint8_t> record) {
  RpcReply reply;
  DecodeReply(record, reply);
  return reply;
}

Status ResolveTcpHost(const std::string& host, uint16_t port, std::vector<TcpEndpoint>* endpoints,
                      std::string* error) {
  endpoints->clear();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  // An empty host gives EAI_NONAME without calling getaddrinfo.
  const int rc = host.empty() ? EAI_NONAME : getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    *error = "the host name '" + host + "' does not resolve (" + gai_strerror(rc) + ")";
    return kErrorResourceNotFound;
  }
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    // Addresses too large for sockaddr_storage are skipped. Every endpoint gets the same host:port
    // text.
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    TcpEndpoint endpoint;
    std::memcpy(&endpoint.address, entry->ai_addr, entry->ai_addrlen);
    endpoint.length = entry->ai_addrlen;
    endpoint.text = host + ":" + service;
    endpoints->push_back(std::move(endpoint));
  }
  freeaddrinfo(list);
  if (endpoints->empty()) {
    *error = "the host name '" + host + "' has no usable address";
    return kErrorResourceNotFound;
  }
  return kSuccess;
}

TcpEndpoint WithPort(const TcpEndpoint& endpoint, const std::string& host, uint16_t port) {
  TcpEndpoint result = endpoint;
  // The port is replaced only for IPv4 and IPv6. Other families keep their address, while the text
  // still changes.
  if (result.address.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&result.address)->sin_port = htons(port);
  } else if (result.address.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&result.address)->sin6_port = htons(port);
  }
  result.text = host + ":" + std::to_string(port);
  return result;
}

// The assembler gets the same reply cap as ReceiveRecord's direct path.
OncRpcClient::OncRpcClient(size_t maxReplyBytes)
    : m_maxReplyBytes(maxReplyBytes), m_assembler(maxReplyBytes), m_buffer(kReceiveChunk) {
  // Start the XIDs somewhere unpredictable, so that a reply meant for an
  // earlier connection's call is not taken for one of ours.
  std::random_device seed;
  m_nextXid = seed();
}

OncRpcClient::~OncRpcClient() {
  Close();
}

void OncRpcClient::Close() {
  // The maker ends the connection for every copy a child may still hold;
  // another process only closes its own copy.
  if (const int fd = m_fd.Get(); fd >= 0 && m_maker == os::ThisProcess()) (void)::shutdown(fd, SHUT_RDWR);
  // Also drops buffered bytes, any half-gathered record, and the m_record view that may point into
  // m_buffer, so a later Connect starts clean.
  m_fd.Close();
  m_assembler.Reset();
  m_record = {};
  m_bufferStart = m_bufferEnd = 0;
}

// Keeps the connection and only records the text in m_lastError. Broken closes first.
Status OncRpcClient::Fail(Status status, std::string text) {
  m_lastError = std::move(text);
  return status;
}

Status OncRpcClient::Broken(Status status, std::string text) {
  Close();
  return Fail(status, std::move(text));
}

// Tries the endpoints in order and returns at the first connection. A timeout stops the whole
// attempt, since all endpoints share one deadline. Otherwise the status of the last failure is
// returned.
Status OncRpcClient::Connect(std::span<const TcpEndpoint> endpoints, RpcDeadline deadline) {
  Close();
  Status status = Fail(kErrorMachineNotAvailable, "no address to connect to");
  for (const TcpEndpoint& endpoint : endpoints) {
    // Owned before it connects, so that a fork while it connects leaves the
    // child no copy; made again when a fork began before it was owned.
    std::uint64_t forks = 0;
    do {
      forks = os::ForksBegun();
      m_fd.Reset(::socket(endpoint.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    } while (m_fd.Get() >= 0 && forks != os::ForksBegun());
    const int fd = m_fd.Get();
    if (fd < 0) {
      status = Fail(kErrorSystem, "cannot create a socket: " + ErrnoText(errno));
      continue;
    }
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        pollfd waiter{fd, POLLOUT, 0};
        int ready = 0;
        do {
          ready = ::poll(&waiter, 1, PollTimeoutMs(deadline));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
          m_fd.Close();
          return Fail(kErrorTimeout, "no connection to " + endpoint.text + " before the timeout");
        }
        socklen_t length = sizeof error;
        // A poll error or a getsockopt failure makes errno the connect error.
        if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      }
    }
    if (error != 0) {
      m_fd.Close();
      status =
          Fail(kErrorMachineNotAvailable, "cannot connect to " + endpoint.text + ": " + ErrnoText(error));
      continue;
    }
    // A failure to set TCP_NODELAY is ignored. Setting it sends small calls without waiting to
    // batch them.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The socket stays non-blocking: every wait, for room to send or for a
    // reply, is a poll() that ends at the call's deadline itself (a receive
    // timeout would round it up, and a blocking recv() return late).
    m_maker = os::ThisProcess();
    m_peer = endpoint;
    return kSuccess;
  }
  return status;
}

// MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. A timeout before any
// byte was sent keeps the connection, since the stream is unchanged.
Status OncRpcClient::SendAll(std::span<const uint8_t> bytes, RpcDeadline deadline) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n =
        ::send(m_fd.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    const int error = errno;
    if (n < 0 && error == EINTR) continue;
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
      pollfd waiter{m_fd.Get(), POLLOUT, 0};
      const int ready = ::poll(&waiter, 1, PollTimeoutMs(deadline));
      // A poll() interrupted by EINTR, or reporting room, goes back to send.
      if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
      if (ready == 0 && sent == 0)
        return Fail(kErrorTimeout, "could not send to " + m_peer.text + " before the timeout");
      // A partly sent record leaves the stream unusable.
      if (ready == 0)
        return Broken(kErrorTimeout, "could not send to " + m_peer.text + " before the timeout");
      return Broken(kErrorConnectionLost,
                    "waiting to send to " + m_peer.text + " failed: " + ErrnoText(errno));
    }
    return Broken(kErrorConnectionLost, "the connection to " + m_peer.text + " failed: " + ErrnoText(error));
  }
  return kSuccess;
}

// m_record may point into m_buffer, so it stays valid only until the next recv fills the buffer
// again.
Status OncRpcClient::ReceiveRecord(RpcDeadline deadline) {
  // Past the deadline what has arrived is still taken, once: a peer that
  // keeps sending does not hold the call longer.
  bool lastLook = false;
  for (;;) {
    if (m_bufferStart < m_bufferEnd) {
      const std::span<const uint8_t> pending =
          std::span<const uint8_t>(m_buffer).subspan(m_bufferStart, m_bufferEnd - m_bufferStart);
      // A record of one fragment received whole (the usual reply) is read
      // where it lies, without the assembler's copy.
      if (m_assembler.Idle() && pending.size() >= 4) {
        const uint32_t header = LoadWord(pending.data());
        const uint32_t length = header & ~kRpcLastFragment;
        // Taken directly only if the whole fragment is already in the buffer and within the cap.
        // For example, with 100 bytes pending and a mark of a last fragment of 96 bytes, the
        // record is bytes 4 to 99.
        if ((header & kRpcLastFragment) != 0 && length <= m_maxReplyBytes && length <= pending.size() - 4) {
          m_record = pending.subspan(4, length);
          m_bufferStart += 4 + size_t{length};
          return kSuccess;
        }
      }
      size_t consumed = 0;
      const auto state = m_assembler.Feed(pending, &consumed);
      // Consumed bytes leave the buffer even when the record is incomplete, because the assembler
      // now holds them.
      m_bufferStart += consumed;
      if (state == RpcRecordAssembler::State::Complete) {
        m_record = m_assembler.Record();
        return kSuccess;
      }
      if (state == RpcRecordAssembler::State::TooLarge) {
        return Broken(kErrorIo, m_peer.text + " announced a reply of more than " +
                                    std::to_string(m_maxReplyBytes) + " bytes; the connection was closed");
      }
      continue;
    }
    // The wait comes first: a reply is seldom there as soon as its call is
    // sent, and poll() reports at once what has arrived, past the deadline too.
    const int waitMs = PollTimeoutMs(deadline);
    // At the deadline, one poll without waiting is still made. The second time it times out.
    if (waitMs == 0) {
      if (lastLook) return Fail(kErrorTimeout, "no reply from " + m_peer.text + " before the timeout");
      lastLook = true;
    }
    pollfd waiter{m_fd.Get(), POLLIN, 0};
    const int ready = ::poll(&waiter, 1, waitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Fail(kErrorTimeout, "no reply from " + m_peer.text + " before the timeout");
    if (ready < 0)
      return Broken(kErrorConnectionLost, "waiting for " + m_peer.text + " failed: " + ErrnoText(errno));
    // Reached only when no buffered bytes remain, so overwriting the buffer from the start loses
    // nothing unread.
    const ssize_t n = ::recv(m_fd.Get(), m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
    if (n == 0) return Broken(kErrorConnectionLost, m_peer.text + " closed the connection");
    if (n < 0) {
      const int error = errno;
      if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) continue;
      return Broken(kErrorConnectionLost, "receiving from " + m_peer.text + " failed: " + ErrnoText(error));
    }
    m_bufferStart = 0;
    m_bufferEnd = static_cast<size_t>(n);
  }
}

bool OncRpcClient::PeerClosed() const {
  const int fd = m_fd.Get();
  // A session with no descriptor counts as closed.
  return fd < 0 || fdio::PeerClosed(fd);
}

Status OncRpcClient::Call(uint32_t program, uint32_t version, uint32_t procedure, const RpcArguments& args,
                          RpcDeadline deadline, std::span<const uint8_t>* results) {
  *results = {};
  m_lastDeadline = deadline;
  if (m_fd.Get() < 0) return Fail(kErrorConnectionLost, "the connection is closed");
  // Unsigned, so the XID wraps around to 0 after the largest value.
  const uint32_t xid = m_nextXid++;
  const size_t argsSize = args.Size();
  const size_t size = kRpcCallHeaderBytes + argsSize;
  // Calls that fit in m_smallCall are built there without allocating.
  uint8_t* record = m_smallCall;
  if (size > sizeof m_smallCall) {
    m_callRecord.resize(size);
    record = m_callRecord.data();
  }
  args.Store(StoreRpcCallHeader(record, xid, program, version, procedure, argsSize));
  const Status sent = SendAll({record, size}, deadline);
  // The room of a large call (a block written) is not kept.
  if (m_callRecord.capacity() > kReceiveChunk) std::vector<uint8_t>().swap(m_callRecord);
  if (sent != kSuccess) return sent;
  for (;;) {
    if (const Status status = ReceiveRecord(deadline); status != kSuccess) return status;
    RpcReply reply = DecodeRpcReply(m_record);
    // Replies with another XID are dropped. With kNoDeadline, reading goes on until the matching
    // reply or an error.
    if (!reply.hasXid || reply.xid != xid) {
      // A late or stray reply; skipped within the call's time only.
      if (deadline != kNoDeadline && RpcClock::now() >= deadline)
        return Fail(kErrorTimeout, "no reply from " + m_peer.text + " before the timeout");
      continue;
    }
    // A reply with our XID that is malformed or refused fails the call, but the connection stays
    // open.
    if (reply.kind == RpcReply::Kind::Malformed) {
      return Fail(kErrorIo, m_peer.text + " sent " + reply.error);
    }
    if (reply.kind == RpcReply::Kind::Refused) return Fail(kErrorIo, reply.error);
    *results = reply.results;
    return kSuccess;
  }
}

}  // namespace visa

/*
 * One serving thread polls a wake pipe, the two listening sockets and every accepted connection.
 * Each connection's bytes go through its own RpcRecordAssembler, and each complete record reaches
 * HandleRecord. Portmapper records always get the advertised port back. Core records are logged,
 * then answered by RefusedLink, the test's handler, or DefaultCoreResponse, in that order. m_mutex
 * guards the settings, call logs, links and lock that the test thread shares, but it is released
 * while the handler runs and while a reply is delayed or sent. Restart and the destructor reach
 * the thread only through the wake pipe, and Restart waits on m_restarted until the thread has
 * cleared its state.
 */
#include "support/FakeVxi11Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/visa/OncRpc.h"
#include "platform/visa/Xdr.h"
#include "support/RpcServerCodec.h"

namespace orxtest {
namespace {

// The cap on one assembled call record, given to every connection's assembler.
constexpr size_t kMaxCallRecord = 16 * 1024 * 1024;
// What the wake pipe carries to the serving thread.
constexpr char kStop = 'x';
// Serve treats any byte other than kStop as a restart, and a failed read of the pipe as a stop.
constexpr char kRestart = 'r';

// sin_port stays zero, so the kernel picks an ephemeral loopback port, which getsockname reads
// back. On any failure the socket is closed before throwing.
int Listen(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("listen");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL keeps a closed peer from
// raising SIGPIPE. On an error the rest is dropped without a word, so the client may see a record
// cut short.
void SendAll(int fd, std::span<const uint8_t> bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client went away; nothing to tell it
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

// Owns its socket and closes it in the destructor, so removing it from Serve's vector closes the
// connection. core is true for the core channel and false for the portmapper. id is a serial that
// is never reused.
struct FakeVxi11Server::Connection {
  Connection(int socket, bool isCore, uint64_t serial) : fd(socket), core(isCore), id(serial) {}
  ~Connection() { ::close(fd); }
  int fd;
  bool core;
  uint64_t id;  // names the connection in m_links
  visa::RpcRecordAssembler assembler{kMaxCallRecord};
};

// Both ports listen before the thread starts, so PortmapperPort and CorePort are valid as soon as
// construction returns. GETPORT advertises the core port by default.
FakeVxi11Server::FakeVxi11Server() {
  m_portmapperFd = Listen(&m_portmapperPort);
  m_coreFd = Listen(&m_corePort);
  m_advertisedPort = m_corePort;
  if (::pipe2(m_wakeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  m_thread = std::thread([this] { Serve(); });
}

// The accepted connections are closed by Serve's local vector when Serve returns. The listening
// sockets and pipe ends are closed here, after the join.
FakeVxi11Server::~FakeVxi11Server() {
  const char stop = kStop;
  (void)!::write(m_wakeFds[1], &stop, 1);
  m_thread.join();
  for (int fd : {m_portmapperFd, m_coreFd, m_wakeFds[0], m_wakeFds[1]}) ::close(fd);
}

void FakeVxi11Server::SetAdvertisedPort(uint32_t port) {
  std::lock_guard lock(m_mutex);
  m_advertisedPort = port;
}

void FakeVxi11Server::SetMaxReceiveSize(uint32_t size) {
  std::lock_guard lock(m_mutex);
  m_maxReceiveSize = size;
}

void FakeVxi11Server::SetLinkLimit(size_t limit) {
  std::lock_guard lock(m_mutex);
  m_linkLimit = limit;
}

void FakeVxi11Server::SetStatusByte(uint8_t statusByte) {
  std::lock_guard lock(m_mutex);
  m_statusByte = statusByte;
}

void FakeVxi11Server::QueueRead(ReadReply reply) {
  std::lock_guard lock(m_mutex);
  m_reads.push_back(std::move(reply));
}

void FakeVxi11Server::SetHandler(Handler handler) {
  std::lock_guard lock(m_mutex);
  m_handler = std::move(handler);
}

// The lock is held while the byte is written. The thread needs the lock to bump m_restarts, and
// wait releases it, so the wait ends only after this restart has been handled.
void FakeVxi11Server::Restart() {
  std::unique_lock lock(m_mutex);
  const uint64_t done = m_restarts + 1;
  (void)!::write(m_wakeFds[1], &kRestart, 1);
  m_restarted.wait(lock, [&] { return m_restarts >= done; });
}

std::vector<int32_t> FakeVxi11Server::Links() const {
  std::lock_guard lock(m_mutex);
  std::vector<int32_t> links;
  for (const auto& [link, connection] : m_links) links.push_back(link);
  return links;
}

std::optional<int32_t> FakeVxi11Server::LockHolder() const {
  std::lock_guard lock(m_mutex);
  return m_lockHolder;
}

size_t FakeVxi11Server::OpenConnections() const {
  std::lock_guard lock(m_mutex);
  return m_openConnections;
}

// Atomic and lock-free, because Stream reads it while sending without m_mutex.
void FakeVxi11Server::StopStreaming() {
  m_streamsStopped = true;
}

std::vector<FakeVxi11Server::Call> FakeVxi11Server::CoreCalls() const {
  std::lock_guard lock(m_mutex);
  return m_coreCalls;
}

std::vector<FakeVxi11Server::Call> FakeVxi11Server::PortmapperCalls() const {
  std::lock_guard lock(m_mutex);
  return m_portmapperCalls;
}

std::vector<uint8_t> FakeVxi11Server::Words(std::initializer_list<uint32_t> words) {
  visa::XdrWriter writer;
  for (uint32_t word : words) writer.PutUint32(word);
  return writer.Take();
}

// The record mark's length of 24 covers the six 4-byte words after it: xid, REPLY, MSG_ACCEPTED,
// verifier flavor, verifier length and accept_stat.
std::vector<uint8_t> FakeVxi11Server::RefusedReply(uint32_t xid, uint32_t acceptStat) {
  // Record mark, xid, REPLY, MSG_ACCEPTED, verifier AUTH_NONE with no body, accept_stat.
  return Words({visa::kRpcLastFragment | 24, xid, 1, 0, 0, 0, acceptStat});
}

std::vector<uint8_t> FakeVxi11Server::SuccessReply(uint32_t xid, std::span<const uint8_t> results) {
  std::vector<uint8_t> record(kRpcSuccessHeaderBytes + results.size());
  uint8_t* out = StoreRpcSuccessHeader(record.data(), xid, results.size());
  std::copy(results.begin(), results.end(), out);
  return record;
}

// Reads m_links, so HandleRecord calls it with m_mutex held. Arguments too short to hold a link id
// count as a link that is not live.
std::optional<FakeVxi11Server::Response> FakeVxi11Server::RefusedLink(const Call& call) const {
  if (!TakesLinkId(call.procedure)) return std::nullopt;
  visa::XdrReader reader(call.args);
  int32_t link = 0;
  if (reader.GetInt32(&link) && m_links.count(link) != 0) return std::nullopt;
  uint32_t words[3];
  const size_t count = InvalidLinkResults(call.procedure, words);
  visa::XdrWriter results;
  for (size_t i = 0; i < count; ++i) results.PutUint32(words[i]);
  return Response{SuccessReply(call.xid, results.Bytes()), {}, false};
}

// Takes m_mutex itself, so it must be called without the lock held. For procedures without a link
// id, caller stays -1.
FakeVxi11Server::Response FakeVxi11Server::DefaultCoreResponse(const Call& call, uint64_t connection) {
  std::lock_guard lock(m_mutex);
  visa::XdrWriter results;
  int32_t caller = -1;
  if (TakesLinkId(call.procedure)) {
    visa::XdrReader reader(call.args);
    (void)reader.GetInt32(&caller);
  }
  const bool lockedElsewhere = m_lockHolder && *m_lockHolder != caller;
  // I/O calls (write, read, status byte, trigger, clear) on a device that another link locked.
  if (lockedElsewhere && call.procedure >= 11 && call.procedure <= 15) {
    uint32_t words[3];
    const size_t count = InvalidLinkResults(call.procedure, words);
    // Only the first result word becomes error 11; the other words keep the layout that
    // InvalidLinkResults gives for the procedure.
    words[0] = 11;  // device locked by another link
    for (size_t i = 0; i < count; ++i) results.PutUint32(words[i]);
    return {SuccessReply(call.xid, results.Bytes()), {}, false};
  }
  switch (call.procedure) {
    case 10: {  // create_link (clientId, lockDevice, lock_timeout, name): error, lid, abortPort, maxRecvSize
      visa::XdrReader reader(call.args);
      uint32_t clientId = 0;
      uint32_t lockDevice = 0;
      (void)reader.GetUint32(&clientId);
      (void)reader.GetUint32(&lockDevice);
      // With a limit of 4 and four live links, error 9 wins even when the lock is asked for.
      // Otherwise, asking for the lock while any link holds it gives 11. On either error, lid,
      // abortPort and maxRecvSize are all 0.
      const int32_t error = m_links.size() >= m_linkLimit ? 9 : (lockDevice != 0 && m_lockHolder) ? 11 : 0;
      if (error != 0) {
        for (uint32_t word : {static_cast<uint32_t>(error), 0u, 0u, 0u}) results.PutUint32(word);
        break;
      }
      // Takes the lowest free identifier: with 7 and 8 live and 7 then destroyed, the next
      // create_link gets 7 again.
      int32_t link = kLinkId;
      while (m_links.count(link) != 0) ++link;
      m_links.emplace(link, connection);
      // The new link takes the lock at once, and lock_timeout is never read.
      if (lockDevice != 0) m_lockHolder = link;
      for (uint32_t word : {0u, static_cast<uint32_t>(link), 0u, m_maxReceiveSize}) results.PutUint32(word);
      break;
    }
    case 23: {  // destroy_link: the link is live (RefusedLink looked)
      visa::XdrReader reader(call.args);
      int32_t link = 0;
      (void)reader.GetInt32(&link);
      m_links.erase(link);
      // Ending the link also ends any lock it held.
      if (m_lockHolder == link) m_lockHolder.reset();
      results.PutUint32(0);
      break;
    }
    case 18:  // device_lock
      // The holder may lock again while holding, and that still answers 0.
      if (!lockedElsewhere) m_lockHolder = caller;
      results.PutUint32(lockedElsewhere ? 11 : 0);
      break;
    case 19: {  // device_unlock
      // With no lock held at all, the comparison is false, so unlocking gives 12.
      const bool held = m_lockHolder == caller;
      if (held) m_lockHolder.reset();
      results.PutUint32(held ? 0 : 12);
      break;
    }
    case 11: {  // device_write: accept every byte
      visa::XdrReader reader(call.args);
      // The four skipped words are the link id and the three fields before the data. If the opaque
      // fails to decode, 0 bytes are reported.
      uint32_t skip = 0;
      std::span<const uint8_t> data;
      for (int i = 0; i < 4; ++i) (void)reader.GetUint32(&skip);
      (void)reader.GetOpaque(SIZE_MAX, &data);
      results.PutUint32(0);
      results.PutUint32(static_cast<uint32_t>(data.size()));
      break;
    }
    case 12: {  // device_read
      // When nothing is queued, the read gets error 15 with reason 0 and no data.
      ReadReply reply{15, 0, ""};
      if (!m_reads.empty()) {
        reply = std::move(m_reads.front());
        m_reads.pop_front();
      }
      results.PutInt32(reply.error);
      results.PutInt32(reply.reason);
      results.PutString(reply.data);
      break;
    }
    case 13:  // device_readstb
      results.PutUint32(0);
      results.PutUint32(m_statusByte);
      break;
    default:  // Device_Error with no error
      results.PutUint32(0);
      break;
  }
  return {SuccessReply(call.xid, results.Bytes()), {}, false};
}

// Returns false to close the connection, either for a record that does not decode or when the
// response asks for close. A portmapper call of any procedure gets the advertised port.
bool FakeVxi11Server::HandleRecord(Connection& connection, std::span<const uint8_t> record) {
  RpcCallHeader header;
  std::span<const uint8_t> args;
  if (!DecodeRpcCall(record, &header, &args)) return false;
  Call call{header.xid, header.program, header.version, header.procedure, {args.begin(), args.end()}};

  Response response;
  if (!connection.core) {
    uint32_t port = 0;
    {
      std::lock_guard lock(m_mutex);
      m_portmapperCalls.push_back(call);
      port = m_advertisedPort;
    }
    response.bytes = SuccessReply(call.xid, Words({port}));
  } else {
    Handler handler;
    std::optional<Response> refused;
    {
      std::lock_guard lock(m_mutex);
      m_coreCalls.push_back(call);
      handler = m_handler;
      refused = RefusedLink(call);
    }
    // The refusal is checked first, so the handler never sees a call on a link that is not live.
    std::optional<Response> scripted = std::move(refused);
    if (!scripted && handler) scripted = handler(call);
    response = scripted ? std::move(*scripted) : DefaultCoreResponse(call, connection.id);
  }
  // The delay runs on the serving thread, so every other connection waits too.
  if (response.delay.count() > 0) std::this_thread::sleep_for(response.delay);
  // The default answer is built after the delay, so any link or lock change it makes happens only
  // then.
  if (response.ownAnswer) response.bytes = DefaultCoreResponse(call, connection.id).bytes;
  SendAll(connection.fd, response.bytes);
  // Streaming also blocks the serving thread until it ends.
  if (!response.stream.empty()) Stream(connection.fd, response.stream);
  return !response.close;
}

// at returns to 0 after each full round, so the records go out whole, again and again.
// m_streamsStopped is checked only at the end of a round. The wake pipe is polled but never read
// here, so Serve still finds the byte afterwards.
void FakeVxi11Server::Stream(int fd, std::span<const uint8_t> records) {
  size_t at = 0;
  for (;;) {
    if (at == records.size()) {
      if (m_streamsStopped) return;
      at = 0;
    }
    // A wake-up (stop, restart) ends the stream at once: the serving loop takes it.
    pollfd fds[] = {{fd, POLLOUT, 0}, {m_wakeFds[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0) return;
    // MSG_DONTWAIT means a full socket buffer sends the loop back to poll, where a wake-up can
    // still be seen.
    const ssize_t n = ::send(fd, records.data() + at, records.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      at += static_cast<size_t>(n);
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      return;  // the client went away
    }
  }
}

// Connection sockets sit in fds from index 3, in the order of `connections`, so connections are
// removed only after the receive loop.
void FakeVxi11Server::Serve() {
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<uint8_t> buffer(64 * 1024);
  uint64_t nextConnection = 0;
  for (;;) {
    std::vector<pollfd> fds = {{m_wakeFds[0], POLLIN, 0}, {m_portmapperFd, POLLIN, 0}, {m_coreFd, POLLIN, 0}};
    for (const auto& connection : connections) fds.push_back({connection->fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) {
      char what = kStop;
      if (::read(m_wakeFds[0], &what, 1) != 1 || what == kStop) return;
      // A restart: what the instrument had is gone before Restart returns.
      connections.clear();
      std::lock_guard lock(m_mutex);
      m_links.clear();
      m_lockHolder.reset();
      m_openConnections = 0;
      // Bumping m_restarts and notifying wakes Restart. The lock is released at continue.
      ++m_restarts;
      m_restarted.notify_all();
      continue;
    }
    for (size_t i = 1; i <= 2; ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Only core connections are counted in m_openConnections, which the decrement at close
      // mirrors.
      connections.push_back(std::make_unique<Connection>(fd, i == 2, nextConnection++));
      if (i == 2) {
        std::lock_guard lock(m_mutex);
        ++m_openConnections;
      }
    }
    std::vector<Connection*> closed;
    for (size_t i = 3; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Connection& connection = *connections[i - 3];
      // The connection closes when recv returns 0 or fails, or when FeedRpcRecords returns false.
      const ssize_t n = ::recv(connection.fd, buffer.data(), buffer.size(), 0);
      const bool open =
          n > 0 && FeedRpcRecords(
                       connection.assembler, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)),
                       [&](std::span<const uint8_t> record) { return HandleRecord(connection, record); });
      if (!open) closed.push_back(&connection);
    }
    if (!closed.empty()) {
      // The links a connection created end with it.
      std::lock_guard lock(m_mutex);
      m_openConnections -= static_cast<size_t>(std::count_if(
          closed.begin(), closed.end(), [](const Connection* connection) { return connection->core; }));
      // m_links maps each link to the id of its connection, so every link made on a closed
      // connection goes with it.
      std::erase_if(m_links, [&closed](const auto& link) {
        return std::any_of(closed.begin(), closed.end(),
                           [&link](const Connection* connection) { return connection->id == link.second; });
      });
      // The lock ends once its holder's link is gone.
      if (m_lockHolder && m_links.count(*m_lockHolder) == 0) m_lockHolder.reset();
    }
    // Destroying the unique_ptrs closes the sockets, after the mutex scope has ended.
    std::erase_if(connections, [&closed](const std::unique_ptr<Connection>& connection) {
      return std::find(closed.begin(), closed.end(), connection.get()) != closed.end();
    });
  }
}

std::ostream& operator<<(std::ostream& out, const LinkCall& call) {
  return out << "{" << call.procedure << ", " << call.link << ", \"" << call.data << "\"}";
}

// The link is read from the first argument word for every procedure except create_link. For
// device_write, the three words after the link are skipped before the data.
std::vector<LinkCall> LinkCalls(const FakeVxi11Server& server, size_t from) {
  std::vector<LinkCall> calls;
  const std::vector<FakeVxi11Server::Call> received = server.CoreCalls();
  for (size_t i = from; i < received.size(); ++i) {
    const FakeVxi11Server::Call& call = received[i];
    LinkCall seen{call.procedure, -1, {}};
    visa::XdrReader reader(call.args);
    if (call.procedure != static_cast<uint32_t>(visa::Vxi11Procedure::CreateLink))
      (void)reader.GetInt32(&seen.link);
    if (call.procedure == static_cast<uint32_t>(visa::Vxi11Procedure::DeviceWrite)) {
      uint32_t word = 0;
      std::span<const uint8_t> data;
      for (int field = 0; field < 3; ++field) (void)reader.GetUint32(&word);  // timeouts, flags
      (void)reader.GetOpaque(SIZE_MAX, &data);
      seen.data.assign(data.begin(), data.end());
    }
    calls.push_back(seen);
  }
  return calls;
}

}  // namespace orxtest

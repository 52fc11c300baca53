#include "tools/simulator/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/simulator/Instrument.h"

namespace orx::sim {

namespace {

// Bytes taken per recv; a longer message arrives over several reads and the framer joins them.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kMaxIdentityField = 64;

// Steady clock, so changes to the wall clock never shift idle times or the eviction order.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A field of the "*IDN?" reply: printable, and without the separators that
// would split the reply differently.
bool IsIdentityField(std::string_view text) {
  // E.g. "1.00" passes, "1 00" fails on its blank, and 65 characters fail on length.
  if (text.empty() || text.size() > kMaxIdentityField) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c > ' ' && c < 0x7F && c != ',' && c != ';' && c != '"'; });
}

int PollTimeout(std::chrono::milliseconds timeout) {
  // poll takes an int of milliseconds; an idle timeout of up to 1000000000 s is 10^12 ms, clamped
  // to INT_MAX (about 24.8 days), and the callers loop to wait the rest.
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), INT_MAX));
}

// One transcript line: the marker, a blank, the bytes escaped (at most
// kLogBytes of them, then the whole length), and an LF.
std::string TranscriptLine(char marker, std::string_view bytes) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string line{marker, ' '};
  for (const char c : bytes.substr(0, kLogBytes)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c == '\\') {
      line += "\\\\";
    } else if (byte < 0x20 || byte >= 0x7F) {
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0x0F];
    } else {
      line += c;
    }
  }
  // E.g. a 2000-byte reply shows its first 1024 bytes escaped, then "...(2000 bytes)".
  if (bytes.size() > kLogBytes) line += "...(" + std::to_string(bytes.size()) + " bytes)";
  line += '\n';
  return line;
}

}  // namespace

Server::Server(ServerOptions options) : m_options(std::move(options)) {}

Server::~Server() {
  // Stop joins every thread before the descriptors close, so no thread still polls them.
  Stop();
  for (const int fd : {m_listenFd, m_wakeFd, m_logFd}) {
    if (fd >= 0) ::close(fd);
  }
}

bool Server::Start(std::string& error) {
  if (m_instrument) {
    error = "the server was already started";
    return false;
  }
  const ModelInfo* model = FindModel(m_options.model);
  if (model == nullptr) {
    error = "unknown model '" + m_options.model + "'";
    return false;
  }
  if (!IsIdentityField(m_options.serial) || !IsIdentityField(m_options.firmware)) {
    error = "serial number and firmware must be 1 to 64 printable characters without blank, ',', ';' or '\"'";
    return false;
  }
  if (m_options.maxConnections == 0 || m_options.maxMessageBytes == 0) {
    error = "the connection and message limits must be at least 1";
    return false;
  }
  // Closes whichever descriptors were opened so far and resets them to -1, so the destructor never
  // closes them a second time.
  const auto fail = [&](std::string reason) {
    error = std::move(reason);
    for (int* fd : {&m_listenFd, &m_wakeFd, &m_logFd}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    return false;
  };

  if (!m_options.logFile.empty()) {
    // O_TRUNC empties an earlier transcript; the 0600 mode applies only when the file is created.
    m_logFd = ::open(m_options.logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (m_logFd < 0)
      return fail("cannot open the log file '" + m_options.logFile + "': " + std::strerror(errno));
  }
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_wakeFd < 0 || m_listenFd < 0)
    return fail(std::string("cannot create a socket: ") + std::strerror(errno));
  const int yes = 1;
  ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(m_options.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from another host
  if (::bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listenFd, 16) != 0) {
    return fail("cannot listen on 127.0.0.1:" + std::to_string(m_options.port) + ": " + std::strerror(errno));
  }
  socklen_t length = sizeof address;
  // With port 0 the kernel picked an ephemeral port; getsockname reads back the port actually
  // bound.
  if (::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(std::string("cannot read the port: ") + std::strerror(errno));
  }
  m_port = ntohs(address.sin_port);

  {
    std::lock_guard lock(m_instrumentMutex);
    // The faults move from the options into the Instrument here; from then on GetFaults and
    // SetFaults use the Instrument.
    m_instrument = std::make_unique<Instrument>(*model, m_options.serial, m_options.firmware);
    m_instrument->SetFaults(m_options.faults);
  }
  // Starts the idle clock; left at 0, the idle time would be huge and AcceptLoop would stop at
  // once.
  Touch();
  // Set before the thread starts, so a loop that ends at once cannot have its final false
  // overwritten.
  m_running = true;
  try {
    m_acceptor = std::thread(&Server::AcceptLoop, this);
  } catch (const std::system_error& e) {
    m_running = false;
    std::lock_guard lock(m_instrumentMutex);
    // Undone so that m_instrument, the already-started test, stays empty and Start may be tried
    // again.
    m_instrument.reset();
    return fail(std::string("cannot start the server thread: ") + e.what());
  }
  return true;
}

void Server::Signal() {
  if (m_wakeFd < 0) return;
  const std::uint64_t one = 1;
  // Nothing reads the eventfd, so once written it stays readable and wakes every present and later
  // poll on it.
  [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void Server::Stop() {
  // Only the first Stop signals; every call still waits for the acceptor.
  if (!m_stopping.exchange(true)) Signal();
  Wait();
}

void Server::Wait() {
  // Serializes the join, so Stop and Wait from two threads never both join the acceptor.
  std::lock_guard lock(m_joinMutex);
  if (m_acceptor.joinable()) m_acceptor.join();
}

Faults Server::GetFaults() const {
  std::lock_guard lock(m_instrumentMutex);
  return m_instrument ? m_instrument->GetFaults() : m_options.faults;
}

void Server::SetFaults(const Faults& faults) {
  std::lock_guard lock(m_instrumentMutex);
  if (m_instrument) {
    m_instrument->SetFaults(faults);
  } else {
    m_options.faults = faults;
  }
}

std::vector<std::string> Server::Transcript() const {
  std::lock_guard lock(m_logMutex);
  return {m_transcript.begin(), m_transcript.end()};
}

void Server::Log(char marker, std::string_view bytes) {
  // Skips the escaping when there is neither a file nor a memory transcript.
  if (m_logFd < 0 && m_options.transcriptLines == 0) return;
  std::string line = TranscriptLine(marker, bytes);
  std::lock_guard lock(m_logMutex);
  if (m_logFd >= 0) {
    // One write per line, so a reader never sees half of one. A failed write
    // (a full disk) costs the log its line, never the client its reply.
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t written = ::write(m_logFd, rest.data(), rest.size());
      // EINTR retries; any other error or a zero write gives up on this line.
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  if (m_options.transcriptLines == 0) return;
  // The memory copy keeps the line without its LF.
  line.pop_back();
  // Keeps at most transcriptLines entries by dropping the oldest.
  if (m_transcript.size() == m_options.transcriptLines) m_transcript.pop_front();
  m_transcript.push_back(std::move(line));
}

void Server::Touch() {
  m_lastActivity = NowNs();
}

// Updates both clocks: the connection's for eviction, the server's for the idle stop.
void Server::Touch(Connection& connection) {
  const std::int64_t now = NowNs();
  connection.lastActivity = now;
  m_lastActivity = now;
}

bool Server::WaitForStop(std::chrono::milliseconds timeout) const {
  pollfd wake{m_wakeFd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int ready = ::poll(&wake, 1, PollTimeout(left));
    if (ready > 0) return true;
    // A poll error counts as a stop, so the held reply is not sent.
    if (ready < 0 && errno != EINTR) return true;
  }
}

std::size_t Server::OpenConnections() const {
  std::lock_guard lock(m_connectionsMutex);
  return static_cast<std::size_t>(
      std::count_if(m_connections.begin(), m_connections.end(),
                    [](const auto& c) { return !c->done.load() && !c->evicted.load(); }));
}

void Server::ReapConnections(bool all) {
  std::lock_guard lock(m_connectionsMutex);
  for (auto it = m_connections.begin(); it != m_connections.end();) {
    // With all true, every thread is joined; m_stopping is set and the eventfd signalled first, so
    // they are leaving their loops.
    if (all || (*it)->done) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = m_connections.erase(it);
    } else {
      ++it;
    }
  }
}

bool Server::EvictIdlest() {
  // m_connectionsMutex is held.
  Connection* idlest = nullptr;
  for (const auto& connection : m_connections) {
    // Busy, finished and already evicted connections are never chosen.
    if (connection->done || connection->evicted || connection->busy) continue;
    if (idlest == nullptr || connection->lastActivity < idlest->lastActivity) idlest = connection.get();
  }
  const std::int64_t grace = std::chrono::nanoseconds(m_options.idleGrace).count();
  // E.g. grace 1000 ms and the idlest last active 600 ms ago: false, and the new client is closed.
  if (idlest == nullptr || NowNs() - idlest->lastActivity < grace) return false;
  idlest->evicted = true;
  // The lock keeps Serve from closing the descriptor meanwhile, so shutdown never hits a number
  // reused by another open.
  std::lock_guard lock(idlest->fdMutex);
  if (idlest->fd >= 0) ::shutdown(idlest->fd, SHUT_RDWR);  // its thread sees the end and closes it
  return true;
}

void Server::AcceptLoop() {
  while (!m_stopping) {
    int timeout = -1;
    if (m_options.idleTimeout.count() > 0) {
      // E.g. timeout 600 s and last activity 599.5 s ago: left is 500 ms, the poll timeout.
      const auto idle = std::chrono::nanoseconds(NowNs() - m_lastActivity.load());
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_options.idleTimeout - idle);
      if (left.count() <= 0) break;  // idle for too long: stop by ourselves
      timeout = PollTimeout(left);
    }
    std::array<pollfd, 2> fds{pollfd{m_listenFd, POLLIN, 0}, pollfd{m_wakeFd, POLLIN, 0}};
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // The wake signal wins over a pending client.
    if (fds[1].revents != 0) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A new connection counts as activity for the idle stop.
    Touch();
    // Done before taking the lock, since ReapConnections takes it too; finished connections then
    // free their slots.
    ReapConnections(false);
    std::lock_guard lock(m_connectionsMutex);
    const auto taken = std::count_if(m_connections.begin(), m_connections.end(),
                                     [](const auto& connection) { return !connection->evicted; });
    // E.g. limit 8 with 8 taken and none idle past the grace: the new client is closed.
    if (static_cast<std::size_t>(taken) >= m_options.maxConnections && !EvictIdlest()) {
      ::close(fd);
      continue;
    }
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->lastActivity = NowNs();
    try {
      // The thread holds a reference; the unique_ptr in the list keeps the Connection at one
      // address until it is joined and erased.
      connection->thread = std::thread(&Server::Serve, this, std::ref(*connection));
    } catch (const std::system_error&) {
      ::close(fd);
      continue;
    }
    m_connections.push_back(std::move(connection));
    ++m_served;
  }
  // Reached also through the idle timeout or a poll error, so the Serve threads are told to stop
  // here too.
  m_stopping = true;
  Signal();
  ::close(m_listenFd);  // refuse new connections from now on
  m_listenFd = -1;
  ReapConnections(true);
  m_running = false;
}

void Server::Serve(Connection& connection) {
  const int fd = connection.fd;
  MessageFramer framer(m_options.maxMessageBytes);
  std::vector<char> buffer(kReadChunk);
  std::uint64_t generation = 0;
  std::uint64_t sent = 0;  // reply bytes since the faults last changed
  bool open = true;
  while (open) {
    std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{m_wakeFd, POLLIN, 0}};
    // No timeout: only input, the peer's end or the wake signal ends the wait.
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (fds[1].revents != 0) break;
    const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (received == 0) break;
    if (received < 0) {
      // The socket is non-blocking, so a spurious readiness just polls again.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      break;
    }
    Touch(connection);
    std::string_view input(buffer.data(), static_cast<std::size_t>(received));
    // Handles each complete message the framer yields, until it needs more input or a delivery
    // closes the connection.
    while (open) {
      const MessageFramer::Status status = framer.Feed(input);
      if (status == MessageFramer::Status::NeedMore) break;
      Reply reply;
      Faults faults;
      {
        // One lock serializes all connections on the Instrument, and logging under it keeps the
        // '>' lines in execution order.
        std::lock_guard lock(m_instrumentMutex);
        if (status == MessageFramer::Status::Overflow) {
          Log('>', "...(over " + std::to_string(m_options.maxMessageBytes) + " bytes)");
          m_instrument->ReportInputOverrun();
        } else {
          const std::string message = framer.TakeMessage();
          Log('>', message);
          reply = m_instrument->Execute(message);
        }
        faults = m_instrument->GetFaults();
        // A change of faults restarts the drop budget from zero bytes.
        if (m_instrument->FaultGeneration() != generation) {
          generation = m_instrument->FaultGeneration();
          sent = 0;
        }
      }
      // Delivered outside the lock, so a reply delay or a slow client never stalls other
      // connections.
      open = Deliver(connection, ShapeReply(std::move(reply.bytes), reply.blockStart, faults), faults, sent);
    }
  }
  {
    // Guards the close against EvictIdlest's shutdown of the same descriptor.
    std::lock_guard lock(connection.fdMutex);
    ::close(fd);
    connection.fd = -1;
  }
  // Set last, after the close, so the reaper only joins a thread that is ending.
  connection.done = true;
}

bool Server::Deliver(Connection& connection, std::string bytes, const Faults& faults, std::uint64_t& sent) {
  // Nothing to send keeps the connection open.
  if (bytes.empty()) return true;
  if (faults.replyDelay.count() > 0) {
    // Busy keeps EvictIdlest from choosing this connection during the delay.
    connection.busy = true;  // the server holds the reply back: not idle
    const bool stopped = WaitForStop(faults.replyDelay);
    Touch(connection);  // before it may count as idle again
    connection.busy = false;
    if (stopped) return false;
  }
  std::size_t length = bytes.size();
  bool drop = false;
  if (faults.dropAfterBytes > 0) {
    // E.g. drop after 100, 90 sent, a 15-byte reply: left is 10, 10 bytes go out and the
    // connection closes; with 100 already sent, nothing goes out.
    const std::uint64_t left = faults.dropAfterBytes > sent ? faults.dropAfterBytes - sent : 0;
    if (length >= left) {
      length = static_cast<std::size_t>(left);
      drop = true;
    }
  }
  // Logged as it goes out, so the line is there once the client has the reply.
  if (length > 0) Log('<', std::string_view(bytes.data(), bytes[length - 1] == '\n' ? length - 1 : length));
  if (!SendAll(connection, bytes.data(), length)) return false;
  sent += length;
  return !drop;
}

bool Server::SendAll(Connection& connection, const char* data, std::size_t length) {
  // Eviction only shuts the socket down, never closes it, so this descriptor stays valid while the
  // thread runs.
  const int fd = connection.fd;
  while (length > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    const ssize_t written = ::send(fd, data, length, MSG_NOSIGNAL);
    if (written > 0) {
      Touch(connection);
      data += written;
      length -= static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The client is not reading: wait for room, or for the stop.
      std::array<pollfd, 2> fds{pollfd{fd, POLLOUT, 0}, pollfd{m_wakeFd, POLLIN, 0}};
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return false;
      // The stop wins even when room came at the same time.
      if (fds[1].revents != 0) return false;
      continue;
    }
    // Other errors, or a send of zero bytes, close the connection.
    return false;
  }
  return true;
}

}  // namespace orx::sim

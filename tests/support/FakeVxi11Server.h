// A loopback VXI-11 instrument for tests: a portmapper stand-in and a core
// channel, each listening on an ephemeral 127.0.0.1 port, served by one
// thread. It records every call with its exact argument bytes and answers
// like a simple instrument unless the test's handler answers instead, with
// any bytes at all (hostile record marks, a reply cut short, a delay).
//
// Links are kept as an instrument keeps them: create_link hands out the
// lowest identifier from kLinkId up that no live link holds, destroy_link
// ends one, and so does the end of the connection that created it. An
// instrument has room for a few links only: with kDefaultLinkLimit (or
// SetLinkLimit) live, create_link is refused with VXI-11 error 9 (out of
// resources). A call on a link that is not live is refused with VXI-11
// error 4 (invalid link identifier) before any handler sees it. The device
// lock is held by one link at a time: device_lock by another link, a
// create_link that asks for the lock, and the default answers to its I/O
// calls, get error 11 (at once, as when its lock timeout has run out);
// device_unlock by a link that does not hold it gets error 12; the lock
// ends with its link.
//
// A handler's answer may also keep streaming records after its bytes (an
// instrument that sends replies meant for other calls without end), until
// the test stops it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace orxtest {

class FakeVxi11Server {
 public:
  struct Call {
    uint32_t xid = 0;
    uint32_t program = 0;
    uint32_t version = 0;
    uint32_t procedure = 0;
    std::vector<uint8_t> args;  // the XDR arguments, exactly as received
  };
  // What goes back for one call.
  struct Response {
    std::vector<uint8_t> bytes;          // sent as they are
    std::chrono::milliseconds delay{0};  // wait before sending
    bool close = false;                  // close the connection afterwards
    bool ownAnswer = false;              // the stand-in's own answer in place of bytes, after the delay
    // Sent after bytes again and again, whole, until StopStreaming(), the
    // client's end, or a restart; nothing else is served meanwhile.
    std::vector<uint8_t> stream{};
  };
  // A scripted device_read answer.
  struct ReadReply {
    int32_t error = 0;
    int32_t reason = 0;
    std::string data;
  };
  // Answers a core call itself, or returns nullopt for the default answer.
  using Handler = std::function<std::optional<Response>(const Call& call)>;

  static constexpr int32_t kLinkId = 7;
  static constexpr size_t kDefaultLinkLimit = 4;

  FakeVxi11Server();
  ~FakeVxi11Server();
  FakeVxi11Server(const FakeVxi11Server&) = delete;
  FakeVxi11Server& operator=(const FakeVxi11Server&) = delete;

  uint16_t PortmapperPort() const { return m_portmapperPort; }
  uint16_t CorePort() const { return m_corePort; }

  // The port GETPORT hands out (default: CorePort()).
  void SetAdvertisedPort(uint32_t port);
  // create_link's maximum receive size (default 1024).
  void SetMaxReceiveSize(uint32_t size);
  // How many links may be live at once (default kDefaultLinkLimit).
  void SetLinkLimit(size_t limit);
  void SetStatusByte(uint8_t statusByte);
  // The default device_read answers, in order; with none left a read gets
  // error 15 (I/O timeout).
  void QueueRead(ReadReply reply);
  void SetHandler(Handler handler);

  // The instrument restarts: every connection is closed and every link
  // forgotten (the next create_link gets kLinkId again); the listening ports
  // stay. Returns once done.
  void Restart();
  // The identifiers of the live links, in order.
  std::vector<int32_t> Links() const;
  // The link that holds the device lock, if any.
  std::optional<int32_t> LockHolder() const;
  // The core connections that are open: accepted, and not yet ended by
  // either side.
  size_t OpenConnections() const;
  // Every stream (Response::stream) ends once its round under way is sent.
  void StopStreaming();

  // Core-channel calls received so far, in order.
  std::vector<Call> CoreCalls() const;
  std::vector<Call> PortmapperCalls() const;

  // The record of an accepted, successful reply with these results.
  static std::vector<uint8_t> SuccessReply(uint32_t xid, std::span<const uint8_t> results);
  // The record of a call refused at the RPC level with this accept_stat
  // (3 procedure unavailable, 4 garbage arguments).
  static std::vector<uint8_t> RefusedReply(uint32_t xid, uint32_t acceptStat);
  // XDR of 32-bit words, for building results.
  static std::vector<uint8_t> Words(std::initializer_list<uint32_t> words);

 private:
  struct Connection;
  void Serve();
  bool HandleRecord(Connection& connection, std::span<const uint8_t> record);
  // The answer to a call on a link that is not live, or nullopt.
  std::optional<Response> RefusedLink(const Call& call) const;
  Response DefaultCoreResponse(const Call& call, uint64_t connection);
  // Sends records round after round (see Response::stream).
  void Stream(int fd, std::span<const uint8_t> records);

  int m_portmapperFd = -1;
  int m_coreFd = -1;
  int m_wakeFds[2] = {-1, -1};
  uint16_t m_portmapperPort = 0;
  uint16_t m_corePort = 0;

  mutable std::mutex m_mutex;
  uint32_t m_advertisedPort = 0;
  uint32_t m_maxReceiveSize = 1024;
  size_t m_linkLimit = kDefaultLinkLimit;
  uint8_t m_statusByte = 0;
  std::deque<ReadReply> m_reads;
  Handler m_handler;
  std::vector<Call> m_coreCalls;
  std::vector<Call> m_portmapperCalls;
  std::map<int32_t, uint64_t> m_links;  // live link -> the connection that created it
  std::optional<int32_t> m_lockHolder;  // the link that holds the device lock
  uint64_t m_restarts = 0;              // restarts done
  size_t m_openConnections = 0;         // core connections accepted and not yet ended
  std::condition_variable m_restarted;
  std::atomic<bool> m_streamsStopped{false};

  std::thread m_thread;
};

// A core call as tests read it: its procedure, its link (create_link has
// none: -1) and what a device_write carries.
struct LinkCall {
  uint32_t procedure;
  int32_t link;
  std::string data;
  bool operator==(const LinkCall&) const = default;
};
std::ostream& operator<<(std::ostream& out, const LinkCall& call);

// The core calls the stand-in received from the index `from` on.
std::vector<LinkCall> LinkCalls(const FakeVxi11Server& server, size_t from = 0);

}  // namespace orxtest

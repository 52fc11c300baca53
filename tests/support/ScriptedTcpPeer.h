// A plain SCPI peer on 127.0.0.1 for end-to-end tests of the wire. It
// accepts any number of clients, reads messages that end with a line feed
// and hands each to the test's responder, which returns the bytes to send
// back (after an optional delay, like a slow instrument, held until the
// test releases it, or once the test lets it go) or nothing at all; a reply
// may also trickle out, a piece at a time with a pause after each, flood
// without end, or be followed by the peer closing the connection.
// Each connection has a thread of its own that answers its messages in
// order, as a real instrument does (so the responder may run on several
// threads at once). Every message received is recorded, with the
// connection it came on; the destructor stops everything, so a failing test
// never hangs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orxtest {

class ScriptedTcpPeer {
 public:
  struct Reply {
    std::string bytes;
    // The reply goes out no sooner than this after its message arrived.
    std::chrono::milliseconds delay{0};
    // With a piece size: the bytes go out that many at a time, with the
    // pause after each piece (the peer's destruction cuts the rest).
    size_t piece = 0;
    std::chrono::milliseconds pause{0};
    // The bytes go out again and again, without end, until the client closes
    // the connection or the peer stops: an instrument that floods.
    bool flood = false;
    // The peer closes the connection once the bytes are out.
    bool close = false;
    // Held back until the test calls Release: a reply that comes late by an
    // event the test controls (after the client's read has timed out, say),
    // not by a clock that a loaded machine can overrun.
    bool held = false;
    // When valid, the reply also waits until this is ready: a late reply that
    // the test lets go once the calls that must not see it are done, however
    // slowly a loaded machine runs them. The peer's stop ends the wait (and
    // the reply is not sent).
    std::shared_future<void> after{};
  };
  struct Message {
    int connection = 0;  // 1 for the first connection accepted, and so on
    std::string text;    // without its line feed
  };
  using Responder = std::function<std::optional<Reply>(const std::string& message)>;

  explicit ScriptedTcpPeer(Responder responder);
  ~ScriptedTcpPeer();
  ScriptedTcpPeer(const ScriptedTcpPeer&) = delete;
  ScriptedTcpPeer& operator=(const ScriptedTcpPeer&) = delete;

  uint16_t Port() const { return m_port; }
  std::string Resource() const { return "TCPIP::127.0.0.1::" + std::to_string(m_port) + "::SOCKET"; }
  std::vector<Message> Messages() const;
  int Connections() const;
  // Connections the client has closed.
  int Closed() const;
  // Reply bytes sent so far, on every connection; but for a flood, each counts
  // once the client's side has taken it (a read there without waiting finds it).
  size_t BytesSent() const;
  // Waits up to `wait` until n messages have arrived.
  bool WaitForMessages(size_t n, std::chrono::milliseconds wait) const;
  // Lets one held reply go: one held now (any one, when replies on several
  // connections are held at once), or else the next to be held.
  void Release();

 private:
  void Serve();
  void ServeConnection(int fd, int number);

  Responder m_responder;
  int m_listen = -1;
  int m_wake[2] = {-1, -1};
  int m_release[2] = {-1, -1};  // a byte for each release not yet taken
  uint16_t m_port = 0;
  mutable std::mutex m_mutex;
  std::vector<Message> m_messages;
  int m_connections = 0;
  int m_closed = 0;
  size_t m_bytesSent = 0;
  std::thread m_thread;
};

}  // namespace orxtest

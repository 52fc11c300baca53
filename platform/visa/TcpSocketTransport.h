// TCPIP SOCKET resources: a raw TCP stream with TCP_NODELAY. A message goes
// out in one send(); a read ends at the termination character (when enabled)
// or at the count, and the bytes after the terminator wait for the next read.
// The stream has no END, no status byte and no trigger; a clear drops the
// input received so far.
#pragma once

#include <memory>
#include <string>

#include "platform/os/HotPath.h"
#include "platform/visa/FdIo.h"
#include "platform/visa/ResourceName.h"
#include "platform/visa/Transport.h"

namespace visa {

class TcpSocketTransport final : public Transport {
 public:
  ~TcpSocketTransport() override;

  // Resolves the host and connects before the deadline (name resolution
  // itself runs as long as the system resolver takes). On failure returns
  // null with kHostNotFound, kConnectionRefused, kTimeout or kIoError and a
  // text in detail.
  static std::unique_ptr<Transport> Open(const Resource& resource, const Deadline& deadline, IoStatus& status,
                                         std::string& detail);

  ORX_HOT_PATH [[nodiscard]] IoResult Read(std::span<uint8_t> out, const EndRule& rule,
                                           const Deadline& deadline) override;
  // Fails with kConnectionLost, sending nothing, once the connection is known
  // to be gone: bytes written after the peer closed would vanish unnoticed.
  ORX_HOT_PATH [[nodiscard]] IoResult Write(std::span<const uint8_t> data, bool end,
                                            const Deadline& deadline) override;
  [[nodiscard]] IoStatus Clear(const Deadline& deadline) override;
  // Closes the connection and opens a new one to the same peer, so that a
  // reply still owed on the old one can never be read.
  [[nodiscard]] IoStatus AbandonReplies(const Deadline& deadline) override;
  [[nodiscard]] bool AbandonConnectsAnew() const override { return true; }
  // Drains the socket without waiting; kConnectionLost when that meets the
  // end of the stream.
  ORX_HOT_PATH [[nodiscard]] IoStatus DiscardInput() override;
  ORX_HOT_PATH [[nodiscard]] IoStatus CheckConnection() override;

 private:
  TcpSocketTransport(int fd, std::string peer, Resource resource)
      : m_fd(fd), m_peer(std::move(peer)), m_resource(std::move(resource)) {}
  IoResult Fail(IoResult result);
  // Notes that the peer has closed, with what showed it.
  IoStatus Lost(const char* saw);

  int m_fd;
  std::string m_peer;  // "host port N", for texts
  Resource m_resource;
  InputBuffer m_input;
  fdio::BlockingSocket m_blocking;
  // Set once a read or write found the connection gone, with what it found;
  // a write then fails at once instead of sending into a closed connection.
  // A new connection (AbandonReplies) clears it.
  bool m_lost = false;
  std::string m_lostReason;
};

}  // namespace visa

// TCPIP INSTR resources as a Transport: the VXI-11 link of Vxi11Device.
// Reads end on END, on the termination character while the read's rule
// enables it, or on the count; clear, status byte, trigger and the device
// lock are the instrument's own. Each call hands its remaining time to the
// instrument as the I/O timeout and waits kVxi11ReplyMarginMs longer for
// the reply, so that the instrument's timeout error arrives.
#pragma once

#include <memory>
#include <string>

#include "platform/visa/DeviceTransport.h"
#include "platform/visa/ResourceName.h"
#include "platform/visa/Transports.h"
#include "platform/visa/Vxi11Device.h"

namespace visa {

class Vxi11Transport final : public DeviceTransport<Vxi11Device> {
 public:
  // Looks up the core channel on resource.host (portmapper port: see
  // Vxi11PortmapperPort) and creates the link to resource.deviceName before
  // the open deadline. On failure returns null with a status and a text.
  static std::unique_ptr<Transport> Open(const Resource& resource, const TransportOptions& options,
                                         IoStatus& status, std::string& detail);

  [[nodiscard]] IoResult Read(std::span<uint8_t> out, const EndRule& rule, const Deadline& deadline) override;
  [[nodiscard]] IoStatus Lock(const Deadline& deadline) override;
  [[nodiscard]] IoStatus Unlock() override;
  // A device clear on the link; on a link that is gone (Vxi11Device::LinkGone),
  // a new link in its place, which no reply to an earlier message can reach.
  // So too on a link made that way that no read has been answered on yet
  // (its proof failed): that one is destroyed first, being this process's.
  // A new link in place of one that held the device lock takes the lock
  // again, within the time left, before anything else; when it cannot, the
  // result is kLocked and the lock is no longer held.
  [[nodiscard]] IoStatus AbandonReplies(const Deadline& deadline) override;
  [[nodiscard]] bool AbandonConnectsAnew() const override { return m_unproved || m_device.LinkGone(); }
  // The inherited link is the parent's too, and a device_read of the
  // parent's is answered on it: the child lets go of its copy (sending
  // nothing), creates a link of its own and clears the device there, which
  // drops a reply the instrument still holds for the parent's query.
  [[nodiscard]] IoStatus AbandonInherited(const Deadline& deadline, bool& anew) override;
  // kConnectionLost, sending nothing, once the link is gone or the
  // instrument has closed the core connection. The link holds no input of
  // its own to drop: DiscardInput only looks.
  [[nodiscard]] IoStatus CheckConnection() override;
  [[nodiscard]] IoStatus DiscardInput() override { return CheckConnection(); }

 private:
  Vxi11Transport();
  // Closes the link (destroy_link only for one of this process's own that
  // is not gone) and creates one with the same options; takes the device
  // lock on it when the old one held it.
  [[nodiscard]] IoStatus Relink(const Deadline& deadline);

  Vxi11Options m_link;          // how the link was made, for a link in its place
  bool m_deviceLocked = false;  // the link holds the device lock (Lock, not yet Unlock)
  bool m_unproved = false;      // made in place of another, no read answered on it yet
};

}  // namespace visa

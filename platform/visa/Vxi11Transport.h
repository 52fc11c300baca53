// TCPIP INSTR resources as a Transport: the VXI-11 link of Vxi11Device.
// Reads end on END, on the termination character while the read's rule
// enables it, or on the count; clear, status byte, trigger and the device
// lock are the instrument's own. Each call hands its remaining time to the
// instrument as the I/O timeout and waits kVxi11ReplyMarginMs longer for
// the reply, so that the instrument's timeout error arrives.
//
// The link and its device lock are the device's to own (Vxi11Device: the
// process that made the link, and whether it holds the lock). In another
// process (a child of fork()) the session's door (Adopt) lets go of the
// inherited link, sending nothing on it, and the process owes itself a link
// of its own, holding no device lock, which its next operation makes; one
// that cannot be made is tried again by the operation after.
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
  [[nodiscard]] IoResult Write(std::span<const uint8_t> data, bool end, const Deadline& deadline) override;
  [[nodiscard]] IoStatus Clear(const Deadline& deadline) override;
  [[nodiscard]] IoStatus ReadStatusByte(uint8_t& statusByte, const Deadline& deadline) override;
  [[nodiscard]] IoStatus Trigger(const Deadline& deadline) override;
  // Takes the device lock. The link is looked at first (an instrument that
  // restarted while the session was idle closed it): on a link that is
  // gone, a new link is made first, within the open's time; the deadline
  // bounds only the wait for the lock.
  [[nodiscard]] IoStatus Lock(const Deadline& deadline) override;
  // Gives the device lock back; a link that is gone (or another process's)
  // holds none of this process's, and nothing is sent.
  [[nodiscard]] IoStatus Unlock() override;
  // destroy_link of this process's link, waited for until the deadline and
  // the margin (2 s and the margin for a deadline that never passes), then
  // the end of its core connection for every copy.
  void Close(const Deadline& deadline) override;
  // In a process other than the one that made the link: lets go of it.
  [[nodiscard]] IoStatus Adopt() override;
  // A device clear on the link; on a link that is gone (Vxi11Device::LinkGone),
  // a new link in its place, which no reply to an earlier message can reach.
  // So too on a link made that way that is not proved yet (see
  // AbandonConnectsAnew): that one is destroyed first, being this process's,
  // unless it holds the session's device lock: then it is kept, cleared and
  // proved again. A new link in place of one of this process's that held the
  // device lock takes the lock again, within the time left, before anything
  // else; when it cannot, the result is kLocked and the lock is no longer held.
  [[nodiscard]] IoStatus AbandonReplies(const Deadline& deadline) override;
  // Whether AbandonReplies leaves a link that the session must prove: a new
  // one, or one whose proof has not passed (no read answered on it, or a
  // read answered but no message sent after it: the answer was refused).
  [[nodiscard]] bool AbandonConnectsAnew() const override { return m_unproved || m_device.LinkGone(); }
  // The inherited link is the parent's, and a device_read of the parent's is
  // answered on it: the child lets go of its copy (sending nothing), creates
  // a link of its own, holding no device lock, and clears the device there,
  // which drops a reply the instrument still holds for the parent's query.
  // The session proves the new link (anew).
  [[nodiscard]] IoStatus AbandonInherited(const Deadline& deadline, bool& anew) override;
  [[nodiscard]] bool ConnectsAnewInChild() const override { return true; }
  // kConnectionLost, sending nothing, once the link is gone or the
  // instrument has closed the core connection. A link made by another
  // process is not this one's to look at: the next call makes one of its own.
  // The link holds no input of its own to drop: DiscardInput only looks.
  [[nodiscard]] IoStatus CheckConnection() override;
  [[nodiscard]] IoStatus DiscardInput() override { return CheckConnection(); }

 private:
  Vxi11Transport();
  // Closes the link (destroy_link only for one of this process's own that
  // is not gone) and creates one with the same options, all within the
  // deadline; takes the device lock on it when the old one held it (or a
  // relink before that failed owes it), within the same deadline.
  [[nodiscard]] IoStatus Relink(const Deadline& deadline);
  // A new link in place of one that is gone, unproved until the session's
  // proof has passed.
  [[nodiscard]] IoStatus Replace(const Deadline& deadline);
  // The link of this process's own that it owes itself since Adopt let go
  // of another process's, unproved: made before this process's first
  // operation goes out, and tried again by the next one when it fails.
  [[nodiscard]] IoStatus OwnLink(const Deadline& deadline);

  Vxi11Options m_link;           // how the link was made, for a link in its place
  uint32_t m_openTimeoutMs = 0;  // the open's time, which a new link made for a lock gets
  bool m_ownLinkOwed = false;    // see OwnLink
  bool m_relockOwed = false;     // a relink that could not be made owes the device lock
  bool m_unproved = false;       // see AbandonConnectsAnew
  bool m_answered = false;       // a read was answered on the unproved link
};

}  // namespace visa

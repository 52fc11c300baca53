#include "platform/visa/Vxi11Transport.h"

#include "platform/os/Fork.h"

namespace visa {
namespace {

// What Vxi11Device returns; every other failure is kIoError.
constexpr DeviceStatusRow kStatusMap[] = {
    {kSuccess, IoStatus::kSuccess},
    {kSuccessTermChar, IoStatus::kTermChar},
    {kSuccessMaxCount, IoStatus::kCountReached},
    {kErrorTimeout, IoStatus::kTimeout},
    {kErrorMachineNotAvailable, IoStatus::kConnectionRefused},
    {kErrorResourceNotFound, IoStatus::kNotFound},
    {kErrorConnectionLost, IoStatus::kConnectionLost},
    {kErrorUnsupportedOperation, IoStatus::kUnsupported},
    {kErrorInvalidSetup, IoStatus::kInvalidSetting},
    {kErrorResourceLocked, IoStatus::kLocked},  // error 11: locked by another link
};

}  // namespace

Vxi11Transport::Vxi11Transport() : DeviceTransport(kStatusMap) {}

std::unique_ptr<Transport> Vxi11Transport::Open(const Resource& resource, const TransportOptions& options,
                                                IoStatus& status, std::string& detail) {
  Vxi11Options link;
  link.host = resource.host;
  link.deviceName = resource.deviceName.empty() ? "inst0" : resource.deviceName;
  link.clientId = os::ProcessId();
  link.openTimeoutMs = DeviceTimeout(options.openDeadline);
  std::unique_ptr<Vxi11Transport> transport(new Vxi11Transport());
  transport->m_link = link;
  transport->m_openTimeoutMs = link.openTimeoutMs;
  const Status opened = transport->m_device.Open(link);
  status = IoStatusOf(opened, kStatusMap);
  if (opened != kSuccess) {
    detail = transport->m_device.LastError();
    return nullptr;
  }
  return transport;
}

IoStatus Vxi11Transport::Adopt() {
  // A link that another process made, and its lock, stay that process's.
  if (m_ownLinkOwed || m_device.Mine()) return IoStatus::kSuccess;
  m_device.LetGoIfNotMine();
  m_ownLinkOwed = true;
  m_relockOwed = false;  // the parent's lock is not this process's to take again
  return IoStatus::kSuccess;
}

IoStatus Vxi11Transport::OwnLink(const Deadline& deadline) {
  // A device used without the session's door (Adopt) asks here.
  if (!m_ownLinkOwed && !m_device.Mine()) (void)Adopt();
  if (!m_ownLinkOwed) return IoStatus::kSuccess;
  const IoStatus io = Replace(deadline);
  if (io == IoStatus::kSuccess) m_ownLinkOwed = false;
  return io;
}

IoStatus Vxi11Transport::Replace(const Deadline& deadline) {
  const IoStatus io = Relink(deadline);
  // The session proves the new link by a query; until it has, the link is
  // replaced (or cleared and proved, while locked) by the next abandon.
  m_unproved = m_device.IsOpen();
  m_answered = false;
  return io;
}

IoResult Vxi11Transport::Read(std::span<uint8_t> out, const EndRule& rule, const Deadline& deadline) {
  if (const IoStatus io = OwnLink(deadline); io != IoStatus::kSuccess) return {io, 0};
  const IoResult result = DeviceTransport::Read(out, rule, deadline);
  if (result.status == IoStatus::kEnd || result.status == IoStatus::kTermChar ||
      result.status == IoStatus::kCountReached)
    m_answered = m_unproved;
  return result;
}

IoResult Vxi11Transport::Write(std::span<const uint8_t> data, bool end, const Deadline& deadline) {
  if (const IoStatus io = OwnLink(deadline); io != IoStatus::kSuccess) return {io, 0};
  // A message after an answered read: the session accepted the answer as
  // the new link's proof.
  if (m_answered) m_unproved = m_answered = false;
  return DeviceTransport::Write(data, end, deadline);
}

IoStatus Vxi11Transport::Clear(const Deadline& deadline) {
  if (const IoStatus io = OwnLink(deadline); io != IoStatus::kSuccess) return io;
  return DeviceTransport::Clear(deadline);
}

IoStatus Vxi11Transport::ReadStatusByte(uint8_t& statusByte, const Deadline& deadline) {
  if (const IoStatus io = OwnLink(deadline); io != IoStatus::kSuccess) return io;
  return DeviceTransport::ReadStatusByte(statusByte, deadline);
}

IoStatus Vxi11Transport::Trigger(const Deadline& deadline) {
  if (const IoStatus io = OwnLink(deadline); io != IoStatus::kSuccess) return io;
  return DeviceTransport::Trigger(deadline);
}

IoStatus Vxi11Transport::Lock(const Deadline& deadline) {
  // The lock's own time, whatever making a link takes first.
  const uint32_t lockMs = DeviceTimeout(deadline);
  const Deadline linkDeadline = Deadline::After(m_openTimeoutMs);
  if (const IoStatus io = OwnLink(linkDeadline); io != IoStatus::kSuccess) return io;
  // The instrument may have closed the link while the session was idle.
  (void)m_device.CheckLink("device_lock");
  if (m_device.LinkGone()) {
    if (const IoStatus io = Replace(linkDeadline); io != IoStatus::kSuccess) return io;
  }
  return Result(m_device.Lock(lockMs));
}

IoStatus Vxi11Transport::Unlock() {
  m_relockOwed = false;
  // The lock ended with a link that is gone; another process's is not this one's.
  if (m_device.LinkGone()) {
    (void)m_device.Unlock();  // sends nothing; the link holds no lock any more
    return IoStatus::kSuccess;
  }
  return Result(m_device.Unlock());
}

void Vxi11Transport::Close(const Deadline& deadline) {
  m_device.SetTimeout(DeviceTimeout(deadline));
  (void)m_device.Close();
}

IoStatus Vxi11Transport::Relink(const Deadline& deadline) {
  // The lock is taken again only in place of a link of this process that
  // held it (or of one whose relink failed before it could take it again).
  const bool relock = m_device.Locked() || m_relockOwed;
  m_relockOwed = relock;
  m_device.SetTimeout(DeviceTimeout(deadline));
  const bool destroying = m_device.IsOpen() && !m_device.LinkGone();
  const Status closed = m_device.Close();
  if (destroying && deadline.Expired()) {
    // The old link's destroy_link took the call's time: that step, not the
    // new link's, is what failed.
    m_detail = closed == kSuccess ? std::string(
                                        "destroy_link: the link being replaced was destroyed only as "
                                        "the call's time ran out; no new link was made")
                                  : m_device.LastError() +
                                        " (destroy_link of the link being replaced; no new "
                                        "link was made)";
    return IoStatus::kTimeout;
  }
  m_link.clientId = os::ProcessId();
  m_link.openTimeoutMs = DeviceTimeout(deadline);
  if (const IoStatus io = Result(m_device.Open(m_link)); io != IoStatus::kSuccess) return io;
  if (!relock) return IoStatus::kSuccess;
  m_relockOwed = false;
  // Nothing goes out on the new link before it holds the lock again.
  if (m_device.Lock(DeviceTimeout(deadline)) == kSuccess) return IoStatus::kSuccess;
  m_detail = m_device.LastError() + " (the device lock held on the link it replaces is lost)";
  return IoStatus::kLocked;
}

IoStatus Vxi11Transport::AbandonReplies(const Deadline& deadline) {
  if (m_ownLinkOwed) return OwnLink(deadline);
  if (!AbandonConnectsAnew()) return Clear(deadline);
  if (!m_device.LinkGone() && m_device.Locked()) {
    // An unproved link that holds the session's device lock is not given
    // up while the session holds the lock: cleared, and proved again.
    m_answered = false;
    return DeviceTransport::Clear(deadline);
  }
  return Replace(deadline);
}

IoStatus Vxi11Transport::AbandonInherited(const Deadline& deadline, bool& anew) {
  if (!m_ownLinkOwed && m_device.Mine()) {
    anew = AbandonConnectsAnew();
    return AbandonReplies(deadline);
  }
  // A link that another process made, and its lock, stay that process's:
  // a link of this process's own, cleared, which the session proves.
  anew = true;
  if (const IoStatus io = OwnLink(deadline); io != IoStatus::kSuccess) return io;
  return DeviceTransport::Clear(deadline);
}

IoStatus Vxi11Transport::CheckConnection() {
  // A link owed (another process's let go of) is made by the next operation.
  if (m_ownLinkOwed || !m_device.Mine()) return IoStatus::kSuccess;
  return Result(m_device.CheckLink("device_write"));
}

}  // namespace visa

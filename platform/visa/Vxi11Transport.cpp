#include "platform/visa/Vxi11Transport.h"

#include <unistd.h>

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
  link.clientId = static_cast<int32_t>(::getpid());
  link.openTimeoutMs = DeviceTimeout(options.openDeadline);
  std::unique_ptr<Vxi11Transport> transport(new Vxi11Transport());
  transport->m_link = link;
  const Status opened = transport->m_device.Open(link);
  status = IoStatusOf(opened, kStatusMap);
  if (opened != kSuccess) {
    detail = transport->m_device.LastError();
    return nullptr;
  }
  return transport;
}

IoStatus Vxi11Transport::OwnLink(const Deadline& deadline) {
  if (!m_device.IsOpen() || m_device.Mine()) return IoStatus::kSuccess;
  const IoStatus io = Relink(deadline);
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
  if (m_device.LinkGone()) {
    // The instrument restarted (or this is a child): the lock goes on a new link.
    const IoStatus io = Relink(deadline);
    m_unproved = m_device.IsOpen();
    m_answered = false;
    if (io != IoStatus::kSuccess) return io;
  }
  return Result(m_device.Lock(DeviceTimeout(deadline)));
}

IoStatus Vxi11Transport::Unlock() {
  m_relockFor = 0;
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
  const pid_t self = ::getpid();
  const bool relock = m_device.Locked() || m_relockFor == self;
  m_relockFor = relock ? self : 0;
  m_device.SetTimeout(DeviceTimeout(deadline));
  (void)m_device.Close();
  m_link.clientId = static_cast<int32_t>(self);
  m_link.openTimeoutMs = DeviceTimeout(deadline);
  if (const IoStatus io = Result(m_device.Open(m_link)); io != IoStatus::kSuccess) return io;
  if (!relock) return IoStatus::kSuccess;
  m_relockFor = 0;
  // Nothing goes out on the new link before it holds the lock again.
  if (m_device.Lock(DeviceTimeout(deadline)) == kSuccess) return IoStatus::kSuccess;
  m_detail = m_device.LastError() + " (the device lock held on the link it replaces is lost)";
  return IoStatus::kLocked;
}

IoStatus Vxi11Transport::AbandonReplies(const Deadline& deadline) {
  if (!AbandonConnectsAnew()) return Clear(deadline);
  if (!m_device.LinkGone() && m_device.Locked()) {
    // An unproved link that holds the session's device lock is not given
    // up while the session holds the lock: cleared, and proved again.
    m_answered = false;
    return DeviceTransport::Clear(deadline);
  }
  const IoStatus io = Relink(deadline);
  // The session proves the new link by a query; until it has, the link is
  // replaced (or cleared and proved, while locked) by the next abandon.
  m_unproved = m_device.IsOpen();
  m_answered = false;
  return io;
}

IoStatus Vxi11Transport::AbandonInherited(const Deadline& deadline, bool& anew) {
  if (m_device.Mine()) {
    anew = AbandonConnectsAnew();
    return AbandonReplies(deadline);
  }
  // A link that another process made, and its lock, stay that process's.
  anew = true;
  if (const IoStatus io = OwnLink(deadline); io != IoStatus::kSuccess) return io;
  return DeviceTransport::Clear(deadline);
}

IoStatus Vxi11Transport::CheckConnection() {
  if (m_device.IsOpen() && !m_device.Mine()) return IoStatus::kSuccess;
  return Result(m_device.CheckLink("device_write"));
}

}  // namespace visa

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

IoResult Vxi11Transport::Read(std::span<uint8_t> out, const EndRule& rule, const Deadline& deadline) {
  const IoResult result = DeviceTransport::Read(out, rule, deadline);
  if (result.status == IoStatus::kEnd || result.status == IoStatus::kTermChar ||
      result.status == IoStatus::kCountReached)
    m_unproved = false;
  return result;
}

IoStatus Vxi11Transport::Lock(const Deadline& deadline) {
  const IoStatus io = Result(m_device.Lock(DeviceTimeout(deadline)));
  if (io == IoStatus::kSuccess) m_deviceLocked = true;
  return io;
}

IoStatus Vxi11Transport::Relink(const Deadline& deadline) {
  (void)m_device.Close();
  m_link.clientId = static_cast<int32_t>(::getpid());
  m_link.openTimeoutMs = DeviceTimeout(deadline);
  if (const IoStatus io = Result(m_device.Open(m_link)); io != IoStatus::kSuccess) return io;
  if (!m_deviceLocked) return IoStatus::kSuccess;
  // Nothing goes out on the new link before it holds the lock again.
  if (m_device.Lock(DeviceTimeout(deadline)) == kSuccess) return IoStatus::kSuccess;
  m_deviceLocked = false;
  m_detail = m_device.LastError() + " (the device lock held on the link it replaces is lost)";
  return IoStatus::kLocked;
}

IoStatus Vxi11Transport::AbandonReplies(const Deadline& deadline) {
  if (!AbandonConnectsAnew()) return Clear(deadline);
  const IoStatus io = Relink(deadline);
  // The session proves the new link by a query; until its reply comes, the
  // link is replaced again by the next abandon.
  m_unproved = m_device.IsOpen();
  return io;
}

IoStatus Vxi11Transport::AbandonInherited(const Deadline& deadline, bool& anew) {
  anew = false;
  // The parent's lock is the parent's: the child holds none on its link.
  m_deviceLocked = false;
  m_unproved = false;
  if (const IoStatus io = Relink(deadline); io != IoStatus::kSuccess) return io;
  return Clear(deadline);
}

IoStatus Vxi11Transport::CheckConnection() {
  return Result(m_device.CheckLink("device_write"));
}

IoStatus Vxi11Transport::Unlock() {
  m_deviceLocked = false;
  return Result(m_device.Unlock());
}

}  // namespace visa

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

IoStatus Vxi11Transport::Lock(const Deadline& deadline) {
  return Result(m_device.Lock(DeviceTimeout(deadline)));
}

IoStatus Vxi11Transport::Relink(const Deadline& deadline) {
  (void)m_device.Close();  // gone or the parent's: nothing is sent
  m_link.clientId = static_cast<int32_t>(::getpid());
  m_link.openTimeoutMs = DeviceTimeout(deadline);
  return Result(m_device.Open(m_link));
}

IoStatus Vxi11Transport::AbandonReplies(const Deadline& deadline) {
  return m_device.LinkGone() ? Relink(deadline) : Clear(deadline);
}

IoStatus Vxi11Transport::AbandonInherited(const Deadline& deadline, bool& anew) {
  anew = false;
  if (const IoStatus io = Relink(deadline); io != IoStatus::kSuccess) return io;
  return Clear(deadline);
}

IoStatus Vxi11Transport::CheckConnection() {
  return Result(m_device.CheckLink("device_write"));
}

IoStatus Vxi11Transport::Unlock() {
  return Result(m_device.Unlock());
}

}  // namespace visa

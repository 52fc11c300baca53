#include "platform/visa/Vxi11Transport.h"

#include <unistd.h>

namespace visa {
namespace {

struct StatusRow {
  Status status;
  IoStatus io;
};
// What Vxi11Device returns; every other failure is kIoError.
constexpr StatusRow kStatusMap[] = {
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

IoStatus IoStatusOf(Status status) {
  for (const StatusRow& row : kStatusMap) {
    if (row.status == status) return row.io;
  }
  return IoStatus::kIoError;
}

// The time left as the instrument's I/O timeout.
uint32_t TimeoutOf(const Deadline& deadline) {
  return deadline.Infinite() ? kTimeoutInfinite : static_cast<uint32_t>(deadline.PollMilliseconds());
}

}  // namespace

std::unique_ptr<Transport> Vxi11Transport::Open(const Resource& resource, const TransportOptions& options,
                                                IoStatus& status, std::string& detail) {
  Vxi11Options link;
  link.host = resource.host;
  link.deviceName = resource.deviceName.empty() ? "inst0" : resource.deviceName;
  link.clientId = static_cast<int32_t>(::getpid());
  link.openTimeoutMs = TimeoutOf(options.openDeadline);
  std::unique_ptr<Vxi11Transport> transport(new Vxi11Transport());
  const Status opened = transport->m_device.Open(link);
  status = opened == kSuccess ? IoStatus::kSuccess : IoStatusOf(opened);
  if (opened != kSuccess) {
    detail = transport->m_device.LastError();
    return nullptr;
  }
  return transport;
}

IoStatus Vxi11Transport::Result(Status status) {
  const IoStatus io = IoStatusOf(status);
  if (status < 0) m_detail = m_device.LastError();
  return io;
}

IoResult Vxi11Transport::Read(std::span<uint8_t> out, const EndRule& rule, const Deadline& deadline) {
  m_device.SetTimeout(TimeoutOf(deadline));
  m_device.SetTermChar(rule.termChar);
  m_device.SetTermCharEnabled(rule.termCharEnabled);
  size_t received = 0;
  const Status status = m_device.Read(out, &received);
  const IoStatus io = Result(status);
  return {io == IoStatus::kSuccess ? IoStatus::kEnd : io, received};
}

IoResult Vxi11Transport::Write(std::span<const uint8_t> data, bool end, const Deadline& deadline) {
  m_device.SetTimeout(TimeoutOf(deadline));
  m_device.SetSendEnd(end);
  size_t written = 0;
  const Status status = m_device.Write(data, &written);
  return {Result(status), written};
}

IoStatus Vxi11Transport::Clear(const Deadline& deadline) {
  m_device.SetTimeout(TimeoutOf(deadline));
  return Result(m_device.Clear());
}

IoStatus Vxi11Transport::ReadStatusByte(uint8_t& statusByte, const Deadline& deadline) {
  m_device.SetTimeout(TimeoutOf(deadline));
  return Result(m_device.ReadStatusByte(&statusByte));
}

IoStatus Vxi11Transport::Trigger(const Deadline& deadline) {
  m_device.SetTimeout(TimeoutOf(deadline));
  return Result(m_device.Trigger());
}

IoStatus Vxi11Transport::Lock(const Deadline& deadline) {
  return Result(m_device.Lock(TimeoutOf(deadline)));
}

IoStatus Vxi11Transport::Unlock() {
  return Result(m_device.Unlock());
}

}  // namespace visa

#include "platform/visa/UsbtmcTransport.h"

namespace visa {
namespace {

struct StatusRow {
  Status status;
  IoStatus io;
};
// What UsbtmcDevice returns; every other failure is kIoError.
constexpr StatusRow kStatusMap[] = {
    {kSuccess, IoStatus::kSuccess},
    {kSuccessTermChar, IoStatus::kTermChar},
    {kSuccessMaxCount, IoStatus::kCountReached},
    {kErrorTimeout, IoStatus::kTimeout},
    {kErrorResourceNotFound, IoStatus::kNotFound},
    {kErrorNoPermission, IoStatus::kAccessDenied},
    {kErrorConnectionLost, IoStatus::kConnectionLost},
    {kErrorUnsupportedAttributeState, IoStatus::kInvalidSetting},
};

IoStatus IoStatusOf(Status status) {
  for (const StatusRow& row : kStatusMap) {
    if (row.status == status) return row.io;
  }
  return IoStatus::kIoError;
}

uint32_t TimeoutOf(const Deadline& deadline) {
  return deadline.Infinite() ? kTimeoutInfinite : static_cast<uint32_t>(deadline.PollMilliseconds());
}

}  // namespace

std::unique_ptr<Transport> UsbtmcTransport::Open(const Resource& resource, const TransportOptions&,
                                                 IoStatus& status, std::string& detail) {
  return OpenWith(LinuxUsbtmcSystem(), resource, status, detail);
}

std::unique_ptr<Transport> UsbtmcTransport::OpenWith(UsbtmcSystem& system, const Resource& resource,
                                                     IoStatus& status, std::string& detail) {
  UsbtmcOptions options;
  options.vendorId = resource.vendorId;
  options.productId = resource.productId;
  options.serialNumber = resource.serialNumber;
  options.interfaceNumber = resource.usbInterface;
  std::unique_ptr<UsbtmcTransport> transport(new UsbtmcTransport(system));
  const Status opened = transport->m_device.Open(options);
  status = IoStatusOf(opened);
  if (opened != kSuccess) {
    detail = transport->m_device.LastError();
    return nullptr;
  }
  return transport;
}

IoStatus UsbtmcTransport::Result(Status status) {
  if (status < 0) m_detail = m_device.LastError();
  return IoStatusOf(status);
}

IoResult UsbtmcTransport::Read(std::span<uint8_t> out, const EndRule& rule, const Deadline& deadline) {
  m_device.SetTimeout(TimeoutOf(deadline));
  m_device.SetTermChar(rule.termChar);
  m_device.SetTermCharEnabled(rule.termCharEnabled);
  size_t received = 0;
  const IoStatus io = Result(m_device.Read(out, &received));
  return {io == IoStatus::kSuccess ? IoStatus::kEnd : io, received};
}

IoResult UsbtmcTransport::Write(std::span<const uint8_t> data, bool end, const Deadline& deadline) {
  m_device.SetTimeout(TimeoutOf(deadline));
  m_device.SetSendEnd(end);
  size_t written = 0;
  const IoStatus io = Result(m_device.Write(data, &written));
  return {io, written};
}

IoStatus UsbtmcTransport::Clear(const Deadline& deadline) {
  m_device.SetTimeout(TimeoutOf(deadline));
  return Result(m_device.Clear());
}

IoStatus UsbtmcTransport::ReadStatusByte(uint8_t& statusByte, const Deadline& deadline) {
  m_device.SetTimeout(TimeoutOf(deadline));
  return Result(m_device.ReadStatusByte(&statusByte));
}

IoStatus UsbtmcTransport::Trigger(const Deadline& deadline) {
  m_device.SetTimeout(TimeoutOf(deadline));
  return Result(m_device.Trigger());
}

}  // namespace visa

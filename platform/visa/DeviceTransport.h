// A Transport over a device class that speaks in VISA statuses and keeps its
// last failure in words (UsbtmcDevice, Vxi11Device). Each call hands the time
// left before its deadline to the device as the I/O timeout; the derived
// transport's table says which transport status each device status stands
// for, every other one being kIoError. Nothing is kept between reads.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "platform/visa/Transport.h"
#include "platform/visa/VisaStatus.h"

namespace visa {

// A device status and the transport status it stands for.
struct DeviceStatusRow {
  Status status;
  IoStatus io;
};

// The transport status of a device status in the table; kIoError when absent.
inline IoStatus IoStatusOf(Status status, std::span<const DeviceStatusRow> map) {
  for (const DeviceStatusRow& row : map) {
    if (row.status == status) return row.io;
  }
  return IoStatus::kIoError;
}

// The time left before the deadline as a device I/O timeout.
inline uint32_t DeviceTimeout(const Deadline& deadline) {
  return deadline.Infinite() ? kTimeoutInfinite : static_cast<uint32_t>(deadline.PollMilliseconds());
}

template <class Device>
class DeviceTransport : public Transport {
 public:
  [[nodiscard]] IoResult Read(std::span<uint8_t> out, const EndRule& rule,
                              const Deadline& deadline) override {
    m_device.SetTimeout(DeviceTimeout(deadline));
    m_device.SetTermChar(rule.termChar);
    m_device.SetTermCharEnabled(rule.termCharEnabled);
    size_t received = 0;
    const IoStatus io = Result(m_device.Read(out, &received));
    return {io == IoStatus::kSuccess ? IoStatus::kEnd : io, received};
  }
  [[nodiscard]] IoResult Write(std::span<const uint8_t> data, bool end, const Deadline& deadline) override {
    m_device.SetTimeout(DeviceTimeout(deadline));
    m_device.SetSendEnd(end);
    size_t written = 0;
    const IoStatus io = Result(m_device.Write(data, &written));
    return {io, written};
  }
  [[nodiscard]] IoStatus Clear(const Deadline& deadline) override {
    m_device.SetTimeout(DeviceTimeout(deadline));
    return Result(m_device.Clear());
  }
  [[nodiscard]] IoStatus DiscardInput() override { return IoStatus::kSuccess; }
  [[nodiscard]] IoStatus ReadStatusByte(uint8_t& statusByte, const Deadline& deadline) override {
    m_device.SetTimeout(DeviceTimeout(deadline));
    return Result(m_device.ReadStatusByte(&statusByte));
  }
  [[nodiscard]] IoStatus Trigger(const Deadline& deadline) override {
    m_device.SetTimeout(DeviceTimeout(deadline));
    return Result(m_device.Trigger());
  }

 protected:
  // statusMap outlives the transport (a table of the derived class).
  template <class... DeviceArgs>
  explicit DeviceTransport(std::span<const DeviceStatusRow> statusMap, DeviceArgs&&... deviceArgs)
      : m_device(std::forward<DeviceArgs>(deviceArgs)...), m_statusMap(statusMap) {}

  // The transport status of a device status; a failure takes the device's text.
  IoStatus Result(Status status) {
    if (status < 0) m_detail = m_device.LastError();
    return IoStatusOf(status, m_statusMap);
  }

  Device m_device;

 private:
  std::span<const DeviceStatusRow> m_statusMap;
};

}  // namespace visa

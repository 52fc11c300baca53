// USB INSTR resources as a Transport: the kernel USBTMC driver through
// UsbtmcDevice. Reads end on EOM, on the termination character while the
// read's rule enables it (the instrument must support TermChar), or on the
// count; a write's `end` sets EOM on its last transfer. Clear, status byte
// and trigger are the driver's ioctls; locks are the session's lock file.
#pragma once

#include <memory>
#include <string>

#include "platform/visa/ResourceName.h"
#include "platform/visa/Transport.h"
#include "platform/visa/Transports.h"
#include "platform/visa/UsbtmcDevice.h"

namespace visa {

class UsbtmcTransport final : public Transport {
 public:
  // Finds the device node through sysfs and opens it. On failure returns null
  // with a status (kNotFound, kAccessDenied ...) and a text.
  static std::unique_ptr<Transport> Open(const Resource& resource, const TransportOptions& options,
                                         IoStatus& status, std::string& detail);
  // The same over another system (tests).
  static std::unique_ptr<Transport> OpenWith(UsbtmcSystem& system, const Resource& resource, IoStatus& status,
                                             std::string& detail);

  [[nodiscard]] IoResult Read(std::span<uint8_t> out, const EndRule& rule, const Deadline& deadline) override;
  [[nodiscard]] IoResult Write(std::span<const uint8_t> data, bool end, const Deadline& deadline) override;
  [[nodiscard]] IoStatus Clear(const Deadline& deadline) override;
  // Nothing is kept between reads.
  void DiscardInput() override {}
  [[nodiscard]] IoStatus ReadStatusByte(uint8_t& statusByte, const Deadline& deadline) override;
  [[nodiscard]] IoStatus Trigger(const Deadline& deadline) override;

 private:
  explicit UsbtmcTransport(UsbtmcSystem& system) : m_device(system) {}
  IoStatus Result(Status status);

  UsbtmcDevice m_device;
};

}  // namespace visa

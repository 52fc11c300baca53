// USB INSTR resources as a Transport: the kernel USBTMC driver through
// UsbtmcDevice. Reads end on EOM, on the termination character while the
// read's rule enables it (the instrument must support TermChar), or on the
// count; a write's `end` sets EOM on its last transfer. Clear, status byte
// and trigger are the driver's ioctls; locks are the session's lock file.
#pragma once

#include <memory>
#include <string>

#include "platform/visa/DeviceTransport.h"
#include "platform/visa/ResourceName.h"
#include "platform/visa/Transports.h"
#include "platform/visa/UsbtmcDevice.h"

namespace visa {

class UsbtmcTransport final : public DeviceTransport<UsbtmcDevice> {
 public:
  // Finds the device node through sysfs and opens it. On failure returns null
  // with a status (kNotFound, kAccessDenied ...) and a text.
  static std::unique_ptr<Transport> Open(const Resource& resource, const TransportOptions& options,
                                         IoStatus& status, std::string& detail);
  // The same over another system (tests).
  static std::unique_ptr<Transport> OpenWith(UsbtmcSystem& system, const Resource& resource, IoStatus& status,
                                             std::string& detail);

 private:
  explicit UsbtmcTransport(UsbtmcSystem& system);
};

}  // namespace visa

// The transports a session can open, one row per resource kind. A kind
// without a transport answers with why (not implemented yet, or a library the
// platform lacks).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/visa/ResourceName.h"
#include "platform/visa/Transport.h"

namespace visa {

struct TransportOptions {
  Deadline openDeadline = Deadline::Never();  // connecting must finish by then
  SerialSettings serial;                      // ASRL line settings
};

// Opens the transport of the resource's kind. On failure returns null with a
// status other than kSuccess and a text in detail.
std::unique_ptr<Transport> OpenTransport(const Resource& resource, const TransportOptions& options,
                                         IoStatus& status, std::string& detail);

}  // namespace visa

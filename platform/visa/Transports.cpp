/*
 * Opens a transport for a resource by looking its kind up in a fixed table. The small adapters fit
 * the TCP socket and serial openers, which take a deadline or serial settings, to the common
 * signature that receives all the options.
 */
#include "platform/visa/Transports.h"

#include "platform/visa/SerialTransport.h"
#include "platform/visa/TcpSocketTransport.h"
#include "platform/visa/UsbtmcTransport.h"
#include "platform/visa/Vxi11Transport.h"

namespace visa {
namespace {

using OpenFunction = std::unique_ptr<Transport> (*)(const Resource&, const TransportOptions&, IoStatus&,
                                                    std::string&);

// Of the options, only the open deadline reaches the socket's connect.
std::unique_ptr<Transport> OpenTcpSocket(const Resource& resource, const TransportOptions& options,
                                         IoStatus& status, std::string& detail) {
  return TcpSocketTransport::Open(resource, options.openDeadline, status, detail);
}

std::unique_ptr<Transport> OpenSerial(const Resource& resource, const TransportOptions& options,
                                      IoStatus& status, std::string& detail) {
  return SerialTransport::Open(resource, options.serial, status, detail);
}

// One row per kind. A row without an opener carries the status and text that report the gap.
struct TransportRow {
  ResourceKind kind;
  OpenFunction open;  // null: no transport for this kind
  IoStatus missing;   // the status when there is none
  const char* why;
};

// The first row whose kind matches decides. GPIB is listed so that it reports kNoLibrary rather
// than kNotImplemented.
constexpr TransportRow kTransports[] = {
    {ResourceKind::kTcpipSocket, &OpenTcpSocket, IoStatus::kSuccess, nullptr},
    {ResourceKind::kAsrlInstr, &OpenSerial, IoStatus::kSuccess, nullptr},
    {ResourceKind::kTcpipInstr, &Vxi11Transport::Open, IoStatus::kSuccess, nullptr},
    {ResourceKind::kUsbInstr, &UsbtmcTransport::Open, IoStatus::kSuccess, nullptr},
    {ResourceKind::kGpibInstr, nullptr, IoStatus::kNoLibrary,
     "GPIB resources are not supported: this platform has no GPIB library"},
};

}  // namespace

std::unique_ptr<Transport> OpenTransport(const Resource& resource, const TransportOptions& options,
                                         IoStatus& status, std::string& detail) {
  for (const TransportRow& row : kTransports) {
    if (row.kind != resource.kind) continue;
    // The opener sets status and detail itself, on success or failure.
    if (row.open) return row.open(resource, options, status, detail);
    status = row.missing;
    detail = row.why;
    return nullptr;
  }
  // A kind that appears in no row ends here.
  status = IoStatus::kNotImplemented;
  detail = "this kind of resource has no transport";
  return nullptr;
}

}  // namespace visa

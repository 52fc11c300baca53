/*
 * Adapts UsbtmcDevice to Transport through DeviceTransport, with kStatusMap translating device
 * statuses into IoStatus. Open uses the current UsbtmcSystem. OpenWith builds the options from the
 * resource and opens the device, returning null with the mapped status and the device's text on
 * failure.
 */
#include "platform/visa/UsbtmcTransport.h"

namespace visa {
namespace {

// What UsbtmcDevice returns; every other failure is kIoError.
constexpr DeviceStatusRow kStatusMap[] = {
    {kSuccess, IoStatus::kSuccess},
    {kSuccessTermChar, IoStatus::kTermChar},
    {kSuccessMaxCount, IoStatus::kCountReached},
    {kErrorTimeout, IoStatus::kTimeout},
    {kErrorResourceNotFound, IoStatus::kNotFound},
    {kErrorNoPermission, IoStatus::kAccessDenied},
    {kErrorConnectionLost, IoStatus::kConnectionLost},
    {kErrorUnsupportedAttributeState, IoStatus::kInvalidSetting},
};

}  // namespace

UsbtmcTransport::UsbtmcTransport(UsbtmcSystem& system) : DeviceTransport(kStatusMap, system) {}

std::unique_ptr<Transport> UsbtmcTransport::Open(const Resource& resource, const TransportOptions&,
                                                 IoStatus& status, std::string& detail) {
  return OpenWith(CurrentUsbtmcSystem(), resource, status, detail);
}

std::unique_ptr<Transport> UsbtmcTransport::OpenWith(UsbtmcSystem& system, const Resource& resource,
                                                     IoStatus& status, std::string& detail) {
  UsbtmcOptions options;
  options.vendorId = resource.vendorId;
  options.productId = resource.productId;
  options.serialNumber = resource.serialNumber;
  // An unset interface in the resource stays unset, so the lowest matching interface is chosen.
  options.interfaceNumber = resource.usbInterface;
  // Uses plain new because the constructor is private.
  std::unique_ptr<UsbtmcTransport> transport(new UsbtmcTransport(system));
  const Status opened = transport->m_device.Open(options);
  // Set on success too, so a successful open reports kSuccess.
  status = IoStatusOf(opened, kStatusMap);
  if (opened != kSuccess) {
    detail = transport->m_device.LastError();
    return nullptr;
  }
  return transport;
}

}  // namespace visa

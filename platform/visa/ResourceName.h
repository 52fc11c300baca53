// VISA resource strings: parsing, validation and the canonical form.
//
//   TCPIP[board]::host::port::SOCKET
//   TCPIP[board]::host[::device][::INSTR]          (device defaults to inst0)
//   ASRL[board][::INSTR]                           (ASRLn is /dev/ttyS(n-1))
//   ASRL/dev/...::INSTR                            (a device path)
//   USB[board]::vendor::product::serial[::interface][::INSTR]
//   GPIB[board]::primary[::secondary][::INSTR]
//
// Keywords and hexadecimal digits are case-insensitive, the board number is
// optional (0), host names are folded to lower case, device paths and USB
// serial numbers keep their case. Host names are DNS names or IPv4 addresses;
// an IPv6 address stands in brackets ("[::1]"). Anything else, text longer
// than kMaxResourceLength, control characters, NULs or bytes outside ASCII
// fail with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace visa {

inline constexpr size_t kMaxResourceLength = 512;

enum class ResourceKind : uint8_t {
  kTcpipSocket,
  kTcpipInstr,  // VXI-11
  kAsrlInstr,
  kUsbInstr,  // USBTMC
  kGpibInstr,
};

struct Resource {
  ResourceKind kind = ResourceKind::kTcpipSocket;
  uint16_t board = 0;
  // TCPIP
  std::string host;        // lower case; an IPv6 address without brackets
  uint16_t port = 0;       // SOCKET only
  std::string deviceName;  // INSTR only, "inst0" by default
  // ASRL
  std::string devicePath;  // the serial device
  // USB
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string serialNumber;
  std::optional<uint8_t> usbInterface;
  // GPIB
  uint8_t primaryAddress = 0;
  std::optional<uint8_t> secondaryAddress;

  // The one spelling of this resource: upper-case keywords, explicit board
  // number, lower-case host, "0x%04X" USB identifiers.
  std::string Canonical() const;
  // VISA interface type (VI_INTF_TCPIP ...).
  uint16_t InterfaceType() const;
  // "SOCKET" or "INSTR".
  std::string_view ResourceClass() const;
  // Interface name and board, "TCPIP0", "ASRL1", "USB0", "GPIB0".
  std::string InterfaceName() const;
};

struct ParseResult {
  std::optional<Resource> resource;
  std::string error;  // why the text is not a resource string, when resource is empty
};

ParseResult ParseResource(std::string_view text);

}  // namespace visa

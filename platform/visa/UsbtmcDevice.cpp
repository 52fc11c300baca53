/*
 * Finds a USBTMC instrument's /dev node by walking sysfs through UsbtmcSystem, then talks to it
 * with read, write and the usbtmc ioctls. UsbtmcDevice keeps the wanted timeout, termination
 * character and END setting. It also keeps optional copies of what the driver was last given, and
 * ApplyTimeout, ApplyTermChar and ApplySendEnd send an ioctl only when the two differ. Write and
 * Read each start a clock, and DriverTimeout gives every system call the time left, so an
 * operation of several transfers keeps one deadline. Every failure passes through Fail, which
 * stores the text for LastError.
 */
#include "platform/visa/UsbtmcDevice.h"

#include <linux/usb/tmc.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/os/Text.h"

namespace visa {
namespace {

// bmTransferAttributes of the last DEV_DEP_MSG_IN (USBTMC 1.0, table 9).
constexpr uint8_t kAttributeEom = 0x01;
constexpr uint8_t kAttributeTermChar = 0x02;

// Reads a sysfs attribute and parses it as hexadecimal after trimming spaces, so "1234\n" gives
// 0x1234. A missing file, an empty text or any trailing character that is not a hex digit gives
// nullopt.
std::optional<uint32_t> HexAttribute(UsbtmcSystem& system, const std::string& path) {
  const std::optional<std::string> text = system.ReadAttribute(path);
  if (!text) return std::nullopt;
  const std::string_view digits = os::TrimSpace(*text);
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

// "usbtmc" and a number, nothing else: the only names turned into /dev paths.
std::optional<uint32_t> NodeNumber(std::string_view name) {
  constexpr std::string_view kPrefix = "usbtmc";
  // Requires one to six digits after the prefix, so "usbtmc" alone and anything past
  // "usbtmc999999" are refused; six digits always fit in uint32_t.
  if (name.size() <= kPrefix.size() || name.size() > kPrefix.size() + 6 ||
      name.substr(0, kPrefix.size()) != kPrefix) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(kPrefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  uint32_t number = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return number;
}

// Writes "0x" and four upper-case digits, most significant nibble first, so 0x1AB gives "0x01AB";
// only the first 6 of the 8 chars are returned.
std::string Hex4(uint16_t value) {
  char text[8] = "0x";
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < 4; ++i) text[2 + i] = kDigits[(value >> (12 - 4 * i)) & 0xF];
  return std::string(text, 6);
}

// The driver refuses values below kUsbtmcMinTimeoutMs, so a 20 ms share of a deadline is sent as
// 100 ms.
uint32_t ClampDriverTimeout(uint32_t ms) {
  return std::clamp(ms, kUsbtmcMinTimeoutMs, kUsbtmcLongestTimeoutMs);
}

}  // namespace

Status FindUsbtmcNode(UsbtmcSystem& system, const UsbtmcOptions& options, std::string* node,
                      std::string* error) {
  struct Candidate {
    uint32_t interfaceNumber;
    uint32_t nodeNumber;
    std::string name;
  };
  std::optional<Candidate> best;
  // Counts every usbtmcN node whatever its ids, so the error can tell "no USBTMC device at all"
  // from "none of them matches".
  size_t seen = 0;
  for (const std::string& name : system.ListDirectory(kUsbmiscClassPath)) {
    const std::optional<uint32_t> number = NodeNumber(name);
    if (!number) continue;
    ++seen;
    // The node's device link is the USB interface; idVendor, idProduct and serial are read from
    // its parent directory, bInterfaceNumber from the interface itself.
    const std::string interfacePath = std::string(kUsbmiscClassPath) + "/" + name + "/device";
    const std::optional<uint32_t> vendor = HexAttribute(system, interfacePath + "/../idVendor");
    const std::optional<uint32_t> product = HexAttribute(system, interfacePath + "/../idProduct");
    const std::optional<uint32_t> interface = HexAttribute(system, interfacePath + "/bInterfaceNumber");
    // A missing or unparsable id is nullopt, which never equals a wanted id. A node without an
    // interface number is dropped even when no interface was asked for.
    if (vendor != options.vendorId || product != options.productId || !interface) continue;
    if (options.interfaceNumber && *interface != *options.interfaceNumber) continue;
    const std::optional<std::string> serial = system.ReadAttribute(interfacePath + "/../serial");
    // A node without a serial attribute never matches. Otherwise the serial is trimmed and
    // compared ignoring ASCII case against the wanted one.
    if (!serial || !os::EqualsNoCase(os::TrimSpace(*serial), options.serialNumber)) continue;
    const Candidate candidate{*interface, *number, name};
    // Of several matches, the lowest interface number wins, then the lowest node number, so
    // directory order does not matter. For example, interface 1 on usbtmc0 and interface 0 on
    // usbtmc3 gives usbtmc3.
    if (!best || std::pair(candidate.interfaceNumber, candidate.nodeNumber) <
                     std::pair(best->interfaceNumber, best->nodeNumber)) {
      best = candidate;
    }
  }
  if (best) {
    *node = "/dev/" + best->name;
    return kSuccess;
  }
  // Spells the wanted device in resource-name order, e.g. "USB device 0x1234::0x5678::ABC::0" when
  // interface 0 was given.
  std::string wanted =
      "USB device " + Hex4(options.vendorId) + "::" + Hex4(options.productId) + "::" + options.serialNumber;
  if (options.interfaceNumber) wanted += "::" + std::to_string(*options.interfaceNumber);
  *error = seen == 0 ? "no USBTMC device is present (" + wanted +
                           " wanted); is the instrument connected and the usbtmc kernel module loaded?"
                     : "no USBTMC device matches " + wanted +
                           " (USBTMC devices present: " + std::to_string(seen) + ")";
  return kErrorResourceNotFound;
}

// All failure paths of this class end here, so LastError describes the latest failed call; a
// success leaves the old text in place.
Status UsbtmcDevice::Fail(Status status, std::string text) {
  m_lastError = std::move(text);
  return status;
}

Status UsbtmcDevice::SystemFailure(const char* operation, int error) {
  Status status = kErrorIo;
  // ETIMEDOUT maps to a timeout, ENODEV and ESHUTDOWN to a lost connection and ENOMEM to an
  // allocation failure. Any other errno is a general I/O error.
  switch (error) {
    case ETIMEDOUT:
      status = kErrorTimeout;
      break;
    case ENODEV:
    case ESHUTDOWN:
      status = kErrorConnectionLost;
      break;
    case ENOMEM:
      status = kErrorAlloc;
      break;
    default:
      break;
  }
  return Fail(status, std::string(operation) + " on " + m_node + " failed: " + os::ErrnoText(error));
}

Status UsbtmcDevice::CheckOpen(const char* operation) {
  if (m_fd >= 0) return kSuccess;
  // Reached before any Open, after Close, or after a failed Open, because each of these leaves
  // m_fd at -1.
  return Fail(kErrorConnectionLost, std::string(operation) + ": the USBTMC device is not open");
}

void UsbtmcDevice::Close() {
  if (m_fd >= 0) m_system.Close(m_fd);
  // Resetting to -1 makes a second Close, or the destructor after an explicit Close, do nothing.
  m_fd = -1;
}

Status UsbtmcDevice::Open(const UsbtmcOptions& options) {
  // Closing first means that a failed reopen leaves the device closed, not still on the old node.
  Close();
  std::string node;
  std::string error;
  if (const Status status = FindUsbtmcNode(m_system, options, &node, &error); status != kSuccess) {
    return Fail(status, error);
  }
  // Set before opening because SystemFailure names m_node in its text.
  m_node = node;
  const int fd = m_system.Open(node);
  if (fd < 0) {
    // UsbtmcSystem::Open returns -errno, so negating the result gives the code back.
    const int code = -fd;
    if (code == EACCES || code == EPERM) {
      return Fail(kErrorNoPermission,
                  "cannot open " + node + ": permission denied; the user needs read and write access to " +
                      node + ", for example through a udev rule or membership in its group");
    }
    if (code == ENOENT || code == ENXIO || code == ENODEV) {
      return Fail(kErrorResourceNotFound, "cannot open " + node + ": " + os::ErrnoText(code));
    }
    return SystemFailure("open", code);
  }
  m_fd = fd;
  m_timeoutMs = options.ioTimeoutMs;
  // A new descriptor starts with driver settings this object never sent. The cache is therefore
  // cleared, so each setting is sent again before its first use, and message attributes are probed
  // again.
  m_driverTimeoutMs.reset();
  m_driverTermChar.reset();
  m_driverEom.reset();
  m_messageAttributes = true;
  return kSuccess;
}

bool UsbtmcDevice::DriverTimeout(std::chrono::steady_clock::time_point start, bool first,
                                 uint32_t* ms) const {
  // An infinite timeout gives every call the driver's longest timeout and never runs out.
  if (m_timeoutMs == kTimeoutInfinite) {
    *ms = kUsbtmcLongestTimeoutMs;
    return true;
  }
  // The first call gets the whole timeout; later calls get what is left of it.
  if (first) {
    *ms = ClampDriverTimeout(m_timeoutMs);
    return true;
  }
  // With 2000 ms and 1500 ms already spent the call gets 500 ms; with 1950 ms spent it gets 50,
  // which the clamp raises to 100. Once the time spent reaches the timeout the result is false.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (elapsed >= static_cast<int64_t>(m_timeoutMs)) return false;
  *ms = ClampDriverTimeout(m_timeoutMs - static_cast<uint32_t>(elapsed));
  return true;
}

Status UsbtmcDevice::ApplyTimeout(uint32_t ms) {
  // The cache is updated only after the ioctl succeeds, so a failed attempt is tried again on the
  // next call.
  if (m_driverTimeoutMs == ms) return kSuccess;
  uint32_t value = ms;
  if (const int rc = m_system.Ioctl(m_fd, USBTMC_IOCTL_SET_TIMEOUT, &value); rc < 0) {
    return SystemFailure("setting the timeout", -rc);
  }
  m_driverTimeoutMs = ms;
  return kSuccess;
}

Status UsbtmcDevice::ApplyTermChar() {
  // The character and its enable flag are cached as one pair, so a change to either sends both
  // again.
  const std::pair wanted(m_termChar, m_termCharEnabled);
  if (m_driverTermChar == wanted) return kSuccess;
  usbtmc_termchar value{m_termChar, static_cast<__u8>(m_termCharEnabled ? 1 : 0)};
  if (const int rc = m_system.Ioctl(m_fd, USBTMC_IOCTL_CONFIG_TERMCHAR, &value); rc < 0) {
    // EINVAL while enabling becomes an unsupported setting with a text about the TermChar
    // capability; EINVAL while disabling falls through to a plain system failure.
    if (rc == -EINVAL && m_termCharEnabled) {
      return Fail(
          kErrorUnsupportedAttributeState,
          m_node +
              " cannot end reads at a termination character (the instrument lacks the TermChar capability)");
    }
    return SystemFailure("setting the termination character", -rc);
  }
  m_driverTermChar = wanted;
  return kSuccess;
}

Status UsbtmcDevice::ApplySendEnd() {
  if (m_driverEom == m_sendEnd) return kSuccess;
  uint8_t value = m_sendEnd ? 1 : 0;
  if (const int rc = m_system.Ioctl(m_fd, USBTMC_IOCTL_EOM_ENABLE, &value); rc < 0) {
    // ENOTTY or EINVAL means that the driver has no EOM switch. Wanting END is then already met
    // and is cached as set; only wanting no END fails.
    if (rc != -ENOTTY && rc != -EINVAL) return SystemFailure("setting END on writes", -rc);
    // A driver without the switch ends every write with EOM.
    if (!m_sendEnd) {
      return Fail(kErrorUnsupportedAttributeState, "the kernel's usbtmc driver cannot write to " + m_node +
                                                       " without END; it has no EOM switch");
    }
  }
  m_driverEom = m_sendEnd;
  return kSuccess;
}

Status UsbtmcDevice::Write(std::span<const uint8_t> data, size_t* written) {
  *written = 0;
  if (const Status status = CheckOpen("write"); status != kSuccess) return status;
  // Returns before any ioctl, so an empty write sends nothing even with END on.
  if (data.empty()) return kSuccess;
  // END holds for the whole message, so it is applied once, while the timeout is worked out again
  // for each write call.
  if (const Status status = ApplySendEnd(); status != kSuccess) return status;
  const auto start = std::chrono::steady_clock::now();
  for (bool first = true; *written < data.size(); first = false) {
    uint32_t timeout = 0;
    if (!DriverTimeout(start, first, &timeout)) {
      return Fail(kErrorTimeout,
                  "write on " + m_node + ": timeout after " + std::to_string(*written) + " bytes");
    }
    if (const Status status = ApplyTimeout(timeout); status != kSuccess) return status;
    const ssize_t n = m_system.Write(m_fd, data.data() + *written, data.size() - *written);
    if (n < 0) return SystemFailure("write", static_cast<int>(-n));
    // A write that takes zero bytes is reported as an I/O failure, because the loop would
    // otherwise repeat without progress.
    if (n == 0) return Fail(kErrorIo, "write on " + m_node + ": the driver took no data");
    *written += std::min(static_cast<size_t>(n), data.size() - *written);
  }
  return kSuccess;
}

Status UsbtmcDevice::Read(std::span<uint8_t> buffer, size_t* received) {
  *received = 0;
  if (const Status status = CheckOpen("read"); status != kSuccess) return status;
  // An empty buffer is full at once, so the read reports the count reached without a system call.
  if (buffer.empty()) return kSuccessMaxCount;
  if (const Status status = ApplyTermChar(); status != kSuccess) return status;
  const auto start = std::chrono::steady_clock::now();
  for (bool first = true;; first = false) {
    uint32_t timeout = 0;
    if (!DriverTimeout(start, first, &timeout)) {
      return Fail(kErrorTimeout,
                  "read on " + m_node + ": timeout after " + std::to_string(*received) + " bytes");
    }
    if (const Status status = ApplyTimeout(timeout); status != kSuccess) return status;
    const ssize_t n = m_system.Read(m_fd, buffer.data() + *received, buffer.size() - *received);
    if (n < 0) return SystemFailure("read", static_cast<int>(-n));
    *received += std::min(static_cast<size_t>(n), buffer.size() - *received);
    // When the driver reports the last transfer's attributes, TermChar ends the read only while it
    // is enabled, and EOM ends the message. Without either, a full buffer ends the read; otherwise
    // the loop reads more into the rest of the buffer, e.g. 488 more bytes after 512 of 1000.
    if (m_messageAttributes) {
      uint8_t attributes = 0;
      const int rc = m_system.Ioctl(m_fd, USBTMC_IOCTL_MSG_IN_ATTR, &attributes);
      if (rc == 0) {
        if ((attributes & kAttributeTermChar) != 0 && m_termCharEnabled) return kSuccessTermChar;
        if ((attributes & kAttributeEom) != 0) return kSuccess;
        if (*received == buffer.size()) return kSuccessMaxCount;
        continue;  // the transfer ended early without EOM: the message goes on
      }
      // ENOTTY or EINVAL means that the driver lacks this ioctl. That is remembered, so later
      // reads go straight to the fallback below.
      if (rc != -ENOTTY && rc != -EINVAL) return SystemFailure("reading the message attributes", -rc);
      m_messageAttributes = false;
    }
    // A driver without message attributes ends a read short only at the end
    // of a message; a full buffer cannot tell the end from the count.
    if (*received == buffer.size()) return kSuccessMaxCount;
    // Without attributes, the termination character can only be recognised as the last byte of
    // what came.
    if (m_termCharEnabled && *received > 0 && buffer[*received - 1] == m_termChar) return kSuccessTermChar;
    return kSuccess;
  }
}

Status UsbtmcDevice::SimpleIoctl(const char* operation, unsigned long request, void* argument) {
  if (const Status status = CheckOpen(operation); status != kSuccess) return status;
  uint32_t timeout = 0;
  (void)DriverTimeout(std::chrono::steady_clock::now(), true, &timeout);
  if (const Status status = ApplyTimeout(timeout); status != kSuccess) return status;
  if (const int rc = m_system.Ioctl(m_fd, request, argument); rc < 0) return SystemFailure(operation, -rc);
  return kSuccess;
}

Status UsbtmcDevice::ReadStatusByte(uint8_t* statusByte) {
  unsigned char value = 0;
  const Status status = SimpleIoctl("reading the status byte", USBTMC488_IOCTL_READ_STB, &value);
  // *statusByte is written only on success, so on failure the caller's value stays as it was.
  if (status == kSuccess) *statusByte = value;
  return status;
}

Status UsbtmcDevice::Trigger() {
  return SimpleIoctl("trigger", USBTMC488_IOCTL_TRIGGER, nullptr);
}

Status UsbtmcDevice::Clear() {
  return SimpleIoctl("device clear", USBTMC_IOCTL_CLEAR, nullptr);
}

}  // namespace visa

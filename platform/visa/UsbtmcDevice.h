// A USBTMC / USB488 instrument through the Linux kernel driver: the device
// node /dev/usbtmcN is found through sysfs by vendor id, product id, serial
// number and (optionally) interface number, and spoken to with read(),
// write() and the ioctls of <linux/usb/tmc.h>.
//
// Settings (timeout, termination character, END on writes) are kept here and
// handed to the driver before the next operation that needs them, only when
// they changed. The driver's timeout is per USB transfer; an operation that
// takes several system calls gives each the time left of its own deadline.
//
// One thread at a time uses a device.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/visa/UsbtmcSystem.h"
#include "platform/visa/VisaStatus.h"

namespace visa {

inline constexpr const char* kUsbmiscClassPath = "/sys/class/usbmisc";

// The driver refuses timeouts under 100 ms; an infinite timeout is the
// largest it takes safely.
inline constexpr uint32_t kUsbtmcMinTimeoutMs = 100;
inline constexpr uint32_t kUsbtmcLongestTimeoutMs = 0x7FFFFFFF;

struct UsbtmcOptions {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string serialNumber;                // compared without regard to ASCII case
  std::optional<uint8_t> interfaceNumber;  // the lowest USBTMC interface when unset
  uint32_t ioTimeoutMs = 2000;             // kTimeoutInfinite waits for ever
};

// Finds the device node ("/dev/usbtmc3") of the device that the options name.
// No such device is kErrorResourceNotFound, with a text that says whether any
// USBTMC device was seen at all.
[[nodiscard]] Status FindUsbtmcNode(UsbtmcSystem& system, const UsbtmcOptions& options, std::string* node,
                                    std::string* error);

class UsbtmcDevice {
 public:
  explicit UsbtmcDevice(UsbtmcSystem& system = LinuxUsbtmcSystem()) : m_system(system) {}
  ~UsbtmcDevice() { Close(); }
  UsbtmcDevice(const UsbtmcDevice&) = delete;
  UsbtmcDevice& operator=(const UsbtmcDevice&) = delete;

  // Finds and opens the device node. Without read/write permission on it the
  // status is kErrorNoPermission and the text says what access is needed.
  [[nodiscard]] Status Open(const UsbtmcOptions& options);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }
  const std::string& NodePath() const { return m_node; }

  void SetTimeout(uint32_t ms) { m_timeoutMs = ms; }
  uint32_t Timeout() const { return m_timeoutMs; }
  void SetTermChar(uint8_t termChar) { m_termChar = termChar; }
  void SetTermCharEnabled(bool enabled) { m_termCharEnabled = enabled; }
  void SetSendEnd(bool enabled) { m_sendEnd = enabled; }

  // Writes all of `data` as one message; its last transfer carries EOM while
  // send-END is on. An empty write sends nothing. *written counts the bytes
  // the driver took, also on failure.
  [[nodiscard]] Status Write(std::span<const uint8_t> data, size_t* written);
  // Reads until EOM (kSuccess), the termination character while it is
  // enabled (kSuccessTermChar) or a full buffer (kSuccessMaxCount). A message
  // that ends exactly at the count ends with its EOM.
  [[nodiscard]] Status Read(std::span<uint8_t> buffer, size_t* received);
  [[nodiscard]] Status ReadStatusByte(uint8_t* statusByte);
  [[nodiscard]] Status Trigger();
  [[nodiscard]] Status Clear();

  // The text of the last failure.
  const std::string& LastError() const { return m_lastError; }

 private:
  [[nodiscard]] Status Fail(Status status, std::string text);
  [[nodiscard]] Status SystemFailure(const char* operation, int error);
  [[nodiscard]] Status CheckOpen(const char* operation);
  [[nodiscard]] Status ApplyTimeout(uint32_t ms);
  [[nodiscard]] Status ApplyTermChar();
  [[nodiscard]] Status ApplySendEnd();
  [[nodiscard]] Status SimpleIoctl(const char* operation, unsigned long request, void* argument);
  // The driver timeout for the next system call of an operation that began at
  // `start`; false once the operation's time is up.
  bool DriverTimeout(std::chrono::steady_clock::time_point start, bool first, uint32_t* ms) const;

  UsbtmcSystem& m_system;
  int m_fd = -1;
  std::string m_node;
  uint32_t m_timeoutMs = 2000;
  uint8_t m_termChar = '\n';
  bool m_termCharEnabled = false;
  bool m_sendEnd = true;
  // What the driver has now; unset until handed over.
  std::optional<uint32_t> m_driverTimeoutMs;
  std::optional<std::pair<uint8_t, bool>> m_driverTermChar;
  std::optional<bool> m_driverEom;
  bool m_messageAttributes = true;  // the driver reports EOM and TermChar of the last read
  std::string m_lastError;
};

}  // namespace visa

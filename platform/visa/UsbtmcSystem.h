// The system calls of the USBTMC link (device node I/O, ioctls and the sysfs
// walk that finds the node), behind one interface so that its logic is
// tested without a device. Failures come back as -errno, never through errno.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace visa {

class UsbtmcSystem {
 public:
  virtual ~UsbtmcSystem() = default;

  // The entries of a directory without "." and ".."; empty when it cannot be read.
  virtual std::vector<std::string> ListDirectory(const std::string& path) = 0;
  // A sysfs attribute (at most kMaxAttributeBytes); nullopt when it cannot be read.
  virtual std::optional<std::string> ReadAttribute(const std::string& path) = 0;
  // Opens a device node for reading and writing: a descriptor or -errno.
  virtual int Open(const std::string& path) = 0;
  virtual void Close(int fd) = 0;
  // Bytes moved or -errno.
  virtual ssize_t Read(int fd, void* buffer, size_t count) = 0;
  virtual ssize_t Write(int fd, const void* data, size_t count) = 0;
  // 0 or -errno.
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;

  static constexpr size_t kMaxAttributeBytes = 256;
};

// The real system calls.
UsbtmcSystem& LinuxUsbtmcSystem();
// The system that USB resources are opened with: the real one unless a test
// put another in place with UseUsbtmcSystem (null puts the real one back).
UsbtmcSystem& CurrentUsbtmcSystem();
void UseUsbtmcSystem(UsbtmcSystem* system);

}  // namespace visa

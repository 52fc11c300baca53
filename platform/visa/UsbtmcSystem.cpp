/*
 * Implements UsbtmcSystem with POSIX calls and holds an atomic, replaceable pointer to the system
 * that USB resources are opened with. Each descriptor call retries on EINTR and returns -errno, so
 * callers never read errno.
 */
#include "platform/visa/UsbtmcSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/os/AtLoad.h"

namespace visa {
namespace {

class LinuxSystem final : public UsbtmcSystem {
 public:
  std::vector<std::string> ListDirectory(const std::string& path) override {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    // An unreadable directory gives an empty list, which FindUsbtmcNode reports as no USBTMC
    // device present.
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }

  std::optional<std::string> ReadAttribute(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[kMaxAttributeBytes];
    ssize_t n = 0;
    do {
      // A single read of at most kMaxAttributeBytes; a longer attribute is cut at that size.
      n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }

  int Open(const std::string& path) override {
    // O_NOCTTY keeps the node from becoming a controlling terminal, and O_CLOEXEC keeps the
    // descriptor out of exec'd programs.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    return fd >= 0 ? fd : -errno;
  }

  void Close(int fd) override { ::close(fd); }

  ssize_t Read(int fd, void* buffer, size_t count) override {
    ssize_t n = 0;
    do {
      n = ::read(fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    return n >= 0 ? n : -errno;
  }

  ssize_t Write(int fd, const void* data, size_t count) override {
    ssize_t n = 0;
    do {
      n = ::write(fd, data, count);
    } while (n < 0 && errno == EINTR);
    return n >= 0 ? n : -errno;
  }

  int Ioctl(int fd, unsigned long request, void* argument) override {
    int rc = 0;
    do {
      rc = ::ioctl(fd, request, argument);
    } while (rc < 0 && errno == EINTR);
    // Any non-negative result becomes 0, as the interface promises.
    return rc >= 0 ? 0 : -errno;
  }
};

}  // namespace

UsbtmcSystem& LinuxUsbtmcSystem() {
  return os::AtLoad<LinuxSystem>::Get();
}

namespace {
std::atomic<UsbtmcSystem*> g_usbtmcSystem{nullptr};
}  // namespace

UsbtmcSystem& CurrentUsbtmcSystem() {
  UsbtmcSystem* system = g_usbtmcSystem.load();
  // While the pointer is null, the real system is used.
  return system ? *system : LinuxUsbtmcSystem();
}

void UseUsbtmcSystem(UsbtmcSystem* system) {
  g_usbtmcSystem.store(system);
}

}  // namespace visa

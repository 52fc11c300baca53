#include "platform/os/ModulePath.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include "platform/os/Path.h"

namespace os {
namespace {

std::string ProgramPath() {
  std::string buffer(kMaxPath + 1, '\0');
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

}  // namespace

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return {};
  // The program's own entry has an empty name.
  if (!map || !map->l_name || map->l_name[0] == '\0') return ProgramPath();
  return AbsolutePath(map->l_name);
}

std::string ModulePath() {
  static const char kAnchor = 0;
  return ModulePathOf(&kAnchor);
}

bool HoldModuleOf(const void* address) noexcept {
  Dl_info info{};
  link_map* map = nullptr;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return false;
  if (!map || !map->l_name || map->l_name[0] == '\0') return false;
  // The name the loader keeps for it matches without a look at the file.
  if (dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD) != nullptr) return true;
  (void)dlerror();  // leaves no stale text for the next caller of dlerror
  return false;
}

}  // namespace os

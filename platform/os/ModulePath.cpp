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

const void* LoadedModuleSymbol(const std::string& path, const char* name) noexcept {
  void* const module = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!module) {
    (void)dlerror();  // leaves no stale text for the next caller of dlerror
    return nullptr;
  }
  const void* const symbol = dlsym(module, name);
  (void)dlerror();
  // Gives back the reference that RTLD_NOLOAD took; the module keeps the
  // references that loaded it.
  (void)dlclose(module);
  return symbol;
}

}  // namespace os

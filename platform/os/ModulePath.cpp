#include "platform/os/ModulePath.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>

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

// The file mapped at address, as the kernel names it: "" when none is, or
// when it was deleted since.
std::string MappedFile(const void* address) {
  std::ifstream maps("/proc/self/maps");
  const auto at = reinterpret_cast<uintptr_t>(address);
  for (std::string line; std::getline(maps, line);) {
    // "start-end perms offset dev inode   path"
    uintptr_t start = 0, end = 0;
    const char* const text = line.c_str();
    const char* const last = text + line.size();
    auto [dash, startError] = std::from_chars(text, last, start, 16);
    if (startError != std::errc() || dash == last || *dash != '-') continue;
    const auto [afterEnd, endError] = std::from_chars(dash + 1, last, end, 16);
    if (endError != std::errc() || at < start || at >= end) continue;
    const size_t slash = line.find('/', static_cast<size_t>(afterEnd - text));
    if (slash == std::string::npos || line.ends_with(" (deleted)")) return {};
    return line.substr(slash);
  }
  return {};
}

}  // namespace

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return {};
  // The program's own entry has an empty name.
  if (!map || !map->l_name || map->l_name[0] == '\0') return ProgramPath();
  if (map->l_name[0] == '/') return AbsolutePath(map->l_name);
  // Found by a relative name (a relative folder of LD_LIBRARY_PATH), which
  // the current folder no longer reaches once the program changed folder:
  // the file mapped there, by the kernel's absolute name.
  if (std::string mapped = MappedFile(info.dli_fbase); !mapped.empty()) return mapped;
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

/*
 * Returns one named string of the version block this module carries, but only for a path that
 * names the module's own file, compared by device and inode. Without a strong definition of
 * ModuleVersionData, the weak one here gives null, and every lookup of an existing file fails with
 * kResourceNotFound.
 */
#include "platform/os/VersionInfo.h"

#include <sys/stat.h>

#include "platform/os/ModulePath.h"

namespace os {

__attribute__((weak)) const VersionInfo* ModuleVersionData() noexcept {
  return nullptr;
}

Status GetFileVersionString(const std::string& path, std::string_view name, std::string* out) {
  // The output is cleared first, so each failure leaves it empty.
  out->clear();
  struct stat wanted {};
  if (path.empty() || stat(path.c_str(), &wanted) != 0)
    return {Error::kFileNotFound, "'" + path + "' does not exist"};
  const std::string own = ModulePath();
  struct stat mine {};
  const VersionInfo* info = ModuleVersionData();
  // The same file, whatever link or spelling reached it.
  if (!info || own.empty() || stat(own.c_str(), &mine) != 0 || mine.st_dev != wanted.st_dev ||
      mine.st_ino != wanted.st_ino)
    return {Error::kResourceNotFound, "'" + path + "' has no version information"};
  for (const VersionString& entry : info->strings) {
    if (entry.name == name) {
      out->assign(entry.value);
      return {};
    }
  }
  return {Error::kResourceNotFound,
          "the version information of '" + path + "' has no string '" + std::string(name) + "'"};
}

}  // namespace os

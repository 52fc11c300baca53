// The version information of a module (the version resource substitute).
//
// A module gives its version block as data by defining ModuleVersionData();
// where no module defines it (a test program), the module has none.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/os/Status.h"

namespace os {

struct VersionString {
  std::string_view name;  // "CompanyName", "FileVersion", ...
  std::string_view value;
};

struct VersionInfo {
  uint16_t fileVersion[4];  // 1.3.4.0 is {1, 3, 4, 0}
  uint16_t productVersion[4];
  uint16_t language;  // the one translation of the string table
  uint16_t codePage;
  std::span<const VersionString> strings;
};

// Defined by the module that has version information (module/ in
// libtvorx4n.so); the fallback gives null.
const VersionInfo* ModuleVersionData() noexcept;

// A string of the version information of the module file at path (the module
// that holds this code is the only one whose version information is known).
// kResourceNotFound when the file has no version information or lacks the
// string, kFileNotFound when there is no such file.
[[nodiscard]] Status GetFileVersionString(const std::string& path, std::string_view name, std::string* out);

}  // namespace os

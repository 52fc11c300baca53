// A registry folder of a benchmark run's own (ORX_REGISTRY_DIR), in which the
// run registers libtvorx4n.so as an installed client's set-up does; removed
// when the run ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace callbench {

struct TempRegistry {
  // prefix: the folder name's start, "orx-call-bench" say.
  explicit TempRegistry(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return;
    folder = pattern;
    ::setenv("ORX_REGISTRY_DIR", folder.c_str(), 1);
  }
  ~TempRegistry() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;
  std::string folder;  // empty when it could not be made
};

}  // namespace callbench

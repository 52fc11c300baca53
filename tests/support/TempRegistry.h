// A registry substitute in a fresh temporary folder for the life of one test:
// ORX_REGISTRY_DIR points there (its earlier value comes back afterwards) and
// the folder is removed at the end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/os/Registry.h"

namespace orxtest {

class TempRegistry {
 public:
  TempRegistry() {
    if (const char* old = std::getenv("ORX_REGISTRY_DIR")) m_previous = old;
    std::string pattern = (std::filesystem::temp_directory_path() / "orx-registry-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
    m_folder = pattern;
    setenv("ORX_REGISTRY_DIR", m_folder.c_str(), 1);
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;
  ~TempRegistry() {
    if (m_previous)
      setenv("ORX_REGISTRY_DIR", m_previous->c_str(), 1);
    else
      unsetenv("ORX_REGISTRY_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }

  const std::string& Folder() const { return m_folder; }
  std::string MachineFile() const { return m_folder + "/machine.xml"; }
  std::string UserFile() const { return m_folder + "/user.xml"; }
  // The stores of this folder.
  os::Registry Store() const { return os::Registry(os::RegistryPaths{MachineFile(), UserFile()}); }

 private:
  std::string m_folder;
  std::optional<std::string> m_previous;
};

}  // namespace orxtest

// Points the registry substitute at an empty temporary folder for one test
// and gives write access to it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/os/Registry.h"

namespace comtest {

class TempRegistry {
 public:
  TempRegistry() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orx-com-registry-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
    m_dir = pattern;
    setenv("ORX_REGISTRY_DIR", m_dir.c_str(), 1);
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;
  ~TempRegistry() {
    unsetenv("ORX_REGISTRY_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

  os::Registry Store() const {
    return os::Registry(os::RegistryPaths{m_dir + "/machine.xml", m_dir + "/user.xml"});
  }

  // Sets the default value of a key under the machine's or the user's classes.
  void SetClassesDefault(os::RegScope scope, const std::string& path, const std::string& value) const {
    const os::RegRoot root =
        scope == os::RegScope::kMachine ? os::RegRoot::kLocalMachine : os::RegRoot::kCurrentUser;
    const os::Status status =
        Store().SetValue(root, std::string(os::kClassesKey) + "\\" + path, "", os::RegValue::Sz(value));
    EXPECT_TRUE(status.IsOk()) << status.Text();
  }
  void CreateClassesKey(const std::string& path) const {
    const os::Status status =
        Store().CreateKey(os::RegRoot::kLocalMachine, std::string(os::kClassesKey) + "\\" + path);
    EXPECT_TRUE(status.IsOk()) << status.Text();
  }
  const std::string& Dir() const { return m_dir; }

 private:
  std::string m_dir;
};

}  // namespace comtest

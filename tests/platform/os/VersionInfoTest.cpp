/*
 * Supplies this program's own version block through os::ModuleVersionData and checks that
 * os::GetFileVersionString reads its strings back from the running executable, by its path or
 * through /proc/self/exe. A string the block lacks, a file without a block, a missing file and an
 * empty path each give an error code.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/os/ModulePath.h"
#include "platform/os/VersionInfo.h"

namespace {

constexpr os::VersionString kStrings[] = {
    {"CompanyName", "Example Company"},
    {"FileVersion", "9, 8, 7, 6"},
};
constexpr os::VersionInfo kInfo = {{9, 8, 7, 6}, {9, 8, 7, 6}, 0x0409, 1200, kStrings};

}  // namespace

// This program's version block, as a module gives its own.
const os::VersionInfo* os::ModuleVersionData() noexcept {
  // A constexpr object at namespace scope has static storage, so this pointer stays valid for the
  // whole run.
  return &kInfo;
}

namespace {

TEST(VersionInfo, TheModulesOwnStringsAreFoundByItsPath) {
  std::string text;
  ASSERT_TRUE(os::GetFileVersionString(os::ModulePath(), "CompanyName", &text).IsOk());
  EXPECT_EQ(text, "Example Company");
  ASSERT_TRUE(os::GetFileVersionString(os::ModulePath(), "FileVersion", &text).IsOk());
  EXPECT_EQ(text, "9, 8, 7, 6");
  // Reached through a link it is the same file.
  ASSERT_TRUE(os::GetFileVersionString("/proc/self/exe", "CompanyName", &text).IsOk());
  EXPECT_EQ(text, "Example Company");
}

TEST(VersionInfo, OtherFilesAndMissingStringsHaveNone) {
  const struct {
    const char* what;
    std::string path;
    const char* name;
    os::Error code;
  } cases[] = {
      {"missing string", os::ModulePath(), "ProductName", os::Error::kResourceNotFound},
      {"another file", "/bin/sh", "CompanyName", os::Error::kResourceNotFound},
      {"no such file", "/no/such/file", "CompanyName", os::Error::kFileNotFound},
      {"empty path", "", "CompanyName", os::Error::kFileNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Preset to a non-empty value so the check below proves that a failed lookup empties the
    // output instead of leaving it alone.
    std::string text = "stale";
    const os::Status status = os::GetFileVersionString(c.path, c.name, &text);
    EXPECT_EQ(status.Code(), c.code) << status.Text();
    EXPECT_EQ(text, "");
  }
}

}  // namespace

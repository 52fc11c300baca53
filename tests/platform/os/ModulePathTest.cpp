/*
 * Checks that os::ModulePath names the running test executable, that an address inside std::cos
 * gives the absolute path of a libm library, and that a null address, inside no module, gives an
 * empty path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "platform/os/ModulePath.h"

namespace {

TEST(ModulePath, ThisCodeLivesInTheTestProgram) {
  // This layer is linked into the test program statically.
  EXPECT_EQ(os::ModulePath(), std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST(ModulePath, AnAddressInASharedLibraryNamesThatLibrary) {
  double (*cosine)(double) = &std::cos;
  const std::string path = os::ModulePathOf(reinterpret_cast<const void*>(cosine));
  EXPECT_EQ(path.front(), '/');
  EXPECT_NE(path.find("libm"), std::string::npos) << path;
}

TEST(ModulePath, AnAddressOutsideEveryModuleHasNoPath) {
  EXPECT_EQ(os::ModulePathOf(nullptr), "");
}

}  // namespace

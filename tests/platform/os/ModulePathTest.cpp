#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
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

// Only a module the process has loaded gives its symbol, found by the name
// it was loaded under or by another name of its file; a file that is not
// loaded stays so, whether it is a library or not.
TEST(ModulePath, LoadedModuleSymbolFindsOnlyWhatIsLoaded) {
  double (*cosine)(double) = &std::cos;
  const std::string libm = os::ModulePathOf(reinterpret_cast<const void*>(cosine));
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("orx-module-path-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string link = (folder / "libm-link.so").string();
  const std::string copy = (folder / "libm-copy.so").string();
  const std::string text = (folder / "notes.so").string();
  std::filesystem::create_symlink(libm, link);
  std::filesystem::copy_file(libm, copy);
  std::ofstream(text) << "Not a library, but long enough to be read as far as an ELF header would go.\n";
  const struct {
    const char* what;
    std::string path;
    const char* name;
    bool found;
  } cases[] = {
      {"a loaded library", libm, "cos", true},
      {"a link to a loaded library", link, "cos", true},
      {"a symbol the loaded library does not export", libm, "tvorx4n_InitWithOptions", false},
      {"a copy of a loaded library, which is another file", copy, "cos", false},
      {"a text file", text, "cos", false},
      {"no file", (folder / "missing.so").string(), "cos", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(os::LoadedModuleSymbol(c.path, c.name) != nullptr, c.found);
  }
  // The copy was not loaded by the look-up.
  EXPECT_EQ(dlopen(copy.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr);
  std::filesystem::remove_all(folder);
}

}  // namespace

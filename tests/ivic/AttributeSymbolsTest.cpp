// The tvorx4n_ functions that the built libtvorx4n.so exports are exactly
// those that the public header declares: 273 names. The library's side is
// its dynamic symbol table (nm -D --defined-only), the header's side what
// the C preprocessor makes of include/tvorx4n.h, so a list that the header
// declares but the library never defines, or a function exported without a
// declaration, shows by name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "TestPaths.h"
#include "support/RunCommand.h"

namespace {

constexpr std::size_t kFunctionCount = 273;

// Appends the standard output of a command; false when it cannot run or fails.
bool Run(const std::string& command, std::string* output) {
  const orxtest::CommandResult result = orxtest::RunCommand(command);
  output->append(result.output);
  return result.ExitedWith(0);
}

using orxtest::Quoted;

// The defined dynamic symbols of the library that start with tvorx4n_.
std::set<std::string> Exported() {
  std::string output;
  EXPECT_TRUE(Run(Quoted(ORX_NM) + " -D --defined-only " + Quoted(ORX_TVORX4N_FILE), &output))
      << "nm could not read " << ORX_TVORX4N_FILE;
  std::set<std::string> names;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // "0000000000123abc T tvorx4n_init"
    const std::size_t blank = line.rfind(' ');
    const std::string name = line.substr(blank == std::string::npos ? 0 : blank + 1);
    if (name.rfind("tvorx4n_", 0) == 0) names.insert(name);
  }
  return names;
}

// The functions that the header declares, as the C compiler sees it.
std::set<std::string> Declared() {
  std::string output;
  EXPECT_TRUE(Run(Quoted(ORX_C_COMPILER) + " -E -P -I" + Quoted(ORX_PUBLIC_INCLUDE_DIR) + " " +
                      Quoted(std::string(ORX_PUBLIC_INCLUDE_DIR) + "/tvorx4n.h"),
                  &output))
      << "the C compiler could not preprocess tvorx4n.h";
  std::set<std::string> names;
  const std::regex declaration(R"(\b(tvorx4n_\w+)\s*\()");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), declaration);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[1].str());
  return names;
}

std::string Listed(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += "\n  " + name;
  return text.empty() ? " none" : text;
}

TEST(AttributeSymbols, TheLibraryExportsExactlyTheFunctionsOfTheHeader) {
  const std::set<std::string> exported = Exported();
  const std::set<std::string> declared = Declared();
  std::set<std::string> undefined;   // declared, not exported
  std::set<std::string> undeclared;  // exported, not declared
  for (const std::string& name : declared)
    if (!exported.contains(name)) undefined.insert(name);
  for (const std::string& name : exported)
    if (!declared.contains(name)) undeclared.insert(name);
  EXPECT_TRUE(undefined.empty()) << "declared in tvorx4n.h but not exported by libtvorx4n.so:"
                                 << Listed(undefined);
  EXPECT_TRUE(undeclared.empty()) << "exported by libtvorx4n.so but not declared in tvorx4n.h:"
                                  << Listed(undeclared);
  EXPECT_EQ(declared.size(), kFunctionCount) << "functions declared in tvorx4n.h";
  EXPECT_EQ(exported.size(), kFunctionCount) << "tvorx4n_ functions exported by libtvorx4n.so";
}

}  // namespace

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/ModulePath.h"
#include "support/TempRegistry.h"
#include "tools/regsvr/Regsvr.h"

namespace {

using orx::regsvr::kExitFailed;
using orx::regsvr::kExitOk;
using orx::regsvr::kExitUsage;

std::string LibraryPath() {
  if (const char* dir = std::getenv("ORX_BINARY_DIR"); dir && dir[0] == '/')
    return std::string(dir) + "/libtvorx4n.so";
  return ORX_TVORX4N_FILE;
}

struct Result {
  int code;
  std::string out;
  std::string err;
};

Result RunTool(std::vector<std::string> args) {
  std::vector<std::string_view> views(args.begin(), args.end());
  std::ostringstream out, err;
  const int code = orx::regsvr::Run(views, out, err);
  return {code, out.str(), err.str()};
}

class RegsvrTest : public ::testing::Test {
 protected:
  std::string Listing() const {
    const std::string path = LibraryPath();
    return "{71F49954-C297-45A4-833E-7434166ED581}\tTorvaneOrx4n.Input.1\tBoth\t" + path + "\n" +
           "{83644C2A-C950-46BA-8B38-87F92B47C3E8}\tTorvaneOrx4n.TorvaneOrx4n.1\tBoth\t" + path + "\n";
  }

  orxtest::TempRegistry m_temp;
};

TEST_F(RegsvrTest, RefusesUnclearCommandLines) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--bogus", "x.so"},
      {"--list", "x.so"},
      {"--list", "--unregister"},
      {"--list", "--user", "--machine"},
      {"--machine", "x.so"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Result r = RunTool(args);
    EXPECT_EQ(r.code, kExitUsage);
    EXPECT_NE(r.err.find("usage: orx-regsvr"), std::string::npos) << r.err;
  }
  const Result help = RunTool({"--help"});
  EXPECT_EQ(help.code, kExitOk);
  EXPECT_NE(help.out.find("usage: orx-regsvr"), std::string::npos);
}

TEST_F(RegsvrTest, RegistersListsAndUnregistersPerMachine) {
  Result r = RunTool({LibraryPath()});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(RunTool({"--list"}).out, Listing());
  EXPECT_EQ(RunTool({"--list", "--machine"}).out, Listing());
  EXPECT_EQ(RunTool({"--list", "--user"}).out, "");

  r = RunTool({"-u", LibraryPath()});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  r = RunTool({"--list"});
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(r.out, "");
}

// What registering the library writes, as the one line the tool prints.
std::string Registered(const std::string& path) {
  return "TorvaneOrx4n.Input.1, TorvaneOrx4n.TorvaneOrx4n.1 and type library "
         "{E1DE53E9-1D8B-4104-ABA3-9BBD49550465} 1.3 of '" +
         path + "'";
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(RegsvrTest, SaysWhatWasRegisteredOrRemovedAndWhere) {
  Result r = RunTool({LibraryPath()});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, "registered " + Registered(LibraryPath()) + " in " + m_temp.MachineFile() + "\n");
  r = RunTool({"--unregister", LibraryPath()});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, "removed " + Registered(LibraryPath()) + " from " + m_temp.MachineFile() + "\n");
}

// The package that held the module was removed before its registration: the
// stale registration is taken out by the path it names, whole, and only it.
TEST_F(RegsvrTest, UnregistersAModuleFileThatIsGone) {
  const std::string copy = m_temp.Folder() + "/libtvorx4n-copy.so";
  std::filesystem::copy_file(LibraryPath(), copy);
  const std::string untouched = R"(<key name="SOFTWARE"><key name="Classes"><key name="Other.Class">)"
                                R"(<value name="" type="REG_SZ" data="kept"/></key></key></key>)";
  std::ofstream(m_temp.MachineFile()) << "<registry version=\"1\">" << untouched << "</registry>";
  ASSERT_EQ(RunTool({copy}).code, kExitOk);
  std::filesystem::remove(copy);

  Result r = RunTool({"--unregister", copy});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, "removed " + Registered(copy) + " (the file no longer exists) from " +
                       m_temp.MachineFile() + "\n");
  EXPECT_EQ(RunTool({"--list"}).out, "");
  const std::string store = FileText(m_temp.MachineFile());
  for (const char* gone : {"libtvorx4n-copy.so", "TorvaneOrx4n", "E1DE53E9", "{"})
    EXPECT_EQ(store.find(gone), std::string::npos) << gone << " is left in\n" << store;
  EXPECT_NE(store.find("Other.Class"), std::string::npos) << store;

  // Nothing left that names it: a failure that says where it looked.
  r = RunTool({"--unregister", copy});
  EXPECT_EQ(r.code, kExitFailed);
  EXPECT_EQ(r.err, "orx-regsvr: '" + copy + "' does not exist, and nothing in " + m_temp.MachineFile() +
                       " names it (for a per-user registration add --user)\n");
}

TEST_F(RegsvrTest, AStoreThatCannotBeWrittenIsNamedWithTheWayOut) {
  // A folder below a plain file cannot be made, not even by root.
  const std::string blocker = m_temp.Folder() + "/file";
  std::ofstream(blocker) << "x";
  setenv("ORX_REGISTRY_DIR", (blocker + "/registry").c_str(), 1);
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {"machine",
       {LibraryPath()},
       "cannot write the machine's registry file " + blocker +
           "/registry/machine.xml: run as root (sudo orx-regsvr ...), or use --user"},
      {"stale, machine",
       {"--unregister", m_temp.Folder() + "/gone.so"},
       "cannot write the machine's registry file " + blocker + "/registry/machine.xml: run as root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = RunTool(c.args);
    EXPECT_EQ(r.code, kExitFailed);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The per-user store in the same place names itself too.
  EXPECT_EXIT(
      {
        const Result r = RunTool({"--user", LibraryPath()});
        _exit(r.err.find("cannot write the user's registry file " + blocker + "/registry/user.xml") !=
                      std::string::npos
                  ? 3
                  : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST_F(RegsvrTest, RegistersPerUserThroughDllInstall) {
  // The module keeps per-user registration for the rest of the process: run it in a child.
  EXPECT_EXIT(_exit(RunTool({"--user", LibraryPath()}).code), ::testing::ExitedWithCode(kExitOk), "");
  EXPECT_EQ(RunTool({"--list", "--user"}).out, Listing());
  EXPECT_EQ(RunTool({"--list", "--machine"}).out, "");
  EXPECT_EXIT(_exit(RunTool({"--unregister", "--user", LibraryPath()}).code),
              ::testing::ExitedWithCode(kExitOk), "");
  EXPECT_EQ(RunTool({"--list"}).out, "");
}

TEST_F(RegsvrTest, ReportsModulesThatCannotBeLoadedOrRegistered) {
  const std::string text = m_temp.Folder() + "/not-a-library.so";
  std::ofstream(text) << "plain text";
  double (*cosine)(double) = &std::cos;
  const std::string libm = os::ModulePathOf(reinterpret_cast<const void*>(cosine));
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {"missing file", {m_temp.Folder() + "/missing.so"}, "cannot load '" + m_temp.Folder() + "/missing.so'"},
      {"not a library", {text}, "cannot load '" + text + "'"},
      {"no entry point", {libm}, "does not export DllRegisterServer"},
      {"no DllInstall", {"--user", libm}, "does not export DllInstall"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = RunTool(c.args);
    EXPECT_EQ(r.code, kExitFailed);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }

  // A damaged store: the module's failure is shown with its meaning, and the
  // other modules on the command line are still tried.
  std::ofstream(m_temp.MachineFile()) << "<registry";
  const Result r = RunTool({LibraryPath(), text});
  EXPECT_EQ(r.code, kExitFailed);
  EXPECT_NE(r.err.find("DllRegisterServer in '" + LibraryPath() +
                       "' failed: 0x800703F7 (the registry file is corrupt)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("cannot load '" + text + "'"), std::string::npos) << r.err;
  EXPECT_EQ(RunTool({"--list"}).code, kExitFailed);
}

}  // namespace

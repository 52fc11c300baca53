// A program that loads the library at run time from another file than the
// one registered for the driver class: the open fails with a text that names
// both files and the command that registers the one in use, for the copy's
// own tvorx4n_GetError. The registered file opens under every name that
// reaches it.
//
// Each open runs in a program of its own (OpenByPath.c), which is not linked
// with the library: this test program is, and a library loaded here would
// find the driver's runtime already in the process, as the reported program
// did not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/RunCommand.h"
#include "support/TempRegistry.h"
#include "tools/simulator/Server.h"
#include "tvorx4n.h"

namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;

// What the open program printed, by name ("open", "code", "text", ...).
using Steps = std::map<std::string, std::string>;

using orxtest::Quoted;

std::string Status(ViStatus status) {
  return std::to_string(status);
}

class LoadedCopy : public ::testing::Test {
 protected:
  // Registers path for the user in the test's registry as a user does: with
  // orx-regsvr, in a process of its own, which loads the file by that name.
  static void Register(const std::string& path) {
    const std::string command = Quoted(ORX_REGSVR_FILE) + " --user " + Quoted(path) + " >/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  }

  // Opens a session through the library loaded from path, in a program of
  // its own, and gives what each step returned. global loads the library as
  // a program linked with it has it (RTLD_GLOBAL).
  static Steps OpenThrough(const std::string& path, const std::string& resource, const std::string& options,
                           bool global = false) {
    const std::string command = Quoted(ORX_OPEN_BY_PATH_FILE) + " " + Quoted(path) + " " + Quoted(resource) +
                                " " + Quoted(options) + (global ? " global" : "");
    Steps steps;
    const orxtest::CommandResult run = orxtest::RunCommand(command);
    EXPECT_TRUE(run.ExitedWith(0)) << command;
    std::istringstream lines(run.output);
    for (std::string text; std::getline(lines, text);) {
      const std::size_t equals = text.find('=');
      if (equals != std::string::npos) steps[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return steps;
  }

  // A folder of the test's own, removed with it.
  const std::string& Folder() const { return m_registry.Folder(); }

 private:
  orxtest::TempRegistry m_registry;
};

TEST_F(LoadedCopy, AnOpenInACopyOfTheRegisteredFileNamesBothFilesAndTheCommandThatRegistersTheCopy) {
  const std::string registered = ORX_TVORX4N_FILE;
  ASSERT_NO_FATAL_FAILURE(Register(registered));
  const std::string copy = Folder() + "/libtvorx4n.so.1";
  std::filesystem::copy_file(registered, copy);
  orx::sim::Server server({.idleTimeout = 0ms, .transcriptLines = 64});
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  const std::string text = "The driver class TorvaneOrx4n is registered for '" + registered +
                           "', another file than the library in use, '" + copy +
                           "', which cannot work through a second copy of itself. Register the library in "
                           "use with orx-regsvr --user '" +
                           copy + "', or load '" + registered + "' instead.";
  // Loaded as a program linked with it has it too: the registered copy binds
  // none of its symbols to the library in use, whose runtime it never shares.
  const struct {
    const char* what;
    std::string resource;
    const char* options;
    bool global;
  } cases[] = {
      {"in simulation", "TCPIP::127.0.0.1::5025::SOCKET", "Simulate=true", false},
      {"against the simulator", "TCPIP::127.0.0.1::" + std::to_string(server.Port()) + "::SOCKET", "", false},
      {"in simulation, loaded as linked", "TCPIP::127.0.0.1::5025::SOCKET", "Simulate=true", true},
      {"against the simulator, loaded as linked",
       "TCPIP::127.0.0.1::" + std::to_string(server.Port()) + "::SOCKET", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Steps steps = OpenThrough(copy, c.resource, c.options, c.global);
    EXPECT_EQ(steps["open"], Status(VI_ERROR));
    EXPECT_EQ(steps["vi"], "0");
    EXPECT_EQ(steps["getError"], Status(VI_SUCCESS));
    EXPECT_EQ(steps["code"], Status(VI_ERROR));
    EXPECT_EQ(steps["text"], text);
  }
  // The copy's driver failed before it opened the instrument: nothing reached it.
  server.Stop();
  EXPECT_EQ(server.ServedConnections(), 0u);
  EXPECT_THAT(server.Transcript(), IsEmpty());
}

// A registered file that is no copy of the driver is not named as one. A
// plain text file gets object activation's own text, which says why it could
// not be loaded; a COM server of other classes refuses the driver's class
// without a text (its runtime is its own), and the open names the file, the
// failure and the command that registers the library in use.
TEST_F(LoadedCopy, AnOpenThroughARegisteredFileThatIsNoCopyOfTheDriverGivesTheFailuresOwnText) {
  const std::string registered = Folder() + "/libtvorx4n.so.1";
  const std::string loaded = ORX_TVORX4N_FILE;
  const struct {
    const char* what;
    const char* content;  // the file's text, or nullptr to copy `from`
    const char* from;
    std::string text;
  } cases[] = {
      {"a plain text file",
       "Not a library: a note left where the driver was registered,\nlonger than an ELF header.\n", nullptr,
       "In-process server \"" + registered +
           "\" of class {83644C2A-C950-46BA-8B38-87F92B47C3E8} could not be loaded: " + registered +
           ": invalid ELF header"},
      {"a COM server of other classes", nullptr, ORX_COM_TEST_SERVER_FILE,
       "The driver class TorvaneOrx4n is registered for '" + registered + "', not the library in use, '" +
           loaded +
           "', and it failed with 0x80040111 and no text of its own. Register the library in use with "
           "orx-regsvr --user '" +
           loaded + "'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // orx-regsvr registers only the driver's library: the file is registered
    // as one, then replaced under the same name.
    std::filesystem::remove(registered);
    std::filesystem::copy_file(loaded, registered);
    ASSERT_NO_FATAL_FAILURE(Register(registered));
    std::filesystem::remove(registered);
    if (c.content)
      std::ofstream(registered) << c.content;
    else
      std::filesystem::copy_file(c.from, registered);
    Steps steps = OpenThrough(loaded, "TCPIP::127.0.0.1::5025::SOCKET", "Simulate=true");
    EXPECT_EQ(steps["open"], Status(VI_ERROR));
    EXPECT_EQ(steps["vi"], "0");
    EXPECT_EQ(steps["code"], Status(VI_ERROR));
    EXPECT_EQ(steps["text"], c.text);
  }
}

// The registered file is the library in use whatever names the two were
// given: the file itself, its soname link, or a link of the user's own.
TEST_F(LoadedCopy, TheRegisteredFileOpensUnderEveryNameThatReachesIt) {
  const std::string file = ORX_TVORX4N_FILE;
  const std::string soname = ORX_TVORX4N_SONAME_FILE;
  const std::string link = Folder() + "/driver.so";
  std::filesystem::create_symlink(file, link);
  const struct {
    const char* what;
    std::string registered;
    std::string loaded;
  } cases[] = {
      {"the same name", soname, soname},
      {"the soname link registered, the file loaded", soname, file},
      {"the file registered, the soname link loaded", file, soname},
      {"a link of the user's own registered", link, file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Register(c.registered));
    Steps steps = OpenThrough(c.loaded, "TCPIP::127.0.0.1::5025::SOCKET", "Simulate=true");
    EXPECT_EQ(steps["open"], Status(VI_SUCCESS)) << steps["text"];
    EXPECT_EQ(steps["vi"], "1");
    EXPECT_EQ(steps["close"], Status(VI_SUCCESS));
  }
}

}  // namespace

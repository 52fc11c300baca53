// A program that loads the library at run time from another file than the
// one registered for the driver class: the open fails with a text that names
// both files and the command that registers the one in use, for the copy's
// own tvorx4n_GetError. The registered file opens under every name that
// reaches it.
//
// Each open runs in a program of its own (OpenByPath.c, or TwoCopies.c for a
// program that loads both files), which is not linked with the library: this
// test program is, and a library loaded here would find the driver's runtime
// already in the process, as the reported program did not. A C++ COM client
// linked with the library (CopyComClient.cpp) runs with the copy that
// LD_LIBRARY_PATH picks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestPaths.h"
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

// The lines "name=value" of a program's output, by name.
Steps ParseSteps(const std::string& output) {
  Steps steps;
  std::istringstream lines(output);
  for (std::string text; std::getline(lines, text);) {
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) steps[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return steps;
}

// The one text with which activation, a copy's DllGetClassObject and the
// IVI-C open refuse the driver class registered for another copy of the
// library in use.
std::string TwoCopiesText(const std::string& registered, const std::string& inUse) {
  return "Class {83644C2A-C950-46BA-8B38-87F92B47C3E8} (TorvaneOrx4n.TorvaneOrx4n.1) is registered for '" +
         registered + "', another copy of the library in use, '" + inUse +
         "', with a COM runtime of its own: the library in use cannot work through it. Register the library "
         "in use with orx-regsvr --user '" +
         inUse + "', or load '" + registered + "' instead.";
}

// A loopback port that refuses connections: bound, never listening, held
// while the object lives.
class RefusingPort {
 public:
  RefusingPort() {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    m_port = ntohs(address.sin_port);
  }
  ~RefusingPort() {
    if (m_socket >= 0) ::close(m_socket);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  unsigned Port() const { return m_port; }

 private:
  int m_socket = -1;
  unsigned m_port = 0;
};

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
    return Run(command);
  }

  // Runs command, a program of the tests' own, and gives what it printed.
  static Steps Run(const std::string& command) {
    const orxtest::CommandResult run = orxtest::RunCommand(command);
    EXPECT_TRUE(run.ExitedWith(0)) << command << ": " << run.Ending();
    return ParseSteps(run.output);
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
  const std::string text = TwoCopiesText(registered, copy);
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

// One program that loads both the registered file and a copy of it, in
// either order, as linked or as plug-ins: every open through the copy is
// refused with the one text, before and after the registered copy's
// sessions, whatever would have failed in it. The registered copy's own
// sessions go on, and their failures (a refused value, a trace file in use,
// an instrument that refuses the connection) keep their own texts.
TEST_F(LoadedCopy, AProgramWithBothFilesRefusesEveryOpenThroughTheCopyAndTheRegisteredOneKeepsItsTexts) {
  const std::string registered = ORX_TVORX4N_FILE;
  ASSERT_NO_FATAL_FAILURE(Register(registered));
  const std::string copy = Folder() + "/libtvorx4n.so.1";
  std::filesystem::copy_file(registered, copy);
  const RefusingPort refusing;
  ASSERT_NE(refusing.Port(), 0u);
  const std::string port = std::to_string(refusing.Port());
  const std::string simulated = "TCPIP::127.0.0.1::5025::SOCKET";
  const std::string refused = "TCPIP::127.0.0.1::" + port + "::SOCKET";
  const std::string traced = "Simulate=true, DriverSetup=Trace=true, TraceName=" + Folder() + "/trace";
  const std::string refusal = TwoCopiesText(registered, copy);
  const std::string traceInUse = "TorvaneOrx4n: Cannot create the trace file '" + Folder() +
                                 "/trace.xml': another session is writing to it.";
  const std::string noInstrument =
      "TorvaneOrx4n: I/O error: The remote machine does not exist or is not accepting any connections. "
      "(TCPIP0::127.0.0.1::" +
      port + "::SOCKET: cannot connect to 127.0.0.1 port " + port +
      ": Connection refused).\r\\nFailed to open VISA resource.";
  struct Open {
    std::string library;  // "global:PATH" loads it as linked
    std::string resource;
    std::string options;
    ViStatus status;
    std::string text;
  };
  const struct {
    const char* what;
    std::vector<Open> opens;
  } cases[] = {
      {"the registered file first, as linked, then the copy",
       {{"global:" + registered, simulated, "Simulate=true", VI_SUCCESS, ""},
        {copy, simulated, "Simulate=true", VI_ERROR, refusal}}},
      {"the copy first, as linked, then the registered file",
       {{"global:" + copy, simulated, "Simulate=true", VI_ERROR, refusal},
        {registered, simulated, "Simulate=true", VI_SUCCESS, ""}}},
      {"both as plug-ins, the registered file between two opens through the copy",
       {{copy, simulated, "Simulate=true", VI_ERROR, refusal},
        {registered, simulated, "Simulate=true", VI_SUCCESS, ""},
        {copy, simulated, "Simulate=true", VI_ERROR, refusal}}},
      {"failures of their own",
       {{"global:" + registered, simulated, traced, VI_SUCCESS, ""},
        {copy, simulated, traced, VI_ERROR, refusal},  // its trace file is in use too
        {copy, refused, "", VI_ERROR, refusal},        // no instrument answers either
        {registered, simulated, traced, VI_ERROR, traceInUse},
        {registered, refused, "", TVORX4N_ERROR_IO_GENERAL, noInstrument}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string command = Quoted(ORX_TWO_COPIES_FILE);
    for (const Open& open : c.opens)
      command += " " + Quoted(open.library) + " " + Quoted(open.resource) + " " + Quoted(open.options);
    Steps steps = Run(command);
    for (std::size_t i = 0; i < c.opens.size(); ++i) {
      const Open& open = c.opens[i];
      const std::string n = std::to_string(i + 1) + ".";
      SCOPED_TRACE(n + " " + open.library + " " + open.resource + " " + open.options);
      EXPECT_EQ(steps[n + "open"], Status(open.status));
      EXPECT_EQ(steps[n + "code"], Status(open.status));
      EXPECT_EQ(steps[n + "text"], open.text);
      if (open.status != VI_SUCCESS) {
        EXPECT_EQ(steps[n + "vi"], "0");
        EXPECT_EQ(steps.count(n + "range"), 0u);
        continue;
      }
      // The session goes on: a value it refuses has the driver's own text.
      EXPECT_EQ(steps[n + "vi"], "1");
      EXPECT_EQ(steps[n + "range"], Status(IVI_ERROR_INVALID_VALUE));
      EXPECT_EQ(steps[n + "rangeCode"], Status(IVI_ERROR_INVALID_VALUE));
      EXPECT_EQ(steps[n + "rangeText"],
                "TorvaneOrx4n: Invalid value '7' for method 'put_CurrentRange', parameter 'val'.");
      EXPECT_EQ(steps[n + "close"], Status(VI_SUCCESS));
    }
  }
}

// A C++ COM client linked with a copy of the registered file: object
// activation (CoCreateInstance, CoGetClassObject) and the copy's own
// DllGetClassObject refuse the driver class with the one text, in any order,
// rather than hand out an object that cannot work. Linked with the
// registered file, the same client gets a working object each way.
TEST_F(LoadedCopy, ACppClientLinkedWithACopyIsRefusedTheDriverClassEachWay) {
  const std::string registered = ORX_TVORX4N_FILE;
  ASSERT_NO_FATAL_FAILURE(Register(registered));
  const std::string copy = Folder() + "/libtvorx4n.so.1";
  std::filesystem::copy_file(registered, copy);
  const std::string text = TwoCopiesText(registered, copy);
  const std::string ways[] = {"create", "classObject", "dllClassObject"};
  const struct {
    const char* what;
    std::string libraryPath;  // the folder LD_LIBRARY_PATH names
    std::string runtime;      // the file that must hold the runtime called
    std::vector<std::string> steps;
    bool refused;
    std::string from = "";  // the folder it starts in (a relative LD_LIBRARY_PATH's); "": this one
  } cases[] = {
      {"linked with the copy, activation first",
       Folder(),
       copy,
       {"create", "classObject", "dllClassObject"},
       true},
      {"linked with the copy, its own DllGetClassObject first",
       Folder(),
       copy,
       {"dllClassObject", "classObject", "create"},
       true},
      // Found through a relative folder, from which the program moves
      // away: the text names the copy by its absolute path all the same.
      {"linked with the copy found through a relative folder, which the program left",
       std::filesystem::path(Folder()).filename().string(),
       std::filesystem::path(Folder()).filename().string() + "/libtvorx4n.so.1",
       {"leave", "create", "classObject", "dllClassObject"},
       true,
       std::filesystem::path(Folder()).parent_path().string()},
      {"linked with the registered file",
       std::filesystem::path(registered).parent_path().string(),
       ORX_TVORX4N_SONAME_FILE,
       {"create", "classObject", "dllClassObject"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string command =
        (c.from.empty() ? "" : "cd " + Quoted(c.from) + " && ") + "LD_LIBRARY_PATH=" + Quoted(c.libraryPath) +
        " " + Quoted(ORX_COPY_COM_CLIENT_FILE) + " 'TCPIP::127.0.0.1::5025::SOCKET' 'Simulate=true'";
    for (const std::string& step : c.steps) command += " " + step;
    Steps steps = Run(command);
    EXPECT_EQ(steps["runtime"], c.runtime);
    for (const std::string& way : ways) {
      SCOPED_TRACE(way);
      if (c.refused) {
        EXPECT_EQ(steps[way], "0x800401F9");  // CO_E_ERRORINDLL
        EXPECT_EQ(steps[way + ".text"], text);
        EXPECT_EQ(steps.count(way + ".initialize"), 0u);
        continue;
      }
      EXPECT_EQ(steps[way], "0x00000000");
      EXPECT_EQ(steps[way + ".text"], "");
      EXPECT_EQ(steps[way + ".initialize"], "0x00000000") << steps[way + ".initialize.text"];
      EXPECT_EQ(steps[way + ".close"], "0x00000000");
    }
  }
}

}  // namespace

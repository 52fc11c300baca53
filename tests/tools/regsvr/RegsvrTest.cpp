#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "platform/os/ModulePath.h"
#include "support/DamagedElf.h"
#include "support/RunCommand.h"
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

// The same with a bound of answerBound on each module's load, and afterRead
// called after each read of a child's answer.
Result RunTool(std::vector<std::string> args, std::chrono::milliseconds answerBound,
               const orx::regsvr::AfterRead& afterRead = {}) {
  std::vector<std::string_view> views(args.begin(), args.end());
  std::ostringstream out, err;
  const int code = orx::regsvr::Run(views, out, err, answerBound, afterRead);
  return {code, out.str(), err.str()};
}

std::string FileText(const std::string& path);
std::string RegistrationKeysIn(const std::string& storeFile);

class RegsvrTest : public ::testing::Test {
 protected:
  // Runs the built orx-regsvr in a process of its own, as a user does: a
  // module stays loaded in this process under the name it was first loaded
  // by, so registering it here under a second name would register the first.
  // A run that does not end within the bound (a hang) is killed: code -2.
  // A run that dies of a signal: code -1.
  // extraEnv is added to its environment; launcher, when given, is the
  // command that starts it (env with its options, say); redirections, when
  // given, follow those of its output (">&- 2>&-" closes both, say).
  Result RunProgram(const std::vector<std::string>& args, std::vector<std::string> extraEnv = {},
                    const std::string& launcher = "", const std::string& redirections = "") const {
    std::string command =
        "exec " + launcher + (launcher.empty() ? "" : " ") + orxtest::Quoted(ORX_REGSVR_FILE);
    for (const std::string& arg : args) command += " " + orxtest::Quoted(arg);
    const std::string err = m_temp.Folder() + "/err.txt";
    const orxtest::CommandResult run =
        orxtest::RunProgram({"/bin/sh", "-c", command + " 2>" + orxtest::Quoted(err) + " " + redirections},
                            std::move(extraEnv), kRunBound);
    const int code = run.hung ? -2 : run.ExitedWith(WEXITSTATUS(run.status)) ? WEXITSTATUS(run.status) : -1;
    return {code, run.output, FileText(err) + (run.hung || code == -1 ? run.Ending() : "")};
  }
  // Far beyond any run: a hang detector.
  static constexpr std::chrono::seconds kRunBound{60};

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
  // The module to register is named as everywhere else: by its soname.
  EXPECT_NE(help.out.find("  MODULE        a COM server module, by absolute or relative path: the driver by\n"
                          "                its soname, e.g. /usr/local/lib/libtvorx4n.so.1; its\n"),
            std::string::npos)
      << help.out;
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

constexpr const char* kAppId = "{e05b3fb7-059c-4ad1-8567-98fbf7ddbff8}";

// What unregistering the library removes: the same, and its AppID.
std::string Removed(const std::string& path) {
  return "TorvaneOrx4n.Input.1, TorvaneOrx4n.TorvaneOrx4n.1, type library "
         "{E1DE53E9-1D8B-4104-ABA3-9BBD49550465} 1.3 and AppID " +
         std::string(kAppId) + " of '" + path + "'";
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
  EXPECT_EQ(r.out, "removed " + Removed(LibraryPath()) + " from " + m_temp.MachineFile() + "\n");
}

// The package that held the module was removed before its registration, or
// its file was damaged: the module's own entry points cannot run, so the
// stale registration is taken out by the file it names, whole, and only it,
// and the line says why.
TEST_F(RegsvrTest, UnregistersAModuleFileThatIsGoneOrDoesNotLoad) {
  const std::string copy = m_temp.Folder() + "/libtvorx4n-copy.so";
  const struct {
    const char* what;
    void (*spoil)(const std::string& path);
    std::string note;     // in the line of what was removed
    std::string failure;  // when nothing names the file any more
  } cases[] = {
      {"gone", [](const std::string& path) { std::filesystem::remove(path); }, " (the file no longer exists)",
       "'" + copy + "' does not exist"},
      {"cut short", [](const std::string& path) { std::filesystem::resize_file(path, 16); },
       " (the file does not load: " + copy + ": file too short)",
       "cannot load '" + copy + "': " + copy + ": file too short"},
      {"no library", [](const std::string& path) { std::ofstream(path) << std::string(4096, 'x'); },
       " (the file does not load: " + copy + ": invalid ELF header)",
       "cannot load '" + copy + "': " + copy + ": invalid ELF header"},
  };
  const std::string untouched = R"(<key name="SOFTWARE"><key name="Classes"><key name="Other.Class">)"
                                R"(<value name="" type="REG_SZ" data="kept"/></key></key></key>)";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(copy);
    std::filesystem::copy_file(LibraryPath(), copy);
    std::ofstream(m_temp.MachineFile()) << "<registry version=\"1\">" << untouched << "</registry>";
    // In a process of its own, so that the copy is not left loaded here.
    ASSERT_EQ(RunProgram({copy}).code, kExitOk);
    c.spoil(copy);

    Result r = RunProgram({"--unregister", copy});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(r.out, "removed " + Removed(copy) + c.note + " from " + m_temp.MachineFile() + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(RunTool({"--list"}).out, "");
    const std::string store = FileText(m_temp.MachineFile());
    for (const char* gone : {"libtvorx4n-copy.so", "TorvaneOrx4n", "E1DE53E9", "{"})
      EXPECT_EQ(store.find(gone), std::string::npos) << gone << " is left in\n" << store;
    EXPECT_NE(store.find("Other.Class"), std::string::npos) << store;

    // Nothing left that names it: a failure that says where it looked.
    r = RunProgram({"--unregister", copy});
    EXPECT_EQ(r.code, kExitFailed);
    EXPECT_EQ(r.err, "orx-regsvr: " + c.failure + ", and nothing in " + m_temp.MachineFile() +
                         " names it (for a per-user registration add --user)\n");
  }
}

// A damaged copy of the library is refused with what is wrong before the
// loader maps it (of the copy cut inside a load segment the loader mapped
// pages past the file's end, and the tool died of SIGBUS): registering it
// fails and leaves the store as it was; unregistering it, once registered,
// removes what names it, since its own entry points cannot run.
TEST_F(RegsvrTest, ADamagedModuleFileIsRefusedBeforeItIsLoaded) {
  const std::string copy = m_temp.Folder() + "/libtvorx4n-damaged.so";
  const std::string store = m_temp.UserFile();
  const orxtest::ElfLayout layout = orxtest::ElfLayoutOf(LibraryPath());
  ASSERT_EQ(orxtest::LoadCut(layout), 100000u) << "no load segment of the library holds byte 100,000";
  const std::string untouched = R"(<registry version="1"><key name="SOFTWARE"><key name="Classes">)"
                                R"(<key name="Other.Class"><value name="" type="REG_SZ" data="kept"/>)"
                                R"(</key></key></key></registry>)";
  for (const orxtest::ElfDamage& damage : orxtest::ElfDamages()) {
    SCOPED_TRACE(damage.what);
    const std::string reason = copy + ": " + damage.says(layout);
    std::filesystem::remove(copy);
    std::filesystem::copy_file(LibraryPath(), copy);
    damage.spoil(copy, layout);
    std::ofstream(store) << untouched;
    Result r = RunProgram({"--user", copy});
    EXPECT_EQ(r.code, kExitFailed);
    EXPECT_EQ(r.err, "orx-regsvr: cannot load '" + copy + "': " + reason + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(FileText(store), untouched);

    std::filesystem::remove(copy);
    std::filesystem::copy_file(LibraryPath(), copy);
    ASSERT_EQ(RunProgram({"--user", copy}).code, kExitOk);
    damage.spoil(copy, layout);
    r = RunProgram({"--unregister", "--user", copy});
    EXPECT_EQ(r.code, kExitOk);
    EXPECT_EQ(r.out,
              "removed " + Removed(copy) + " (the file does not load: " + reason + ") from " + store + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(RegistrationKeysIn(store), "") << FileText(store);
    EXPECT_NE(FileText(store).find("Other.Class"), std::string::npos) << FileText(store);
  }
}

// A damaged copy of full size passes the check made before loading, and
// crashes the loader all the same; a FIFO in the module's place is refused
// before the loader would wait in its open for good. The tool loads the
// module in a child process: registering says what the loader died of and
// writes nothing; unregistering, once registered, removes what names the
// file and says why. The tool itself never dies nor waits.
TEST_F(RegsvrTest, AModuleFileThatCrashesTheLoaderOrIsAFifoIsReportedAndUnregistered) {
  const std::string copy = m_temp.Folder() + "/libtvorx4n-damaged.so";
  const std::string store = m_temp.UserFile();
  const std::string untouched = R"(<registry version="1"><key name="SOFTWARE"><key name="Classes">)"
                                R"(<key name="Other.Class"><value name="" type="REG_SZ" data="kept"/>)"
                                R"(</key></key></key></registry>)";
  struct Case {
    std::string what;
    std::function<void(const std::string&)> spoil;
    std::string reason;  // why it does not load
  };
  std::vector<Case> cases;
  for (const orxtest::FullSizeElfDamage& damage : orxtest::FullSizeElfDamages())
    cases.push_back({damage.what, damage.spoil, "the loader died of SIGSEGV (Segmentation fault)"});
  cases.push_back({"a FIFO in its place",
                   [](const std::string& path) {
                     std::filesystem::remove(path);
                     ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                   },
                   copy + ": not a regular file but a FIFO"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(copy);
    std::filesystem::copy_file(LibraryPath(), copy);
    const uint64_t size = std::filesystem::file_size(copy);
    c.spoil(copy);
    if (std::filesystem::is_regular_file(copy)) {
      ASSERT_EQ(std::filesystem::file_size(copy), size);
    }
    std::ofstream(store) << untouched;
    Result r = RunProgram({"--user", copy});
    EXPECT_EQ(r.code, kExitFailed) << r.err;
    EXPECT_EQ(r.err, "orx-regsvr: cannot load '" + copy + "': " + c.reason + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(FileText(store), untouched);

    std::filesystem::remove(copy);
    std::filesystem::copy_file(LibraryPath(), copy);
    ASSERT_EQ(RunProgram({"--user", copy}).code, kExitOk);
    c.spoil(copy);
    r = RunProgram({"--unregister", "--user", copy});
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(r.out, "removed " + Removed(copy) + " (the file does not load: " + c.reason + ") from " +
                         store + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(RegistrationKeysIn(store), "") << FileText(store);
    EXPECT_NE(FileText(store).find("Other.Class"), std::string::npos) << FileText(store);
  }
}

// Unregistering is of the file given: a copy of the module elsewhere, never
// registered, removes nothing of the registration of the file it was
// copied from, and says so.
TEST_F(RegsvrTest, UnregisteringACopyLeavesTheRegisteredFile) {
  const std::string registered = m_temp.Folder() + "/libtvorx4n-registered.so";
  const std::string copy = m_temp.Folder() + "/libtvorx4n-copy.so";
  std::filesystem::copy_file(LibraryPath(), registered);
  std::filesystem::copy_file(LibraryPath(), copy);
  const std::string store = m_temp.MachineFile();
  ASSERT_EQ(RunProgram({registered}).code, kExitOk);
  const std::string before = FileText(store);

  Result r = RunProgram({"--unregister", copy});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, "removed nothing: nothing in " + store + " names '" + copy +
                       "' (for a per-user registration add --user)\n");
  EXPECT_EQ(FileText(store), before);

  r = RunProgram({"--unregister", registered});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, "removed " + Removed(registered) + " from " + store + "\n");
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
  // The way out, in whole lines: the one that unregisters says unregister.
  const std::string machineAdvice =
      "orx-regsvr: cannot write the machine's registry file " + blocker +
      "/registry/machine.xml: run as root (sudo orx-regsvr ...), or use --user to ";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string lastLine;
  } advice[] = {
      {"register", {LibraryPath()}, machineAdvice + "register for the current user only\n"},
      {"unregister",
       {"--unregister", LibraryPath()},
       machineAdvice + "unregister what was registered for the current user only\n"},
      {"unregister a file that is gone",
       {"--unregister", m_temp.Folder() + "/gone.so"},
       machineAdvice + "unregister what was registered for the current user only\n"},
  };
  for (const auto& a : advice) {
    SCOPED_TRACE(a.what);
    const Result r = RunTool(a.args);
    ASSERT_GE(r.err.size(), a.lastLine.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - a.lastLine.size()), a.lastLine) << r.err;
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

// The classes, ProgIDs, type libraries and AppIDs of the store, one per line;
// "" when the store holds nothing of any registration.
std::string RegistrationKeysIn(const std::string& storeFile) {
  const std::string store = FileText(storeFile);
  std::string found;
  for (const char* name : {"libtvorx4n", "TorvaneOrx4n", "E1DE53E9", "e05b3fb7"})
    if (store.find(name) != std::string::npos) found += std::string(name) + "\n";
  return found;
}

// One installed file is one module under every name it is given: registered
// through one name and unregistered through another, all of it goes, and the
// line says what went and under which name it was registered.
TEST_F(RegsvrTest, OneFileUnderAnyNameIsOneModule) {
  const std::string link = LibraryPath();  // libtvorx4n.so, the link to the soname's file
  const std::string soname = link + ".1";
  ASSERT_TRUE(std::filesystem::exists(soname)) << soname;
  const std::string folderLink = m_temp.Folder() + "/lib";  // the build folder under another path
  std::filesystem::create_directory_symlink(std::filesystem::path(link).parent_path(), folderLink);
  const std::string throughFolder = folderLink + "/libtvorx4n.so.1";
  const std::string store = m_temp.MachineFile();
  const struct {
    std::string registered;
    std::string unregistered;
  } cases[] = {
      {link, soname},
      {soname, link},
      {link, throughFolder},
      {soname, soname},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registered + " then " + c.unregistered);
    Result r = RunProgram({c.registered});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    r = RunProgram({"--unregister", c.unregistered});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    const std::string as = c.registered == c.unregistered ? "" : " (registered as '" + c.registered + "')";
    EXPECT_EQ(r.out, "removed " + Removed(c.unregistered) + as + " from " + store + "\n");
    EXPECT_EQ(RegistrationKeysIn(store), "") << FileText(store);

    // Nothing is left: the next call removes nothing and says so.
    r = RunProgram({"--unregister", c.registered});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(r.out, "removed nothing: nothing in " + store + " names '" + c.registered +
                         "' (for a per-user registration add --user)\n");
  }
}

// Two registrations of the module under two names leave two module-name
// AppID keys; the one unregistration takes both. A module-name key that an
// earlier unregistration left behind alone is removed and named.
TEST_F(RegsvrTest, UnregisteringRemovesTheAppIdKeysOfEveryName) {
  const std::string link = LibraryPath();
  const std::string soname = link + ".1";
  const std::string store = m_temp.MachineFile();
  ASSERT_EQ(RunProgram({link}).code, kExitOk);
  ASSERT_EQ(RunProgram({soname}).code, kExitOk);
  EXPECT_NE(FileText(store).find(R"(<key name="libtvorx4n.so">)"), std::string::npos) << FileText(store);
  Result r = RunProgram({"--unregister", link});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, "removed " + Removed(link) + " (registered as '" + soname + "') from " + store + "\n");
  EXPECT_EQ(RegistrationKeysIn(store), "") << FileText(store);

  std::ofstream(store)
      << R"(<registry version="1"><key name="SOFTWARE"><key name="Classes"><key name="AppID">)"
      << R"(<key name="libtvorx4n.so"><value name="AppID" type="REG_SZ" data=")" << kAppId
      << R"("/></key></key></key></key></registry>)";
  r = RunProgram({"--unregister", soname});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, "removed AppID libtvorx4n.so of '" + soname + "' from " + store + "\n");
  EXPECT_EQ(RegistrationKeysIn(store), "") << FileText(store);
}

// An AppID that a class of another module still names stays, with its
// module-name key, whether the module's own entry point or the tool (for a
// file that is gone) removes the registration.
TEST_F(RegsvrTest, AnAppIdAnotherClassStillUsesStays) {
  const std::string store = m_temp.MachineFile();
  const std::string other =
      std::string(R"(<key name="CLSID"><key name="{00000000-0000-0000-0000-0000000000AA}">)") +
      R"(<value name="AppID" type="REG_SZ" data=")" + kAppId + R"("/>)" +
      R"(<key name="InprocServer32"><value name="" type="REG_SZ" data="/opt/other.so"/>)" +
      R"(</key></key></key>)";
  for (const bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "file gone" : "file present");
    const std::string copy = m_temp.Folder() + (gone ? "/libtvorx4n-gone.so" : "/libtvorx4n-copy.so");
    std::filesystem::copy_file(LibraryPath(), copy);
    std::ofstream(store) << R"(<registry version="1"><key name="SOFTWARE"><key name="Classes">)" << other
                         << "</key></key></registry>";
    ASSERT_EQ(RunProgram({copy}).code, kExitOk);
    if (gone) std::filesystem::remove(copy);
    const Result r = RunProgram({"--unregister", copy});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(r.out, "removed " + Registered(copy) + (gone ? " (the file no longer exists)" : "") + " from " +
                         store + "\n");
    const std::string text = FileText(store);
    for (const std::string& kept :
         {std::string("<key name=\"") + kAppId + "\">",
          "<key name=\"" + copy.substr(copy.rfind('/') + 1) + "\">", std::string("/opt/other.so")})
      EXPECT_NE(text.find(kept), std::string::npos) << kept << " is gone from\n" << text;
    EXPECT_EQ(text.find("TorvaneOrx4n."), std::string::npos) << text;
  }
}

// A store that cannot be read as a registry: registering and unregistering
// name the file and the way out.
TEST_F(RegsvrTest, ACorruptStoreIsNamed) {
  const std::string store = m_temp.MachineFile();
  for (const char* how : {"DllRegisterServer", "DllUnregisterServer"}) {
    SCOPED_TRACE(how);
    std::ofstream(store) << "<registry";
    const bool registering = std::string_view(how) == "DllRegisterServer";
    const Result r = registering ? RunTool({LibraryPath()}) : RunTool({"--unregister", LibraryPath()});
    EXPECT_EQ(r.code, kExitFailed);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "orx-regsvr: " + std::string(how) + " in '" + LibraryPath() +
                  "' failed: 0x800703F7 (the registry file is corrupt): " + store + "\n" +
                  "orx-regsvr: " + store +
                  " is not a registry file this tool can read: repair it, or move it aside and register "
                  "again\n");
    EXPECT_EQ(FileText(store), "<registry");
  }
}

// The listing stays empty on stdout for scripts; stderr says where nothing was found.
TEST_F(RegsvrTest, ListingNothingSaysSo) {
  const std::string both = m_temp.MachineFile() + " or " + m_temp.UserFile();
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--list"}, both},
      {{"--list", "--machine"}, m_temp.MachineFile()},
      {{"--list", "--user"}, m_temp.UserFile()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = RunTool(c.args);
    EXPECT_EQ(r.code, kExitOk);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orx-regsvr: no classes are registered in " + c.says + "\n");
  }
  ASSERT_EQ(RunTool({LibraryPath()}).code, kExitOk);
  const Result r = RunTool({"--list", "--user"});
  EXPECT_EQ(r.err, "orx-regsvr: no classes are registered in " + m_temp.UserFile() + "\n");
  EXPECT_EQ(RunTool({"--list"}).err, "");
}

// The test module (module/TestModule.cpp) registers this class, naming its
// file; ORX_REGSVR_TEST_MODULE in its environment says how it misbehaves.
constexpr const char* kTestClass = "{5A1E7E57-0000-4000-8000-0000000000A1}";

// The bound on a module's answer for a mode of the test module: short for
// the modes that never answer (which meet it whatever the machine's load),
// the tool's own for the others.
std::chrono::milliseconds BoundFor(std::string_view mode) {
  return mode == "hang" || mode == "loop-in-loader" ? std::chrono::milliseconds(200)
                                                    : orx::regsvr::kAnswerBound;
}

std::string ModeVariable(const std::string& mode) {
  return "ORX_REGSVR_TEST_MODULE=" + mode;
}

// The test module's mode in this process's environment (for the tool run in
// this process), for the life of the object.
class ModuleMode {
 public:
  explicit ModuleMode(const char* mode) { setenv("ORX_REGSVR_TEST_MODULE", mode, 1); }
  ~ModuleMode() { unsetenv("ORX_REGSVR_TEST_MODULE"); }
  ModuleMode(const ModuleMode&) = delete;
  ModuleMode& operator=(const ModuleMode&) = delete;
};

// A parent that ignores SIGCHLD leaves it ignored across exec, and the
// system then reaps the children of the tool itself: the tool still waits
// for the child that loaded the module, and reports what it did.
TEST_F(RegsvrTest, ASigchldIgnoredByTheParentChangesNothing) {
  const std::string store = m_temp.UserFile();
  const std::string launcher = "env --ignore-signal=CHLD";
  Result r = RunProgram({"--user", LibraryPath()}, {}, launcher);
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "registered " + Registered(LibraryPath()) + " in " + store + "\n");
  r = RunProgram({"--unregister", "--user", LibraryPath()}, {}, launcher);
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "removed " + Removed(LibraryPath()) + " from " + store + "\n");
  EXPECT_EQ(RegistrationKeysIn(store), "") << FileText(store);
}

// A module that forks a helper when loaded, the helper holding every
// descriptor it was given: the tool returns once its own child has
// answered, while the helper lives on (until this test lets it end).
TEST_F(RegsvrTest, AHelperForkedByTheModuleHoldsNothingUp) {
  int helper[2];
  ASSERT_EQ(::pipe2(helper, O_CLOEXEC), 0);
  // The read end reaches the helper; the write end stays here alone.
  ASSERT_EQ(::fcntl(helper[0], F_SETFD, 0), 0);
  const std::vector<std::string> env = {ModeVariable("fork-helper"),
                                        "ORX_REGSVR_TEST_HELPER_FD=" + std::to_string(helper[0])};
  const std::string store = m_temp.UserFile();
  Result r = RunProgram({"--user", ORX_REGSVR_TEST_MODULE}, env);
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, "registered " + std::string(kTestClass) + " of '" + ORX_REGSVR_TEST_MODULE + "' in " +
                       store + "\n");
  r = RunProgram({"--unregister", "--user", ORX_REGSVR_TEST_MODULE}, env);
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, "removed " + std::string(kTestClass) + " of '" + ORX_REGSVR_TEST_MODULE + "' from " +
                       store + "\n");
  ::close(helper[0]);
  ::close(helper[1]);  // the helpers end
}

// What a module prints with stdio reaches the tool's output when that is a
// pipe, before the tool's own line.
TEST_F(RegsvrTest, WhatAModulePrintsReachesAPipe) {
  const Result r = RunProgram({"--user", ORX_REGSVR_TEST_MODULE}, {ModeVariable("print")});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, "the module is loaded\nDllInstall ran\nregistered " + std::string(kTestClass) + " of '" +
                       ORX_REGSVR_TEST_MODULE + "' in " + m_temp.UserFile() + "\n");
}

// The store as the registry writes it, for comparing stores.
std::string Written(const std::string& text) {
  os::RegTree tree;
  EXPECT_TRUE(os::RegTree::Parse(text, "store", &tree).IsOk()) << text;
  return tree.Serialize();
}

// A module whose entry point fails (before or after it wrote its rows), dies
// after it wrote them, never returns, or returns success having written
// nothing: registering fails with what happened to the entry point (not to
// the loader), and leaves the store as it was before it: no row that it
// added stays, and an earlier registration of the module stays as it was or
// is put back; the lines say what it took out and put back. A module that
// never returns from its loader is reported as such. A child that never
// answers is ended at the bound.
TEST_F(RegsvrTest, ARegistrationThatDoesNotRunToItsEndFailsAndLeavesNoRows) {
  const std::string module = ORX_REGSVR_TEST_MODULE;
  // The module under another name, which its rows name when registered by it.
  const std::string link = m_temp.Folder() + "/liborx_regsvr_test_module-link.so";
  std::filesystem::create_symlink(module, link);
  const struct {
    const char* mode;
    bool perUser;
    // The name the module was registered by before, by a run that
    // succeeded; none when empty.
    std::string earlier;
    std::string says;
    std::string removedNote;  // the line of what was taken out: none when empty
    std::string putBack;      // the lines of what was put back
  } cases[] = {
      {"crash", true, "", "DllInstall died of SIGSEGV (Segmentation fault) in '" + module + "'",
       " (its DllInstall died of SIGSEGV (Segmentation fault))", ""},
      {"crash", false, "", "DllRegisterServer died of SIGSEGV (Segmentation fault) in '" + module + "'",
       " (its DllRegisterServer died of SIGSEGV (Segmentation fault))", ""},
      {"fail", true, "", "DllInstall in '" + module + "' failed: 0x80004005", "", ""},
      {"fail", true, module, "DllInstall in '" + module + "' failed: 0x80004005", "", ""},
      {"write-and-fail", true, "", "DllInstall in '" + module + "' failed: 0x80004005",
       " (its DllInstall failed: 0x80004005)", ""},
      {"write-and-fail", false, "", "DllRegisterServer in '" + module + "' failed: 0x80004005",
       " (its DllRegisterServer failed: 0x80004005)", ""},
      {"write-and-fail", true, module, "DllInstall in '" + module + "' failed: 0x80004005", "", ""},
      {"write-and-fail", false, module, "DllRegisterServer in '" + module + "' failed: 0x80004005", "", ""},
      {"crash", true, module, "DllInstall died of SIGSEGV (Segmentation fault) in '" + module + "'", "", ""},
      {"write-and-fail", true, link, "DllInstall in '" + module + "' failed: 0x80004005", "",
       "put back the registration of " + std::string(kTestClass) + " of '" + link + "'\n"},
      {"nothing", true, "",
       "DllInstall in '" + module + "' returned success but registered nothing in " + m_temp.UserFile(), "",
       ""},
      {"nothing", false, "",
       "DllRegisterServer in '" + module + "' returned success but registered nothing in " +
           m_temp.MachineFile(),
       "", ""},
      {"hang", true, "", "DllInstall did not return within 200 ms in '" + module + "'", "", ""},
      {"hang", true, module, "DllInstall did not return within 200 ms in '" + module + "'", "", ""},
      {"loop-in-loader", true, "", "cannot load '" + module + "': the loader did not return within 200 ms",
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.perUser ? ", per user" : ", per machine") +
                 (c.earlier.empty() ? "" : ", registered before by " + c.earlier));
    const std::string store = c.perUser ? m_temp.UserFile() : m_temp.MachineFile();
    std::filesystem::remove(store);
    const auto args = [&](const std::string& name) {
      return c.perUser ? std::vector<std::string>{"--user", name} : std::vector<std::string>{name};
    };
    std::string earlier;  // the store after the earlier registration
    if (!c.earlier.empty()) {
      ASSERT_EQ(RunTool(args(c.earlier)).code, kExitOk);
      earlier = FileText(store);
      ASSERT_NE(earlier.find(kTestClass), std::string::npos) << earlier;
    }
    const ModuleMode mode(c.mode);
    const Result r = RunTool(args(module), BoundFor(c.mode));
    EXPECT_EQ(r.code, kExitFailed);
    EXPECT_EQ(r.err, "orx-regsvr: " + c.says + "\n");
    EXPECT_EQ(r.out, (c.removedNote.empty() ? ""
                                            : "removed " + std::string(kTestClass) + " of '" + module + "'" +
                                                  c.removedNote + " from " + store + "\n") +
                         c.putBack);
    if (c.earlier.empty())
      EXPECT_EQ(FileText(store).find(kTestClass), std::string::npos) << FileText(store);
    else
      EXPECT_EQ(Written(FileText(store)), Written(earlier));
  }
}

// A module that writes into the pipe that carries its answer, when loaded or
// once it has written its rows: registering fails with that, and leaves no
// row that names the module.
TEST_F(RegsvrTest, AnAnswerTheModuleGarbledFailsAndLeavesNoRows) {
  const std::string module = ORX_REGSVR_TEST_MODULE;
  const std::string store = m_temp.UserFile();
  const std::string garbled = " was garbled (the module wrote into the pipe that carries it)";
  for (const char* mode : {"scribble-when-loaded", "scribble-after-writing"}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(store);
    const Result r = RunProgram({"--user", module}, {ModeVariable(mode)});
    EXPECT_EQ(r.code, kExitFailed);
    EXPECT_EQ(r.err, "orx-regsvr: the answer of DllInstall in '" + module + "'" + garbled + "\n");
    EXPECT_EQ(r.out, "removed " + std::string(kTestClass) + " of '" + module +
                         "' (the answer of its DllInstall" + garbled + ") from " + store + "\n");
    EXPECT_EQ(FileText(store).find(kTestClass), std::string::npos) << FileText(store);
  }
}

// The tool started with its standard descriptors closed, and a module that
// prints on stdout and stderr: what it prints never falls among the records
// of its answer, and it registers.
TEST_F(RegsvrTest, ThePipeOfTheAnswerIsNeverAStandardDescriptor) {
  const std::string module = ORX_REGSVR_TEST_MODULE;
  const std::string store = m_temp.UserFile();
  for (const char* closed : {">&- 2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closed);
    std::filesystem::remove(store);
    const Result r = RunProgram({"--user", module}, {ModeVariable("print")}, "", closed);
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_NE(FileText(store).find(kTestClass), std::string::npos) << FileText(store);
  }
}

// The child writes its final record and ends between the tool's read of its
// answer and the tool's next look at it: the record is still read.
TEST_F(RegsvrTest, TheFinalRecordIsReadWhenTheChildEndsAfterARead) {
  int go[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  // The read end reaches the child; the module waits there in its entry point.
  ASSERT_EQ(::fcntl(go[0], F_SETFD, 0), 0);
  setenv("ORX_REGSVR_TEST_GO_FD", std::to_string(go[0]).c_str(), 1);
  int reads = 0;
  // After the first read (of the record that the module is loaded): the
  // child is let go, and this waits until it has ended, leaving it to the
  // tool to reap.
  const auto afterRead = [&](pid_t child) {
    if (reads++ > 0) return;
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0) ASSERT_EQ(errno, EINTR);
  };
  const ModuleMode mode("held");
  const Result r = RunTool({"--user", ORX_REGSVR_TEST_MODULE}, orx::regsvr::kAnswerBound, afterRead);
  unsetenv("ORX_REGSVR_TEST_GO_FD");
  ::close(go[0]);
  ::close(go[1]);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, "registered " + std::string(kTestClass) + " of '" + ORX_REGSVR_TEST_MODULE + "' in " +
                       m_temp.UserFile() + "\n");
}

// Registering another file that registers the same classes (a second copy
// of the library) replaces the registration of the first: the tool names
// the classes and the file that had them. One that takes over only the
// ProgIDs of another file's class (an older version under another CLSID)
// names those. Registering the same file again, under any of its names,
// replaces no one's.
TEST_F(RegsvrTest, RegisteringAnotherCopySaysWhoseRegistrationItReplaced) {
  const std::string first = m_temp.Folder() + "/first/libtvorx4n.so";
  const std::string second = m_temp.Folder() + "/second/libtvorx4n.so";
  const std::string store = m_temp.MachineFile();
  const std::string old = "/opt/old/libtvorx4n.so";
  // Another file had one of the classes, without a ProgID; another class
  // of another file is no concern of the registration.
  const std::string oneClass =
      std::string(R"(<registry version="1"><key name="SOFTWARE"><key name="Classes"><key name="CLSID">)") +
      R"(<key name="{71F49954-C297-45A4-833E-7434166ED581}"><key name="InprocServer32">)" +
      R"(<value name="" type="REG_SZ" data=")" + old + R"("/></key></key>)" +
      R"(<key name="{00000000-0000-0000-0000-0000000000AA}"><key name="InprocServer32">)" +
      R"(<value name="" type="REG_SZ" data="/opt/other.so"/></key></key>)" + "</key></key></key></registry>";
  // An older version of the library had its input class under another
  // CLSID, the version-independent ProgID of today's, and the versioned
  // ProgID given.
  const auto olderVersion = [&](const std::string& progId) {
    const std::string clsid = "{00000000-0000-0000-0000-0000000000B1}";
    const auto pointing = [&](const std::string& name) {
      return R"(<key name=")" + name + R"("><key name="CLSID"><value name="" type="REG_SZ" data=")" + clsid +
             R"("/></key></key>)";
    };
    return std::string(
               R"(<registry version="1"><key name="SOFTWARE"><key name="Classes"><key name="CLSID">)") +
           R"(<key name=")" + clsid + R"("><key name="InprocServer32">)" +
           R"(<value name="" type="REG_SZ" data=")" + old + R"("/></key>)" +
           R"(<key name="ProgID"><value name="" type="REG_SZ" data=")" + progId + R"("/></key>)" +
           R"(<key name="VersionIndependentProgID"><value name="" type="REG_SZ" data="TorvaneOrx4n.Input"/>)" +
           "</key></key></key>" + pointing("TorvaneOrx4n.Input") + pointing(progId) +
           "</key></key></registry>";
  };
  const struct {
    const char* what;
    std::string before;     // the file registered first; none when empty
    std::string storeText;  // the store as it is written first; none when empty
    bool beforeGone;        // the file registered first is removed before the second registration
    std::string registered;
    std::string says;  // what follows the line of the registration
  } cases[] = {
      {"another copy", first, "", false, second, "replaced the registration of " + Registered(first) + "\n"},
      {"another copy, gone", first, "", true, second,
       "replaced the registration of " + Registered(first) + "\n"},
      {"one class of another file", "", oneClass, false, second,
       "replaced the registration of {71F49954-C297-45A4-833E-7434166ED581} of '" + old + "'\n"},
      {"the version-independent ProgID of an older version", "", olderVersion("TorvaneOrx4n.Input.0"), false,
       second, "replaced the registration of ProgID TorvaneOrx4n.Input of '" + old + "'\n"},
      {"both ProgIDs of an older version", "", olderVersion("TorvaneOrx4n.Input.1"), false, second,
       "replaced the registration of ProgID TorvaneOrx4n.Input.1 and ProgID TorvaneOrx4n.Input of '" + old +
           "'\n"},
      {"the same file again", second, "", false, second, ""},
      {"the same file under another name", LibraryPath(), "", false, LibraryPath() + ".1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& copy : {first, second}) {
      std::filesystem::remove_all(std::filesystem::path(copy).parent_path());
      std::filesystem::create_directory(std::filesystem::path(copy).parent_path());
      std::filesystem::copy_file(LibraryPath(), copy);
    }
    std::filesystem::remove(store);
    if (!c.storeText.empty()) std::ofstream(store) << c.storeText;
    if (!c.before.empty()) {
      ASSERT_EQ(RunProgram({c.before}).code, kExitOk);
    }
    if (c.beforeGone) std::filesystem::remove(c.before);
    const Result r = RunProgram({c.registered});
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "registered " + Registered(c.registered) + " in " + store + "\n" + c.says);
  }
}

// A registration that fails once its module has taken over the class of
// another file, or a ProgID of another file's class (it wrote its rows, then
// died, failed or garbled its answer): the rows that it added go, and the
// other file's registration comes back as it was, with its ProgIDs and AppID
// keys; the lines say both.
TEST_F(RegsvrTest, AFailedRegistrationPutsBackWhatItTookOver) {
  const std::string module = ORX_REGSVR_TEST_MODULE;
  const std::string first = "/opt/first/liborx_regsvr_test_module.so";
  const std::string appId = "{5A1E7E57-0000-4000-8000-0000000000B2}";
  // The other file had the module's class.
  const std::string itsClass =
      std::string(R"(<registry version="1"><key name="SOFTWARE"><key name="Classes">)") +
      R"(<key name="AppID"><key name=")" + appId + R"("><value name="" type="REG_SZ" data="Old"/></key>)" +
      R"(<key name="liborx_regsvr_test_module.so"><value name="AppID" type="REG_SZ" data=")" + appId +
      R"("/></key></key>)" + R"(<key name="CLSID"><key name=")" + kTestClass + R"(">)" +
      R"(<value name="AppID" type="REG_SZ" data=")" + appId + R"("/>)" +
      R"(<key name="InprocServer32"><value name="" type="REG_SZ" data=")" + first + R"("/></key>)" +
      R"(<key name="ProgID"><value name="" type="REG_SZ" data="Old.Class.1"/></key>)" +
      R"(<key name="VersionIndependentProgID"><value name="" type="REG_SZ" data="Old.Class"/></key>)" +
      R"(</key></key>)" + R"(<key name="Old.Class"><key name="CLSID"><value name="" type="REG_SZ" data=")" +
      kTestClass + R"("/></key></key>)" +
      R"(<key name="Old.Class.1"><key name="CLSID"><value name="" type="REG_SZ" data=")" + kTestClass +
      R"("/></key></key>)" + "</key></key></registry>";
  // The other file had a class of its own under the ProgIDs Old.Input.1 and
  // Old.Input (an older version of the module, under another CLSID).
  const std::string otherClass = "{5A1E7E57-0000-4000-8000-0000000000A0}";
  const std::string itsProgIds =
      std::string(R"(<registry version="1"><key name="SOFTWARE"><key name="Classes">)") +
      R"(<key name="CLSID"><key name=")" + otherClass + R"(">)" +
      R"(<key name="InprocServer32"><value name="" type="REG_SZ" data=")" + first + R"("/></key>)" +
      R"(<key name="ProgID"><value name="" type="REG_SZ" data="Old.Input.1"/></key>)" +
      R"(<key name="VersionIndependentProgID"><value name="" type="REG_SZ" data="Old.Input"/></key>)" +
      R"(</key></key>)" + R"(<key name="Old.Input"><key name="CLSID"><value name="" type="REG_SZ" data=")" +
      otherClass + R"("/></key>)" +
      R"(<key name="CurVer"><value name="" type="REG_SZ" data="Old.Input.1"/>)" + R"(</key></key>)" +
      R"(<key name="Old.Input.1"><key name="CLSID"><value name="" type="REG_SZ" data=")" + otherClass +
      R"("/></key></key>)" + "</key></key></registry>";
  const std::string died = " (its DllInstall died of SIGSEGV (Segmentation fault))";
  const std::string failed = " (its DllInstall failed: 0x80004005)";
  const std::string garbled =
      " (the answer of its DllInstall was garbled (the module wrote into the pipe that carries it))";
  const std::string store = m_temp.UserFile();
  const auto lines = [&](const std::string& removed, const std::string& note, const std::string& putBack) {
    return "removed " + removed + " of '" + module + "'" + note + " from " + store + "\n" +
           "put back the registration of " + putBack + " of '" + first + "'\n";
  };
  const std::string progId = "ORX_REGSVR_TEST_PROGID=";
  const std::string versionIndependent = "ORX_REGSVR_TEST_VERSION_INDEPENDENT_PROGID=";
  const struct {
    const char* mode;
    std::vector<std::string> env;  // beyond the mode: the ProgIDs the module registers its class under
    std::string before;
    std::string out;
  } cases[] = {
      {"crash", {}, itsClass, lines("Old.Class.1", died, "Old.Class.1")},
      {"write-and-fail", {}, itsClass, lines("Old.Class.1", failed, "Old.Class.1")},
      {"scribble-after-writing", {}, itsClass, lines("Old.Class.1", garbled, "Old.Class.1")},
      // Its own class under the other's version-independent ProgID, under
      // both ProgIDs, under the versioned one.
      {"write-and-fail",
       {progId + "Old.Input.2", versionIndependent + "Old.Input"},
       itsProgIds,
       lines("Old.Input.2", failed, "ProgID Old.Input")},
      {"crash",
       {progId + "Old.Input.1", versionIndependent + "Old.Input"},
       itsProgIds,
       lines("Old.Input.1", died, "ProgID Old.Input.1 and ProgID Old.Input")},
      {"scribble-after-writing",
       {progId + "Old.Input.1"},
       itsProgIds,
       lines("Old.Input.1", garbled, "ProgID Old.Input.1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + ::testing::PrintToString(c.env));
    std::ofstream(store) << c.before;
    std::vector<std::string> env = c.env;
    env.push_back(ModeVariable(c.mode));
    const Result r = RunProgram({"--user", module}, env);
    EXPECT_EQ(r.code, kExitFailed);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(Written(FileText(store)), Written(c.before));
  }
}

// In place of a registered module, a file whose own entry point cannot take
// its rows out (it has none, or it fails, dies or never returns; or its
// loader never returns): unregistering removes what names the file, and
// says why.
TEST_F(RegsvrTest, UnregisteringAModuleThatCannotRemoveItsRowsRemovesThem) {
  const std::string copy = m_temp.Folder() + "/libtvorx4n-copy.so";
  const struct {
    const char* mode;
    const char* file;
    bool perUser;
    std::string note;
  } cases[] = {
      {"", ORX_REGSVR_TEST_NO_ENTRY_POINT, true, " (it does not export DllInstall)"},
      {"", ORX_REGSVR_TEST_NO_ENTRY_POINT, false, " (it does not export DllUnregisterServer)"},
      {"fail", ORX_REGSVR_TEST_MODULE, true, " (its DllInstall failed: 0x80004005)"},
      {"fail", ORX_REGSVR_TEST_MODULE, false, " (its DllUnregisterServer failed: 0x80004005)"},
      {"crash", ORX_REGSVR_TEST_MODULE, true, " (its DllInstall died of SIGSEGV (Segmentation fault))"},
      {"hang", ORX_REGSVR_TEST_MODULE, true, " (its DllInstall did not return within 200 ms)"},
      {"loop-in-loader", ORX_REGSVR_TEST_MODULE, true,
       " (the file does not load: the loader did not return within 200 ms)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.file + (c.perUser ? ", per user" : ", per machine"));
    const std::string store = c.perUser ? m_temp.UserFile() : m_temp.MachineFile();
    std::filesystem::remove(copy);
    std::filesystem::copy_file(LibraryPath(), copy);
    ASSERT_EQ(
        RunProgram(c.perUser ? std::vector<std::string>{"--user", copy} : std::vector<std::string>{copy})
            .code,
        kExitOk);
    std::filesystem::remove(copy);
    std::filesystem::copy_file(c.file, copy);
    const ModuleMode mode(c.mode);
    const Result r = c.perUser ? RunTool({"--unregister", "--user", copy}, BoundFor(c.mode))
                               : RunTool({"--unregister", copy}, BoundFor(c.mode));
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "removed " + Removed(copy) + c.note + " from " + store + "\n");
    EXPECT_EQ(RegistrationKeysIn(store), "") << FileText(store);
  }
}

}  // namespace

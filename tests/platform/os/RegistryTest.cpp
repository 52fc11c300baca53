#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/Registry.h"
#include "support/ForkedChild.h"
#include "support/TempRegistry.h"

namespace {

using os::Error;
using os::RegRoot;
using os::RegScope;
using os::RegValue;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// Sets the file's modification time to `modified` (its change time becomes
// now: no one can set that back).
void SetModified(const std::string& path, const timespec& modified) {
  const timespec times[2] = {{0, UTIME_OMIT}, modified};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Sets (or with null unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    Set(value);
  }
  ~ScopedEnv() { Set(m_old ? m_old->c_str() : nullptr); }
  void Set(const char* value) {
    if (value)
      setenv(m_name, value, 1);
    else
      unsetenv(m_name);
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

class RegistryTest : public ::testing::Test {
 protected:
  void Set(RegRoot root, const std::string& path, const std::string& name, const std::string& text) {
    const os::Status status = m_store.SetValue(root, path, name, RegValue::Sz(text));
    ASSERT_TRUE(status.IsOk()) << status.Text();
  }
  std::string Get(RegRoot root, const std::string& path, const std::string& name = "") {
    RegValue value;
    const os::Status status = m_store.QueryValue(root, path, name, &value);
    return status.IsOk() ? value.text : "<" + std::to_string(status.Win32()) + ">";
  }

  orxtest::TempRegistry m_temp;
  os::Registry m_store = m_temp.Store();
};

TEST_F(RegistryTest, LocationsComeFromTheEnvironment) {
  EXPECT_EQ(os::Registry().Paths().machine, m_temp.MachineFile());
  EXPECT_EQ(os::Registry().Paths().user, m_temp.UserFile());

  const std::string dir = m_temp.Folder();
  ScopedEnv registryDir("ORX_REGISTRY_DIR", nullptr);
  ScopedEnv home("HOME", "/home/someone");
  ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(os::DefaultRegistryPaths().machine, "/var/lib/tvorx4n/registry.xml");
  EXPECT_EQ(os::DefaultRegistryPaths().user, "/cfg/tvorx4n/registry.xml");
  config.Set("relative/ignored");
  EXPECT_EQ(os::DefaultRegistryPaths().user, "/home/someone/.config/tvorx4n/registry.xml");
  config.Set(nullptr);
  EXPECT_EQ(os::DefaultRegistryPaths().user, "/home/someone/.config/tvorx4n/registry.xml");
  registryDir.Set((dir + "//").c_str());
  EXPECT_EQ(os::DefaultRegistryPaths().machine, dir + "/machine.xml");
}

TEST_F(RegistryTest, MissingStoresReadAsEmptyAndWritesMakeThem) {
  EXPECT_EQ(Get(RegRoot::kLocalMachine, "SOFTWARE\\IVI", "IviStandardRootDir"), "<2>");
  EXPECT_FALSE(Exists(m_temp.MachineFile()));

  Set(RegRoot::kLocalMachine, "SOFTWARE\\IVI", "IviStandardRootDir", "/opt/ivi");
  EXPECT_EQ(Get(RegRoot::kLocalMachine, "software\\ivi", "IVISTANDARDROOTDIR"), "/opt/ivi");
  EXPECT_TRUE(Exists(m_temp.MachineFile()));
  EXPECT_FALSE(Exists(m_temp.UserFile()));
  EXPECT_EQ(Get(RegRoot::kCurrentUser, "SOFTWARE\\IVI", "IviStandardRootDir"), "<2>");

  // A store in a folder that does not exist yet.
  os::Registry nested(
      os::RegistryPaths{m_temp.Folder() + "/a/b/machine.xml", m_temp.Folder() + "/c/user.xml"});
  ASSERT_TRUE(nested.SetValue(RegRoot::kCurrentUser, "K", "", RegValue::Dword(1)).IsOk());
  EXPECT_TRUE(Exists(m_temp.Folder() + "/c/user.xml"));
}

TEST_F(RegistryTest, ClassesRootIsTheUsersClassesOverTheMachines) {
  Set(RegRoot::kLocalMachine, "SOFTWARE\\Classes\\CLSID\\{1}\\InprocServer32", "", "/machine/a.so");
  Set(RegRoot::kLocalMachine, "SOFTWARE\\Classes\\CLSID\\{1}\\InprocServer32", "ThreadingModel", "Both");
  Set(RegRoot::kLocalMachine, "SOFTWARE\\Classes\\CLSID\\{2}", "", "machine only");
  Set(RegRoot::kCurrentUser, "Software\\Classes\\clsid\\{1}\\InprocServer32", "", "/user/a.so");
  Set(RegRoot::kCurrentUser, "Software\\Classes\\CLSID\\{3}", "", "user only");

  EXPECT_EQ(Get(RegRoot::kClassesRoot, "CLSID\\{1}\\InprocServer32"), "/user/a.so");
  EXPECT_EQ(Get(RegRoot::kClassesRoot, "CLSID\\{1}\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(Get(RegRoot::kClassesRoot, "CLSID\\{2}"), "machine only");
  EXPECT_EQ(Get(RegRoot::kClassesRoot, "CLSID\\{3}"), "user only");
  EXPECT_EQ(Get(RegRoot::kClassesRoot, "CLSID\\{4}"), "<2>");

  std::vector<std::string> names;
  ASSERT_TRUE(m_store.EnumSubKeys(RegRoot::kClassesRoot, "CLSID", &names).IsOk());
  EXPECT_EQ(names, (std::vector<std::string>{"{1}", "{2}", "{3}"}));
  std::vector<os::RegNamedValue> values;
  ASSERT_TRUE(m_store.EnumValues(RegRoot::kClassesRoot, "CLSID\\{1}\\InprocServer32", &values).IsOk());
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].value.text, "/user/a.so");
  EXPECT_TRUE(m_store.CheckKey(RegRoot::kClassesRoot, "clsid\\{3}").IsOk());
  EXPECT_EQ(m_store.CheckKey(RegRoot::kClassesRoot, "CLSID\\{5}").Code(), Error::kFileNotFound);

  // Writes through the classes root land in the machine's classes.
  ASSERT_TRUE(m_store.SetValue(RegRoot::kClassesRoot, "CLSID\\{6}", "", RegValue::Sz("via HKCR")).IsOk());
  EXPECT_EQ(Get(RegRoot::kLocalMachine, "SOFTWARE\\Classes\\CLSID\\{6}"), "via HKCR");
  ASSERT_TRUE(m_store.DeleteTree(RegRoot::kClassesRoot, "CLSID\\{1}").IsOk());
  EXPECT_EQ(Get(RegRoot::kClassesRoot, "CLSID\\{1}\\InprocServer32"), "/user/a.so");
  EXPECT_EQ(Get(RegRoot::kClassesRoot, "CLSID\\{1}\\InprocServer32", "ThreadingModel"), "<2>");
}

TEST_F(RegistryTest, UpdateLandsWholeOrNotAtAll) {
  Set(RegRoot::kLocalMachine, "A", "v", "before");
  const std::string before = ReadFile(m_temp.MachineFile());
  const os::Status status = m_store.Update(RegScope::kMachine, [](os::RegTree& tree) {
    EXPECT_TRUE(tree.SetValue("A", "v", RegValue::Sz("changed")).IsOk());
    EXPECT_TRUE(tree.CreateKey("B").IsOk());
    return os::Status(Error::kInvalidParameter, "second step failed");
  });
  EXPECT_EQ(status.Code(), Error::kInvalidParameter);
  EXPECT_EQ(ReadFile(m_temp.MachineFile()), before);

  ASSERT_TRUE(m_store
                  .Update(RegScope::kMachine,
                          [](os::RegTree& tree) {
                            if (os::Status s = tree.SetValue("A", "v", RegValue::Sz("after")); !s.IsOk())
                              return s;
                            return tree.CreateKey("B");
                          })
                  .IsOk());
  EXPECT_EQ(Get(RegRoot::kLocalMachine, "A", "v"), "after");
  EXPECT_TRUE(m_store.CheckKey(RegRoot::kLocalMachine, "B").IsOk());
}

TEST_F(RegistryTest, AStoreIsNotRewrittenWhenNothingChanges) {
  Set(RegRoot::kLocalMachine, "A", "v", "same");
  struct stat before {};
  ASSERT_EQ(stat(m_temp.MachineFile().c_str(), &before), 0);
  Set(RegRoot::kLocalMachine, "A", "v", "same");
  EXPECT_EQ(m_store.DeleteTree(RegRoot::kLocalMachine, "Missing").Code(), Error::kFileNotFound);
  struct stat after {};
  ASSERT_EQ(stat(m_temp.MachineFile().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // a rewrite renames a new file in

  // A removal that finds nothing does not create a missing store either.
  ASSERT_TRUE(m_store.Update(RegScope::kUser, [](os::RegTree&) { return os::Status(); }).IsOk());
  EXPECT_FALSE(Exists(m_temp.UserFile()));
}

TEST_F(RegistryTest, ADamagedStoreFailsClearlyAndIsNeverOverwritten) {
  const struct {
    const char* what;
    std::string text;
    Error code;
  } cases[] = {
      {"truncated", "<registry version=\"1\"><key name=\"a\">", Error::kRegistryCorrupt},
      {"binary",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0",
                   10),
       Error::kRegistryCorrupt},
      {"too large", std::string(os::kMaxStoreBytes + 1, ' '), Error::kRegistryCorrupt},
      {"NUL reference in a key name", "<registry version=\"1\"><key name=\"{1111&#0;zzz}\"/></registry>",
       Error::kRegistryCorrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(m_temp.MachineFile(), c.text);
    RegValue value;
    os::Status status = m_store.QueryValue(RegRoot::kLocalMachine, "A", "", &value);
    EXPECT_EQ(status.Code(), c.code);
    EXPECT_NE(status.Text().find(m_temp.MachineFile()), std::string::npos) << status.Text();
    // The classes view needs both stores, so it fails too; the user's alone does not.
    EXPECT_EQ(m_store.CheckKey(RegRoot::kClassesRoot, "CLSID").Code(), c.code);
    EXPECT_EQ(m_store.CheckKey(RegRoot::kCurrentUser, "A").Code(), Error::kFileNotFound);

    status = m_store.SetValue(RegRoot::kLocalMachine, "A", "", RegValue::Sz("x"));
    EXPECT_EQ(status.Code(), c.code);
    EXPECT_EQ(ReadFile(m_temp.MachineFile()), c.text);
  }
}

TEST_F(RegistryTest, ReadsSeeEveryChangeOfTheTextOutsideAReadScope) {
  // Another process rewriting the file: a text of the same size as the one
  // read before, then the first text again, then a damaged one.
  Set(RegRoot::kLocalMachine, "K", "", "one");
  const std::string one = ReadFile(m_temp.MachineFile());
  EXPECT_EQ(Get(RegRoot::kLocalMachine, "K"), "one");
  std::string two = one;
  two.replace(two.find("one"), 3, "two");
  const struct {
    const char* what;
    std::string text;
    Error code;
    const char* read;
  } steps[] = {
      {"same size, other value", two, Error::kSuccess, "two"},
      {"the first text again", one, Error::kSuccess, "one"},
      {"damaged", "<registry version=\"1\"><key", Error::kRegistryCorrupt, ""},
      {"repaired", two, Error::kSuccess, "two"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    WriteFile(m_temp.MachineFile(), step.text);
    RegValue value;
    EXPECT_EQ(m_store.QueryValue(RegRoot::kLocalMachine, "K", "", &value).Code(), step.code);
    EXPECT_EQ(value.text, step.read);
  }
}

// A store that has not changed for a while is answered from a stat of the
// file, without reading it: every kind of change after that is still seen.
// Each step first lets the file settle and reads it twice (the read that
// finds it settled, then one that only checks it), then changes it.
TEST_F(RegistryTest, ReadsSeeEveryChangeOfASettledStore) {
  const std::string file = m_temp.MachineFile();
  Set(RegRoot::kLocalMachine, "K", "", "one");
  const std::string one = ReadFile(file);
  std::string two = one;
  two.replace(two.find("one"), 3, "two");
  const auto read = [&] {
    RegValue value;
    const os::Status status = m_store.QueryValue(RegRoot::kLocalMachine, "K", "", &value);
    return std::make_pair(status.Code(), value.text);
  };
  const struct {
    const char* what;
    std::function<void()> change;
    Error code;
    const char* text;
  } steps[] = {
      {"rewritten in place, same size", [&] { WriteFile(file, two); }, Error::kSuccess, "two"},
      {"the first text again", [&] { WriteFile(file, one); }, Error::kSuccess, "one"},
      // Size and modification time as before: only the change time tells.
      {"rewritten in place, same size, modification time set back",
       [&] {
         const struct stat old = StatOf(file);
         WriteFile(file, two);
         SetModified(file, old.st_mtim);
       },
       Error::kSuccess, "two"},
      {"replaced by a file of the same size and modification time",
       [&] {
         const struct stat old = StatOf(file);
         WriteFile(file + ".new", one);
         SetModified(file + ".new", old.st_mtim);
         ASSERT_EQ(rename((file + ".new").c_str(), file.c_str()), 0);
       },
       Error::kSuccess, "one"},
      {"written through the registry", [&] { Set(RegRoot::kLocalMachine, "K", "", "six"); }, Error::kSuccess,
       "six"},
      {"replaced by another file",
       [&] {
         WriteFile(file + ".new", two);
         ASSERT_EQ(rename((file + ".new").c_str(), file.c_str()), 0);
       },
       Error::kSuccess, "two"},
      {"removed", [&] { ASSERT_EQ(unlink(file.c_str()), 0); }, Error::kFileNotFound, ""},
      {"made again", [&] { WriteFile(file, one); }, Error::kSuccess, "one"},
      {"damaged", [&] { WriteFile(file, "<registry version=\"1\"><key"); }, Error::kRegistryCorrupt, ""},
      {"repaired", [&] { WriteFile(file, two); }, Error::kSuccess, "two"},
      {"a pipe in its place",
       [&] {
         ASSERT_EQ(unlink(file.c_str()), 0);
         ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
       },
       Error::kCantRead, ""},
  };
  auto before = read();
  ASSERT_EQ(before.second, "one");
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    std::this_thread::sleep_for(os::kStoreSettleTime + std::chrono::milliseconds(50));
    EXPECT_EQ(read(), before);
    EXPECT_EQ(read(), before);
    step.change();
    const auto after = read();
    EXPECT_EQ(after.first, step.code);
    EXPECT_EQ(after.second, step.text);
    EXPECT_EQ(read(), after);
    before = after;
  }
}

// Another process rewrites the store twice within one tick of the file
// system's clock, the same size each time and the modification time set back:
// every stamp stat shows may then be the one of the read before, and only the
// rule that a store changed so recently is read again at every load sees the
// second text. Each round reads the store right after it was written, until
// a few rounds had both writes in one tick of the change time (a kernel that
// stamps a change finely once its time was looked at never gives one).
TEST_F(RegistryTest, ReadsSeeTwoRewritesWithinOneTimeStampTick) {
  const std::string file = m_temp.MachineFile();
  Set(RegRoot::kLocalMachine, "K", "", "one");
  const std::string one = ReadFile(file);
  std::string two = one;
  two.replace(two.find("one"), 3, "two");
  int sameTick = 0;
  for (int round = 0; round < 100 && sameTick < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteFile(file, one);
    const struct stat first = StatOf(file);
    ASSERT_EQ(Get(RegRoot::kLocalMachine, "K"), "one");
    WriteFile(file, two);
    SetModified(file, first.st_mtim);
    const struct stat second = StatOf(file);
    ASSERT_EQ(second.st_size, first.st_size);
    ASSERT_EQ(Get(RegRoot::kLocalMachine, "K"), "two");
    if (second.st_ctim.tv_sec == first.st_ctim.tv_sec && second.st_ctim.tv_nsec == first.st_ctim.tv_nsec)
      ++sameTick;
  }
  RecordProperty("roundsWithinOneTick", sameTick);
}

TEST_F(RegistryTest, AReadScopeReadsEachStoreOnceAndSeesItsOwnWrites) {
  Set(RegRoot::kLocalMachine, "K", "", "before");
  const std::string before = ReadFile(m_temp.MachineFile());
  std::string outside = before;
  outside.replace(outside.find("before"), 6, "others");
  {
    const os::RegistryReadScope scope;
    EXPECT_EQ(Get(RegRoot::kLocalMachine, "K"), "before");
    // Another process's change is not seen within the scope: its reads see one moment.
    WriteFile(m_temp.MachineFile(), outside);
    EXPECT_EQ(Get(RegRoot::kLocalMachine, "K"), "before");
    EXPECT_EQ(Get(RegRoot::kClassesRoot, "K"), "<2>");
    {
      const os::RegistryReadScope nested;
      EXPECT_EQ(Get(RegRoot::kLocalMachine, "K"), "before");
    }
    EXPECT_EQ(Get(RegRoot::kLocalMachine, "K"), "before");
    // A write of this thread reads the file anew and is seen by the reads after it.
    Set(RegRoot::kLocalMachine, "K", "", "mine");
    EXPECT_EQ(Get(RegRoot::kLocalMachine, "K"), "mine");
    WriteFile(m_temp.MachineFile(), outside);
    EXPECT_EQ(Get(RegRoot::kLocalMachine, "K"), "mine");
  }
  EXPECT_EQ(Get(RegRoot::kLocalMachine, "K"), "others");
}

TEST_F(RegistryTest, AStoreThatIsNotARegularFileIsRefused) {
  ASSERT_EQ(mkfifo(m_temp.MachineFile().c_str(), 0600), 0);  // would block a plain open
  RegValue value;
  const os::Status status = m_store.QueryValue(RegRoot::kLocalMachine, "A", "", &value);
  EXPECT_EQ(status.Code(), Error::kCantRead);
  EXPECT_NE(status.Text().find("not a regular file"), std::string::npos) << status.Text();
}

TEST_F(RegistryTest, AFolderThatCannotBeMadeFailsTheWrite) {
  WriteFile(m_temp.Folder() + "/plain", "a file, not a folder");
  os::Registry store(os::RegistryPaths{m_temp.Folder() + "/plain/machine.xml", ""});
  os::Status status = store.SetValue(RegRoot::kLocalMachine, "A", "", RegValue::Sz("x"));
  EXPECT_EQ(status.Code(), Error::kPathNotFound);
  EXPECT_NE(status.Text().find("/plain"), std::string::npos) << status.Text();
  // No per-user location: reads see nothing, writes fail.
  RegValue value;
  EXPECT_EQ(store.QueryValue(RegRoot::kCurrentUser, "A", "", &value).Code(), Error::kFileNotFound);
  EXPECT_EQ(store.SetValue(RegRoot::kCurrentUser, "A", "", RegValue::Sz("x")).Code(), Error::kPathNotFound);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kWriters = 2;
  constexpr int kValuesEach = 40;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kValuesEach; ++i) {
        const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
        if (!m_store
                 .SetValue(RegRoot::kLocalMachine, "Shared", name, RegValue::Dword(static_cast<uint32_t>(i)))
                 .IsOk())
          ++failures;
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<os::RegNamedValue> values;
  ASSERT_TRUE(m_store.EnumValues(RegRoot::kLocalMachine, "Shared", &values).IsOk());
  EXPECT_EQ(values.size(), static_cast<size_t>(kWriters * kValuesEach));
  // No temporary file is left behind.
  std::vector<std::string> leftovers;
  for (const auto& entry : std::filesystem::directory_iterator(m_temp.Folder()))
    leftovers.push_back(entry.path().filename().string());
  std::sort(leftovers.begin(), leftovers.end());
  EXPECT_EQ(leftovers, (std::vector<std::string>{"machine.xml", "machine.xml.lock"}));
}

// A registry write holds an flock on its lock file's description; a child
// made by _Fork() while the write holds it (no fork handlers run, so the
// child keeps its copy of the descriptor) lives on past the write. The
// lock ends with the write all the same: the next write of this process,
// and one of another process, go through while that child lives. Run in a
// child of the test, bound: a write that waits for good fails as a hang in
// its step.
TEST_F(RegistryTest, AWritesLockEndsWithItWhileAChildMadeWithoutForkHandlersLives) {
  EXPECT_EQ(
      orxtest::RunForkedChild([&](orxtest::ChildSteps& steps) {
        int childGoes[2];
        if (::pipe(childGoes) != 0) return 2;
        pid_t kept = -1;
        steps.Reach("the first write");
        const os::Status first = m_store.Update(RegScope::kMachine, [&](os::RegTree& tree) {
          // Under the write's lock: a child that keeps a copy of every
          // descriptor, until this process lets it go (or its alarm).
          kept = ::_Fork();
          if (kept == 0) {
            ::close(childGoes[1]);
            ::alarm(static_cast<unsigned>(orxtest::kChildHangBound.count()));
            char byte = 0;
            while (::read(childGoes[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
          }
          return tree.SetValue("SOFTWARE\\A", "", RegValue::Sz("first"));
        });
        if (!first.IsOk() || kept < 0) return 3;
        ::close(childGoes[0]);
        steps.Reach("the next write of this process, while the child lives");
        if (!m_store.SetValue(RegRoot::kLocalMachine, "SOFTWARE\\B", "", RegValue::Sz("next")).IsOk())
          return 4;
        steps.Reach("a write of another process, while the child lives");
        const pid_t other = ::fork();
        if (other == 0)
          ::_exit(m_store.SetValue(RegRoot::kLocalMachine, "SOFTWARE\\C", "", RegValue::Sz("other")).IsOk()
                      ? 0
                      : 1);
        int status = -1;
        if (other < 0 || ::waitpid(other, &status, 0) != other || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
          return 5;
        steps.Reach("the kept child's end");
        ::close(childGoes[1]);
        if (::waitpid(kept, &status, 0) != kept || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 6;
        return 0;
      }),
      "ended with 0");
  EXPECT_EQ(Get(RegRoot::kLocalMachine, "SOFTWARE\\A"), "first");
  EXPECT_EQ(Get(RegRoot::kLocalMachine, "SOFTWARE\\B"), "next");
  EXPECT_EQ(Get(RegRoot::kLocalMachine, "SOFTWARE\\C"), "other");
}

}  // namespace

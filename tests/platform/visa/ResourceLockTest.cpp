#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "VisaTestSupport.h"
#include "platform/os/Fork.h"
#include "platform/visa/ResourceLock.h"

namespace visa {
namespace {

TEST(ResourceLock, TheFileIsNamedByAHashOfTheCanonicalName) {
  test::UseTestLockDir();
  const std::string name = ResourceLock::FileName("ASRL/dev/serial/by-id/usb-x::INSTR");
  EXPECT_EQ(name.size(), 21u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u);
  EXPECT_EQ(name.substr(16), ".lock");
  EXPECT_NE(name, ResourceLock::FileName("ASRL1::INSTR"));
  EXPECT_EQ(ResourceLock::Directory(), std::getenv("ORX_VISA_LOCK_DIR"));

  std::string detail;
  auto lock = ResourceLock::Open("ASRL/dev/serial/by-id/usb-x::INSTR", detail);
  ASSERT_TRUE(lock) << detail;
  EXPECT_TRUE(std::filesystem::exists(ResourceLock::Directory() + "/" + name));
}

// Every open checks the folder, also when an earlier open of the resource
// found it fine: a folder that others can write is refused.
TEST(ResourceLock, EachOpenRefusesAFolderOthersCanWrite) {
  test::UseTestLockDir();
  const std::string resource = "TCPIP0::folder-check.invalid::5025::SOCKET";
  const std::string dir = ResourceLock::Directory();
  std::string detail;
  auto first = ResourceLock::Open(resource, detail);
  ASSERT_TRUE(first) << detail;
  ASSERT_EQ(::chmod(dir.c_str(), 0770), 0);
  auto second = ResourceLock::Open(resource, detail);
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  EXPECT_FALSE(second);
  EXPECT_EQ(detail, "the lock folder " + dir + " is not a private folder of this user");
  EXPECT_TRUE(ResourceLock::Open(resource, detail)) << detail;
}

// A lock held by another process keeps this one out until that process ends.
TEST(ResourceLock, LocksHoldBetweenProcesses) {
  test::UseTestLockDir();
  const std::string resource = "TCPIP0::lock-test.invalid::5025::SOCKET";
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string detail, key;
    auto lock = ResourceLock::Open(resource, detail);
    const char ok = lock && lock->Lock(true, Deadline::After(1000), {}, key) == kSuccess ? 'y' : 'n';
    (void)!::write(toParent[1], &ok, 1);
    char go = 0;
    (void)!::read(toChild[0], &go, 1);  // hold the lock until told
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(toParent[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  std::string detail, key;
  auto lock = ResourceLock::Open(resource, detail);
  ASSERT_TRUE(lock) << detail;
  EXPECT_TRUE(lock->Excluded());
  EXPECT_EQ(lock->Lock(true, Deadline::After(50), {}, key), kErrorResourceLocked);
  EXPECT_EQ(lock->Lock(false, Deadline::After(50), {}, key), kErrorResourceLocked);

  const char go = 'g';
  ASSERT_EQ(::write(toChild[1], &go, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(lock->Excluded());
  EXPECT_EQ(lock->Lock(true, Deadline::After(1000), {}, key), kSuccess);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
}

// Sessions of one process exclude each other as sessions of two processes do.
TEST(ResourceLock, SessionsOfOneProcessExcludeEachOther) {
  test::UseTestLockDir();
  const std::string resource = "TCPIP0::one-process.invalid::5025::SOCKET";
  std::string detail, key;
  auto first = ResourceLock::Open(resource, detail);
  auto second = ResourceLock::Open(resource, detail);
  ASSERT_TRUE(first && second) << detail;
  EXPECT_FALSE(first->Excluded());

  ASSERT_EQ(second->Lock(true, Deadline::After(1000), {}, key), kSuccess);
  EXPECT_TRUE(first->Excluded());
  EXPECT_FALSE(second->Excluded());
  EXPECT_EQ(first->Lock(true, Deadline::After(20), {}, key), kErrorResourceLocked);
  auto third = ResourceLock::Open(resource, detail);  // opened while the lock is held
  ASSERT_TRUE(third) << detail;
  EXPECT_TRUE(third->Excluded());

  ASSERT_EQ(second->Unlock(), kSuccess);
  EXPECT_FALSE(first->Excluded());
  ASSERT_EQ(first->Lock(false, Deadline::After(1000), "shared-key", key), kSuccess);
  EXPECT_EQ(third->Lock(false, Deadline::After(1000), "shared-key", key), kSuccess);
  EXPECT_EQ(second->Lock(false, Deadline::After(20), "other-key", key), kErrorResourceLocked);
  EXPECT_TRUE(second->Excluded());
  first.reset();  // a closed session's lock ends with it
  EXPECT_EQ(third->Unlock(), kSuccess);
  EXPECT_FALSE(second->Excluded());
  EXPECT_EQ(second->Lock(true, Deadline::After(1000), {}, key), kSuccess);
}

// A process that takes the lock after this one opened the resource keeps it
// out; so does one that takes it on a lock file made anew since (the old one
// removed), for the sessions opened after.
TEST(ResourceLock, ALockTakenAfterTheOpenStillExcludes) {
  test::UseTestLockDir();
  const std::string resource = "TCPIP0::lock-later.invalid::5025::SOCKET";
  const std::string path = ResourceLock::Directory() + "/" + ResourceLock::FileName(resource);
  // A child process that locks the resource when told, reports, and holds
  // the lock until told again.
  struct Child {
    explicit Child(const std::string& name) {
      if (::pipe(toParent) != 0 || ::pipe(toChild) != 0) return;
      pid = ::fork();
      if (pid != 0) return;
      char go = 0;
      (void)!::read(toChild[0], &go, 1);
      std::string detail, key;
      auto lock = ResourceLock::Open(name, detail);
      const char ok = lock && lock->Lock(true, Deadline::After(1000), {}, key) == kSuccess ? 'y' : 'n';
      (void)!::write(toParent[1], &ok, 1);
      (void)!::read(toChild[0], &go, 1);
      ::_exit(0);
    }
    char Tell() {
      const char go = 'g';
      char reply = 0;
      if (::write(toChild[1], &go, 1) != 1 || ::read(toParent[0], &reply, 1) != 1) return 0;
      return reply;
    }
    ~Child() {
      if (pid > 0) {
        const char go = 'q';
        (void)!::write(toChild[1], &go, 1);
        int status = 0;
        (void)::waitpid(pid, &status, 0);
      }
      for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        if (fd >= 0) ::close(fd);
    }
    int toParent[2] = {-1, -1}, toChild[2] = {-1, -1};
    pid_t pid = -1;
  };

  std::string detail, key;
  auto before = ResourceLock::Open(resource, detail);
  ASSERT_TRUE(before) << detail;
  {
    Child child(resource);
    ASSERT_GT(child.pid, 0);
    ASSERT_EQ(child.Tell(), 'y');
    EXPECT_TRUE(before->Excluded());
    EXPECT_EQ(before->Lock(false, Deadline::After(20), {}, key), kErrorResourceLocked);
  }
  EXPECT_FALSE(before->Excluded());

  ASSERT_TRUE(std::filesystem::remove(path));
  Child child(resource);
  ASSERT_GT(child.pid, 0);
  ASSERT_EQ(child.Tell(), 'y');
  auto after = ResourceLock::Open(resource, detail);
  ASSERT_TRUE(after) << detail;
  EXPECT_TRUE(after->Excluded());
  EXPECT_EQ(after->Lock(true, Deadline::After(20), {}, key), kErrorResourceLocked);
}

// A process that holds the resource's exclusive lock forks a child, which
// lives on, and ends without unlocking (as one that is killed does). The
// lock ends with the process: the child holds no copy of the lock file's
// description that would keep it, and another process's lock is granted at
// once while the child lives. A child made without the fork handlers lets
// go of its copy at its first call into the library.
TEST(ResourceLock, ALockEndsWithItsProcessWhileAChildLivesOn) {
  test::UseTestLockDir();
  const std::string resource = "TCPIP0::lock-orphan.invalid::5025::SOCKET";
  struct Case {
    const char* name;
    pid_t (*fork)();
    bool calls;  // the child makes a call into the library
  };
  for (const Case& c : {Case{"fork(), no call", &::fork, false}, Case{"_Fork(), one call", &::_Fork, true}}) {
    SCOPED_TRACE(c.name);
    int toTest[2], toChild[2];
    ASSERT_EQ(::pipe(toTest), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    // The holder: locks, makes the child and ends. Its child's id comes to
    // the test once the child is past its call; nothing when a step failed.
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      ::alarm(20);
      std::string detail, key;
      auto lock = ResourceLock::Open(resource, detail);
      pid_t child = 0;
      if (lock && lock->Lock(true, Deadline::After(1000), {}, key) == kSuccess) child = c.fork();
      if (child == 0 && lock) {
        ::alarm(20);
        if (c.calls) (void)os::ThisProcess();
        const pid_t self = ::getpid();
        (void)!::write(toTest[1], &self, sizeof self);
        char go = 0;
        (void)!::read(toChild[0], &go, 1);  // lives until told
        ::_exit(0);
      }
      ::_exit(child > 0 ? 0 : 1);
    }
    for (int fd : {toTest[1], toChild[0]}) ::close(fd);
    pid_t child = 0;
    EXPECT_EQ(::read(toTest[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GT(child, 0);
    EXPECT_EQ(::kill(child, 0), 0);  // still there

    std::string detail, key;
    auto lock = ResourceLock::Open(resource, detail);
    ASSERT_TRUE(lock) << detail;
    EXPECT_FALSE(lock->Excluded());
    EXPECT_EQ(lock->Lock(true, Deadline::After(0), {}, key), kSuccess) << lock->Detail();
    lock.reset();
    (void)!::write(toChild[1], "g", 1);
    for (int fd : {toTest[0], toChild[1]}) ::close(fd);
  }
}

}  // namespace
}  // namespace visa

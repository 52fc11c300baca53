#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "VisaTestSupport.h"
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

}  // namespace
}  // namespace visa

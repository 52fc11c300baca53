// fork() while another thread writes the registry: the write's lock on the
// store goes when the writer is done, not when the child ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os/Registry.h"

namespace os {
namespace {

TEST(ForkedRegistry, AChildDoesNotKeepTheLockOfAWriteUnderWayAtTheFork) {
  char dir[] = "/tmp/orx-fork-registry-XXXXXX";
  ASSERT_TRUE(::mkdtemp(dir));
  const std::string store = std::string(dir) + "/user.xml";
  Registry registry(RegistryPaths{std::string(dir) + "/machine.xml", store});

  // The writer stays inside its write, holding the store's lock, until the fork is done.
  std::mutex mutex;
  std::condition_variable changed;
  bool writing = false;
  bool forked = false;
  std::thread writer([&] {
    const Status status = registry.Update(RegScope::kUser, [&](RegTree&) {
      std::unique_lock lock(mutex);
      writing = true;
      changed.notify_all();
      changed.wait(lock, [&] { return forked; });
      return Status{};
    });
    EXPECT_TRUE(status.IsOk()) << status.Text();
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return writing; });
  }
  int toChild[2];
  int toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Past the fork, with the library's part of it done; lives on until the
    // parent has looked at the lock.
    (void)!::write(toParent[1], "x", 1);
    char go = 0;
    (void)!::read(toChild[0], &go, 1);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  char ready = 0;
  ASSERT_EQ(::read(toParent[0], &ready, 1), 1);
  {
    std::lock_guard lock(mutex);
    forked = true;
  }
  changed.notify_all();
  writer.join();

  // The writer is done: another writer gets the lock at once.
  const int fd = ::open((store + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the child still holds the store's lock";
  ::close(fd);

  (void)!::write(toChild[1], "x", 1);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const int end : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(end);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace os

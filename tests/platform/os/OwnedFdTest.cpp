// A child of fork(), made with the fork handlers or without them (_Fork()),
// is another process (os::ThisProcess) and keeps none of its parent's
// OwnedFds: it has closed its copies by its first question of which process
// it is, and no Close of its own touches a descriptor number that is another
// file's by then. The parent's stay open and usable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/Fork.h"
#include "platform/os/OwnedFd.h"

namespace os {
namespace {

// How a child is made: with the fork handlers, or without them.
using ForkFunction = pid_t (*)();
struct ChildMaker {
  const char* name;
  ForkFunction fork;
};
constexpr ChildMaker kChildMakers[] = {{"fork()", &::fork}, {"_Fork()", &::_Fork}};

// Runs body in a child made by maker and returns its exit status (-1 when
// it did not exit: a watchdog's SIGALRM ends a child that waits for good).
template <class Body>
int InChild(ForkFunction maker, Body body) {
  const pid_t pid = maker();
  if (pid == 0) {
    ::alarm(20);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool IsOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

// Many descriptors held for the process, as by a process with many links,
// each a copy of /dev/null; the numbers they had.
struct OwnedSet {
  OwnedSet() {
    for (int i = 0; i < kCount; ++i) {
      owned.push_back(std::make_unique<OwnedFd>(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
      numbers.push_back(owned.back()->Get());
    }
  }
  static constexpr int kCount = 100;
  std::vector<std::unique_ptr<OwnedFd>> owned;
  std::vector<int> numbers;
};

// The child finds itself another process, stays the same one however often
// it asks, and has closed every OwnedFd of its parent's, which it sees let
// go. Files of its own put at those numbers stay open through its Close of
// each OwnedFd. The parent's descriptors are untouched.
TEST(OwnedFd, AChildLetsGoOfItsParentsAndNeverClosesANumberReused) {
  for (const ChildMaker& maker : kChildMakers) {
    SCOPED_TRACE(maker.name);
    OwnedSet set;
    for (int number : set.numbers) ASSERT_GE(number, 0);
    const ProcessKey parent = ThisProcess();
    EXPECT_EQ(parent.pid, ::getpid());

    // Each step of the child, checked in order; the exit status names the first that failed.
    EXPECT_EQ(InChild(maker.fork,
                      [&] {
                        const ProcessKey child = ThisProcess();
                        if (child.pid != ::getpid() || child == parent) return 1;
                        if (child.generation != parent.generation + 1) return 2;
                        for (int i = 0; i < OwnedSet::kCount; ++i) {
                          if (set.owned[i]->Get() != -1 || !set.owned[i]->LetGo()) return 3;
                          if (IsOpen(set.numbers[i])) return 4;
                        }
                        // A file of the child's own at each number that was let go.
                        const int file = ::open("/dev/null", O_RDONLY);
                        for (int number : set.numbers)
                          if (::dup2(file, number) != number) return 5;
                        for (const std::unique_ptr<OwnedFd>& owned : set.owned) owned->Close();
                        for (int number : set.numbers)
                          if (!IsOpen(number)) return 6;
                        if (ThisProcess() != child) return 7;
                        // A let-go OwnedFd takes a descriptor of the child's own as any does.
                        set.owned[0]->Reset(file);
                        if (set.owned[0]->Get() != file || set.owned[0]->LetGo()) return 8;
                        return 0;
                      }),
              0);
    EXPECT_EQ(ThisProcess(), parent);
    for (int i = 0; i < OwnedSet::kCount; ++i) {
      EXPECT_EQ(set.owned[i]->Get(), set.numbers[i]);
      EXPECT_FALSE(set.owned[i]->LetGo());
      EXPECT_TRUE(IsOpen(set.numbers[i]));
    }
  }
}

// The child has no copy of the write end of a pipe that the parent holds as
// an OwnedFd: once the parent closes it, its reader sees the end while the
// child still lives.
TEST(OwnedFd, APipesEndIsSeenOnceTheParentClosesItWhileTheChildLives) {
  for (const ChildMaker& maker : kChildMakers) {
    SCOPED_TRACE(maker.name);
    int pipe[2];
    int asked[2];
    int go[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(asked, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    OwnedFd writer(pipe[1]);
    const pid_t child = maker.fork();
    if (child == 0) {
      ::alarm(20);
      ::close(go[1]);
      // Whatever the child does first with the library asks which process it is.
      (void)ThisProcess();
      (void)!::write(asked[1], "a", 1);
      char byte = 0;
      (void)!::read(go[0], &byte, 1);
      ::_exit(0);
    }
    ASSERT_GT(child, 0);
    for (int fd : {asked[1], go[0]}) ::close(fd);
    char byte = 0;
    EXPECT_EQ(::read(asked[0], &byte, 1), 1);
    ASSERT_EQ(::write(writer.Get(), "x", 1), 1);
    writer.Close();
    EXPECT_EQ(::read(pipe[0], &byte, 1), 1);
    // The end, at once; the bound only keeps a copy left in the child from hanging the test.
    pollfd end{pipe[0], POLLIN, 0};
    EXPECT_EQ(::poll(&end, 1, 20000), 1);
    EXPECT_EQ(::read(pipe[0], &byte, 1), 0);
    ::close(go[1]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int fd : {pipe[0], asked[0]}) ::close(fd);
  }
}

// A child made without the fork handlers whose threads all ask at once
// which process it is: every one gets the same answer, the generation
// moves on once, and the parent's OwnedFds are let go.
TEST(OwnedFd, ThreadsOfAChildWithoutForkHandlersAskingAtOnceMoveItOnOnce) {
  OwnedSet set;
  const ProcessKey parent = ThisProcess();
  EXPECT_EQ(InChild(&::_Fork,
                    [&] {
                      constexpr int kThreads = 8;
                      std::atomic<bool> start{false};
                      std::vector<ProcessKey> seen(kThreads);
                      std::vector<std::thread> threads;
                      for (int i = 0; i < kThreads; ++i)
                        threads.emplace_back([&, i] {
                          while (!start.load()) {
                          }
                          seen[static_cast<size_t>(i)] = ThisProcess();
                        });
                      start = true;
                      for (std::thread& thread : threads) thread.join();
                      const ProcessKey expected{::getpid(), parent.generation + 1};
                      for (const ProcessKey& key : seen)
                        if (key != expected) return 1;
                      if (ThisProcess() != expected) return 2;
                      for (int i = 0; i < OwnedSet::kCount; ++i)
                        if (set.owned[i]->Get() != -1 || IsOpen(set.numbers[i])) return 3;
                      return 0;
                    }),
            0);
}

// A lock that a thread of the parent holds across its I/O at the fork (a
// session's ForkLock) is free in the child however the child was made, at
// its first use there, even when nothing asked which process this is first.
TEST(ForkLockInChild, ALockAParentThreadHeldIsFreeAtItsFirstUseInTheChild) {
  for (const ChildMaker& maker : kChildMakers) {
    SCOPED_TRACE(maker.name);
    ForkLock<std::mutex> lock;
    std::mutex held;  // the parent's thread is in its I/O while this is locked
    held.lock();
    std::atomic<bool> holding{false};
    std::thread parentsThread([&] {
      std::lock_guard guard(lock);
      holding = true;
      std::lock_guard wait(held);
    });
    while (!holding.load()) std::this_thread::yield();
    EXPECT_EQ(InChild(maker.fork,
                      [&] {
                        if (!lock.try_lock()) return 1;
                        lock.unlock();
                        return 0;
                      }),
              0);
    held.unlock();
    parentsThread.join();
  }
}

}  // namespace
}  // namespace os

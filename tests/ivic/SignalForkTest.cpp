// fork() from a signal handler that interrupts the library's own work, and a
// client's fork handlers beside the library's, each case in a process of its
// own (tests/ivic/fork/SignalForkChild.cpp, which loads the built library
// with dlopen). A hang ends that process at its first hung fork with a line
// saying so, which the comparison shows.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "TestPaths.h"
#include "support/RunCommand.h"
#include "support/TempRegistry.h"

namespace {

orxtest::CommandResult RunChild(const std::string& arguments) {
  const orxtest::TempRegistry registry;
  return orxtest::RunCommand("exec " + orxtest::Quoted(ORX_SIGNAL_FORK_CHILD) + " " +
                             orxtest::Quoted(ORX_TVORX4N_FILE) + " " + arguments + " 2>&1");
}

// A SIGALRM every 50 to 350 us forks in its handler while the main thread reads an
// attribute (the interface table's and the session table's locks taken and
// given back on every read): the parent's fork() always returns, and each
// child, which ends at once with _exit or exit, ends.
TEST(SignalFork, AForkInAHandlerThatInterruptsACallNeverHangs) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's fork takes its allocator's locks, which the interrupted
  // frame may hold: the hang would be the sanitizer's.
  GTEST_SKIP() << "a sanitizer's own locks are not safe around a fork in a signal handler";
#endif
  struct Case {
    const char* name;
    const char* count;
  };
  const Case cases[] = {{"signal-fork-_exit", "2000"}, {"signal-fork-exit", "500"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const orxtest::CommandResult child = RunChild(std::string(c.name) + " " + c.count);
    EXPECT_TRUE(child.ExitedWith(0)) << "status " << child.status;
    const std::string count = c.count;
    EXPECT_EQ(child.output, count + " of " + count + " forks returned; " + count +
                                " children ended with 0; failed reads: 0\n");
  }
}

// The working order for a client with fork handlers of its own: load the
// library first, then register them. A thread holds the client's lock across
// library calls while the main thread forks 50 times; the client's handlers
// take that lock, or call the library.
TEST(SignalFork, ClientHandlersRegisteredAfterTheLoadWorkBesideTheLibrarys) {
  for (const char* name : {"atfork-lock", "atfork-call"}) {
    SCOPED_TRACE(name);
    const orxtest::CommandResult child = RunChild(std::string(name) + " 50");
    EXPECT_TRUE(child.ExitedWith(0)) << "status " << child.status;
    EXPECT_EQ(child.output, "50 of 50 forks returned; 50 children ended with 0\n");
  }
}

}  // namespace

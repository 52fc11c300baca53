// fork() beside the library's calls, each case in a process of its own
// (tests/ivic/fork/ForkChild.cpp, a client of the built library): children
// of a parent whose threads call open sessions of their own, and a child
// closes or uses a session it inherited without harm to the parent.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "TestPaths.h"
#include "support/RunCommand.h"
#include "support/TempRegistry.h"

namespace {

orxtest::CommandResult RunChild(const std::string& arguments) {
  const orxtest::TempRegistry registry;
  return orxtest::RunCommand("exec " + orxtest::Quoted(ORX_FORK_CHILD) + " " + arguments + " 2>&1");
}

void ExpectEndedWithZero(const orxtest::CommandResult& child) {
  EXPECT_TRUE(child.ExitedWith(0)) << "status " << child.status
                                   << (WIFSIGNALED(child.status) ? " (a signal)" : "");
}

// The parent's sixteen threads open, measure and close in a loop while it
// forks; a lock that one of them held at a fork (the session table's, say)
// must not be held in the child.
TEST(Fork, ChildrenOfAParentWithCallingThreadsOpenSessionsOfTheirOwn) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's own allocator is not fork-safe: a child whose parent had
  // a thread inside it at the fork waits on its lock for good, in its first
  // allocation, whatever the library does.
  GTEST_SKIP() << "AddressSanitizer's allocator lock is not taken around fork()";
#endif
  const orxtest::CommandResult child = RunChild("fork-beside-calls 200");
  ExpectEndedWithZero(child);
  // Every child's open succeeds: the children's clock runs slow, so that
  // their open's bound is minutes, far beyond a starved machine's delays.
  EXPECT_EQ(child.output,
            "200 of 200 children ended with 0\n"
            "failed calls of the parent's threads: 0\n");
}

TEST(Fork, AChildClosesOrUsesASessionItInherited) {
  struct Case {
    const char* name;
    const char* said;
  };
  const Case cases[] = {
      // The child's close sends nothing and leaves the parent's connection
      // open: the parent's next call goes out on it.
      {"child-closes-inherited",
       "the child's close ended with: 0\n"
       "measure of the parent: 0\n"
       "open connections: 1\n"
       "> MEAS:VOLT?\n"
       "< +1.200000E+01\n"
       "close of the parent: 0\n"},
      // A parent's thread held the session's lock at the fork: in the child
      // it is free.
      {"child-uses-inherited-locked",
       "the child's measure and close ended with: 0\n"
       "> MEAS:VOLT?\n"
       "< +1.200000E+01\n"
       "unlock of the parent's thread: 0\n"
       "measure of the parent: 0\n"
       "close of the parent: 0\n"},
      // A parent's thread was inside a call at the fork: the child's call
      // does not wait for it.
      {"child-uses-inherited-in-call",
       "the child's measure ended with: 0\n"
       "measure of the parent's thread: 0\n"
       "close of the parent: 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const orxtest::CommandResult child = RunChild(c.name);
    ExpectEndedWithZero(child);
    EXPECT_EQ(child.output, c.said);
  }
}

}  // namespace

// Calls late in the process's life, each case in a process of its own
// (tests/ivic/late/LateCallChild.cpp, a client of the built library): a close
// in an atexit handler and in a static object's destructor, a lock in an
// atexit handler, and the main thread ending by pthread_exit while it holds
// the session's lock. Each call does what it does anywhere else.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "TestPaths.h"
#include "support/RunCommand.h"
#include "support/TempRegistry.h"

namespace {

// Runs the child on a case, with the library registered in a registry folder of its own.
orxtest::CommandResult RunChild(const std::string& name) {
  const orxtest::TempRegistry registry;
  return orxtest::RunCommand("exec " + orxtest::Quoted(ORX_LATE_CALL_CHILD) + " " + name + " 2>&1");
}

TEST(LateCall, CallsInTheProcesssExitCodeDoWhatTheyDoAnywhereElse) {
  struct Case {
    const char* name;
    const char* said;
  };
  // 0xBFFA1190 (-1074130544): the session is closed.
  const Case cases[] = {
      {"close-in-atexit", "close in atexit: 0\nclose again: -1074130544\n"},
      {"close-in-static-destructor", "close in a static destructor: 0\n"},
      {"lock-in-atexit",
       "lock in atexit: 0\nmeasure in atexit: 0\nunlock in atexit: 0\nclose in atexit: 0\n"},
      {"main-thread-ends-locked", "measure of another thread: 0\nclose of another thread: 0\n"},
      // A key made before the library's own runs before it in each round: a
      // lock taken there is given back one round sooner than in a key made
      // after it (LateCallThreadTest.cpp), when the thread calls first.
      {"early-key-first-call-locks-in-round-3",
       "lock in a key destructor: 0\nmeasure under it: 0\n"
       "measure after the thread ended: 0\nclose after it: 0\n"},
      {"early-key-locks-in-round-4",
       "lock in a key destructor: 0\nmeasure under it: 0\n"
       "measure after the thread ended: 0\nclose after it: 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const orxtest::CommandResult child = RunChild(c.name);
    EXPECT_TRUE(child.ExitedWith(0)) << "status " << child.status
                                     << (WIFSIGNALED(child.status) ? " (a signal)" : "");
    EXPECT_EQ(child.output, c.said);
  }
}

}  // namespace

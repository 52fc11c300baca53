// Calls late in the process's life, each case in a process of its own
// (tests/ivic/late/LateCallChild.cpp, a client of the built library): a close
// in an atexit handler and in a static object's destructor, a lock in an
// atexit handler, and the main thread ending by pthread_exit while it holds
// the session's lock. Each call does what it does anywhere else.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "support/TempRegistry.h"

namespace {

struct Child {
  int status = -1;
  std::string output;
};

// Runs the child on a case, with the library registered in a registry folder of its own.
Child RunChild(const std::string& name) {
  const orxtest::TempRegistry registry;
  Child child;
  FILE* pipe = ::popen(("exec " + std::string(ORX_LATE_CALL_CHILD) + " " + name + " 2>&1").c_str(), "r");
  if (!pipe) return child;
  std::array<char, 256> chunk{};
  while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe)) child.output += chunk.data();
  child.status = ::pclose(pipe);
  return child;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Child child = RunChild(c.name);
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)
        << "status " << child.status << (WIFSIGNALED(child.status) ? " (a signal)" : "");
    EXPECT_EQ(child.output, c.said);
  }
}

}  // namespace

// A forked child goes on with a session on which a thread of its parent had
// a query under way at the fork (tests/ivic/fork/InheritedExchange.cpp, a
// client of the built library, over real TCP to the instrument simulator):
// the reply to the parent's query never answers the child, whose calls have
// deadlines of their own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "TestPaths.h"
#include "support/RunCommand.h"
#include "support/TempRegistry.h"

namespace {

// What the child's calls give and what crosses the wire, from the parent's
// query on: the child leaves the parent's connection (1) to it, proves a
// connection of its own (2) and asks there; the parent's reply, let go only
// when the child's query arrives, goes to connection 1 and answers nothing.
constexpr char kChildsCalls[] =
    "the child's measure of the voltage: 0, 12\n"
    "the child's measure of the voltage: 0, 12\n"
    "the child's measure of the voltage: 0, 12\n"
    "the child's close: 0\n";
constexpr char kChildsWire[] =
    "1 > MEAS:CURR?\n"
    "2 > *OPC?\n"
    "2 < 1\n"
    "1 < +0.000000E+00\n"
    "2 > MEAS:VOLT?\n"
    "2 < +1.200000E+01\n"
    "2 > MEAS:VOLT?\n"
    "2 < +1.200000E+01\n"
    "2 > MEAS:VOLT?\n"
    "2 < +1.200000E+01\n";

TEST(ForkExchange, AChildNeverReadsTheReplyToItsParentsQuery) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's own allocator is not fork-safe: the child forks while a
  // thread of its parent is inside a call, and can wait on that allocator's
  // lock for good, whatever the library does.
  GTEST_SKIP() << "AddressSanitizer's allocator lock is not taken around fork()";
#endif
  struct Case {
    const char* name;
    const char* said;
  };
  const std::string gone = std::string("the parent ended with: 0\n") + kChildsCalls + kChildsWire;
  const Case cases[] = {
      // The parent ends at once, its thread still in its call.
      {"parent-underscore-exits", gone.c_str()},
      {"parent-exits", gone.c_str()},
      // The parent's call gets its reply and the parent closes its copy
      // before the child calls: the child's calls run under deadlines of
      // their own, not at depth 2 under the parent's expired one.
      {"parent-call-ends-and-closes",
       "the parent ended with: 0\n"
       "the parent's measure of the current: 0, 0\n"
       "the parent's close: 0\n"
       "the child's measure of the voltage: 0, 12\n"
       "the child's measure of the voltage: 0, 12\n"
       "the child's measure of the voltage: 0, 12\n"
       "the child's close: 0\n"
       "1 > MEAS:CURR?\n"
       "1 < +0.000000E+00\n"
       "2 > *OPC?\n"
       "2 < 1\n"
       "2 > MEAS:VOLT?\n"
       "2 < +1.200000E+01\n"
       "2 > MEAS:VOLT?\n"
       "2 < +1.200000E+01\n"
       "2 > MEAS:VOLT?\n"
       "2 < +1.200000E+01\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Standard output only: a sanitizer's notes on standard error (a leak
    // check in a child of a threaded parent) reach the test's log instead.
    const orxtest::TempRegistry registry;
    const orxtest::CommandResult run =
        orxtest::RunCommand("exec " + orxtest::Quoted(ORX_INHERITED_EXCHANGE_CHILD) + " " + c.name);
    EXPECT_TRUE(run.ExitedWith(0)) << "status " << run.status;
    EXPECT_EQ(run.output, c.said);
  }
}

// Two copies of the library in one process: the one linked, whose session
// the child inherits, and a copy of its file loaded beside it, with fork
// handlers and tables of its own. Each copy's fork handlers take its own
// locks only, so the child of a fork made while a thread is inside a call of
// the linked copy goes on with that session and opens one of its own.
TEST(ForkExchange, AChildGoesOnBesideASecondCopyOfTheLibrary) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator lock is not taken around fork()";
#endif
  const orxtest::TempRegistry registry;
  const std::string copy = registry.Folder() + "/libtvorx4n-copy.so.1";
  std::filesystem::copy_file(ORX_TVORX4N_FILE, copy);
  const orxtest::CommandResult run =
      orxtest::RunCommand("exec " + orxtest::Quoted(ORX_INHERITED_EXCHANGE_CHILD) +
                          " parent-underscore-exits " + orxtest::Quoted(copy));
  EXPECT_TRUE(run.ExitedWith(0)) << "status " << run.status;
  // The child's calls and the wire as without the copy, then the child's
  // own session on a connection (3) of its own.
  EXPECT_EQ(run.output, std::string("the parent ended with: 0\n") + kChildsCalls +
                            "the child's own session: 0, 0, 12, 0\n" + kChildsWire +
                            "3 > *IDN?\n"
                            "3 < Torvane,ORX130N,SIM000001,1.00\n"
                            "3 > MEAS:VOLT?\n"
                            "3 < +1.200000E+01\n");
}

}  // namespace

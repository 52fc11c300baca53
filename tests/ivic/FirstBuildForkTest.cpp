// fork() while the process's threads make its first opens and first member
// calls (tests/ivic/fork/FirstBuildChild.cpp, a client of the built library,
// one fresh process a run): no child finds a table, a member's call context
// or parsed format in construction and waits for it for good. The runs stop
// at the first one with a hung child, with its output.
#include <gtest/gtest.h>

#include <string>

#include "TestPaths.h"
#include "ivic/fork/SlowClock.h"
#include "support/RunCommand.h"
#include "support/TempRegistry.h"

namespace {

using namespace std::chrono_literals;

TEST(FirstBuildFork, NoChildWaitsForATableItsParentWasBuilding) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's own allocator is not fork-safe: a child whose parent had
  // a thread inside it at the fork waits on its lock for good, in its first
  // allocation, whatever the library does.
  GTEST_SKIP() << "AddressSanitizer's allocator lock is not taken around fork()";
#endif
  // Each run is a fresh process whose tables are all still to be built,
  // with up to 48 children forked among its first builds. Before tables
  // were built at load, a child hung in about one run of eight beside first
  // opens (5 of 40) and in nearly every run beside first member calls (19 of
  // 20).
  struct Case {
    const char* mode;
    int runs;
  };
  constexpr Case kCases[] = {{"first-opens", 12}, {"first-calls", 3}};
  const orxtest::TempRegistry registry;
  for (const Case& c : kCases) {
    for (int run = 1; run <= c.runs; ++run) {
      // The program bounds its children itself, by their progress; this
      // bound, from the program's last step forward, only catches the
      // program's own hang.
      const orxtest::CommandResult result =
          orxtest::RunProgram({ORX_FIRST_BUILD_CHILD, c.mode}, {}, forkchild::kSlowChildBound + 60s,
                              orxtest::Bound::kSinceProgress);
      const bool good =
          result.ExitedWith(0) && result.output.find("children ended with 0\n") != std::string::npos;
      if (!good) {
        ADD_FAILURE() << c.mode << ", run " << run << " of " << c.runs << ": " << result.Ending() << "\n"
                      << result.output;
        break;
      }
    }
  }
}

}  // namespace

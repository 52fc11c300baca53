// The trace file across fork() and unusual exits, each case in processes of
// its own (tests/ivic/trace/TraceProcessChild.cpp, a client of the built
// library in simulation): a trace file belongs to the process that opened
// it, whose records it holds, whole, however that process or its forked
// children end; an exit() in a signal handler never hangs on the trace; a
// file opened during exit is whole.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TraceProcess.h"

namespace {

using tracetest::FileEnd;
using tracetest::ProcessFolder;
using tracetest::RunTraceChild;
using tracetest::TopLevelCalls;

using Calls = std::vector<std::string>;

// The top-level calls of a trace file that must be whole. The first call on
// an input of a session resolves it (get_Item).
Calls CallsOfWholeFile(const std::string& text) {
  pugi::xml_document doc;
  EXPECT_TRUE(orxtest::IsWellFormedXml(text, &doc)) << text;
  return TopLevelCalls(doc);
}

TEST(TraceProcess, FilesHoldTheRecordsOfTheProcessThatOpenedThemWhole) {
  struct Case {
    const char* name;
    const char* said;
    Calls file0;  // the first file: the parent's
    Calls file1;  // a file that the case opens later, if any
  };
  const Case cases[] = {
      // The forked child's exit leaves its parent's file alone.
      {"fork-child-exits", "", {"get_Item", "Measure", "get_VoltageLevel", "Close"}, {}},
      // A daemon's start: the parent's exit ends the file; the child's calls
      // on the session it inherited record nothing, its own session traces
      // to its own file, ended at its exit.
      {"fork-parent-returns",
       "inherited session: close 0\nown session: call 0\n",
       {"get_Item", "Measure"},
       {"get_Item", "get_VoltageLevel"}},
      // Opened during exit, and left open: by another thread, and in a C++
      // global's destructor.
      {"open-by-another-thread-during-exit",
       "",
       {"get_Item", "Measure"},
       {"get_Item", "Measure", "get_VoltageLevel"}},
      {"open-in-a-global-destructor",
       "",
       {"get_Item", "Measure"},
       {"get_Item", "Measure", "get_VoltageLevel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessFolder folder;
    const orxtest::CommandResult child = RunTraceChild(c.name, folder);
    EXPECT_TRUE(child.ExitedWith(0)) << child.Ending() << "\n" << child.output;
    EXPECT_EQ(child.output, c.said);
    EXPECT_EQ(CallsOfWholeFile(folder.Read(0)), c.file0);
    if (!c.file1.empty()) {
      // Calls that go on after the file was ended are not in it.
      const Calls file1 = CallsOfWholeFile(folder.Read(1));
      ASSERT_GE(file1.size(), c.file1.size());
      EXPECT_EQ(Calls(file1.begin(), file1.begin() + static_cast<long>(c.file1.size())), c.file1);
    }
  }
}

TEST(TraceProcess, AnExitInASignalHandlerNeverWaitsForTheTraceThatItInterrupted) {
  // One thread measures again and again; a SIGALRM handler calls exit(0) at
  // a random moment. When the alarm came while the thread was inside the
  // trace writer, the exit gives up on the file, which ends as after a
  // crash; otherwise the file is ended whole.
  constexpr int kRuns = 100;
  std::mt19937 random(std::random_device{}());
  const ProcessFolder folder;
  int hung = 0;
  int failed = 0;
  int cut = 0;
  for (int run = 0; run < kRuns; ++run) {
    const int microseconds = 2000 + static_cast<int>(random() % 20000);
    folder.RemoveFiles();
    const orxtest::CommandResult child = RunTraceChild("exit-in-alarm-handler", folder, microseconds);
    if (child.hung) ++hung;
    if (!child.ExitedWith(0)) {
      ++failed;
      ADD_FAILURE() << "run " << run << " (" << microseconds << " us): " << child.Ending() << "\n"
                    << child.output;
      continue;
    }
    const std::string text = folder.Read();
    const FileEnd end = tracetest::HowTheFileEnds(text);
    if (end == FileEnd::kCutInTheLastRecord) ++cut;
    if (end == FileEnd::kBroken)
      ADD_FAILURE() << "run " << run << ": the file is broken before its last record:\n"
                    << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
  }
  EXPECT_EQ(hung, 0) << hung << " of " << kRuns << " runs hung";
  EXPECT_EQ(failed, 0);
  std::cout << hung << " of " << kRuns << " runs hung, " << failed << " failed; " << cut
            << " files were given up in a record" << std::endl;
}

}  // namespace

// The trace file across fork() and unusual exits, each case in processes of
// its own (tests/ivic/trace/TraceProcessChild.cpp, a client of the built
// library in simulation): a trace file belongs to the process that opened
// it, whose records it holds, whole, however that process or its forked
// children end; an exit() in a signal handler never hangs on the trace; a
// file opened during exit is whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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
  int failed = 0;
  int cut = 0;
  for (int run = 0; run < kRuns; ++run) {
    const int microseconds = 2000 + static_cast<int>(random() % 20000);
    folder.RemoveFiles();
    const orxtest::CommandResult child = RunTraceChild("exit-in-alarm-handler", folder, microseconds);
    if (tracetest::StopAtAHang(child, run)) return;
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
  EXPECT_EQ(failed, 0);
  std::cout << failed << " of " << kRuns << " runs failed; " << cut << " files were given up in a record"
            << std::endl;
}

TEST(TraceProcess, AChildMadeWithoutForkHandlersLeavesItsParentsFileAlone) {
  // _Fork() runs no fork handlers: the child knows it is not the file's
  // owner from the kernel's process id alone. Its exit() must not end the
  // parent's file, which the parent goes on writing.
  constexpr int kRuns = 40;
  const ProcessFolder folder;
  for (int run = 0; run < kRuns; ++run) {
    folder.RemoveFiles();
    const orxtest::CommandResult child = RunTraceChild("fork-without-handlers-child-exits", folder);
    if (tracetest::StopAtAHang(child, run)) return;
    ASSERT_TRUE(child.ExitedWith(0)) << "run " << run << ": " << child.Ending() << "\n" << child.output;
    ASSERT_EQ(CallsOfWholeFile(folder.Read(0)), Calls({"get_Item", "Measure", "get_VoltageLevel", "Close"}))
        << "run " << run;
  }
}

TEST(TraceProcess, ASecondOpenOfANameInUseIsRefusedAndTheFileStaysWhole) {
  // The first session makes two calls; a second session with the same
  // TraceName is opened, in the same process or in a forked child; the
  // first makes two more calls and is closed. The second open is refused
  // (were it to go on, it would write over the first's records or they over
  // its), and the file holds the first session's calls, whole.
  constexpr int kRuns = 20;
  const char* const cases[] = {"second-open-in-this-process", "second-open-in-a-forked-child"};
  const ProcessFolder folder;
  for (const char* name : cases) {
    SCOPED_TRACE(name);
    for (int run = 0; run < kRuns; ++run) {
      folder.RemoveFiles();
      const orxtest::CommandResult child = RunTraceChild(name, folder);
      if (tracetest::StopAtAHang(child, run)) return;
      ASSERT_TRUE(child.ExitedWith(0)) << "run " << run << ": " << child.Ending() << "\n" << child.output;
      ASSERT_EQ(child.output, "second open: TorvaneOrx4n: Cannot create the trace file '" + folder.File(0) +
                                  "': another session is writing to it.\n")
          << "run " << run;
      ASSERT_EQ(CallsOfWholeFile(folder.Read(0)),
                Calls({"get_Item", "Measure", "get_VoltageLevel", "Measure", "get_VoltageLevel", "Close"}))
          << "run " << run;
    }
  }
}

TEST(TraceProcess, AClosedSessionsNameOpensAgainWhileAChildHoldsACopyOfItsFile) {
  // A child holds a copy of the closed session's file description: one made
  // without fork handlers keeps the session's descriptor, one forked while
  // the session's save synced the file keeps the save's. The session's close
  // gave its lock back all the same: a session of the same name opens and
  // traces to a whole file.
  const ProcessFolder folder;
  for (const int whileSaving : {0, 1}) {
    SCOPED_TRACE(whileSaving ? "forked during the save" : "made by _Fork()");
    folder.RemoveFiles();
    const orxtest::CommandResult child =
        RunTraceChild("reopen-beside-a-child-that-kept-the-file", folder, whileSaving);
    ASSERT_FALSE(child.hung) << child.output;
    EXPECT_TRUE(child.ExitedWith(0)) << child.Ending() << "\n" << child.output;
    EXPECT_EQ(child.output, "reopen: 0\n");
    EXPECT_EQ(CallsOfWholeFile(folder.Read(0)), Calls({"get_Item", "Measure", "Close"}));
  }
}

TEST(TraceProcess, AFileThatAnotherProgramLocksIsRefusedForThatLock) {
  // Another process holds a record lock on the file: the open is refused,
  // and what the client reads names that process, not a session.
  const ProcessFolder folder;
  const orxtest::CommandResult child = RunTraceChild("open-of-a-file-that-another-program-locks", folder);
  ASSERT_FALSE(child.hung) << child.output;
  ASSERT_TRUE(child.ExitedWith(0)) << child.Ending() << "\n" << child.output;
  const std::string::size_type line = child.output.find('\n');
  ASSERT_EQ(child.output.rfind("locker ", 0), 0u) << child.output;
  const std::string locker = child.output.substr(7, line - 7);
  EXPECT_EQ(child.output.substr(line + 1),
            "open: TorvaneOrx4n: Cannot create the trace file '" + folder.File(0) +
                "': another program holds a lock on it (process " + locker + "). (status VI_ERROR)\n");
}

TEST(TraceProcess, TheChildOfAForkInASignalHandlerEndsAtExit) {
  // A SIGALRM handler forks while the main thread traces, often in the
  // middle of the trace writer; each child calls exit() there at once. The
  // writer lock that the interrupted frame holds is the child's thread's,
  // and the child's exit ends none of its parent's files: it never waits.
  // The run is bounded by its progress: a child that hangs is named once no
  // child has ended for a bound, however long the 200 forks take together.
  const ProcessFolder folder;
  const orxtest::CommandResult child = RunTraceChild("fork-in-a-signal-handler-while-tracing", folder, 300);
  EXPECT_TRUE(child.ExitedWith(0)) << child.Ending() << "\n" << child.output;
  EXPECT_EQ(child.output, "children that ended with 0: 200 of 200\n");
}

// The time zone is the client's: a program started in UTC that sets
// TZ=XXX-9 in main (and never calls tzset()) takes its own local time nine
// hours ahead of UTC, and so does its trace. The library set no zone, locale
// or environment variable as it loaded or registered itself: the process
// still has the C library's first zone name ("GMT", before any zone is
// read), the "C" locale and the environment it was started with.
TEST(TraceProcess, TheTraceTakesLocalTimeInTheZoneThatTheClientSetInMain) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto utcNow = [] {
    return duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  constexpr long long kDay = 86400000, kAhead = 9 * 3600000;
  const ProcessFolder folder;
  const long long before = utcNow();
  const orxtest::CommandResult child =
      RunTraceChild("time-zone-set-in-main", folder, 0, {"TZ=UTC0", "LC_ALL=C.UTF-8"});
  const long long after = utcNow();
  ASSERT_TRUE(child.ExitedWith(0)) << child.Ending() << "\n" << child.output;
  EXPECT_EQ(child.output,
            "before main's own: zone GMT, locale C, environment as started\n"
            "own local time: UTC+9:00\n");
  // Each call's StartTime ("H:M:S:ms") lies between the run's start and end,
  // nine hours ahead of UTC (across midnight too).
  pugi::xml_document doc;
  ASSERT_TRUE(orxtest::IsWellFormedXml(folder.Read(), &doc));
  int calls = 0;
  for (pugi::xml_node method : doc.child("TraceRecords").children("Method")) {
    const std::string start = method.attribute("StartTime").value();
    int h = -1, m = -1, s = -1, ms = -1;
    ASSERT_EQ(std::sscanf(start.c_str(), "%d:%d:%d:%d", &h, &m, &s, &ms), 4) << start;
    const long long timeOfDay = ((h * 60LL + m) * 60 + s) * 1000 + ms;
    const long long fromStart = ((timeOfDay - (before + kAhead) % kDay) % kDay + kDay) % kDay;
    EXPECT_LE(fromStart, after - before)
        << "StartTime " << start << " of " << method.attribute("Name").value()
        << " is not within the run, in UTC+9 (the run took " << (after - before) << " ms)";
    ++calls;
  }
  EXPECT_EQ(calls, 4);  // get_Item, Measure, get_VoltageLevel, Close
}

}  // namespace

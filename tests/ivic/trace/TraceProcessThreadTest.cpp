// The trace file across fork() and exit() in a signal handler while other
// threads trace, in processes of their own (tests/ivic/trace/TraceProcessChild.cpp):
// a forked child's exit never waits for the trace lock of a thread that does
// not exist in it, and an exit in a signal handler never waits for the trace
// that its own thread was writing, while it still waits for the other
// threads', whose files end whole.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>
#include <string>

#include "TraceProcess.h"

namespace {

using tracetest::FileEnd;
using tracetest::ProcessFolder;
using tracetest::RunTraceChild;

// The case of the child program: children made by fork() or by _Fork(), each
// a test of its own (each run takes minutes on a starved machine).
class TraceProcessFork : public ::testing::TestWithParam<const char*> {};

TEST_P(TraceProcessFork, AForkedChildsExitNeverWaitsForAThreadOfItsParent) {
  // Each of the forks comes while another thread is inside traced calls;
  // every child only exits. A child that inherited the trace lock held by
  // that thread, which does not exist in it, would wait for good: after
  // fork() the hooks renew the lock; after _Fork(), which runs none, the
  // child's exit has no file of its own to end and takes no lock. The run
  // is bounded by its progress (a child that hangs is named once no child
  // has ended for a bound), never by the time of all its forks together.
  constexpr int kForks = 200;
  const ProcessFolder folder;
  const orxtest::CommandResult child = RunTraceChild(GetParam(), folder, kForks);
  EXPECT_TRUE(child.ExitedWith(0)) << child.Ending() << "\n" << child.output;
  EXPECT_EQ(child.output,
            "forked children that ended: " + std::to_string(kForks) + " of " + std::to_string(kForks) + "\n");
  const std::string text = folder.Read();
  EXPECT_TRUE(orxtest::IsWellFormedXml(text)) << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
}
INSTANTIATE_TEST_SUITE_P(Forks, TraceProcessFork,
                         ::testing::Values("fork-while-a-thread-traces",
                                           "fork-without-handlers-while-a-thread-traces"));

TEST(TraceProcessThread, AnExitInASignalHandlerWaitsOnlyForTheOtherThreadsTraces) {
  // Eight threads measure, each on a traced session of its own; the main
  // thread, one of them, calls exit(0) in a SIGTERM handler at a random
  // moment. The other threads' files end whole; the main thread's too, or,
  // when the signal came inside its trace writer, as after a crash.
  // Each run starts a process of nine threads; on a starved machine a run
  // takes seconds, so the runs stop once a budget is spent (every run is a
  // case of its own: fewer runs test less, never something else).
  constexpr int kRuns = 200;
  constexpr int kThreads = 8;
  constexpr std::chrono::seconds kBudget{90};
  const auto stopStarting = std::chrono::steady_clock::now() + kBudget;
  std::mt19937 random(std::random_device{}());
  const ProcessFolder folder;
  int failed = 0;
  int cut = 0;
  int runs = 0;
  for (int run = 0; run < kRuns && std::chrono::steady_clock::now() < stopStarting; ++run) {
    ++runs;
    const int microseconds = 1000 + static_cast<int>(random() % 20000);
    folder.RemoveFiles();
    const orxtest::CommandResult child =
        RunTraceChild("exit-in-term-handler-while-threads-trace", folder, microseconds);
    if (tracetest::StopAtAHang(child, run)) return;
    if (!child.ExitedWith(0)) {
      ++failed;
      ADD_FAILURE() << "run " << run << " (" << microseconds << " us): " << child.Ending() << "\n"
                    << child.output;
      continue;
    }
    for (int n = 0; n < kThreads; ++n) {
      const std::string text = folder.Read(n);
      const FileEnd end = tracetest::HowTheFileEnds(text);
      if (n == 0 && end == FileEnd::kCutInTheLastRecord) {
        ++cut;
        continue;
      }
      if (end != FileEnd::kWhole)
        ADD_FAILURE() << "run " << run << ", file " << n << " is not whole:\n"
                      << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    }
  }
  EXPECT_EQ(failed, 0);
  std::cout << failed << " of " << runs << " runs failed; " << cut
            << " main-thread files were given up in a record" << std::endl;
}

TEST(TraceProcessThread, AnOpenThatWaitsOnItsFileHoldsUpNothingElse) {
  // A thread's traced open waits for good on a FIFO that no process reads.
  // Another thread's traced session still opens, calls and closes, a fork's
  // child still exits, and exit() still ends the process. The child program
  // says each step before it takes it: on a hang, the last one said is the
  // one that waited.
  const ProcessFolder folder;
  const orxtest::CommandResult child = RunTraceChild("open-on-a-fifo-nobody-reads", folder);
  ASSERT_FALSE(child.hung) << "hung after the last step said:\n" << child.output;
  EXPECT_TRUE(child.ExitedWith(0)) << child.Ending() << "\n" << child.output;
  EXPECT_EQ(child.output, "another traced session\nfork\nexit\n");
  EXPECT_TRUE(orxtest::IsWellFormedXml(folder.Read(0))) << folder.Read(0);
}

TEST(TraceProcessThread, ATracedCallGoesOnWhileAnotherSessionsSaveSyncs) {
  // A save syncs its file without the trace's writer lock: a sync can take
  // long, or wait for good on a network file system. The save's sync runs
  // another thread's traced call on another session and waits for it.
  const ProcessFolder folder;
  const orxtest::CommandResult child = RunTraceChild("another-call-during-a-save", folder);
  ASSERT_FALSE(child.hung) << child.output;
  EXPECT_TRUE(child.ExitedWith(0)) << child.Ending() << "\n" << child.output;
  EXPECT_EQ(child.output, "another traced call during the save: went on\n");
  EXPECT_TRUE(orxtest::IsWellFormedXml(folder.Read(1))) << folder.Read(1);
}

TEST(TraceProcessThread, FilesOpenedWhileExitRunsAreWhole) {
  // Four threads open traced sessions, call and close, again and again,
  // while the main thread calls exit(0) at a random moment: a file opened
  // before the exit handler took the writer lock is ended by it, one opened
  // after gets its name with its head and stays whole after each write.
  constexpr int kRuns = 50;
  std::mt19937 random(std::random_device{}());
  const ProcessFolder folder;
  int files = 0;
  for (int run = 0; run < kRuns; ++run) {
    const int microseconds = 2000 + static_cast<int>(random() % 20000);
    folder.RemoveFiles();
    const orxtest::CommandResult child = RunTraceChild("open-while-exit-runs", folder, microseconds);
    if (tracetest::StopAtAHang(child, run)) return;
    if (!child.ExitedWith(0)) {
      ADD_FAILURE() << "run " << run << " (" << microseconds << " us): " << child.Ending() << "\n"
                    << child.output;
      continue;
    }
    for (const std::string& path : folder.TraceFiles()) {
      ++files;
      const std::string text = tracetest::ReadWhole(path);
      EXPECT_TRUE(orxtest::IsWellFormedXml(text)) << "run " << run << ", " << path << ":\n"
                                                  << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    }
  }
  std::cout << files << " files in " << kRuns << " runs" << std::endl;
}

}  // namespace

// The end of trace files at exit while another thread is still tracing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "TraceTestSupport.h"
#include "framework/trace/MethodTrace.h"
#include "framework/trace/TraceLog.h"
#include "framework/trace/TraceWriterLock.h"
#include "support/ForkedChild.h"

namespace {

using namespace std::chrono_literals;
using tracetest::IsWellFormedXml;
using tracetest::ReadFile;

using TraceLogThread = tracetest::TraceLogFixture;

TEST_F(TraceLogThread, ExitEndsTheFileWhileAThreadTracesAndDropsWhatFollows) {
  // The exit handler runs on the exiting thread, without the driver's call
  // lock, while another thread is inside traced calls: the file ends well
  // formed, and the calls after it write nothing and touch nothing freed.
  Open();
  const std::string path = m_log.GetFilePath();
  std::atomic<int> calls{0};
  std::atomic<bool> ended{false};
  std::atomic<int> callsAfterEnd{0};
  std::thread tracer([&] {
    constexpr int kMaxCalls = 200000;
    constexpr int kCallsAfterEnd = 200;
    for (int i = 0; i < kMaxCalls && callsAfterEnd < kCallsAfterEnd; ++i) {
      const HRESULT hr = S_OK;
      const bool afterEnd = ended;
      { CMethodTrace trace(&m_log, "IIviDriverUtility", "Reset", &hr); }
      ++calls;
      if (afterEnd) ++callsAfterEnd;
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (calls < 100 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  CTraceLog::CloseAllFiles();
  ended = true;
  const std::string atEnd = ReadFile(path);
  tracer.join();
  EXPECT_GE(calls, 100);
  EXPECT_EQ(m_log.GetState(), CTraceState::kClosed);
  EXPECT_FALSE(m_log.HasFile());
  const std::string text = ReadFile(path);
  EXPECT_EQ(text, atEnd) << "written after the end";
  ASSERT_TRUE(IsWellFormedXml(text)) << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
}

TEST(TraceWriterLockFork, AForkInsideTheWriterHandsTheLockToTheChildsThread) {
  // A thread inside the trace writer forks, as a signal handler that
  // interrupted it would: no fork hooks run, and the child's one thread
  // holds the writer lock as the forking frame did, under its own id. So the
  // child's exit work and a fork of its own know that it holds the lock,
  // rather than waiting for it (for good: the id is the parent's thread's).
  const orx::trace::CWriterScope inside(orx::trace::kTable);
  EXPECT_EQ(orxtest::RunForkedChild([](orxtest::ChildSteps& steps) {
              steps.Reach("the lock's holder");
              const bool ownId = CTraceLog::CurrentThreadId() == static_cast<int32_t>(::gettid());
              const bool held = orx::trace::Files().lock.HeldByThisThread();
              return (ownId ? 0 : 1) | (held ? 0 : 2);
            }),
            "ended with 0");
}

}  // namespace

// The process-wide format cache under several threads: drivers on different
// threads format and scan through it at once, adding formats as they go.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "ReadHarness.h"
#include "io/engine/FormattedIo.h"
#include "io/engine/ParsedFormat.h"
#include "support/Matchers.h"

namespace {

constexpr int kThreads = 8;

// Runs body(thread) on kThreads threads that start together; returns the
// number of failed checks (each thread counts its own).
template <class Body>
int RunTogether(Body body) {
  std::latch start(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      failures += body(t);
    });
  }
  for (std::thread& thread : threads) thread.join();
  return failures.load();
}

TEST(ParsedFormatThread, ThreadsShareFormatsWhileAddingThem) {
  const int failures = RunTogether([](int t) {
    int bad = 0;
    for (int i = 0; i < 300; ++i) {
      // Shared texts, first used by all threads at once, and texts of this thread.
      const std::string shared = "THREADTEST:SHARED" + std::to_string(i % 20) + " %d,%0.15lg";
      const std::string own = "THREADTEST:T" + std::to_string(t) + ":" + std::to_string(i % 7) + " %d";
      std::string out;
      if (FAILED(CFormattedIo::FormatToString(out, nullptr, shared, {i, 0.5})) ||
          out != "THREADTEST:SHARED" + std::to_string(i % 20) + " " + std::to_string(i) + ",0.5") {
        ++bad;
      }
      out.clear();
      if (FAILED(CFormattedIo::FormatToString(out, nullptr, own, {t})) ||
          out != "THREADTEST:T" + std::to_string(t) + ":" + std::to_string(i % 7) + " " + std::to_string(t)) {
        ++bad;
      }
      const auto parsed = orx::ParsedReadFormat::Get("%lf,%d;" + std::to_string(i % 5));
      orxtest::LendingReply reply("1.5," + std::to_string(t) + ";" + std::to_string(i % 5), 4096);
      double d = 0;
      int32_t n = -1;
      orx::IoArgList args{&d, &n};
      if (CFormattedIo::VScanf(&reply, nullptr, *parsed, args) != S_OK || d != 1.5 || n != t) ++bad;
    }
    return bad;
  });
  EXPECT_EQ(failures, 0);
}

// Unique formats from many threads (as formats built from client text would
// be) fill the cache up to its bound and no further; formats beyond it still
// run, parsed at each use.
TEST(ParsedFormatThread, CacheStopsGrowingAtItsBound) {
  constexpr int kPerThread = static_cast<int>(orx::kMaxCachedFormats) / kThreads + 200;
  const int failures = RunTogether([](int t) {
    int bad = 0;
    for (int i = 0; i < kPerThread; ++i) {
      const std::string text = "UNIQUE:" + std::to_string(t) + ":" + std::to_string(i) + " %d";
      std::string out;
      if (FAILED(CFormattedIo::FormatToString(out, nullptr, text, {i})) ||
          out != "UNIQUE:" + std::to_string(t) + ":" + std::to_string(i) + " " + std::to_string(i)) {
        ++bad;
      }
    }
    return bad;
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(orx::CachedFormatCount<orx::fmt::WriteSpec>(), orx::kMaxCachedFormats);
  const auto late = orx::ParsedWriteFormat::Get("UNIQUE:late %d");
  EXPECT_EQ(late.use_count(), 1);  // not cached: owned by the caller
  std::string out;
  EXPECT_THAT(CFormattedIo::FormatToString(out, nullptr, *late, {5}), orxtest::Succeeds());
  EXPECT_EQ(out, "UNIQUE:late 5");
}

}  // namespace

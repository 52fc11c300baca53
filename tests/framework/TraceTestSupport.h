// Helpers of the trace tests: a temporary folder, the strict XML check
// (support/WellFormedXml.h), and a log fixture with a fixed clock, current folder and registry.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "framework/trace/TraceLog.h"
#include "support/ManualClock.h"
#include "support/TempRegistry.h"
#include "support/WellFormedXml.h"

namespace tracetest {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orx-trace-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
    m_path = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  const std::string& Path() const { return m_path; }
  std::string operator/(std::string_view name) const { return m_path + "/" + std::string(name); }

 private:
  std::string m_path;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The strict XML check of every trace test.
using orxtest::IsWellFormedXml;

// 2026-12-13 16:45:09.250 (UTC, which the manual clock takes as local time).
inline constexpr int64_t kStartMs = 1797180309250;

// A log in a temporary current folder, with a fixed clock, an empty registry
// and the company "Torvane".
class TraceLogFixture : public ::testing::Test {
 protected:
  TraceLogFixture() : m_scopedClock(m_clock) {
    m_clock.SetMilliseconds(kStartMs);
    m_clock.SetCounter(1000);
    m_log.SetDriverIdentifier("TorvaneOrx4n");
    m_log.SetEnvironment({[this] { return m_cwd.Path(); }, [] { return std::string("Torvane"); }});
  }

  std::string DefaultName() const { return m_cwd / "TorvaneOrx4n_2026-12-13_16-45-09.xml"; }
  // Opens the log with Trace on; fails the test when it does not open.
  void Open() {
    m_log.SetTrace(true);
    ASSERT_EQ(m_log.OpenTraceLog(), S_OK);
  }
  // Closes the log and returns the file's text.
  std::string CloseAndRead() {
    const std::string path = m_log.GetFilePath();
    m_log.CloseTraceLog();
    return ReadFile(path);
  }
  void SetIviRoot(const std::string& folder) {
    const os::Status status = m_registry.Store().SetValue(os::RegRoot::kLocalMachine, "SOFTWARE\\IVI",
                                                          "IviStandardRootDir", os::RegValue::Sz(folder));
    ASSERT_TRUE(status.IsOk()) << status.Text();
  }

  orxtest::TempRegistry m_registry;
  orxtest::ManualClock m_clock;
  orxtest::ScopedClock m_scopedClock;
  TempFolder m_cwd;
  TempFolder m_other;
  CTraceLog m_log;
};

}  // namespace tracetest

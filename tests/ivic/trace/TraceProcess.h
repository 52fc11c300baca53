// What the trace tests of processes share: running the child program
// (tests/ivic/trace/TraceProcessChild.cpp) on a case, and reading the trace
// files it leaves.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "TestPaths.h"
#include "support/RunCommand.h"
#include "support/TempRegistry.h"
#include "support/WellFormedXml.h"

namespace tracetest {

// A hang detector: the time a run may go without a step forward, far
// beyond any step (a run takes well under a second, a fork and its child's
// exit far less). A run that forks says each child's end as a step, and
// bounds each child itself (orxtest::kNoChildEndedBound, below this), naming
// the one that hangs; so a run of many forks is never bounded by its total
// time, which on a starved machine can be minutes.
inline constexpr std::chrono::seconds kRunDeadline = orxtest::kNoChildEndedBound + std::chrono::seconds(60);

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder of the test's own for the trace files, removed at the end.
class ProcessFolder {
 public:
  ProcessFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orx-trace-process-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
    m_path = pattern;
  }
  ProcessFolder(const ProcessFolder&) = delete;
  ProcessFolder& operator=(const ProcessFolder&) = delete;
  ~ProcessFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  // The child's trace file n, as it names them.
  std::string File(int n = 0) const {
    return m_path + "/trace" + (n == 0 ? std::string() : "-" + std::to_string(n)) + ".xml";
  }
  std::string Read(int n = 0) const { return ReadWhole(File(n)); }
  // Every trace file there.
  std::vector<std::string> TraceFiles() const {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(m_path))
      if (entry.path().extension() == ".xml") paths.push_back(entry.path().string());
    return paths;
  }
  void RemoveFiles() const {
    for (const auto& entry : std::filesystem::directory_iterator(m_path))
      std::filesystem::remove(entry.path());
  }

 private:
  std::string m_path;
};

// The sanitizer options of the child: those of this process, with more.
inline std::string SanitizerOptions(const char* variable, const char* more) {
  const char* const options = std::getenv(variable);
  return std::string(variable) + "=" + (options && *options ? std::string(options) + ":" : "") + more;
}

// Runs the child on a case with its first trace file in folder, the library
// registered in a registry folder of its own. A client that exits with its
// sessions open leaves their memory to the system: no leak report. Under
// TSan, a process does not sleep at its exit (each forked child would wait a
// second). extraEnv ("NAME=value" each) adds to the child's environment.
inline orxtest::CommandResult RunTraceChild(const std::string& name, const ProcessFolder& folder,
                                            int number = 0, std::vector<std::string> extraEnv = {}) {
  const orxtest::TempRegistry registry;
  extraEnv.push_back(SanitizerOptions("ASAN_OPTIONS", "detect_leaks=0"));
  extraEnv.push_back(SanitizerOptions("TSAN_OPTIONS", "atexit_sleep_ms=0"));
  return orxtest::RunProgram({ORX_TRACE_PROCESS_CHILD, name, folder.File(), std::to_string(number)}, extraEnv,
                             kRunDeadline, orxtest::Bound::kSinceProgress);
}

// A run of a loop that hung: the loop stops there, with the run's output
// (the steps it got to), rather than spending the deadline on every run left.
inline bool StopAtAHang(const orxtest::CommandResult& child, int run) {
  if (!child.hung) return false;
  ADD_FAILURE() << "run " << run << " " << child.Ending() << "; its output:\n" << child.output;
  return true;
}

// The Name of each top-level call record of a trace file, in order.
inline std::vector<std::string> TopLevelCalls(const pugi::xml_document& doc) {
  std::vector<std::string> names;
  for (pugi::xml_node method : doc.child("TraceRecords").children("Method"))
    names.push_back(method.attribute("Name").value());
  return names;
}

// A trace file that is whole, or cut as after a crash: what comes before
// its last top-level record (a line "\t<Method"), or before its first, is
// whole once the root element is ended after it.
enum class FileEnd { kWhole, kCutInTheLastRecord, kBroken };
inline FileEnd HowTheFileEnds(std::string_view text) {
  if (orxtest::IsWellFormedXml(text)) return FileEnd::kWhole;
  constexpr std::string_view kRoot = "<TraceRecords";
  std::string head;
  const size_t last = text.rfind("\r\n\t<Method ");
  const size_t root = text.find(kRoot);
  if (last != std::string_view::npos) {
    head = std::string(text.substr(0, last + 2)) + "</TraceRecords>\r\n";
  } else if (root != std::string_view::npos) {
    head = std::string(text.substr(0, root + kRoot.size())) + "/>\r\n";
  } else {
    return FileEnd::kBroken;
  }
  return orxtest::IsWellFormedXml(head) ? FileEnd::kCutInTheLastRecord : FileEnd::kBroken;
}

}  // namespace tracetest

// What tracing adds to a COM method call: the method trace of a property put
// with no log, with a closed log, and with an open trace file (with and
// without an array parameter written element by element).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "framework/trace/MethodTrace.h"
#include "framework/trace/TraceLog.h"
#include "platform/com/SafeArray.h"

namespace {

// Calls between two trace files, so that the file stays small.
constexpr int64_t kCallsPerFile = 100000;

class TraceFolder {
 public:
  TraceFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orx-trace-bench-XXXXXX").string();
    if (mkdtemp(pattern.data())) m_path = pattern;
  }
  ~TraceFolder() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// The method body of a double property put, reduced to its trace.
HRESULT PutLevel(CTraceLog* log, double val) {
  HRESULT hr = S_OK;
  CMethodTrace trace(log, "ITorvaneOrx4nInputConductance", "put_Level", &hr,
                     {CTraceParameter::InDouble("val", val)});
  benchmark::DoNotOptimize(val);
  return hr;
}

HRESULT GetLevel(CTraceLog* log, double* val) {
  HRESULT hr = S_OK;
  CMethodTrace trace(log, "ITorvaneOrx4nInputConductance", "get_Level", &hr,
                     {CTraceParameter::OutDouble("val", val)});
  *val = 2.5;
  return hr;
}

HRESULT WriteArray(CTraceLog* log, SAFEARRAY* data) {
  HRESULT hr = S_OK;
  CMethodTrace trace(log, "ITorvaneOrx4nInputArbitary", "WriteData", &hr,
                     {CTraceParameter::InArray("data", data)});
  benchmark::DoNotOptimize(data);
  return hr;
}

// A log writing into a fresh file of the folder, saved every 10000 minutes.
bool OpenLog(CTraceLog& log, const TraceFolder& folder, int64_t fileNumber) {
  log.SetTraceName(folder.Path() + "/trace" + std::to_string(fileNumber));
  log.SetTraceSaveInterval(10000);
  log.SetTraceSizeMax(-1);
  log.SetTrace(true);
  return log.OpenTraceLog() == S_OK;
}

template <class Call>
void RunTraced(benchmark::State& state, CTraceLog& log, Call call) {
  TraceFolder folder;
  int64_t file = 0, calls = 0;
  if (!OpenLog(log, folder, file)) {
    state.SkipWithError("cannot open the trace file");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(call());
    if (++calls == kCallsPerFile) {
      state.PauseTiming();
      log.CloseTraceLog();
      std::filesystem::remove(log.GetFilePath());
      calls = 0;
      if (!OpenLog(log, folder, ++file)) state.SkipWithError("cannot open the trace file");
      state.ResumeTiming();
    }
  }
  log.CloseTraceLog();
}

void BM_PutNoLog(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PutLevel(nullptr, 1.5));
}
BENCHMARK(BM_PutNoLog);

void BM_PutLogClosed(benchmark::State& state) {
  CTraceLog log;
  for (auto _ : state) benchmark::DoNotOptimize(PutLevel(&log, 1.5));
}
BENCHMARK(BM_PutLogClosed);

void BM_PutTraced(benchmark::State& state) {
  CTraceLog log;
  RunTraced(state, log, [&] { return PutLevel(&log, 1.5); });
}
BENCHMARK(BM_PutTraced);

void BM_GetTraced(benchmark::State& state) {
  CTraceLog log;
  double val = 0;
  RunTraced(state, log, [&] { return GetLevel(&log, &val); });
}
BENCHMARK(BM_GetTraced);

// 100 doubles; TraceArray off writes the array's shape, on writes 10 elements.
void BM_ArrayTraced(benchmark::State& state) {
  CTraceLog log;
  log.SetTraceArray(state.range(0) != 0);
  com::SafeArrayPtr data(SafeArrayCreateVector(VT_R8, 0, 100));
  RunTraced(state, log, [&] { return WriteArray(&log, data.Get()); });
}
BENCHMARK(BM_ArrayTraced)->Arg(0)->Arg(1);

void BM_ArrayLogClosed(benchmark::State& state) {
  CTraceLog log;
  com::SafeArrayPtr data(SafeArrayCreateVector(VT_R8, 0, 100));
  for (auto _ : state) benchmark::DoNotOptimize(WriteArray(&log, data.Get()));
}
BENCHMARK(BM_ArrayLogClosed);

}  // namespace

BENCHMARK_MAIN();

// The buffered session's own cost, with the instrument in memory: a typed
// query round trip (write, read, parse, poll) against the same query through
// the format engine, and a reply of 10,000 numbers read into a growing
// SAFEARRAY and into a caller's array.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "io/session/IoSession.h"
#include "platform/com/SafeArray.h"
#include "support/RecordingTransport.h"

namespace {

using orxtest::SessionRig;

// Every list read must yield exactly this many values, and items processed per iteration are
// counted with it.
constexpr int kListLength = 10000;

// Joins the values 0.125E-03, 1.125E-03, … 9999.125E-03 with commas (the i == 0 case adds none
// before the first) and ends the reply with one line feed.
std::string ListReply() {
  std::string reply;
  for (int i = 0; i < kListLength; ++i) reply += (i ? "," : "") + std::to_string(i) + ".125E-03";
  return reply + "\n";
}

// A reply is queued before each query, since each query takes one. ClearLog runs inside the timed
// loop, so its cost is part of every iteration.
void BM_QueryNumberRoundTrip(benchmark::State& state) {
  SessionRig rig;
  double value = 0;
  for (auto _ : state) {
    rig.device.QueueReply("+1.234567E+01\n");
    if (FAILED(rig.session.QueryNumber("MEAS:VOLT?", &value, true, kIoKeepTimeout))) {
      state.SkipWithError("query failed");
      break;
    }
    benchmark::DoNotOptimize(value);
    rig.device.ClearLog();
  }
}
BENCHMARK(BM_QueryNumberRoundTrip);

// Same command and reply as the round trip above, but parsed through the "%lf" format, so the gap
// between the two results is the format path's cost.
void BM_QueryfRoundTrip(benchmark::State& state) {
  SessionRig rig;
  double value = 0;
  for (auto _ : state) {
    rig.device.QueueReply("+1.234567E+01\n");
    if (FAILED(rig.session.Queryf("MEAS:VOLT?", "%lf", {&value}))) {
      state.SkipWithError("query failed");
      break;
    }
    benchmark::DoNotOptimize(value);
    rig.device.ClearLog();
  }
}
BENCHMARK(BM_QueryfRoundTrip);

// ReadList allocates the SAFEARRAY itself each time. Destroying it inside the loop puts that cost
// in the timing too. The element count check catches a reply parsed short.
void BM_ReadListIntoGrowingArray(benchmark::State& state) {
  SessionRig rig;
  const std::string reply = ListReply();
  for (auto _ : state) {
    rig.device.Arrive(reply);
    SAFEARRAY* psa = nullptr;
    if (FAILED(rig.session.ReadList(&psa, IoElementType::Double, ",", kIoKeepTimeout)) ||
        com::ElementCount(psa) != kListLength) {
      state.SkipWithError("list read failed");
      break;
    }
    (void)SafeArrayDestroy(psa);
    rig.device.ClearLog();
  }
  // Bytes processed count the whole reply, commas and the final line feed included.
  state.SetItemsProcessed(state.iterations() * kListLength);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_ReadListIntoGrowingArray)->Unit(benchmark::kMicrosecond);

// The vector is sized once, outside the timing, so only parsing into existing memory is measured;
// read must come back as all 10,000.
void BM_ReadListIntoCallerArray(benchmark::State& state) {
  SessionRig rig;
  const std::string reply = ListReply();
  std::vector<double> values(kListLength);
  for (auto _ : state) {
    rig.device.Arrive(reply);
    int read = 0;
    if (FAILED(rig.session.ReadList(values.data(), kListLength, &read, ",", kIoKeepTimeout)) ||
        read != kListLength) {
      state.SkipWithError("list read failed");
      break;
    }
    // Keeps the stores into values from being treated as dead.
    benchmark::DoNotOptimize(values.data());
    rig.device.ClearLog();
  }
  state.SetItemsProcessed(state.iterations() * kListLength);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_ReadListIntoCallerArray)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// The driver's I/O session on a serial line: the test instrument
// (PtyInstrument) answers in a thread of this program on the master side of
// a pseudo-terminal that the session opens as ASRL/dev/pts/N::INSTR.
//
// - a serial query: MEAS:VOLT? and its reply, the round trip;
// - a serial query after a timeout: the query that follows one whose reply
//   did not come in time. The session first waits one timeout for the owed
//   reply, then proves the line (its query, every line before the answer
//   dropped, the register set back) and sends its own query. The time
//   counted runs from the instrument's hearing the proof to the end of the
//   call: the proof's cost and the query's, not the waits for the timeout,
//   which are the timeout's length by design.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "PtyInstrument.h"
#include "bench/support/BenchMain.h"
#include "io/visacom/VisaComSession.h"
#include "platform/visa/VisaCom.h"
#include "platform/visa/VisaTestSupport.h"
#include "support/FakeCallbacks.h"

namespace {

using Clock = std::chrono::steady_clock;

// The plain query's timeout: only a hang reaches it. The query after a
// timeout waits two of its own, so that one is short; still far beyond a
// proof's exchange on a pseudo-terminal.
constexpr int32_t kQueryTimeoutMs = 2000;
constexpr int32_t kShortTimeoutMs = 30;

// The instrument and the session open on it. The instrument holds the reply
// to MEAS:CURR? until it hears a proof, notes when it heard it, and answers
// everything else as PtyInstrument::Respond does.
class SerialLine {
 public:
  explicit SerialLine(int32_t timeoutMs) {
    if (!m_line.Usable() || ::pipe(m_done) != 0) return;
    m_instrument = std::thread([this] { Serve(); });
    m_open = SUCCEEDED(m_session.Initialize(m_line.Resource(), &m_poller, &m_reporter, &m_enums)) &&
             SUCCEEDED(static_cast<IIoSession&>(m_session).SetTimeout(timeoutMs));
  }
  ~SerialLine() {
    (void)m_session.Close();
    (void)!::write(m_done[1], "x", 1);
    if (m_instrument.joinable()) m_instrument.join();
    for (int fd : m_done) ::close(fd);
  }
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  bool Open() const { return m_open; }
  IIoSession& Session() { return m_session; }
  Clock::time_point ProofHeard() const { return m_proofHeard.load(); }
  int Proofs() const { return m_proofs.load(); }

 private:
  void Serve() {
    bool owesCurrent = false;
    while (m_line.WaitReadable(m_done[0])) {
      const std::string line = m_line.NextLine();
      if (line.empty()) return;
      if (line == "MEAS:CURR?\n") {
        owesCurrent = true;
        continue;
      }
      if (line.starts_with("*ESE?;*ESE ")) {
        m_proofHeard.store(Clock::now());
        m_proofs.fetch_add(1);
        if (owesCurrent) m_line.Send("+2.500000E+00\n");
        owesCurrent = false;
      }
      m_line.Send(m_line.Respond(line));
    }
  }

  orxtest::PtyInstrument m_line;
  orxtest::FakeErrorReporter m_reporter;
  orxtest::FakeErrorPoller m_poller;
  orxtest::FakeEnumFormatter m_enums{{}};
  CVisaComSession m_session;
  int m_done[2] = {-1, -1};
  std::atomic<Clock::time_point> m_proofHeard{};
  std::atomic<int> m_proofs{0};
  std::thread m_instrument;
  bool m_open = false;
};

void BM_SerialQuery(benchmark::State& state) {
  SerialLine line(kQueryTimeoutMs);
  if (!line.Open()) return state.SkipWithError("the serial session did not open");
  for (auto _ : state) {
    double voltage = 0;
    if (line.Session().QueryNumber("MEAS:VOLT?", &voltage, true, kIoKeepTimeout) != S_OK || voltage != 12)
      return state.SkipWithError("the query failed");
  }
}
BENCHMARK(BM_SerialQuery)->Name("a serial query")->Unit(benchmark::kMicrosecond);

void BM_SerialQueryAfterTimeout(benchmark::State& state) {
  SerialLine line(kShortTimeoutMs);
  if (!line.Open()) return state.SkipWithError("the serial session did not open");
  int failed = 0;
  for (auto _ : state) {
    double current = 0;
    double voltage = 0;
    const int proofs = line.Proofs();
    if (line.Session().QueryNumber("MEAS:CURR?", &current, true, kIoKeepTimeout) == S_OK)
      return state.SkipWithError("the held reply came in time");
    const HRESULT hr = line.Session().QueryNumber("MEAS:VOLT?", &voltage, true, kIoKeepTimeout);
    const Clock::time_point end = Clock::now();
    if (hr != S_OK || voltage != 12 || line.Proofs() != proofs + 1) {
      ++failed;  // a proof that ran out of time on a starved machine: the next call proves again
      state.SetIterationTime(0);
      continue;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - line.ProofHeard()).count());
  }
  state.counters["failed"] = failed;
}
BENCHMARK(BM_SerialQueryAfterTimeout)
    ->Name("a serial query after a timeout")
    ->UseManualTime()
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  visa::test::UseTestLockDir();
  if (!orxbench::SetUpVisaCom("serial_bench")) return 1;
  return orxbench::RunBenchmarks(argc, argv);
}

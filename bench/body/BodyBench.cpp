// What the method body costs a simulated property put and get: the member
// rows run through RunMember on an input and on the root, against a direct
// virtual call that stores into and reads from the same cache entry. With
// the trace on, every call also writes its "Method" element to a file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "framework/member/MemberRow.h"
#include "framework/member/MethodBody.h"
#include "framework/node/NodeObject.h"
#include "framework/trace/TraceLog.h"

namespace {

using orx::HookKind;
using orx::In;
using orx::MemberKind;
using orx::MemberRow;
using orx::Out;
using orx::SimKind;

// Root interface of the benchmark tree; its kIid is the one kRootPut and kRootGet carry, and the
// protected non-virtual destructor keeps callers from deleting an object through this interface.
struct IBenchRoot : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{5A0B6D2E-1C55-4A8E-9E0A-6B1D2C3E4F60}");

 protected:
  ~IBenchRoot() = default;
};
struct IBenchInput : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{5A0B6D2E-1C55-4A8E-9E0A-6B1D2C3E4F61}");

 protected:
  ~IBenchInput() = default;
};

// clang-format off
constexpr MemberRow kInputPut{.iid = IBenchInput::kIid, .interfaceName = "IBenchInput", .memberName = "put_VoltageLevel", .kind = MemberKind::Put, .params = {In<double>("val")},   .range = orx::Interval(0, 1e3), .sim = SimKind::Cache, .command = "VOLT %0.15lg",                         .hook = HookKind::Send};
// Get rows carry no range: only puts check their value, here against 0 to 1e3, which every
// benchmarked value stays inside.
constexpr MemberRow kInputGet{.iid = IBenchInput::kIid, .interfaceName = "IBenchInput", .memberName = "get_VoltageLevel", .kind = MemberKind::Get, .params = {Out<double*>("val")},                                 .sim = SimKind::Cache, .command = "VOLT?",             .response = "%lf", .hook = HookKind::Query};
constexpr MemberRow kRootPut {.iid = IBenchRoot::kIid,  .interfaceName = "IBenchRoot",  .memberName = "put_Aperture",     .kind = MemberKind::Put, .params = {In<double>("val")},   .range = orx::Interval(0, 1e3), .sim = SimKind::Cache, .command = "SENS:APER %0.15lg",                    .hook = HookKind::Send};
constexpr MemberRow kRootGet {.iid = IBenchRoot::kIid,  .interfaceName = "IBenchRoot",  .memberName = "get_Aperture",     .kind = MemberKind::Get, .params = {Out<double*>("val")},                                 .sim = SimKind::Cache, .command = "SENS:APER?",        .response = "%lf", .hook = HookKind::Query};
// clang-format on

class BenchDriver : public _Driver<BenchDriver, IBenchRoot> {
 public:
  // There is no connection to return; the driver runs only with the simulate flag that Simulate
  // sets.
  IIoSession* GetIoSession() override { return nullptr; }
  const std::string& GetClassName() override {
    static const std::string name = "TorvaneOrx4n";
    return name;
  }
  // The table holds a single null entry and nothing else.
  const CRepCapInfo* const* GetRepCapTable() override {
    static const CRepCapInfo* const table[] = {nullptr};
    return table;
  }
  HRESULT OnInitialize() override { return S_OK; }
  HRESULT OnClose() override { return S_OK; }
  HRESULT OnFinalConstruct() override { return S_OK; }
  void OnFinalRelease() override {}
  // Sets the initialized state and the simulate flag directly, without going through OnInitialize;
  // Tree calls this last, after the children are linked.
  void Simulate() {
    m_initialized = true;
    m_flags.simulate = true;
  }
};

class BenchInput : public _RepCap<BenchInput, IBenchInput> {
 public:
  const std::string& GetClassName() override {
    static const std::string name = "TorvaneOrx4nInput";
    return name;
  }
  const CRepCapInfo* const* GetRepCapTable() override {
    static const CRepCapInfo* const table[] = {nullptr};
    return table;
  }
  HRESULT OnInitialize() override { return S_OK; }
  HRESULT OnClose() override { return S_OK; }
};

// The same store and read as a simulated put and get, as plain virtual calls.
class IDirectLevel {
 public:
  virtual HRESULT put_Level(double val) = 0;
  virtual HRESULT get_Level(double* val) = 0;

 protected:
  ~IDirectLevel() = default;
};

class CDirectLevel final : public IDirectLevel {
 public:
  // Keeps a reference only, so the node must outlive this object; in the benchmarks the Tree is
  // declared first and so is destroyed last.
  explicit CDirectLevel(CNode& node) : m_node(node) {}
  HRESULT put_Level(double val) override {
    m_node.GetCacheEntry<double>(m_key)->Store(val);
    return S_OK;
  }
  HRESULT get_Level(double* val) override {
    // An entry never stored reads as 0; BM_DirectVirtualGet stores 1.5 first so the loop reads a
    // real value.
    if (!m_node.GetCacheEntry<double>(m_key)->GetValue(val)) *val = 0;
    return S_OK;
  }

 private:
  CNode& m_node;
  const std::string m_key = "IBenchInput.VoltageLevel";
};

// A simulating driver with one input, linked as the tree build links them.
class Tree {
 public:
  // The results of CreateInstance are ignored; each ComPtr holds its object's creation reference,
  // and the static_casts turn those interface pointers back into the concrete classes.
  Tree() {
    (void)com::CreateInstance<BenchDriver>(m_rootRef.ReleaseAndGetAddressOf());
    (void)com::CreateInstance<BenchInput>(m_inputRef.ReleaseAndGetAddressOf());
    driver = static_cast<BenchDriver*>(m_rootRef.Get());
    input = static_cast<BenchInput*>(m_inputRef.Get());
    driver->SetRoot(driver);
    // Balanced by the Release in the destructor's loop, while m_inputRef still holds its own
    // reference.
    input->AddRef();  // the collection's reference
    input->SetName("Input1");
    input->SetRoot(driver);
    input->SetParent(driver);
    // TakeChildren in the destructor must use this same collection name to get the input back.
    driver->StoreChildren("TorvaneOrx4nInput", {input});
    driver->Simulate();
  }
  // Runs before the ComPtr members are destroyed, so both objects are still alive while their
  // links are cleared; the driver's root link to itself is cleared last.
  ~Tree() {
    for (CNode* child : driver->TakeChildren("TorvaneOrx4nInput")) {
      child->SetRoot(nullptr);
      child->SetParent(nullptr);
      child->Release();
    }
    driver->SetRoot(nullptr);
  }

  BenchDriver* driver = nullptr;
  BenchInput* input = nullptr;

 private:
  com::ComPtr<IBenchRoot> m_rootRef;
  com::ComPtr<IBenchInput> m_inputRef;
};

class TraceFolder {
 public:
  TraceFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orx-body-bench-XXXXXX").string();
    // mkdtemp replaces the six X's in place; when it fails, m_path stays empty and the destructor
    // removes nothing.
    if (mkdtemp(pattern.data())) m_path = pattern;
  }
  ~TraceFolder() {
    std::error_code ignored;
    // Removal errors are dropped so the destructor never throws.
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// Calls between two trace files, so that a file stays small.
constexpr int64_t kCallsPerFile = 100000;

// File N is named trace followed by N inside the folder, for example trace0 and then trace1; the
// function returns true only when OpenTraceLog gives S_OK.
bool OpenLog(CTraceLog& log, const TraceFolder& folder, int64_t fileNumber) {
  log.SetTraceName(folder.Path() + "/trace" + std::to_string(fileNumber));
  log.SetTraceSaveInterval(10000);
  log.SetTraceSizeMax(-1);
  log.SetTrace(true);
  return log.OpenTraceLog() == S_OK;
}

// Runs call in the benchmark loop; with state.range(0) set, with the
// driver's trace file open.
template <class Call>
void Run(benchmark::State& state, Tree& tree, Call call) {
  // The log is checked only when tracing is asked for, since untraced runs never touch it.
  CTraceLog* log = tree.driver->GetTraceLog();
  const bool traced = state.range(0) != 0;
  TraceFolder folder;
  int64_t file = 0, calls = 0;
  if (traced && (!log || !OpenLog(*log, folder, file))) {
    state.SkipWithError("cannot open the trace file");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(call());
    // Every kCallsPerFile calls, with the clock paused, the current file is closed and deleted and
    // the next number opened. Call 100000 closes and removes trace0 and opens trace1, so the
    // folder never holds more than one file.
    if (traced && ++calls == kCallsPerFile) {
      state.PauseTiming();
      log->CloseTraceLog();
      std::filesystem::remove(log->GetFilePath());
      calls = 0;
      if (!OpenLog(*log, folder, ++file)) state.SkipWithError("cannot open the trace file");
      state.ResumeTiming();
    }
  }
  // The last file is closed here and then goes away with the folder when folder is destroyed on
  // return.
  if (traced) log->CloseTraceLog();
}

void BM_DirectVirtualPut(benchmark::State& state) {
  Tree tree;
  CDirectLevel direct(*tree.input);
  IDirectLevel* level = &direct;
  // Hiding the pointer's origin from the optimizer keeps the put a real virtual call rather than a
  // direct one.
  benchmark::DoNotOptimize(level);
  double val = 1.5;
  for (auto _ : state) {
    benchmark::DoNotOptimize(level->put_Level(val));
    // Each put stores a different value, 1.5, then 1.500000001 and so on, as the body benchmarks
    // do.
    val += 1e-9;
  }
}
BENCHMARK(BM_DirectVirtualPut);

void BM_DirectVirtualGet(benchmark::State& state) {
  Tree tree;
  CDirectLevel direct(*tree.input);
  IDirectLevel* level = &direct;
  benchmark::DoNotOptimize(level);
  (void)level->put_Level(1.5);
  double val = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(level->get_Level(&val));
    // Keeps the read value alive so the get is not optimized away.
    benchmark::DoNotOptimize(val);
  }
}
BENCHMARK(BM_DirectVirtualGet);

void BM_BodyInputPut(benchmark::State& state) {
  Tree tree;
  double val = 1.5;
  Run(state, tree, [&] {
    val += 1e-9;
    // The value changes before each call, so the first put stores 1.500000001.
    return orx::RunMember<kInputPut>(*tree.input, val);
  });
}
// Runs once untraced (trace:0) and once traced (trace:1).
BENCHMARK(BM_BodyInputPut)->ArgName("trace")->Arg(0)->Arg(1);

void BM_BodyInputGet(benchmark::State& state) {
  Tree tree;
  (void)orx::RunMember<kInputPut>(*tree.input, 1.5);
  double val = 0;
  Run(state, tree, [&] { return orx::RunMember<kInputGet>(*tree.input, &val); });
}
BENCHMARK(BM_BodyInputGet)->ArgName("trace")->Arg(0)->Arg(1);

void BM_BodyRootPut(benchmark::State& state) {
  Tree tree;
  double val = 1.5;
  Run(state, tree, [&] {
    val += 1e-9;
    // The root rows run on the driver itself, not on the input.
    return orx::RunMember<kRootPut>(*tree.driver, val);
  });
}
BENCHMARK(BM_BodyRootPut)->ArgName("trace")->Arg(0)->Arg(1);

void BM_BodyRootGet(benchmark::State& state) {
  Tree tree;
  (void)orx::RunMember<kRootPut>(*tree.driver, 1.5);
  double val = 0;
  Run(state, tree, [&] { return orx::RunMember<kRootGet>(*tree.driver, &val); });
}
BENCHMARK(BM_BodyRootGet)->ArgName("trace")->Arg(0)->Arg(1);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();

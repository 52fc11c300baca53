// The library's load in a fresh process: each iteration forks a child that
// loads the library with dlopen (RTLD_NOW | RTLD_LOCAL, as object activation
// does) and unloads nothing; the child reports the load's time and the
// resident memory it added, read from /proc/self/statm before and after.
//
//   Load/Now   the time is the child's dlopen alone (manual time, its
//              constructors and load-time tables included); rss_kib is the
//              resident memory, in KiB, that the load added
//
//   load_bench [--library=PATH] [benchmark flags]
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string g_library = ORX_LIBRARY_FILE;

struct LoadResult {
  int64_t nanoseconds = -1;
  int64_t residentKib = 0;
};

// Resident pages of this process, from /proc/self/statm; -1 when unreadable.
int64_t ResidentPages() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (!file) return -1;
  long long size = 0;
  long long resident = -1;
  if (std::fscanf(file, "%lld %lld", &size, &resident) != 2) resident = -1;
  std::fclose(file);
  return resident;
}

// In a forked child: loads the library and writes what it cost to fd.
[[noreturn]] void LoadInChild(int fd) {
  LoadResult result;
  const int64_t before = ResidentPages();
  const auto start = std::chrono::steady_clock::now();
  void* handle = dlopen(g_library.c_str(), RTLD_NOW | RTLD_LOCAL);
  const auto end = std::chrono::steady_clock::now();
  const int64_t after = ResidentPages();
  if (handle && before >= 0 && after >= 0) {
    result.nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    result.residentKib = (after - before) * (sysconf(_SC_PAGESIZE) / 1024);
  }
  const ssize_t written = write(fd, &result, sizeof result);
  _exit(written == static_cast<ssize_t>(sizeof result) ? 0 : 1);
}

bool LoadOnce(LoadResult& result, std::string& error) {
  int fds[2];
  if (pipe(fds) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    LoadInChild(fds[1]);
  }
  close(fds[1]);
  bool ok = child > 0 && read(fds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
  close(fds[0]);
  int status = 0;
  if (child > 0)
    ok = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  if (!ok || result.nanoseconds < 0) {
    error = "the child could not load " + g_library + (child > 0 ? "" : ": fork failed");
    return false;
  }
  return true;
}

void Load(benchmark::State& state) {
  int64_t residentKib = 0;
  for (auto _ : state) {
    LoadResult result;
    std::string error;
    if (!LoadOnce(result, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(static_cast<double>(result.nanoseconds) / 1e9);
    residentKib = result.residentKib;
  }
  state.counters["rss_kib"] = static_cast<double>(residentKib);
}
BENCHMARK(Load)->Name("Load/Now")->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    static constexpr const char kFlag[] = "--library=";
    if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0) {
      g_library = argv[i] + sizeof kFlag - 1;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      --i;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// What the benchmark programs that drive the VISA-COM classes in their own
// process do in main, before and around their benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>

#include "platform/com/Activation.h"
#include "platform/visa/ClassObjects.h"

namespace orxbench {

// Joins the multithreaded apartment and registers the VISA-COM classes;
// false, said on stderr under program's name, when either fails.
inline bool SetUpVisaCom(const char* program) {
  if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) && SUCCEEDED(visa::RegisterClassObjects()))
    return true;
  std::fprintf(stderr, "%s: the VISA-COM classes could not be set up\n", program);
  return false;
}

// Runs the benchmarks that the command line selects: main's exit status.
inline int RunBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace orxbench

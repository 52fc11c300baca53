// What the ivic tests' forking child programs share: the way a step fails,
// the simulators they run themselves, and how a session is opened and a case
// chosen from the command line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/tvorx4n.h"
#include "tools/simulator/Server.h"

namespace forkchild {

// Ends the process with status 2 and a line naming the step that failed.
[[noreturn]] inline void Fail(const char* what) {
  std::printf("%s failed\n", what);
  std::fflush(stdout);
  std::_Exit(2);
}

// A simulator on a port of its own, never stopped: it serves until the
// process ends, also for the children of its forks.
inline orx::sim::Server& StartSimulator(std::size_t transcriptLines = 0, std::size_t maxConnections = 256) {
  orx::sim::ServerOptions options;
  options.maxConnections = maxConnections;
  options.transcriptLines = transcriptLines;
  auto* const simulator = new orx::sim::Server(options);
  std::string error;
  if (!simulator->Start(error)) Fail("the simulator");
  return *simulator;
}

inline std::string ResourceOf(const orx::sim::Server& simulator) {
  return "TCPIP::127.0.0.1::" + std::to_string(simulator.Port()) + "::SOCKET";
}

inline ViStatus Open(const std::string& resource, ViSession* vi) {
  std::string copy = resource;
  return tvorx4n_InitWithOptions(copy.data(), VI_FALSE, VI_FALSE, "", vi);
}

// The case that argv[1] names, or null (after a usage line on stderr).
template <class Case, std::size_t N>
const Case* ChosenCase(int argc, char** argv, const Case (&cases)[N], const char* usage) {
  for (const Case& c : cases)
    if (argc >= 2 && std::strcmp(argv[1], c.name) == 0) return &c;
  std::fprintf(stderr, "usage: %s\n", usage);
  return nullptr;
}

}  // namespace forkchild

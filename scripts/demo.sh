#!/usr/bin/env bash
# Builds the driver and runs the demo client against it. The build uses
# CMAKE_BUILD_PARALLEL_LEVEL jobs when it is set (else one per processor) and
# shows its output only when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "Building the driver in build/demo (the first build takes a few minutes)..."
if ! { cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORX_BUILD_TESTS=OFF &&
  cmake --build build/demo -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "demo: the build failed (its output is above)" >&2
  exit 1
fi
build/demo/examples/demo/orx_demo "$@"

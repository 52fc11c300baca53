#!/usr/bin/env bash
# Builds the driver and runs the demo client against it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORX_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo -j "$(nproc)"
exec build/demo/examples/demo/orx_demo "$@"

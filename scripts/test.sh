#!/usr/bin/env bash
# Builds and runs every test: the normal build, the ASan+UBSan build, and the
# thread-safety tests under TSan. Exits non-zero on any failure. The sanitizer
# runs start each test executable once (a sanitized process is slow to start),
# the normal run each test case on its own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
status=0

# run_config NAME LABEL CMAKE-OPTIONS...: configure, build, run the tests of LABEL ("" for all).
run_config() {
  local name=$1 label=$2
  shift 2
  local dir=build/ci-$name
  echo "=== $name: configure and build"
  cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  if [ -n "$label" ]; then
    # Only the executables that hold tests of this label.
    mapfile -t targets < <(ninja -C "$dir" -t targets all | sed -n "s/^\([a-z_]*_${label}_tests\): .*/\1/p" | grep -v "^cmake_" | sort -u)
    cmake --build "$dir" -j "$jobs" --target "${targets[@]}" || return 1
  else
    cmake --build "$dir" -j "$jobs" || return 1
  fi
  echo "=== $name: tests"
  local args=(--test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300)
  [ -n "$label" ] && args+=(-L "$label")
  ctest "${args[@]}"
}

mkdir -p build
# The optimised build (Release, -O3) without debug information: it catches
# what only optimisation shows and keeps CI short. Its tree is then installed
# into a temporary prefix, and the client examples are built against the
# installed tree only and run against the installed simulator.
if run_config release "" -DCMAKE_BUILD_TYPE=Release -DORX_BUILD_BENCH=ON; then
  bash scripts/install-check.sh build/ci-release || status=1
else
  status=1
fi
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_config asan "" -DCMAKE_BUILD_TYPE=Debug -DORX_SANITIZE=ON -DORX_CTEST_PER_EXECUTABLE=ON || status=1
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_config tsan thread -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORX_TSAN=ON || status=1

if [ $status -eq 0 ]; then echo "=== all test configurations passed"; else echo "=== FAILED"; fi
exit $status

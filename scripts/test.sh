#!/usr/bin/env bash
# Checks that README.md and CONTRIBUTING.md render as they read, then builds
# and runs every test: the normal build (with the install check, which also
# runs the README's commands for a user's own prefix), the ASan+UBSan build,
# and the thread-safety tests under TSan. Exits non-zero on any failure. The
# sanitizer runs start each test executable once (a sanitized process is slow
# to start), the normal run each test case on its own.
#
# The builds and the test runs use CMAKE_BUILD_PARALLEL_LEVEL jobs when it is
# set (else one per processor). It prints one line per stage and each test
# run's summary; a build's output is shown only when it fails, and of a test
# run that fails, the output of each test that failed. The full logs stay in
# build/ci-NAME.{configure,build,test}.log.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/progress.sh
# Its folders and logs are build/ci-*; a run through sudo leaves them to root.
writable_build_folder test.sh build 'ci-*' || exit 1
bash scripts/setup.sh test

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
status=0

# quiet LOG COMMAND...: runs the command with its output in LOG, which is
# printed when the command fails.
quiet() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || {
    cat "$log"
    return 1
  }
}
# counted LOG LABEL COMMAND...: as quiet, showing on a terminal how far the
# build or the test run is (scripts/progress.sh).
counted() {
  local log=$1 label=$2
  shift 2
  progress "$log" "$label" "$@" || {
    cat "$log"
    return 1
  }
}

# run_config NAME LABEL CMAKE-OPTIONS...: configure, build, run the tests of LABEL ("" for all).
run_config() {
  local name=$1 label=$2
  shift 2
  local dir=build/ci-$name start=$SECONDS
  echo "=== $name: configure and build ($jobs jobs)"
  quiet "$dir.configure.log" cmake -S . -B "$dir" -G Ninja "$@" || return 1
  local targets=(all)
  if [ -n "$label" ]; then
    # Only the executables that hold tests of this label.
    mapfile -t targets < <(ninja -C "$dir" -t targets all | sed -n "s/^\([a-z_]*_${label}_tests\): .*/\1/p" | grep -v "^cmake_" | sort -u)
  fi
  if ! counted "$dir.build.log" "=== $name: building" cmake --build "$dir" -j "$jobs" --target "${targets[@]}"; then
    echo "=== $name: the build failed (its output is above)"
    return 1
  fi
  echo "=== $name: built in $((SECONDS - start)) s; tests"
  local args=(--test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300)
  [ -n "$label" ] && args+=(-L "$label")
  if progress "$dir.test.log" "=== $name: testing" ctest "${args[@]}"; then
    # The summary: the count, the time per label and in all.
    sed -n '/tests passed, /,$p' "$dir.test.log"
  else
    # All but the lines of tests that passed: the output of each test that
    # failed, then the summary and the list of failures.
    grep -Ev '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' "$dir.test.log"
    return 1
  fi
}

mkdir -p build
# README.md and CONTRIBUTING.md as CommonMark and GitHub's tables render them:
# a fence that closes nothing turns the rest of the file into code, raw HTML
# does not show as written, a table without its delimiter row shows as text.
# The check's own rules are tested by the CTest tests ReadmeCheck.* below.
for doc in README.md CONTRIBUTING.md; do
  echo "=== readme: $doc renders as it reads (scripts/readme-check.sh)"
  quiet "build/ci-readme-${doc%.md}.log" bash scripts/readme-check.sh "$doc" || status=1
done

# The optimised build (Release, -O3) without debug information: it catches
# what only optimisation shows and keeps CI short (the test code itself is
# compiled without optimisation, tests/CMakeLists.txt). Its tree is then
# installed into a temporary prefix, and the client examples are built against
# the installed tree only and run against the installed simulator.
if run_config release "" -DCMAKE_BUILD_TYPE=Release -DORX_BUILD_BENCH=ON; then
  echo "=== release: install check"
  if quiet build/ci-release.install-check.log bash scripts/install-check.sh build/ci-release; then
    grep '^===' build/ci-release.install-check.log
  else
    status=1
  fi
else
  status=1
fi
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_config asan "" -DCMAKE_BUILD_TYPE=Debug -DORX_SANITIZE=ON -DORX_CTEST_PER_EXECUTABLE=ON || status=1
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_config tsan thread -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORX_TSAN=ON || status=1

if [ $status -eq 0 ]; then echo "=== all test configurations passed"; else echo "=== FAILED"; fi
exit $status

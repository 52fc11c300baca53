#!/usr/bin/env bash
# Builds the driver and runs the demo client against it. --help answers at
# once. Otherwise it first checks that the user can write build/demo (it
# stops, saying what to do, when a run through sudo left it to root), installs
# the Debian packages the build needs that are missing (scripts/setup.sh
# build), then builds with
# CMAKE_BUILD_PARALLEL_LEVEL jobs when it is set (else one per processor) and
# lays out the installed tree in build/demo/installed, which any user can
# copy (the README's "The examples, without root"); each shows its output
# only when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."

usage="usage: bash scripts/demo.sh [RESOURCE | simulate]
       bash scripts/demo.sh --help"
case "${1:-}" in
  --help | -h)
    printf '%s\n\n' "$usage"
    cat examples/demo/help.txt
    printf '\n%s\n' "The first run installs the Debian packages the build needs that are missing
(scripts/setup.sh build, as root or through sudo) and builds the driver in
build/demo: about 10 minutes of processor time, so about 5 minutes on 2 free
cores and 2 on 8 (longer on a busy machine), with a counter of the build's
steps on a terminal; later runs build only what changed.
Its installed tree is laid out in build/demo/installed, for any user to copy
(README.md, \"The examples, without root\")."
    exit 0
    ;;
  -*)
    printf 'demo.sh: unknown option %s\n%s\n' "'$1'" "$usage" >&2
    exit 2
    ;;
esac
if [ $# -gt 1 ]; then
  printf 'demo.sh: one argument at most\n%s\n' "$usage" >&2
  exit 2
fi

source scripts/progress.sh
# A build folder left behind by a run through sudo belongs to root.
writable_build_folder demo.sh build/demo || exit 1
bash scripts/setup.sh build
log=$(mktemp)
trap 'rm -f "$log"' EXIT
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# The first build compiles for about 10 minutes of one processor's time.
echo "Building the driver in build/demo with $jobs jobs (the first build takes about" \
  "$(((10 + jobs - 1) / jobs)) minutes on $jobs free processors; later runs build only what changed)..."
if ! { cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORX_BUILD_TESTS=OFF >"$log" 2>&1 &&
  progress "$log" "building" cmake --build build/demo -j "$jobs" &&
  cmake --install build/demo --prefix "$PWD/build/demo/installed" >"$log" 2>&1; }; then
  cat "$log" >&2
  echo "demo: the build failed (its output is above)" >&2
  exit 1
fi
build/demo/examples/demo/orx_demo "$@"

#!/usr/bin/env bash
# Builds the driver and runs the demo client against it. --help answers at
# once. Otherwise it first installs the Debian packages the build needs that
# are missing (scripts/setup.sh build), then builds with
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
build/demo, which takes a few minutes; later runs build only what changed.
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

bash scripts/setup.sh build
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "Building the driver in build/demo (the first build takes a few minutes)..."
if ! { cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORX_BUILD_TESTS=OFF &&
  cmake --build build/demo -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" &&
  cmake --install build/demo --prefix "$PWD/build/demo/installed"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "demo: the build failed (its output is above)" >&2
  exit 1
fi
build/demo/examples/demo/orx_demo "$@"

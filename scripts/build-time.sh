#!/usr/bin/env bash
# Measures how long the project takes to build, the way a benchmark does: it
# prints figures and checks nothing. The machine's load (uptime) is printed
# with every figure, since other work on the machine slows each of them.
#
#   scripts/build-time.sh [compile [CONFIG...]] every source compiled from scratch with CI's flags for
#                                               CONFIG (release, asan, tsan; default all three): its time
#                                               and peak memory, the slowest test sources first. With no
#                                               argument at all it does this: three builds from scratch,
#                                               one after another, each deleting build/time-CONFIG first
#   scripts/build-time.sh incremental [CONFIG]  the rebuild after touching input/CurrentMembers.h and after
#                                               touching tests/support/MemberHarness.h (default release)
#   scripts/build-time.sh ci                    a clean clone's `CI=true bash .ci/run`
#   scripts/build-time.sh --help                this text; starts nothing
#
# Each compile runs under /usr/bin/time (CMAKE_CXX_COMPILER_LAUNCHER), which
# notes its wall time, its CPU time (user + system, which other work on the
# machine disturbs less) and its peak resident memory. The builds run pinned to
# ORX_TIME_CORES (default 0,1: a 2-core machine) with one job per core, so that
# each compile has a core of its own; the incremental rebuilds and the CI run
# use the same cores. ORX_TIME_TOP sets how many sources are listed (default 10).
# The trees go to build/time-CONFIG and build/time-clone.
set -euo pipefail

# The launcher: wrap LOG COMPILER ARGS... runs the compile and appends
# "wall cpu peak-KiB source" to LOG.
if [ "${1:-}" = wrap ]; then
  log=$2
  shift 2
  source=""
  prev=""
  for arg in "$@"; do
    [ "$prev" = -c ] && source=$arg
    prev=$arg
  done
  stats=$(mktemp)
  status=0
  /usr/bin/time -f '%e %U %S %M' -o "$stats" "$@" || status=$?
  if [ -n "$source" ] && [ -s "$stats" ]; then
    read -r wall user sys rss < <(tail -n 1 "$stats")
    awk -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v f="$source" 'BEGIN { printf "%s %.2f %s %s\n", w, u + s, r, f }' >>"$log"
  fi
  rm -f "$stats"
  exit $status
fi

if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
  sed -n '2,/^set -euo pipefail$/{/^set /d;s/^# \{0,1\}//p;}' "$0"
  exit 0
fi

cd "$(dirname "$0")/.."
root=$PWD
cores=${ORX_TIME_CORES:-0,1}
ncores=$(taskset -c "$cores" nproc)
top=${ORX_TIME_TOP:-10}
mode=${1:-compile}
shift || true

load() { echo "load: $(uptime | sed 's/.*load average: //')"; }

# The CMake options that .ci/run (scripts/test.sh) gives each configuration.
options_of() {
  case $1 in
    release) echo "-DCMAKE_BUILD_TYPE=Release -DORX_BUILD_BENCH=ON" ;;
    asan) echo "-DCMAKE_BUILD_TYPE=Debug -DORX_SANITIZE=ON -DORX_CTEST_PER_EXECUTABLE=ON" ;;
    tsan) echo "-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORX_TSAN=ON" ;;
    *)
      echo "unknown configuration $1 (release, asan, tsan)" >&2
      exit 2
      ;;
  esac
}

# configure CONFIG LOG: a tree for CONFIG whose compiles are timed into LOG.
configure() {
  local config=$1 log=$2 dir=build/time-$1
  # shellcheck disable=SC2046
  cmake -S . -B "$dir" -G Ninja $(options_of "$config") \
    "-DCMAKE_CXX_COMPILER_LAUNCHER=$root/scripts/build-time.sh;wrap;$log" \
    "-DCMAKE_C_COMPILER_LAUNCHER=$root/scripts/build-time.sh;wrap;$log" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
}

# The targets that the configuration's CI run builds: all, or only the thread
# tests under TSan (as scripts/test.sh does).
targets_of() {
  if [ "$1" = tsan ]; then
    ninja -C "build/time-$1" -t targets all | sed -n 's/^\([a-z_]*_thread_tests\): .*/\1/p' | sort -u
  else
    echo all
  fi
}

# report LOG: the test sources, slowest first, then the sums.
report() {
  local log=$1
  printf '%8s %8s %8s  %s\n' "wall s" "cpu s" "peak MiB" "test source"
  grep " $root/tests/" "$log" | sort -k2 -g -r | head -n "$top" |
    awk -v root="$root/" '{ sub(root, "", $4); printf "%8.1f %8.1f %8.0f  %s\n", $1, $2, $3 / 1024, $4 }'
  awk -v root="$root/tests/" '
    { n++; cpu += $2; if (index($4, root) == 1) { tn++; tcpu += $2 } if ($3 > peak) peak = $3 }
    END { printf "%d sources, %.0f s of CPU (%d test sources, %.0f s); largest peak %.0f MiB\n",
          n, cpu, tn, tcpu, peak / 1024 }' "$log"
}

case $mode in
  compile)
    configs=("$@")
    [ ${#configs[@]} -eq 0 ] && configs=(release asan tsan)
    mkdir -p build
    for config in "${configs[@]}"; do
      log=$root/build/time-$config.compiles
      rm -rf "build/time-$config"
      : >"$log"
      configure "$config" "$log"
      echo "=== $config: every source compiled on cores $cores, $ncores jobs ($(load))"
      mapfile -t targets < <(targets_of "$config")
      start=$(date +%s)
      taskset -c "$cores" ninja -C "build/time-$config" -j "$ncores" "${targets[@]}" >"build/time-$config.build.log" 2>&1 ||
        { tail -n 50 "build/time-$config.build.log"; exit 1; }
      echo "built in $(($(date +%s) - start)) s ($(load))"
      report "$log"
    done
    ;;
  incremental)
    config=${1:-release}
    dir=build/time-$config
    [ -f "$dir/build.ninja" ] || { echo "no $dir: run '$0 compile $config' first" >&2; exit 1; }
    mapfile -t targets < <(targets_of "$config")
    ninja -C "$dir" -j "$ncores" "${targets[@]}" >/dev/null
    for file in input/CurrentMembers.h tests/support/MemberHarness.h; do
      touch "$file"
      before=$(wc -l <"$root/build/time-$config.compiles")
      start=$(date +%s.%N)
      taskset -c "$cores" ninja -C "$dir" -j "$ncores" "${targets[@]}" >"$dir.incremental.log" 2>&1 ||
        { tail -n 50 "$dir.incremental.log"; exit 1; }
      seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
      compiled=$(($(wc -l <"$root/build/time-$config.compiles") - before))
      printf '%s: touching %s rebuilds %d sources in %.0f s on cores %s (%s)\n' \
        "$config" "$file" "$compiled" "$seconds" "$cores" "$(load)"
    done
    ;;
  ci)
    clone=build/time-clone
    rm -rf "$clone"
    git clone -q . "$clone"
    echo "=== CI=true bash .ci/run in a clean clone of HEAD, on cores $cores ($(load))"
    start=$(date +%s)
    status=0
    (cd "$clone" && CI=true taskset -c "$cores" bash .ci/run >../time-clone.log 2>&1) || status=$?
    echo "took $(($(date +%s) - start)) s, exit $status ($(load)); its output is in build/time-clone.log"
    ;;
  *)
    echo "usage: $0 [compile [release|asan|tsan...]] | incremental [CONFIG] | ci (--help says more)" >&2
    exit 2
    ;;
esac

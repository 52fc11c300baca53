#!/usr/bin/env bash
# Builds every build type a user may pick (Debug, Release, RelWithDebInfo,
# MinSizeRel) with both compilers (g++ and clang++), warnings as errors, and
# prints one line per build. Everything is built: the library, the programs,
# the tests and the benchmarks. CI builds only the Release type (with g++);
# run this before changing compiler flags, cmake/Warnings.cmake or code that
# only an optimiser looks into.
#
# usage: bash scripts/build-matrix.sh [--compiler gcc|clang]... [--type TYPE]...
#                                     [--jobs N] [--build-root PREFIX]
#   --compiler C    gcc or clang; repeat for more (default: both)
#   --type T        Debug, Release, RelWithDebInfo or MinSizeRel; repeat for
#                   more (default: all four)
#   --jobs N        parallel compile jobs per build (default: the number of cores)
#   --build-root P  build folders are P-<compiler>-<type> (default: build/matrix)
#   --help, -h      this text
#
# The builds run one after another. A failed build's log is kept as
# <build folder>.log and its last lines are printed; exit status 1 when any
# build failed, 2 on a bad option.
set -euo pipefail
cd "$(dirname "$0")/.."

all_compilers=(gcc clang)
all_types=(Debug Release RelWithDebInfo MinSizeRel)
compilers=() types=()
jobs=$(nproc)
root=build/matrix

usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
bad() {
  echo "build-matrix.sh: $1" >&2
  exit 2
}
# one_of VALUE ALLOWED...: true when VALUE is one of ALLOWED.
one_of() {
  local value=$1 allowed
  shift
  for allowed in "$@"; do [ "$value" = "$allowed" ] && return 0; done
  return 1
}

while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --compiler | --type | --jobs | --build-root)
      [ $# -ge 2 ] || bad "$1 needs a value (try --help)"
      case "$1" in
        --compiler)
          one_of "$2" "${all_compilers[@]}" || bad "unknown compiler '$2'; the compilers are ${all_compilers[*]}"
          compilers+=("$2") ;;
        --type)
          one_of "$2" "${all_types[@]}" || bad "unknown build type '$2'; the types are ${all_types[*]}"
          types+=("$2") ;;
        --jobs)
          [[ "$2" =~ ^[1-9][0-9]{0,3}$ ]] || bad "bad value '$2' for --jobs; a number from 1 to 9999"
          jobs=$2 ;;
        --build-root)
          [ -n "$2" ] || bad "--build-root needs a folder prefix"
          root=$2 ;;
      esac
      shift 2 ;;
    *) bad "unknown option '$1' (try --help)" ;;
  esac
done
[ ${#compilers[@]} -gt 0 ] || compilers=("${all_compilers[@]}")
[ ${#types[@]} -gt 0 ] || types=("${all_types[@]}")

bash scripts/setup.sh
mkdir -p "$(dirname "$root")"

results=()
status=0
for compiler in "${compilers[@]}"; do
  case "$compiler" in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang cxx=clang++ ;;
  esac
  for type in "${types[@]}"; do
    dir=$root-$compiler-$type
    log=$dir.log
    echo "=== $compiler $type ($dir)"
    start=$SECONDS
    if cmake -S . -B "$dir" -G Ninja "-DCMAKE_BUILD_TYPE=$type" "-DCMAKE_C_COMPILER=$cc" \
      "-DCMAKE_CXX_COMPILER=$cxx" -DORX_BUILD_BENCH=ON >"$log" 2>&1 &&
      cmake --build "$dir" -j "$jobs" >>"$log" 2>&1; then
      results+=("$(printf '%-6s %-15s ok      %4ds' "$compiler" "$type" $((SECONDS - start)))")
      rm -f "$log"
    else
      tail -n 40 "$log" >&2
      results+=("$(printf '%-6s %-15s FAILED  %4ds  (log: %s)' "$compiler" "$type" $((SECONDS - start)) "$log")")
      status=1
    fi
  done
done

echo
printf '%s\n' "${results[@]}"
exit $status

#!/usr/bin/env bash
# Installs the Debian packages that a job needs on a fresh machine, only those
# that are missing; needs root (or sudo) then.
#
#   bash scripts/setup.sh [JOB...]
#
#   build  the driver, its tools and the demo (what scripts/demo.sh needs)
#   test   the build and everything the tests, the install check, the
#          benchmarks and the fuzzers need (the default)
#
# It prints one line naming what it installs; the package manager's output is
# shown only when it fails.
set -euo pipefail

# ccache: the build compiles through it when it is there (CMakeLists.txt), so
# that a build in a fresh clone or folder reuses what an earlier one compiled.
build_packages=(build-essential g++ cmake ninja-build libpugixml-dev ccache)
test_packages=(
  "${build_packages[@]}"
  pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libtirpc-dev rpcsvc-proto
  clang libclang-rt-14-dev locales-all
  lintian
  cmark cmark-gfm
)

[ $# -gt 0 ] || set -- test
packages=()
for job in "$@"; do
  case "$job" in
    build) packages+=("${build_packages[@]}") ;;
    test) packages+=("${test_packages[@]}") ;;
    -h | --help)
      sed -n '2,12s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    *)
      echo "setup.sh: unknown job '$job': build or test (try --help)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  [[ " ${missing[*]} " == *" $p "* ]] && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing the missing Debian packages: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
export DEBIAN_FRONTEND=noninteractive
if ! { $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
  >"$log" 2>&1; then
  cat "$log" >&2
  echo "setup.sh: installing ${missing[*]} failed (the package manager's output is above)" >&2
  exit 1
fi

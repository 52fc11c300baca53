#!/usr/bin/env bash
# Checks the installed layout of a built tree: installs it into a temporary
# prefix, builds the client examples of examples/installed against that tree
# only (CMake package and pkg-config), registers the library in a temporary
# registry and runs both examples against the installed orx-sim.
#
#   bash scripts/install-check.sh BUILD-DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: install-check.sh BUILD-DIR}
work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix

echo "=== install: into a temporary prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libtvorx4n.so' -print -quit)")

echo "=== install: examples against the installed tree"
cmake -S examples/installed -B "$work/examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/examples" >/dev/null
# pkg-config gives the same compile and link lines.
PKG_CONFIG_PATH=$libdir/pkgconfig cc -std=c11 -Wall -Wextra -Werror examples/installed/c/client.c \
  $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs tvorx4n) -Wl,-rpath,"$libdir" -o "$work/c_pkgconfig"

echo "=== install: register and run against orx-sim"
export ORX_REGISTRY_DIR=$work/registry
"$prefix/bin/orx-regsvr" --user "$libdir/libtvorx4n.so"
coproc SIM { exec "$prefix/bin/orx-sim" --idle-timeout 120; }
sim_pid=$SIM_PID
read -r port <&"${SIM[0]}"
resource="TCPIP::127.0.0.1::$port::SOCKET"
"$work/examples/tvorx4n_c_client" "$resource"
"$work/examples/tvorx4n_cpp_client" "$resource"
"$work/c_pkgconfig" "$resource" "Simulate=true"
echo "=== install: passed"

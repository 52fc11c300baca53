#!/usr/bin/env bash
# Runs the I/O and formatting benchmarks and prints one table of medians and
# ratios with the goals next to them:
#   - query round trip and 1 MiB block over 127.0.0.1 through VISA-COM, the
#     driver's session over SOCKET and over VXI-11, a bare blocking socket and
#     pyvisa-py, whose block is read with and without line feeds in the data
#     (bench/wire: wire_bench and pyvisa_bench.py, one server);
#   - blocks of 64 KiB to 64 MiB into the caller's memory through the format
#     engine ("%#b" with Queryf, and with WriteString and Scanf) and the typed
#     read, against the bare socket reading 64 KiB at a time;
#   - a setting and a query against the instrument simulator, with and without
#     its transcript file, and against the plain server;
#   - FormatToString and the read engine against snprintf, strtod and
#     std::from_chars (bench/format: format_bench);
#   - system calls per query (strace);
#   - the driver's call path over TCP and in simulation against a bare C
#     client and its COM interface, and eight threads calling on one session
#     (bench/call: call_bench);
#   - the library's load in a fresh process, time and resident memory
#     (bench/load: load_bench);
#   - how long a close and a lock wait behind threads calling in a loop on
#     the same session, on an instrument that answers late (bench/call:
#     wait_bench; once, not in rounds: it takes about two minutes).
# Rounds alternate the programs; each program interleaves its benchmarks, and
# a ratio is the median of the ratios paired within each round.
#
# usage: bash scripts/bench.sh [--quick]
#   --quick   2 short rounds instead of 5 (a smoke run; figures are rough)
# Environment: ORX_BENCH_BUILD_DIR (default build/bench), ORX_BENCH_JOBS
# (build jobs, default all cores), ORX_BENCH_KEEP=1 keeps the raw results.
#
# Installs what is missing with apt-get (as root or through sudo): the build
# dependencies, python3-pyvisa-py and strace. Without them the pyvisa-py rows
# or the system-call counts are skipped with a message.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=5 repetitions=3 min_time=0.5
for arg in "$@"; do
  case "$arg" in
    --quick) rounds=2 repetitions=2 min_time=0.1 ;;
    -h | --help) sed -n '2,32s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "bench.sh: unknown option '$arg' (try --help)" >&2; exit 2 ;;
  esac
done

build_dir=${ORX_BENCH_BUILD_DIR:-build/bench}
jobs=${ORX_BENCH_JOBS:-$(nproc)}
syscall_queries=1000
debian_python=/usr/bin/python3  # Debian's python3-pyvisa-py installs for this one
status=0

results=$(mktemp -d "${TMPDIR:-/tmp}/orx-bench.XXXXXX")
notes=$results/notes.txt
: >"$notes"
note() { echo "$*" | tee -a "$notes" >&2; }

server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ "${ORX_BENCH_KEEP:-0}" = 1 ]; then echo "raw results kept in $results" >&2; else rm -rf "$results"; fi
}
trap cleanup EXIT

# as_root CMD...: runs CMD as root (directly or through sudo without a
# password prompt); fails when neither is possible.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo "$@"
  else
    return 1
  fi
}
apt_updated=0
# apt_install PACKAGE: installs one Debian package; fails quietly when that is not possible.
apt_install() {
  command -v apt-get >/dev/null || return 1
  echo "installing $1 with apt-get" >&2
  if [ "$apt_updated" = 0 ]; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null 2>&1 || return 1
    apt_updated=1
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$1" >/dev/null 2>&1
}

# ------------------------------------------------------------------- build
bash scripts/setup.sh
echo "=== configure and build ($build_dir, Release)" >&2
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DORX_BUILD_BENCH=ON -DORX_BUILD_TESTS=OFF >"$results/configure.log" 2>&1 ||
  { cat "$results/configure.log" >&2; exit 1; }
cmake --build "$build_dir" -j "$jobs" --target wire_bench >"$results/build.log" 2>&1 ||
  { tail -n 40 "$results/build.log" >&2; echo "bench.sh: wire_bench did not build" >&2; exit 1; }
wire=$build_dir/bench/wire/wire_bench

format=""
if [ ! -f bench/format/CMakeLists.txt ]; then
  note "format rows skipped: bench/format (format_bench) is not in this tree"
elif cmake --build "$build_dir" -j "$jobs" --target format_bench >"$results/format-build.log" 2>&1; then
  format=$build_dir/bench/format/format_bench
else
  tail -n 30 "$results/format-build.log" >&2
  note "format rows skipped: format_bench did not build (errors above)"
  status=1
fi

# ------------------------------------------------------------ pyvisa-py
python=""
if [ -x "$debian_python" ] && "$debian_python" -c 'import pyvisa, pyvisa_py' 2>/dev/null; then
  python=$debian_python
elif apt_install python3-pyvisa-py && "$debian_python" -c 'import pyvisa, pyvisa_py' 2>/dev/null; then
  python=$debian_python
else
  note "pyvisa-py rows skipped: python3-pyvisa-py is not installed and could not be installed (needs root or sudo, and apt-get)"
fi

# --------------------------------------------------------------- server
coproc SERVER { exec "$wire" --serve; }
server_pid=$SERVER_PID
port=""
read -r -t 10 -u "${SERVER[0]}" port || true
case "$port" in
  '' | *[!0-9]*) echo "bench.sh: the SCPI server did not start (got '$port')" >&2; exit 1 ;;
esac
echo "=== plain SCPI server on 127.0.0.1:$port" >&2

# ------------------------------------------------------------- rounds
gbench_args=(--benchmark_enable_random_interleaving=true "--benchmark_repetitions=$repetitions"
  "--benchmark_min_time=$min_time" --benchmark_out_format=json)

run_wire() {
  echo "    wire_bench" >&2
  "$wire" "--server-port=$port" "${gbench_args[@]}" "--benchmark_out=$results/wire-$1.json" \
    >"$results/wire-$1.log" 2>&1 || { tail -n 20 "$results/wire-$1.log" >&2; note "wire_bench failed in round $1"; status=1; }
}
run_pyvisa() {
  [ -n "$python" ] || return 0
  echo "    pyvisa_bench.py" >&2
  "$python" bench/wire/pyvisa_bench.py --port "$port" --repetitions "$repetitions" --min-time "$min_time" \
    >"$results/pyvisa-$1.jsonl" 2>"$results/pyvisa-$1.log" ||
    { tail -n 20 "$results/pyvisa-$1.log" >&2; note "pyvisa_bench.py failed in round $1"; status=1; }
}
run_format() {
  [ -n "$format" ] || return 0
  echo "    format_bench" >&2
  "$format" "${gbench_args[@]}" "--benchmark_out=$results/format-$1.json" >"$results/format-$1.log" 2>&1 ||
    { tail -n 20 "$results/format-$1.log" >&2; note "format_bench failed in round $1"; status=1; }
}

for ((round = 1; round <= rounds; round++)); do
  echo "=== round $round of $rounds" >&2
  if ((round % 2)); then
    run_wire "$round"; run_pyvisa "$round"; run_format "$round"
  else
    run_format "$round"; run_pyvisa "$round"; run_wire "$round"
  fi
done

# ------------------------------------------------------- system calls
if ! command -v strace >/dev/null && ! apt_install strace; then
  note "system calls per query skipped: strace is not installed and could not be installed (needs root or sudo)"
else
  echo "=== system calls per query (strace, $syscall_queries queries each)" >&2
  strace -f -qq -s 64 -o "$results/wire.strace" "$wire" "--count-syscalls=$syscall_queries" "--server-port=$port" \
    >"$results/syscalls-wire.txt" 2>"$results/syscalls-wire.log" ||
    { cat "$results/syscalls-wire.log" >&2; note "wire_bench --count-syscalls failed (some counts are missing)"; status=1; }
  if [ -n "$python" ]; then
    strace -f -qq -s 64 -o "$results/pyvisa.strace" "$python" bench/wire/pyvisa_bench.py --port "$port" \
      --count-syscalls "$syscall_queries" >"$results/syscalls-pyvisa.txt" 2>"$results/syscalls-pyvisa.log" ||
      { cat "$results/syscalls-pyvisa.log" >&2; note "pyvisa_bench.py --count-syscalls failed"; status=1; }
  fi
fi

# --------------------------------------------------------------- table
echo >&2
echo "Benchmarks: $rounds rounds x $repetitions repetitions, at least ${min_time}s each; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
python3 bench/wire/bench_table.py "$results"

# ------------------------------------------------------------ call path
# The driver's own call path (bench/call: call_bench, which forks its own
# fast peer and links libtvorx4n.so): an input setting set and read back over
# TCP through IVI-C, COM and a bare C client, tvorx4n_init with ID query and
# reset plus tvorx4n_close against the bare client's same exchange, and the
# simulated pair on one thread and on eight threads with a session each.
# Ratios are medians of ratios paired within each round (bench/call/call_table.py).
if cmake --build "$build_dir" -j "$jobs" --target call_bench >"$results/call-build.log" 2>&1; then
  for ((round = 1; round <= rounds; round++)); do
    echo "=== call path, round $round of $rounds" >&2
    "$build_dir/bench/call/call_bench" "${gbench_args[@]}" "--benchmark_out=$results/call-$round.json" \
      >"$results/call-$round.log" 2>&1 || { tail -n 20 "$results/call-$round.log" >&2; note "call_bench failed in round $round"; status=1; }
  done
  echo
  echo "Call path: load $(cut -d' ' -f1-3 /proc/loadavg)"
  python3 bench/call/call_table.py "$results"/call-*.json
else
  tail -n 30 "$results/call-build.log" >&2
  note "call rows skipped: call_bench did not build (errors above)"
  status=1
fi

# once TARGET PROGRAM ARGS...: builds TARGET and runs PROGRAM (under the
# build folder) once with ARGS, its results in $results/TARGET.json; on a
# failure it shows the end of the output, notes it and returns 1.
once() {
  local target=$1 program=$2
  shift 2
  if ! cmake --build "$build_dir" -j "$jobs" --target "$target" >"$results/$target-build.log" 2>&1; then
    tail -n 30 "$results/$target-build.log" >&2
    note "$target rows skipped: $target did not build (errors above)"
    return 1
  fi
  echo "=== $target" >&2
  "$build_dir/$program" "$@" "--benchmark_out=$results/$target.json" >"$results/$target.log" 2>&1 ||
    { tail -n 20 "$results/$target.log" >&2; note "$target failed"; return 1; }
}

# ------------------------------------------------------- the library's load
# A fresh process's dlopen of libtvorx4n.so (RTLD_NOW, as activation loads
# it): the time and the resident memory it adds (bench/load: load_bench).
if once load_bench bench/load/load_bench "${gbench_args[@]}"; then
  echo
  python3 - "$results/load_bench.json" <<'PY'
import json, statistics, sys
runs = [r for r in json.load(open(sys.argv[1]))["benchmarks"] if r.get("run_type") == "iteration"]
if runs:
    print(f"{'the library load, dlopen in a fresh process (us, median)':66} {statistics.median(r['real_time'] for r in runs):9.1f}")
    print(f"{'the library load, resident memory added (KiB, median)':66} {statistics.median(r['rss_kib'] for r in runs):9.0f}")
PY
else
  status=1
fi

# ------------------------------------------------------- waits in turn
# A close and a lock behind 1 and 8 threads measuring in a loop on the same
# session, the simulator answering 1.5 s late at a 1 s I/O timeout
# (bench/call: wait_bench, 3 iterations each), and a Measure on a prompt
# instrument beside a thread that locks the session for 2 ms at a time.
if once wait_bench bench/call/wait_bench; then
  echo
  echo "Waits behind threads calling in a loop (instrument 1.5 s late, timeout 1 s; seconds):"
  python3 - "$results/wait_bench.json" <<'PY'
import json, sys
runs = [r for r in json.load(open(sys.argv[1]))["benchmarks"] if r.get("run_type") == "iteration"]
print(f"{'':40} {'mean':>8} {'longest':>8}")
for r in runs:
    mean = r["real_time"] / 1e3 if r.get("time_unit") == "ms" else r["real_time"]
    if r["run_name"].startswith("Wait/"):
        what, threads = r["run_name"].split("/")[1:3]
        print(f"{what + ' behind ' + threads + ' looping thread(s)':40} {mean:8.2f} {r['longest_s']:8.2f}")
    elif r["run_name"].startswith("BesideLocker"):
        print(f"{'Measure beside a 2 ms locker (ms)':40} {mean * 1e3:8.2f} {r['longest_ms']:8.2f}")
PY
else
  status=1
fi
exit "$status"

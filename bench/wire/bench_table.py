#!/usr/bin/env python3
"""Prints the table of scripts/bench.sh from the results in one folder.

  bench_table.py DIR

DIR holds what the script collected:
  wire-*.json       Google Benchmark JSON of wire_bench, one file per round
  format-*.json     the same of format_bench
  pyvisa-*.jsonl    pyvisa_bench.py output, one file per round
  syscalls-*.txt    "<kind> <queries>" lines of a --count-syscalls run
  *.strace          `strace -f` output of those runs
  notes.txt         one line per part that was skipped, and why

Every figure is the median of all samples (repetitions of all rounds). A
ratio is the median of ratios paired within each round: repetition i of one
benchmark against repetition i of the other in the same round (the machine's
loopback can switch between a fast and a slow mode within one run, which a
ratio of pooled medians would mix). Exits 0 whether or not the goals are met.
"""

import glob
import json
import os
import re
import statistics
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# (key, label, goal of time / bare socket)
QUERY_ROWS = [
    ("BM_QueryBareSocket", "bare blocking socket", None),
    ("BM_QueryFormattedIO488", "VISA-COM IFormattedIO488, SOCKET", None),
    ("BM_QuerySessionString", "session QueryString, SOCKET", 1.10),
    ("BM_QuerySessionQueryf", "session Queryf %$Ct, SOCKET", 1.10),
    ("BM_QuerySessionVxi11", "session QueryString, VXI-11", 2.20),
    ("pyvisa_query", "pyvisa-py query, SOCKET", None),
]
# (key, label, goal of speed / bare socket, goal of speed / pyvisa-py)
BLOCK_ROWS = [
    ("BM_BlockBareSocket", "bare blocking socket", None, None),
    ("BM_BlockFormattedIO488", "VISA-COM IFormattedIO488 + IMessage::Read, SOCKET", None, None),
    ("BM_BlockSession", "session ReadBinaryBlock BYTE[], SOCKET", 0.5, 10.0),
    ("BM_BlockSessionSafeArray", "session ReadBinaryBlock SAFEARRAY, SOCKET", 0.5, 10.0),
    ("BM_BlockSessionVxi11", "session ReadBinaryBlock BYTE[], VXI-11", None, None),
    ("pyvisa_block", "pyvisa-py query_binary_values, SOCKET, LF every 256 bytes", None, None),
    ("pyvisa_block_nolf", "pyvisa-py query_binary_values, SOCKET, no LF in the data", None, None),
]
# Blocks of every size into the caller's memory: (key prefix, label, goal of
# speed / the bare socket's chunked floor of the same size).
SIZED_BLOCK_ROWS = [
    ("BM_SizedBlockQueryf", "Queryf %#b", 0.8),
    ("BM_SizedBlockScanf", "Scanf %#b", 0.8),
    ("BM_SizedBlockTyped", "ReadBinaryBlock", None),
]
SIZED_BLOCK_FLOOR = "BM_SizedBlockBareSocket"
# A setting and a query, each its own message: (key, label, goal of time / the plain server).
SET_QUERY_ROWS = [
    ("BM_SetQueryMinimalPeer", "plain SCPI server (no parsing)", None),
    ("BM_SetQuerySimulator", "instrument simulator", 2.0),
    ("BM_SetQuerySimulatorLog", "instrument simulator --log FILE", 2.0),
]
# (label, driver benchmark, reference benchmark, goal of the time ratio)
FORMAT_ROWS = [
    ("FormatToString int / snprintf", "BM_FormatInt", "BM_SnprintfInt", 2.0),
    ("FormatToString double / snprintf", "BM_FormatDouble", "BM_SnprintfDouble", None),
    ("FormatToString enum keyword / snprintf", "BM_FormatEnum", "BM_SnprintfEnum", 2.0),
    ("FormatToString 100-element list / snprintf", "BM_FormatList100", "BM_SnprintfList100", None),
    ("read engine, 1,000 numbers / strtod loop", "BM_ReadNumbers1000", "BM_StrtodLoop1000", 2.0),
    ("read engine, 1,000 numbers / from_chars loop", "BM_ReadNumbers1000", "BM_FromCharsLoop1000", 3.0),
]
# (kind, label, goal: at most this many system calls per query or setting)
SYSCALL_ROWS = [
    ("bare", "bare blocking socket, draining before a query", None),
    ("formattedio488", "VISA-COM IFormattedIO488, SOCKET", None),
    ("session-querystring", "session QueryString, SOCKET", 3.0),
    ("session-queryf", "session Queryf, SOCKET", 3.0),
    ("session-setting", "session setting (WriteString), SOCKET, per setting", 2.0),
    # Two RPCs (device_write, device_read), a send and a receive each, and
    # the look before the message at whether the instrument closed the core
    # connection, as on a socket.
    ("session-vxi11", "session QueryString, VXI-11", 5.0),
    ("pyvisa", "pyvisa-py query, SOCKET", None),
]


class Samples:
    """Per benchmark: times in ns and speeds in bytes/s, each under its pairing
    key (round, repetition), and error texts."""

    def __init__(self):
        self.times = {}
        self.speeds = {}
        self.errors = {}

    def add(self, key, pair, ns, speed=None):
        self.times.setdefault(key, {})[pair] = ns
        if speed:
            self.speeds.setdefault(key, {})[pair] = speed

    def time(self, key):
        values = self.times.get(key)
        return statistics.median(values.values()) if values else None

    def speed(self, key):
        values = self.speeds.get(key)
        return statistics.median(values.values()) if values else None

    def count(self, key):
        return len(self.times.get(key, {}))

    def time_ratio(self, key, reference):
        return paired_ratio(self.times.get(key), self.times.get(reference))

    def speed_ratio(self, key, reference):
        return paired_ratio(self.speeds.get(key), self.speeds.get(reference))


def paired_ratio(a, b):
    """The median of a[k] / b[k] over the pairing keys both have; without a
    common key, the ratio of the two medians."""
    if not a or not b:
        return None
    pairs = [a[k] / b[k] for k in a if k in b and b[k]]
    if pairs:
        return statistics.median(pairs)
    return ratio(statistics.median(a.values()), statistics.median(b.values()))


def benchmark_key(name):
    """"BM_X/65536/real_time" -> "BM_X/65536": the name and its arguments."""
    return "/".join(part for part in name.split("/") if part != "real_time" and ":" not in part)


def round_of(path):
    """The round number in "<kind>-<round>.<ext>"."""
    match = re.search(r"-(\d+)\.[a-z]+$", path)
    return int(match.group(1)) if match else 0


def load_benchmark_json(path, samples, field):
    """Adds the repetitions of one Google Benchmark JSON file (one round)."""
    try:
        with open(path, encoding="utf-8") as handle:
            data = json.load(handle)
    except (OSError, ValueError) as error:
        print(f"warning: {path} unreadable: {error}", file=sys.stderr)
        return
    for run in data.get("benchmarks", []):
        if run.get("run_type", "iteration") != "iteration":
            continue
        key = benchmark_key(run["name"])
        if run.get("error_occurred"):
            samples.errors.setdefault(key, "run failed: " + run.get("error_message", "no message"))
            continue
        ns = run[field] * UNIT_NS.get(run.get("time_unit", "ns"), 1.0)
        samples.add(key, (round_of(path), run.get("repetition_index", 0)), ns, run.get("bytes_per_second"))


def load_pyvisa(path, samples):
    batches = {}
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            line = line.strip()
            if not line.startswith("{"):
                continue
            try:
                row = json.loads(line)
            except ValueError:
                continue
            index = row.get("round", batches.get(row["name"], 0))
            batches[row["name"]] = index + 1
            samples.add(row["name"], (round_of(path), index), row["ns_per_op"], row.get("bytes_per_second"))


MARK = re.compile(r'write\(-1, "wire-bench (begin|end|abort) ([a-z0-9-]+)"')


def count_syscalls(path):
    """{kind: system calls of the marking thread between its two markers}."""
    counts = {}
    open_kinds = {}  # kind -> (tid, count so far)
    with open(path, encoding="utf-8", errors="replace") as handle:
        for line in handle:
            tid, _, call = line.strip().partition(" ")
            call = call.lstrip()
            if call.startswith("<...") or call.startswith("+++") or call.startswith("---"):
                continue  # the second half of an interrupted call, an exit, a signal
            mark = MARK.search(call)
            if mark:
                what, kind = mark.groups()
                if what == "begin":
                    open_kinds[kind] = (tid, 0)
                elif kind in open_kinds:
                    mark_tid, count = open_kinds.pop(kind)
                    if what == "end" and mark_tid == tid:
                        counts[kind] = count
                continue
            for kind, (mark_tid, count) in open_kinds.items():
                if mark_tid == tid:
                    open_kinds[kind] = (mark_tid, count + 1)
    return counts


def load_query_counts(paths):
    """{kind: number of queries} from the "<kind> <queries>" lines."""
    queries = {}
    for path in paths:
        with open(path, encoding="utf-8") as handle:
            for line in handle:
                parts = line.split()
                if len(parts) == 2 and parts[1].isdigit():
                    queries[parts[0]] = int(parts[1])
    return queries


def fmt_time(ns):
    if ns is None:
        return "-"
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def fmt_speed(bps):
    if bps is None:
        return "-"
    for unit, scale in (("GB/s", 1e9), ("MB/s", 1e6), ("kB/s", 1e3)):
        if bps >= scale:
            return f"{bps / scale:.3g} {unit}"
    return f"{bps:.3g} B/s"


def fmt_ratio(value):
    return "-" if value is None else f"{value:.2f}"


def ratio(a, b):
    return a / b if a is not None and b else None


class Table:
    def __init__(self, title, header):
        self.title = title
        self.header = header
        self.rows = []
        self.notes = []

    def add(self, *cells):
        self.rows.append([str(c) for c in cells])

    def print(self):
        widths = [len(h) for h in self.header]
        for row in self.rows:
            for i, cell in enumerate(row):
                widths[i] = max(widths[i], len(cell))
        print(self.title)
        line = lambda cells: "  " + "  ".join(  # noqa: E731
            c.ljust(w) if i == 0 else c.rjust(w) if i < len(cells) - 2 else c.ljust(w)
            for i, (c, w) in enumerate(zip(cells, widths))
        ).rstrip()
        print(line(self.header))
        print("  " + "  ".join("-" * w for w in widths))
        for row in self.rows:
            print(line(row))
        for note in self.notes:
            print("  " + note)
        print()


class Goals:
    def __init__(self):
        self.met = 0
        self.missed = 0
        self.unknown = 0

    def check(self, value, limit, at_most):
        """'yes', 'no' or 'n/a' (no measurement)."""
        if limit is None:
            return ""
        if value is None:
            self.unknown += 1
            return "n/a"
        ok = value <= limit if at_most else value >= limit
        if ok:
            self.met += 1
        else:
            self.missed += 1
        return "yes" if ok else "no"


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    folder = sys.argv[1]
    wire, fmt, py = Samples(), Samples(), Samples()
    for path in sorted(glob.glob(os.path.join(folder, "wire-*.json"))):
        load_benchmark_json(path, wire, "real_time")
    for path in sorted(glob.glob(os.path.join(folder, "format-*.json"))):
        load_benchmark_json(path, fmt, "cpu_time")
    for path in sorted(glob.glob(os.path.join(folder, "pyvisa-*.jsonl"))):
        load_pyvisa(path, py)
    for key, values in py.times.items():
        wire.times[key] = values
    for key, values in py.speeds.items():
        wire.speeds[key] = values
    goals = Goals()

    # Query round trips.
    table = Table(
        'Query round trip "*IDN?" (median wall time per query)',
        ["client", "median", "samples", "t/bare", "t/pyvisa-py", "goal", "met"],
    )
    for key, label, limit in QUERY_ROWS:
        t = wire.time(key)
        if key in wire.errors:
            table.notes.append(f"{label}: {wire.errors[key]}")
        if t is None:
            table.add(label, "-", 0, "-", "-", f"<= {limit:.2f}x bare" if limit else "", "n/a" if limit else "")
            if limit:
                goals.unknown += 1
        else:
            r_bare = wire.time_ratio(key, "BM_QueryBareSocket")
            r_py = wire.time_ratio(key, "pyvisa_query")
            table.add(label, fmt_time(t), wire.count(key), fmt_ratio(r_bare), fmt_ratio(r_py),
                      f"<= {limit:.2f}x bare" if limit else "", goals.check(r_bare, limit, True))
    table.print()

    # 1 MiB blocks.
    table = Table(
        "1 MiB block (median throughput; higher is better; pyvisa-py: the payload with line feeds)",
        ["client", "median", "samples", "speed/bare", "speed/pyvisa-py", "goal", "met"],
    )
    for key, label, vs_bare, vs_py in BLOCK_ROWS:
        s = wire.speed(key)
        goal = f">= {vs_bare}x bare, >= {vs_py:g}x pyvisa-py" if vs_bare else ""
        if key in wire.errors:
            table.notes.append(f"{label}: {wire.errors[key]}")
        if s is None:
            met = "n/a" if vs_bare else ""
            if vs_bare:
                goals.unknown += 2
            table.add(label, "-", 0, "-", "-", goal, met)
            continue
        r_bare = wire.speed_ratio(key, "BM_BlockBareSocket")
        r_py = wire.speed_ratio(key, "pyvisa_block")
        met = ""
        if vs_bare:
            a, b = goals.check(r_bare, vs_bare, False), goals.check(r_py, vs_py, False)
            met = "yes" if a == b == "yes" else "no" if "no" in (a, b) else "n/a"
        table.add(label, fmt_speed(s), wire.count(key), fmt_ratio(r_bare), fmt_ratio(r_py), goal, met)
    table.print()

    # Blocks of every size into the caller's memory.
    sizes = sorted({int(key.split("/")[1]) for key in wire.times if key.startswith(SIZED_BLOCK_FLOOR + "/")})
    table = Table(
        "Blocks into the caller's memory (speed / the bare socket's 64 KiB-chunk floor of the same size)",
        ["size", "floor"] + [label for _, label, _ in SIZED_BLOCK_ROWS] + ["goal", "met"],
    )
    if not sizes:
        table.notes.append("no sized block results")
    for size in sizes:
        floor = f"{SIZED_BLOCK_FLOOR}/{size}"
        cells, met = [], []
        for prefix, _, limit in SIZED_BLOCK_ROWS:
            key = f"{prefix}/{size}"
            if key in wire.errors:
                table.notes.append(f"{key}: {wire.errors[key]}")
            r = wire.speed_ratio(key, floor)
            cells.append(fmt_ratio(r))
            if limit:
                met.append(goals.check(r, limit, False))
        goal = ">= 0.8x floor (%#b)"
        verdict = "yes" if all(m == "yes" for m in met) else "no" if "no" in met else "n/a"
        label = f"{size >> 20} MiB" if size >= 1 << 20 else f"{size >> 10} KiB"
        table.add(label, fmt_speed(wire.speed(floor)), *cells, goal, verdict)
    table.print()

    # The simulator against the plain server.
    table = Table(
        "A setting and a query, two messages (median wall time per pair)",
        ["peer", "median", "samples", "t/plain", "goal", "met"],
    )
    for key, label, limit in SET_QUERY_ROWS:
        t = wire.time(key)
        if key in wire.errors:
            table.notes.append(f"{label}: {wire.errors[key]}")
        r = wire.time_ratio(key, "BM_SetQueryMinimalPeer")
        table.add(label, fmt_time(t), wire.count(key), fmt_ratio(r), f"<= {limit:g}x plain" if limit else "",
                  goals.check(r, limit, True))
    table.print()

    # Formatting and the read engine.
    table = Table(
        "Formatting and reading (median CPU time per operation)",
        ["comparison", "driver", "reference", "ratio", "goal", "met"],
    )
    if not fmt.times and not fmt.errors:
        table.notes.append("no format_bench results (see the notes below)")
    for label, mine, reference, limit in FORMAT_ROWS:
        a, b = fmt.time(mine), fmt.time(reference)
        r = fmt.time_ratio(mine, reference)
        table.add(label, fmt_time(a), fmt_time(b), fmt_ratio(r), f"<= {limit:g}x" if limit else "",
                  goals.check(r, limit, True) if fmt.times or limit is None else "n/a")
        if limit and not fmt.times:
            goals.unknown += 1
        for key in (mine, reference):
            if key in fmt.errors:
                table.notes.append(f"{key}: {fmt.errors[key]}")
    table.print()

    # System calls per query.
    counts = {}
    for path in sorted(glob.glob(os.path.join(folder, "*.strace"))):
        counts.update(count_syscalls(path))
    queries = load_query_counts(sorted(glob.glob(os.path.join(folder, "syscalls-*.txt"))))
    table = Table("System calls per query (client thread, strace -f)",
                  ["client", "calls/query", "goal", "met"])
    for kind, label, limit in SYSCALL_ROWS:
        per_query = counts[kind] / queries[kind] if kind in counts and queries.get(kind) else None
        table.add(label, "-" if per_query is None else f"{per_query:.2f}",
                  f"<= {limit:g}" if limit else "", goals.check(per_query, limit, True))
    table.print()

    notes_path = os.path.join(folder, "notes.txt")
    if os.path.exists(notes_path):
        with open(notes_path, encoding="utf-8") as handle:
            notes = [line.rstrip() for line in handle if line.strip()]
        if notes:
            print("Notes")
            for note in notes:
                print("  " + note)
            print()
    print(f"Goals: {goals.met} met, {goals.missed} missed, {goals.unknown} not measured.")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The wire benchmarks' query and block through pyvisa-py, for comparison.

Talks to the plain SCPI server of `wire_bench --serve` over
TCPIP::127.0.0.1::PORT::SOCKET with pyvisa's pure-Python backend ('@py') and
line feed as read and write termination, as a new user sets it up:

  pyvisa_bench.py --port P [--repetitions R] [--min-time S] [--block-bytes N]
      R timed batches of "*IDN?" queries and of N-byte blocks of two
      payloads, alternating, each batch running for at least S seconds: the
      "BLOCK?" data holds a line feed every 256 bytes, at each of which
      pyvisa-py's read stops and starts again; the "BLOCKNOLF?" data holds
      none. Prints one JSON object per batch and line: {"name": "pyvisa_query"
      |"pyvisa_block"|"pyvisa_block_nolf", "round": i, "iterations": n,
      "ns_per_op": t[, "bytes_per_second": b]}, i counting the batches.
  pyvisa_bench.py --port P --count-syscalls N
      100 warm-up queries, then N queries between the marker calls
      write(-1, "wire-bench begin pyvisa") and write(-1, "wire-bench end pyvisa")
      for a tracer to count the system calls between them.

Exits 3 with a message when pyvisa or pyvisa-py is missing.
"""

import argparse
import json
import os
import sys
import time


def mark(text):
    """A write(2) to fd -1: a tracer shows its text, nothing else happens."""
    try:
        os.write(-1, text.encode())
    except OSError:
        pass


def open_instrument(port):
    try:
        import pyvisa
        import pyvisa_py  # noqa: F401  (the '@py' backend must be there)
    except ImportError as error:
        print(f"pyvisa_bench: pyvisa-py is not installed ({error})", file=sys.stderr)
        sys.exit(3)
    manager = pyvisa.ResourceManager("@py")
    instrument = manager.open_resource(
        f"TCPIP::127.0.0.1::{port}::SOCKET",
        read_termination="\n",
        write_termination="\n",
        timeout=5000,
    )
    return manager, instrument


def query_once(instrument):
    reply = instrument.query("*IDN?")
    if not reply.startswith("Wire Bench"):
        raise RuntimeError(f"unexpected reply {reply!r}")


def block_once(instrument, count, command="BLOCK?"):
    # datatype 's' hands the data back as one bytes object: pyvisa's fastest
    # path without numpy.
    data = instrument.query_binary_values(f"{command} {count}", datatype="s", container=bytes)
    if len(data) != count:
        raise RuntimeError(f"block of {len(data)} bytes, {count} expected")


def timed_batch(once, min_seconds):
    """Runs once() until min_seconds have passed; (iterations, ns per op)."""
    iterations = 0
    start = time.perf_counter_ns()
    deadline = start + int(min_seconds * 1e9)
    now = start
    while now < deadline or iterations == 0:
        once()
        iterations += 1
        now = time.perf_counter_ns()
    return iterations, (now - start) / iterations


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--min-time", type=float, default=0.5)
    parser.add_argument("--block-bytes", type=int, default=1024 * 1024)
    parser.add_argument("--count-syscalls", type=int, default=0)
    args = parser.parse_args()
    if not 1 <= args.port <= 65535 or args.repetitions < 1 or args.min_time <= 0 or args.block_bytes < 0:
        parser.error("port, repetitions, min-time or block-bytes out of range")

    manager, instrument = open_instrument(args.port)
    try:
        if args.count_syscalls > 0:
            for _ in range(100):
                query_once(instrument)
            mark("wire-bench begin pyvisa")
            for _ in range(args.count_syscalls):
                query_once(instrument)
            mark("wire-bench end pyvisa")
            print(f"pyvisa {args.count_syscalls}")
            return

        query_once(instrument)
        block_once(instrument, args.block_bytes)
        block_once(instrument, args.block_bytes, "BLOCKNOLF?")
        for batch in range(args.repetitions):
            n, ns = timed_batch(lambda: query_once(instrument), args.min_time)
            print(json.dumps({"name": "pyvisa_query", "round": batch, "iterations": n, "ns_per_op": ns}),
                  flush=True)
            for name, command in (("pyvisa_block", "BLOCK?"), ("pyvisa_block_nolf", "BLOCKNOLF?")):
                n, ns = timed_batch(lambda: block_once(instrument, args.block_bytes, command), args.min_time)
                print(
                    json.dumps(
                        {
                            "name": name,
                            "round": batch,
                            "iterations": n,
                            "ns_per_op": ns,
                            "bytes_per_second": args.block_bytes * 1e9 / ns,
                        }
                    ),
                    flush=True,
                )
    finally:
        instrument.close()
        manager.close()


if __name__ == "__main__":
    main()

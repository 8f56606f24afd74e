#!/usr/bin/env python3
"""Runs kelrma-bench-peer and prints, per row, our time, MaterialX's and
MaterialX/ours; with --callgrind, also the instructions of one operation on
each side (valgrind's callgrind, counting the Op* functions only; for the
import rows, the whole process of each side), the figure that holds on a
shared machine.

    bench/peer/compare.py [--binary build/bin/kelrma-bench-peer] [--filter REGEX]
                          [--callgrind] [--cpu N]

The benchmark runs pinned to one core (taskset, when there) with random
interleaving of the rows and three repetitions; the median is shown."""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Rows with a callgrind count: row name in the binary's --count table.
COUNTED = {
    "SetNew<FloatRow>": "set-float", "SetNew<Color4Row>": "set-color4", "SetNew<Matrix44Row>": "set-matrix44",
    "SetNew<FileRow>": "set-file", "Get<FloatRow>": "get-float", "Get<Color4Row>": "get-color4",
    "Get<Matrix44Row>": "get-matrix44", "Get<FileRow>": "get-file", "Create20": "create20",
    "Upgrade20InDocument/1000": "upgrade20", "Load/1000": "load", "Save/1000": "save",
}
# Calls counted per row where one call is long (a whole document); the rest
# take 1000. The load and save counts are per shader, as the times.
CALLS = {"load": 4, "save": 4}
PER = {"load": 1000, "save": 1000}


def run_benchmarks(binary, pattern, cpu):
    command = [binary, "--benchmark_format=json", "--benchmark_enable_random_interleaving=true",
               "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"]
    if pattern:
        command.append(f"--benchmark_filter={pattern}")
    if shutil.which("taskset"):
        command = ["taskset", "-c", str(cpu)] + command
    done = subprocess.run(command, capture_output=True, text=True, check=True)
    rows = {}
    for entry in json.loads(done.stdout)["benchmarks"]:
        if entry.get("aggregate_name") != "median":
            continue
        name = entry["run_name"]
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[entry["time_unit"]]
        value = entry["real_time"] * scale
        if "shaders" in entry:
            value /= entry["shaders"]
        if "bytes/param" in entry:
            value = entry["bytes/param"]
        rows[name] = value
    return rows


def instructions(binary, row, calls=1000):
    """Instructions of one call: the difference of two runs of n and 2n calls
    over n, so that what the first call makes (scenes, caches) drops out."""
    def total(n):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "callgrind.out")
            subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                            "--toggle-collect=*OpOurs*", "--toggle-collect=*OpMtlx*",
                            binary, "--count", row, str(n)], capture_output=True, check=True)
            with open(out) as counts:
                return next(int(line.split()[1]) for line in counts if line.startswith("summary:"))
    return (total(2 * calls) - total(calls)) / calls


def import_instructions(binary, count):
    """Instructions of the whole `kelrma mtlx import` process and of
    MaterialX's process reading the same file and libraries (the binary's
    --import-commands writes the file and names both commands)."""
    with tempfile.TemporaryDirectory() as folder:
        done = subprocess.run([binary, "--import-commands", str(count), folder],
                              capture_output=True, text=True, check=True)
        root, ours, theirs = done.stdout.splitlines()[:3]
        env = dict(os.environ, KEL_ROOTS=root)
        totals = []
        for command in (ours, theirs):
            out = os.path.join(folder, "callgrind.out")
            subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] +
                           command.rstrip("\t").split("\t"), capture_output=True, check=True, env=env)
            with open(out) as counts:
                totals.append(next(int(line.split()[1]) for line in counts if line.startswith("summary:")))
            os.remove(out)
        return totals


def shown(name, value):
    if "HeapPerParameter" in name:
        return f"{value:.0f} B"
    if value >= 1e6:
        return f"{value / 1e6:.1f} ms"
    return f"{value:.1f} ns" if value < 1e3 else f"{value / 1e3:.2f} µs"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build/bin/kelrma-bench-peer")
    parser.add_argument("--filter", default="")
    parser.add_argument("--callgrind", action="store_true")
    parser.add_argument("--cpu", type=int, default=1)
    args = parser.parse_args()
    rows = run_benchmarks(args.binary, args.filter, args.cpu)
    print(f"| row | ours | MaterialX | MaterialX/ours |{' Ir ours | Ir MaterialX | Ir ratio |' if args.callgrind else ''}")
    print(f"|---|---|---|---|{'---|---|---|' if args.callgrind else ''}")
    for name, ours in sorted(rows.items()):
        if not name.startswith("BM_Ours_"):
            continue
        row = name[len("BM_Ours_"):]
        theirs = rows.get("BM_Mtlx_" + row)
        if theirs is None:
            continue
        line = f"| {row} | {shown(name, ours)} | {shown(name, theirs)} | {theirs / ours:.2f}× |"
        if args.callgrind and row.startswith("MtlxImport/"):
            ir_ours, ir_theirs = import_instructions(args.binary, int(row.split("/")[1]))
            line += f" {ir_ours:,.0f} | {ir_theirs:,.0f} | {ir_theirs / ir_ours:.2f}× |"
        elif args.callgrind and row in COUNTED:
            counted = COUNTED[row]
            calls, per = CALLS.get(counted, 1000), PER.get(counted, 1)
            ir_ours = instructions(args.binary, "ours-" + counted, calls) / per
            ir_theirs = instructions(args.binary, "mtlx-" + counted, calls) / per
            line += f" {ir_ours:,.0f} | {ir_theirs:,.0f} | {ir_theirs / ir_ours:.2f}× |"
        elif args.callgrind:
            line += " | | |"
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs vx_bench (one thread, median of 3 repetitions) and prints one table: each case's MPix/s and GB/s,
its ratio to memcpy of the same byte volume at the same size, and to its peer where it has one.

usage: scripts/bench-table.py [path/to/vx_bench] [--json saved.json] [extra benchmark arguments...]
"""
import json
import os
import shutil
import subprocess
import sys


def run(binary, extra):
    command = [binary, "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true",
               "--benchmark_format=json"] + extra
    if shutil.which("taskset"):
        command = ["taskset", "-c", os.environ.get("VX_BENCH_CPU", "2")] + command
    return json.loads(subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout)


def main(argv):
    binary = "build/bench/bench/vx_bench"
    saved = None
    extra = []
    args = iter(argv)
    for a in args:
        if a == "--json":
            saved = next(args)
        elif a.startswith("--"):
            extra.append(a)
        else:
            binary = a
    data = json.load(open(saved)) if saved and os.path.exists(saved) else run(binary, extra)
    if saved and not os.path.exists(saved):
        json.dump(data, open(saved, "w"))

    cases, copies, peers = [], {}, {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        parts = b["run_name"].split("/")
        rate = (b["items_per_second"] / 1e6, b["bytes_per_second"] / 1e9)
        if parts[0] == "memcpy":
            copies[(parts[1], parts[2])] = rate
        elif parts[0] == "peer":
            peers[(parts[1], parts[2])] = rate
        elif parts[0] == "case":
            label = dict(f.split("=") for f in b.get("label", "").split() if "=" in f)
            cases.append(("/".join(parts[1:3]), parts[3], rate, label))

    print(f"{'case':<24}{'size':>6}{'MPix/s':>10}{'GB/s':>8}{'x memcpy':>10}{'peer':>14}{'peer MPix/s':>12}{'x peer':>8}")
    for name, size, (mpix, gbs), label in cases:
        copy = copies.get((size, label.get("vol", "")))
        ratio = f"{gbs / copy[1]:.2f}" if copy else "-"
        peer = label.get("peer", "")
        p = peers.get((peer, size))
        peer_rate = f"{p[0]:.0f}" if p else "-"
        peer_ratio = f"{mpix / p[0]:.2f}" if p else "-"
        print(f"{name:<24}{size:>6}{mpix:>10.0f}{gbs:>8.2f}{ratio:>10}{peer or '-':>14}{peer_rate:>12}{peer_ratio:>8}")
    print()
    for (peer, size), (mpix, gbs) in sorted(peers.items()):
        print(f"peer {peer:<19}{size:>6}{mpix:>10.0f}{gbs:>8.2f}")
    for (size, volume), (mpix, gbs) in sorted(copies.items(), key=lambda k: (int(k[0][0]), int(k[0][1]))):
        print(f"memcpy {volume:>2} B/pixel      {size:>6}{mpix:>10.0f}{gbs:>8.2f}")


if __name__ == "__main__":
    main(sys.argv[1:])

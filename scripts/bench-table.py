#!/usr/bin/env python3
"""Runs vx_bench on one pinned CPU (VX_BENCH_CPU, default 2) for a few rounds and prints one table: each
case's MPix/s and GB/s, its ratio to memcpy of the same byte volume at the same size, to its peer where it
has one and to the plain per-pixel loop; then the goals at 4096, met or not, and the cases to look at.

usage: scripts/bench-table.py [BINARY] [--against OLD_BINARY]... [--rounds 5] [--cpu-time]
                              [--json FILE] [--benchmark_* arguments...]

BINARY defaults to build/bench/bench/vx_bench. Each --against binary (built from an older commit) runs in
turn with it, in alternating order, once per round, and adds its MPix/s and the ratio new/old. Every
ratio is taken within a round and the median over rounds printed, so drift on a shared machine moves
both sides of a ratio alike. --cpu-time rates by CPU time instead of wall time (a core shared with other
work then counts less against either side). --json FILE saves the runs, or re-reads them when FILE
exists. Other --benchmark_* arguments go to every binary, e.g. --benchmark_filter=/4096.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys

# Goals at 4096, one thread, with their 20% margin: (cases, reference, at least). The reference is
# "memcpy" or a peer's name.
GOALS = [
    (["RGBtoGray/u8"], "RGB2GRAY", 1.2),
    (["GrayToRGB/u8"], "GRAY2RGB", 1.08),
    (["GrayToRGB.window/u8"], "memcpy", 0.36),
    (["CMYKtoRGB/u8"], "memcpy", 0.48),
    (["CMYKtoRGB/f32"], "memcpy", 0.36),
    (["YIQtoRGB/u8", "YIQKtoRGB/u8"], "transform3x3", 1.2),
    (["YIQtoRGB/f32", "YIQKtoRGB/f32"], "memcpy", 0.6),
    (["YIQKtoCMYK/u8", "YIQKtoCMYK/f32"], "memcpy", 0.36),
    (["Copy.window/u8"], "LUT3", 1.2),
    (["Copy/u8"], "memcpy", 1.08),
    (["Copy.window/f32"], "convertTo", 0.96),
    (["Copy.match/u8", "Copy.match/f32", "CMYKtoRGB.match/u8", "CMYKtoRGB.match/f32"], "memcpy", 0.12),
]
MARGIN = 1.2
GOAL_SIZE = "4096"
PLAIN_SIZE = "64"
PLAIN_GOAL = 2.0  # a 64x64 transform at least this many times the plain loop
SLOWER = 0.95  # new/old below this: flagged


def run(binary, extra):
    command = [binary, "--benchmark_format=json"] + extra
    if shutil.which("taskset"):
        command = ["taskset", "-c", os.environ.get("VX_BENCH_CPU", "2")] + command
    # glibc's mmap threshold fixed at 1 MiB: buffers of 1024x1024 and up are then fresh mappings in every
    # binary. Left to move, it lets where a buffer lands depend on the cases that ran before, which moved
    # cases at 4096 by up to 40% between two binaries of the same library.
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_=os.environ.get("MALLOC_MMAP_THRESHOLD_", str(1 << 20)))
    out = subprocess.run(command, check=True, stdout=subprocess.PIPE, env=env).stdout
    return json.loads(out) if out.strip() else {"benchmarks": []}  # a filter that matches nothing


def rates(data, cpu_time):
    """{(kind, name, size): (MPix/s, GB/s)} and {(kind, name, size): label fields} of one run; the median
    of its repetitions when it has several."""
    found, labels = {}, {}
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        parts = b["run_name"].split("/")
        if parts[0] in ("case", "plain"):
            key = (parts[0], "/".join(parts[1:3]), parts[3])
        elif parts[0] in ("memcpy", "peer"):  # memcpy/size/volume, peer/name/size
            key = (parts[0], parts[2], parts[1]) if parts[0] == "memcpy" else (parts[0], parts[1], parts[2])
        else:
            continue
        scale = b["real_time"] / b["cpu_time"] if cpu_time and b["cpu_time"] > 0 else 1.0
        rate = (b["items_per_second"] * scale / 1e6, b["bytes_per_second"] * scale / 1e9)
        found.setdefault(key, []).append(rate)
        labels[key] = dict(f.split("=") for f in b.get("label", "").split() if "=" in f)
    medians = {k: (statistics.median(v[0] for v in r), statistics.median(v[1] for v in r)) for k, r in found.items()}
    return medians, labels


def describe_conditions(started_load):
    return (f"CPU {os.environ.get('VX_BENCH_CPU', '2')}, load average {started_load:.1f} at the start, "
            f"{os.getloadavg()[0]:.1f} at the end")


def median_ratio(rounds, top, bottom):
    """Median over rounds of rate(top) / rate(bottom), each round's rates in that round; None when absent."""
    values = [r[0][top][0] / r[1][bottom][0] for r in rounds if top in r[0] and bottom in r[1]]
    return statistics.median(values) if values else None


def median_rate(rounds, key, which=0):
    values = [r[key][which] for r in rounds if key in r]
    return statistics.median(values) if values else None


def spread(rounds, key):
    """Largest over smallest rate of the rounds, minus one: how noisy the case ran."""
    values = [r[key][0] for r in rounds if key in r]
    return max(values) / min(values) - 1 if len(values) > 1 else None


def fmt(value, pattern, width):
    return f"{'-' if value is None else format(value, pattern):>{width}}"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary", nargs="?", default="build/bench/bench/vx_bench")
    parser.add_argument("--against", action="append", default=[])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cpu-time", action="store_true")
    parser.add_argument("--json")
    args, extra = parser.parse_known_args(argv)
    binaries = [args.binary] + args.against

    started_load = os.getloadavg()[0]
    if args.json and os.path.exists(args.json):
        saved = json.load(open(args.json))
        binaries, runs, conditions = saved["binaries"], saved["runs"], saved.get("conditions", "")
    else:
        runs = [[] for _ in binaries]
        for r in range(args.rounds):
            order = list(range(len(binaries)))
            if r % 2:
                order.reverse()
            for i in order:
                print(f"round {r + 1}/{args.rounds}: {binaries[i]}", file=sys.stderr)
                runs[i].append(run(binaries[i], extra))
            if args.json:  # after every round: an interrupted run keeps the rounds it finished
                json.dump({"binaries": binaries, "runs": runs, "conditions": describe_conditions(started_load)},
                          open(args.json, "w"))
        conditions = describe_conditions(started_load)

    parsed = [[rates(data, args.cpu_time) for data in side] for side in runs]
    new = [p[0] for p in parsed[0]]
    labels = {}
    for _, l in parsed[0]:
        labels.update(l)
    olds = [[p[0] for p in side] for side in parsed[1:]]
    same = list(zip(new, new))  # (top, bottom) from the same run
    against = [list(zip(new, old)) for old in olds]  # the new run and the old one of the same round

    cases = sorted({(k[1], k[2]) for r in new for k in r if k[0] == "case"}, key=lambda c: (c[0], int(c[1])))
    letters = "ABCDEFGH"
    for i, path in enumerate(binaries[1:]):
        print(f"{letters[i]}: {path}")
    header = f"{'case':<22}{'size':>6}{'MPix/s':>9}{'GB/s':>7}{'noise':>7}"
    for i in range(len(olds)):
        header += f"{letters[i] + ' MPix/s':>10}{'x ' + letters[i]:>7}"
    header += f"{'x memcpy':>9}{'peer':>14}{'x peer':>8}{'x plain':>8}  flags"
    print(header)
    slower, slow_small = [], []
    for name, size in cases:
        key = ("case", name, size)
        label = labels.get(key, {})
        mpix, gbs = median_rate(new, key), median_rate(new, key, 1)
        noise = spread(new, key)
        noise = f"{noise:.0%}" if noise is not None else "-"
        line = f"{name:<22}{size:>6}{fmt(mpix, '.0f', 9)}{fmt(gbs, '.2f', 7)}{noise:>7}"
        flags = []
        for i, pairs in enumerate(against):
            ratio = median_ratio(pairs, key, key)
            line += f"{fmt(median_rate(olds[i], key), '.0f', 10)}{fmt(ratio, '.2f', 7)}"
            if ratio is not None and ratio < SLOWER:
                flags.append(f"slower than {letters[i]}")
                slower.append((name, size, letters[i], ratio))
        copy = median_ratio(same, key, ("memcpy", label.get("vol", ""), size))
        peer = label.get("peer", "")
        to_peer = median_ratio(same, key, ("peer", peer, size)) if peer else None
        to_plain = median_ratio(same, key, ("plain", name, size))
        if size == PLAIN_SIZE and to_plain is not None and to_plain < PLAIN_GOAL:
            flags.append(f"under {PLAIN_GOAL:g}x plain")
            slow_small.append((name, to_plain))
        line += f"{fmt(copy, '.2f', 9)}{peer or '-':>14}{fmt(to_peer, '.2f', 8)}{fmt(to_plain, '.2f', 8)}"
        print(line + ("  " + ", ".join(flags) if flags else ""))

    print()
    for key in sorted((k for k in labels if k[0] == "peer"), key=lambda k: (k[1], int(k[2]))):
        print(f"peer {key[1]:<17}{key[2]:>6}{fmt(median_rate(new, key), '.0f', 9)}"
              f"{fmt(median_rate(new, key, 1), '.2f', 7)}")
    copies = sorted((k for k in labels if k[0] == "memcpy"), key=lambda k: (int(k[2]), int(k[1])))
    for key in copies:
        print(f"memcpy {key[1]:>2} B/pixel    {key[2]:>6}{fmt(median_rate(new, key), '.0f', 9)}"
              f"{fmt(median_rate(new, key, 1), '.2f', 7)}")

    print(f"\ngoals at {GOAL_SIZE}, one thread (the figure includes a {MARGIN - 1:.0%} margin over the goal):")
    for names, reference, least in GOALS:
        for name in names:
            key = ("case", name, GOAL_SIZE)
            if reference == "memcpy":
                bottom = ("memcpy", labels.get(key, {}).get("vol", ""), GOAL_SIZE)
            else:
                bottom = ("peer", reference, GOAL_SIZE)
            ratio = median_ratio(same, key, bottom)
            if ratio is None:
                verdict = "not measured"
            elif ratio >= least:
                verdict = "met"
            elif ratio >= least / MARGIN:
                verdict = "met, short of the margin"
            else:
                verdict = "MISSED"
            print(f"  {name:<22} >= {least:.2f}x {reference:<13}{fmt(ratio, '.2f', 6)}  {verdict}")
    for name, size, letter, ratio in slower:
        print(f"slower than {letter} by more than {1 - SLOWER:.0%}: {name} at {size} ({ratio:.2f}x)")
    for name, ratio in slow_small:
        print(f"under {PLAIN_GOAL:g}x the plain loop at {PLAIN_SIZE}: {name} ({ratio:.2f}x)")
    rounds = len(new)
    print(f"{rounds} round{'s' if rounds != 1 else ''}, {'CPU' if args.cpu_time else 'wall'} time, {conditions}; "
          "noise: largest over smallest MPix/s of the rounds, minus one")


if __name__ == "__main__":
    main(sys.argv[1:])

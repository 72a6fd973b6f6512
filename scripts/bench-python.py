#!/usr/bin/python3
"""Times vx_trans from Python against OpenCV, Pillow and numpy doing the same conversion, and Dask
on 4 worker processes against 1, in one run, and prints the goals as ratios (above 1: vx_trans
is faster).

usage: scripts/bench-python.py [--build build/default] [--runs 7] [--quick] [--no-dask]

Each case alternates vx_trans with its peer, run after run, after one warm-up call of each, and
compares medians. --quick uses small images to check that every case runs. Needs the build's
Python package and scripts/install-bench-deps.sh (python3-opencv, python3-pil).
"""
import argparse
import os
import statistics
import sys
import time

import numpy as np


def median_times(functions, runs):
    """Median seconds of each function, the functions taking turns."""
    for f in functions:
        f()
    times = [[] for _ in functions]
    for _ in range(runs):
        for f, t in zip(functions, times):
            start = time.perf_counter()
            f()
            t.append(time.perf_counter() - start)
    return [statistics.median(t) for t in times]


def per_call(function, calls):
    def many():
        for _ in range(calls):
            function()
    return many


def numpy_cmyk_to_rgb(cmyk, rows=256):
    """The plug-in's CMYK to RGB formula as numpy expressions, a band of rows at a time."""
    out = np.empty(cmyk.shape[:2] + (3,), np.uint8)
    for y in range(0, cmyk.shape[0], rows):
        c = cmyk[y:y + rows]
        x = c[..., :3].astype(np.int16)
        k = c[..., 3:4].astype(np.int16)
        a = np.trunc(255 - (x * (1 - k / 255.0) + k))
        b = 255 - ((x + k) >> 1)
        out[y:y + rows] = (a + b) * 0.5
    return out


def dask_case(size, block_rows, workers, runs, drawn=False):
    """CMYK to RGB of a size x size array in blocks of block_rows rows, each made and reduced to a
    checksum on its worker: seconds per run, and the checksum. Blocks are a cheap pass over samples
    drawn once per worker, or with `drawn` drawn at random for each block (a heavier block)."""
    import dask
    import dask.array as da
    from distributed import Client, LocalCluster

    import vx_trans.dask

    def make(run, block_id=None):
        if drawn:
            return np.random.default_rng(block_id[0]).integers(0, 256, (block_rows, size, 4), np.uint8)
        from distributed import get_worker
        worker = get_worker()
        if getattr(worker, "vx_bench_base", None) is None:
            worker.vx_bench_base = np.random.default_rng(7).integers(0, 256, (block_rows, size, 4), np.uint8)
        return np.add(worker.vx_bench_base, np.uint8(block_id[0]), dtype=np.uint8)

    def total(run):
        """A graph of its own for every run: the scheduler would hand back a result it still holds."""
        cmyk = da.map_blocks(make, run, dtype=np.uint8, chunks=((block_rows,) * (size // block_rows), (size,), (4,)),
                             meta=np.empty((0, 0, 0), np.uint8))
        rgb = vx_trans.dask.convert(cmyk, "cmyk", "rgb", threads=1)
        return rgb.map_blocks(checksum, dtype=np.uint64, chunks=((1,) * len(rgb.chunks[0]), (1,), (1,))).sum()

    def checksum(block):
        """Every byte of the block, read at the speed of memory: its 64-bit words summed, wrapping."""
        return np.array(block.reshape(-1).view(np.uint64).sum(dtype=np.uint64), ndmin=3)

    # Blocks take milliseconds: workers hold their next tasks instead of asking the scheduler for each.
    with dask.config.set({"distributed.scheduler.worker-saturation": float("inf")}), \
            LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            client.compute(total(-1)).result()  # workers load the plug-in and draw their samples
            times, values = [], set()
            for run in range(runs):
                work = total(run)
                start = time.perf_counter()
                values.add(int(client.compute(work).result()))
                times.append(time.perf_counter() - start)
    assert len(values) == 1, "runs disagree"
    return statistics.median(times), values.pop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--no-dask", action="store_true")
    args = parser.parse_args()
    package = os.path.abspath(os.path.join(args.build, "python"))
    sys.path.insert(0, package)
    os.environ["PYTHONPATH"] = package + os.pathsep + os.environ.get("PYTHONPATH", "")  # Dask's workers

    import cv2
    from PIL import Image

    import vx_trans

    started_load = os.getloadavg()[0]
    side = 1024 if args.quick else 8192
    rng = np.random.default_rng(1)
    rgb = rng.integers(0, 256, (side, side, 3), np.uint8)
    cmyk = rng.integers(0, 256, (side, side, 4), np.uint8)
    assert (numpy_cmyk_to_rgb(cmyk[:64]) == vx_trans.convert(cmyk[:64], "cmyk", "rgb")).all(), "numpy formula"
    cv_threads = cv2.getNumThreads()
    rows = []

    def case(name, goal, minimum, vx, peer, peer_name, note=""):
        vx_time, peer_time = median_times([vx, peer], args.runs)
        ratio = peer_time / vx_time
        rows.append((name, vx_time, peer_name, peer_time, ratio, goal, ratio >= minimum, note))

    def gray(image, threads=None):
        return lambda: vx_trans.convert(image, "rgb", "gray", threads=threads)

    cv2.setNumThreads(1)
    case(f"RGB to gray {side}x{side}, one thread", ">= 1.0x", 1.0, gray(rgb, 1),
         lambda: cv2.cvtColor(rgb, cv2.COLOR_RGB2GRAY), "cv2.cvtColor, setNumThreads(1)")
    cv2.setNumThreads(cv_threads)
    case(f"RGB to gray {side}x{side}, default threads", ">= 1.0x", 1.0, gray(rgb),
         lambda: cv2.cvtColor(rgb, cv2.COLOR_RGB2GRAY), f"cv2.cvtColor, {cv_threads} threads")

    def to_rgb(image, threads=None):
        return lambda: vx_trans.convert(image, "cmyk", "rgb", threads=threads)

    pillow = lambda: Image.fromarray(cmyk, "CMYK").convert("RGB")  # noqa: E731
    pillow_time, numpy_time = median_times([pillow, lambda: numpy_cmyk_to_rgb(cmyk)], max(3, args.runs // 2))
    fastest = pillow if pillow_time <= numpy_time else (lambda: numpy_cmyk_to_rgb(cmyk))
    fastest_name = "Pillow" if pillow_time <= numpy_time else "numpy"
    note = f"Pillow {pillow_time * 1e3:.0f} ms, numpy {numpy_time * 1e3:.0f} ms"
    case(f"CMYK to RGB {side}x{side}, default threads", ">= 5x", 5.0, to_rgb(cmyk), fastest,
         f"fastest: {fastest_name}", note)
    case(f"CMYK to RGB {side}x{side}, one thread", "(no goal)", 0, to_rgb(cmyk, 1), fastest,
         f"fastest: {fastest_name}")

    # Views against the contiguous array of the same pixels; the peers copy them first. One thread
    # as well: it measures the view, not the other work on the machine.
    for name, view in (("flipped rows", lambda a: a[::-1]), ("column slice", lambda a: a[:, 64:-64])):
        for space, image, convert in (("CMYK to RGB", cmyk, to_rgb), ("RGB to gray", rgb, gray)):
            v = view(image)
            copy = np.ascontiguousarray(v)
            for threads, label in ((1, "one thread"), (None, "default threads")):
                case(f"{space}, {name} view, {label}", "<= 1.1x the contiguous", 1 / 1.1, convert(v, threads),
                     convert(copy, threads), "vx_trans, contiguous copy")
    v = cmyk[:, ::-1]
    case("CMYK to RGB, flipped columns view, one thread", "(no goal)", 0, to_rgb(v, 1),
         to_rgb(np.ascontiguousarray(v), 1), "vx_trans, contiguous copy",
         "negative pixel steps take the plug-in's per-pixel loop")
    case("RGB to gray, flipped rows view, cv2 for scale", "(no goal)", 0, gray(rgb[::-1]),
         lambda: cv2.cvtColor(rgb[::-1], cv2.COLOR_RGB2GRAY), "cv2.cvtColor (copies the view)")

    small = rgb[:64, :64].copy()
    calls = 2000
    case("RGB to gray 64x64, per call", "<= 2x cv2's time", 0.5, per_call(gray(small), calls),
         per_call(lambda: cv2.cvtColor(small, cv2.COLOR_RGB2GRAY), calls), "cv2.cvtColor")

    for name, vx_time, peer_name, peer_time, ratio, goal, met, note in rows:
        unit, scale = ("us", 1e6 / calls) if "per call" in name else ("ms", 1e3)
        rows[rows.index((name, vx_time, peer_name, peer_time, ratio, goal, met, note))] = (
            name, f"{vx_time * scale:.1f} {unit}", peer_name, f"{peer_time * scale:.1f} {unit}", f"{ratio:.2f}x", goal,
            "-" if goal.startswith("(") else ("met" if met else "NOT met"), note)

    if not args.no_dask:
        size, block = (2048, 256) if args.quick else (16384, 1024)
        for drawn, note in ((False, "blocks a cheap pass over samples each worker holds; checksummed there"),
                            (True, "blocks drawn at random on their workers; checksummed there")):
            one, sum_one = dask_case(size, block, 1, max(3, args.runs // 2), drawn)
            four, sum_four = dask_case(size, block, 4, max(3, args.runs // 2), drawn)
            assert sum_one == sum_four, "the clusters disagree"
            ratio = one / four
            rows.append((f"Dask CMYK to RGB {size}x{size}, {block}-row blocks, 4 workers", f"{four * 1e3:.0f} ms",
                         "1 worker", f"{one * 1e3:.0f} ms", f"{ratio:.2f}x", ">= 3x", "met" if ratio >= 3 else "NOT met",
                         note))

    print(f"vx_trans {vx_trans.__version__}, {os.cpu_count()} CPUs, median of {args.runs} alternating runs; "
          f"load average {started_load:.1f} at the start, {os.getloadavg()[0]:.1f} at the end")
    print("| case | vx_trans | compared with | its time | ratio | goal | | note |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Runs Tessra's benchmarks and prints their figures (the runner behind `make bench`).

Native benchmarks are the programs bench_<name> that the build makes from bench/<name>.cpp:
each is run --repeat times and prints its own figures; the runner adds the median wall time.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# A benchmark that runs longer than this is stuck, not slow.
TIMEOUT_S = 600


def native_benchmarks(build_dir, only):
    """The bench_* programs of the build, in name order, filtered by the names asked for."""
    if not os.path.isdir(build_dir):
        return []
    found = []
    for entry in sorted(os.listdir(build_dir)):
        path = os.path.join(build_dir, entry)
        if not entry.startswith("bench_") or not os.access(path, os.X_OK) or os.path.isdir(path):
            continue
        name = entry[len("bench_"):]
        if only and name not in only:
            continue
        found.append((name, path))
    return found


def run_native(name, path, repeat):
    """Runs one native benchmark; returns True when every run succeeded."""
    print(f"== {name}")
    times = []
    for i in range(repeat):
        start = time.monotonic()
        try:
            proc = subprocess.run([path], capture_output=True, text=True, timeout=TIMEOUT_S)
        except subprocess.TimeoutExpired:
            print(f"   run {i + 1}: timed out after {TIMEOUT_S} s")
            return False
        times.append(time.monotonic() - start)
        if i == 0 or proc.returncode != 0:
            sys.stdout.write(proc.stdout)
        if proc.returncode != 0:
            sys.stdout.write(proc.stderr)
            print(f"   run {i + 1}: exit status {proc.returncode}")
            return False
    print(f"   median wall time over {repeat} run(s): {statistics.median(times) * 1000:.1f} ms")
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the release build tree")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each benchmark (the median is quoted)")
    parser.add_argument("names", nargs="*", help="benchmarks to run (default: all)")
    args = parser.parse_args()
    if args.repeat < 1:
        parser.error("--repeat must be at least 1")

    benches = native_benchmarks(args.build, set(args.names))
    if not benches:
        print(f"no benchmark programs in {args.build}" + (f" named {' '.join(args.names)}" if args.names else ""))
        return 1 if args.names else 0
    failed = [name for name, path in benches if not run_native(name, path, args.repeat)]
    if failed:
        print("failed: " + " ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Runs Tessra's benchmarks and prints their figures (the runner behind `make bench`).

Native benchmarks are the programs bench_<name> that the build makes from bench/<name>.cpp:
each is run --repeat times and prints its own figures; the runner adds the median wall time.

Python benchmarks are the programs bench/<name>.py. Each runs --repeat times under
`tessra run` and under CPython 3.11; the runner prints the median times and their ratio, the
GC heap Tessra needed (from `tessra run --stats`) beside CPython's tracemalloc peak, and the
checksum each program prints, which must agree. A program's first line `# tessra-run: OPTIONS`
gives it its own `tessra run` options; `--drive fresh` runs it on a new blank drive image
(CPython then runs in an empty directory). With --callgrind it adds the instruction
count of one Tessra run. Then compile speed (lines a second of `--compile-only` against
CPython's compile() on the same files) and start-up time (an empty file against
`python3 -c pass`), import of a generated 2,000-line module from source and from its
compiled file (against CPython importing the source and its .pyc), and the geometric mean of
the time ratios.

Board benchmarks are the programs bench/board_<name>.py: each boots the board program itself
(`/usr/bin/python3 bench/board_<name>.py --tessra build/tessra`), in a temporary state
directory, and prints its own figures; the runner prints their output in a "board" section and
counts a non-zero exit status as a failure. They have no CPython counterpart.
"""
import argparse
import glob
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# A benchmark that runs longer than this is stuck, not slow.
TIMEOUT_S = 600
PYTHON = "/usr/bin/python3"
# Standard-library modules timed for compile speed: plain, mid-sized, and accepted by the
# compiler (a file the compiler refuses is left out of the figure and named).
COMPILE_SPEED_FILES = ["/usr/lib/python3.11/" + name for name in (
    "textwrap.py", "colorsys.py", "bisect.py", "heapq.py", "fnmatch.py", "shlex.py",
    "string.py", "struct.py", "keyword.py", "glob.py")]
# Each compile-speed file is compiled this many times in one CPython process, so the
# figure is not its start-up time.
CPYTHON_COMPILE_REPEAT = 20
# Runs CPython on a benchmark under tracemalloc and prints the peak to standard error. The
# program is compiled first, so the peak is what running it needed.
TRACEMALLOC_RUNNER = (
    "import sys, tracemalloc\n"
    "path = sys.argv[1]\n"
    "sys.argv = sys.argv[1:]\n"
    "code = compile(open(path, encoding='utf-8').read(), path, 'exec')\n"
    "tracemalloc.start()\n"
    "exec(code, {'__name__': '__main__', '__file__': path})\n"
"print('tracemalloc-peak', tracemalloc.get_traced_memory()[1], file=sys.stderr)\n")
# A benchmark's own `tessra run` options, on its first line.
OPTIONS_PREFIX = "# tessra-run:"
# A benchmark's variants: one run per word, which the program gets as its argument.
ARGS_PREFIX = "# bench-args:"
# Board benchmarks: bench/board_<name>.py, each run as a program of its own.
BOARD_PREFIX = "board_"
# The --drive value that asks for a new blank drive image for each run.
FRESH_DRIVE = "fresh"
# The import benchmark's module: this many generated functions of IMPORT_FUNCTION_LINES lines
# each make it 2,000 lines.
IMPORT_FUNCTIONS = 200
IMPORT_FUNCTION_LINES = 10
# The import benchmark's heap: room for compiling the whole module from source.
IMPORT_PORT_HEAP = "4M"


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


def python_benchmarks(only):
    """(name, path, argument) of each run: a program with `# bench-args: A B` runs once per word,
    as NAME_A and NAME_B, with the word as its argument."""
    found = []
    for path in sorted(glob.glob(os.path.join(HERE, "*.py"))):
        base = os.path.basename(path)[:-3]
        if base == "run" or base.startswith(BOARD_PREFIX):
            continue
        for arg in header_words(path, ARGS_PREFIX) or [None]:
            name = base if arg is None else f"{base}_{arg}"
            if not only or name in only or base in only:
                found.append((name, path, arg))
    return found


def board_benchmarks(only):
    """The bench/board_*.py programs, in name order, filtered by the names asked for."""
    found = []
    for path in sorted(glob.glob(os.path.join(HERE, BOARD_PREFIX + "*.py"))):
        name = os.path.basename(path)[:-3]
        if not only or name in only:
            found.append((name, path))
    return found


def run_board_benches(benches, tessra):
    """Runs each board benchmark once; returns the names of those that failed."""
    print("== board: the board program booted by each benchmark, which prints its own figures")
    failed = []
    for name, path in benches:
        print(f"-- {name}")
        try:
            proc = subprocess.run([PYTHON, path, "--tessra", tessra], capture_output=True, text=True,
                                  timeout=TIMEOUT_S, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            print(f"   timed out after {TIMEOUT_S} s")
            failed.append(name)
            continue
        sys.stdout.write(proc.stdout)
        if proc.returncode != 0:
            sys.stdout.write(proc.stderr)
            print(f"   exit status {proc.returncode}")
            failed.append(name)
    return failed


def own_options(path):
    """The options on the benchmark's first line (`# tessra-run: ...`), as a list."""
    return header_words(path, OPTIONS_PREFIX)


def header_words(path, prefix):
    """The words after prefix on one of the program's leading comment lines, or []."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.startswith("#"):
                break
            if line.startswith(prefix):
                return line[len(prefix):].split()
    return []


def timed(cmd, cwd=None):
    """(seconds, completed process) of one run, or (None, None) after a timeout."""
    start = time.monotonic()
    try:
        proc = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=TIMEOUT_S, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return None, None
    return time.monotonic() - start, proc


def median_time(cmd, repeat, cwd=None, before=None):
    """(median seconds, last process), or (None, process or None) when a run failed. before,
    when given, is called ahead of each run (untimed)."""
    times = []
    proc = None
    for _ in range(repeat):
        if before is not None:
            before()
        t, proc = timed(cmd, cwd)
        if t is None or proc.returncode != 0:
            return None, proc
        times.append(t)
    return statistics.median(times), proc


def stat_field(stderr, field):
    m = re.search(rb"\b" + field.encode() + rb"=(\d+)", stderr)
    return int(m.group(1)) if m else None


def callgrind_instructions(tessra, run_args):
    with tempfile.TemporaryDirectory() as tmp:
        cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={tmp}/out", tessra, "run", *run_args]
        t, proc = timed(cmd)
        if proc is None or proc.returncode != 0:
            return None
        m = re.search(rb"Collected\s*:\s*(\d+)", proc.stderr)
        return int(m.group(1)) if m else None


def failure_text(proc):
    if proc is None:
        return f"timed out after {TIMEOUT_S} s"
    lines = [l for l in proc.stderr.decode("utf-8", "replace").splitlines() if l and not l.startswith("tessra-stats:")]
    return f"exit status {proc.returncode}" + (f": {lines[-1]}" if lines else "")


def kib(n):
    return "-" if n is None else f"{n / 1024:.0f} KiB"


def run_python_bench(name, path, arg, tessra, repeat, callgrind):
    """Prints one line of figures; returns the time ratio, or None when the run failed."""
    with tempfile.TemporaryDirectory(prefix="bench_") as scratch:
        return run_python_bench_in(name, path, [] if arg is None else [arg], tessra, repeat, callgrind, scratch)


def run_python_bench_in(name, path, args, tessra, repeat, callgrind, scratch):
    cwd = py_cwd = os.path.dirname(path)
    options = own_options(path)
    fresh = None
    for i in range(len(options) - 1):
        if options[i] == "--drive" and options[i + 1] == FRESH_DRIVE:
            options[i + 1] = os.path.join(scratch, "drive.img")
            py_cwd = os.path.join(scratch, "cwd")
            os.mkdir(py_cwd)

            def fresh(image=options[i + 1], folder=py_cwd):
                if os.path.exists(image):
                    os.remove(image)
                for entry in os.listdir(folder):
                    victim = os.path.join(folder, entry)
                    shutil.rmtree(victim) if os.path.isdir(victim) else os.remove(victim)
    t_ts, proc_ts = median_time([tessra, "run", "--stats", *options, path, *args], repeat, cwd, fresh)
    t_py, proc_py = median_time([PYTHON, path, *args], repeat, py_cwd, fresh)
    if t_ts is None or t_py is None:
        which, proc = ("tessra", proc_ts) if t_ts is None else ("CPython", proc_py)
        print(f"{name:16} FAILED under {which}: {failure_text(proc)}")
        return None
    sum_ts = proc_ts.stdout.decode("utf-8", "replace").strip()
    sum_py = proc_py.stdout.decode("utf-8", "replace").strip()
    if sum_ts != sum_py:
        print(f"{name:16} CHECKSUM MISMATCH: tessra [{sum_ts}] CPython [{sum_py}]")
        return None
    heap = stat_field(proc_ts.stderr, "heap_total")
    if fresh is not None:
        fresh()
    _, proc_tm = timed([PYTHON, "-c", TRACEMALLOC_RUNNER, path, *args], py_cwd)
    peak_py = stat_field(proc_tm.stderr.replace(b"tracemalloc-peak ", b"tracemalloc_peak="), "tracemalloc_peak") \
        if proc_tm is not None else None
    ratio = t_ts / t_py
    line = (f"{name:16} {t_ts * 1000:8.1f} ms {t_py * 1000:8.1f} ms  x{ratio:5.2f}  "
            f"GC heap {kib(heap):>8}  tracemalloc peak {kib(peak_py):>8}  [{sum_ts}]")
    if callgrind:
        if fresh is not None:
            fresh()
        n = callgrind_instructions(tessra, [*options, path, *args])
        line += f"  {n / 1e6:.0f} M instructions" if n else "  callgrind failed"
    print(line)
    return ratio


def compile_speed(tessra, repeat):
    """Lines a second of the compiler against CPython's compile(), on the same files."""
    files = [f for f in COMPILE_SPEED_FILES if os.path.exists(f)]
    with tempfile.TemporaryDirectory() as tmp:
        empty = os.path.join(tmp, "empty.py")
        open(empty, "w").close()
        base, _ = median_time([tessra, "run", "--compile-only", empty], repeat)
        if base is None:
            print("compile speed: tessra cannot compile an empty file")
            return
        ts_lines, ts_time, refused = 0, 0.0, []
        for f in files:
            t, proc = median_time([tessra, "run", "--compile-only", "--heap", "1M", "--port-heap", "16M", f], repeat)
            if t is None:
                refused.append(os.path.basename(f))
                continue
            with open(f, encoding="utf-8") as src:
                ts_lines += sum(1 for _ in src)
            ts_time += max(t - base, 1e-6)  # process start-up is not compiling
        accepted = [f for f in files if os.path.basename(f) not in refused]
    if not accepted:
        print("compile speed: the compiler accepted none of the files")
        return
    script = ("import sys, time\n"
              "srcs = [(open(f, encoding='utf-8').read(), f) for f in sys.argv[2:]]\n"
              "start = time.perf_counter()\n"
              "for _ in range(int(sys.argv[1])):\n"
              "    for s, f in srcs: compile(s, f, 'exec')\n"
              "print(time.perf_counter() - start)\n")
    proc = subprocess.run([PYTHON, "-c", script, str(CPYTHON_COMPILE_REPEAT), *accepted], capture_output=True, text=True)
    py_time = float(proc.stdout) / CPYTHON_COMPILE_REPEAT
    print(f"compile speed: tessra {ts_lines / ts_time:,.0f} lines/s, CPython {ts_lines / py_time:,.0f} lines/s "
          f"({len(accepted)} files, {ts_lines} lines)" + (f"; refused: {' '.join(refused)}" if refused else ""))


def start_up(tessra, repeat):
    with tempfile.TemporaryDirectory() as tmp:
        empty = os.path.join(tmp, "empty.py")
        open(empty, "w").close()
        t_ts, _ = median_time([tessra, "run", empty], max(repeat, 5))
    t_py, _ = median_time([PYTHON, "-c", "pass"], max(repeat, 5))
    if t_ts is None or t_py is None:
        print("start-up: failed")
        return
    print(f"start-up: tessra {t_ts * 1000:.1f} ms, CPython {t_py * 1000:.1f} ms (x{t_ts / t_py:.2f})")


def import_module_text():
    """The import benchmark's module: functions mixing arithmetic, strings, a class and a
    dict literal, and a checksum() that calls them all."""
    lines = []
    for i in range(IMPORT_FUNCTIONS):
        if i % 4 == 0:
            lines += [f"class C{i}:", f"    tag = 'class {i}'", "    def __init__(self, v):", "        self.v = v",
                      "    def get(self):", f"        return self.v * {i} + len(self.tag)", f"def f{i}(x):",
                      f"    return C{i}(x).get() & 0xFFFF", "", ""]
        elif i % 4 == 1:
            lines += [f"def f{i}(x):", f"    table = {{'a': {i}, 'b': x, 'c': {i} * 2}}", "    s = 0",
                      "    for k in ('a', 'b', 'c'):", "        s += table[k]", f"    text = 'f{i} %d' % s",
                      "    return s + len(text)", "", "", ""]
        else:
            lines += [f"def f{i}(x):", f"    y = x * {i} + 3", "    if y & 1:", f"        y += {i}", "    else:",
                      "        y -= 1", "    for i in range(3):", "        y = (y * 31 + i) & 0xFFFF", "    return y", ""]
    assert len(lines) == IMPORT_FUNCTIONS * IMPORT_FUNCTION_LINES
    lines[-1] = f"def checksum(): return sum(globals()['f%d' % i](i) for i in range({IMPORT_FUNCTIONS}))"
    return "\n".join(lines) + "\n"


def import_speed(tessra, repeat):
    """Import of a 2,000-line module from source and from its compiled file: time and GC heap,
    against CPython importing the source (writing no cache) and a sourceless .pyc."""
    zob_cross = os.path.join(os.path.dirname(tessra), "zob-cross")
    driver = "import bigmod\nprint('checksum', bigmod.checksum())\n"
    with tempfile.TemporaryDirectory(prefix="bench_import_") as tmp:
        dirs = {form: os.path.join(tmp, form) for form in ("source", "zob", "pyc")}
        for d in dirs.values():
            os.mkdir(d)
            with open(os.path.join(d, "main.py"), "w") as f:
                f.write(driver)
        source = os.path.join(dirs["source"], "bigmod.py")
        with open(source, "w") as f:
            f.write(import_module_text())
        made = subprocess.run([zob_cross, source, "-o", os.path.join(dirs["zob"], "bigmod.zob")], capture_output=True)
        made_pyc = subprocess.run([PYTHON, "-c", "import py_compile, sys; py_compile.compile(sys.argv[1], sys.argv[2], doraise=True)",
                                   source, os.path.join(dirs["pyc"], "bigmod.pyc")], capture_output=True)
        if made.returncode != 0 or made_pyc.returncode != 0:
            print("import: compiling the module failed: " + failure_text(made if made.returncode else made_pyc))
            return False
        runs = {
            "source": ([tessra, "run", "--stats", "--port-heap", IMPORT_PORT_HEAP, "main.py"], dirs["source"]),
            "zob": ([tessra, "run", "--stats", "--port-heap", IMPORT_PORT_HEAP, "main.py"], dirs["zob"]),
            "py-source": ([PYTHON, "-B", "main.py"], dirs["source"]),
            "py-pyc": ([PYTHON, "-B", "main.py"], dirs["pyc"]),
        }
        results = {key: median_time(cmd, repeat, cwd) for key, (cmd, cwd) in runs.items()}
    sums = set()
    for key, (t, proc) in results.items():
        if t is None:
            print(f"import: {key} run failed: {failure_text(proc)}")
            return False
        sums.add(proc.stdout.strip())
    if len(sums) != 1:
        print(f"import: CHECKSUM MISMATCH: {sorted(sums)}")
        return False
    checksum = sums.pop().decode("utf-8", "replace")
    for form, py_form, label in (("source", "py-source", "from source"), ("zob", "py-pyc", "compiled")):
        t_ts, proc = results[form]
        t_py = results[py_form][0]
        print(f"import {label:12} {t_ts * 1000:8.1f} ms {t_py * 1000:8.1f} ms  x{t_ts / t_py:5.2f}  "
              f"GC heap {kib(stat_field(proc.stderr, 'heap_total')):>8}  heap in use {kib(stat_field(proc.stderr, 'heap_used')):>8}"
              f"  [{checksum}]")
    return True


def run_python_benches(benches, tessra, repeat, callgrind):
    """Returns the names of the benchmarks that failed."""
    print(f"== Python benchmarks: median of {repeat} run(s), tessra then CPython 3.11")
    ratios, failed = [], []
    for name, path, arg in benches:
        ratio = run_python_bench(name, path, arg, tessra, repeat, callgrind)
        if ratio is None:
            failed.append(name)
        else:
            ratios.append(ratio)
    compile_speed(tessra, repeat)
    if not import_speed(tessra, repeat):
        failed.append("import")
    start_up(tessra, repeat)
    if ratios:
        geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print(f"geometric mean of the time ratios (tessra/CPython) over {len(ratios)} benchmarks: x{geo:.2f}")
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the release build tree")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each benchmark (the median is quoted)")
    parser.add_argument("--callgrind", action="store_true", help="count the instructions of a tessra run (slow)")
    parser.add_argument("names", nargs="*", help="benchmarks to run (default: all)")
    args = parser.parse_args()
    if args.repeat < 1:
        parser.error("--repeat must be at least 1")

    only = set(args.names)
    benches = native_benchmarks(args.build, only)
    py_benches = python_benchmarks(only)
    board_benches = board_benchmarks(only)
    if not benches and not py_benches and not board_benches:
        print(f"no benchmark programs in {args.build}" + (f" named {' '.join(args.names)}" if args.names else ""))
        return 1 if args.names else 0
    failed = [name for name, path in benches if not run_native(name, path, args.repeat)]
    tessra = os.path.join(args.build, "tessra")
    if py_benches or board_benches:
        if os.access(tessra, os.X_OK):
            if py_benches:
                failed += run_python_benches(py_benches, tessra, args.repeat, args.callgrind)
            if board_benches:
                failed += run_board_benches(board_benches, tessra)
        else:
            print(f"no board program at {tessra}: Python and board benchmarks skipped")
            failed.append("python")
    if failed:
        print("failed: " + " ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

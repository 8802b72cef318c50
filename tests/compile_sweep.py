#!/usr/bin/python3
"""Compiler sweep: compiles every module of CPython's standard library with `tessra run --compile-only`.

Meant for the sanitizer build. Every file is real Python that CPython accepts, so the sweep
feeds the lexer, parser and compiler a large body of varied input. A file may be refused
with a clean Python exception (SyntaxError for what the language lacks, MemoryError for a
file too large for the heap); a crash, a sanitizer report, any other exception or a hang
fails the sweep. It prints the share of files accepted.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

LIBRARY = "/usr/lib/python3.11"
# Per-file limit (seconds) before a compile counts as hung: the largest modules take a few
# seconds under the sanitizers.
FILE_TIMEOUT_S = 60
# Files are started only while the sweep is younger than this, so the whole run stays within
# its two-minute budget on two cores whatever the machine; the summary says how many ran.
DEFAULT_BUDGET_S = 100
# Room for large modules: the sweep tests the compiler, not the board's memory limits.
RUN_OPTIONS = ["--heap", "1M", "--port-heap", "64M", "--pystack", "64K", "--compile-only"]
# Clean refusals: what the language lacks, or what does not fit.
ACCEPTABLE_ERRORS = {"SyntaxError", "IndentationError", "MemoryError", "NotImplementedError"}
# The last line of a traceback names the exception.
EXCEPTION_LINE = re.compile(rb"^([A-Za-z_][A-Za-z0-9_]*)(?::|$)")
SANITIZER_REPORT = re.compile(rb"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|SUMMARY: UndefinedBehaviorSanitizer")


def library_files(root):
    """Every .py under root, largest first so the long compiles start early."""
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(".py"):
                path = os.path.join(dirpath, name)
                found.append((os.path.getsize(path), path))
    return [path for size, path in sorted(found, key=lambda e: (-e[0], e[1]))]


def exception_name(stderr):
    for line in reversed(stderr.splitlines()):
        m = EXCEPTION_LINE.match(line.strip())
        if m:
            return m.group(1).decode()
    return None


def compile_one(tessra, path):
    """(outcome, detail): outcome is 'ok', 'refused' (clean exception) or 'fail'."""
    try:
        proc = subprocess.run([tessra, "run", *RUN_OPTIONS, path], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=FILE_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        return "fail", f"hung (no result after {FILE_TIMEOUT_S} s)"
    if SANITIZER_REPORT.search(proc.stderr):
        return "fail", "sanitizer report:\n" + proc.stderr.decode("utf-8", "replace")[-3000:]
    if proc.returncode < 0:
        return "fail", f"killed by signal {-proc.returncode}\n" + proc.stderr.decode("utf-8", "replace")[-1000:]
    if proc.returncode == 0:
        return "ok", ""
    name = exception_name(proc.stderr)
    if proc.returncode == 1 and name in ACCEPTABLE_ERRORS:
        return "refused", name
    return "fail", f"exit status {proc.returncode}: " + proc.stderr.decode("utf-8", "replace")[-1000:]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tessra", default=os.path.join(ROOT, "build-asan", "tessra"))
    parser.add_argument("--library", default=LIBRARY)
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--budget", type=float, default=DEFAULT_BUDGET_S,
                        help="seconds after which no further file is started (0: no limit)")
    parser.add_argument("-v", "--verbose", action="store_true", help="list every refused file")
    args = parser.parse_args()

    if not os.access(args.tessra, os.X_OK):
        print(f"compile_sweep: no board program at {args.tessra} (build it first)")
        return 1
    files = library_files(args.library)
    if not files:
        print(f"compile_sweep: no Python files under {args.library}")
        return 1

    start = time.monotonic()
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        def task(path):
            if args.budget and time.monotonic() - start > args.budget:
                return path, ("skipped", "")
            return path, compile_one(args.tessra, path)

        for path, result in pool.map(task, files):
            results[path] = result

    counts = {"ok": 0, "refused": 0, "fail": 0, "skipped": 0}
    refusals = {}
    for path in files:
        outcome, detail = results[path]
        counts[outcome] += 1
        rel = os.path.relpath(path, args.library)
        if outcome == "fail":
            print(f"FAIL  {rel}\n" + "\n".join("      " + line for line in detail.splitlines()))
        elif outcome == "refused":
            refusals[detail] = refusals.get(detail, 0) + 1
            if args.verbose:
                print(f"refused {rel}: {detail}")
    tried = len(files) - counts["skipped"]
    rate = 100.0 * counts["ok"] / tried if tried else 0.0
    refused_text = ", ".join(f"{n} {name}" for name, n in sorted(refusals.items())) or "none"
    print(f"compile_sweep: {counts['ok']} of {tried} files accepted ({rate:.1f}%); refused: {refused_text}; "
          f"{counts['fail']} failed; {counts['skipped']} not reached within {args.budget:g} s; "
          f"{time.monotonic() - start:.0f} s")
    return 1 if counts["fail"] else 0


if __name__ == "__main__":
    sys.exit(main())

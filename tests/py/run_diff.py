#!/usr/bin/python3
"""Differential tests: every Python program here runs under `tessra run` and under CPython 3.11.

Each tests/py/**/NAME.py (outside directories named `data`) is run by both with its own
directory as the working directory; standard output and the exit status must agree. When
NAME.exp sits beside NAME.py, its contents are the expected output instead (exit status 0)
and CPython is not asked; such tests must be listed in DEVIATIONS.md, which says why they
cannot follow CPython. A first line `# tessra-run: OPTIONS` gives the test its own options for
`tessra run`; the option `--drive fresh` runs it on a new blank FAT drive image mounted as "/"
(made fresh for the run), and CPython then runs with an empty temporary directory as its
working directory, so a test that uses relative paths sees the same empty folder in both. A sanitizer report on standard error, a crash or a hang fails a test
even when its output is right.
"""
import argparse
import concurrent.futures
import difflib
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DEVIATIONS = os.path.join(HERE, "DEVIATIONS.md")

# Directories of fixtures that are read by tests, never run as tests.
DATA_DIR_NAME = "data"
# A test that runs longer than this (seconds) on a release build is taken to hang; the
# sanitizer trees pass a larger figure.
DEFAULT_TIMEOUT_S = 30
# Lines of a diff shown for one failing test.
DIFF_LINES_SHOWN = 40
# What the sanitizers print when they find a fault.
SANITIZER_REPORT = re.compile(rb"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|SUMMARY: UndefinedBehaviorSanitizer")
# A test's own options for `tessra run`, on its first line.
OPTIONS_PREFIX = "# tessra-run:"
# The --drive value that asks for a new blank image.
FRESH_DRIVE = "fresh"
# The section of DEVIATIONS.md whose table lists the tests allowed a .exp file.
EXP_SECTION_TITLE = "## Tests compared with expected output"


def discover(root):
    """Paths of the test programs under root, sorted."""
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d != DATA_DIR_NAME and not d.startswith(("_", ".")))
        for name in filenames:
            path = os.path.join(dirpath, name)
            if name.endswith(".py") and os.path.abspath(path) != os.path.abspath(__file__):
                found.append(path)
    return sorted(found)


def test_name(path):
    return os.path.relpath(path, HERE)[: -len(".py")]


def read_exp_allowlist(path):
    """Test names listed in the expected-output table of DEVIATIONS.md."""
    names = set()
    in_section = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                in_section = line.strip() == EXP_SECTION_TITLE
                continue
            if not in_section or not line.startswith("|"):
                continue
            cell = line.strip().strip("|").split("|")[0].strip().strip("`")
            if cell and cell != "Test" and not set(cell) <= set("-: "):
                names.add(cell)
    return names


def run(cmd, cwd, timeout):
    """(exit status, stdout bytes, stderr bytes), or None on a timeout."""
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", PYTHONIOENCODING="utf-8", PYTHONHASHSEED="0")
    try:
        proc = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        return None
    return proc.returncode, proc.stdout, proc.stderr


def describe_status(status):
    return f"killed by signal {-status}" if status < 0 else f"exit status {status}"


def own_options(path):
    """The options on the test's first line (`# tessra-run: ...`), as a list."""
    with open(path, encoding="utf-8") as f:
        first = f.readline()
    return first[len(OPTIONS_PREFIX):].split() if first.startswith(OPTIONS_PREFIX) else []


def check(path, args):
    """Runs one test; returns (name, None) when it passes, else (name, report text)."""
    with tempfile.TemporaryDirectory(prefix="run_diff_") as scratch:
        return check_in(path, args, scratch)


def check_in(path, args, scratch):
    name = test_name(path)
    options = own_options(path)
    python_cwd = None
    for i in range(len(options) - 1):
        if options[i] == "--drive" and options[i + 1] == FRESH_DRIVE:
            options[i + 1] = os.path.join(scratch, "drive.img")
            python_cwd = os.path.join(scratch, "cwd")
            os.mkdir(python_cwd)
    cwd = os.path.dirname(path)
    exp_path = path[: -len(".py")] + ".exp"
    script = os.path.basename(path)
    zob_path = None
    if args.zob:
        # The program runs from its compiled file, written beside it for the run and removed after.
        zob_path = path[: -len(".py")] + ".zob"
        compiled = run([args.zob_cross, script, "-o", os.path.basename(zob_path)], cwd, args.timeout)
        if compiled is None or compiled[0] != 0:
            return name, "zob-cross failed:\n" + ("timed out" if compiled is None else compiled[2].decode("utf-8", "replace"))
        script = os.path.basename(zob_path)
    try:
        got = run([args.tessra, "run", *args.tessra_option, *options, script], cwd, args.timeout)
    finally:
        if zob_path is not None and os.path.exists(zob_path):
            os.remove(zob_path)
    if got is None:
        return name, f"timed out after {args.timeout} s under tessra"
    status, out, err = got
    problems = []
    if SANITIZER_REPORT.search(err):
        problems.append("sanitizer report:\n" + err.decode("utf-8", "replace")[-4000:])
    if status < 0:
        problems.append(f"tessra was {describe_status(status)}")

    if os.path.exists(exp_path):
        with open(exp_path, "rb") as f:
            want_out, want_status, oracle = f.read(), 0, ".exp"
    else:
        if python_cwd is not None:
            want = run([args.python, os.path.abspath(path)], python_cwd, args.timeout)
        else:
            want = run([args.python, os.path.basename(path)], cwd, args.timeout)
        if want is None:
            return name, "timed out under CPython (the test itself is wrong)"
        want_status, want_out, want_err = want
        oracle = "CPython"

    if status != want_status and status >= 0:
        problems.append(f"{describe_status(status)}, {oracle} gives {want_status}")
    if out != want_out:
        diff = difflib.unified_diff(
            want_out.decode("utf-8", "replace").splitlines(),
            out.decode("utf-8", "replace").splitlines(),
            fromfile=oracle, tofile="tessra", lineterm="")
        lines = list(diff)
        shown = "\n".join(lines[:DIFF_LINES_SHOWN])
        if len(lines) > DIFF_LINES_SHOWN:
            shown += f"\n... ({len(lines) - DIFF_LINES_SHOWN} more diff lines)"
        problems.append("output differs:\n" + shown)
    if problems and err and not SANITIZER_REPORT.search(err):
        problems.append("tessra stderr:\n" + err.decode("utf-8", "replace")[-2000:])
    return name, ("\n".join(problems) if problems else None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tessra", default=os.path.join(ROOT, "build", "tessra"), help="the board program to test")
    parser.add_argument("--tessra-option", action="append", default=[],
                        help="an option for `tessra run` (repeatable), e.g. --tessra-option=--heap=65536")
    parser.add_argument("--python", default="/usr/bin/python3", help="the CPython 3.11 oracle")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT_S, help="seconds before a run counts as hung")
    parser.add_argument("--zob", action="store_true",
                        help="compile each program with zob-cross and run the compiled file")
    parser.add_argument("--zob-cross", help="the cross compiler (default: zob-cross beside --tessra)")
    parser.add_argument("-v", "--verbose", action="store_true", help="name every test as it passes")
    parser.add_argument("tests", nargs="*", help="test names or paths to run (default: all)")
    args = parser.parse_args()
    # `--tessra-option=--heap=N` arrives whole; split option and value for the run tool.
    args.tessra_option = [part for opt in args.tessra_option for part in opt.split("=", 1)]

    if args.zob_cross is None:
        args.zob_cross = os.path.join(os.path.dirname(os.path.abspath(args.tessra)), "zob-cross")
    if args.zob and not os.access(args.zob_cross, os.X_OK):
        print(f"run_diff: no cross compiler at {args.zob_cross} (build it first)")
        return 1
    if not os.access(args.tessra, os.X_OK):
        print(f"run_diff: no board program at {args.tessra} (build it first)")
        return 1
    paths = discover(HERE)
    if args.tests:
        wanted = {t[:-3] if t.endswith(".py") else t for t in args.tests}
        paths = [p for p in paths if test_name(p) in wanted or os.path.relpath(p)[:-3] in wanted]
        if not paths:
            print("run_diff: no test matches " + " ".join(args.tests))
            return 1

    # Every .exp needs a stated reason, and every listed test its .exp.
    allowed = read_exp_allowlist(DEVIATIONS)
    setup_errors = []
    for p in discover(HERE):
        has_exp = os.path.exists(p[: -len(".py")] + ".exp")
        if has_exp and test_name(p) not in allowed:
            setup_errors.append(f"{test_name(p)}.exp is not listed in DEVIATIONS.md ({EXP_SECTION_TITLE})")
    existing = {test_name(p) for p in discover(HERE)}
    for name in sorted(allowed):
        if name not in existing or not os.path.exists(os.path.join(HERE, name + ".exp")):
            setup_errors.append(f"DEVIATIONS.md lists {name}, which has no .py with a .exp beside it")

    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for name, report in pool.map(lambda p: check(p, args), paths):
            if report is None:
                if args.verbose:
                    print(f"pass  {name}")
            else:
                failures.append(name)
                print(f"FAIL  {name}\n" + "\n".join("      " + line for line in report.splitlines()))
    for error in setup_errors:
        print(f"ERROR {error}")
    print(f"run_diff: {len(paths) - len(failures)} passed, {len(failures)} failed, of {len(paths)} "
          f"({os.path.basename(os.path.dirname(os.path.abspath(args.tessra)))}/tessra)")
    if failures:
        print("failed: " + " ".join(failures))
    return 1 if failures or setup_errors else 0


if __name__ == "__main__":
    sys.exit(main())

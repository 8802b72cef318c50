#!/usr/bin/python3
"""Writes the expected output of each tests/py/msgpack_*.py program that has no differences
file of its own: the program run by Debian's python3 with python3-msgpack, the reference
implementation this system's msgpack module must agree with. Run it after changing one of
those programs and commit the .exp files it writes."""
import pathlib
import subprocess
import sys

PY_DIR = pathlib.Path(__file__).resolve().parent.parent / "py"


def main():
    for program in sorted(PY_DIR.glob("msgpack_*.py")):
        if program.stem.endswith("_differences"):
            continue  # hand-written: those programs show where this system differs
        result = subprocess.run(["/usr/bin/python3", str(program)], capture_output=True, text=True, check=False)
        if result.returncode != 0:
            sys.exit(f"{program.name} failed under the reference:\n{result.stderr}")
        program.with_suffix(".exp").write_text(result.stdout)
        print("wrote", program.with_suffix(".exp").name)


if __name__ == "__main__":
    main()

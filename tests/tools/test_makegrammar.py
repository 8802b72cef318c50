#!/usr/bin/env python3
"""Tests of the grammar table generator (tools/makegrammar.py).

Runs under unittest or pytest: /usr/bin/python3 tests/tools/test_makegrammar.py. The tables
are decoded back into rules by a reader written here from the table format alone, and the
generated header is compiled to prove it is valid C++.
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
TOOL = os.path.join(ROOT, "tools", "makegrammar.py")
GRAMMAR = os.path.join(ROOT, "py", "grammar.h")
CXX = ["g++", "-m32", "-std=c++20", "-fno-exceptions", "-fno-rtti", "-funsigned-char", "-fsyntax-only"]


def run(grammar, out):
    return subprocess.run([sys.executable, TOOL, "-o", out, grammar], capture_output=True, text=True)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def table(text, name):
    body = re.search(name + r"\[\d+\] = \{(.*?)\};", text, re.S).group(1)
    return [e.strip() for e in re.sub(r"//[^\n]*", "", body).split(",") if e.strip()]


class MakeGrammarTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.tmp.name, "grammar.generated.h")

    def tearDown(self):
        self.tmp.cleanup()

    def test_tables_decode_to_the_grammar(self):
        self.assertEqual(run(GRAMMAR, self.out).returncode, 0)
        text = read(self.out)
        names = re.findall(r"ZO_RULE_(\w+) = (\d+),", text)
        acts = [int(a, 16) for a in table(text, "zo_rule_act_table")]
        args = table(text, "zo_rule_arg_table")
        offs = [int(o) for o in table(text, "zo_rule_arg_offset_table")]
        src = {m.group(2): m.group(3) for m in re.finditer(r"^ZO_RULE\(\s*(\d+), (\w+),\s*\w+,?\s*(.*)\)$",
                                                            read(GRAMMAR), re.M)}
        self.assertEqual(len(names), 176)
        for num, (name, _) in enumerate(names):
            act = acts[num]
            kind = act & 0x30
            count = {0x10: act & 15, 0x20: act & 15, 0x30: 1 if (act & 15) == 2 else 2, 0: 0}[kind]
            start = offs[num] + (256 if num >= 100 else 0)
            decoded = []
            for a in args[start:start + count]:
                tag, val = a.split(" | ")
                if tag == "0x1000":
                    decoded.append(f"tok({val[len('ZO_TOKEN_'):]})")
                else:
                    decoded.append(("rule" if tag == "0x2000" else "opt") + f"({names[int(val)][0]})")
            self.assertEqual(", ".join(decoded), src[name].strip(), name)
        # rules the compiler dispatches on keep their numbers
        self.assertEqual(names[3], ("funcdef", "3"))
        self.assertEqual(names[58], ("const_object", "58"))
        self.assertEqual(names[175], ("yield_arg_from", "175"))

    def test_header_compiles(self):
        self.assertEqual(run(GRAMMAR, self.out).returncode, 0)
        # the header names the lexer's token kinds, whose header needs an interned-string table
        os.mkdir(os.path.join(self.tmp.name, "genhdr"))
        qstrs = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "makeqstrdata.py"), "-o",
                                os.path.join(self.tmp.name, "genhdr", "qstrdefs.generated.h"),
                                os.path.join(ROOT, "py", "lexer.h")], capture_output=True, text=True)
        self.assertEqual(qstrs.returncode, 0, qstrs.stderr)
        probe = os.path.join(self.tmp.name, "probe.cpp")
        with open(probe, "w") as f:
            f.write('#include "%s"\nstatic_assert(ZO_RULE_NUMBER_OF == 176);\n' % self.out)
        r = subprocess.run(CXX + ["-I", ROOT, "-I", self.tmp.name, probe], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_output_rewritten_only_when_it_changes(self):
        self.assertEqual(run(GRAMMAR, self.out).returncode, 0)
        os.utime(self.out, (1, 1))
        r = run(GRAMMAR, self.out)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(os.stat(self.out).st_mtime, 1)
        self.assertEqual(r.stdout, "")

    def test_bad_grammars_fail(self):
        cases = {
            "ZO_RULE(0, a, and, tok(NAME))\nZO_RULE(2, b, or, rule(a))\n": "numbered 2",
            "ZO_RULE(0, a, and, rule(nope))\n": "unknown rule nope",
            "ZO_RULE(0, a, frob, tok(NAME))\n": "unknown form",
            "ZO_RULE(0, a, list, rule(a))\n": "takes 2",
            "ZO_RULE(0, a, or, opt(a))\n": "cannot be optional",
        }
        for text, msg in cases.items():
            path = os.path.join(self.tmp.name, "g.h")
            with open(path, "w") as f:
                f.write(text)
            r = run(path, self.out)
            self.assertNotEqual(r.returncode, 0, text)
            self.assertIn(msg, r.stderr, text)


if __name__ == "__main__":
    unittest.main()

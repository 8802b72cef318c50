#!/usr/bin/env python3
"""Tests of the build's table generators (interned strings, compressed message texts).

Runs under unittest or pytest: /usr/bin/python3 tests/tools/test_generators.py. The texts
are decoded by a decoder written here from the format alone (explicit code table, not the
firmware's walk), and the generated headers are compiled to prove they are valid C++.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
MAKEQSTR = os.path.join(ROOT, "tools", "makeqstrdata.py")
MAKECOMP = os.path.join(ROOT, "tools", "makecompressed.py")
CXX = ["g++", "-m32", "-std=c++20", "-fno-exceptions", "-fno-rtti", "-funsigned-char", "-fsyntax-only"]


def run(tool, out, sources):
    return subprocess.run([sys.executable, tool, "-o", out] + sources,
                          capture_output=True, text=True)


def c_string(lit):
    """Bytes of a C string literal body as the generators write it (octal and \\" \\\\)."""
    out = bytearray()
    i = 0
    while i < len(lit):
        if lit[i] == "\\":
            if lit[i + 1] in "01234567":
                out.append(int(lit[i + 1:i + 4], 8))
                i += 4
            else:
                out.append(ord(lit[i + 1]))
                i += 2
        else:
            out.append(ord(lit[i]))
            i += 1
    return bytes(out)


def model_hash(data):
    h = 5381
    for b in data:
        h = (h * 33) ^ b
    h &= 0xFF
    return h if h else 1


def parse_qdefs(text):
    return [(m.group(1), int(m.group(2)), int(m.group(3)), c_string(m.group(4)))
            for m in re.finditer(r'^QDEF\((\w+), (\d+), (\d+), "(.*)"\)$', text, re.M)]


def parse_compressed(text):
    def arr(name):
        m = re.search(r"inline constexpr byte %s\[\d*\] = \{([^}]*)\};" % name, text)
        return [int(x) for x in m.group(1).split(",")]

    t = {k: arr("zo_errtext_" + k) for k in ("lengths", "values", "wlencount", "words")}
    t["values"] = t["values"][:int(re.search(r"zo_errtext_values_count = (\d+)", text).group(1))]
    t["words"] = t["words"][:int(re.search(r"zo_errtext_words_size = (\d+)", text).group(1))]
    t["ctext"] = {int(m.group(1)): [int(x) for x in m.group(2).split(",")]
                  for m in re.finditer(r"zo_ctext_(\d+)\[\] = \{([^}]*)\};", text)}
    t["table"] = [(c_string(m.group(1)), int(m.group(2)))
                  for m in re.finditer(r'^    \{"(.*)", zo_ctext_(\d+)\},$', text, re.M)]
    return t


class Decoder:
    """Explicit canonical code table: bit string -> symbol."""

    def __init__(self, t, static_pool):
        self.t = t
        self.static = static_pool
        self.codes = {}
        code, k = 0, 0
        for nbits in range(2, 14):
            for _ in range(t["lengths"][nbits - 1]):
                self.codes[format(code, "0%db" % nbits)] = t["values"][k]
                code += 1
                k += 1
            code <<= 1
        words, pos = [], 0
        for i, n in enumerate(t["wlencount"]):
            for _ in range(n):
                words.append(bytes(t["words"][pos:pos + i + 2]))
                pos += i + 2
        self.words = words

    def decode(self, data):
        n = data[0]
        bits = "".join(format(b, "08b") for b in data[1:])
        out = bytearray()
        i = 0
        used = set()
        while len(out) < n:
            j = i + 1
            while bits[i:j] not in self.codes:
                j += 1
                assert j - i <= 13, "no code within 13 bits"
            sym = self.codes[bits[i:j]]
            i = j
            used.add(sym if sym < 128 or sym > 209 else "word")
            if sym == 1:
                out += self.static[int(bits[i:i + 11], 2)]
                i += 11
            elif 128 <= sym <= 209:
                out += self.words[sym - 128].decode("latin-1").encode("utf-8")
            else:
                out += chr(sym).encode("utf-8")
        assert len(out) == n
        return bytes(out), used


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def static_pool(self):
        out = os.path.join(self.dir, "static.h")
        r = run(MAKEQSTR, out, [self.write("none.cpp", "")])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out) as f:
            return [d for _, _, _, d in parse_qdefs(f.read())][:217]


class MakeQstrData(Scratch):
    def generate(self, src, defs=None):
        paths = [self.write("a.cpp", src)]
        if defs is not None:
            paths.append(self.write("qstrdefs.h", defs))
        out = os.path.join(self.dir, "q.h")
        return run(MAKEQSTR, out, paths), out

    def test_pools_hashes_and_mangling(self):
        src = ("ZO_QSTR_zeta ZO_QSTR_alpha ZO_QSTR_append ZO_QSTR_Alpha ZO_QSTR_alpha\n"
               "ZO_QSTR__lt_stdin_gt_ ZO_QSTR_LEN_MAX X_ZO_QSTR_inner ZO_QSTRnull ZO_QSTR_\n")
        r, out = self.generate(src, "Q(<stdin>)\nQ(a.b-c)\nQ(\\n\\t)\nQ( )\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out) as f:
            text = f.read()
        q = parse_qdefs(text)
        self.assertEqual(q[0], ("ZO_QSTRnull", 0, 0, b""))
        self.assertEqual(q[1][0], "ZO_QSTR_")
        self.assertEqual(q[216][0], "ZO_QSTR___xor__")
        self.assertEqual(q[q.index(next(e for e in q if e[3] == b"__rrshift__")) + 1][3], b"__rshift__")
        main = [d for _, _, _, d in q[217:]]
        self.assertEqual(main, sorted(main))
        self.assertEqual(main, [b"\n\t", b"<stdin>", b"Alpha", b"a.b-c", b"alpha", b"zeta"])
        names = {d: n for n, _, _, d in q}
        self.assertEqual(names[b"<stdin>"], "ZO_QSTR__lt_stdin_gt_")
        self.assertEqual(names[b"a.b-c"], "ZO_QSTR_a_dot_b_hyphen_c")
        self.assertEqual(names[b"\n\t"], "ZO_QSTR__0x0a__0x09_")
        self.assertEqual(names[b" "], "ZO_QSTR__space_")
        for _, h, n, d in q[1:]:
            self.assertEqual((h, n), (model_hash(d), len(d)), d)
        self.assertEqual(model_hash(b""), 5)
        self.assertIn("#define ZO_QSTR_STATIC_COUNT (217)", text)
        self.assertIn("#define ZO_QSTR_CONST_COUNT (223)", text)

    def test_output_rewritten_only_on_change(self):
        r, out = self.generate("ZO_QSTR_one")
        self.assertRegex(r.stdout, r"217 static \+ \d+ main")
        os.utime(out, (1, 1))
        r, out = self.generate("ZO_QSTR_one ZO_QSTR_one")
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertEqual(os.stat(out).st_mtime, 1)

    def test_build_errors(self):
        cases = [
            ("ZO_QSTR_" + "n" * 256, None, "longer than 255"),
            ("", "Q(" + "x" * 256 + ")\n", "longer than 255"),
            ("ZO_QSTR__lt_", "Q(<)\nQ(_lt_)\n", "mangle"),
            ("", "Q(\\q)\n", "unknown escape"),
        ]
        for src, defs, msg in cases:
            with self.subTest(msg=msg):
                r, _ = self.generate(src, defs)
                self.assertEqual(r.returncode, 1)
                self.assertIn(msg, r.stderr)
        r, _ = self.generate("ZO_QSTR_" + "n" * 255)
        self.assertEqual(r.returncode, 0, r.stderr)


class MakeCompressed(Scratch):
    TEXTS = [
        "can't convert %s to int",
        "can't convert %q to %q",
        "object of type '%s' has no len()",
        "'%s' object is not subscriptable",
        "'%s' object does not support item assignment",
        "NotImplementedError raised by KeyboardInterrupt handler",
        "\r\nCode stopped by auto-reload. Reloading soon.\r\n",
        "Caf\u00e9 \u00fcber \u00ff\u00d2 tab\there",
        "quote \" backslash \\ apostrophe ' question ?? mark",
        "x" * 255,
        "a",
        "%q must be %d-%d",
        "%q must be of type %q, not %q",
        "%q must be a bytearray or array of type 'H' or 'B'",
    ]
    SOURCE = r'''
// The macro definitions themselves are no texts:
#define ZO_ERROR_TEXT(s) (zo_error_text_lookup(s))
#define ZO_COMPRESSED_ROM_TEXT(s) (zo_error_text_lookup(s))
f(ZO_ERROR_TEXT("can't convert %s to int"));
f(ZO_ERROR_TEXT("can't convert %q to %q"));
f(ZO_ERROR_TEXT( "object of type '%s' " /* split */ "has no len()" ));
f(ZO_ERROR_TEXT("'%s' object is not "
                "subscriptable"));
f(ZO_COMPRESSED_ROM_TEXT("'%s' object does not support item assignment"));
f(ZO_ERROR_TEXT("NotImplementedError raised by KeyboardInterrupt handler"));
f(ZO_ERROR_TEXT("\r\nCode stopped by auto-reload. Reloading soon.\r\n"));
f(ZO_ERROR_TEXT("Caf\u00e9 über \xc3\xbf\303\222 tab\there"));
f(ZO_ERROR_TEXT("quote \" backslash \\ apostrophe \' question \?? mark"));
f(ZO_ERROR_TEXT("XXXXX"));
f(ZO_ERROR_TEXT("a")); f(ZO_ERROR_TEXT("a"));
f(ZO_ERROR_TEXT("%q must be %d-%d"));
f(ZO_ERROR_TEXT("%q must be of type %q, not %q"));
f(ZO_ERROR_TEXT("%q must be a bytearray or array of type 'H' or 'B'"));
'''.replace("XXXXX", "x" * 255)

    def generate(self, src):
        out = os.path.join(self.dir, "genhdr", "compressed.data.h")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        return run(MAKECOMP, out, [self.write("m.cpp", src)]), out

    def compile_lookup(self, texts):
        """Compiles a TU that resolves each text through py/errtext.h's consteval lookup."""
        def lit(t):
            return '"' + "".join("\\%03o" % b for b in t.encode("utf-8")) + '"'
        body = "".join("static_assert(ZO_ERROR_TEXT(%s).data != nullptr);\n" % lit(t) for t in texts)
        tu = self.write("use.cpp", '#include "py/errtext.h"\n' + body)
        r = subprocess.run(CXX + ["-I" + ROOT, "-I" + self.dir, tu], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_round_trip(self):
        r, out = self.generate(self.SOURCE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, r"^makecompressed: 15 texts, \d+ bytes compressed vs \d+ plain")
        with open(out, encoding="utf-8") as f:
            t = parse_compressed(f.read())
        # Format limits of the decoding tables.
        self.assertEqual(len(t["lengths"]), 13)
        self.assertEqual(t["lengths"][0], 0)
        self.assertEqual(sum(t["lengths"]), len(t["values"]))
        self.assertEqual(len(set(t["values"])), len(t["values"]))
        self.assertEqual(len(t["wlencount"]), 10)
        self.assertLessEqual(sum(t["wlencount"]), 82)
        self.assertEqual(sum(n * (i + 2) for i, n in enumerate(t["wlencount"])), len(t["words"]))
        kraft = sum(n / 2 ** (i + 1) for i, n in enumerate(t["lengths"]))
        self.assertLessEqual(kraft, 1.0)
        # The table: every distinct text once, in byte order, with the empty text.
        plain = [p for p, _ in t["table"]]
        expected = sorted({s.encode("utf-8") for s in self.TEXTS} | {b""})
        self.assertEqual(plain, expected)
        dec = Decoder(t, self.static_pool())
        used = set()
        for p, k in t["table"]:
            text, syms = dec.decode(t["ctext"][k])
            self.assertEqual(text, p)
            used |= syms
        self.assertIn(1, used)  # the long static-pool names went through the escape
        self.assertIn("word", used)
        self.compile_lookup(self.TEXTS + [""])

    def test_skewed_counts_keep_codes_within_13_bits(self):
        # Fibonacci counts make an unlimited Huffman code 20 bits deep.
        counts, a, b = [], 1, 1
        for _ in range(20):
            counts.append(a)
            a, b = b, a + b
        chars = "".join(chr(ord("!") + i) * n for i, n in enumerate(counts))
        texts = [chars[i:i + 200] for i in range(0, len(chars), 200)]
        src = "".join('f(ZO_ERROR_TEXT("%s"));\n' % t.replace("\\", "\\\\").replace('"', '\\"')
                      for t in texts)
        r, out = self.generate(src)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, encoding="utf-8") as f:
            t = parse_compressed(f.read())
        self.assertEqual(sum(t["lengths"]), len(t["values"]))
        dec = Decoder(t, self.static_pool())
        for p, k in t["table"]:
            self.assertEqual(dec.decode(t["ctext"][k])[0], p)

    def test_code_length_limits(self):
        sys.dont_write_bytecode = True
        sys.path.insert(0, os.path.dirname(MAKECOMP))
        import makecompressed
        fib = [1, 1]
        while len(fib) < 30:
            fib.append(fib[-1] + fib[-2])
        for freq in ({k: n for k, n in enumerate(fib)}, {7: 1}, {7: 5, 9: 1}, {k: 1 for k in range(200)}):
            lengths = makecompressed.huffman_lengths(freq)
            self.assertEqual(set(lengths), set(freq))
            self.assertLessEqual(max(lengths.values()), 13)
            self.assertGreaterEqual(min(lengths.values()), 2)
            self.assertLessEqual(sum(2.0 ** -n for n in lengths.values()), 1.0)

    def test_empty_source_set_is_valid(self):
        r, out = self.generate("int x;\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out) as f:
            t = parse_compressed(f.read())
        self.assertEqual(t["table"], [(b"", 0)])
        self.assertEqual(t["ctext"][0], [0])
        self.compile_lookup([""])

    def test_build_errors(self):
        cases = [
            ('ZO_ERROR_TEXT("' + "y" * 256 + '")', "longer than 255"),
            ('ZO_ERROR_TEXT("20 \u00b0C")', "U+00B0"),
            ('ZO_ERROR_TEXT("snake \U0001F40D")', "U+1F40D"),
            ('ZO_ERROR_TEXT("\\x01")', "U+0001"),
            ('ZO_ERROR_TEXT("nul \\0 inside")', "NUL"),
            ('ZO_ERROR_TEXT("version " ZO_FIRMWARE_VERSION)', "string literals only"),
            ('ZO_ERROR_TEXT("open', "unterminated"),
        ]
        for src, msg in cases:
            with self.subTest(msg=msg):
                r, _ = self.generate(src + "\n")
                self.assertEqual(r.returncode, 1)
                self.assertIn(msg, r.stderr)


if __name__ == "__main__":
    unittest.main()

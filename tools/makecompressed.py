#!/usr/bin/env python3
"""Message-text compressor: collects every marked text, writes the compressed table header.

Usage: makecompressed.py -o OUT [SOURCE... | @LISTFILE...]

A text is marked ZO_ERROR_TEXT("...") or ZO_COMPRESSED_ROM_TEXT("..."), with one or more
adjacent string literals. All distinct texts share one word dictionary (at most 82 words of
2..11 bytes) and one canonical Huffman code (code lengths 2..13 bits). Symbols: 1 = an
interned-string escape (followed by an 11-bit qstr number; used only for static-pool names,
whose numbers are fixed), 128 + n = dictionary word n, anything else = that code point as a
character. A character must therefore be U+0002..U+007F or U+00D2..U+00FF; anything else in
a text is a build error. Each text is stored as one byte of expanded length (0..255) and the
bit stream, most significant bit first.

OUT holds the shared tables, one zo_ctext_N array per text, and zo_error_text_table sorted by
plain text in byte order, which py/errtext.h searches at compile time. The empty text is
always present, so the table is never empty. OUT is rewritten only when its text changes.
"""

import argparse
import heapq
import math
import os
import re
import sys
from collections import Counter

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genlib import BuildError, c_literal, read_sources, write_if_changed  # noqa: E402
from makeqstrdata import STATIC_POOL  # noqa: E402  (the escape's numbers must agree)

MAX_WORDS = 82          # word symbols are 128..209
WORD_MIN, WORD_MAX = 2, 11  # wlencount has one count per length 2..11
MIN_CODE, MAX_CODE = 2, 13  # the decoder's tables start at 2-bit codes and stop at 13
QSTR_BITS = 11          # width of the escape's qstr number
ESCAPE_MIN_LEN = 8      # shorter names are cheaper as characters or dictionary words
TEXT_MAX = 255          # the expanded length is stored in one byte

SYM_ESCAPE = 1
SYM_WORD0 = 128
# Token encoding inside this script: characters are their code point, a word is
# WORD_TOKEN + index, an interned-string escape is QSTR_TOKEN + qstr number.
WORD_TOKEN = 0x110000
QSTR_TOKEN = 0x120000

RUN_SEP = "\0"  # joins character runs; never part of a text, so never part of a word
MACRO_RE = re.compile(rb"(?<![A-Za-z0-9_])(?:ZO_ERROR_TEXT|ZO_COMPRESSED_ROM_TEXT)\s*\(")
SIMPLE_ESCAPES = {
    ord("n"): 10, ord("r"): 13, ord("t"): 9, ord("\\"): 92, ord('"'): 34, ord("'"): 39,
    ord("?"): 63, ord("a"): 7, ord("b"): 8, ord("f"): 12, ord("v"): 11,
}


def char_ok(cp):
    return 2 <= cp <= 0x7F or 0xD2 <= cp <= 0xFF


# ---- Collecting texts ---------------------------------------------------------------------

def skip_space(src, i):
    """Skips white space, comments and line splices."""
    while i < len(src):
        if src[i:i + 1].isspace():
            i += 1
        elif src.startswith(b"\\\n", i):
            i += 2
        elif src.startswith(b"//", i):
            j = src.find(b"\n", i)
            i = len(src) if j < 0 else j
        elif src.startswith(b"/*", i):
            j = src.find(b"*/", i + 2)
            i = len(src) if j < 0 else j + 2
        else:
            break
    return i


def parse_literal(src, i, where):
    """Parses the string literal at src[i] == '"'; returns (bytes, index after it)."""
    out = bytearray()
    i += 1
    while True:
        if i >= len(src) or src[i] == 10:
            raise BuildError("%s: unterminated string literal" % where)
        c = src[i]
        if c == 34:
            return bytes(out), i + 1
        if c != 92:
            out.append(c)
            i += 1
            continue
        e = src[i + 1] if i + 1 < len(src) else 0
        if e in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[e])
            i += 2
        elif e == ord("x"):
            m = re.match(rb"[0-9A-Fa-f]+", src[i + 2:])
            if not m or int(m.group(0), 16) > 0xFF:
                raise BuildError("%s: bad \\x escape" % where)
            out.append(int(m.group(0), 16))
            i += 2 + len(m.group(0))
        elif ord("0") <= e <= ord("7"):
            m = re.match(rb"[0-7]{1,3}", src[i + 1:])
            if int(m.group(0), 8) > 0xFF:
                raise BuildError("%s: bad octal escape" % where)
            out.append(int(m.group(0), 8))
            i += 1 + len(m.group(0))
        elif e in (ord("u"), ord("U")):
            n = 4 if e == ord("u") else 8
            digits = src[i + 2:i + 2 + n]
            if not re.fullmatch(rb"[0-9A-Fa-f]{%d}" % n, digits):
                raise BuildError("%s: bad \\%c escape" % (where, e))
            out += chr(int(digits, 16)).encode("utf-8")
            i += 2 + n
        else:
            raise BuildError("%s: unknown escape \\%c" % (where, e))


def scan_source(path, src):
    """Yields the text of each marked use in src."""
    for m in MACRO_RE.finditer(src):
        where = "%s:%d" % (path, src.count(b"\n", 0, m.start()) + 1)
        i = skip_space(src, m.end())
        if src[i:i + 1] != b'"':
            continue  # the macro's own definition, or a wrapper passing its argument on
        text = b""
        while src[i:i + 1] == b'"':
            part, i = parse_literal(src, i, where)
            text += part
            i = skip_space(src, i)
        if src[i:i + 1] != b")":
            raise BuildError("%s: a message text must be string literals only" % where)
        yield where, text


def collect(paths):
    texts = {b""}
    for path in paths:
        with open(path, "rb") as f:
            src = f.read()
        for where, text in scan_source(path, src):
            check_text(where, text)
            texts.add(text)
    return texts


def check_text(where, text):
    if len(text) > TEXT_MAX:
        raise BuildError("%s: message text longer than %d bytes" % (where, TEXT_MAX))
    if b"\0" in text:
        raise BuildError("%s: message text contains a NUL byte" % where)
    try:
        s = text.decode("utf-8")
    except UnicodeDecodeError:
        raise BuildError("%s: message text is not valid UTF-8" % where)
    for ch in s:
        if not char_ok(ord(ch)):
            raise BuildError("%s: character U+%04X cannot be stored in a message text "
                             "(allowed: U+0002..U+007F and U+00D2..U+00FF)" % (where, ord(ch)))


# ---- Choosing the dictionary --------------------------------------------------------------

def _escape_re():
    names = sorted((n for q, n in enumerate(STATIC_POOL)
                    if n and len(n) >= ESCAPE_MIN_LEN and q < (1 << QSTR_BITS)),
                   key=lambda n: (-len(n), n))
    return re.compile(r"(?<![A-Za-z0-9_])(%s)(?![A-Za-z0-9_])" % "|".join(map(re.escape, names)))


ESCAPE_RE = _escape_re()
STATIC_NUMBER = {n: q for q, n in enumerate(STATIC_POOL) if n is not None}


def escape_qstrs(s):
    """Code points of s, with long static-pool names (whole identifiers) as escapes."""
    tokens = []
    i = 0
    for m in ESCAPE_RE.finditer(s):
        tokens.extend(ord(ch) for ch in s[i:m.start()])
        tokens.append(QSTR_TOKEN + STATIC_NUMBER[m.group(1)])
        i = m.end()
    tokens.extend(ord(ch) for ch in s[i:])
    return tokens


def ascii_runs(tokens):
    """The maximal runs of ASCII characters, as strings: what a word may replace."""
    run = []
    for t in tokens:
        if t < 0x80:
            run.append(chr(t))
        elif run:
            yield "".join(run)
            run = []
    if run:
        yield "".join(run)


def substring_counts(tokens):
    c = Counter()
    for run in ascii_runs(tokens):
        for n in range(WORD_MIN, min(WORD_MAX, len(run)) + 1):
            for i in range(len(run) - n + 1):
                c[run[i:i + n]] += 1
    return c


def replace_word(tokens, word, token):
    out = []
    run = []

    def flush():
        if run:
            parts = "".join(run).split(word)
            for k, p in enumerate(parts):
                if k:
                    out.append(token)
                out.extend(ord(ch) for ch in p)
            run.clear()

    for t in tokens:
        if t < 0x80:
            run.append(chr(t))
        else:
            flush()
            out.append(t)
    flush()
    return out


def choose_words(token_lists):
    """Greedy: repeatedly take the substring with the largest estimated saving in bits."""
    per_text = [substring_counts(t) for t in token_lists]
    total = Counter()
    for c in per_text:
        total.update(c)
    words = []
    while len(words) < MAX_WORDS:
        sym = Counter()
        for t in token_lists:
            sym.update(t)
        n_sym = sum(sym.values()) or 1

        def cost(t):
            return -math.log2(sym[t] / n_sym) if sym[t] else 8.0

        def saving(w, count):
            plain = sum(cost(ord(ch)) for ch in w)
            return count * (plain - max(1.0, -math.log2(count / n_sym))) - 8 * len(w)

        # Shortlist by a cheap proxy over overlapping counts, then judge the shortlist by the
        # estimated saving over the replacements that would really happen.
        ranked = heapq.nlargest(64, ((c * (len(w) - 1), w) for w, c in total.items() if c > 1))
        runs = [RUN_SEP.join(ascii_runs(t)) for t in token_lists]
        everything = RUN_SEP.join(runs)
        best = None
        for _, w in ranked:
            s = saving(w, everything.count(w))
            if best is None or (s, w) > best:
                best = (s, w)
        if best is None or best[0] <= 0:
            break
        w = best[1]
        token = WORD_TOKEN + len(words)
        words.append(w)
        for k, t in enumerate(token_lists):
            if w in runs[k]:
                total.subtract(per_text[k])
                token_lists[k] = replace_word(t, w, token)
                per_text[k] = substring_counts(token_lists[k])
                total.update(per_text[k])
    return words


# ---- The code -----------------------------------------------------------------------------

def huffman_lengths(freq):
    """Code length per symbol, all within MIN_CODE..MAX_CODE."""
    f = dict(freq)
    while True:
        heap = [(n, k, (s,)) for k, (s, n) in enumerate(sorted(f.items()))]
        heapq.heapify(heap)
        lengths = {s: 0 for s in f}
        k = len(heap)
        while len(heap) > 1:
            n1, _, a = heapq.heappop(heap)
            n2, _, b = heapq.heappop(heap)
            for s in a + b:
                lengths[s] += 1
            heapq.heappush(heap, (n1 + n2, k, a + b))
            k += 1
        if not lengths or max(lengths.values()) <= MAX_CODE:
            break
        # Too deep: flatten the distribution and try again (converges to equal weights,
        # which give at most 8-bit codes for 256 symbols).
        f = {s: (n + 1) // 2 for s, n in f.items()}
    # A lengthened code still satisfies the prefix condition (Kraft sum only drops).
    return {s: max(MIN_CODE, n) for s, n in lengths.items()}


def canonical_codes(lengths):
    """(code, length) per symbol: by length, then by symbol value, consecutive."""
    order = sorted(lengths, key=lambda s: (lengths[s], s))
    codes = {}
    code = 0
    prev = MIN_CODE
    for s in order:
        code <<= lengths[s] - prev
        prev = lengths[s]
        codes[s] = (code, lengths[s])
        code += 1
    return order, codes


def symbol_of(token):
    if token >= QSTR_TOKEN:
        return SYM_ESCAPE
    if token >= WORD_TOKEN:
        return SYM_WORD0 + token - WORD_TOKEN
    return token


def encode(tokens, codes, expanded_len):
    bits = []
    for t in tokens:
        code, n = codes[symbol_of(t)]
        bits.append(format(code, "0%db" % n))
        if t >= QSTR_TOKEN:
            bits.append(format(t - QSTR_TOKEN, "0%db" % QSTR_BITS))
    s = "".join(bits)
    s += "0" * (-len(s) % 8)
    return bytes([expanded_len]) + bytes(int(s[i:i + 8], 2) for i in range(0, len(s), 8))


def compress(texts):
    """Returns (tables dict, {text: compressed bytes})."""
    order = sorted(texts)
    token_lists = [escape_qstrs(t.decode("utf-8")) for t in order]
    found = choose_words(token_lists)
    # Word numbers follow the dictionary's layout: grouped by length, shortest first.
    words = sorted(found, key=lambda w: (len(w), w))
    renumber = {WORD_TOKEN + found.index(w): WORD_TOKEN + n for n, w in enumerate(words)}
    token_lists = [[renumber.get(t, t) for t in tl] for tl in token_lists]
    freq = Counter(symbol_of(t) for tl in token_lists for t in tl)
    lengths = huffman_lengths(freq)
    value_order, codes = canonical_codes(lengths)
    count_by_len = [0] * (MAX_CODE)
    for s in value_order:
        count_by_len[lengths[s] - 1] += 1
    tables = {
        "lengths": count_by_len,  # index k: codes of k+1 bits
        "values": value_order,
        "wlencount": [sum(1 for w in words if len(w) == n) for n in range(WORD_MIN, WORD_MAX + 1)],
        "words": b"".join(w.encode("ascii") for w in words),
    }
    out = {t: encode(tl, codes, len(t)) for t, tl in zip(order, token_lists)}
    return tables, out


# ---- Output -------------------------------------------------------------------------------


def byte_list(data):
    data = list(data) or [0]  # a zero-length array is not valid C++; nothing reads the 0
    return ", ".join(str(b) for b in data)


def render(tables, compressed):
    order = sorted(compressed)
    n_comp = sum(len(compressed[t]) for t in order)
    n_plain = sum(len(t) for t in order)
    lines = [
        "// Compressed message texts, generated by tools/makecompressed.py; do not edit.",
        "// %d texts: %d bytes compressed, %d bytes plain." % (len(order), n_comp, n_plain),
        "#pragma once",
        "",
        "inline constexpr byte zo_errtext_lengths[13] = {%s};" % byte_list(tables["lengths"]),
        "inline constexpr byte zo_errtext_values[] = {%s};" % byte_list(tables["values"]),
        "inline constexpr size_t zo_errtext_values_count = %d;" % len(tables["values"]),
        "inline constexpr byte zo_errtext_wlencount[10] = {%s};" % byte_list(tables["wlencount"]),
        "inline constexpr byte zo_errtext_words[] = {%s};" % byte_list(tables["words"]),
        "inline constexpr size_t zo_errtext_words_size = %d;" % len(tables["words"]),
        "",
    ]
    for k, t in enumerate(order):
        lines.append("inline constexpr byte zo_ctext_%d[] = {%s};" % (k, byte_list(compressed[t])))
    lines.append("")
    lines.append("inline constexpr zo_error_text_entry_t zo_error_text_table[] = {")
    for k, t in enumerate(order):
        lines.append("    {%s, zo_ctext_%d}," % (c_literal(t), k))
    lines.append("};")
    return "\n".join(lines) + "\n", (len(order), n_comp, n_plain)


def main(argv):
    ap = argparse.ArgumentParser(description="Compress the message texts of the sources.")
    ap.add_argument("-o", "--output", required=True)
    ap.add_argument("sources", nargs="*")
    args = ap.parse_args(argv)
    try:
        texts = collect(read_sources(args.sources))
        tables, compressed = compress(texts)
    except (BuildError, OSError) as e:
        print("makecompressed: error: %s" % e, file=sys.stderr)
        return 1
    text, (n, n_comp, n_plain) = render(tables, compressed)
    if write_if_changed(args.output, text):
        print("makecompressed: %d texts, %d bytes compressed vs %d plain, %d words"
              % (n, n_comp, n_plain, sum(tables["wlencount"])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

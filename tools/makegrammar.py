#!/usr/bin/env python3
"""Grammar table generator: reads py/grammar.h, writes genhdr/grammar.generated.h.

Usage: makegrammar.py -o OUT GRAMMAR

GRAMMAR holds one line ZO_RULE(number, name, form, elements...) per rule (see its header
comment). OUT gets:
  - the rule numbers, as the enumeration zo_parse_rule_t (ZO_RULE_<name>);
  - the action table, one byte per rule: bits 0x30 the form (0x10 alternatives, 0x20
    sequence, 0x30 list), the low four bits the number of elements of a sequence or an
    alternative, or the list form of a list (1 separated, 2 one or more, 3 separated with an
    optional trailing separator); 0x40 collapse to a single child; 0x80 add a blank child;
  - the argument table, 16-bit entries: 0x1000 | token kind, 0x2000 | rule (required),
    0x3000 | rule (optional), each rule's elements consecutive;
  - the offset table, one byte per rule: the index of its first element, less 256 for the
    rules numbered 100 and above (their elements are placed from index 256 on);
  - the rule names, for diagnostics and tests.
OUT is rewritten only when its text changes, so the build reruns nothing after an edit of
the grammar's comments.
"""

import argparse
import os
import re
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genlib import write_if_changed  # noqa: E402

FORMS = {
    # form: (action bits, list form or None)
    "or": (0x10, None),
    "and": (0x20, None),
    "and_ident": (0x20 | 0x40, None),
    "and_blank": (0x20 | 0x80, None),
    "list": (0x30, 1),
    "one_or_more": (0x30, 2),
    "list_with_end": (0x30, 3),
    "none": (0x00, None),
}

# The offset table is one byte per rule with this split, so a table that outgrows it must
# fail the build rather than wrap.
HIGH_RULES_FROM = 100
HIGH_ARGS_FROM = 256
MAX_ELEMENTS = 15  # four bits of the action byte
MAX_RULES = 256  # the rule number is one byte in parse nodes and on the rule stack

RULE_RE = re.compile(r"^ZO_RULE\((.*)\)\s*$")
ELEM_RE = re.compile(r"^(tok|rule|opt)\(([A-Za-z_][A-Za-z0-9_]*)\)$")


class GrammarError(Exception):
    pass


def parse_grammar(text, path):
    rules = []
    for lineno, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line.startswith("ZO_RULE("):
            continue
        m = RULE_RE.match(line)
        if not m:
            raise GrammarError(f"{path}:{lineno}: malformed rule line")
        fields = [f.strip() for f in m.group(1).split(",")]
        if len(fields) < 3:
            raise GrammarError(f"{path}:{lineno}: a rule needs a number, a name and a form")
        num, name, form = fields[0], fields[1], fields[2]
        if not num.isdigit() or int(num) != len(rules):
            raise GrammarError(f"{path}:{lineno}: rule {name} is numbered {num}, expected {len(rules)}")
        if not re.match(r"^[a-z_][a-z0-9_]*$", name):
            raise GrammarError(f"{path}:{lineno}: bad rule name {name!r}")
        if form not in FORMS:
            raise GrammarError(f"{path}:{lineno}: unknown form {form!r}")
        elems = []
        for f in fields[3:]:
            em = ELEM_RE.match(f)
            if not em:
                raise GrammarError(f"{path}:{lineno}: bad element {f!r}")
            elems.append((em.group(1), em.group(2)))
        rules.append({"name": name, "form": form, "elems": elems, "line": lineno})
    return rules


def check_grammar(rules, path):
    names = {r["name"]: i for i, r in enumerate(rules)}
    if len(names) != len(rules):
        raise GrammarError(f"{path}: a rule name is used twice")
    if len(rules) > MAX_RULES:
        raise GrammarError(f"{path}: {len(rules)} rules do not fit a byte")
    for r in rules:
        where = f"{path}:{r['line']}: rule {r['name']}"
        form, elems = r["form"], r["elems"]
        for kind, arg in elems:
            if kind != "tok" and arg not in names:
                raise GrammarError(f"{where}: unknown rule {arg}")
        if form == "none":
            if elems:
                raise GrammarError(f"{where}: a rule of form none has no elements")
        elif FORMS[form][1] is None:
            if not 1 <= len(elems) <= MAX_ELEMENTS:
                raise GrammarError(f"{where}: needs 1..{MAX_ELEMENTS} elements")
            if form == "or" and any(k == "opt" for k, _ in elems):
                raise GrammarError(f"{where}: an alternative cannot be optional")
        else:
            want = 1 if form == "one_or_more" else 2
            if len(elems) != want or any(k == "opt" for k, _ in elems):
                raise GrammarError(f"{where}: a {form} takes {want} required element(s)")
    return names


def layout(rules, path):
    """Returns (action bytes, argument entries as C expressions, offset bytes)."""
    names = {r["name"]: i for i, r in enumerate(rules)}
    actions, args, offsets = [], [], []
    for i, r in enumerate(rules):
        if i == HIGH_RULES_FROM:
            if len(args) > HIGH_ARGS_FROM:
                raise GrammarError(f"{path}: the elements of rules 0..{HIGH_RULES_FROM - 1} "
                                   f"take {len(args)} entries, more than {HIGH_ARGS_FROM}")
            # padding keeps the offset byte of the later rules in range
            args.extend(["0"] * (HIGH_ARGS_FROM - len(args)))
        bits, list_form = FORMS[r["form"]]
        actions.append(bits | (list_form if list_form is not None else len(r["elems"])))
        base = HIGH_ARGS_FROM if i >= HIGH_RULES_FROM else 0
        off = len(args) - base
        if not 0 <= off <= 255:
            raise GrammarError(f"{path}: rule {r['name']} starts at element {len(args)}: "
                               "its offset does not fit a byte")
        offsets.append(off)
        for kind, arg in r["elems"]:
            if kind == "tok":
                args.append(f"0x1000 | ZO_TOKEN_{arg}")
            else:
                args.append(f"0x{0x2000 if kind == 'rule' else 0x3000:04x} | {names[arg]}")
    return actions, args, offsets


def render(rules, grammar_path):
    actions, args, offsets = layout(rules, grammar_path)
    n = len(rules)
    out = []
    out.append("// Parser tables, generated by tools/makegrammar.py from py/grammar.h: do not edit.")
    out.append("#pragma once")
    out.append("")
    out.append("#include <cstdint>")
    out.append("")
    out.append('#include "py/lexer.h"')
    out.append("")
    out.append("enum zo_parse_rule_t : uint8_t {")
    for i, r in enumerate(rules):
        out.append(f"    ZO_RULE_{r['name']} = {i},")
    out.append("};")
    out.append(f"#define ZO_RULE_NUMBER_OF ({n})")
    out.append("")
    out.append(f"inline constexpr uint8_t zo_rule_act_table[{n}] = {{")
    for i, r in enumerate(rules):
        out.append(f"    0x{actions[i]:02x}, // {r['name']}: {r['form']}")
    out.append("};")
    out.append("")
    out.append(f"inline constexpr uint16_t zo_rule_arg_table[{len(args)}] = {{")
    for i in range(0, len(args), 4):
        out.append("    " + ", ".join(args[i:i + 4]) + ",")
    out.append("};")
    out.append("")
    out.append(f"inline constexpr uint8_t zo_rule_arg_offset_table[{n}] = {{")
    for i in range(0, n, 16):
        out.append("    " + ", ".join(str(o) for o in offsets[i:i + 16]) + ",")
    out.append("};")
    out.append(f"#define ZO_RULE_HIGH_FROM ({HIGH_RULES_FROM}) // offsets of these rules count from 256")
    out.append("")
    out.append(f"inline constexpr const char *const zo_rule_names[{n}] = {{")
    for i in range(0, n, 4):
        out.append("    " + " ".join(f'"{r["name"]}",' for r in rules[i:i + 4]))
    out.append("};")
    out.append("")
    return "\n".join(out)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("-o", "--output", required=True)
    ap.add_argument("grammar")
    a = ap.parse_args(argv)
    with open(a.grammar, encoding="utf-8") as f:
        text = f.read()
    try:
        rules = parse_grammar(text, a.grammar)
        check_grammar(rules, a.grammar)
        out = render(rules, a.grammar)
    except GrammarError as e:
        print(f"makegrammar: {e}", file=sys.stderr)
        return 1
    if write_if_changed(a.output, out):
        print(f"makegrammar: {len(rules)} rules -> {a.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

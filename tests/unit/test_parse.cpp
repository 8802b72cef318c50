// Unit tests of the parser: trees of the forms that matter (folding, constants, tuples,
// parentheses, statements and expressions), the error reports with their lines, the depth
// and memory limits, and the ownership of the lexer. CPython judges folded integer values
// and which sources are valid at all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/objint.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "port/supervisor/port.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

// ---- Printing trees ----

std::string tok_text(size_t k) {
    // Indexed by token number less ZO_TOKEN_OP_ASSIGN, so the strings must stand in the same order
    // as the token enum.
    static const char *const ops[] = {
        ":=", "~", "<", ">", "==", "<=", ">=", "!=", "|", "^", "&", "<<", ">>", "+", "-", "*", "@",
        "//", "/", "%", "**", "|=", "^=", "&=", "<<=", ">>=", "+=", "-=", "*=", "@=", "//=", "/=",
        "%=", "**=", "(", ")", "[", "]", "{", "}", ",", ":", ".", ";", "=", "->",
    };
    // Catches a token added or removed without its text. It compares counts alone, so two entries
    // swapped would still compile and show up as wrong trees.
    static_assert(std::size(ops) == ZO_TOKEN_NUMBER_OF - ZO_TOKEN_OP_ASSIGN);
    switch (k) {
        case ZO_TOKEN_NEWLINE:
            return "NEWLINE";
        case ZO_TOKEN_ELLIPSIS:
            return "...";
        case ZO_TOKEN_KW_NONE:
            return "None";
        case ZO_TOKEN_KW_TRUE:
            return "True";
        case ZO_TOKEN_KW_FALSE:
            return "False";
        case ZO_TOKEN_KW_IN:
            return "in";
        default:
            break;
    }
    if (k >= ZO_TOKEN_OP_ASSIGN && k < ZO_TOKEN_NUMBER_OF) {
        return ops[k - ZO_TOKEN_OP_ASSIGN];
    }
    // A token without a text here prints by number, so an unexpected token makes a readable
    // mismatch instead of an index outside the table.
    return "tok" + std::to_string(k);
}

std::string int_text(zo_obj_t o) {
    // The formatter starts with this stack buffer. When the digits need more room it points buf at
    // a heap block, which is why buf is a separate pointer passed by address.
    char fixed[64];
    char *buf = fixed;
    size_t size = sizeof(fixed), len;
    char *s = zo_obj_int_formatted(&buf, &size, &len, o, 10, "", 'a', 0);
    // Copied before the release below, because s may point into the block that is about to be
    // freed.
    std::string r(s, len);
    // Only a replaced buffer came from the heap; freeing the stack array would corrupt it.
    if (buf != fixed) {
        m_free(buf);
    }
    return r;
}

// Prints a constant in Python notation. Small integers and qstrs are values packed in the object
// word, so they must be handled before the type is read through a pointer further down.
std::string value_text(zo_obj_t o) {
    if (zo_obj_is_int(o)) {
        return zo_obj_is_small_int(o) ? std::to_string(ZO_OBJ_SMALL_INT_VALUE(o)) : int_text(o);
    }
    if (zo_obj_is_float(o)) {
        char buf[32];
        zo_format_float(zo_obj_float_get(o), buf, sizeof(buf), 'g', ZO_FLOAT_REPR_PREC, 0);
        std::string r = buf;
        // Keeps floats apart from integers: 3 becomes "3.0", while text with a point, an exponent,
        // "inf" or "nan" stays as it is.
        return r.find_first_of(".ein") == std::string::npos ? r + ".0" : r;
    }
    if (zo_obj_is_qstr(o)) {
        return "'" + std::string(qstr_str(ZO_OBJ_QSTR_VALUE(o))) + "'";
    }
    if (o == zo_const_none) {
        return "None";
    }
    if (o == zo_const_true) {
        return "True";
    }
    if (o == zo_const_false) {
        return "False";
    }
    if (o == ZO_OBJ_FROM_PTR(&zo_const_ellipsis_obj)) {
        return "...";
    }
    const zo_obj_type_t *t = ZO_OBJ_TO_PTR<zo_obj_base_t>(o)->type;
    if (t == &zo_type_str || t == &zo_type_bytes) {
        // Both str and bytes are read through the same structure; the prefix b alone tells them
        // apart in the output. The data is copied raw, without escapes.
        auto *s = ZO_OBJ_TO_PTR<zo_obj_str_t>(o);
        return std::string(t == &zo_type_bytes ? "b'" : "'") + std::string(reinterpret_cast<const char *>(s->data), s->len) + "'";
    }
    if (t == &zo_type_tuple) {
        auto *tu = ZO_OBJ_TO_PTR<zo_obj_tuple_t>(o);
        std::string r = "(";
        for (size_t i = 0; i < tu->len; ++i) {
            r += (i ? ", " : "") + value_text(tu->items[i]);
        }
        // A single item gets the trailing comma, so #(1,) cannot be mistaken for a parenthesised
        // value.
        return r + (tu->len == 1 ? ",)" : ")");
    }
    if (t == &zo_type_complex) {
        return "<complex>";
    }
    return "<?>";
}

// (rule child ...); '-' is the null node, '#value' a const_object node.
std::string dump(zo_parse_node_t pn) {
    if (zo_parse_node_is_null(pn)) {
        return "-";
    }
    // Small integers are taken out before the leaf test, so the switch below deals with
    // identifiers, strings and tokens.
    if (zo_parse_node_is_small_int(pn)) {
        return std::to_string(zo_parse_node_leaf_small_int(pn));
    }
    if (zo_parse_node_is_leaf(pn)) {
        uintptr_t arg = zo_parse_node_leaf_arg(pn);
        switch (zo_parse_node_leaf_kind(pn)) {
            case ZO_PARSE_NODE_ID:
                return qstr_str(arg);
            case ZO_PARSE_NODE_STRING:
                return "'" + std::string(qstr_str(arg)) + "'";
            default:
                return tok_text(arg);
        }
    }
    zo_parse_node_struct_t *pns = zo_parse_node_struct(pn);
    // A const_object holds an object in nodes[0], not a parse node. It has to be caught before the
    // loop, which would otherwise take the object pointer for a child.
    if (zo_parse_node_struct_kind(pns) == ZO_RULE_const_object) {
        return "#" + value_text(reinterpret_cast<zo_obj_t>(pns->nodes[0]));
    }
    std::string r = std::string("(") + zo_rule_names[zo_parse_node_struct_kind(pns)];
    for (size_t i = 0; i < zo_parse_node_struct_num_nodes(pns); ++i) {
        r += " " + dump(pns->nodes[i]);
    }
    return r + ")";
}

// Every struct node must lie inside one of the tree's chunks, within its used room.
bool nodes_in_chunks(zo_parse_node_t pn, const zo_parse_chunk_t *chunks, std::string *why) {
    if (!zo_parse_node_is_struct(pn)) {
        return true;
    }
    const zo_parse_node_struct_t *pns = zo_parse_node_struct(pn);
    const byte *at = reinterpret_cast<const byte *>(pns);
    // The child array follows the header directly, so the node's size depends on its child count.
    size_t size = sizeof(*pns) + zo_parse_node_struct_num_nodes(pns) * sizeof(zo_parse_node_t);
    bool found = false;
    for (const zo_parse_chunk_t *c = chunks; c != nullptr; c = c->union_.next) {
        // Both ends are compared: a node that starts inside a chunk but runs past its used bytes
        // counts as outside.
        if (at >= c->data && at + size <= c->data + c->alloc) {
            found = true;
            break;
        }
    }
    if (!found) {
        *why = "node outside every chunk: " + dump(pn);
        return false;
    }
    // Its one slot is an object on the heap, not a node, so it must not be searched for in the
    // chunks.
    if (zo_parse_node_struct_kind(pns) == ZO_RULE_const_object) {
        return true;
    }
    for (size_t i = 0; i < zo_parse_node_struct_num_nodes(pns); ++i) {
        if (!nodes_in_chunks(pns->nodes[i], chunks, why)) {
            return false;
        }
    }
    return true;
}

// ---- Running the parser ----

bool starts_with(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

qstr source_name() { return qstr_from_str("test.py"); }

std::string exc_text(zo_obj_t exc) {
    auto *e = ZO_OBJ_TO_PTR<zo_obj_exception_t>(exc);
    std::string r = qstr_str(e->base.type->name);
    // The message is printed only if the first argument is a string. An exception without
    // arguments gives just its type name, so the ": " is missing too.
    if (e->args != nullptr && e->args->len > 0 && zo_obj_is_str(e->args->items[0])) {
        zo_obj_t m = e->args->items[0];
        if (zo_obj_is_qstr(m)) {
            r += std::string(": ") + qstr_str(ZO_OBJ_QSTR_VALUE(m));
        } else {
            auto *s = ZO_OBJ_TO_PTR<zo_obj_str_t>(m);
            r += ": " + std::string(reinterpret_cast<const char *>(s->data), s->len);
        }
    }
    size_t n;
    size_t *tb;
    zo_obj_exception_get_traceback(exc, &n, &tb);
    // Traceback entries come in groups of three, beginning with the file name and the line. The
    // first group is printed; an exception without a traceback gets no "@" part.
    if (n >= 3) {
        r += " @" + std::string(qstr_str(tb[0])) + ":" + std::to_string(tb[1]);
    }
    return r;
}

// The tree's dump, or the exception as "Type: message @file:line".
std::string parse(const std::string &src, zo_parse_input_kind_t kind = ZO_PARSE_FILE_INPUT) {
    std::string out;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_lexer_t *lex = zo_lexer_new_from_str_len(source_name(), src.data(), src.size(), 0);
        zo_parse_tree_t tree = zo_parse(lex, kind);
        // The dump is made as a separate string before the tree is cleared; the nodes live in the
        // chunks that the clearing releases.
        out = dump(tree.root);
        std::string why;
        // Runs on each successful parse, so all the tests that compare trees also check where the
        // nodes lie. A failure replaces the tree with "BROKEN ...", which matches no expected
        // result.
        if (!nodes_in_chunks(tree.root, tree.chunk, &why)) {
            out = "BROKEN " + why;
        }
        zo_parse_tree_clear(&tree);
        EXPECT_EQ(tree.chunk, nullptr);
        // Needed on the normal path only. When something raises, the jump has already removed the
        // handler and control arrives in the else branch.
        nlr_pop();
    } else {
        out = exc_text(static_cast<zo_obj_t>(nlr.ret_val));
    }
    return out;
}

// A statement's right-hand side alone: the tree of "x = EXPR" less the assignment.
std::string rhs(const std::string &expr) {
    std::string t = parse("x = " + expr + "\n");
    const std::string head = "(expr_stmt x ";
    if (t.compare(0, head.size(), head) != 0) {
        // An error or a tree of another shape comes back whole, so the caller's mismatch shows
        // what happened.
        return t;
    }
    // Cuts the head and the closing parenthesis: "(expr_stmt x 7)" has 15 characters and the head
    // 13, so one character, "7", is left.
    return t.substr(head.size(), t.size() - head.size() - 1);
}

// ---- The CPython oracle ----

// Runs python3 over the sources (NUL-separated on stdin) with the script, which prints one
// answer line per source.
std::vector<std::string> ask_python(const char *script, const std::vector<std::string> &sources) {
    // mkstemp writes the unique name into this array, so it must be writable and not a pointer to
    // a literal.
    char in_path[] = "/tmp/tessra_parse_oracle_XXXXXX";
    int fd = mkstemp(in_path);
    EXPECT_GE(fd, 0);
    FILE *in = fdopen(fd, "w");
    for (const std::string &s : sources) {
        fwrite(s.data(), 1, s.size(), in);
        // Sources contain newlines, so a NUL ends each one. The scripts split on NUL and drop the
        // empty piece after the last one.
        fputc(0, in);
    }
    // Closing flushes the data; python3, started below, reads the file by name and would otherwise
    // find it incomplete.
    fclose(in);
    char py_path[] = "/tmp/tessra_parse_script_XXXXXX";
    fd = mkstemp(py_path);
    FILE *py = fdopen(fd, "w");
    fputs(script, py);
    fclose(py);
    std::string cmd = std::string("/usr/bin/python3 ") + py_path + " < " + in_path;
    FILE *out = popen(cmd.c_str(), "r");
    std::vector<std::string> answers;
    char buf[8192];
    // One answer is one line and has to fit the buffer with its newline; a longer one would be
    // read in pieces and shift the answers after it.
    while (out != nullptr && fgets(buf, sizeof(buf), out) != nullptr) {
        std::string line = buf;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        answers.push_back(line);
    }
    int status = out != nullptr ? pclose(out) : -1;
    unlink(in_path);
    unlink(py_path);
    EXPECT_EQ(status, 0) << "the CPython oracle did not run";
    // Makes the result as long as sources whatever python3 printed, so callers can index it by
    // source number. Answers that did not arrive are empty strings, which fail the comparison.
    answers.resize(sources.size());
    return answers;
}

// ---- Fixture ----

using ParseTest = vm_test<256 * 1024>;

struct tree_case_t {
    const char *src;
    const char *tree;
};

// Runs the cases through parse and names the source of a mismatch, since the table index alone
// would say little. The checks do not stop at the first failure, so one run shows the others too.
void check_trees(const tree_case_t *cases, size_t n, zo_parse_input_kind_t kind = ZO_PARSE_FILE_INPUT) {
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(parse(cases[i].src, kind), cases[i].tree) << "source: " << cases[i].src;
    }
}

// ---- Constant folding ----

TEST_F(ParseTest, FoldsConstantExpressions) {
    // Operators are worked out as Python binds them. In ~5 | 8 ^ 3 & 6, 3 & 6 is 2, 8 ^ 2 is 10
    // and -6 | 10 is -6. In the mixed sum, 7 // 2 is 3 and 7 % -3 is -2, so 3 + 2 + 16 - 16 gives
    // 5. A result above 1073741823 no longer fits a leaf and becomes a "#" constant object.
    const tree_case_t cases[] = {
        {"x = 1 + 2 * 3", "(expr_stmt x 7)"},
        {"x = 1 / 0", "(expr_stmt x (term 1 / 0))"}, // raises at run time instead
        {"x = 2 ** 100", "(expr_stmt x #1267650600228229401496703205376)"},
        {"x = 1 / 2", "(expr_stmt x #0.5)"},
        {"x = 2 ** -1", "(expr_stmt x #0.5)"},
        {"x = -2 ** 2", "(expr_stmt x -4)"},
        {"x = ~5 | 8 ^ 3 & 6", "(expr_stmt x -6)"},
        {"x = 7 // 2 - 7 % -3 + (1 << 4) - (64 >> 2)", "(expr_stmt x 5)"},
        {"x = 1.5 * 2", "(expr_stmt x #3.0)"},
        {"x = -1.5", "(expr_stmt x #-1.5)"},
        {"x = ~1.5", "(expr_stmt x (factor_2 ~ #1.5))"},
        {"x = 1 + 2j", "(expr_stmt x (arith_expr 1 + #<complex>))"},
        {"x = (-8) ** 0.5", "(expr_stmt x (power -8 #0.5))"}, // complex result
        {"x = 1 << -1", "(expr_stmt x (shift_expr 1 << -1))"},
        {"x = 2 ** 10 ** 7", "(expr_stmt x (power 2 10000000))"}, // too big to fold
        {"x = 1 << 100000", "(expr_stmt x (shift_expr 1 << 100000))"},
        {"x = 1 + a * 2", "(expr_stmt x (arith_expr 1 + (term a * 2)))"},
        {"x = 'a' + 'b'", "(expr_stmt x (arith_expr 'a' + 'b'))"},
        {"x = 1 @ 2", "(expr_stmt x (term 1 @ 2))"},
        {"x = 1073741823 + 1", "(expr_stmt x #1073741824)"},
        {"x = -1073741824", "(expr_stmt x -1073741824)"},
        {"x = True or f()", "(expr_stmt x True)"},
        {"x = False or x or y", "(expr_stmt x (or_test x y))"},
        {"x = a or 1 or b", "(expr_stmt x (or_test a 1))"},
        {"x = a and 0 and b", "(expr_stmt x (and_test a 0))"},
        {"x = 1 and a", "(expr_stmt x a)"},
        {"x = 0 or None", "(expr_stmt x None)"},
        {"x = not True", "(expr_stmt x False)"},
        {"x = not ()", "(expr_stmt x True)"},
        {"x = not a", "(expr_stmt x (not_test_2 a))"},
        {"x = errno.ENOENT", "(expr_stmt x 2)"},
        {"x = errno.errorcode", "(expr_stmt x (atom_expr_normal errno (trailer_period errorcode)))"},
        {"x = errno.NOPE", "(expr_stmt x (atom_expr_normal errno (trailer_period NOPE)))"},
    };
    // For and/or, constants that cannot decide the result are dropped and one that does ends the
    // chain: "a or 1 or b" keeps a and 1, since b can never be reached. Operations that would
    // raise, grow too large or give a complex number stay as nodes, so the program meets them at
    // run time.
    check_trees(cases, std::size(cases));
}

TEST_F(ParseTest, FoldedIntegersMatchCPython) {
    // Each expression folds to CPython's value, or stays unfolded where CPython raises or
    // the result is beyond the folding cap.
    std::vector<std::string> exprs = {
        "7 // -2", "-7 // 2", "7 % -3", "-7 % 3", "2 ** 62", "-(2 ** 64)", "~(2 ** 70)", "(1 << 200) >> 190",
        "(2 ** 80) // 3 % 1000", "(2 ** 90) & (2 ** 91 - 1)", "(2 ** 90) | 5", "-(2**40) ^ 12345",
        "1073741823 * 1073741823", "-1073741824 - 1", "0 ** 0", "10 ** 20 // 10 ** 19", "1 // 0", "5 % 0",
        "3 * (2 ** 2000)", "2 ** 2040", "1 >> 1000", "-1 >> 1000", "(-5) ** 3", "0x7fffffff + 0o17 - 0b101",
    };
    // A fixed seed gives the same 150 expressions on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    const char *ops[] = {"+", "-", "*", "//", "%", "&", "|", "^", "<<", ">>", "**"};
    for (int i = 0; i < 150; ++i) {
        // The starting value lies between -1000 and 999.
        std::string e = std::to_string(static_cast<int>(rng() % 2000) - 1000);
        for (int k = 0; k < 3; ++k) {
            const char *op = ops[rng() % std::size(ops)];
            // Operators beginning with *, < or > get operands from -5 to 34, the others from -20
            // to 19. The few negative values also try shifts by a negative count, which raise in
            // CPython.
            int operand = static_cast<int>(rng() % 40) - (op[0] == '*' || op[0] == '<' || op[0] == '>' ? 5 : 20);
            // Both sides are put in parentheses, so the three steps apply from left to right
            // whatever the operators, and a negative operand cannot bind to its neighbour
            // differently.
            e = "(" + e + ") " + op + " (" + std::to_string(operand) + ")";
        }
        exprs.push_back(e);
    }
    const char *script =
        "import sys\n"
        "for src in sys.stdin.read().split('\\0')[:-1]:\n"
        "    try:\n"
        "        v = eval(src)\n"
        "        print(v if isinstance(v, int) else 'unfolded')\n"
        "    except Exception:\n"
        "        print('unfolded')\n";
    // All expressions go to one python3 process, so answer i belongs to expression i.
    std::vector<std::string> want = ask_python(script, exprs);
    for (size_t i = 0; i < exprs.size(); ++i) {
        std::string got = rhs(exprs[i]);
        if (got.size() > 1 && got[0] == '#') {
            // Large values are printed as "#123" and small ones as "123"; without the mark both
            // compare with CPython's plain digits.
            got = got.substr(1);
        }
        // An integer's text has no parenthesis, so one found here means an operator node was left
        // in the tree.
        if (got.find('(') != std::string::npos) {
            got = "unfolded";
        }
        // The cap on folded integers lies between these sizes (in decimal digits): smaller
        // results must fold, larger ones must not, those between may go either way.
        if (want[i].size() > 630) {
            EXPECT_EQ(got, "unfolded") << "expression: " << exprs[i];
        } else if (want[i].size() <= 540 || got != "unfolded") {
            // Reached for short results, which must have been folded, and for middle-sized ones
            // that were folded. A folded value has to be right in either case; just the choice not
            // to fold is free.
            EXPECT_EQ(got, want[i]) << "expression: " << exprs[i];
        }
    }
}

TEST_F(ParseTest, NumberLiterals) {
    const tree_case_t cases[] = {
        {"x = 00", "(expr_stmt x 0)"},
        {"x = 0x_1f", "(expr_stmt x 31)"},
        {"x = 1__0", "(expr_stmt x 10)"},
        {"x = 12345678901234567890", "(expr_stmt x #12345678901234567890)"},
        {"x = 1e50", "(expr_stmt x #inf)"}, // single precision
        {"x = 0e10", "(expr_stmt x #0.0)"},
        {"x = 1e-50", "(expr_stmt x #0.0)"},
        {"x = 2.5e3", "(expr_stmt x #2500.0)"},
        {"x = 012", "SyntaxError: invalid syntax for integer with base 0 @test.py:1"},
        {"x = 1\ny = 0b2", "SyntaxError: invalid syntax for integer with base 2 @test.py:2"},
        {"x = 1e", "SyntaxError: invalid syntax for number @test.py:1"},
    };
    check_trees(cases, std::size(cases));
}

// ---- Constants, tuples and parentheses ----

TEST_F(ParseTest, ConstDeclarations) {
    // A const name is replaced by its value in the lines after it: X + 1 becomes 6, and even X.a =
    // X turns into 1.a = 1. A name starting with an underscore loses its assignment and leaves
    // pass_stmt, while other names are still stored. A function parameter named X keeps its name,
    // though uses in the body are replaced. An error is reported at the line where the statement
    // starts, so the four-line source gives 3, not 4.
    const tree_case_t cases[] = {
        {"X = const(5)\ny = X + 1", "(file_input_2 (expr_stmt X 5) (expr_stmt y 6))"},
        {"_X = const(5)\ny = _X", "(file_input_2 (pass_stmt) (expr_stmt y 5))"},
        {"X = const(2 ** 40)\ny = X", "(file_input_2 (expr_stmt X #1099511627776) (expr_stmt y #1099511627776))"},
        {"_S = const('abc')\n_N = const(None)\ny = (_S, _N)", "(file_input_2 (pass_stmt) (pass_stmt) (expr_stmt y #('abc', None)))"},
        {"X = const(1)\nX.a = X", "(file_input_2 (expr_stmt X 1) (expr_stmt (atom_expr_normal 1 (trailer_period a)) 1))"},
        {"X = const(1)\ndef f(X): return X", "(file_input_2 (expr_stmt X 1) (funcdef f X - (return_stmt 1) -))"},
        {"X = const(f())", "SyntaxError: not a constant @test.py:1"},
        {"x = 1\n\nX = const(\n  a)", "SyntaxError: not a constant @test.py:3"},
        {"X = const()", "SyntaxError: not a constant @test.py:1"},
        {"x = y = const(1)", "(expr_stmt x (expr_stmt_assign_list y (atom_expr_normal const (trailer_paren 1))))"},
    };
    check_trees(cases, std::size(cases));
}

TEST_F(ParseTest, TuplesAndParentheses) {
    // A tuple whose items are all constants becomes one constant object, nested tuples included;
    // one name among the items keeps the whole tuple as nodes. Lists, sets and dicts keep their
    // nodes even with constant items, because they are mutable and must be built anew when the
    // code runs. An empty tuple on its own stays atom_paren, and parentheses around a single
    // expression leave no node. [1] and [1,] give different trees although both mean a one-item
    // list.
    const tree_case_t cases[] = {
        {"x = (1, 2)", "(expr_stmt x #(1, 2))"},
        {"x = 1, 2", "(expr_stmt x #(1, 2))"},
        {"x = (1,)", "(expr_stmt x #(1,))"},
        {"x = 1,", "(expr_stmt x #(1,))"},
        {"x = (1, 2,)", "(expr_stmt x #(1, 2))"},
        {"x = ()", "(expr_stmt x (atom_paren -))"},
        {"x = ((), 'a', ..., True, 1.5)", "(expr_stmt x #((), 'a', ..., True, 1.5))"},
        {"x = ((1, 2), (3,))", "(expr_stmt x #((1, 2), (3,)))"},
        {"x = (a, 1)", "(expr_stmt x (atom_paren (testlist_comp a 1)))"},
        {"x = (a,)", "(expr_stmt x (atom_paren (testlist_comp a)))"},
        {"x = (a, b, c)", "(expr_stmt x (atom_paren (testlist_comp a b c)))"},
        {"x = (a)", "(expr_stmt x a)"},
        {"x = ((a))", "(expr_stmt x a)"},
        {"x = (yield)", "(expr_stmt x (yield_expr -))"},
        {"x = (*a, b)", "(expr_stmt x (atom_paren (testlist_comp (star_expr a) b)))"},
        {"x = [1, 2]", "(expr_stmt x (atom_bracket (testlist_comp 1 2)))"},
        {"x = [1]", "(expr_stmt x (atom_bracket 1))"},
        {"x = [1,]", "(expr_stmt x (atom_bracket (testlist_comp 1)))"},
        {"x = []", "(expr_stmt x (atom_bracket -))"},
        {"x = {1: 2, 3: 4}", "(expr_stmt x (atom_brace (dictorsetmaker (dictorsetmaker_item 1 2) "
                             "(dictorsetmaker_list (dictorsetmaker_item 3 4)))))"},
        {"x = {1, 2}", "(expr_stmt x (atom_brace (dictorsetmaker 1 (dictorsetmaker_list 2))))"},
        {"x = {}", "(expr_stmt x (atom_brace -))"},
        {"x[1, 2]", "(expr_stmt (atom_expr_normal x (trailer_bracket #(1, 2))) -)"},
        {"x[1:2, ::3]", "(expr_stmt (atom_expr_normal x (trailer_bracket (subscriptlist (subscript_2 1 "
                        "(subscript_3 2)) (subscript_3 (subscript_3c 3))))) -)"},
        {"a, b = 1, 2", "(expr_stmt (testlist_star_expr a b) #(1, 2))"},
        {"for i in 1, 2: pass", "(for_stmt i #(1, 2) (pass_stmt) -)"},
        {"return 1, 'a'", "(return_stmt #(1, 'a'))"},
    };
    check_trees(cases, std::size(cases));
}

TEST_F(ParseTest, LoneConstantStatements) {
    // A constant alone has no effect in a file, so it shrinks to pass_stmt, doc strings included.
    // The bare name x stays, since reading a name can raise. The empty source is valid file input
    // and gives an empty file_input.
    const tree_case_t file_cases[] = {
        {"\"\"\"A long module doc string\"\"\"\nx", "(file_input_2 (pass_stmt) (expr_stmt x -))"},
        {"1\nNone\n...\n(1, 2)\nb'x'\n-1.5", "(file_input_2 (pass_stmt) (pass_stmt) (pass_stmt) (pass_stmt) (pass_stmt) (pass_stmt))"},
        {"def f():\n    'doc'\n    return", "(funcdef f - - (suite_block_stmts (pass_stmt) (return_stmt -)) -)"},
        {"x", "(expr_stmt x -)"},
        {"", "(file_input -)"},
        {"\n\nx\n", "(file_input_2 NEWLINE (expr_stmt x -))"},
    };
    check_trees(file_cases, std::size(file_cases));
    // The REPL shows the value of a constant statement, so it stays.
    const tree_case_t single_cases[] = {
        {"'doc'\n", "(expr_stmt 'doc' -)"},
        {"1 + 1\n", "(expr_stmt 2 -)"},
        {"\n", "NEWLINE"},
        {"if x:\n  y\n\n", "(if_stmt x (expr_stmt y -) - -)"},
    };
    check_trees(single_cases, std::size(single_cases), ZO_PARSE_SINGLE_INPUT);
    // Evaluation input accepts one expression or an unparenthesised tuple; folding applies here as
    // well, so 1 + 2 is already 3 in the tree.
    const tree_case_t eval_cases[] = {
        {"1 + 2", "(eval_input 3 (eval_input_2))"},
        {"a, 1", "(eval_input (testlist a 1) (eval_input_2))"},
    };
    check_trees(eval_cases, std::size(eval_cases), ZO_PARSE_EVAL_INPUT);
}

TEST_F(ParseTest, StringsAndBytes) {
    // Adjacent literals are joined before they reach the tree. A short string is a leaf, while the
    // long one with spaces becomes a "#" object. An f-string turns into a call of format on a
    // plain string: f'a{x!r:>4}b' becomes 'a{!r:>4}b'.format(x), and {b=} puts the text "b=" in
    // front and asks for the repr.
    const tree_case_t cases[] = {
        {"x = 'a' 'b'", "(expr_stmt x 'ab')"},
        {"x = 'a string longer than ten'", "(expr_stmt x #'a string longer than ten')"},
        {"x = '__init__' + 'NotImplementedError'", "(expr_stmt x (arith_expr '__init__' + 'NotImplementedError'))"},
        {"x = b'ab'", "(expr_stmt x #b'ab')"},
        {"x = b''", "(expr_stmt x #b'')"},
        {"x = f'a{x!r:>4}b'", "(expr_stmt x (atom_expr_normal 'a{!r:>4}b' (atom_expr_trailers (trailer_period format) "
                              "(trailer_paren (arglist x)))))"},
        {"x = f'{a}{b=}'", "(expr_stmt x (atom_expr_normal '{}b={!r}' (atom_expr_trailers (trailer_period format) "
                           "(trailer_paren (arglist a b)))))"},
    };
    check_trees(cases, std::size(cases));
}

// ---- Statement and expression shapes ----

TEST_F(ParseTest, StatementAndExpressionShapes) {
    // The trees fix the position of each child, which the code that walks them depends on. A "-"
    // holds the place of an optional part left out: "c as d" gives (import_as_name c d) and a
    // plain e gives (import_as_name e -). Rules with a single child often vanish instead, as with
    // the bare d in "import a.b as c, d".
    const tree_case_t cases[] = {
        {"@d\n@e.f(1)\ndef g(a, *b, c=2, **d) -> int:\n  pass",
         "(decorated (decorators (decorator d -) (decorator (dotted_name e f) (trailer_paren 1))) "
         "(funcdef g (typedargslist a (typedargslist_star (tfpdef b -)) (typedargslist_name c - 2) "
         "(typedargslist_dbl_star d -)) int (pass_stmt) -))"},
        {"class C(B, metaclass=M):\n  x: int = 1",
         "(classdef C (arglist B (argument metaclass M)) (expr_stmt x (annassign int 1)) -)"},
        {"f = lambda a, b=1, *c: a", "(expr_stmt f (lambdef (varargslist a (varargslist_name b 1) "
                                      "(varargslist_star c)) a -))"},
        {"x = [y for y in z if y]", "(expr_stmt x (atom_bracket (testlist_comp y (comp_for y z (comp_if y -) -))))"},
        {"x = {k: v for k, v in d}", "(expr_stmt x (atom_brace (dictorsetmaker (dictorsetmaker_item k v) "
                                     "(comp_for (exprlist k v) d - -))))"},
        {"f(x for x in y)", "(expr_stmt (atom_expr_normal f (trailer_paren (argument x (comp_for x y - -)))) -)"},
        {"x = a if b else c", "(expr_stmt x (test_if_expr a (test_if_else b c)))"},
        {"x = a < b <= c not in d is not e", "(expr_stmt x (comparison a < b <= c (comp_op_not_in) d "
                                             "(comp_op_is (comp_op_is_not)) e))"},
        {"x += 1", "(expr_stmt x (expr_stmt_augassign += 1))"},
        {"x = y = 1", "(expr_stmt x (expr_stmt_assign_list y 1))"},
        {"if (n := f()): pass", "(if_stmt (namedexpr_test n (atom_expr_normal f (trailer_paren -))) (pass_stmt) - -)"},
        {"from ..a.b import (c as d, e,)", "(import_from (import_from_2b (one_or_more_period_or_ellipsis . .) "
                                           "(dotted_name a b)) (import_as_names (import_as_name c d) (import_as_name e -)))"},
        {"import a.b as c, d", "(import_name (dotted_as_names (dotted_as_name (dotted_name a b) c) d))"},
        {"try:\n  x\nexcept E as e:\n  y\nelse:\n  z\nfinally:\n  w",
         "(try_stmt (expr_stmt x -) (try_stmt_except_and_more (try_stmt_except (try_stmt_as_name E e) (expr_stmt y -)) "
         "(expr_stmt z -) (try_stmt_finally (expr_stmt w -))))"},
        {"with a as b, c: pass", "(with_stmt (with_stmt_list (with_item a b) c) (pass_stmt))"},
        {"async def f():\n  await g()", "(async_stmt (funcdef f - - (expr_stmt (atom_expr_await g (trailer_paren -)) -) -))"},
        {"while x: break\nelse: continue", "(while_stmt x (break_stmt) (continue_stmt))"},
        {"del a, b[0]; global g; nonlocal n", "(simple_stmt_2 (del_stmt (exprlist a (atom_expr_normal b "
                                              "(trailer_bracket 0)))) (global_stmt g) (nonlocal_stmt n))"},
        {"assert x, 'm'", "(assert_stmt x 'm')"},
        {"raise E from c", "(raise_stmt (raise_stmt_arg E c))"},
        {"x = yield from g", "(expr_stmt x (yield_expr (yield_arg_from g)))"},
        {"f(*a, **k, x=1)", "(expr_stmt (atom_expr_normal f (trailer_paren (arglist (arglist_star a) "
                            "(arglist_dbl_star k) (argument x 1)))) -)"},
        {"x = [*a, *b]", "(expr_stmt x (atom_bracket (testlist_comp (star_expr a) (star_expr b))))"},
    };
    check_trees(cases, std::size(cases));
}

// ---- Errors ----

TEST_F(ParseTest, ErrorsNameTheKindAndLine) {
    const tree_case_t cases[] = {
        {"x = 1\n  y = 2\n", "IndentationError: unexpected indent @test.py:2"},
        {"  x = 1\n", "IndentationError: unexpected indent @test.py:1"},
        {"x = 1\ny = 2\n    z = 3\n", "IndentationError: unexpected indent @test.py:3"},
        {"if x:\n    y\n  z\n", "IndentationError: unindent doesn't match any outer indent level @test.py:3"},
        {"x = 1\ny = 2\nz = )\n", "SyntaxError: invalid syntax @test.py:3"},
        {"x = 1 +\n", "SyntaxError: invalid syntax @test.py:1"},
        {"x = (1,\n2\n", "SyntaxError: invalid syntax @test.py:3"},
        {"x = 'abc\n", "SyntaxError: invalid syntax @test.py:1"},
        {"x = $\n", "SyntaxError: invalid syntax @test.py:1"},
        {"if x:\ny\n", "SyntaxError: invalid syntax @test.py:2"},
        {"def f(:\n  pass", "SyntaxError: invalid syntax @test.py:1"},
        // forms this language lacks
        {"match x:\n    case 1:\n        pass\n", "SyntaxError: invalid syntax @test.py:1"},
        {"def f(a, /, b):\n  pass", "SyntaxError: invalid syntax @test.py:1"},
        {"x = {**a}", "SyntaxError: invalid syntax @test.py:1"},
        {"x = {*a, 1}", "SyntaxError: invalid syntax @test.py:1"},
        {"x = a if b", "SyntaxError: invalid syntax @test.py:1"},
        {"print 'x'", "SyntaxError: invalid syntax @test.py:1"},
        // text that is not UTF-8
        {"x = '\xff'", "SyntaxError: invalid syntax @test.py:1"},
        {"\xc3\x28 = 1", "SyntaxError: invalid syntax @test.py:1"},
    };
    check_trees(cases, std::size(cases));
    // The same text can be valid for one kind of input and not for another: an empty source is a
    // valid file but no expression, and an assignment is a statement, which evaluation input does
    // not take.
    EXPECT_EQ(parse("", ZO_PARSE_EVAL_INPUT), "SyntaxError: invalid syntax @test.py:1");
    EXPECT_EQ(parse("x = 1", ZO_PARSE_EVAL_INPUT), "SyntaxError: invalid syntax @test.py:1");
    EXPECT_EQ(parse(")\n", ZO_PARSE_SINGLE_INPUT), "SyntaxError: invalid syntax @test.py:1");
}

TEST_F(ParseTest, AcceptsWhatCPythonAccepts) {
    // Valid and invalid sources; the parser must agree with CPython on which is which.
    std::vector<std::string> sources = {
        "x = 1\n", "def f(a, b=1, *args, c, d=2, **kw):\n    return a\n", "lambda: 0\n", "lambda *, a: a\n",
        "x = [i for i in range(3) for j in range(i) if j]\n", "x = {a: b for a, b in c}\n", "x = {a for a in b}\n",
        "x[1:2:3, ...]\n", "a, *b = c\n", "(a, b), c = d\n", "x = y if z else w\n", "x = not not y\n",
        "class A(B, C):\n    pass\n", "@a.b(c)\nclass D: pass\n", "try:\n    pass\nfinally:\n    pass\n",
        "try:\n    pass\nexcept:\n    pass\n", "with a, b as c: pass\n", "async def f():\n    async with a: pass\n",
        "async def f():\n    async for x in y: pass\n", "x = -+~1\n", "x = a.b.c(d)[e](f=g)\n", "if a:\n    pass\nelif b:\n    pass\nelse:\n    pass\n",
        "from . import a\n", "from ... import b\n", "from .a import *\n", "import a, b.c as d\n", "x = (yield)\n",
        "def g():\n    yield from x\n", "x: int\n", "x: int = 1\n", "assert a, b\n", "raise\n", "x = 1; y = 2;\n",
        "print(*a, **b)\n", "f(a for a in b)\n", "x = [*a]\n", "x = 1 if 2 else 3 if 4 else 5\n", "x = a @ b\n",
        "global a, b\n", "x = (a := 1)\n", "while 1:\n    break\nelse:\n    pass\n", "for x, in y: pass\n",
        // invalid
        "x = = 1\n", "def f(:\n", "x = (1, 2\n", "class:\n    pass\n", "if x\n    pass\n", "x = 1 +\n",
        "f(**)\n", "import\n", "from x import\n", "x = [1, 2,, 3]\n", "lambda x y: 0\n", "x = 5 5\n",
        "for in x: pass\n", "try:\n    pass\n", "else:\n    pass\n", "x = {1: }\n", "a.1\n", "x = (,)\n",
    };
    // ast.parse checks the grammar and does not compile, so sources such as "x = (yield)" outside
    // a function count as valid. That matches what the parser alone can decide.
    const char *script =
        "import sys, ast\n"
        "for src in sys.stdin.read().split('\\0')[:-1]:\n"
        "    try:\n"
        "        ast.parse(src)\n"
        "        print('ok')\n"
        "    except SyntaxError:\n"
        "        print('SyntaxError')\n";
    std::vector<std::string> want = ask_python(script, sources);
    for (size_t i = 0; i < sources.size(); ++i) {
        std::string got = parse(sources[i]);
        // In CPython IndentationError is a subclass of SyntaxError, so the script answers
        // "SyntaxError" for both; the parser's two names are joined here in the same way.
        got = got.compare(0, 11, "SyntaxError") == 0 || got.compare(0, 16, "IndentationError") == 0 ? "SyntaxError" : "ok";
        EXPECT_EQ(got, want[i]) << "source: " << sources[i];
    }
}

// ---- Limits ----

TEST_F(ParseTest, DeepNestingIsAnOrderlyError) {
    const std::string text = "maximum recursion depth exceeded";
    // Covers brackets, prefix operators, lambdas, calls, subscripts and the conditional
    // expression, because they recurse through different grammar rules.
    for (const char *open : {"(", "[", "{", "-", "not ", "lambda: ", "f(", "a[", "x if y else ("}) {
        std::string src = "x = ";
        for (int i = 0; i < 10000; ++i) {
            src += open;
        }
        // The openings are never closed, so the source is also a syntax error. Getting
        // RuntimeError shows that the depth limit stopped the parse before the end of the text was
        // reached.
        src += "1";
        std::string got = parse(src);
        EXPECT_EQ(got.compare(0, 12, "RuntimeError"), 0) << "opening with " << open << ": " << got.substr(0, 200);
        EXPECT_NE(got.find(text), std::string::npos) << got.substr(0, 200);
    }
    std::string blocks;
    for (int i = 0; i < 2000; ++i) {
        // Block i is indented by i spaces, so each "if" is the body of the one before it. That
        // nests indentation levels as well as rules.
        blocks += std::string(static_cast<size_t>(i), ' ') + "if x:\n";
    }
    blocks += std::string(2000, ' ') + "pass\n";
    std::string got = parse(blocks);
    // Several limits lie close together here, and which one is met first is left open. What
    // matters is that the parse ends in one of these exceptions.
    EXPECT_TRUE(got.compare(0, 12, "RuntimeError") == 0 || got.compare(0, 11, "MemoryError") == 0 ||
                got.compare(0, 16, "IndentationError") == 0)
        << got.substr(0, 200);
    // Nesting of ordinary depth parses.
    std::string ok = "x = " + std::string(100, '(') + "a" + std::string(100, ')');
    EXPECT_EQ(parse(ok), "(expr_stmt x a)");
    std::string list = "x = " + std::string(60, '[') + std::string(60, ']');
    EXPECT_TRUE(starts_with(parse(list), "(expr_stmt x (atom_bracket (atom_bracket"));
}

TEST_F(ParseTest, LongFlatInputGrowsTheStacks) {
    std::string src = "x = [";
    // The list is wide and not deep: 3000 items wait on the parser's stacks until the closing
    // bracket, so the stacks must be enlarged without reaching the depth limit.
    for (int i = 0; i < 3000; ++i) {
        src += "a" + std::to_string(i % 7) + ", ";
    }
    src += "]\n";
    for (int i = 0; i < 300; ++i) {
        src += "y = y + " + std::to_string(i) + "\n";
    }
    std::string got = parse(src);
    ASSERT_TRUE(starts_with(got, "(file_input_2 (expr_stmt x (atom_bracket (testlist_comp a0 a1")) << got.substr(0, 100);
    // The last statement, with 299, has to be there, followed directly by the end of the file
    // node; a loss while growing would show at the end.
    EXPECT_NE(got.find("(expr_stmt y (arith_expr y + 299)))"), std::string::npos);
}

TEST_F(ParseTest, ExhaustedHeapRaisesMemoryError) {
    // A heap too small for the tree, and no port memory to grow it: the parse must end in
    // MemoryError, never a crash.
    gc_deinit();
    // Static, so the memory outlives the test body: the collector keeps using it after gc_init,
    // until it is set up again.
    alignas(16) static byte small_heap[6 * 1024];
    gc_init(small_heap, small_heap + sizeof(small_heap));
    port_heap_init();
    std::vector<void *> hogs;
    // Takes port memory piece by piece until the collector could add no more than 256 bytes at a
    // time. Otherwise it would grow beyond the 6 KB and the parse would succeed. The limit of 64
    // pieces ends the loop if the figure stops falling.
    for (size_t avail; hogs.size() < 64 && (avail = gc_get_max_new_split()) > 256;) {
        void *h = port_malloc(avail - 128, false);
        if (h == nullptr) {
            break;
        }
        hogs.push_back(h);
    }
    std::string src;
    for (int i = 0; i < 400; ++i) {
        // Each line needs nodes, a string too long for a leaf and a large integer, so 400 of them
        // go far beyond the heap.
        src += "x" + std::to_string(i) + " = (a, 'a long string " + std::to_string(i) + "', 2 ** 99)\n";
    }
    std::string got = parse(src);
    EXPECT_TRUE(starts_with(got, "MemoryError")) << got.substr(0, 200);
    // This succeeds only if the failed parse gave its memory back or left it for the collector to
    // reclaim.
    EXPECT_EQ(parse("x = 1 + 2"), "(expr_stmt x 3)"); // and the heap is usable afterwards

    // No room even for the parser's stacks.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_lexer_t *lex = zo_lexer_new_from_str_len(source_name(), "x\n", 2, 0);
        // Locked after the lexer is made, since creating the lexer needs the heap too. From here
        // on the parser's first allocation fails.
        gc_lock();
        zo_parse(lex, ZO_PARSE_FILE_INPUT);
        nlr_pop();
        // Reached only if zo_parse returned, as a raise jumps to the else branch.
        ADD_FAILURE() << "parsed with a locked heap";
    } else {
        // with the heap locked even the message cannot be made: the bare MemoryError stands in
        EXPECT_TRUE(starts_with(exc_text(static_cast<zo_obj_t>(nlr.ret_val)), "MemoryError"));
    }
    // The raise skipped whatever followed it, so the lock is still held; it is released here,
    // where both paths meet.
    gc_unlock();
    for (void *h : hogs) {
        port_free(h);
    }
}

// ---- Lexer ownership and helpers ----

int closes;

// Hands out one byte per call and moves the caller's position, to which data points. At the
// terminating zero it returns -1 and does not advance, so further calls keep reporting the end.
zo_uint_t read_from_string(void *data) {
    const char **p = static_cast<const char **>(data);
    if (**p == '\0') {
        return static_cast<zo_uint_t>(-1);
    }
    // The cast to byte keeps values from 128 up positive. Where char is signed, 0xff would
    // otherwise widen to -1 and look like the end of the input.
    return static_cast<byte>(*(*p)++);
}

void count_close(void *) { ++closes; }

// Parses src from a reader that counts its closes; returns the count.
int closes_after_parse(const char *src) {
    closes = 0;
    // The reader keeps the address of pos, so pos must live until the parser has finished with the
    // lexer; both stay within this function.
    const char *pos = src;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_reader_t reader = {&pos, read_from_string, count_close};
        // The lexer is handed straight to zo_parse and is not freed here. The count is what
        // matters, so an exception is ignored and no else branch is needed.
        zo_parse_tree_t tree = zo_parse(zo_lexer_new(source_name(), reader), ZO_PARSE_FILE_INPUT);
        zo_parse_tree_clear(&tree);
        nlr_pop();
    }
    return closes;
}

TEST_F(ParseTest, TheLexerIsFreedOnEveryPath) {
    // The sources end the parse in different ways: success, a syntax error, a failed const, a bad
    // number, and nesting that still succeeds. A count of 0 would mean a lost lexer, and 2 one
    // freed twice.
    for (const char *src : {"x = 1\n", "x = )\n", "X = const(f())\n", "x = 012\n", "x = (((((((((((((((1)))))))))))))))\n"}) {
        EXPECT_EQ(closes_after_parse(src), 1) << "source: " << src;
        // No clean-up callback may stay registered after a parse, or a later exception would run
        // it for a lexer that is already gone.
        EXPECT_EQ(ZO_STATE_THREAD(nlr_jump_callback_top), nullptr);
    }
}

TEST_F(ParseTest, NodeHelpers) {
    nlr_buf_t nlr;
    ASSERT_EQ(nlr_push(&nlr), 0u);
    // The array's size includes the terminating zero, which is why the length passed below is one
    // less.
    const char src[] = "a, b, c\nd\n";
    zo_parse_tree_t tree = zo_parse(zo_lexer_new_from_str_len(source_name(), src, sizeof(src) - 1, 0), ZO_PARSE_FILE_INPUT);
    zo_parse_node_t *stmts;
    ASSERT_EQ(zo_parse_node_extract_list(&tree.root, ZO_RULE_file_input_2, &stmts), 2u);
    zo_parse_node_t tuple = zo_parse_node_struct(stmts[0])->nodes[0];
    zo_parse_node_t *items;
    EXPECT_EQ(zo_parse_node_extract_list(&tuple, ZO_RULE_testlist_star_expr, &items), 3u);
    zo_parse_node_t d = zo_parse_node_struct(stmts[1])->nodes[0];
    // A lone d is not wrapped in a list rule. The helper then reports one item and points items at
    // the caller's own variable, so d must stay in place while items is used.
    EXPECT_EQ(zo_parse_node_extract_list(&d, ZO_RULE_testlist_star_expr, &items), 1u);
    EXPECT_EQ(items, &d);
    zo_parse_node_t null = ZO_PARSE_NODE_NULL;
    // A null node counts as an empty list, which lets callers loop over an absent optional part
    // without a test of their own.
    EXPECT_EQ(zo_parse_node_extract_list(&null, ZO_RULE_testlist_star_expr, &items), 0u);
    zo_parse_tree_clear(&tree);

    zo_obj_t o;
    EXPECT_TRUE(zo_parse_node_is_const_false(zo_parse_node_new_small_int(0)));
    EXPECT_TRUE(zo_parse_node_is_const_true(zo_parse_node_new_leaf(ZO_PARSE_NODE_TOKEN, ZO_TOKEN_ELLIPSIS)));
    // An identifier is neither constantly true nor constantly false, since its value is known only
    // at run time; this must hold for both helpers.
    EXPECT_FALSE(zo_parse_node_is_const_true(zo_parse_node_new_leaf(ZO_PARSE_NODE_ID, ZO_QSTR_const)));
    EXPECT_FALSE(zo_parse_node_is_const_false(zo_parse_node_new_leaf(ZO_PARSE_NODE_TOKEN, ZO_TOKEN_OP_PLUS)));
    EXPECT_TRUE(zo_parse_node_get_int_maybe(zo_parse_node_new_small_int(-3), &o));
    EXPECT_EQ(o, ZO_OBJ_NEW_SMALL_INT(-3));
    // A string leaf has no integer value, so the result is false, and the object written by the
    // earlier call must not be read as an answer.
    EXPECT_FALSE(zo_parse_node_get_int_maybe(zo_parse_node_new_leaf(ZO_PARSE_NODE_STRING, ZO_QSTR_const), &o));
    nlr_pop();
}

TEST_F(ParseTest, ArbitraryBytesNeverCrash) {
    // Mutations of valid sources: each parse ends in a tree or an orderly exception.
    const std::string seeds[] = {
        "def f(a, *b, c=1):\n    return [x for x in (a, b) if x] or {1: 2}\n",
        "class C(B):\n    X = const(3)\n    def m(self):\n        return f'{self!r:>4}' + b'\\x00'\n",
        "x = (1, 2, (3,)) ; y = -2 ** 10 ** 2 // 3 if not a else lambda: (yield)\n",
        "try:\n  import a.b as c\nexcept (E, F) as e:\n  raise G from e\nfinally:\n  del x[1:2, ...]\n",
    };
    // The fixed seed makes the 1500 mutations the same on each run, and a failure prints the
    // source.
    std::mt19937 rng(7);
    const char alphabet[] = "()[]{}:,.;=+-*/%&|^~<>!@'\"#\\\n\t abcxyz0123456789_jeE";
    for (int iter = 0; iter < 1500; ++iter) {
        // Four seeds and three input kinds take turns at different rates, so the twelve pairings
        // come round every 12 iterations.
        std::string s = seeds[iter % std::size(seeds)];
        int edits = 1 + static_cast<int>(rng() % 6);
        // An erase can empty the string, and the modulo below would then divide by zero, hence the
        // extra condition.
        for (int k = 0; k < edits && !s.empty(); ++k) {
            size_t at = rng() % s.size();
            switch (rng() % 3) {
                case 0:
                    // The subtraction leaves out the terminating zero of the alphabet, so a
                    // mutation does not bring in a NUL byte.
                    s[at] = alphabet[rng() % (sizeof(alphabet) - 1)];
                    break;
                case 1:
                    s.insert(at, 1, alphabet[rng() % (sizeof(alphabet) - 1)]);
                    break;
                default:
                    s.erase(at, 1);
                    break;
            }
        }
        std::string got = parse(s, static_cast<zo_parse_input_kind_t>(iter % 3));
        ASSERT_NE(got.compare(0, 6, "BROKEN"), 0) << s << " -> " << got;
        // A dumped tree begins with "(" or is "-" or NEWLINE; other text must be an exception.
        // MemoryError is not among the accepted kinds, as sources this short have to fit in the
        // heap.
        if (got[0] != '(' && got[0] != '-' && got != "NEWLINE") {
            bool orderly = false;
            for (const char *kind : {"SyntaxError:", "IndentationError:", "RuntimeError:", "NotImplementedError:"}) {
                orderly = orderly || got.compare(0, strlen(kind), kind) == 0;
            }
            EXPECT_TRUE(orderly) << s << " -> " << got;
        }
    }
}

} // namespace

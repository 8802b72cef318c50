// Unit tests of the lexer and the byte readers: token streams checked against CPython's
// tokenize module, f-string rewritings checked by evaluating them in CPython, and the
// indentation, error-token and reader cases CPython cannot judge, by table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/runtime.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

// ---- Token names and texts ----

struct kind_info_t {
    const char *name;
    const char *text; // as written in source, for rebuilding source from tokens
};

const kind_info_t kind_info[] = {
    {"END", ""}, {"INVALID", ""}, {"DEDENT_MISMATCH", ""}, {"LONELY_STRING_OPEN", ""},
    {"MALFORMED_FSTRING", ""}, {"NEWLINE", "\n"}, {"INDENT", ""}, {"DEDENT", ""},
    {"NAME", ""}, {"INTEGER", ""}, {"FLOAT_OR_IMAG", ""}, {"STRING", ""}, {"BYTES", ""},
    {"ELLIPSIS", "..."},
    {"KW_FALSE", "False"}, {"KW_NONE", "None"}, {"KW_TRUE", "True"}, {"KW___DEBUG__", "__debug__"},
    {"KW_AND", "and"}, {"KW_AS", "as"}, {"KW_ASSERT", "assert"}, {"KW_ASYNC", "async"},
    {"KW_AWAIT", "await"}, {"KW_BREAK", "break"}, {"KW_CLASS", "class"}, {"KW_CONTINUE", "continue"},
    {"KW_DEF", "def"}, {"KW_DEL", "del"}, {"KW_ELIF", "elif"}, {"KW_ELSE", "else"},
    {"KW_EXCEPT", "except"}, {"KW_FINALLY", "finally"}, {"KW_FOR", "for"}, {"KW_FROM", "from"},
    {"KW_GLOBAL", "global"}, {"KW_IF", "if"}, {"KW_IMPORT", "import"}, {"KW_IN", "in"},
    {"KW_IS", "is"}, {"KW_LAMBDA", "lambda"}, {"KW_NONLOCAL", "nonlocal"}, {"KW_NOT", "not"},
    {"KW_OR", "or"}, {"KW_PASS", "pass"}, {"KW_RAISE", "raise"}, {"KW_RETURN", "return"},
    {"KW_TRY", "try"}, {"KW_WHILE", "while"}, {"KW_WITH", "with"}, {"KW_YIELD", "yield"},
    {"OP_ASSIGN", ":="}, {"OP_TILDE", "~"},
    {"OP_LESS", "<"}, {"OP_MORE", ">"}, {"OP_DBL_EQUAL", "=="}, {"OP_LESS_EQUAL", "<="},
    {"OP_MORE_EQUAL", ">="}, {"OP_NOT_EQUAL", "!="},
    {"OP_PIPE", "|"}, {"OP_CARET", "^"}, {"OP_AMPERSAND", "&"}, {"OP_DBL_LESS", "<<"},
    {"OP_DBL_MORE", ">>"}, {"OP_PLUS", "+"}, {"OP_MINUS", "-"}, {"OP_STAR", "*"}, {"OP_AT", "@"},
    {"OP_DBL_SLASH", "//"}, {"OP_SLASH", "/"}, {"OP_PERCENT", "%"}, {"OP_DBL_STAR", "**"},
    {"DEL_PIPE_EQUAL", "|="}, {"DEL_CARET_EQUAL", "^="}, {"DEL_AMPERSAND_EQUAL", "&="},
    {"DEL_DBL_LESS_EQUAL", "<<="}, {"DEL_DBL_MORE_EQUAL", ">>="}, {"DEL_PLUS_EQUAL", "+="},
    {"DEL_MINUS_EQUAL", "-="}, {"DEL_STAR_EQUAL", "*="}, {"DEL_AT_EQUAL", "@="},
    {"DEL_DBL_SLASH_EQUAL", "//="}, {"DEL_SLASH_EQUAL", "/="}, {"DEL_PERCENT_EQUAL", "%="},
    {"DEL_DBL_STAR_EQUAL", "**="},
    {"DEL_PAREN_OPEN", "("}, {"DEL_PAREN_CLOSE", ")"}, {"DEL_BRACKET_OPEN", "["},
    {"DEL_BRACKET_CLOSE", "]"}, {"DEL_BRACE_OPEN", "{"}, {"DEL_BRACE_CLOSE", "}"},
    {"DEL_COMMA", ","}, {"DEL_COLON", ":"}, {"DEL_PERIOD", "."}, {"DEL_SEMICOLON", ";"},
    {"DEL_EQUAL", "="}, {"DEL_MINUS_MORE", "->"},
};
static_assert(std::size(kind_info) == ZO_TOKEN_NUMBER_OF, "one entry per token kind");

bool has_text(zo_token_kind_t k) { return k >= ZO_TOKEN_NAME && k <= ZO_TOKEN_BYTES; }
bool is_error(zo_token_kind_t k) { return k >= ZO_TOKEN_INVALID && k <= ZO_TOKEN_MALFORMED_FSTRING; }

// Printable ASCII as it is, everything else (space and backslash too) as \xNN.
std::string esc(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        if (c > 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char b[8];
            snprintf(b, sizeof(b), "\\x%02x", c);
            out += b;
        }
    }
    return out;
}

std::string hex(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        char b[4];
        snprintf(b, sizeof(b), "%02x", c);
        out += b;
    }
    return out;
}

// ---- Running the lexer ----

struct tok_t {
    zo_token_kind_t kind;
    size_t line, column;
    std::string text;
};

// What lexing a text gave: the tokens up to END, or the type of an exception raised.
struct lexed_t {
    std::vector<tok_t> toks;
    const zo_obj_type_t *raised = nullptr;
};

// Bad input must not make the lexer loop: no text needs more tokens than this.
size_t token_budget(size_t len) { return 4 * len + 64; }

lexed_t lex_text(const std::string &src) {
    lexed_t r;
    zo_lexer_t *volatile lex = nullptr;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        lex = zo_lexer_new_from_str_len(ZO_QSTRnull, src.data(), src.size(), 0);
        for (size_t n = 0; n < token_budget(src.size()); ++n) {
            r.toks.push_back({lex->tok_kind, lex->tok_line, lex->tok_column,
                              std::string(lex->vstr.buf, lex->vstr.len)});
            if (lex->tok_kind == ZO_TOKEN_END) {
                break;
            }
            zo_lexer_to_next(lex);
        }
        nlr_pop();
    } else {
        r.raised = static_cast<zo_obj_base_t *>(nlr.ret_val)->type;
    }
    zo_lexer_free(lex);
    return r;
}

// One token a line: KIND LINE:COL [text], as the oracle writes it.
std::string render_with_positions(const std::vector<tok_t> &toks) {
    std::string out;
    for (const tok_t &t : toks) {
        out += kind_info[t.kind].name;
        out += " " + std::to_string(t.line) + ":" + std::to_string(t.column);
        if (has_text(t.kind)) {
            out += " " + esc(t.text);
        }
        out += "\n";
    }
    return out;
}

// Compact: KIND or KIND(text), space separated.
std::string render(const lexed_t &r) {
    if (r.raised != nullptr) {
        return std::string("raised ") + qstr_str(r.raised->name);
    }
    std::string out;
    for (const tok_t &t : r.toks) {
        if (!out.empty()) {
            out += " ";
        }
        out += kind_info[t.kind].name;
        if (has_text(t.kind)) {
            out += "(" + esc(t.text) + ")";
        }
    }
    return out;
}

// Source text CPython can evaluate, rebuilt from the tokens of an expression.
std::string rebuild_source(const std::vector<tok_t> &toks) {
    std::string out;
    for (const tok_t &t : toks) {
        if (t.kind == ZO_TOKEN_NEWLINE || t.kind == ZO_TOKEN_END) {
            continue;
        }
        if (t.kind == ZO_TOKEN_STRING || t.kind == ZO_TOKEN_BYTES) {
            std::string lit = "b'";
            for (unsigned char c : t.text) {
                char b[8];
                snprintf(b, sizeof(b), "\\x%02x", c);
                lit += b;
            }
            lit += "'";
            out += t.kind == ZO_TOKEN_STRING ? "(" + lit + ".decode())" : lit;
        } else if (has_text(t.kind)) {
            out += t.text;
        } else {
            out += kind_info[t.kind].text;
        }
        out += " ";
    }
    return out;
}

// ---- The CPython oracle ----

// Runs tests/unit/lexer_cases/oracle.py over the cases (mode word and bytes) and returns
// its answer for each, lines joined.
std::vector<std::string> ask_oracle(const std::vector<std::pair<std::string, std::string>> &cases) {
    std::string dir = __FILE__;
    dir = dir.substr(0, dir.rfind('/'));
    char in_path[] = "/tmp/tessra_lexer_oracle_XXXXXX";
    int fd = mkstemp(in_path);
    EXPECT_GE(fd, 0);
    FILE *in = fdopen(fd, "w");
    for (const auto &c : cases) {
        fprintf(in, "%s %s\n", c.first.c_str(), hex(c.second).c_str());
    }
    fclose(in);
    std::string cmd = "python3 " + dir + "/lexer_cases/oracle.py < " + in_path;
    FILE *out = popen(cmd.c_str(), "r");
    std::vector<std::string> answers;
    std::string cur;
    char buf[4096];
    while (out != nullptr && fgets(buf, sizeof(buf), out) != nullptr) {
        if (strcmp(buf, "=\n") == 0) {
            answers.push_back(cur);
            cur.clear();
        } else {
            cur += buf;
        }
    }
    int status = out != nullptr ? pclose(out) : -1;
    unlink(in_path);
    EXPECT_EQ(status, 0) << "the CPython oracle did not run: " << cmd;
    EXPECT_EQ(answers.size(), cases.size());
    answers.resize(cases.size());
    return answers;
}

// ---- Fixture: a fresh heap and interpreter state for every test ----

using LexerTest = vm_test<64 * 1024>;

// ---- Token streams against CPython ----

std::string nested_blocks(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) {
        s += std::string(static_cast<size_t>(i) * 2, ' ') + "if x" + std::to_string(i) + ":\n";
    }
    s += std::string(static_cast<size_t>(depth) * 2, ' ') + "pass\n";
    s += "y = 1\n";
    return s;
}

const char *const oracle_sources[] = {
    "x = 1\n",
    "",
    "x",
    "if x:\n    y = 2\n    if z:\n        pass\nelse:\n    w\n",
    "if x:\n    y",
    "def f(a, b=2, *c, **d) -> int:\n    return a\n",
    "class C:\n  def m(self):\n\n\n      return 1\n  x = 2\nz\n",
    "x = (1,\n     2)\n",
    "x = [\n  1, # c\n  2]\ny = {\n}\n",
    "s = ('a'\n     'b'  # joined across lines inside brackets\n     \"c\")\n",
    "'a'\n'b'\n",
    "x = 'a' 'b' b'c' b'd' 'e'\n",
    "x = 1 + \\\n    2\n",
    "if x:\r\n    y\r\nz\r\n",
    "x = 1  # trailing\n\n   # indented comment\n\ny\n# last",
    "s = '''a\nb''' + \"\"\"c\n\n\"\"\"\nt = 1\n",
    "a<b>c==d<=e>=f!=g|h^i&j<<k>>l+m-n*o@p//q/r%s**t+~u\n",
    "a|=1;a^=1;a&=1;a<<=1;a>>=1;a+=1;a-=1;a*=1;a@=1;a//=1;a/=1;a%=1;a**=1\n",
    "(y := f(x))[1:2, ...]\nz.w = {1: 2}; x->y\n",
    "x . y ... z . . w\n",
    "1_000 0x1e3 0X1E3 0b1_01 0B11 0o17 0O7 1e3 1E3 1.5 1. .5 2j 1e-3 1E+5 3.14J 0e10 1e50 00 1_0.0_1e1_0\n",
    "False None True __debug__ and as assert async await break class continue def del elif\n"
    "else except finally for from global if import in is lambda nonlocal not or pass raise\n"
    "return try while with yield\n",
    "_x x1 __init__ Truex nonex None_ if_ _\n",
    "l = ['a', \"b\", '''c''', \"\"\"d\"\"\", r'\\n', b'x', br'\\x', rb'y', u'z', r\"\\\"\"]\n",
    "s = '\\a\\b\\t\\n\\v\\f\\r\\\\\\'\\\"\\x41\\101\\0\\7\\u00e9\\U0001F600\\777\\q'\n",
    "b = b'\\x00\\xff\\101\\u1234\\N\\q' + b'\\x100'\n",
    "s = 'a\\\nb' + '''c\\\nd'''\n",
    "s = '''it's \"quoted\" '' '''\n",
    "\"\"\"doc\"\"\"\ndef f():\n    \"\"\"doc\n    more\"\"\"\n    return\n",
};

TEST_F(LexerTest, TokenStreamsMatchCPythonTokenize) {
    std::vector<std::string> sources(std::begin(oracle_sources), std::end(oracle_sources));
    sources.push_back(nested_blocks(30)); // grows the indentation stack past 10 and 18 levels
    std::vector<std::pair<std::string, std::string>> cases;
    for (const std::string &s : sources) {
        cases.push_back({"tokens", s});
    }
    std::vector<std::string> want = ask_oracle(cases);
    for (size_t i = 0; i < sources.size(); ++i) {
        lexed_t got = lex_text(sources[i]);
        ASSERT_EQ(got.raised, nullptr) << esc(sources[i]);
        EXPECT_EQ(render_with_positions(got.toks), want[i]) << "source: " << esc(sources[i]);
    }
}

// ---- Indentation ----

struct text_case_t {
    const char *src;
    const char *want;
};

TEST_F(LexerTest, Indentation) {
    const text_case_t cases[] = {
        // an indented first line is reported as an unexpected indent
        {"  x\n", "INDENT NEWLINE END"},
        {"\tx = 1\n", "INDENT DEL_EQUAL INTEGER(1) NEWLINE END"},
        // a leading blank line yields NEWLINE first, so the indent comes as its own token
        {"\n\n  x\n", "NEWLINE INDENT NAME(x) NEWLINE DEDENT END"},
        // one tab is eight columns: the same level as eight spaces
        {"if a:\n\tb\n        c\n", "KW_IF NAME(a) DEL_COLON NEWLINE INDENT NAME(b) NEWLINE NAME(c) NEWLINE DEDENT END"},
        {"if a:\n  \tb\n        c\n", "KW_IF NAME(a) DEL_COLON NEWLINE INDENT NAME(b) NEWLINE NAME(c) NEWLINE DEDENT END"},
        // a dedent to a column between two levels
        {"if a:\n    b\n  c\n", "KW_IF NAME(a) DEL_COLON NEWLINE INDENT NAME(b) DEDENT_MISMATCH DEDENT NAME(c) NEWLINE END"},
        {"if a:\n  if b:\n    c\nd\n",
         "KW_IF NAME(a) DEL_COLON NEWLINE INDENT KW_IF NAME(b) DEL_COLON NEWLINE INDENT NAME(c) NEWLINE DEDENT DEDENT "
         "NAME(d) NEWLINE END"},
        // a lone CR is a line end like LF and CR LF
        {"if a:\r    b\rc", "KW_IF NAME(a) DEL_COLON NEWLINE INDENT NAME(b) NEWLINE DEDENT NAME(c) NEWLINE END"},
        {"if a:\r\n    b\r\n\r\nc\r\n", "KW_IF NAME(a) DEL_COLON NEWLINE INDENT NAME(b) NEWLINE DEDENT NAME(c) NEWLINE END"},
        // newlines inside brackets never end the line, however they are indented
        {"f(1,\n2,\n      3)\n", "NAME(f) DEL_PAREN_OPEN INTEGER(1) DEL_COMMA INTEGER(2) DEL_COMMA INTEGER(3) DEL_PAREN_CLOSE NEWLINE END"},
        {"   \n\t\n", "NEWLINE END"},
    };
    for (const text_case_t &c : cases) {
        EXPECT_EQ(render(lex_text(c.src)), c.want) << esc(c.src);
    }
}

TEST_F(LexerTest, TabColumnsAndPositions) {
    lexed_t r = lex_text("if a:\n\tb = 'x'\n  \t\tc\n");
    ASSERT_GE(r.toks.size(), 8u);
    EXPECT_EQ(r.toks[4].kind, ZO_TOKEN_INDENT);
    EXPECT_EQ(r.toks[5].column, 9u); // b after one tab
    EXPECT_EQ(r.toks[7].column, 13u); // 'x' after "\tb = "
    lexed_t deeper = lex_text("if a:\n  \t\tc\n");
    EXPECT_EQ(deeper.toks[5].column, 17u); // two spaces and two tabs: the second tab stop
}

TEST_F(LexerTest, IndentationTooDeepForTheStackIsAnError) {
    std::string src = "if a:\n" + std::string(70000, ' ') + "b\n";
    EXPECT_EQ(render(lex_text(src)), "KW_IF NAME(a) DEL_COLON INVALID NAME(b) NEWLINE END");
}

// ---- Error tokens ----

TEST_F(LexerTest, ErrorTokens) {
    const text_case_t cases[] = {
        {"!", "INVALID NEWLINE END"},
        {"a ! b", "NAME(a) INVALID NAME(b) NEWLINE END"},
        {"a $ ? `", "NAME(a) INVALID INVALID INVALID NEWLINE END"},
        {"a \\ b", "NAME(a) INVALID NAME(b) NEWLINE END"},
        {"a\vb", "NAME(a) INVALID NAME(b) NEWLINE END"},
        // names must be valid UTF-8
        {"\xff", "INVALID NEWLINE END"},
        {"caf\xc3", "INVALID NEWLINE END"},
        {"x\x80y = 1", "INVALID DEL_EQUAL INTEGER(1) NEWLINE END"},
        {"caf\xc3\xa9 = 1", "NAME(caf\\xc3\\xa9) DEL_EQUAL INTEGER(1) NEWLINE END"},
        // literals that never close
        {"'abc", "LONELY_STRING_OPEN"},
        {"x = 'abc\ny = 1\n", "NAME(x) DEL_EQUAL LONELY_STRING_OPEN"},
        {"'''abc\n\n", "LONELY_STRING_OPEN"},
        {"r'\\'", "LONELY_STRING_OPEN"},
        {"'abc\\", "LONELY_STRING_OPEN"},
        // escapes that give no character; the literal still ends where it should
        {"'\\x4' 1", "INVALID INTEGER(1) NEWLINE END"},
        {"'\\xg0'", "INVALID NEWLINE END"},
        {"b'\\x'", "INVALID NEWLINE END"},
        {"'\\u12'", "INVALID NEWLINE END"},
        {"'\\U00110000'", "INVALID NEWLINE END"},
        {"'\\ud800'", "INVALID NEWLINE END"},
        {"b'\\777'", "INVALID NEWLINE END"},
        // bytes literals hold ASCII only; str literals valid UTF-8 only
        {"b'\xc3\xa9'", "INVALID NEWLINE END"},
        {"'\xff'", "INVALID NEWLINE END"},
        {"'\xed\xa0\x80'", "INVALID NEWLINE END"},
    };
    for (const text_case_t &c : cases) {
        lexed_t r = lex_text(c.src);
        std::string got = render(r);
        // after a broken literal the parser stops: only the stream up to it matters
        if (r.raised == nullptr && !r.toks.empty() && strstr(c.want, "LONELY") != nullptr) {
            got = got.substr(0, got.find("LONELY_STRING_OPEN") + strlen("LONELY_STRING_OPEN"));
        }
        EXPECT_EQ(got, c.want) << esc(c.src);
    }
    // NUL bytes: an error token each, in code, in comments and in literals
    EXPECT_EQ(render(lex_text(std::string("a\0b", 3))), "NAME(a) INVALID NAME(b) NEWLINE END");
    EXPECT_EQ(render(lex_text(std::string("a # c\0d\ne", 9))), "NAME(a) INVALID NAME(d) NEWLINE NAME(e) NEWLINE END");
    EXPECT_EQ(render(lex_text(std::string("'a\0b'", 5))).substr(0, 7), "INVALID");
}

TEST_F(LexerTest, UnicodeNameEscapeRaisesNotImplementedError) {
    lexed_t r = lex_text("x = '\\N{DASH}'\n");
    EXPECT_EQ(r.raised, &zo_type_NotImplementedError);
    // raised while making the lexer (first token) as well: the lexer is freed either way
    EXPECT_EQ(lex_text("'\\N{DASH}'").raised, &zo_type_NotImplementedError);
    // in bytes \N is no escape
    EXPECT_EQ(render(lex_text("b'\\N'")), "BYTES(\\x5cN) NEWLINE END");
}

// ---- Literals that CPython's tokenize cannot show (joined, split or unsupported) ----

TEST_F(LexerTest, LiteralForms) {
    const text_case_t cases[] = {
        {"('a'\n'b')", "DEL_PAREN_OPEN STRING(ab) DEL_PAREN_CLOSE NEWLINE END"},
        {"'a' b'c'", "STRING(a) BYTES(c) NEWLINE END"},
        {"b'a' 'c' b'd'", "BYTES(a) STRING(c) BYTES(d) NEWLINE END"},
        {"b'\\u1234'", "BYTES(\\x5cu1234) NEWLINE END"},
        {"b'\\x100'", "BYTES(\\x100) NEWLINE END"},
        // prefixes are lower case only: an upper-case letter is a name
        {"R'x'", "NAME(R) STRING(x) NEWLINE END"},
        {"ur'x'", "NAME(ur) STRING(x) NEWLINE END"},
        // raw: the backslash stays and an escaped quote does not end the literal
        {"r'a\\'b'", "STRING(a\\x5c'b) NEWLINE END"},
        {"rb'\\x'", "BYTES(\\x5cx) NEWLINE END"},
        {"'''a''b'''", "STRING(a''b) NEWLINE END"},
        {"''''''", "STRING() NEWLINE END"},
        {"'\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80' 1",
         "STRING(\\xc3\\xa9\\xe2\\x82\\xac\\xf0\\x9f\\x98\\x80) INTEGER(1) NEWLINE END"},
        {"'' ''", "STRING() NEWLINE END"},
        // numbers: only the text, checked later by the parser
        {"0x1e+3", "INTEGER(0x1e) OP_PLUS INTEGER(3) NEWLINE END"},
        {"1if", "INTEGER(1if) NEWLINE END"},
        {"1__0_", "INTEGER(10) NEWLINE END"},
        {"1..real", "FLOAT_OR_IMAG(1..real) NEWLINE END"},
        {"..", "DEL_PERIOD DEL_PERIOD NEWLINE END"},
    };
    for (const text_case_t &c : cases) {
        EXPECT_EQ(render(lex_text(c.src)), c.want) << esc(c.src);
    }
}

TEST_F(LexerTest, LongTokensGrowTheirBuffer) {
    std::string digits(5000, '7');
    std::string name(300, 'n');
    std::string text(10000, 's');
    EXPECT_EQ(render(lex_text(digits + "e" + digits)), "FLOAT_OR_IMAG(" + digits + "e" + digits + ") NEWLINE END");
    EXPECT_EQ(render(lex_text(name)), "NAME(" + name + ") NEWLINE END");
    EXPECT_EQ(render(lex_text("'" + text + "'")), "STRING(" + text + ") NEWLINE END");
}

TEST_F(LexerTest, DebugNameFollowsTheOptimisationLevel) {
    EXPECT_EQ(render(lex_text("__debug__")), "KW_TRUE NEWLINE END");
    ZO_STATE_VM(zo_optimise_value) = 1;
    EXPECT_EQ(render(lex_text("__debug__")), "KW_FALSE NEWLINE END");
    ZO_STATE_VM(zo_optimise_value) = 0;
}

// ---- F-strings ----

// Each expression is lexed, rebuilt as source from the tokens, and evaluated by CPython
// next to the original: the rewriting must give the same value.
const char *const fstring_exprs[] = {
    "f'a{x}b'",
    "f'{x!r}'",
    "f'{x!s:>5}|'",
    "f'{y:>{w}}'",
    "f'{v:{w}.{p}f}'",
    "f'{{}}{x}{{'",
    "f'{{x}}'",
    "f'{x=}'",
    "f'{x = }'",
    "f'{x=!s}'",
    "f'{y=:>4}'",
    "f'{a!=b}'",
    "f'{a==b}'",
    "f'{d[\"k\"]}'",
    "f\"{d['}']}\"",
    "f'{ {1: 2}[1] }'",
    "f'{(lambda: 1)()}'",
    "f'{[1, 2][0]:^5}'",
    "f'{3.5:.2f}'",
    "f'{x}' f'{y}' 'z'",
    "'a{' f'{x}' '}'",
    "'{}' f'{y}'",
    "f'\\x7b{y}\\x7d'",
    "f'\\n{x}\\t'",
    "rf'\\{y}'",
    "f'{f\"{x}\"}'",
    "f'''{f\"{f'{y}'}\"}'''",
    "f'{f\"{x}\" + f\"{y}\"}' + f'{a}'",
    "f'''{x\n+ \"c\"}''' + f'{y}'",
    "[f'{x}', f'{y}']",
    "f'{x!r:^10}'",
    "f'{y:}'",
    "f'é{x}€'",
    "f\"{'a' if y else 'b'}\"",
    "f'{\"{\"}{y:#x}{y!r:{w}}'",
    "f'{ {\"a\": 1}[\"a\"] }'",
};

TEST_F(LexerTest, FStringRewritingEvaluatesLikeCPython) {
    std::vector<std::pair<std::string, std::string>> cases;
    for (const char *e : fstring_exprs) {
        lexed_t r = lex_text(e);
        ASSERT_EQ(r.raised, nullptr) << e;
        for (const tok_t &t : r.toks) {
            ASSERT_FALSE(is_error(t.kind)) << e << ": " << render(r);
        }
        cases.push_back({"eval", std::string(e) + '\0' + rebuild_source(r.toks)});
    }
    std::vector<std::string> answers = ask_oracle(cases);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(answers[i], "same\n") << fstring_exprs[i];
    }
}

TEST_F(LexerTest, FStringTokens) {
    const text_case_t cases[] = {
        {"f'a{x!r:>4}b'",
         "STRING(a{!r:>4}b) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_OPEN NAME(x) DEL_PAREN_CLOSE DEL_COMMA "
         "DEL_PAREN_CLOSE NEWLINE END"},
        {"f'{a!=b}'",
         "STRING({}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_OPEN NAME(a) OP_NOT_EQUAL NAME(b) "
         "DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        {"f'{x=}'", "STRING(x={!r}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_OPEN NAME(x) DEL_PAREN_CLOSE "
                    "DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        // without fields the call stays: the format method collapses the doubled braces
        {"f'{{}}'", "STRING({{}}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_CLOSE NEWLINE END"},
        {"f'' b'x'", "STRING() DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_CLOSE BYTES(x) NEWLINE END"},
        // a nested f-string's call follows its own string, inside the outer arguments
        {"f'{f\"{x}\"}'",
         "STRING({}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_OPEN STRING({}) DEL_PERIOD NAME(format) "
         "DEL_PAREN_OPEN DEL_PAREN_OPEN NAME(x) DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE DEL_PAREN_CLOSE DEL_COMMA "
         "DEL_PAREN_CLOSE NEWLINE END"},
    };
    for (const text_case_t &c : cases) {
        EXPECT_EQ(render(lex_text(c.src)), c.want) << esc(c.src);
    }
}

TEST_F(LexerTest, MalformedFStringsEndInAnErrorToken) {
    const char *const cases[] = {
        "f'{x", "f'{x'", "f'{x\n", "f'{x'\ny = 1\n", "f'''{x", "f'''{x'''", "f'{'", "f'{}'", "f'{ }'", "f'{!r}'",
        "f'{=}'", "f'{x)}'", "f'{x]}'", "f'{(x}'", "f'{x#}'", "f'{x\\n}'", "f'{x!r'", "f'{\"a}'",
        "f'{x:{y'", "f'{f\"{x\"}'",
    };
    for (const char *src : cases) {
        lexed_t r = lex_text(src);
        ASSERT_EQ(r.raised, nullptr) << src;
        bool error = false;
        for (const tok_t &t : r.toks) {
            error |= is_error(t.kind);
        }
        EXPECT_TRUE(error) << esc(src) << ": " << render(r);
        EXPECT_EQ(r.toks.back().kind, ZO_TOKEN_END) << esc(src); // and the lexer goes on to the end
    }
    EXPECT_EQ(render(lex_text("f'{x'")), "MALFORMED_FSTRING LONELY_STRING_OPEN NEWLINE END");
}

TEST_F(LexerTest, FStringReplayKeepsLinesAndColumns) {
    // the field spans three lines; the replayed tokens stand where the source resumes
    lexed_t r = lex_text("s = f'''{a\n+\nb}''' ; t\nu\n");
    std::vector<std::string> names;
    for (const tok_t &t : r.toks) {
        if (t.kind == ZO_TOKEN_NAME) {
            names.push_back(t.text + "@" + std::to_string(t.line) + ":" + std::to_string(t.column));
        }
    }
    const std::vector<std::string> want = {"s@1:1", "format@3:7", "a@3:7", "b@3:7", "t@3:9", "u@4:1"};
    EXPECT_EQ(names, want);
    // nested f-strings with more source after them
    lexed_t n = lex_text("x = f'{f\"{y}\"}'\nz = 1\n");
    EXPECT_EQ(n.toks.back().kind, ZO_TOKEN_END);
    EXPECT_EQ(n.toks[n.toks.size() - 5].text, "z");
    EXPECT_EQ(n.toks[n.toks.size() - 5].line, 2u);
}

// ---- Robustness ----

// Random texts built from the characters that drive the lexer's states: nothing may
// crash, hang or read past the text; every run ends at END within the token budget.
TEST_F(LexerTest, ArbitraryBytesEndAtEnd) {
    static const char alphabet[] = "'\"{}()[]\\\n\r\t fbrux0.e!#=:ab1_\x80\xc3\xff";
    std::mt19937 rng(12345);
    for (int i = 0; i < 3000; ++i) {
        std::string src;
        size_t len = rng() % 40;
        for (size_t j = 0; j < len; ++j) {
            uint32_t pick = rng() % (sizeof(alphabet) + 1);
            src += pick == sizeof(alphabet) - 1 ? '\0' : pick == sizeof(alphabet) ? 'N' : alphabet[pick];
        }
        lexed_t r = lex_text(src);
        if (r.raised != nullptr) {
            EXPECT_EQ(r.raised, &zo_type_NotImplementedError) << esc(src);
            continue;
        }
        ASSERT_FALSE(r.toks.empty());
        EXPECT_EQ(r.toks.back().kind, ZO_TOKEN_END) << "no end for " << esc(src) << ": " << render(r);
    }
}

// ---- Readers ----

TEST_F(LexerTest, MemoryReader) {
    zo_reader_t reader;
    zo_reader_new_mem(&reader, reinterpret_cast<const byte *>("ab\xff"), 3, 0);
    EXPECT_EQ(reader.readbyte(reader.data), uintptr_t('a'));
    EXPECT_EQ(reader.readbyte(reader.data), uintptr_t('b'));
    EXPECT_EQ(reader.readbyte(reader.data), uintptr_t(0xff)); // a byte, not the end
    EXPECT_EQ(reader.readbyte(reader.data), ZO_READER_EOF);
    EXPECT_EQ(reader.readbyte(reader.data), ZO_READER_EOF);
    reader.close(reader.data);

    // a heap buffer given with its length is freed on close; a read-only one is not
    byte *buf = static_cast<byte *>(m_malloc(100));
    memcpy(buf, "x = 1\n", 6);
    zo_lexer_t *lex = zo_lexer_new_from_str_len(ZO_QSTRnull, reinterpret_cast<char *>(buf), 6, 100);
    EXPECT_EQ(lex->tok_kind, ZO_TOKEN_NAME);
    EXPECT_GT(gc_nbytes(buf), 0u);
    zo_lexer_free(lex);
    EXPECT_EQ(gc_nbytes(buf), 0u);
    static const char rom_text[] = "y";
    zo_lexer_free(zo_lexer_new_from_str_len(ZO_QSTRnull, rom_text, 1, ZO_READER_IS_ROM));
    zo_lexer_free(nullptr);
}

// A file that hands out its text a few bytes at a time and can fail at a given offset.
struct fake_file_t {
    std::string text;
    size_t pos = 0;
    size_t chunk = 7;
    size_t fail_at = SIZE_MAX;
    int closes = 0;
};
fake_file_t *fake_file;

int fake_read(void *file, byte *buf, size_t len) {
    fake_file_t *f = static_cast<fake_file_t *>(file);
    if (f->pos >= f->fail_at) {
        return -5; // EIO
    }
    size_t n = std::min({len, f->chunk, f->text.size() - f->pos});
    memcpy(buf, f->text.data() + f->pos, n);
    f->pos += n;
    return static_cast<int>(n);
}
void fake_close(void *file) { ++static_cast<fake_file_t *>(file)->closes; }
const zo_reader_file_ops_t fake_ops = {fake_read, fake_close};

void *fake_open(qstr filename, const zo_reader_file_ops_t **ops) {
    if (strcmp(qstr_str(filename), "missing.py") == 0) {
        zo_raise_OSError(2);
    }
    *ops = &fake_ops;
    return fake_file;
}

struct hook_guard_t {
    hook_guard_t() { zo_reader_file_open_hook = fake_open; }
    ~hook_guard_t() { zo_reader_file_open_hook = nullptr; }
};

// Lexes a whole file; returns the rendering or "OSError <errno>".
std::string lex_file(const char *name) {
    std::string out;
    zo_lexer_t *volatile lex = nullptr;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        lex = zo_lexer_new_from_file(qstr_from_str(name));
        EXPECT_STREQ(qstr_str(lex->source_name), name);
        size_t n = 0;
        while (lex->tok_kind != ZO_TOKEN_END && ++n < 1000) {
            zo_lexer_to_next(lex);
        }
        out = std::to_string(n) + " tokens";
        nlr_pop();
    } else {
        zo_obj_t exc = ZO_OBJ_FROM_PTR(nlr.ret_val);
        out = std::string(qstr_str(static_cast<zo_obj_base_t *>(nlr.ret_val)->type->name));
        size_t n_args;
        zo_obj_t *args;
        zo_obj_tuple_get(ZO_OBJ_FROM_PTR(zo_obj_exception_get_native(exc)->args), &n_args, &args);
        if (n_args > 0 && zo_obj_is_small_int(args[0])) {
            out += " " + std::to_string(ZO_OBJ_SMALL_INT_VALUE(args[0]));
        }
    }
    zo_lexer_free(lex);
    return out;
}

TEST_F(LexerTest, FileReader) {
    // no file system attached yet
    EXPECT_EQ(lex_file("code.py"), "OSError 19");

    hook_guard_t hook;
    // short reads are not the end of the file: every token arrives
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "x" + std::to_string(i) + " = 'v'\n";
    }
    fake_file_t f;
    f.text = text;
    fake_file = &f;
    EXPECT_EQ(lex_file("code.py"), "160 tokens");
    EXPECT_EQ(f.closes, 1);

    // a read error mid-way is an OSError, not a quietly shorter program; the file is closed
    fake_file_t bad;
    bad.text = text;
    bad.fail_at = 100;
    fake_file = &bad;
    EXPECT_EQ(lex_file("code.py"), "OSError 5");
    EXPECT_EQ(bad.closes, 1);

    EXPECT_EQ(lex_file("missing.py"), "OSError 2");
}

} // namespace

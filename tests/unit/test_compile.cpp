// Unit tests of the compiler and the emitter: the bytes emitted for the encoding edge cases
// (small integers, locals, jumps, line entries, overflow), scope classification, compile
// errors with their texts and lines, and orderly limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py/compile.h"
#include "py/emit.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

using CompileTest = vm_test<1024 * 1024>;

// Compiles short sources without running them and examines the result: opcode bytes, prelude
// fields, constants, line entries or the exception. compile_src guards lexer, parser and compiler
// with one nlr buffer, and code_of splits a code object into its decoded prelude and its opcodes.
// ops_of joins the two for the module or one of its direct children. Most byte checks go through
// contains, so they fix the sequence of interest and leave the code around it free. The expected
// bytes are part of the format that the interpreter reads, so a change of encoding has to be made
// on both sides.
std::string exc_text(zo_obj_t exc) { return print_as(exc, PRINT_STR); }

// The compiled module, or the exception it raised in *exc.
zo_compiled_module_t compile_src(const std::string &src, zo_obj_t *exc, zo_parse_input_kind_t kind = ZO_PARSE_FILE_INPUT) {
    // Stays zeroed when something raises, so callers look at *exc before they follow cm.rc.
    zo_compiled_module_t cm = {};
    *exc = ZO_OBJ_NULL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // Made inside the guarded part, so an error raised while the lexer starts up is reported
        // like a compile error.
        zo_lexer_t *lex = zo_lexer_new_from_str_len(ZO_QSTR__lt_string_gt_, src.data(), src.size(), 0);
        zo_parse_tree_t tree = zo_parse(lex, kind);
        cm = zo_compile_to_raw_code(&tree, ZO_QSTR__lt_string_gt_, false);
        nlr_pop();
    } else {
        *exc = static_cast<zo_obj_t>(nlr.ret_val);
    }
    return cm;
}

// The opcodes are copied out, but the prelude holds pointers into the raw code's data and rc is a
// plain reference, so both are good only while the compiled module is alive. rc is kept to reach
// nested functions through its children.
struct code_t {
    zo_bytecode_prelude_t prelude;
    std::vector<byte> ops;
    const zo_raw_code_t *rc;
};

code_t code_of(const zo_raw_code_t *rc) {
    code_t c;
    c.rc = rc;
    zo_bytecode_prelude_decode(rc->fun_data, &c.prelude);
    // The opcodes are the last part of the data and run from the end of the prelude to
    // fun_data_len.
    c.ops.assign(c.prelude.opcodes, rc->fun_data + rc->fun_data_len);
    return c;
}

// Scope pass bookkeeping is checked through the emitted code: the forms of name access.
std::vector<byte> ops_of(const std::string &src, size_t child = SIZE_MAX) {
    zo_obj_t exc;
    zo_compiled_module_t cm = compile_src(src, &exc);
    EXPECT_EQ(exc, ZO_OBJ_NULL) << src << ": " << (exc ? exc_text(exc) : "");
    // The failure is already recorded above; returning nothing avoids following the zeroed module.
    if (exc != ZO_OBJ_NULL) {
        return {};
    }
    const zo_raw_code_t *rc = cm.rc;
    // SIZE_MAX stands for the module body. Any other value is an index into its direct children,
    // which follow the order of definition in the source.
    if (child != SIZE_MAX) {
        EXPECT_LT(child, rc->n_children);
        rc = rc->children[child];
    }
    return code_of(rc).ops;
}

// Compares at every byte offset, operands included, so a needle should be long enough not to turn
// up by chance inside an operand.
bool contains(const std::vector<byte> &hay, const std::vector<byte> &needle) {
    if (needle.size() > hay.size()) {
        return false;
    }
    for (size_t i = 0; i + needle.size() <= hay.size(); i++) {
        if (std::equal(needle.begin(), needle.end(), hay.begin() + i)) {
            return true;
        }
    }
    return false;
}

// ---- Encodings ----

TEST_F(CompileTest, SmallIntegerForms) {
    // Values from -16 to 47 take one byte, 0x80 plus the value. Others follow 0x22 in groups of
    // seven bits, highest first, with 0x80 on all but the last. Bit 0x40 of the first group is the
    // sign, so 64 needs an extra zero group (0x80, 0x40) and -65 an extra group of ones (0xFF,
    // 0x3F). 100000 is 6 * 16384 + 13 * 128 + 32, hence 0x86, 0x8D, 0x20.
    struct {
        int value;
        std::vector<byte> code;
    } cases[] = {
        {-16, {0x70}},
        {47, {0xAF}},
        {0, {0x80}},
        {-17, {0x22, 0x6F}},
        {48, {0x22, 0x30}},
        {64, {0x22, 0x80, 0x40}},
        {-65, {0x22, 0xFF, 0x3F}},
        {-64, {0x22, 0x40}},
        {100000, {0x22, 0x86, 0x8D, 0x20}},
    };
    for (auto &c : cases) {
        // x = value inside a function: a fast store follows the load
        std::string src = "def f():\n x = " + std::to_string(c.value) + "\n";
        std::vector<byte> ops = ops_of(src, 0);
        std::vector<byte> want = c.code;
        // x is local 0. The store right behind the load proves that the encoding ends where
        // expected.
        want.push_back(ZO_BC_STORE_FAST_MULTI + 0);
        EXPECT_TRUE(contains(ops, want)) << c.value;
    }
}

TEST_F(CompileTest, LocalsUseShortFormsUpTo15) {
    std::string src = "def f():\n";
    // Seventeen locals, v0 to v16, so that 15 is the last with a one-byte form and 16 the first
    // that needs an operand. 0x81 in the checks is the load of 1.
    for (int i = 0; i < 17; i++) {
        src += " v" + std::to_string(i) + " = 1\n";
    }
    src += " return v15, v16\n";
    std::vector<byte> ops = ops_of(src, 0);
    EXPECT_TRUE(contains(ops, {0x81, ZO_BC_STORE_FAST_MULTI + 15}));
    EXPECT_TRUE(contains(ops, {0x81, ZO_BC_STORE_FAST_N, 16}));
    EXPECT_TRUE(contains(ops, {ZO_BC_LOAD_FAST_MULTI + 15, ZO_BC_LOAD_FAST_N, 16}));
}

TEST_F(CompileTest, ShortAndLongJumps) {
    // a short loop: the backward jump is one byte
    std::vector<byte> ops = ops_of("def f(a):\n while a:\n  a = a - 1\n", 0);
    // while: jump to the condition first (forward, short), body, condition, pop_jump_if_true back
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0], ZO_BC_JUMP);
    EXPECT_EQ(ops[1] & 0x80, 0) << "short";
    bool found_back = false;
    for (size_t i = 0; i + 1 < ops.size(); i++) {
        if (ops[i] == ZO_BC_POP_JUMP_IF_TRUE) {
            // A one-byte backward offset is stored with 0x40 added and counts from the end of the
            // two-byte instruction. The target is 2, the first byte after the opening jump.
            int off = static_cast<int>(ops[i + 1]) - 0x40;
            EXPECT_EQ(static_cast<int>(i) + 2 + off, 2) << "lands on the loop top";
            found_back = true;
        }
    }
    EXPECT_TRUE(found_back);

    // a body of more than 63 bytes: the backward jump takes two bytes
    std::string src = "def f(a):\n while a:\n";
    for (int i = 0; i < 30; i++) {
        src += "  a = a - 1\n";
    }
    ops = ops_of(src, 0);
    size_t at = SIZE_MAX;
    // Keeps the last match, because the condition and its jump come after the loop body.
    for (size_t i = 0; i + 2 < ops.size(); i++) {
        if (ops[i] == ZO_BC_POP_JUMP_IF_TRUE) {
            at = i;
        }
    }
    ASSERT_NE(at, SIZE_MAX);
    ASSERT_TRUE(ops[at + 1] & 0x80);
    // The long form has the low seven bits in the first byte, marked by 0x80, and the next eight
    // in the second. With 0x4000 added when stored, a signed offset covers -16384 to 16383.
    int enc = (ops[at + 1] & 0x7f) | (ops[at + 2] << 7);
    int off = enc - 0x4000;
    // Opcode and offset are three bytes here, and so is the opening jump, which moves the loop top
    // from 2 to 3.
    EXPECT_EQ(static_cast<int>(at) + 3 + off, 3) << "lands after the two-byte first jump";
    EXPECT_EQ(ops[0], ZO_BC_JUMP);
    EXPECT_TRUE(ops[1] & 0x80) << "the forward jump over the long body is long too";
}

TEST_F(CompileTest, BytecodeOverflowIsRuntimeError) {
    // an if whose block is far more than 32 KB of code
    std::string src = "def f(a):\n if a:\n";
    // Each statement needs at least four bytes: two loads, the attribute store and its name. 9000
    // of them make 36000, beyond what a fifteen-bit offset can span.
    for (int i = 0; i < 9000; i++) {
        src += "  a.b = a\n";
    }
    src += " return a\n";
    zo_obj_t exc;
    compile_src(src, &exc);
    ASSERT_NE(exc, ZO_OBJ_NULL);
    EXPECT_TRUE(zo_obj_is_subclass_fast(ZO_OBJ_FROM_PTR(zo_obj_get_type(exc)), ZO_OBJ_FROM_PTR(&zo_type_RuntimeError)));
    EXPECT_EQ(exc_text(exc), "bytecode overflow");

    // the same length without a jump spanning it is fine
    src = "def f(a):\n";
    // Proves that the limit is on the distance of a jump and not on the size of a function.
    for (int i = 0; i < 9000; i++) {
        src += " a.b = a\n";
    }
    compile_src(src, &exc);
    EXPECT_EQ(exc, ZO_OBJ_NULL);
}

TEST_F(CompileTest, LineTableEntries) {
    std::string src = "def f(a):\n a = 1\n";
    for (int i = 0; i < 19; i++) {
        src += "\n";
    }
    src += " a = 2\n";
    zo_obj_t exc;
    zo_compiled_module_t cm = compile_src(src, &exc);
    ASSERT_EQ(exc, ZO_OBJ_NULL);
    code_t c = code_of(cm.rc->children[0]);
    const byte *li = c.prelude.line_info;
    size_t n = c.prelude.line_info_top - li;
    // line 1 -> 2 is one byte; 2 -> 22 (20 lines) after 2 bytes is one two-byte entry
    std::vector<byte> table(li, li + n);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0], 0x20);
    EXPECT_EQ(table[1], 0x80 | 2);
    EXPECT_EQ(table[2], 20);
    EXPECT_EQ(zo_bytecode_get_source_line(li, li + n, 0), 2u);
    EXPECT_EQ(zo_bytecode_get_source_line(li, li + n, 1), 2u);
    EXPECT_EQ(zo_bytecode_get_source_line(li, li + n, 2), 22u);
    EXPECT_EQ(zo_bytecode_get_source_line(li, li + n, 3), 22u);
}

TEST_F(CompileTest, VaruintRoundTrip) {
    // 127 and 128 lie on either side of the step from one byte to two; 0xffffffff needs five
    // groups of seven bits.
    for (size_t v : {size_t{0}, size_t{1}, size_t{127}, size_t{128}, size_t{300}, size_t{0xffffffff}}) {
        std::vector<byte> buf;
        // The encoder asks for its room through this callback. Resizing to exactly n makes
        // buf.size() the encoded length, which the skip check relies on.
        zo_encode_uint(&buf, [](void *env, size_t n) -> byte * {
            auto *b = static_cast<std::vector<byte> *>(env);
            b->resize(n);
            return b->data();
        }, v);
        EXPECT_EQ(zo_decode_uint_value(buf.data()), v);
        EXPECT_EQ(zo_decode_uint_skip(buf.data()), buf.data() + buf.size());
        if (v == 300) {
            // 300 is 2 * 128 + 44: the high group comes first with 0x80 set, then 44, which is
            // 0x2C.
            EXPECT_EQ(buf, (std::vector<byte>{0x82, 0x2C}));
        }
    }
}

TEST_F(CompileTest, ConstantTableIsStrict) {
    zo_obj_t exc;
    zo_compiled_module_t cm = compile_src("a = 1.0\nb = 1.0\nc = 0.0\nd = -0.0\ne = 10**20\nf = 10**20\ng = 1.5j\n", &exc);
    ASSERT_EQ(exc, ZO_OBJ_NULL);
    // 1.0 shared; 0.0 and -0.0 apart; equal big integers shared; the complex separate
    EXPECT_EQ(cm.context->constants.n_obj, 5);
    EXPECT_TRUE(zo_emit_const_strict_equal(zo_obj_new_float(1.0f), zo_obj_new_float(1.0f)));
    EXPECT_FALSE(zo_emit_const_strict_equal(zo_obj_new_float(0.0f), zo_obj_new_float(-0.0f)));
    // Python's == treats 1, 1.0 and True as equal, and 0.0 equals -0.0. Sharing a table slot
    // between them would change the type or sign that a program sees, so the comparison separates
    // them.
    EXPECT_FALSE(zo_emit_const_strict_equal(ZO_OBJ_NEW_SMALL_INT(1), zo_obj_new_float(1.0f)));
    EXPECT_FALSE(zo_emit_const_strict_equal(ZO_OBJ_NEW_SMALL_INT(1), zo_const_true));
    zo_obj_t t1[] = {ZO_OBJ_NEW_SMALL_INT(1), zo_obj_new_float(0.0f)};
    zo_obj_t t2[] = {ZO_OBJ_NEW_SMALL_INT(1), zo_obj_new_float(-0.0f)};
    zo_obj_t t3[] = {ZO_OBJ_NEW_SMALL_INT(1), zo_obj_new_float(0.0f)};
    // The strict rule also holds inside tuples: these two differ only in the sign of a zero. The
    // pair below shows that separate tuples with the same contents still match.
    EXPECT_FALSE(zo_emit_const_strict_equal(zo_obj_new_tuple(2, t1), zo_obj_new_tuple(2, t2)));
    EXPECT_TRUE(zo_emit_const_strict_equal(zo_obj_new_tuple(2, t1), zo_obj_new_tuple(2, t3)));
}

// ---- Scopes ----

TEST_F(CompileTest, NameAccessForms) {
    // module level stores by name; a function stores fast and reads globals by global form
    std::vector<byte> mod = ops_of("x = 1\n");
    EXPECT_TRUE(contains(mod, {0x81, ZO_BC_STORE_NAME}));
    // y is read but not assigned in f, so it is taken as a global.
    std::vector<byte> fn = ops_of("def f():\n x = 1\n return y\n", 0);
    EXPECT_TRUE(contains(fn, {0x81, ZO_BC_STORE_FAST_MULTI}));
    EXPECT_TRUE(contains(fn, {ZO_BC_LOAD_GLOBAL}));
    // global x in a function uses the global form for the store
    fn = ops_of("def f():\n global x\n x = 1\n", 0);
    EXPECT_TRUE(contains(fn, {0x81, ZO_BC_STORE_GLOBAL}));
}

TEST_F(CompileTest, ClosuresMakeCellsAndFreeVariables) {
    zo_obj_t exc;
    zo_compiled_module_t cm = compile_src("def f():\n x = 1\n def g():\n  return x\n return g\n", &exc);
    ASSERT_EQ(exc, ZO_OBJ_NULL);
    code_t f = code_of(cm.rc->children[0]);
    EXPECT_EQ(f.prelude.n_cell, 1u);
    // locals are numbered first (g is 0), then the cells (x is 1)
    EXPECT_TRUE(contains(f.ops, {0x81, ZO_BC_STORE_DEREF, 1}));
    // the inner function is made with make_closure over the cell (loaded as the cell itself)
    EXPECT_TRUE(contains(f.ops, {ZO_BC_LOAD_FAST_MULTI + 1, ZO_BC_MAKE_CLOSURE, 0, 1}));
    // g is a child of f and not of the module, so it is reached through f's raw code.
    code_t g = code_of(f.rc->children[0]);
    EXPECT_EQ(g.prelude.n_pos_args, 1u) << "the free variable arrives like a positional argument";
    EXPECT_TRUE(contains(g.ops, {ZO_BC_LOAD_DEREF, 0, ZO_BC_RETURN_VALUE}));

    // nonlocal and a class body reading an enclosing local
    cm = compile_src("def f():\n x = 1\n def g():\n  nonlocal x\n  x = 2\n class C:\n  y = x\n", &exc);
    ASSERT_EQ(exc, ZO_OBJ_NULL);
    // f has two children in source order, g and then the class body C.
    g = code_of(cm.rc->children[0]->children[0]);
    // 0x82 loads the 2. The store goes through the cell in g's local 0, where the captured x
    // arrives, so f sees the new value.
    EXPECT_TRUE(contains(g.ops, {0x82, ZO_BC_STORE_DEREF, 0}));
    code_t c = code_of(cm.rc->children[0]->children[1]);
    EXPECT_TRUE(contains(c.ops, {ZO_BC_LOAD_DEREF, 0}));
}

TEST_F(CompileTest, SignatureOfAFullParameterList) {
    zo_obj_t exc;
    zo_compiled_module_t cm = compile_src("def f(a, b=1, *c, d, e=2, **f):\n return c\n", &exc);
    ASSERT_EQ(exc, ZO_OBJ_NULL);
    code_t f = code_of(cm.rc->children[0]);
    EXPECT_EQ(f.prelude.n_pos_args, 2u);
    EXPECT_EQ(f.prelude.n_def_pos_args, 1u);
    // d and e; only e has a default, which is what sets the DEFKWARGS flag below.
    EXPECT_EQ(f.prelude.n_kwonly_args, 2u);
    EXPECT_EQ(f.prelude.scope_flags, ZO_SCOPE_FLAG_VARKEYWORDS | ZO_SCOPE_FLAG_VARARGS | ZO_SCOPE_FLAG_DEFKWARGS);
    // c is numbered after the keyword-only parameters: local 4
    EXPECT_TRUE(contains(f.ops, {ZO_BC_LOAD_FAST_MULTI + 4, ZO_BC_RETURN_VALUE}));
    // parameter names in local order: a b e d
    const byte *ip = cm.rc->children[0]->fun_data;
    size_t s, e, a, k, d, ni, nc;
    uint8_t fl;
    // Each decode call moves ip on, so the signature and then the sizes have to be read before ip
    // stands at the names.
    zo_bytecode_prelude_decode_sig(&ip, &s, &e, &fl, &a, &k, &d);
    zo_bytecode_prelude_decode_size(&ip, &ni, &nc);
    const uint16_t *qt = cm.context->constants.qstr_table;
    // Names are stored as indexes into the module's qstr_table, not as qstrs. The function's own
    // name comes first, then its positional and keyword-only parameters.
    EXPECT_EQ(qt[zo_decode_uint(&ip)], ZO_QSTR_f);
    std::string names;
    for (size_t i = 0; i < a + k; i++) {
        names += qstr_str(qt[zo_decode_uint(&ip)]);
    }
    // In the source the order is a b c d e. The star parameter c has changed places with e, the
    // last of the keyword-only ones, so that c comes after the named parameters and e is local 2.
    EXPECT_EQ(names, "abed");
}

TEST_F(CompileTest, RangeLoopHasNoIterator) {
    std::vector<byte> ops = ops_of("def f():\n for i in range(10):\n  pass\n", 0);
    // A plain range loop counts in place and needs no iterator object.
    EXPECT_FALSE(contains(ops, {ZO_BC_GET_ITER_STACK}));
    // These two keep the general form: a zero step is an error that range itself has to raise at
    // run time, and with *r the number of arguments is not known when compiling.
    for (const char *src : {"def f():\n for i in range(0, 10, 0):\n  pass\n", "def f(r):\n for i in range(*r):\n  pass\n"}) {
        ops = ops_of(src, 0);
        EXPECT_TRUE(contains(ops, {ZO_BC_GET_ITER_STACK})) << src;
    }
}

TEST_F(CompileTest, BreakUnwindsWithAndIterator) {
    // The break leaves a with block, whose exit has to run first, so a plain jump is not enough.
    std::vector<byte> ops = ops_of("def f(x, m):\n for i in x:\n  with m:\n   break\n", 0);
    bool found = false;
    for (size_t i = 0; i + 2 < ops.size(); i++) {
        if (ops[i] == ZO_BC_UNWIND_JUMP) {
            // The jump offset is one or two bytes long, told by its high bit; the byte after it is
            // the unwind count. In 0x81 the low bits are the one with block to leave, and 0x80
            // says that the iterator is to be dropped as well.
            size_t n = (ops[i + 1] & 0x80) ? 3 : 2;
            EXPECT_EQ(ops[i + n], 0x81) << "one level and the iterator slots";
            found = true;
        }
    }
    EXPECT_TRUE(found);
    // without a with: four pop_top and a jump
    ops = ops_of("def f(x):\n for i in x:\n  break\n", 0);
    // The loop's iterator fills four stack slots. No block has to be unwound here, so break drops
    // them itself and then jumps.
    EXPECT_TRUE(contains(ops, {ZO_BC_POP_TOP, ZO_BC_POP_TOP, ZO_BC_POP_TOP, ZO_BC_POP_TOP, ZO_BC_JUMP}));
}

TEST_F(CompileTest, StarCallBitmap) {
    std::vector<byte> ops = ops_of("f(*a, *b, **c)\n");
    // the bitmap 3 is pushed before call_function_var_kw with 2 positional and 1 keyword
    EXPECT_TRUE(contains(ops, {0x83, ZO_BC_CALL_FUNCTION_VAR_KW, 0x82, 0x02}));
}

TEST_F(CompileTest, AssertDisappearsWhenOptimised) {
    std::vector<byte> ops = ops_of("assert x\n");
    EXPECT_TRUE(contains(ops, {ZO_BC_RAISE_OBJ}));
    // Set only around the one compile and put back before the check, so no other source is
    // compiled without its asserts.
    ZO_STATE_VM(zo_optimise_value) = 1;
    ops = ops_of("assert x\n");
    ZO_STATE_VM(zo_optimise_value) = 0;
    EXPECT_FALSE(contains(ops, {ZO_BC_RAISE_OBJ}));
}

// ---- Errors ----

TEST_F(CompileTest, CompileErrorsNameTextLineAndScope) {
    struct {
        const char *src;
        const char *msg;
        size_t line;
        // The innermost scope being compiled at that moment. A reused argument name is found
        // inside f, but the order of defaults is checked in the code around the def, so that error
        // names <module>.
        const char *scope;
    } cases[] = {
        {"x = 1\nbreak\n", "'break'/'continue' outside loop", 2, "<module>"},
        {"return 1\n", "'return' outside function", 1, "<module>"},
        {"class C:\n return\n", "'return' outside function", 2, "C"},
        {"yield 1\n", "'yield' outside function", 1, "<module>"},
        {"await x\n", "'await' outside function", 1, "<module>"},
        {"async def f():\n yield from x\n", "'yield from' inside async function", 2, "f"},
        {"def f():\n async with x:\n  pass\n", "async for/with outside async function", 2, "f"},
        {"f(**a, *b)\n", "* arg after **", 1, "<module>"},
        {"f(**a, b)\n", "positional arg after **", 1, "<module>"},
        {"f(a=1, b)\n", "positional arg after keyword arg", 1, "<module>"},
        {"f(1=2)\n", "LHS of keyword arg must be an id", 1, "<module>"},
        {"*a\n", "*x must be assignment target", 1, "<module>"},
        {"def f(a, a):\n pass\n", "argument name reused", 1, "f"},
        {"f() = 1\n", "can't assign to expression", 1, "<module>"},
        {"1 = x\n", "can't assign to expression", 1, "<module>"},
        {"nonlocal x\n", "can't declare nonlocal in outer code", 1, "<module>"},
        {"del f()\n", "can't delete expression", 1, "<module>"},
        {"try:\n pass\nexcept:\n pass\nexcept E:\n pass\n", "default 'except' must be last", 3, "<module>"},
        {"x = {1, 2: 3}\n", "expecting just a value for set", 1, "<module>"},
        {"x = {1: 2, 3}\n", "expecting key:value for dict", 1, "<module>"},
        {"def f():\n x = 1\n global x\n", "identifier redefined as global", 3, "f"},
        {"def f():\n x = 1\n def g():\n  x = 2\n  nonlocal x\n", "identifier redefined as nonlocal", 5, "g"},
        {"def f():\n from m import *\n", "import * not at module level", 2, "f"},
        {"@zorvan.native\ndef f():\n pass\n", "invalid zorvan decorator", 1, "<module>"},
        {"a, *b, *c = x\n", "multiple *x in assignment", 1, "<module>"},
        {"def f():\n def g():\n  nonlocal y\n", "no binding for nonlocal found", 3, "g"},
        {"def f(a=1, b):\n pass\n", "non-default argument follows default argument", 1, "<module>"},
        {"def f():\n return super().x\n", "super() can't find self", 2, "f"},
        {"def f(**k, a):\n pass\n", "invalid syntax", 1, "f"},
    };
    for (auto &c : cases) {
        zo_obj_t exc;
        compile_src(c.src, &exc);
        ASSERT_NE(exc, ZO_OBJ_NULL) << c.src;
        EXPECT_EQ(zo_obj_get_type(exc), &zo_type_SyntaxError) << c.src;
        EXPECT_EQ(exc_text(exc), c.msg) << c.src;
        size_t n;
        size_t *tb;
        zo_obj_exception_get_traceback(exc, &n, &tb);
        // A traceback entry is three values: file, line and scope. A length of 3 therefore means
        // exactly one entry, and the check guards the indexing below.
        ASSERT_EQ(n, 3u) << c.src;
        EXPECT_EQ(tb[1], c.line) << c.src;
        // The scope is stored as a qstr number and has to be turned into text before it can be
        // compared.
        EXPECT_STREQ(qstr_str(tb[2]), c.scope) << c.src;
    }
}

TEST_F(CompileTest, CPythonAcceptsWhatCompiles) {
    // shapes of every statement and expression form compile without error
    const char *srcs[] = {
        "a = b = c\na, b = b, a\na, *b = c\n[a, b] = c\na[1] += 2\na.b -= 3\nx: int = 5\n",
        "del a, b[1], c.d\nimport a.b.c\nimport a.b as c\nfrom . import x\nfrom ..a import b as c, d\nfrom m import *\n",
        "if a:\n pass\nelif b:\n pass\nelse:\n pass\nwhile a:\n continue\nelse:\n pass\n",
        "for a, b in c:\n pass\nelse:\n pass\nfor i in range(n):\n break\nfor i in range(1, n, -2):\n pass\n",
        "try:\n pass\nexcept E as e:\n raise\nexcept (A, B):\n raise X from e\nelse:\n pass\nfinally:\n pass\n",
        "with a as b, c:\n pass\n",
        "@d\n@e.f(1)\ndef g(a, b=1, *c, d, e=2, **f) -> int:\n return lambda x, *y: x\n",
        "class C(B, metaclass=M):\n def f(self):\n  return super().f()\n def g(self):\n  return super()\n",
        "x = [a for a in b if a for c in a]\ny = {a: b for a, b in c}\nz = {a for a in b}\nw = (a for a in b)\n",
        "x = a if b else c\ny = a or b and not c\nz = a < b <= c != d\nv = a not in b\nu = a is not b\n",
        "f(1, *a, k=2, **m)\nx.y(1, *z)\na[1:2], a[::], a[::2], a[1:2:3], a[:], a[1:], a[:, 1]\n",
        "async def f():\n await x\n async for a in b:\n  pass\n async with c as d:\n  return 1\n",
        "def g():\n yield 1\n yield from x\n x = yield\n",
        "def f():\n global g\n g = 1\n def h():\n  nonlocal q\n q = 1\n",
        "if (n := 10) > 5:\n pass\nx = [y := 1, y]\n",
        "def f():\n return [z := i for i in range(3)], z\n",
        "x = OrderedDict({1: 2, 3: 4})\nassert x, 'msg'\n",
        "x = f'{a}b{c!r:>10}'\n",
        "x = ()\ny = (1,)\n",
    };
    // The sources are compiled and not run, so undefined names such as a or E do no harm. One of
    // them declares q nonlocal in h before f assigns it, which must be accepted: the binding is
    // looked up in the whole of f, not just in the part above h.
    for (const char *src : srcs) {
        zo_obj_t exc;
        compile_src(src, &exc);
        EXPECT_EQ(exc, ZO_OBJ_NULL) << src << ": " << (exc ? exc_text(exc) : "");
    }
}

TEST_F(CompileTest, OrderlyLimits) {
    // more than 255 positional arguments
    std::string src = "f(";
    // 300 is beyond 255, the largest count that fits the one byte the call operand has for
    // positional arguments.
    for (int i = 0; i < 300; i++) {
        src += "a,";
    }
    src += ")\n";
    zo_obj_t exc;
    compile_src(src, &exc);
    ASSERT_NE(exc, ZO_OBJ_NULL);
    EXPECT_EQ(exc_text(exc), "too many args");

    // a star beyond the 30 positions of the bitmap
    src = "f(";
    // The 31 plain arguments take positions 0 to 30, so the star stands at position 31.
    for (int i = 0; i < 31; i++) {
        src += "a,";
    }
    src += "*b)\n";
    compile_src(src, &exc);
    ASSERT_NE(exc, ZO_OBJ_NULL);
    EXPECT_EQ(exc_text(exc), "too many args");

    // deep nesting of expressions the parser accepts: recursion error or SyntaxError, no crash
    src = "x = ";
    for (int i = 0; i < 5000; i++) {
        src += "-";
    }
    src += "a\n";
    compile_src(src, &exc);
    // Success is allowed too, because how deep the compiler can go depends on the stack. What
    // matters is that control comes back with either a module or a proper exception.
    if (exc != ZO_OBJ_NULL) {
        EXPECT_TRUE(zo_obj_is_exception_instance(exc));
    }

    // more than 32767 labels in one scope
    src = "def f(a):\n";
    // 17000 is more than half of 32767, so two labels for each if are enough to pass the limit.
    for (int i = 0; i < 17000; i++) {
        src += " if a: a\n";
    }
    compile_src(src, &exc);
    ASSERT_NE(exc, ZO_OBJ_NULL);
    // Either limit may be met first, so both texts are accepted; the source must not compile.
    EXPECT_TRUE(exc_text(exc) == "too many labels in one function" || exc_text(exc) == "bytecode overflow")
        << exc_text(exc);
}

} // namespace

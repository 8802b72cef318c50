// Unit tests of frame set-up: argument binding with its TypeError texts, defaults, star and
// double-star parameters and cells, run through zo_setup_code_state on compiled functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

using BcTest = vm_test<512 * 1024, 8 * 1024>;

// Compiles a short source, fetches the function it defines and binds arguments into a frame built
// by hand, so binding is seen without running the function's body. define does the first half and
// bind the second, which yields either the exception text or the frame's locals in order. The
// tests compare those results; the last one instead calls its function through the interpreter.
// Both helpers catch Python exceptions with an nlr buffer, since a raise would otherwise jump out
// of the test.
std::string exc_text(zo_obj_t exc) { return print_as(exc, PRINT_STR); }

// Runs the module source, then returns the global `name` (a function).
zo_obj_t define(const std::string &src, qstr name) {
    zo_lexer_t *lex = zo_lexer_new_from_str_len(ZO_QSTR__lt_string_gt_, src.data(), src.size(), 0);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_parse_tree_t tree = zo_parse(lex, ZO_PARSE_FILE_INPUT);
        zo_obj_t fun = zo_compile(&tree, ZO_QSTR__lt_string_gt_, false);
        // Running the module body is what executes the def and creates the global that is loaded
        // next.
        zo_call_function_0(fun);
        zo_obj_t f = zo_load_global(name);
        nlr_pop();
        return f;
    }
    // A raise in parsing, compiling or running ends up here. The test is marked as failed and the
    // caller gets ZO_OBJ_NULL.
    ADD_FAILURE() << exc_text(static_cast<zo_obj_t>(nlr.ret_val));
    return ZO_OBJ_NULL;
}

// Binds args into a frame of fun as a call would; the TypeError text, or "" when bound.
struct bound_t {
    std::string error;
    // Stays empty when binding fails. Otherwise it has one entry for each state slot, so it can be
    // longer than the parameter list.
    std::vector<zo_obj_t> params; // local 0, 1, ... after binding
};

bound_t bind(zo_obj_t fun, std::vector<zo_obj_t> pos, std::vector<std::pair<qstr, zo_obj_t>> kw) {
    bound_t r;
    // The call layout is the positional values followed by name and value pairs. One positional 1
    // with a=2 becomes 1, 'a', 2, passed with the counts 1 and 1, as keywords are counted in
    // pairs.
    std::vector<zo_obj_t> args = pos;
    for (auto &p : kw) {
        args.push_back(ZO_OBJ_NEW_QSTR(p.first));
        args.push_back(p.second);
    }
    zo_obj_fun_bc_t *f = ZO_OBJ_TO_PTR<zo_obj_fun_bc_t>(fun);
    zo_bytecode_prelude_t prelude;
    zo_bytecode_prelude_decode(f->bytecode, &prelude);
    size_t n_state = prelude.n_state;
    // The frame header is followed by n_state value slots and three words for each exception-stack
    // entry, so the block is sized from the function's own prelude.
    auto *cs = static_cast<zo_code_state_t *>(
        m_malloc(sizeof(zo_code_state_t) + (n_state + 3 * prelude.n_exc_stack) * sizeof(zo_obj_t)));
    // Set before the set-up call, which is given the function in no other way.
    cs->fun_bc = f;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_setup_code_state(cs, pos.size(), kw.size(), args.data());
        nlr_pop();
        for (size_t i = 0; i < n_state; i++) {
            // Locals are stored from the top down: with n_state 4, local 0 is state[3] and local 1
            // is state[2].
            r.params.push_back(cs->state[n_state - 1 - i]);
        }
        // After set-up the frame must be ready to run from the first opcode, past the prelude.
        EXPECT_EQ(cs->ip, prelude.opcodes);
    } else {
        zo_obj_t exc = static_cast<zo_obj_t>(nlr.ret_val);
        EXPECT_EQ(zo_obj_get_type(exc), &zo_type_TypeError);
        r.error = exc_text(exc);
    }
    return r;
}

zo_obj_t I(int v) { return ZO_OBJ_NEW_SMALL_INT(v); }

TEST_F(BcTest, PositionalAndKeywordErrors) {
    zo_obj_t f = define("def f(a, b=2):\n return a\n", ZO_QSTR_f);
    // With too few arguments and no keywords the text gives the least number, 1, because b has a
    // default; with too many it gives the largest, 2. Once a keyword is present, a missing one is
    // named by its position, #0.
    struct {
        std::vector<zo_obj_t> pos;
        std::vector<std::pair<qstr, zo_obj_t>> kw;
        const char *error;
    } cases[] = {
        {{}, {}, "function takes 1 positional arguments but 0 were given"},
        {{I(1), I(2), I(3)}, {}, "function takes 2 positional arguments but 3 were given"},
        {{I(1)}, {{ZO_QSTR_a, I(2)}}, "function got multiple values for argument 'a'"},
        {{I(1)}, {{ZO_QSTR_c, I(3)}}, "unexpected keyword argument 'c'"},
        {{}, {{ZO_QSTR_b, I(3)}}, "function missing required positional argument #0"},
        {{I(1)}, {}, ""},
        {{}, {{ZO_QSTR_a, I(5)}}, ""},
    };
    for (auto &c : cases) {
        bound_t r = bind(f, c.pos, c.kw);
        EXPECT_EQ(r.error, c.error);
    }
    bound_t r = bind(f, {}, {{ZO_QSTR_a, I(5)}});
    // A failed bind leaves params empty, so the size is checked before indexing.
    ASSERT_GE(r.params.size(), 2u);
    EXPECT_EQ(r.params[0], I(5));
    EXPECT_EQ(r.params[1], I(2)) << "the default fills b";
}

TEST_F(BcTest, KeywordOnlyParameters) {
    zo_obj_t g = define("def g(*, k):\n return k\n", ZO_QSTR_g);
    EXPECT_EQ(bind(g, {}, {}).error, "function missing keyword-only argument");
    EXPECT_EQ(bind(g, {}, {{ZO_QSTR_x, I(1)}}).error, "unexpected keyword argument 'x'");
    EXPECT_EQ(bind(g, {}, {{ZO_QSTR_k, I(1)}}).error, "");

    zo_obj_t h = define("def h(*, k, j=1):\n return k\n", ZO_QSTR_h);
    // A missing keyword-only argument has two texts: g called with no keywords gets the one
    // without a name, h called with j gets the one that names k.
    EXPECT_EQ(bind(h, {}, {{ZO_QSTR_j, I(2)}}).error, "function missing required keyword argument 'k'");
    bound_t r = bind(h, {}, {{ZO_QSTR_k, I(7)}});
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.params[0], I(7));
    EXPECT_EQ(r.params[1], I(1)) << "j from the keyword-only defaults";
}

TEST_F(BcTest, StarAndDoubleStarCollect) {
    zo_obj_t f = define("def f(a, *r, **kw):\n return a\n", ZO_QSTR_f);
    bound_t r = bind(f, {I(1), I(2), I(3)}, {{ZO_QSTR_z, I(9)}});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.params[0], I(1));
    size_t n;
    zo_obj_t *items;
    // The star parameter takes the local after a, and the double-star dict the one after that. Of
    // the positionals 1, 2, 3 the first goes to a and the rest to the tuple.
    zo_obj_tuple_get(r.params[1], &n, &items);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(items[0], I(2));
    EXPECT_EQ(items[1], I(3));
    EXPECT_EQ(zo_obj_dict_len(r.params[2]), 1u);
    EXPECT_EQ(zo_obj_dict_get(r.params[2], ZO_OBJ_NEW_QSTR(ZO_QSTR_z)), I(9));

    // no surplus: the empty tuple and an empty dict
    r = bind(f, {I(1)}, {});
    ASSERT_EQ(r.error, "");
    zo_obj_tuple_get(r.params[1], &n, &items);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(zo_obj_dict_len(r.params[2]), 0u);
}

TEST_F(BcTest, CellParametersAreWrapped) {
    // The inner g is not called; that it reads a is enough to turn f's parameter into a cell,
    // which binding has to create around the argument.
    zo_obj_t f = define("def f(a):\n def g():\n  return a\n return g\n", ZO_QSTR_f);
    bound_t r = bind(f, {I(4)}, {});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(zo_obj_get_type(r.params[0]), &zo_type_cell);
    EXPECT_EQ(zo_obj_cell_get(r.params[0]), I(4));
}

TEST_F(BcTest, CompiledCodeRuns) {
    // a few forms end to end through the interpreter
    zo_obj_t f = define(
        "def f(n):\n"
        "    t = 0\n"
        "    for i in range(n):\n"
        "        if i % 2:\n"
        "            continue\n"
        "        t += i\n"
        "    s = [x * x for x in range(4) if x]\n"
        "    d = {k: v for k, v in [(1, 2)]}\n"
        "    try:\n"
        "        raise ValueError\n"
        "    except ValueError as e:\n"
        "        t += 100\n"
        "    def g(a, b=3, *c, k=5):\n"
        "        return a + b + k + len(c)\n"
        "    return t + sum(s) + d[1] + g(1, k=1) + g(1, 2, 3, 4)\n",
        ZO_QSTR_f);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // With n = 10 the odd numbers are skipped. g(1, k=1) takes b = 3 and an empty c, giving
        // 1+3+1+0; g(1, 2, 3, 4) puts 3 and 4 into c and keeps k = 5.
        zo_obj_t r = zo_call_function_1(f, I(10));
        nlr_pop();
        // 0+2+4+6+8 = 20, +100, sum(1,4,9) = 14, d[1] = 2, g = 5, g = 1+2+5+2 = 10
        EXPECT_EQ(r, I(20 + 100 + 14 + 2 + 5 + 10));
    } else {
        ADD_FAILURE() << exc_text(static_cast<zo_obj_t>(nlr.ret_val));
    }
}

} // namespace

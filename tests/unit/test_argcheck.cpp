// Unit tests of argument parsing and the standard validators, with their exact messages.
#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/runtime.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

using Args = vm_test<32 * 1024, 0, vm_start_t::QSTRS>;

// Wraps a number as a small int object. Equal numbers give equal words, so the tests can compare
// parsed objects with I(n) directly.
zo_obj_t I(zo_int_t v) { return ZO_OBJ_NEW_SMALL_INT(v); }
zo_obj_t Q(qstr q) { return ZO_OBJ_NEW_QSTR(q); }

// f(x, a=10, *, key=False) with x required.
const zo_arg_t allowed[] = {
    {ZO_QSTR_value, ZO_ARG_OBJ | ZO_ARG_REQUIRED, {.u_obj = ZO_OBJ_NULL}},
    {ZO_QSTR_start, ZO_ARG_INT, {.u_int = 10}},
    {ZO_QSTR_key, ZO_ARG_BOOL | ZO_ARG_KW_ONLY, {.u_bool = false}},
};
// Sizes both the parser's table and its output. Entry i of allowed fills g_vals[i], so reordering
// the table changes what the indexes 0, 1 and 2 in the tests mean.
constexpr size_t N_ALLOWED = ZO_ARRAY_SIZE(allowed);

// A call's argument array: positional values then key/value pairs; parsed into vals.
zo_obj_t g_args[8];
// parse takes no arguments, since it is handed to raised_by as a plain function, so the call to be
// parsed travels in these globals.
size_t g_n_pos, g_n_kw;
// Holds the values of the latest parse until the next one overwrites them. The tests read it only
// after a call that gave "(no exception)".
zo_arg_val_t g_vals[N_ALLOWED];
void parse() { zo_arg_parse_all_kw_array(g_n_pos, g_n_kw, g_args, N_ALLOWED, allowed, g_vals); }
// Lays out one call, parses it and returns the text of the exception, or "(no exception)". The two
// lists together must fit the 8 slots of g_args, as nothing checks the index; the longest call
// here takes 1 + 4 = 5.
std::string parse_error(std::initializer_list<zo_obj_t> pos, std::initializer_list<zo_obj_t> kw_pairs) {
    size_t i = 0;
    for (zo_obj_t o : pos) {
        g_args[i++] = o;
    }
    for (zo_obj_t o : kw_pairs) {
        g_args[i++] = o;
    }
    g_n_pos = pos.size();
    // kw_pairs is flat, a name and then its value, so {Q(ZO_QSTR_start), I(2)} has two elements
    // and counts as one keyword.
    g_n_kw = kw_pairs.size() / 2;
    return describe(raised_by(parse));
}

// ---- Parsing ----

TEST_F(Args, PositionalKeywordAndDefaultValues) {
    EXPECT_EQ(parse_error({I(1)}, {}), "(no exception)");
    EXPECT_EQ(g_vals[0].u_obj, I(1));
    EXPECT_EQ(g_vals[1].u_int, 10);
    EXPECT_FALSE(g_vals[2].u_bool);

    // f(1, start=2): a keyword after the positional ones
    EXPECT_EQ(parse_error({I(1)}, {Q(ZO_QSTR_start), I(2)}), "(no exception)");
    EXPECT_EQ(g_vals[1].u_int, 2);

    // f(value=3, key=5): everything by keyword; bool takes the truth value
    EXPECT_EQ(parse_error({}, {Q(ZO_QSTR_key), I(5), Q(ZO_QSTR_value), I(3)}), "(no exception)");
    EXPECT_EQ(g_vals[0].u_obj, I(3));
    // The parse before this one left 2 here, so reading 10 shows that the default is written again
    // on each parse.
    EXPECT_EQ(g_vals[1].u_int, 10);
    EXPECT_TRUE(g_vals[2].u_bool);

    // f(1, True): an int parameter takes a bool as 1
    EXPECT_EQ(parse_error({I(1), zo_const_true}, {}), "(no exception)");
    // Neither the default 10 nor the 2 of an earlier call: the positional True reached start and
    // was converted.
    EXPECT_EQ(g_vals[1].u_int, 1);
}

TEST_F(Args, ParseErrors) {
    // The lists are initialised in place by the braces of cases, which keeps their backing arrays
    // alive as long as cases itself.
    struct {
        std::initializer_list<zo_obj_t> pos, kw;
        const char *message;
    } cases[] = {
        {{}, {}, "TypeError: 'value' argument required"},
        {{}, {Q(ZO_QSTR_start), I(1)}, "TypeError: 'value' argument required"},
        {{I(1), I(2), I(3)}, {}, "TypeError: extra positional arguments given"},       // key is keyword-only
        {{I(1), I(2), I(3), I(4)}, {}, "TypeError: extra positional arguments given"}, // more than entries
        {{I(1)}, {Q(ZO_QSTR_value), I(2)}, "TypeError: unexpected keyword argument 'value'"}, // given twice
        {{I(1)}, {Q(ZO_QSTR_stop), I(2)}, "TypeError: unexpected keyword argument 'stop'"},
        {{I(1)}, {Q(ZO_QSTR_key), I(1), Q(ZO_QSTR_key), I(2)}, "TypeError: extra keyword arguments given"},
        {{I(1), zo_const_none}, {}, "TypeError: can't convert NoneType to int"},
    };
    // The rows fail at different stages: too few or too many positionals, keywords left over after
    // matching, and last a conversion, where None is bound to the int parameter start.
    for (const auto &c : cases) {
        EXPECT_EQ(parse_error(c.pos, c.kw), c.message);
    }
}

TEST_F(Args, ParseAllWithoutKeywordMap) {
    zo_obj_t pos[1] = {I(7)};
    zo_arg_val_t vals[N_ALLOWED];
    // A null keyword map stands for a call without keywords, so start falls back to its default.
    zo_arg_parse_all(1, pos, nullptr, N_ALLOWED, allowed, vals);
    EXPECT_EQ(vals[0].u_obj, I(7));
    EXPECT_EQ(vals[1].u_int, 10);
}

// ---- Signatures ----

TEST_F(Args, SignatureChecks) {
    // The message depends on the bounds. With min equal to max it names the exact count; with a
    // range it gives either the number missing (1 given, 3 needed: 2 missing) or the upper limit
    // (6 given, at most 5).
    struct {
        size_t n_args, n_kw, min, max;
        bool takes_kw;
        const char *message;
    } cases[] = {
        {2, 0, 2, 2, false, "(no exception)"},
        {1, 0, 2, 2, false, "TypeError: function takes 2 positional arguments but 1 were given"},
        {3, 0, 0, 0, false, "TypeError: function takes 0 positional arguments but 3 were given"},
        {0, 1, 0, 5, false, "TypeError: function doesn't take keyword arguments"},
        {0, 1, 0, 5, true, "(no exception)"},
        {1, 0, 3, 5, false, "TypeError: function missing 2 required positional arguments"},
        {6, 0, 3, 5, false, "TypeError: function expected at most 5 arguments, got 6"},
        {65535, 0, 0, ZO_OBJ_FUN_ARGS_MAX, false, "(no exception)"},
    };
    for (const auto &c : cases) {
        // Static so that the lambda below can use them without a capture.
        static uint32_t sig;
        static size_t n_args, n_kw;
        // Assigned on each pass rather than in the declaration, because a static's initialiser
        // would run only for the first case.
        sig = ZO_OBJ_FUN_MAKE_SIG(c.min, c.max, c.takes_kw);
        n_args = c.n_args;
        n_kw = c.n_kw;
        EXPECT_EQ(describe(raised_by([] { zo_arg_check_num_sig(n_args, n_kw, sig); })), c.message);
    }
}

// ---- Validators ----

TEST_F(Args, ValidatorsPassValidValues) {
    // The values sit on the limits to show that the bounds are inclusive: 5 with a minimum of 5,
    // -3 in the range -3 to 3, and index 0 in the range 0 to 0.
    EXPECT_EQ(zo_arg_validate_int_min(5, 5, ZO_QSTR_value), 5);
    EXPECT_EQ(zo_arg_validate_int_range(-3, -3, 3, ZO_QSTR_value), -3);
    EXPECT_EQ(zo_arg_validate_length_min(2, 2, ZO_QSTR_value), 2u);
    EXPECT_EQ(zo_arg_validate_length(4, 4, ZO_QSTR_value), 4u);
    EXPECT_EQ(zo_arg_validate_index_range(0, 0, 0, ZO_QSTR_value), 0);
    zo_obj_cell_t cell = {{&zo_type_cell}, ZO_OBJ_NULL};
    EXPECT_EQ(zo_arg_validate_type(ZO_OBJ_FROM_PTR(&cell), &zo_type_cell, ZO_QSTR_value), ZO_OBJ_FROM_PTR(&cell));
    EXPECT_EQ(zo_arg_validate_type_or_none(zo_const_none, &zo_type_cell, ZO_QSTR_value), zo_const_none);
    // Conversions that are accepted: True gives the int 1, and on the next line the int 2 gives
    // the float 2.0.
    EXPECT_EQ(zo_arg_validate_type_int(zo_const_true, ZO_QSTR_value), 1);
    EXPECT_EQ(zo_arg_validate_type_float(I(2), ZO_QSTR_value), 2.0f);
    // A null object means the argument was not given, so the default 1.5 comes back. In the next
    // check a given 0.0 is kept, and zero counts as non-negative.
    EXPECT_EQ(zo_arg_validate_obj_float_non_negative(ZO_OBJ_NULL, 1.5f, ZO_QSTR_value), 1.5f);
    EXPECT_EQ(zo_arg_validate_obj_float_non_negative(zo_obj_new_float(0.0f), 1.5f, ZO_QSTR_value), 0.0f);
}

// Carries the check into the lambda in failure_of, which has no captures and so cannot see the
// parameter.
void (*g_check)();
// A check that raises nothing yields "(no exception)", so a validator that wrongly accepts its
// value shows up as a message mismatch.
std::string failure_of(void (*check)()) {
    g_check = check;
    return describe(raised_by([] { g_check(); }));
}

TEST_F(Args, ValidatorMessages) {
    // Static because the captureless lambdas in the table take its address.
    static zo_obj_cell_t cell = {{&zo_type_cell}, ZO_OBJ_NULL};
    // Range checks are tried on both sides, such as 0 and 9 against 1-8. An index of -1 is
    // rejected rather than counted from the end, and a float is refused as an int even when it is
    // whole, like 1.0.
    struct {
        void (*check)();
        const char *message;
    } cases[] = {
        {[] { zo_arg_validate_int_min(4, 5, ZO_QSTR_value); }, "ValueError: value must be >= 5"},
        {[] { zo_arg_validate_int_range(9, 1, 8, ZO_QSTR_start); }, "ValueError: start must be 1-8"},
        {[] { zo_arg_validate_int_range(0, 1, 8, ZO_QSTR_start); }, "ValueError: start must be 1-8"},
        {[] { zo_arg_validate_length_min(1, 2, ZO_QSTR_key); }, "ValueError: key length must be >= 2"},
        {[] { zo_arg_validate_length(3, 4, ZO_QSTR_key); }, "ValueError: key length must be 4"},
        {[] { zo_arg_validate_index_range(-1, 0, 3, ZO_QSTR_index); }, "IndexError: index out of range"},
        {[] { zo_arg_validate_index_range(4, 0, 3, ZO_QSTR_index); }, "IndexError: index out of range"},
        {[] { zo_arg_validate_type(I(1), &zo_type_cell, ZO_QSTR_value); },
         "TypeError: value must be of type cell, not int"},
        {[] { zo_arg_validate_type(zo_const_none, &zo_type_cell, ZO_QSTR_value); },
         "TypeError: value must be of type cell, not NoneType"},
        {[] { zo_arg_validate_type_or_none(zo_const_true, &zo_type_cell, ZO_QSTR_value); },
         "TypeError: value must be of type cell or None, not bool"},
        {[] { zo_arg_validate_type_int(ZO_OBJ_FROM_PTR(&cell), ZO_QSTR_value); },
         "TypeError: value must be of type int, not cell"},
        {[] { zo_arg_validate_type_int(zo_obj_new_float(1.0f), ZO_QSTR_value); },
         "TypeError: value must be of type int, not float"},
        {[] { zo_arg_validate_type_float(zo_const_none, ZO_QSTR_value); },
         "TypeError: value must be of type float, not NoneType"},
        {[] { zo_arg_validate_obj_float_non_negative(zo_obj_new_float(-0.5f), 0, ZO_QSTR_value); },
         "ValueError: value must be >= 0"},
        {[] { zo_arg_validate_obj_float_non_negative(I(-1), 0, ZO_QSTR_value); }, "ValueError: value must be >= 0"},
        {[] { zo_arg_error_invalid(ZO_QSTR_key); }, "ValueError: Invalid key"},
        {[] { zo_arg_error_unimpl_kw(); },
         "NotImplementedError: keyword argument(s) not implemented - use normal args instead"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(failure_of(c.check), c.message);
    }
}

} // namespace

// Unit tests of the object core: type decoding, printing dispatch, truth, equality dispatch,
// conversions, index normalisation, length/subscript errors, built-in function calls, bool,
// None, the singletons and enumeration constants.
#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/map.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

// ---- Fixture and helpers ----

using Obj = vm_test<64 * 1024, 0, vm_start_t::QSTRS>;

std::string repr(zo_obj_t o) { return print_as(o, PRINT_REPR); }

zo_obj_t I(zo_int_t v) { return ZO_OBJ_NEW_SMALL_INT(v); }

// Goes straight to the type's call slot, so fun must have one. args holds the n_args positional
// values followed by n_kw key and value pairs, which makes n_args + 2 * n_kw words: 2 positional
// values and 2 keywords need an array of 6.
zo_obj_t call(zo_obj_t fun, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    return ZO_OBJ_TYPE_GET_SLOT(zo_obj_get_type(fun), call)(fun, n_args, n_kw, args);
}

// ---- Test types ----

// An object carrying a number that its type's slots read.
struct probe_t {
    // Must stay the first field: an object word is the address of the probe, and the type is read
    // through this header before a slot casts the same address back to probe_t.
    zo_obj_base_t base;
    zo_int_t n;
};

// Answers BOOL with n != 0 and nothing else.
zo_obj_t truth_unary_op(zo_unary_op_t op, zo_obj_t o) {
    // ZO_OBJ_NULL means the operator is not supported, which is different from answering False;
    // zo_obj_is_true has to take this BOOL answer as final.
    return op == ZO_UNARY_OP_BOOL ? zo_obj_new_bool(ZO_OBJ_TO_PTR<probe_t>(o)->n != 0) : ZO_OBJ_NULL;
}
ZO_DEFINE_CONST_OBJ_TYPE(truth_type, ZO_QSTR_object, ZO_TYPE_FLAG_NONE, unary_op, truth_unary_op);

// Answers LEN with n and nothing else.
zo_obj_t len_unary_op(zo_unary_op_t op, zo_obj_t o) {
    // Since BOOL is left unanswered, the truth of such an object has to come from its length: n =
    // 0 is false and n = 3 is true.
    return op == ZO_UNARY_OP_LEN ? I(ZO_OBJ_TO_PTR<probe_t>(o)->n) : ZO_OBJ_NULL;
}
ZO_DEFINE_CONST_OBJ_TYPE(len_type, ZO_QSTR_object, ZO_TYPE_FLAG_NONE, unary_op, len_unary_op);

// Equality probes: each records the operator it was asked and answers by comparing n with
// the other operand (a small int, or another probe).
int g_eq_calls;
zo_binary_op_t g_last_op;
// Whatever is not a small int is read as a probe_t without a look at its type, so operands of
// other kinds must not be compared with a probe that gets asked.
zo_int_t probe_value(zo_obj_t o) { return zo_obj_is_small_int(o) ? ZO_OBJ_SMALL_INT_VALUE(o) : ZO_OBJ_TO_PTR<probe_t>(o)->n; }
// The call is counted before the operator is examined, so a declined NOT_EQUAL raises g_eq_calls
// too. Tests that check exact counts therefore do so around zo_obj_equal and not after a
// NOT_EQUAL.
zo_obj_t probe_binary_op(zo_binary_op_t op, zo_obj_t lhs, zo_obj_t rhs) {
    g_eq_calls++;
    g_last_op = op;
    if (op == ZO_BINARY_OP_EQUAL) {
        return zo_obj_new_bool(probe_value(lhs) == probe_value(rhs));
    }
    return ZO_OBJ_NULL;
}
// Ignores both operands and says False even when they are the same object, which is how a NaN
// behaves. An identity shortcut in the dispatch would give True instead, so the two cases can be
// told apart.
zo_obj_t never_equal_binary_op(zo_binary_op_t op, zo_obj_t lhs, zo_obj_t rhs) {
    (void)lhs;
    (void)rhs;
    g_eq_calls++;
    return op == ZO_BINARY_OP_EQUAL ? zo_const_false : ZO_OBJ_NULL;
}
// The answer 42 is neither True nor False, so a test can see that it came through as it was, with
// no negation or conversion to bool. EQUAL is declined, which leaves the dispatch to its own
// default.
zo_obj_t own_ne_binary_op(zo_binary_op_t op, zo_obj_t lhs, zo_obj_t rhs) {
    (void)lhs;
    (void)rhs;
    g_eq_calls++;
    g_last_op = op;
    return op == ZO_BINARY_OP_NOT_EQUAL ? I(42) : ZO_OBJ_NULL;
}
// This type and eq_any_type share one slot function and differ in the flag alone, so a different
// outcome between them is due to EQ_ANY_OTHER_TYPE.
ZO_DEFINE_CONST_OBJ_TYPE(eq_same_type, ZO_QSTR_object, ZO_TYPE_FLAG_NONE, binary_op, probe_binary_op);
ZO_DEFINE_CONST_OBJ_TYPE(eq_any_type, ZO_QSTR_object, ZO_TYPE_FLAG_EQ_ANY_OTHER_TYPE, binary_op, probe_binary_op);
ZO_DEFINE_CONST_OBJ_TYPE(irreflexive_type, ZO_QSTR_object, ZO_TYPE_FLAG_EQ_IRREFLEXIVE, binary_op,
                         never_equal_binary_op);
ZO_DEFINE_CONST_OBJ_TYPE(own_ne_type, ZO_QSTR_object, ZO_TYPE_FLAG_EQ_HAS_NE, binary_op, own_ne_binary_op);

// A protocol record (first field: the protocol's name).
struct test_proto_t {
    uint16_t name;
    int marker;
};
const test_proto_t test_stream_proto = {ZO_QSTR_stream, 7};
ZO_DEFINE_CONST_OBJ_TYPE(proto_type, ZO_QSTR_object, ZO_TYPE_FLAG_NONE, protocol, &test_stream_proto);

probe_t make_probe(const zo_obj_type_t *type, zo_int_t n) { return probe_t{{type}, n}; }
// The word is the address of the caller's probe, not a copy. The probe has to outlive each use of
// the word, hence the reference parameter, which refuses a temporary.
zo_obj_t P(probe_t &p) { return ZO_OBJ_FROM_PTR(&p); }

// ---- Built-in functions ----

zo_obj_t f0() { return I(100); }
zo_obj_t f1(zo_obj_t a) { return a; }
// Subtraction depends on the order of the operands: (4, 3) gives 1, and swapped arguments would
// give -1.
zo_obj_t f2(zo_obj_t a, zo_obj_t b) { return I(ZO_OBJ_SMALL_INT_VALUE(a) - ZO_OBJ_SMALL_INT_VALUE(b)); }
// Each argument gets its own decimal digit, so a misplaced one shows in the result: (4, 3, 2)
// gives 432.
zo_obj_t f3(zo_obj_t a, zo_obj_t b, zo_obj_t c) {
    return I(ZO_OBJ_SMALL_INT_VALUE(a) * 100 + ZO_OBJ_SMALL_INT_VALUE(b) * 10 + ZO_OBJ_SMALL_INT_VALUE(c));
}
zo_obj_t fvar(size_t n_args, const zo_obj_t *args) {
    (void)args;
    return I(static_cast<zo_int_t>(n_args));
}
// Returns n_args * 10 + the number of keywords, and the value of keyword `key` if given.
zo_obj_t g_kw_value;
zo_obj_t fkw(size_t n_args, const zo_obj_t *args, zo_map_t *kw) {
    (void)args;
    zo_map_elem_t *e = zo_map_lookup(kw, ZO_OBJ_NEW_QSTR(ZO_QSTR_key), ZO_MAP_LOOKUP);
    // Written on each call, so a call without the keyword clears the value that an earlier call
    // left behind.
    g_kw_value = e != nullptr ? e->value : ZO_OBJ_NULL;
    return I(static_cast<zo_int_t>(n_args * 10 + kw->used));
}
ZO_DEFINE_CONST_FUN_OBJ_0(f0_obj, f0);
ZO_DEFINE_CONST_FUN_OBJ_1(f1_obj, f1);
ZO_DEFINE_CONST_FUN_OBJ_2(f2_obj, f2);
ZO_DEFINE_CONST_FUN_OBJ_3(f3_obj, f3);
// The two numbers are the lowest and highest accepted argument counts: 0 arguments is reported as
// one missing, and 4 as more than 3.
ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fvar_obj, 1, 3, fvar);
ZO_DEFINE_CONST_FUN_OBJ_KW(fkw_obj, 1, fkw);

// ---- Enumeration constants: builtins.key.start and builtins.key.stop ----

extern const zo_obj_type_t test_enum_type;
// The constants point to their type and the type's locals table points back to them, so the type
// has to be declared before it is defined. The values 3 and 5 leave 4 free for a lookup that must
// fail.
const ts_enum_obj_t test_enum_start = {{&test_enum_type}, 3, ZO_QSTR_start};
const ts_enum_obj_t test_enum_stop = {{&test_enum_type}, 5, ZO_QSTR_stop};
// The __module__ entry holds a name and not a constant, yet it shares the table with the constants
// that ts_enum_find picks from by value. It is also what puts "builtins." in front of the printed
// form.
const zo_rom_map_elem_t test_enum_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___module__), ZO_ROM_QSTR(ZO_QSTR_builtins)},
    {ZO_ROM_QSTR(ZO_QSTR_start), ZO_ROM_PTR(&test_enum_start)},
    {ZO_ROM_QSTR(ZO_QSTR_stop), ZO_ROM_PTR(&test_enum_stop)},
};
ZO_DEFINE_CONST_DICT(test_enum_locals, test_enum_locals_table);
ZO_DEFINE_CONST_OBJ_TYPE(test_enum_type, ZO_QSTR_key, ZO_TYPE_FLAG_NONE, print, ts_enum_print, locals_dict,
                         &test_enum_locals);

// Same, with no module entry.
extern const zo_obj_type_t bare_enum_type;
// Its value is 1, so looking for 3 in this type must fail although test_enum_start has that value.
const ts_enum_obj_t bare_enum_start = {{&bare_enum_type}, 1, ZO_QSTR_start};
const zo_rom_map_elem_t bare_enum_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_start), ZO_ROM_PTR(&bare_enum_start)},
};
ZO_DEFINE_CONST_DICT(bare_enum_locals, bare_enum_locals_table);
ZO_DEFINE_CONST_OBJ_TYPE(bare_enum_type, ZO_QSTR_value, ZO_TYPE_FLAG_NONE, print, ts_enum_print, locals_dict,
                         &bare_enum_locals);

// ---- Type decoding ----

TEST_F(Obj, TypeOfEveryWordKind) {
    zo_obj_cell_t cell = {{&zo_type_cell}, ZO_OBJ_NULL};
    // Several words are built by hand to pin the encoding and not just the macros. 7 * 16 + 6 =
    // 118 and 8 * 16 + 6 = 134 both have 6 in the low four bits and differ in the bit right above
    // them, which must not change the decoded type. -1073741824 is -2^30, and the infinity is a
    // float word that is not an ordinary number.
    struct {
        zo_obj_t word;
        const zo_obj_type_t *type;
    } cases[] = {
        {I(0), &zo_type_int},
        {I(-1073741824), &zo_type_int},
        {zo_obj_from_word(0x0E), &zo_type_NoneType},
        {zo_obj_from_word(0x1E), &zo_type_bool},
        {zo_obj_from_word(0x3E), &zo_type_bool},
        {ZO_OBJ_NEW_QSTR(ZO_QSTR_), &zo_type_str},      // even qstr number
        {ZO_OBJ_NEW_QSTR(ZO_QSTR___dir__), &zo_type_str}, // odd
        {zo_obj_from_word(7 * 16 + 6), &zo_type_str},
        {zo_obj_from_word(8 * 16 + 6), &zo_type_str},
        {zo_obj_new_float(1.5f), &zo_type_float},
        {zo_obj_new_float(__builtin_inff()), &zo_type_float},
        {ZO_OBJ_FROM_PTR(&cell), &zo_type_cell},
        {ZO_OBJ_FROM_PTR(&zo_const_ellipsis_obj), &zo_type_singleton},
        {ZO_OBJ_FROM_PTR(&zo_type_int), &zo_type_type},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zo_obj_get_type(c.word), c.type) << std::hex << zo_obj_word(c.word);
    }
    EXPECT_STREQ(zo_obj_get_type_str(zo_const_none), "NoneType");
    EXPECT_STREQ(zo_obj_get_type_str(zo_const_true), "bool");
}

// ---- Printing ----

TEST_F(Obj, PrintsConstantsAndTheGenericForm) {
    zo_obj_cell_t cell = {{&zo_type_cell}, ZO_OBJ_NULL};
    EXPECT_EQ(repr(ZO_OBJ_NULL), "(nil)");
    EXPECT_EQ(repr(ZO_OBJ_FROM_PTR(&cell)), "<cell>"); // no print slot: the type name
    EXPECT_EQ(repr(zo_const_none), "None");
    EXPECT_EQ(repr(zo_const_true), "True");
    EXPECT_EQ(print_as(zo_const_false, PRINT_STR), "False");
    EXPECT_EQ(repr(ZO_OBJ_FROM_PTR(&zo_const_ellipsis_obj)), "Ellipsis");
    EXPECT_EQ(repr(ZO_OBJ_FROM_PTR(&zo_const_notimplemented_obj)), "NotImplemented");
    EXPECT_EQ(repr(ZO_OBJ_FROM_PTR(&zo_type_bool)), "<class 'bool'>");
    EXPECT_EQ(repr(ZO_OBJ_FROM_PTR(&zo_type_type)), "<class 'type'>");
    EXPECT_EQ(repr(ZO_OBJ_FROM_PTR(&f1_obj)), "<function>");
}

TEST_F(Obj, JsonPrintingNeedsTheFlag) {
    EXPECT_EQ(print_as(zo_const_none, PRINT_JSON), "null");
    EXPECT_EQ(print_as(zo_const_true, PRINT_JSON), "true");
    EXPECT_EQ(print_as(zo_const_false, PRINT_JSON), "false");

    // The lambdas passed to raised_by capture nothing, so the locals they use have to be static.
    // The same holds for the other static locals in these tests.
    static zo_obj_cell_t cell = {{&zo_type_cell}, ZO_OBJ_NULL};
    static char buf[64];
    static size_t len;
    // A static keeps its value when the test is repeated in one process, so the length is set back
    // by hand.
    len = 0;
    zo_obj_t exc = raised_by([] {
        const zo_print_t print = {nullptr, [](void *, const char *s, size_t n) {
                                      memcpy(buf + len, s, n);
                                      len += n;
                                  }};
        zo_obj_print_helper(&print, ZO_OBJ_FROM_PTR(&cell), PRINT_JSON);
    });
    EXPECT_EQ(describe(exc), "TypeError: can't convert cell to json");
    // The refusal must come before the first character is printed, so that a caller is not left
    // with half a JSON text.
    EXPECT_EQ(len, 0u);
}

TEST_F(Obj, PendingKeyboardInterruptSuppressesPrinting) {
    zo_obj_exception_initialize0(&ZO_STATE_VM(zo_kbd_exception), &zo_type_KeyboardInterrupt);
    // The pending word refers to the exception object in the VM state, which is why that object is
    // initialised first. While the word is set, even a constant prints as an empty string.
    ZO_STATE_THREAD(zo_pending_exception) = ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_kbd_exception));
    EXPECT_EQ(repr(zo_const_none), "");
    // Clearing the word brings printing back. Left set, it would also empty the output of later
    // prints in this test.
    ZO_STATE_THREAD(zo_pending_exception) = ZO_OBJ_NULL;
    EXPECT_EQ(repr(zo_const_none), "None");
}

TEST_F(Obj, EnumerationConstants) {
    EXPECT_EQ(repr(ZO_OBJ_FROM_PTR(&test_enum_start)), "builtins.key.start");
    EXPECT_EQ(repr(ZO_OBJ_FROM_PTR(&bare_enum_start)), "value.start"); // no __module__ entry
    // The result is compared as a word, so the lookup has to return the very constant in the table
    // and not an equal copy.
    EXPECT_EQ(ts_enum_find(&test_enum_type, 5), ZO_OBJ_FROM_PTR(&test_enum_stop));
    EXPECT_EQ(ts_enum_find(&test_enum_type, 4), zo_const_none);
    EXPECT_EQ(ts_enum_find(&bare_enum_type, 3), zo_const_none); // another enumeration's value
    EXPECT_EQ(ts_enum_value(&test_enum_type, ZO_OBJ_FROM_PTR(&test_enum_start), ZO_QSTR_value), 3);
    // The last argument is the name used in the message. Here it is the same word as the name of
    // the wrong type, so the text has "value" twice: first for the argument, then for the type
    // that was given.
    zo_obj_t exc = raised_by([] { ts_enum_value(&test_enum_type, ZO_OBJ_FROM_PTR(&bare_enum_start), ZO_QSTR_value); });
    EXPECT_EQ(describe(exc), "TypeError: value must be of type key, not value");
}

// ---- Truth ----

TEST_F(Obj, TruthOfValues) {
    // The table below follows the order in which truth is decided: the BOOL answer if there is
    // one, else the length, else true. The cell has neither and so counts as true.
    probe_t t0 = make_probe(&truth_type, 0), t1 = make_probe(&truth_type, 1);
    probe_t l0 = make_probe(&len_type, 0), l3 = make_probe(&len_type, 3);
    zo_obj_cell_t cell = {{&zo_type_cell}, ZO_OBJ_NULL};
    struct {
        zo_obj_t o;
        bool truth;
    } cases[] = {
        {zo_const_none, false}, {zo_const_false, false}, {zo_const_true, true},
        {I(0), false},          {I(-1), true},           {I(ZO_SMALL_INT_MIN), true},
        {P(t0), false},         {P(t1), true},           // the BOOL answer
        {P(l0), false},         {P(l3), true},           // the length
        {ZO_OBJ_FROM_PTR(&cell), true},                  // neither: true
        {ZO_OBJ_FROM_PTR(&zo_const_ellipsis_obj), true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zo_obj_is_true(c.o), c.truth) << repr(c.o);
    }
}

// ---- Equality dispatch ----

TEST_F(Obj, EqualityAsksTheRightTypes) {
    // a5 and b5 hold the same number at different addresses, so their equality can only come from
    // the slot; a5 against itself is settled by identity.
    probe_t a5 = make_probe(&eq_same_type, 5), b5 = make_probe(&eq_same_type, 5), c6 = make_probe(&eq_same_type, 6);
    probe_t any5 = make_probe(&eq_any_type, 5);

    g_eq_calls = 0;
    EXPECT_TRUE(zo_obj_equal(P(a5), P(a5))); // identity: nobody asked
    EXPECT_EQ(g_eq_calls, 0);
    EXPECT_TRUE(zo_obj_equal(P(a5), P(b5)));
    EXPECT_FALSE(zo_obj_equal(P(a5), P(c6)));
    EXPECT_EQ(g_eq_calls, 2);

    // A type without EQ_ANY_OTHER_TYPE is not asked about another type's object.
    g_eq_calls = 0;
    // The numbers match and the probe would say True if it were asked. False together with a count
    // of 0 shows that the dispatch did not ask.
    EXPECT_FALSE(zo_obj_equal(P(a5), I(5)));
    EXPECT_FALSE(zo_obj_equal(I(5), P(a5)));
    EXPECT_EQ(g_eq_calls, 0);

    // With the flag it is asked, also from the right of a small int.
    EXPECT_TRUE(zo_obj_equal(P(any5), I(5)));
    EXPECT_TRUE(zo_obj_equal(I(5), P(any5)));
    EXPECT_FALSE(zo_obj_equal(I(6), P(any5)));
    // One call for each of the three comparisons: a small int on the left must not cause a second
    // question, whether the answer is True or False.
    EXPECT_EQ(g_eq_calls, 3);

    // NOT_EQUAL is answered by negating EQUAL.
    EXPECT_EQ(zo_obj_equal_not_equal(ZO_BINARY_OP_NOT_EQUAL, P(a5), P(c6)), zo_const_true);
    EXPECT_EQ(zo_obj_equal_not_equal(ZO_BINARY_OP_NOT_EQUAL, P(a5), P(b5)), zo_const_false);
    // Identity settles EQUAL as True without a question, and the negation has to apply to that
    // shortcut as well.
    EXPECT_EQ(zo_obj_equal_not_equal(ZO_BINARY_OP_NOT_EQUAL, P(a5), P(a5)), zo_const_false);
}

TEST_F(Obj, IrreflexiveTypesAndOwnNotEqual) {
    probe_t nan_like = make_probe(&irreflexive_type, 0);
    g_eq_calls = 0;
    EXPECT_FALSE(zo_obj_equal(P(nan_like), P(nan_like))); // identity does not decide
    // Both sides are the same object, and its type is still asked just once, not once for each
    // side.
    EXPECT_EQ(g_eq_calls, 1);

    probe_t ne = make_probe(&own_ne_type, 0), other = make_probe(&own_ne_type, 0);
    EXPECT_EQ(zo_obj_equal_not_equal(ZO_BINARY_OP_NOT_EQUAL, P(ne), P(other)), I(42)); // its own answer
    EXPECT_EQ(g_last_op, ZO_BINARY_OP_NOT_EQUAL);
    // Nobody answers EQUAL: different words are unequal.
    EXPECT_EQ(zo_obj_equal_not_equal(ZO_BINARY_OP_EQUAL, P(ne), P(other)), zo_const_false);
}

TEST_F(Obj, SmallIntsAndStrings) {
    EXPECT_TRUE(zo_obj_equal(I(7), I(7)));
    EXPECT_FALSE(zo_obj_equal(I(7), I(8)));
    EXPECT_TRUE(zo_obj_equal(ZO_OBJ_NEW_QSTR(ZO_QSTR_key), ZO_OBJ_NEW_QSTR(ZO_QSTR_key)));
    EXPECT_FALSE(zo_obj_equal(ZO_OBJ_NEW_QSTR(ZO_QSTR_key), ZO_OBJ_NEW_QSTR(ZO_QSTR_keys)));
    // An uninterned str equal to an interned one.
    zo_obj_str_t heap_key = {{&zo_type_str}, 0, 3, reinterpret_cast<const byte *>("key")};
    // The two words differ though the text is the same, so identity cannot decide and the
    // characters have to be compared. Both orders are tried because either form may be on the
    // left.
    EXPECT_TRUE(zo_obj_equal(ZO_OBJ_NEW_QSTR(ZO_QSTR_key), ZO_OBJ_FROM_PTR(&heap_key)));
    EXPECT_TRUE(zo_obj_equal(ZO_OBJ_FROM_PTR(&heap_key), ZO_OBJ_NEW_QSTR(ZO_QSTR_key)));
    EXPECT_FALSE(zo_obj_equal(ZO_OBJ_NEW_QSTR(ZO_QSTR_key), I(1)));
    EXPECT_FALSE(zo_obj_equal(zo_const_none, zo_const_false));
}

// ---- Conversions ----

TEST_F(Obj, IntegerConversions) {
    // -99 is none of the expected results, so a conversion that returns true without storing
    // anything would be noticed.
    zo_int_t v = -99;
    EXPECT_TRUE(zo_obj_get_int_maybe(zo_const_true, &v));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(zo_obj_get_int_maybe(zo_const_false, &v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(zo_obj_get_int_maybe(I(ZO_SMALL_INT_MIN), &v));
    EXPECT_EQ(v, ZO_SMALL_INT_MIN);
    EXPECT_FALSE(zo_obj_get_int_maybe(zo_const_none, &v));
    // 1.0 is a whole number and is refused all the same: the type decides, not the value.
    EXPECT_FALSE(zo_obj_get_int_maybe(zo_obj_new_float(1.0f), &v));
    EXPECT_EQ(zo_obj_get_int(I(-5)), -5);
    EXPECT_EQ(zo_obj_get_int_truncated(I(-5)), -5);
    EXPECT_EQ(describe(raised_by([] { zo_obj_get_int(zo_const_none); })), "TypeError: can't convert NoneType to int");
    EXPECT_EQ(describe(raised_by([] { zo_obj_get_int(zo_obj_new_float(2.0f)); })),
              "TypeError: can't convert float to int");
}

TEST_F(Obj, FloatConversions) {
    zo_float_t f = -1;
    EXPECT_TRUE(zo_obj_get_float_maybe(I(3), &f));
    EXPECT_EQ(f, 3.0f);
    EXPECT_TRUE(zo_obj_get_float_maybe(zo_const_true, &f));
    EXPECT_EQ(f, 1.0f);
    EXPECT_TRUE(zo_obj_get_float_maybe(zo_obj_new_float(0.5f), &f));
    EXPECT_EQ(f, 0.5f);
    EXPECT_FALSE(zo_obj_get_float_maybe(zo_const_none, &f));
    EXPECT_EQ(zo_obj_get_float(I(-2)), -2.0f);
    EXPECT_EQ(describe(raised_by([] { zo_obj_get_float(zo_const_none); })),
              "TypeError: can't convert NoneType to float");
    // im starts at 1 so that the zero checked below must have been written by the conversion of a
    // real number.
    zo_float_t re = 0, im = 1;
    EXPECT_TRUE(zo_obj_get_complex_maybe(I(4), &re, &im));
    EXPECT_EQ(re, 4.0f);
    EXPECT_EQ(im, 0.0f);
    EXPECT_EQ(describe(raised_by([] {
                  zo_float_t r, i;
                  zo_obj_get_complex(zo_const_none, &r, &i);
              })),
              "TypeError: can't convert NoneType to complex");
}

TEST_F(Obj, IndexNormalisation) {
    // With length 3 a negative index has the length added once: -1 gives 2 and -3 gives 0. Slice
    // bounds are clamped to 0..3 instead of raising: 5 gives 3, and -10 gives -7 and then 0. Index
    // 3 is a valid slice bound but no valid subscript.
    struct {
        zo_int_t index;
        bool is_slice;
        size_t expected;
    } cases[] = {
        {0, false, 0}, {2, false, 2}, {-1, false, 2}, {-3, false, 0}, // len 3
        {5, true, 3},  {-10, true, 0}, {-1, true, 2}, {3, true, 3},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zo_get_index(&zo_type_list, 3, I(c.index), c.is_slice), c.expected) << c.index;
    }
    // 3 is the first index past the end, and -4 is still negative after adding the length (-4 + 3
    // = -1). The two extremes of the small int range must end in the same error and not wrap round
    // into range.
    for (zo_int_t bad : {3, -4, ZO_SMALL_INT_MAX, ZO_SMALL_INT_MIN}) {
        static zo_int_t b;
        b = bad;
        EXPECT_EQ(describe(raised_by([] { zo_get_index(&zo_type_list, 3, I(b), false); })),
                  "IndexError: index out of range")
            << bad;
    }
    // An empty sequence has no valid subscript, so even 0 is refused.
    EXPECT_EQ(describe(raised_by([] { zo_get_index(&zo_type_list, 0, I(0), false); })),
              "IndexError: index out of range");
    EXPECT_EQ(zo_get_index(&zo_type_list, 3, zo_const_true, false), 1u); // a bool answers INT_MAYBE
    EXPECT_EQ(describe(raised_by([] { zo_get_index(&zo_type_tuple, 3, zo_const_none, false); })),
              "TypeError: tuple indices must be integers, not NoneType");
}

TEST_F(Obj, ArraysMustBeTuplesOrLists) {
    EXPECT_EQ(describe(raised_by([] {
                  size_t len;
                  zo_obj_t *items;
                  zo_obj_get_array(I(1), &len, &items);
              })),
              "TypeError: object 'int' isn't a tuple or list");
    zo_obj_t two[2] = {I(1), I(2)};
    static zo_obj_t t;
    t = zo_obj_new_tuple(2, two);
    size_t len = 0;
    zo_obj_t *items = nullptr;
    zo_obj_get_array(t, &len, &items);
    EXPECT_EQ(len, 2u);
    // The items come back in their order through a pointer, next to the length; checking the
    // second one shows that the pointer is to the start of the array.
    EXPECT_EQ(items[1], I(2));
    EXPECT_EQ(describe(raised_by([] {
                  zo_obj_t *it;
                  zo_obj_get_array_fixed_n(t, 3, &it);
              })),
              "ValueError: requested length 3 but object has length 2");
}

// ---- Length, subscripts, buffers, protocols ----

TEST_F(Obj, LengthAndSubscriptErrorsNameTheType) {
    static zo_obj_cell_t cell = {{&zo_type_cell}, ZO_OBJ_NULL};
    zo_obj_t c = ZO_OBJ_FROM_PTR(&cell);
    EXPECT_EQ(zo_obj_len_maybe(c), ZO_OBJ_NULL);
    // The maybe form reports a missing length with ZO_OBJ_NULL and does not raise; zo_obj_len
    // turns the same case into a TypeError.
    EXPECT_EQ(zo_obj_len_maybe(I(3)), ZO_OBJ_NULL);
    probe_t l3 = make_probe(&len_type, 3);
    EXPECT_EQ(zo_obj_len(P(l3)), I(3));
    EXPECT_EQ(describe(raised_by([] { zo_obj_len(ZO_OBJ_FROM_PTR(&cell)); })),
              "TypeError: object of type 'cell' has no len()");
    // The third argument selects the operation: ZO_OBJ_SENTINEL loads, ZO_OBJ_NULL deletes and
    // another value is stored. The three checks use the same object and index, so the message
    // depends on this argument alone.
    EXPECT_EQ(describe(raised_by([] { zo_obj_subscr(ZO_OBJ_FROM_PTR(&cell), I(0), ZO_OBJ_SENTINEL); })),
              "TypeError: 'cell' object isn't subscriptable");
    EXPECT_EQ(describe(raised_by([] { zo_obj_subscr(ZO_OBJ_FROM_PTR(&cell), I(0), I(1)); })),
              "TypeError: 'cell' object doesn't support item assignment");
    EXPECT_EQ(describe(raised_by([] { zo_obj_subscr(ZO_OBJ_FROM_PTR(&cell), I(0), ZO_OBJ_NULL); })),
              "TypeError: 'cell' object doesn't support item deletion");

    static const zo_obj_str_t bytes3 = {{&zo_type_bytes}, 0, 3, reinterpret_cast<const byte *>("abc")};
    EXPECT_EQ(zo_obj_len(ZO_OBJ_FROM_PTR(&bytes3)), I(3));
}

TEST_F(Obj, BufferAndProtocolLookups) {
    static zo_obj_cell_t cell = {{&zo_type_cell}, ZO_OBJ_NULL};
    zo_buffer_info_t info;
    EXPECT_FALSE(zo_get_buffer(ZO_OBJ_FROM_PTR(&cell), &info, ZO_BUFFER_READ));
    EXPECT_EQ(describe(raised_by([] {
                  zo_buffer_info_t i;
                  zo_get_buffer_raise(ZO_OBJ_FROM_PTR(&cell), &i, ZO_BUFFER_READ);
              })),
              "TypeError: object with buffer protocol required");

    static probe_t p = make_probe(&proto_type, 0);
    EXPECT_EQ(zo_proto_get(ZO_QSTR_stream, P(p)), &test_stream_proto);
    // Having a protocol slot is not enough: the name at the start of the record must match the one
    // asked for, or the lookup gives null.
    EXPECT_EQ(zo_proto_get(ZO_QSTR_key, P(p)), nullptr); // another protocol's name
    EXPECT_EQ(zo_proto_get(ZO_QSTR_stream, I(1)), nullptr);
    EXPECT_EQ(describe(raised_by([] { zo_proto_get_or_throw(ZO_QSTR_stream, ZO_OBJ_FROM_PTR(&cell)); })),
              "TypeError: 'cell' object doesn't support the 'stream' protocol");
}

TEST_F(Obj, CallabilityAndIdentityHash) {
    EXPECT_TRUE(zo_obj_is_callable(ZO_OBJ_FROM_PTR(&f0_obj)));
    EXPECT_TRUE(zo_obj_is_callable(ZO_OBJ_FROM_PTR(&fkw_obj)));
    EXPECT_FALSE(zo_obj_is_callable(I(1)));
    EXPECT_FALSE(zo_obj_is_callable(zo_const_none));
    zo_obj_cell_t cell = {{&zo_type_cell}, ZO_OBJ_NULL};
    // The default hash is the object's own address made into a small int, so it holds for as long
    // as the object stays where it is, and two live cells do not share an address.
    EXPECT_EQ(zo_generic_unary_op(ZO_UNARY_OP_HASH, ZO_OBJ_FROM_PTR(&cell)),
              ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(reinterpret_cast<uintptr_t>(&cell))));
    EXPECT_EQ(zo_generic_unary_op(ZO_UNARY_OP_LEN, ZO_OBJ_FROM_PTR(&cell)), ZO_OBJ_NULL);
    zo_obj_t new_cell = zo_obj_new_cell(I(9));
    EXPECT_EQ(zo_obj_get_type(new_cell), &zo_type_cell);
    EXPECT_EQ(zo_obj_cell_get(new_cell), I(9));
}

// ---- Built-in functions ----

TEST_F(Obj, BuiltinFunctionsCheckTheirSignatures) {
    // Descending values make the order visible: f2 gives 4 - 3 = 1 and f3 gives 4 * 100 + 3 * 10 +
    // 2 = 432. Unused entries at the end are ignored, since the count decides how many are read.
    zo_obj_t args[4] = {I(4), I(3), I(2), I(1)};
    EXPECT_EQ(call(ZO_OBJ_FROM_PTR(&f0_obj), 0, 0, args), I(100));
    EXPECT_EQ(call(ZO_OBJ_FROM_PTR(&f1_obj), 1, 0, args), I(4));
    EXPECT_EQ(call(ZO_OBJ_FROM_PTR(&f2_obj), 2, 0, args), I(1));
    EXPECT_EQ(call(ZO_OBJ_FROM_PTR(&f3_obj), 3, 0, args), I(432));
    EXPECT_EQ(call(ZO_OBJ_FROM_PTR(&fvar_obj), 3, 0, args), I(3));

    static zo_obj_t a[4];
    // The other entries stay zero words. The calls below have to be refused on their counts alone,
    // before an argument is looked at.
    a[0] = I(1);
    // Fixed and variable functions are different structures, so each case sets one of the two
    // pointers and leaves the other null. Where two rules are broken, the order of the checks
    // shows: f1 with 0 arguments and 1 keyword complains about the keyword, while fkw, which
    // accepts keywords, complains about the missing argument.
    struct {
        const zo_obj_fun_builtin_fixed_t *fixed;
        const zo_obj_fun_builtin_var_t *var;
        size_t n_args, n_kw;
        const char *message;
    } cases[] = {
        {&f0_obj, nullptr, 1, 0, "TypeError: function takes 0 positional arguments but 1 were given"},
        {&f2_obj, nullptr, 1, 0, "TypeError: function takes 2 positional arguments but 1 were given"},
        {&f3_obj, nullptr, 4, 0, "TypeError: function takes 3 positional arguments but 4 were given"},
        {&f1_obj, nullptr, 0, 1, "TypeError: function doesn't take keyword arguments"},
        {nullptr, &fvar_obj, 0, 0, "TypeError: function missing 1 required positional arguments"},
        {nullptr, &fvar_obj, 4, 0, "TypeError: function expected at most 3 arguments, got 4"},
        {nullptr, &fvar_obj, 1, 1, "TypeError: function doesn't take keyword arguments"},
        {nullptr, &fkw_obj, 0, 1, "TypeError: function missing 1 required positional arguments"},
    };
    for (const auto &c : cases) {
        static zo_obj_t fun;
        static size_t n_args, n_kw;
        fun = c.fixed != nullptr ? ZO_OBJ_FROM_PTR(c.fixed) : ZO_OBJ_FROM_PTR(c.var);
        n_args = c.n_args;
        n_kw = c.n_kw;
        EXPECT_EQ(describe(raised_by([] { call(fun, n_args, n_kw, a); })), c.message) << c.n_args << "," << c.n_kw;
    }
}

TEST_F(Obj, KeywordFunctionsGetAMapOverThePairs) {
    // The first call passes n_kw = 0, so the words after the second must be ignored, even though
    // `key` is among them: the result is 2 * 10 + 0 = 20 and no value is found.
    zo_obj_t args[5] = {I(1), I(2), ZO_OBJ_NEW_QSTR(ZO_QSTR_end), I(7), ZO_OBJ_NEW_QSTR(ZO_QSTR_key)};
    zo_obj_t with_key[6] = {I(1), I(2), ZO_OBJ_NEW_QSTR(ZO_QSTR_end), I(7), ZO_OBJ_NEW_QSTR(ZO_QSTR_key), I(8)};
    EXPECT_EQ(call(ZO_OBJ_FROM_PTR(&fkw_obj), 2, 0, args), I(20));
    EXPECT_EQ(g_kw_value, ZO_OBJ_NULL);
    // Two pairs give 2 * 10 + 2 = 22. `key` is in the second pair, so the lookup has to get past
    // `end` to find 8.
    EXPECT_EQ(call(ZO_OBJ_FROM_PTR(&fkw_obj), 2, 2, with_key), I(22));
    EXPECT_EQ(g_kw_value, I(8));
}

// ---- bool and None ----

TEST_F(Obj, BoolConstructorAndArithmetic) {
    auto make = ZO_OBJ_TYPE_GET_SLOT(&zo_type_bool, make_new);
    zo_obj_t args[2] = {I(0), I(3)};
    // The array is not empty, but with a count of 0 it must not be read; the result is False
    // because there is no argument.
    EXPECT_EQ(make(&zo_type_bool, 0, 0, args), zo_const_false);
    EXPECT_EQ(make(&zo_type_bool, 1, 0, args), zo_const_false);
    EXPECT_EQ(make(&zo_type_bool, 1, 0, args + 1), zo_const_true);
    EXPECT_EQ(describe(raised_by([] {
                  zo_obj_t a[2] = {I(0), I(0)};
                  ZO_OBJ_TYPE_GET_SLOT(&zo_type_bool, make_new)(&zo_type_bool, 2, 0, a);
              })),
              "TypeError: function expected at most 1 arguments, got 2");

    auto un = ZO_OBJ_TYPE_GET_SLOT(&zo_type_bool, unary_op);
    EXPECT_EQ(un(ZO_UNARY_OP_NEGATIVE, zo_const_true), I(-1));
    // Inversion works on the integer value: ~1 is -2, not the bool False.
    EXPECT_EQ(un(ZO_UNARY_OP_INVERT, zo_const_true), I(-2));
    EXPECT_EQ(un(ZO_UNARY_OP_HASH, zo_const_true), I(1));
    EXPECT_EQ(un(ZO_UNARY_OP_INT_MAYBE, zo_const_false), I(0));
    EXPECT_EQ(un(ZO_UNARY_OP_BOOL, zo_const_false), zo_const_false);
    EXPECT_EQ(un(ZO_UNARY_OP_LEN, zo_const_false), ZO_OBJ_NULL);
    EXPECT_EQ(zo_obj_float_get(un(ZO_UNARY_OP_FLOAT_MAYBE, zo_const_true)), 1.0f);

    auto bin = ZO_OBJ_TYPE_GET_SLOT(&zo_type_bool, binary_op);
    EXPECT_EQ(bin(ZO_BINARY_OP_ADD, zo_const_true, zo_const_true), I(2));
    EXPECT_EQ(bin(ZO_BINARY_OP_MULTIPLY, zo_const_true, I(5)), I(5));
    // In the reversed form the bool is the right operand although it is passed first, so the
    // result is 5 - 1 = 4 and not -4.
    EXPECT_EQ(bin(ZO_BINARY_OP_REVERSE_SUBTRACT, zo_const_true, I(5)), I(4)); // 5 - True
    EXPECT_EQ(bin(ZO_BINARY_OP_AND, zo_const_true, zo_const_false), zo_const_false); // stays a bool
    EXPECT_EQ(bin(ZO_BINARY_OP_XOR, zo_const_true, zo_const_false), zo_const_true);
    EXPECT_EQ(bin(ZO_BINARY_OP_OR, zo_const_false, I(6)), I(6)); // with an int: an int
    EXPECT_EQ(bin(ZO_BINARY_OP_LESS, zo_const_false, zo_const_true), zo_const_true);
    // Integers have no containment, and at slot level an unsupported operator gives ZO_OBJ_NULL
    // and no exception.
    EXPECT_EQ(bin(ZO_BINARY_OP_CONTAINS, zo_const_false, I(0)), ZO_OBJ_NULL);

    // True == 1 and 1 == True through the equality dispatch (bool accepts any other type).
    EXPECT_TRUE(zo_obj_equal(zo_const_true, I(1)));
    EXPECT_TRUE(zo_obj_equal(I(0), zo_const_false));
    EXPECT_FALSE(zo_obj_equal(zo_const_true, I(2)));
    EXPECT_FALSE(zo_obj_equal(zo_const_true, zo_const_false));
}

TEST_F(Obj, NoneIsFalseAndHashesByIdentity) {
    auto un = ZO_OBJ_TYPE_GET_SLOT(&zo_type_NoneType, unary_op);
    EXPECT_EQ(un(ZO_UNARY_OP_BOOL, zo_const_none), zo_const_false);
    // None is encoded in the word itself, with no object behind it, so its identity hash is that
    // word: 0x0E.
    EXPECT_EQ(un(ZO_UNARY_OP_HASH, zo_const_none), I(0x0E));
    EXPECT_EQ(un(ZO_UNARY_OP_LEN, zo_const_none), ZO_OBJ_NULL);
    EXPECT_TRUE(zo_type_NoneType.flags & ZO_TYPE_FLAG_JSON_PRINTABLE);
    EXPECT_TRUE(zo_type_bool.flags & ZO_TYPE_FLAG_JSON_PRINTABLE);
    for (const zo_obj_type_t *t : {&zo_type_fun_builtin_0, &zo_type_fun_builtin_1, &zo_type_fun_builtin_2,
                                   &zo_type_fun_builtin_3, &zo_type_fun_builtin_var}) {
        // Compares the whole flag word, so adding or dropping a flag on one of these five types
        // fails here.
        EXPECT_EQ(t->flags, 0x0060);
    }
}

} // namespace

// Runtime operations seen from C: small-integer arithmetic, operator fallbacks, star calls, unpacking, lookups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py/builtin.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

// ---- Fixture: a small heap, a frame stack and a fresh interpreter state ----

class Runtime : public vm_test<64 * 1024, 2048> { // the board's frame stack size
  protected:
    // Checked after each test, including those where a call raised, so an argument block left
    // behind by an error path shows up too. It must run before the base class takes the
    // interpreter down.
    void TearDown() override {
        EXPECT_EQ(zo_pystack_usage(), 0u) << "a call left its argument block on the pystack";
        vm_test::TearDown();
    }
};

std::string repr(zo_obj_t o) { return print_as(o, PRINT_REPR); }

// Runs f; returns "" or the raised exception's type name and message as "Type: msg".
template <typename F> std::string raised(F f) {
    // An empty string means that f finished normally, which lets tests assert success and failure
    // with the same comparison.
    zo_obj_t exc = raised_by(f);
    return exc == ZO_OBJ_NULL ? "" : print_as(exc, PRINT_EXC);
}

// Values outside the small-integer range become heap integers. Small ones carry their value in the
// object word itself, which is why tests may compare them with EXPECT_EQ directly, while large
// results are compared as text.
zo_obj_t I(zo_int_t v) { return zo_obj_new_int(v); }

// ---- A native test type with one operator, to watch the fallbacks ----

// A "box" answers only ADD with another box, and the reflected ADD with anything (giving
// 100 + the value), so the in-place, reflected and error paths can each be exercised.
struct box_t {
    // The base must stay first, so that a pointer to a box can also be used as a pointer to an
    // object.
    zo_obj_base_t base;
    zo_int_t value;
};
// Declared ahead of its definition because the operator below checks for this type, while the type
// in turn refers to the operator.
extern const zo_obj_type_t box_type;
// The fixture does not reset these counters; a test that reads them sets them to zero first.
int box_calls_plain, box_calls_reflected;

// Returning ZO_OBJ_NULL declines the operation and lets the runtime try its next fallback.
// In-place ADD is declined too, which forces the runtime to retry it as plain ADD.
zo_obj_t box_binary_op(zo_binary_op_t op, zo_obj_t lhs, zo_obj_t rhs) {
    if (op == ZO_BINARY_OP_ADD && zo_obj_is_type(rhs, &box_type)) {
        ++box_calls_plain;
        return I(ZO_OBJ_TO_PTR<box_t>(lhs)->value + ZO_OBJ_TO_PTR<box_t>(rhs)->value);
    }
    // For a reflected call the operands arrive swapped: the box is lhs although it stood on the
    // right. In 1 + box(7) the value read is 7, giving 107, and the other operand is ignored.
    if (op == ZO_BINARY_OP_REVERSE_ADD) {
        ++box_calls_reflected;
        return I(100 + ZO_OBJ_TO_PTR<box_t>(lhs)->value);
    }
    return ZO_OBJ_NULL;
}

// __getitem__ only (no iteration slot): iteration falls back to indexing until IndexError.
zo_obj_t box_getitem(zo_obj_t self, zo_obj_t index) {
    zo_int_t i = zo_obj_get_int(index);
    // The value doubles as the length: box(3) yields 0, 10 and 20 for indexes 0 to 2, and index 3
    // raises the IndexError that ends an iteration.
    if (i >= ZO_OBJ_TO_PTR<box_t>(self)->value) {
        zo_raise_IndexError(ZO_ERROR_TEXT_NULL);
    }
    return I(i * 10);
}
ZO_DEFINE_CONST_FUN_OBJ_2(box_getitem_obj, box_getitem);
const zo_rom_map_elem_t box_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___getitem__), ZO_ROM_PTR(&box_getitem_obj)},
};
ZO_DEFINE_CONST_DICT(box_locals, box_locals_table);
// The type carries the name object, so error messages about a box say 'object'. With no unary,
// iteration or call slot, those operations reach the runtime's defaults.
ZO_DEFINE_CONST_OBJ_TYPE(box_type, ZO_QSTR_object, ZO_TYPE_FLAG_NONE, binary_op, box_binary_op, locals_dict, &box_locals);

zo_obj_t box(zo_int_t v) {
    box_t *b = zo_obj_malloc<box_t>(&box_type);
    b->value = v;
    return ZO_OBJ_FROM_PTR(b);
}

// ---- A built-in that records how it was called ----

std::vector<std::string> recorded;
// Keeps the arguments as text, positional ones first and then keywords as name=value, so one
// string comparison checks values, order and kind. Each call replaces the previous record.
zo_obj_t record_call(size_t n_args, const zo_obj_t *args, zo_map_t *kw) {
    recorded.clear();
    for (size_t i = 0; i < n_args; ++i) {
        recorded.push_back(repr(args[i]));
    }
    // The table can have gaps, so the loop walks the allocated slots and skips the empty ones
    // instead of stopping at the number of entries.
    for (size_t i = 0; i < kw->alloc; ++i) {
        if (zo_map_slot_is_filled(kw, i)) {
            recorded.push_back(std::string(qstr_str(ZO_OBJ_QSTR_VALUE(kw->table[i].key))) + "=" + repr(kw->table[i].value));
        }
    }
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_KW(record_call_obj, 0, record_call);

std::string joined() {
    std::string s;
    for (const std::string &r : recorded) {
        s += (s.empty() ? "" : " ") + r;
    }
    return s;
}

// ---- Small integers ----

TEST_F(Runtime, SmallIntArithmeticIsExactAndPromotesAtTheEdges) {
    // Small integers run from -1073741824 to 1073741823, that is -2^30 to 2^30 - 1, so many rows
    // land just beyond an edge. Division rounds toward minus infinity: 7 // -2 is -4, and the
    // remainder 7 - (-2 * -4) = -1 takes the sign of the divisor. Shift counts of 31 and 100 must
    // also work, although C leaves shifts by the operand's width or more undefined.
    struct {
        zo_binary_op_t op;
        zo_int_t a, b;
        const char *want;
    } cases[] = {
        {ZO_BINARY_OP_ADD, 1073741823, 1, "1073741824"},
        {ZO_BINARY_OP_SUBTRACT, -1073741824, 1, "-1073741825"},
        {ZO_BINARY_OP_MULTIPLY, 1073741823, 1073741823, "1152921502459363329"},
        {ZO_BINARY_OP_LSHIFT, 1, 30, "1073741824"},
        {ZO_BINARY_OP_LSHIFT, 3, 40, "3298534883328"},
        {ZO_BINARY_OP_LSHIFT, -1, 30, "-1073741824"},
        {ZO_BINARY_OP_RSHIFT, -5, 100, "-1"},
        {ZO_BINARY_OP_RSHIFT, 5, 31, "0"},
        {ZO_BINARY_OP_FLOOR_DIVIDE, 7, -2, "-4"},
        {ZO_BINARY_OP_MODULO, 7, -2, "-1"},
        {ZO_BINARY_OP_MODULO, -7, 2, "1"},
        {ZO_BINARY_OP_FLOOR_DIVIDE, -1073741824, -1, "1073741824"},
        {ZO_BINARY_OP_DIVMOD, -7, 2, "(-4, 1)"},
        {ZO_BINARY_OP_POWER, 2, 30, "1073741824"},
        {ZO_BINARY_OP_POWER, -3, 3, "-27"},
        {ZO_BINARY_OP_POWER, 7, 0, "1"},
        {ZO_BINARY_OP_POWER, 2, -1, "0.5"},
        {ZO_BINARY_OP_POWER, 3, 40, "12157665459056928801"},
        {ZO_BINARY_OP_INPLACE_ADD, 2, 3, "5"},
        {ZO_BINARY_OP_INPLACE_AND, 6, 3, "2"},
        {ZO_BINARY_OP_TRUE_DIVIDE, 1, 4, "0.25"},
        {ZO_BINARY_OP_LESS_EQUAL, 3, 3, "True"},
    };
    for (const auto &c : cases) {
        std::string got;
        // The exception is checked separately from the value, so a failing row shows whether the
        // operation raised or gave a wrong result.
        EXPECT_EQ(raised([&] { got = repr(zo_binary_op(c.op, I(c.a), I(c.b))); }), "");
        EXPECT_EQ(got, c.want) << "op " << int(c.op) << " on " << c.a << ", " << c.b;
    }
}

TEST_F(Runtime, SmallIntUnaryEdges) {
    // The range has one more negative value than positive ones, so negating the minimum gives
    // 2^30, one past the maximum, and needs a heap integer. The same holds for ABS below.
    EXPECT_EQ(repr(zo_unary_op(ZO_UNARY_OP_NEGATIVE, I(ZO_SMALL_INT_MIN))), "1073741824");
    EXPECT_FALSE(zo_obj_is_small_int(zo_unary_op(ZO_UNARY_OP_ABS, I(ZO_SMALL_INT_MIN))));
    EXPECT_EQ(repr(zo_unary_op(ZO_UNARY_OP_INVERT, I(5))), "-6");
    EXPECT_EQ(zo_unary_op(ZO_UNARY_OP_HASH, I(-7)), I(-7));
    EXPECT_EQ(zo_unary_op(ZO_UNARY_OP_NOT, I(0)), zo_const_true);
}

TEST_F(Runtime, SmallIntErrors) {
    EXPECT_EQ(raised([] { zo_binary_op(ZO_BINARY_OP_RSHIFT, I(1), I(-1)); }), "ValueError: negative shift count");
    EXPECT_EQ(raised([] { zo_binary_op(ZO_BINARY_OP_LSHIFT, I(1), I(-1)); }), "ValueError: negative shift count");
    // The in-place form is included because it must end in the same check as the plain operator.
    for (zo_binary_op_t op : {ZO_BINARY_OP_TRUE_DIVIDE, ZO_BINARY_OP_FLOOR_DIVIDE, ZO_BINARY_OP_MODULO,
                              ZO_BINARY_OP_DIVMOD, ZO_BINARY_OP_INPLACE_MODULO}) {
        EXPECT_EQ(raised([&] { zo_binary_op(op, I(5), I(0)); }), "ZeroDivisionError: division by zero");
    }
}

// ---- Fallbacks ----

TEST_F(Runtime, InPlaceFallsBackToPlainThenReflected) {
    box_calls_plain = box_calls_reflected = 0;
    // The box declines INPLACE_ADD without counting it and then answers the plain ADD, so the
    // counter is 1 rather than 2.
    EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_INPLACE_ADD, box(2), box(3)), I(5));
    EXPECT_EQ(box_calls_plain, 1);
    // int + box: the int declines, the box's reflected ADD answers
    EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_ADD, I(1), box(7)), I(107));
    // This takes the longest route: in-place and plain are both declined by the int, then the box
    // answers the reflected form. With the call above, that makes two reflected calls.
    EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_INPLACE_ADD, I(1), box(7)), I(107));
    EXPECT_EQ(box_calls_reflected, 2);
}

TEST_F(Runtime, UnsupportedOperatorNamesThePlainOperatorAndBothTypes) {
    EXPECT_EQ(raised([] { zo_binary_op(ZO_BINARY_OP_SUBTRACT, box(1), I(2)); }),
              "TypeError: unsupported types for __sub__: 'object', 'int'");
    // Although the in-place operator was asked for, the message names __sub__ and keeps the
    // operands in source order, not in the swapped order of the reflected attempt.
    EXPECT_EQ(raised([] { zo_binary_op(ZO_BINARY_OP_INPLACE_SUBTRACT, I(2), box(1)); }),
              "TypeError: unsupported types for __sub__: 'int', 'object'");
    // except 5: matching against a non-class has no method name at all
    zo_obj_t exc = zo_obj_new_exception(&zo_type_ValueError);
    EXPECT_EQ(raised([&] { zo_binary_op(ZO_BINARY_OP_EXCEPTION_MATCH, exc, I(5)); }),
              "TypeError: unsupported types for : 'ValueError', 'int'");
    EXPECT_EQ(raised([] { zo_unary_op(ZO_UNARY_OP_NEGATIVE, box(1)); }),
              "TypeError: unsupported type for __neg__: 'object'");
}

TEST_F(Runtime, ExceptionMatchAgainstTuples) {
    zo_obj_t exc = zo_obj_new_exception(&zo_type_KeyError);
    // KeyError derives from LookupError but not from ValueError. The full tuple therefore matches
    // through its second entry, and the one-entry tuple made from the same array does not match.
    zo_obj_t good[2] = {ZO_OBJ_FROM_PTR(&zo_type_ValueError), ZO_OBJ_FROM_PTR(&zo_type_LookupError)};
    EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_EXCEPTION_MATCH, exc, zo_obj_new_tuple(2, good)), zo_const_true);
    EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_EXCEPTION_MATCH, exc, zo_obj_new_tuple(1, good)), zo_const_false);
    // The first entry already matches, so an error here shows that a non-class later in the tuple
    // is not passed over because of an earlier match.
    zo_obj_t bad[2] = {ZO_OBJ_FROM_PTR(&zo_type_KeyError), I(3)};
    EXPECT_NE(raised([&] { zo_binary_op(ZO_BINARY_OP_EXCEPTION_MATCH, exc, zo_obj_new_tuple(2, bad)); }), "");
}

TEST_F(Runtime, GetitemOnlyObjectsIterateAndSupportIn) {
    zo_obj_t b = box(3);
    zo_obj_t it = zo_getiter(b, nullptr);
    std::string seen;
    // The end of the iteration is signalled by a special return value; the IndexError from
    // box_getitem does not reach this loop.
    for (zo_obj_t v; (v = zo_iternext(it)) != ZO_OBJ_STOP_ITERATION;) {
        seen += repr(v) + ",";
    }
    EXPECT_EQ(seen, "0,10,20,");
    // no __contains__: `in` compares the items with ==
    EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_IN, I(20), b), zo_const_true);
    // A miss has to run through 0, 10 and 20 and then take the IndexError as the end of the items,
    // not as a failure of the operator.
    EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_NOT_IN, I(30), b), zo_const_true);
}

TEST_F(Runtime, HashOfUnhashableAndIdentityTypes) {
    EXPECT_EQ(raised([] { zo_unary_op(ZO_UNARY_OP_HASH, zo_obj_new_list(0, nullptr)); }),
              "TypeError: unhashable type: 'list'");
    zo_obj_t b = box(1); // no unary slot: identity
    EXPECT_EQ(zo_unary_op(ZO_UNARY_OP_HASH, b), zo_unary_op(ZO_UNARY_OP_HASH, b));
    // equal strings hash alike whether interned or not
    zo_obj_t heap_str = zo_obj_new_str_copy(&zo_type_str, reinterpret_cast<const byte *>("object"), 6);
    EXPECT_EQ(zo_unary_op(ZO_UNARY_OP_HASH, heap_str), zo_unary_op(ZO_UNARY_OP_HASH, ZO_OBJ_NEW_QSTR(ZO_QSTR_object)));
}

// ---- Calls ----

TEST_F(Runtime, StarCallsExpandTuplesIterablesAndMappings) {
    zo_obj_t t2[2] = {I(1), I(2)};
    zo_obj_t tuple = zo_obj_new_tuple(2, t2);
    zo_obj_t dict = zo_obj_new_dict(0);
    // The layout is the callable, three positional entries, two keyword pairs and the star bitmap
    // last. A pair whose key is ZO_OBJ_NULL holds a mapping to expand, as for **d.
    zo_obj_dict_store(dict, ZO_OBJ_NEW_QSTR(ZO_QSTR_key), I(9));
    // f(0, *t, *box(2), k=5, **d): the bitmap marks entries 1 and 2 as starred
    zo_obj_t args[] = {ZO_OBJ_FROM_PTR(&record_call_obj),
                       I(0),
                       tuple,
                       box(2),
                       ZO_OBJ_NEW_QSTR(ZO_QSTR_start),
                       I(5),
                       ZO_OBJ_NULL,
                       dict,
                       I(0b110)};
    // The count packs the positional entries in the low byte and the keyword pairs in the next
    // one: 3 | (2 << 8). Expanding (1, 2) and box(2) turns the three positional entries into five
    // arguments: 0, 1, 2, 0, 10.
    EXPECT_EQ(raised([&] { zo_call_method_n_kw_var(false, 3 | (2 << 8), args); }), "");
    EXPECT_EQ(joined(), "0 1 2 0 10 start=5 key=9");

    // with a self slot holding self, and a star argument long enough to regrow the block
    std::vector<zo_obj_t> many;
    for (int i = 0; i < 40; ++i) {
        many.push_back(I(i));
    }
    zo_obj_t list = zo_obj_new_list(many.size(), many.data());
    // Passing an iterator rather than the list hides the length, so room for the 40 items cannot
    // be reserved from a known size. The self slot is not counted as a positional entry, and bit 0
    // of the bitmap marks the first entry after it.
    zo_obj_t margs[] = {ZO_OBJ_FROM_PTR(&record_call_obj), I(-1), zo_getiter(list, nullptr), I(1)};
    EXPECT_EQ(raised([&] { zo_call_method_n_kw_var(true, 1, margs); }), "");
    // Self plus 40 items. Checking the first and last entries shows that self stayed in front and
    // that the tail survived the growth.
    ASSERT_EQ(recorded.size(), 41u);
    EXPECT_EQ(recorded[0], "-1");
    EXPECT_EQ(recorded[40], "39");
}

TEST_F(Runtime, StarCallRejectsNonStringKeywordNames) {
    zo_obj_t dict = zo_obj_new_dict(0);
    zo_obj_dict_store(dict, I(1), I(2));
    // No positional entries and one keyword pair, whose null key marks the mapping; the bitmap is
    // 0 because nothing positional is starred.
    zo_obj_t args[] = {ZO_OBJ_FROM_PTR(&record_call_obj), ZO_OBJ_NULL, dict, I(0)};
    EXPECT_NE(raised([&] { zo_call_method_n_kw_var(false, 1 << 8, args); }), "");
}

TEST_F(Runtime, CallingANonCallableNamesItsType) {
    EXPECT_EQ(raised([] { zo_call_function_0(I(3)); }), "TypeError: 'int' object isn't callable");
}

TEST_F(Runtime, MethodCallWithAndWithoutSelf) {
    // The second slot is for self. When it is filled, self becomes the first argument; when it is
    // ZO_OBJ_NULL, as in the next array, it is skipped. The count of 1 excludes it in both cases.
    zo_obj_t with_self[] = {ZO_OBJ_FROM_PTR(&record_call_obj), I(1), I(2)};
    zo_call_method_n_kw(1, 0, with_self);
    EXPECT_EQ(joined(), "1 2");
    zo_obj_t without[] = {ZO_OBJ_FROM_PTR(&record_call_obj), ZO_OBJ_NULL, I(2)};
    zo_call_method_n_kw(1, 0, without);
    EXPECT_EQ(joined(), "2");
    zo_obj_t kw[] = {ZO_OBJ_NEW_QSTR(ZO_QSTR_key), I(3)};
    // Here self is a separate parameter, so the array starts directly with the arguments, in this
    // case one key and its value.
    zo_call_method_self_n_kw(ZO_OBJ_FROM_PTR(&record_call_obj), I(7), 0, 1, kw);
    EXPECT_EQ(joined(), "7 key=3");
}

// ---- Unpacking ----

TEST_F(Runtime, UnpackSequenceCountsAndOrder) {
    zo_obj_t three[3] = {I(1), I(2), I(3)};
    zo_obj_t items[3];
    zo_unpack_sequence(zo_obj_new_list(3, three), 3, items);
    EXPECT_EQ(items[0], I(3)); // reversed: the first to be stored is on top
    EXPECT_EQ(raised([&] { zo_unpack_sequence(zo_obj_new_list(3, three), 2, items); }),
              "ValueError: too many values to unpack (expected 2)");
    // An iterator has no length to compare up front, so the shortage is found while reading, and
    // the message reports the 1 value that was obtained.
    EXPECT_EQ(raised([&] { zo_unpack_sequence(zo_getiter(zo_obj_new_list(1, three), nullptr), 2, items); }),
              "ValueError: need more than 1 values to unpack");
    // The surplus shows up only when a third value arrives after the two expected ones, yet the
    // message must equal the one for a list.
    EXPECT_EQ(raised([&] { zo_unpack_sequence(zo_getiter(zo_obj_new_list(3, three), nullptr), 2, items); }),
              "ValueError: too many values to unpack (expected 2)");
}

TEST_F(Runtime, UnpackExFromListsAndIterators) {
    zo_obj_t five[5] = {I(1), I(2), I(3), I(4), I(5)};
    // Lists and iterators must give the same result, although only the list's length is known in
    // advance.
    for (bool as_iter : {false, true}) {
        zo_obj_t seq = zo_obj_new_list(5, five);
        if (as_iter) {
            seq = zo_getiter(seq, nullptr);
        }
        zo_obj_t items[4];
        // The low byte counts the targets before the starred one and the next byte those after it,
        // so 1 | (2 << 8) fills 1 + 1 + 2 = 4 slots. They are stored in reverse: a is in items[3]
        // and d in items[0], while b takes the 5 - 3 = 2 values left over.
        zo_unpack_ex(seq, 1 | (2 << 8), items); // a, *b, c, d
        EXPECT_EQ(repr(items[3]), "1");
        EXPECT_EQ(repr(items[2]), "[2, 3]");
        EXPECT_EQ(repr(items[1]), "4");
        EXPECT_EQ(repr(items[0]), "5");
    }
    zo_obj_t items[4];
    // Three values are the minimum, since the starred target may be empty but a, c and d may not.
    EXPECT_EQ(raised([&] { zo_unpack_ex(zo_getiter(zo_obj_new_list(2, five), nullptr), 1 | (2 << 8), items); }),
              "ValueError: need more than 2 values to unpack");
}

// ---- Names, attributes, modules ----

TEST_F(Runtime, NamesFallBackToBuiltinsAndOverrides) {
    EXPECT_EQ(zo_load_global(ZO_QSTR_len), ZO_OBJ_FROM_PTR(&zo_builtin_len_obj));
    EXPECT_EQ(raised([] { zo_load_name(ZO_QSTR_zorvan); }), "NameError: name 'zorvan' isn't defined");
    // Deleting a missing global reports KeyError, unlike reading a missing name, which gives
    // NameError.
    EXPECT_EQ(raised([] { zo_delete_global(ZO_QSTR_zorvan); }), "KeyError: zorvan");
    // assigning builtins.len shadows the built-in everywhere, deleting restores it
    zo_store_attr(ZO_OBJ_FROM_PTR(&zo_module_builtins), ZO_QSTR_len, I(4));
    EXPECT_EQ(zo_load_global(ZO_QSTR_len), I(4));
    // Storing ZO_OBJ_NULL means deletion. It uncovers the original function and also keeps the
    // override from outliving this test.
    zo_store_attr(ZO_OBJ_FROM_PTR(&zo_module_builtins), ZO_QSTR_len, ZO_OBJ_NULL);
    EXPECT_EQ(zo_load_global(ZO_QSTR_len), ZO_OBJ_FROM_PTR(&zo_builtin_len_obj));
}

TEST_F(Runtime, AttributeErrorsNameTheObject) {
    // The wording depends on the object: an instance is described by its type, while a type is
    // named itself, as in the next check.
    EXPECT_EQ(raised([] { zo_load_attr(I(1), ZO_QSTR_zorvan); }), "AttributeError: 'int' object has no attribute 'zorvan'");
    EXPECT_EQ(raised([] { zo_load_attr(ZO_OBJ_FROM_PTR(&zo_type_int), ZO_QSTR_zorvan); }),
              "AttributeError: type object 'int' has no attribute 'zorvan'");
    EXPECT_EQ(raised([] { zo_store_attr(I(1), ZO_QSTR_zorvan, I(2)); }),
              "AttributeError: can't set attribute 'zorvan'");
    EXPECT_EQ(zo_load_attr(I(1), ZO_QSTR___class__), ZO_OBJ_FROM_PTR(&zo_type_int));
}

TEST_F(Runtime, BoundMethodsCallWithTheirSelfAndCompareByParts) {
    zo_obj_t list = zo_obj_new_list(0, nullptr);
    zo_obj_t append = zo_load_attr(list, ZO_QSTR_append);
    zo_call_function_1(append, I(5));
    EXPECT_EQ(repr(list), "[5]");
    zo_obj_t again = zo_load_attr(list, ZO_QSTR_append);
    // Each attribute read creates a new bound method, so identity differs while function and self
    // are the same. Objects that compare equal must also hash alike, or dict and set lookups would
    // miss them.
    EXPECT_NE(append, again);
    EXPECT_TRUE(zo_obj_equal(append, again));
    EXPECT_EQ(zo_unary_op(ZO_UNARY_OP_HASH, append), zo_unary_op(ZO_UNARY_OP_HASH, again));
}

TEST_F(Runtime, MethodReadThroughItsTypeChecksTheFirstArgument) {
    // Read through the type, the method has no self bound, so the caller's first argument takes
    // its place. It must be checked, because the native code would otherwise treat an int as a
    // list.
    zo_obj_t append = zo_load_attr(ZO_OBJ_FROM_PTR(&zo_type_list), ZO_QSTR_append);
    EXPECT_EQ(raised([&] { zo_call_function_2(append, I(1), I(2)); }),
              "TypeError: self must be of type list, not int");
}

// Raises a KeyboardInterrupt from inside an attribute lookup, as Ctrl-C would mid-lookup.
void kbd_attr(zo_obj_t, qstr, zo_obj_t *) { nlr_raise(ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_kbd_exception))); }
// The ordinary error to set against the interrupt: it is raised at the same point of a lookup, so
// only the kind of exception differs.
void value_error_attr(zo_obj_t, qstr, zo_obj_t *) { zo_raise_ValueError(ZO_ERROR_TEXT_NULL); }
ZO_DEFINE_CONST_OBJ_TYPE(kbd_attr_type, ZO_QSTR_object, ZO_TYPE_FLAG_NONE, attr, kbd_attr);
ZO_DEFINE_CONST_OBJ_TYPE(value_error_attr_type, ZO_QSTR_object, ZO_TYPE_FLAG_NONE, attr, value_error_attr);

TEST_F(Runtime, ProtectedLookupNeverSwallowsInterruptsOrReloads) {
    // Only the type is needed for a lookup to reach the attr handler, so bare object headers on
    // the C stack are enough.
    zo_obj_base_t kbd_obj{&kbd_attr_type}, err_obj{&value_error_attr_type};
    zo_obj_t dest[2];
    EXPECT_EQ(raised([&] { zo_load_method_protected(ZO_OBJ_FROM_PTR(&kbd_obj), ZO_QSTR_x, dest, true); }),
              "KeyboardInterrupt: ");
    // an ordinary error is swallowed only when asked to
    EXPECT_EQ(raised([&] { zo_load_method_protected(ZO_OBJ_FROM_PTR(&err_obj), ZO_QSTR_x, dest, true); }), "");
    // A swallowed error looks like a missing method: the caller sees ZO_OBJ_NULL in the first
    // slot.
    EXPECT_EQ(dest[0], ZO_OBJ_NULL);
    EXPECT_EQ(raised([&] { zo_load_method_protected(ZO_OBJ_FROM_PTR(&err_obj), ZO_QSTR_x, dest, false); }),
              "ValueError: ");
}

zo_obj_t raise_kbd(zo_obj_t) { nlr_raise(ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_kbd_exception))); }
ZO_DEFINE_CONST_FUN_OBJ_1(raise_kbd_obj, raise_kbd);

TEST_F(Runtime, ProtectedCallKeepsACtrlCPendingInsteadOfLosingIt) {
    EXPECT_EQ(zo_call_function_1_protected(ZO_OBJ_FROM_PTR(&zo_builtin_len_obj), zo_const_empty_tuple), I(0));
    // A protected call cannot let the exception out, so it returns ZO_OBJ_NULL and stores the
    // interrupt as pending.
    EXPECT_EQ(zo_call_function_1_protected(ZO_OBJ_FROM_PTR(&raise_kbd_obj), I(1)), ZO_OBJ_NULL);
    EXPECT_EQ(ZO_STATE_THREAD(zo_pending_exception), ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_kbd_exception)));
    // The next pending check raises the stored interrupt, which also consumes it, so nothing is
    // carried over into later tests.
    EXPECT_EQ(raised([] { zo_handle_pending(true); }), "KeyboardInterrupt: ");
}

TEST_F(Runtime, ImportFindsBuiltinModulesOnly) {
    // The import returns the module object itself, not a copy, so it can be compared with the
    // static module by address.
    zo_obj_t errno_mod = zo_import_name(ZO_QSTR_errno, zo_const_none, I(0));
    EXPECT_EQ(errno_mod, ZO_OBJ_FROM_PTR(&zo_module_errno));
    EXPECT_EQ(repr(zo_import_from(errno_mod, ZO_QSTR_ENOENT)), "2");
    EXPECT_EQ(raised([&] { zo_import_from(errno_mod, ZO_QSTR_zorvan); }), "ImportError: can't import name zorvan");
    EXPECT_EQ(raised([] { zo_import_name(ZO_QSTR_zorvan_x, zo_const_none, I(0)); }),
              "ImportError: no module named 'zorvan_x'");
    EXPECT_EQ(repr(errno_mod), "<module 'errno'>");
}

} // namespace

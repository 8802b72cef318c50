// Unit tests of tuples, lists, ranges, slices and the iterator types, through their slots
// and methods. Slicing and sorting are checked against CPython (python3 runs the same
// cases); growth, overflow, mutation during sort and iteration end are checked directly.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/map.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

// ---- Fixture and helpers ----

using Seq = vm_test<256 * 1024, 0, vm_start_t::QSTRS>;

// The value must fit the small-int range, which ends at 2**30 - 1; tests that need larger numbers
// build them with zo_obj_new_int_from_ll instead.
zo_obj_t I(zo_int_t v) { return ZO_OBJ_NEW_SMALL_INT(v); }
zo_obj_t Q(const char *s) { return ZO_OBJ_NEW_QSTR(qstr_from_str(s)); }
const zo_obj_t None = zo_const_none;

void append_to_string(void *data, const char *str, size_t len) { static_cast<std::string *>(data)->append(str, len); }

// The printer hands its output in pieces to append_to_string, which adds each to the local string.
// The "," and ":" are the separators for JSON printing, which is why the JSON cases expect
// [1,[2,3]] without spaces.
std::string repr(zo_obj_t o, zo_print_kind_t kind = PRINT_REPR) {
    std::string out;
    zo_print_ext_t print = {{&out, append_to_string}, ",", ":"};
    zo_obj_print_helper(&print.base, o, kind);
    return out;
}

// Argument lists are initializer lists, never vectors: a raise jumps over the callers'
// frames, so nothing there may own memory.
using objs = std::initializer_list<zo_obj_t>;

// Goes straight to the type's make_new slot with a keyword count of zero. A test that needs
// keywords has to call the slot itself, as the enumerate test does.
zo_obj_t make(const zo_obj_type_t *t, objs args) {
    return ZO_OBJ_TYPE_GET_SLOT(t, make_new)(t, args.size(), 0, args.begin());
}

zo_obj_t tuple_of(objs items) { return zo_obj_new_tuple(items.size(), items.begin()); }
// Initializer list storage is const while the list constructor takes a non-const pointer, hence
// the cast here and in the vector overload.
zo_obj_t list_of(objs items) { return zo_obj_new_list(items.size(), const_cast<zo_obj_t *>(items.begin())); }
zo_obj_t tuple_of(const std::vector<zo_obj_t> &items) { return zo_obj_new_tuple(items.size(), items.data()); }
zo_obj_t list_of(const std::vector<zo_obj_t> &items) {
    return zo_obj_new_list(items.size(), const_cast<zo_obj_t *>(items.data()));
}
// Builds the list by appending, so its capacity is the result of ordinary growth. The extend case
// in the growth test counts on that when it starts from three items.
zo_obj_t ints(std::initializer_list<zo_int_t> v) {
    zo_obj_t l = zo_obj_new_list(0, nullptr);
    for (zo_int_t i : v) {
        zo_obj_list_append(l, I(i));
    }
    return l;
}
zo_obj_list_t *L(zo_obj_t l) { return ZO_OBJ_TO_PTR<zo_obj_list_t>(l); }

// Calls a method from the type's locals table; args after self, then n_kw key/value pairs.
zo_obj_t call(zo_obj_t self, const char *name, objs args = {}, size_t n_kw = 0) {
    // The lookup covers just the locals table of the object's own type, so the test reaches the
    // native method without going through attribute loading.
    const zo_obj_dict_t *locals = ZO_OBJ_TYPE_GET_SLOT(zo_obj_get_type(self), locals_dict);
    zo_map_elem_t *e = zo_map_lookup(const_cast<zo_map_t *>(&locals->map), Q(name), ZO_MAP_LOOKUP);
    // A missing method is recorded as a failure and gives a null object, so the rest of the test
    // still runs with that null as the result.
    if (e == nullptr) {
        ADD_FAILURE() << "no method " << name;
        return ZO_OBJ_NULL;
    }
    // Room for self and seven more objects, where a keyword argument takes two of them. A test
    // with a longer call must enlarge this array first.
    zo_obj_t a[8] = {self};
    size_t n = 1;
    for (zo_obj_t o : args) {
        a[n++] = o;
    }
    // The call slot wants the number of positional arguments without the keywords. For
    // sort(reverse=True), n is 3 and n_kw is 1, which leaves 1 positional argument: self.
    return ZO_OBJ_TYPE_GET_SLOT(zo_obj_get_type(e->value), call)(e->value, n - 2 * n_kw, n_kw, a);
}

// One entry point does three jobs, chosen by value: the sentinel default loads, ZO_OBJ_NULL
// deletes, and any other object is stored.
zo_obj_t subscr(zo_obj_t o, zo_obj_t index, zo_obj_t value = ZO_OBJ_SENTINEL) { return zo_obj_subscr(o, index, value); }
zo_obj_t slice(zo_obj_t a, zo_obj_t b, zo_obj_t c) { return zo_obj_new_slice(a, b, c); }

// Everything the iterator yields, as a repr of a list.
std::string drain(zo_obj_t iterable) {
    // Extending an empty list runs the iterator to its end, so an iterator passed in is used up
    // afterwards. An exception raised on the way leaves through this function before any string
    // exists, as the get-item test relies on.
    zo_obj_t out = zo_obj_new_list(0, nullptr);
    zo_obj_list_extend(out, iterable);
    return repr(out);
}

// The collector must never see a stale pointer in a list's spare slots.
void expect_spare_slots_zero(zo_obj_t l) {
    // Spare slots run from len up to alloc. With 3 items and room for 4, just slot 3 is checked.
    for (size_t i = L(l)->len; i < L(l)->alloc; ++i) {
        EXPECT_EQ(L(l)->items[i], ZO_OBJ_NULL) << "slot " << i;
    }
}

// Output of a Python program run by CPython, one string per line.
std::vector<std::string> python_lines(const std::string &program) {
    // mkstemp replaces the six X characters in place, so this must be a writable array; the same
    // array then names the file for python3 and for remove.
    char path[] = "/tmp/test_seq_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE *f = fdopen(fd, "w");
    fputs(program.c_str(), f);
    // Closing flushes the buffered program text to disk, which has to happen before python3 is
    // started on the file.
    fclose(f);
    std::vector<std::string> lines;
    FILE *p = popen((std::string("/usr/bin/python3 ") + path).c_str(), "r");
    char buf[4096];
    // A line of more than 4095 characters would arrive as several entries. The longest printed
    // here, 200 sorted numbers of up to eight digits, stays near 2000.
    while (p != nullptr && fgets(buf, sizeof(buf), p) != nullptr) {
        std::string s(buf);
        if (!s.empty() && s.back() == '\n') {
            s.pop_back();
        }
        lines.push_back(s);
    }
    // If the pipe could not be opened the result is an empty vector. Callers notice because they
    // compare the line count or the whole text with their own output.
    if (p != nullptr) {
        pclose(p);
    }
    remove(path);
    return lines;
}

// Writes a bound as Python source. Apart from None it reads the value as a small int, so the
// bounds tables may hold nothing else.
std::string py_bound(zo_obj_t o) { return o == None ? "None" : std::to_string(ZO_OBJ_SMALL_INT_VALUE(o)); }

// ---- Tuples ----

TEST_F(Seq, TuplePrintsInEveryForm) {
    EXPECT_EQ(repr(zo_const_empty_tuple), "()");
    EXPECT_EQ(repr(tuple_of({I(1)})), "(1,)");
    EXPECT_EQ(repr(tuple_of({I(1), tuple_of({I(2)}), tuple_of({})})), "(1, (2,), ())");
    EXPECT_EQ(repr(tuple_of({I(1)}), PRINT_JSON), "[1]");
    EXPECT_EQ(repr(tuple_of({I(1), ints({2, 3})}), PRINT_JSON), "[1,[2,3]]");
}

TEST_F(Seq, EmptyTupleIsSharedAndTupleOfTupleIsItself) {
    // EXPECT_EQ on two objects compares the object words, not Python equality. For tuples that
    // means the very same object; for small ints the word carries the value, so I(3) matches any
    // other 3.
    EXPECT_EQ(zo_obj_new_tuple(0, nullptr), zo_const_empty_tuple);
    EXPECT_EQ(make(&zo_type_tuple, {}), zo_const_empty_tuple);
    EXPECT_EQ(make(&zo_type_tuple, {ints({})}), zo_const_empty_tuple);
    zo_obj_t t = tuple_of({I(1), I(2)});
    EXPECT_EQ(make(&zo_type_tuple, {t}), t);
    // Collected from an iterable through the doubling temporary array.
    zo_obj_t l = zo_obj_new_list(0, nullptr);
    // Nine items are one more than eight, so a temporary array that doubles through 4 and 8 has to
    // grow again before the last item fits.
    for (int i = 0; i < 9; ++i) {
        zo_obj_list_append(l, I(i));
    }
    EXPECT_EQ(repr(make(&zo_type_tuple, {l})), "(0, 1, 2, 3, 4, 5, 6, 7, 8)");
}

TEST_F(Seq, EqualTuplesHashAlike) {
    zo_obj_t a = tuple_of({I(1), Q("x")}), b = tuple_of({I(1), Q("x")}), c = tuple_of({Q("x"), I(2)});
    EXPECT_EQ(zo_unary_op(ZO_UNARY_OP_HASH, a), zo_unary_op(ZO_UNARY_OP_HASH, b));
    // Different tuples may in principle share a hash. This check holds for these two particular
    // values and is not a general rule.
    EXPECT_NE(zo_unary_op(ZO_UNARY_OP_HASH, a), zo_unary_op(ZO_UNARY_OP_HASH, c));
    EXPECT_TRUE(zo_obj_is_small_int(zo_unary_op(ZO_UNARY_OP_HASH, zo_const_empty_tuple)));
}

TEST_F(Seq, TupleSlicesNeedStepOneAndAreImmutable) {
    zo_obj_t t = tuple_of({I(1), I(2), I(3)});
    EXPECT_EQ(repr(subscr(t, slice(I(1), None, None))), "(2, 3)");
    // A start past the end is clamped to the length, and the empty result is the shared empty
    // tuple, not a new one.
    EXPECT_EQ(subscr(t, slice(I(5), None, None)), zo_const_empty_tuple);
    EXPECT_EQ(subscr(t, I(-1)), I(3));
    EXPECT_EQ(describe(raised_by([&] { subscr(t, slice(None, None, I(-1))); })),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
    EXPECT_EQ(describe(raised_by([&] { subscr(t, I(0), I(5)); })),
              "TypeError: 'tuple' object doesn't support item assignment");
    // Index 3 equals the length, the first position out of range. Unlike slice bounds, a plain
    // index is not clamped.
    EXPECT_EQ(describe(raised_by([&] { subscr(t, I(3)); })), "IndexError: index out of range");
}

TEST_F(Seq, SequenceComparisonFollowsFirstDifference) {
    // Each row gives two sequences and the expected result of the five operators. When one is a
    // prefix of the other, the shorter is less, so [1, 2] < [1, 2, 0]; otherwise the first
    // differing item decides, so [2] > [1, 9, 9] despite being shorter.
    struct Case {
        std::vector<zo_int_t> a, b;
        bool lt, le, eq, gt, ge;
    } cases[] = {
        {{1, 2}, {1, 2}, false, true, true, false, true},
        {{1, 2}, {1, 3}, true, true, false, false, false},
        {{1, 2}, {1, 2, 0}, true, true, false, false, false},
        {{2}, {1, 9, 9}, false, false, false, true, true},
        {{}, {}, false, true, true, false, true},
    };
    for (const Case &c : cases) {
        std::vector<zo_obj_t> a, b;
        for (zo_int_t v : c.a) a.push_back(I(v));
        for (zo_int_t v : c.b) b.push_back(I(v));
        // Every row runs once as tuples and once as lists, since both types must order their items
        // alike.
        for (bool tuples : {true, false}) {
            zo_obj_t x = tuples ? tuple_of(a) : list_of(a), y = tuples ? tuple_of(b) : list_of(b);
            EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_LESS, x, y), zo_obj_new_bool(c.lt));
            EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_LESS_EQUAL, x, y), zo_obj_new_bool(c.le));
            EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_EQUAL, x, y), zo_obj_new_bool(c.eq));
            EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_MORE, x, y), zo_obj_new_bool(c.gt));
            EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_MORE_EQUAL, x, y), zo_obj_new_bool(c.ge));
        }
    }
    // A list never equals a tuple, and orders against it not at all.
    EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_EQUAL, ints({1}), tuple_of({I(1)})), zo_const_false);
    // raised_by gives ZO_OBJ_NULL when nothing was raised, so this asks for some exception without
    // fixing its type or text.
    EXPECT_NE(raised_by([&] { zo_binary_op(ZO_BINARY_OP_LESS, ints({1}), tuple_of({I(1)})); }), ZO_OBJ_NULL);
}

TEST_F(Seq, IndexAndCountHonourBounds) {
    // The bounds behave like slice bounds over these four items: a start of -2 becomes 4 - 2 = 2
    // and finds the second 5, while -100 and 100 are clamped to 0 and 4.
    zo_obj_t t = tuple_of({I(5), I(6), I(5), I(7)});
    EXPECT_EQ(call(t, "index", {I(5)}), I(0));
    EXPECT_EQ(call(t, "index", {I(5), I(1)}), I(2));
    EXPECT_EQ(call(t, "index", {I(5), I(-2)}), I(2));
    EXPECT_EQ(call(t, "index", {I(7), I(-100), I(100)}), I(3));
    // 2**40 lies outside both the small-int range and a 32-bit word, yet as a stop it must be
    // clamped to the length, not refused.
    zo_obj_t huge = zo_obj_new_int_from_ll(1LL << 40);
    EXPECT_EQ(call(t, "index", {I(6), I(0), huge}), I(1));
    EXPECT_EQ(describe(raised_by([&] { call(t, "index", {I(5), I(3)}); })), "ValueError: object not in sequence");
    // A stop of -1 becomes 3 and is exclusive, so the 7 at index 3 is not searched.
    EXPECT_EQ(describe(raised_by([&] { call(t, "index", {I(7), I(0), I(-1)}); })), "ValueError: object not in sequence");
    EXPECT_EQ(call(t, "count", {I(5)}), I(2));
    EXPECT_EQ(call(ints({5, 5, 1}), "count", {I(5)}), I(2));
}

// ---- Repetition and its size checks ----

TEST_F(Seq, RepetitionChecksCountAndByteSize) {
    zo_obj_t l = ints({1, 2});
    EXPECT_EQ(repr(zo_binary_op(ZO_BINARY_OP_MULTIPLY, l, I(3))), "[1, 2, 1, 2, 1, 2]");
    // A negative count acts as zero and gives an empty sequence.
    EXPECT_EQ(repr(zo_binary_op(ZO_BINARY_OP_MULTIPLY, l, I(-3))), "[]");
    EXPECT_EQ(repr(zo_binary_op(ZO_BINARY_OP_MULTIPLY, tuple_of({I(1)}), I(2))), "(1, 1)");
    EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_MULTIPLY, tuple_of({I(1)}), I(0)), zo_const_empty_tuple);
    // 2**30 + 1 words would wrap a 32-bit byte count: the allocation must refuse, not wrap.
    zo_obj_t big = zo_obj_new_int_from_ll((1LL << 30) + 1);
    // With four-byte words, 2**30 + 1 items need 2**32 + 4 bytes, which would wrap to 4 and look
    // like a one-item request. The prefix test on the text accepts whatever message follows the
    // exception name.
    for (zo_obj_t seq : {ints({0}), tuple_of({I(0)})}) {
        EXPECT_EQ(describe(raised_by([&] { zo_binary_op(ZO_BINARY_OP_MULTIPLY, seq, big); })).rfind("MemoryError", 0),
                  0u);
    }
    // A count beyond 32 bits is refused before any allocation.
    EXPECT_EQ(describe(raised_by([&] { zo_binary_op(ZO_BINARY_OP_MULTIPLY, ints({1, 2, 3}), zo_obj_new_int_from_ll(1LL << 30)); })),
              "OverflowError: small int overflow");
    EXPECT_EQ(zo_seq_multiply_len(3, 5), 15u);
}

TEST_F(Seq, InPlaceMultiplyKeepsTheListObject) {
    zo_obj_t l = ints({1, 2});
    EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_INPLACE_MULTIPLY, l, I(2)), l);
    EXPECT_EQ(repr(l), "[1, 2, 1, 2]");
    // Multiplying by zero empties the list but must return the same object, and the four old items
    // must not linger in the spare slots.
    EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_INPLACE_MULTIPLY, l, I(0)), l);
    EXPECT_EQ(repr(l), "[]");
    expect_spare_slots_zero(l);
    // In-place add takes a tuple on the right and still yields a list.
    zo_obj_t t = zo_binary_op(ZO_BINARY_OP_INPLACE_ADD, ints({1}), tuple_of({I(2)}));
    EXPECT_EQ(repr(t), "[1, 2]");
}

// ---- List growth ----

TEST_F(Seq, ListDoublesOnAppendAndHalvesOnPop) {
    zo_obj_t l = make(&zo_type_list, {});
    EXPECT_EQ(L(l)->alloc, 4u);
    for (int i = 0; i < 5; ++i) {
        // The first four items fill the initial capacity; the fifth doubles it from 4 to 8.
        zo_obj_list_append(l, I(i));
    }
    EXPECT_EQ(L(l)->alloc, 8u);
    call(l, "pop");
    EXPECT_EQ(L(l)->alloc, 8u); // 4 of 8 used: not less than half
    // This leaves 3 of 8 slots used, less than half, so the capacity halves to 4. Removing from
    // the front also shifts the remaining items down.
    call(l, "pop", {I(0)});
    EXPECT_EQ(L(l)->alloc, 4u);
    EXPECT_EQ(repr(l), "[1, 2, 3]");
    expect_spare_slots_zero(l);
    call(l, "clear");
    EXPECT_EQ(L(l)->alloc, 4u);
    EXPECT_EQ(L(l)->len, 0u);
    EXPECT_EQ(describe(raised_by([&] { call(l, "pop"); })), "IndexError: pop from empty list");
    // extend of a list grows to exactly what is needed plus a little.
    zo_obj_t m = ints({1, 2, 3});
    // Three items plus four make 7, and the expected 11 is that need plus 4 spare slots, not a
    // doubling.
    call(m, "extend", {ints({4, 5, 6, 7})});
    EXPECT_EQ(L(m)->alloc, 11u);
    // Source and destination are the same list. The seven original items must be copied exactly
    // once, even though the list grows while it is being read.
    call(m, "extend", {m});
    EXPECT_EQ(repr(m), "[1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7]");
    call(m, "extend", {tuple_of({I(8)})});
    EXPECT_EQ(L(m)->len, 15u);
    expect_spare_slots_zero(m);
}

TEST_F(Seq, InsertClampsHugeAndNegativePositions) {
    zo_obj_t l = ints({1, 2, 3});
    // Position -1 means before the last item, giving [1, 2, 9, 3]. From there -100 and -(2**40) go
    // to the front, and 2**40 and 100 go to the end.
    call(l, "insert", {I(-1), I(9)});
    call(l, "insert", {I(-100), I(0)});
    call(l, "insert", {zo_obj_new_int_from_ll(1LL << 40), I(4)});
    call(l, "insert", {zo_obj_new_int_from_ll(-(1LL << 40)), I(-1)});
    call(l, "insert", {I(100), I(5)});
    EXPECT_EQ(repr(l), "[-1, 0, 1, 2, 9, 3, 4, 5]");
    call(l, "remove", {I(9)});
    call(l, "reverse");
    EXPECT_EQ(repr(l), "[5, 4, 3, 2, 1, 0, -1]");
    EXPECT_EQ(describe(raised_by([&] { call(l, "remove", {I(42)}); })), "ValueError: object not in sequence");
    zo_obj_t c = call(l, "copy");
    EXPECT_NE(c, l);
    EXPECT_EQ(repr(c), repr(l));
}

// ---- Slices, against CPython ----

TEST_F(Seq, SlicingMatchesCPython) {
    // The list has five items, so -7 and 7 lie beyond its two ends. Nine starts, nine stops and
    // seven steps make 567 cases.
    const zo_obj_t bounds[] = {None, I(-7), I(-3), I(-1), I(0), I(1), I(2), I(4), I(7)};
    const zo_obj_t steps[] = {None, I(1), I(2), I(3), I(-1), I(-2), I(-3)};
    // All cases go into a single program so that python3 starts once. Each case prints four
    // results on one line, in the same order as line is put together below.
    std::string program = "import sys\n";
    std::vector<std::string> ours;
    for (zo_obj_t a : bounds) {
        for (zo_obj_t b : bounds) {
            for (zo_obj_t c : steps) {
                std::string sl = py_bound(a) + ":" + py_bound(b) + ":" + py_bound(c);
                // load, delete, and assignment of a same-sized (extended) or other-sized value
                program += "l = [0, 1, 2, 3, 4]\nprint(l[" + sl + "], end=' ')\n";
                program += "m = list(l); del m[" + sl + "]; print(m, end=' ')\n";
                program += "m = list(l); n = len(l[" + sl + "]); m[" + sl + "] = list(range(10, 10 + n)); print(m, end=' ')\n";
                // With step 1 the two new items may replace any number of old ones. With another
                // step the slice must select exactly two positions, or CPython raises ValueError,
                // recorded as VE.
                program += "m = list(l)\ntry:\n m[" + sl + "] = (7, 8)\nexcept ValueError:\n m = 'VE'\nprint(m)\n";
                zo_obj_t l = ints({0, 1, 2, 3, 4});
                zo_obj_t s = slice(a, b, c);
                std::string line = repr(subscr(l, s)) + " ";
                // Each operation works on a fresh copy, so a deletion or assignment cannot
                // influence the next result.
                zo_obj_t m = call(l, "copy");
                subscr(m, s, ZO_OBJ_NULL);
                expect_spare_slots_zero(m);
                line += repr(m) + " ";
                m = call(l, "copy");
                // The number of items the slice selects is the one length that is valid for every
                // step, so this assignment must succeed in all cases.
                size_t n = L(subscr(l, s))->len;
                zo_obj_t v = zo_obj_new_list(0, nullptr);
                for (size_t i = 0; i < n; ++i) {
                    zo_obj_list_append(v, I(10 + static_cast<zo_int_t>(i)));
                }
                subscr(m, s, v);
                line += repr(m) + " ";
                m = call(l, "copy");
                zo_obj_t exc = raised_by([&] { subscr(m, s, tuple_of({I(7), I(8)})); });
                // Any exception other than ValueError puts its own text in the line, so the
                // mismatch with CPython shows what was raised.
                line += exc == ZO_OBJ_NULL ? repr(m) : describe(exc).rfind("ValueError", 0) == 0 ? "VE" : describe(exc);
                expect_spare_slots_zero(m);
                ours.push_back(line);
            }
        }
    }
    std::vector<std::string> expected = python_lines(program);
    // This has to stop the test, because the loop below indexes both vectors with the same
    // counter.
    ASSERT_EQ(expected.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i], expected[i]) << "case " << i;
    }
}

TEST_F(Seq, SliceIndicesAndObject) {
    zo_bound_slice_t b;
    // Bounds of -(2**40) and 2**40 are clamped to 0 and 5 for a length of 5, and a step of None
    // becomes 1.
    zo_obj_slice_indices(slice(zo_obj_new_int_from_ll(-(1LL << 40)), zo_obj_new_int_from_ll(1LL << 40), None), 5, &b);
    EXPECT_EQ(b.start, 0);
    EXPECT_EQ(b.stop, 5);
    EXPECT_EQ(b.step, 1);
    // With a negative step an absent start means the last index, 9, and a stop of -1 means 10 - 1
    // = 9 as well.
    EXPECT_EQ(repr(call(slice(None, I(-1), I(-2)), "indices", {I(10)})), "(9, 9, -2)");
    EXPECT_EQ(describe(raised_by([&] { zo_obj_slice_indices(slice(None, None, I(0)), 3, &b); })),
              "ValueError: slice step cannot be zero");
    EXPECT_EQ(repr(make(&zo_type_slice, {I(3)})), "slice(None, 3, None)");
    // Building a slice does not check its members: the string is kept and printed as given.
    EXPECT_EQ(repr(make(&zo_type_slice, {I(1), Q("a"), I(2)})), "slice(1, 'a', 2)");
    EXPECT_EQ(zo_load_attr(slice(I(1), I(2), I(3)), ZO_QSTR_step), I(3));
    EXPECT_NE(raised_by([&] { zo_unary_op(ZO_UNARY_OP_HASH, slice(None, None, None)); }), ZO_OBJ_NULL);
    EXPECT_TRUE(zo_obj_is_true(slice(None, None, None)));
}

// ---- Sorting ----

TEST_F(Seq, SortMatchesCPython) {
    // Distinct values: an unstable sort and a stable one then agree.
    std::string program, ours;
    // The seed is fixed so each run sorts the same numbers, and it is unsigned so that the
    // multiplication may wrap.
    unsigned seed = 12345;
    for (int n : {0, 1, 2, 3, 7, 50, 200}) {
        std::vector<zo_int_t> v;
        for (int i = 0; i < n; ++i) {
            seed = seed * 1103515245 + 12345;
            // The lower three digits are the index i, below 200, which makes the values distinct.
            // The largest possible is 99999199, well inside the small-int range.
            v.push_back(static_cast<zo_int_t>((seed >> 8) % 100000) * 1000 + i);
        }
        std::string lit = "[";
        zo_obj_t l = zo_obj_new_list(0, nullptr), r = zo_obj_new_list(0, nullptr);
        for (zo_int_t x : v) {
            lit += std::to_string(x) + ",";
            zo_obj_list_append(l, I(x));
            zo_obj_list_append(r, I(x));
        }
        lit += "]";
        program += "l = " + lit + "; l.sort(); print(l)\nl = " + lit + "; l.sort(reverse=True); print(l)\n";
        zo_obj_t reverse_kw = ZO_OBJ_NEW_QSTR(ZO_QSTR_reverse);
        EXPECT_EQ(call(l, "sort"), None);
        call(r, "sort", {reverse_kw, zo_const_true}, 1);
        ours += repr(l) + "\n" + repr(r) + "\n";
    }
    std::string expected;
    for (const std::string &line : python_lines(program)) {
        expected += line + "\n";
    }
    EXPECT_EQ(ours, expected);
    zo_obj_t l = ints({3, 1, 2, 3, 1});
    call(l, "sort", {ZO_OBJ_NEW_QSTR(ZO_QSTR_reverse), zo_const_true}, 1);
    // Equal integers print alike, so duplicates can be checked here whatever order the sort leaves
    // them in.
    EXPECT_EQ(repr(l), "[3, 3, 2, 1, 1]");
    EXPECT_EQ(describe(raised_by([&] { call(l, "sort", {I(1)}); })), "TypeError: extra positional arguments given");
}

// Key functions for the sort tests: a native function object each.
zo_obj_t g_sort_target = ZO_OBJ_NULL;
// Counts calls of key_negate and must be reset before each sort that is measured.
int g_key_calls = 0;
zo_obj_t key_negate(zo_obj_t x) {
    ++g_key_calls;
    return I(-ZO_OBJ_SMALL_INT_VALUE(x));
}
zo_obj_t key_appends(zo_obj_t x) {
    // A key function receives just the item, so the list reaches it through the global, which the
    // test must set before sorting.
    zo_obj_list_append(g_sort_target, I(99)); // changes the list being sorted
    return x;
}
zo_obj_t key_raises(zo_obj_t x) {
    // The value 2 has to be in the list for this to raise. Without a message text, describe gives
    // the bare exception name.
    if (ZO_OBJ_SMALL_INT_VALUE(x) == 2) {
        zo_raise_msg(&zo_type_RuntimeError, ZO_ERROR_TEXT_NULL);
    }
    return x;
}
ZO_DEFINE_CONST_FUN_OBJ_1(key_negate_obj, key_negate);
ZO_DEFINE_CONST_FUN_OBJ_1(key_appends_obj, key_appends);
ZO_DEFINE_CONST_FUN_OBJ_1(key_raises_obj, key_raises);

TEST_F(Seq, SortKeyIsCalledPerComparisonAndMutationIsCaught) {
    zo_obj_t key = ZO_OBJ_NEW_QSTR(ZO_QSTR_key);
    zo_obj_t l = ints({1, 5, 2, 4, 3});
    g_key_calls = 0;
    call(l, "sort", {key, ZO_OBJ_FROM_PTR(&key_negate_obj)}, 1);
    // Negated keys turn the order round: 5 has the smallest key, -5, and comes first.
    EXPECT_EQ(repr(l), "[5, 4, 3, 2, 1]");
    EXPECT_GT(g_key_calls, 5); // no key cache: more than once per element

    // A key that appends to the list sees it empty, cannot disturb the array being sorted,
    // and the change is reported; the list keeps its own items, sorted.
    g_sort_target = l = ints({3, 1, 2});
    EXPECT_EQ(describe(raised_by([&] { call(l, "sort", {key, ZO_OBJ_FROM_PTR(&key_appends_obj)}, 1); })),
              "ValueError: list modified during sort");
    // The 99s appended by the key function are dropped; the list gets back just its own three
    // items.
    EXPECT_EQ(repr(l), "[1, 2, 3]");
    expect_spare_slots_zero(l);

    // A key that raises leaves all the items in the list.
    l = ints({3, 1, 2, 5});
    EXPECT_EQ(describe(raised_by([&] { call(l, "sort", {key, ZO_OBJ_FROM_PTR(&key_raises_obj)}, 1); })),
              "RuntimeError");
    // The interrupted sort may leave the items in any order, so they are sorted again without a
    // key before the contents are compared.
    call(l, "sort");
    EXPECT_EQ(repr(l), "[1, 2, 3, 5]");
}

// ---- Ranges ----

TEST_F(Seq, RangeLengthsIndexesAndPrinting) {
    auto R = [](zo_int_t a, zo_int_t b, zo_int_t c) { return make(&zo_type_range, {I(a), I(b), I(c)}); };
    EXPECT_EQ(zo_obj_len(R(0, 10, 3)), I(4));
    EXPECT_EQ(repr(R(0, 10, 3)), "range(0, 10, 3)");
    EXPECT_EQ(repr(make(&zo_type_range, {I(5)})), "range(0, 5)");
    // The values are 10, 7, 4 and 1, so index 1 is 7. With a step of +3 the same bounds give an
    // empty range, as the next check shows.
    EXPECT_EQ(subscr(R(10, 0, -3), I(1)), I(7));
    EXPECT_EQ(zo_obj_len(R(10, 0, 3)), I(0));
    EXPECT_EQ(zo_obj_len(R(10, 0, -3)), I(4));
    EXPECT_EQ(repr(subscr(R(0, 10, 1), slice(None, None, I(-2)))), "range(9, -1, -2)");
    // The range holds 1, 4, 7, 10, 13, 16, 19. Index 1 gives the start 4, index -1 the exclusive
    // stop 19, and the steps multiply to 3 * 2 = 6.
    EXPECT_EQ(repr(subscr(R(1, 20, 3), slice(I(1), I(-1), I(2)))), "range(4, 19, 6)");
    zo_obj_t r = R(0, 3, 1);
    // CPython compares ranges by their values, so these two would be equal there.
    EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_EQUAL, r, R(0, 3, 1)), zo_const_false); // identity only
    EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_EQUAL, r, r), zo_const_true);
    EXPECT_EQ(describe(raised_by([&] { R(0, 1, 0); })), "ValueError: range step cannot be zero");
    EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_IN, I(7), R(1, 20, 3)), zo_const_true);
    EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_IN, I(8), R(1, 20, 3)), zo_const_false);
    // Counting down by 4 from 10 gives 10, 6, 2, -2, so membership must also work with a negative
    // step.
    EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_IN, I(-2), R(10, -5, -4)), zo_const_true);
    EXPECT_EQ(zo_load_attr(R(1, 20, 3), ZO_QSTR_stop), I(20));
}

TEST_F(Seq, RangeNearTheWordLimitsNeitherOverflowsNorLoops) {
    const zo_obj_t lo = zo_obj_new_int_from_ll(INT32_MIN), hi = zo_obj_new_int_from_ll(INT32_MAX);
    // range(-2**31, 2**31 - 1) has 2**32 - 1 values: its length is a heap integer.
    zo_obj_t r = make(&zo_type_range, {lo, hi});
    EXPECT_EQ(repr(zo_obj_len(r)), "4294967295");
    EXPECT_EQ(repr(subscr(r, I(-1))), "2147483646");
    EXPECT_EQ(repr(zo_obj_len(make(&zo_type_range, {I(ZO_SMALL_INT_MIN), zo_obj_new_int_from_ll(1LL << 30)}))),
              "2147483648");
    // Steps that would carry the counter past the word end the iteration.
    const zo_obj_t step30 = zo_obj_new_int_from_ll(1LL << 30);
    // After 2**30 the next value would be 2**31, one more than a signed 32-bit word can hold, so
    // the iteration must end there and not wrap to a negative number.
    EXPECT_EQ(drain(make(&zo_type_range, {I(0), hi, step30})), "[0, 1073741824]");
    // Downwards, 2**31 - 1 less 2**31 is -1, and one more step would fall below the smallest word.
    EXPECT_EQ(drain(make(&zo_type_range, {hi, lo, zo_obj_new_int_from_ll(-(1LL << 31))})), "[2147483647, -1]");
    EXPECT_EQ(drain(make(&zo_type_range, {zo_obj_new_int_from_ll(INT32_MAX - 2), hi})), "[2147483645, 2147483646]");
    EXPECT_EQ(repr(subscr(r, slice(None, None, step30))), "range(-2147483648, 2147483647, 1073741824)");
    // 2**33 does not fit the word that holds a bound, so the constructor itself raises.
    EXPECT_EQ(describe(raised_by([&] { make(&zo_type_range, {zo_obj_new_int_from_ll(1LL << 33)}); })).rfind("OverflowError", 0),
              0u);
}

// ---- Iterators ----

zo_obj_t double_it(zo_obj_t x) { return I(2 * ZO_OBJ_SMALL_INT_VALUE(x)); }
zo_obj_t is_odd(zo_obj_t x) { return zo_obj_new_bool(ZO_OBJ_SMALL_INT_VALUE(x) & 1); }
zo_obj_t add2(zo_obj_t a, zo_obj_t b) { return I(ZO_OBJ_SMALL_INT_VALUE(a) + ZO_OBJ_SMALL_INT_VALUE(b)); }
ZO_DEFINE_CONST_FUN_OBJ_1(double_it_obj, double_it);
ZO_DEFINE_CONST_FUN_OBJ_1(is_odd_obj, is_odd);
ZO_DEFINE_CONST_FUN_OBJ_2(add2_obj, add2);

TEST_F(Seq, IteratorTypesYieldTheirItems) {
    zo_obj_t l = ints({1, 2, 3});
    EXPECT_EQ(drain(make(&zo_type_enumerate, {l})), "[(0, 1), (1, 2), (2, 3)]");
    // Positional arguments come first, then the key and value of the keyword, matching the counts
    // 1 and 1 passed to the slot below.
    zo_obj_t kw_start[] = {l, ZO_OBJ_NEW_QSTR(ZO_QSTR_start), I(ZO_SMALL_INT_MAX)};
    // The count carries on past the small-int range.
    EXPECT_EQ(drain(ZO_OBJ_TYPE_GET_SLOT(&zo_type_enumerate, make_new)(&zo_type_enumerate, 1, 1, kw_start)),
              "[(1073741823, 1), (1073741824, 2), (1073741825, 3)]");
    // Without any iterable, zip must end at once; there is no shortest input to stop it.
    EXPECT_EQ(drain(make(&zo_type_zip, {})), "[]");
    EXPECT_EQ(drain(make(&zo_type_zip, {l, tuple_of({Q("a"), Q("b")})})), "[(1, 'a'), (2, 'b')]");
    EXPECT_EQ(drain(make(&zo_type_map, {ZO_OBJ_FROM_PTR(&double_it_obj), l})), "[2, 4, 6]");
    // As with zip, the shortest input ends the iteration: 1 + 3 = 4 is produced and the 2 is left
    // without a partner.
    EXPECT_EQ(drain(make(&zo_type_map, {ZO_OBJ_FROM_PTR(&add2_obj), ints({1, 2}), ints({3})})), "[4]");
    EXPECT_EQ(drain(make(&zo_type_filter, {ZO_OBJ_FROM_PTR(&is_odd_obj), l})), "[1, 3]");
    // With None in place of a function, filter keeps the items that are true, so 0, None and the
    // empty tuple drop out.
    EXPECT_EQ(drain(make(&zo_type_filter, {None, list_of({I(0), I(4), None, Q("x"), zo_const_empty_tuple})})),
              "[4, 'x']");
    EXPECT_EQ(drain(make(&zo_type_reversed, {l})), "[3, 2, 1]");
    EXPECT_EQ(drain(make(&zo_type_reversed, {make(&zo_type_range, {I(4)})})), "[3, 2, 1, 0]");
    EXPECT_EQ(drain(make(&zo_type_reversed, {zo_const_empty_tuple})), "[]");
}

TEST_F(Seq, ContainerIteratorsUseTheCallersBuffer) {
    // The iterator is built inside this buffer, so it must outlive each iterator made from it, and
    // a new zo_getiter call on it replaces the previous one.
    zo_obj_iter_buf_t buf;
    zo_obj_t l = ints({1, 2});
    zo_obj_t it = zo_getiter(l, &buf);
    EXPECT_EQ(it, ZO_OBJ_FROM_PTR(&buf));
    zo_obj_list_append(l, I(3)); // a list iterator sees items appended meanwhile
    EXPECT_EQ(drain(it), "[1, 2, 3]");
    EXPECT_EQ(zo_getiter(tuple_of({I(1)}), &buf), ZO_OBJ_FROM_PTR(&buf));
    EXPECT_EQ(zo_getiter(make(&zo_type_range, {I(3)}), &buf), ZO_OBJ_FROM_PTR(&buf));
    EXPECT_EQ(drain(ZO_OBJ_FROM_PTR(&buf)), "[0, 1, 2]");
}

// __getitem__ stand-in for the get-item iterator: yields 10, 11, 12, then raises.
const zo_obj_type_t *g_getitem_end = nullptr;
zo_obj_t fake_getitem(zo_obj_t self, zo_obj_t index) {
    (void)self;
    // Indexes start at 0, so 0, 1 and 2 give 10, 11 and 12, and the fourth request raises.
    if (ZO_OBJ_SMALL_INT_VALUE(index) == 3) {
        zo_raise_msg(g_getitem_end, ZO_ERROR_TEXT_NULL);
    }
    return I(10 + ZO_OBJ_SMALL_INT_VALUE(index));
}
ZO_DEFINE_CONST_FUN_OBJ_2(fake_getitem_obj, fake_getitem);

TEST_F(Seq, GetItemIterationEndsOnlyOnExactIndexErrorOrStopIteration) {
    // KeyError shares the base class LookupError with IndexError, so it shows that the iterator
    // does not accept related types as the end.
    for (const zo_obj_type_t *end : {&zo_type_IndexError, &zo_type_StopIteration, &zo_type_KeyError}) {
        g_getitem_end = end;
        // The pair is the method followed by its self; None will do, as fake_getitem ignores it.
        zo_obj_t pair[2] = {ZO_OBJ_FROM_PTR(&fake_getitem_obj), None};
        zo_obj_t it = zo_obj_new_getitem_iter(pair, nullptr);
        std::string got;
        // When drain raises, the assignment does not happen and got stays empty, so it is read
        // just in the branch where no exception came out.
        zo_obj_t exc = raised_by([&] { got = drain(it); });
        if (end == &zo_type_KeyError) {
            EXPECT_EQ(describe(exc), "KeyError");
        } else {
            EXPECT_EQ(exc, ZO_OBJ_NULL);
            EXPECT_EQ(got, "[10, 11, 12]");
        }
    }
}

} // namespace

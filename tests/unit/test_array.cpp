// Unit tests of the element conversions (py/binary.cpp) and of the byte-array family's
// storage rules that Python programs cannot see: spare-slot accounting, fixed-size storage,
// iterators in the caller's buffer. Python-level behaviour is in tests/py/array_*.py.
#include <gtest/gtest.h>

#include <string>

#include "py/binary.h"
#include "py/gc.h"
#include "py/objarray.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

// Large enough for a bytearray whose spare count would overflow its 24-bit field.
using Array = vm_test<40 * 1024 * 1024, 0, vm_start_t::QSTRS>;

// Writes and reads elements in raw byte buffers, then examines byte-array objects through their
// len, free and items fields. A call that should fail runs inside raised_by, which hands back the
// exception object, or ZO_OBJ_NULL when nothing was raised. Small integers are compared as value
// words with EXPECT_EQ; integers too large for that are built from decimal text by big and
// compared by value with zo_obj_equal. The storage tests index, slice and store through subscr,
// which goes straight to the type's slot.
zo_obj_t big(const char *digits) {
    return zo_obj_new_int_from_str_len(&digits, strlen(digits), false, 10);
}

// ---- Sizes and alignment ----

TEST_F(Array, SizesAndAlignmentFollowTheFormatPrefix) {
    struct Case {
        char prefix, code;
        size_t size, align;
    };
    // The sizes are fixed numbers, not sizeof, so 'l' and 'L' are 4 bytes whatever the host's long
    // is. Natural alignment goes with '@' here; the other prefixes pack, so 'q' has alignment 8
    // under '@' and 1 under '<'.
    const Case cases[] = {
        {'@', 'b', 1, 1}, {'@', 'H', 2, 2}, {'@', 'e', 2, 2}, {'@', 'l', 4, 4}, {'@', 'L', 4, 4},
        {'@', 'f', 4, 4}, {'@', 'q', 8, 8}, {'@', 'd', 8, 8}, {'@', 's', 1, 1}, {'@', 'x', 1, 1},
        {'<', 'q', 8, 1}, {'>', 'i', 4, 1}, {'!', 'h', 2, 1}, {'@', ZO_BYTEARRAY_TYPECODE, 1, 1},
    };
    for (const Case &c : cases) {
        // 99 is no possible alignment, so a call that left align unset would fail the check below.
        size_t align = 99;
        EXPECT_EQ(zo_binary_get_size(c.prefix, c.code, &align), c.size) << c.prefix << c.code;
        EXPECT_EQ(align, c.align) << c.prefix << c.code;
    }
    for (char bad : {'z', 'u', 'P', '\0'}) {
        EXPECT_EQ(exc_type(raised_by([&] { zo_binary_get_size('@', bad, nullptr); })), &zo_type_ValueError);
    }
    // The code 'i' has a size under other prefixes, so it is the '=' itself that is refused.
    EXPECT_EQ(exc_type(raised_by([] { zo_binary_get_size('=', 'i', nullptr); })), &zo_type_ValueError);
}

TEST_F(Array, NativeRecordsAlignEachElementToItsSize) {
    // Zero-filled, so the three padding bytes compare equal to the zeros in want.
    byte rec[16] = {};
    byte *p = rec;
    zo_binary_set_val('@', 'b', ZO_OBJ_NEW_SMALL_INT(-1), rec, &p);
    // The cursor stands at 1 after the 'b'. A native 'i' first moves it up to 4, then fills bytes
    // 4 to 7 and leaves it at 8.
    zo_binary_set_val('@', 'i', ZO_OBJ_NEW_SMALL_INT(0x01020304), rec, &p);
    EXPECT_EQ(p - rec, 8);
    const byte want[8] = {0xFF, 0, 0, 0, 4, 3, 2, 1};
    EXPECT_EQ(memcmp(rec, want, 8), 0);
    // Back to the start: the big-endian 'h' overwrites the 0xFF at byte 0 and the padding at byte
    // 1.
    p = rec;
    zo_binary_set_val('>', 'h', ZO_OBJ_NEW_SMALL_INT(1), rec, &p);
    EXPECT_EQ(rec[0], 0);
    EXPECT_EQ(rec[1], 1);
    byte *q = rec;
    EXPECT_EQ(zo_binary_get_val('>', 'h', rec, &q), ZO_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(q - rec, 2);
}

// ---- Integer elements ----

TEST_F(Array, IntegerElementsCheckTheirRangeAtEveryWidth) {
    struct Case {
        char code;
        const char *value; // decimal, as a heap or small integer
        bool negative;
        bool fits;
    };
    // The value is a magnitude and the sign is separate, so each signed limit can be tried on both
    // sides: 2147483648 is refused for 'l', but with negative set it is the lowest value that
    // fits.
    const Case cases[] = {
        {'l', "2147483647", false, true},  {'l', "2147483648", false, false}, {'l', "2147483648", true, true},
        {'l', "2147483649", true, false},  {'L', "4294967295", false, true},  {'L', "4294967296", false, false},
        {'L', "1", true, false},           {'q', "9223372036854775807", false, true},
        {'q', "9223372036854775808", false, false}, {'q', "9223372036854775808", true, true},
        {'q', "9223372036854775809", true, false},  {'Q', "18446744073709551615", false, true},
        {'Q', "18446744073709551616", false, false}, {'h', "32768", true, true}, {'H', "65536", false, false},
    };
    for (const Case &c : cases) {
        // The parser takes the address of the pointer, so it gets a copy and c.value stays whole
        // for strlen and the messages.
        const char *digits = c.value;
        zo_obj_t v = zo_obj_new_int_from_str_len(&digits, strlen(c.value), c.negative, 10);
        byte items[8] = {};
        zo_obj_t exc = raised_by([&] { zo_binary_set_val_array(c.code, items, 0, v); });
        if (!c.fits) {
            EXPECT_EQ(exc_type(exc), &zo_type_OverflowError) << c.code << (c.negative ? "-" : "") << c.value;
            continue;
        }
        ASSERT_EQ(exc, ZO_OBJ_NULL) << c.code << c.value;
        // Reading back proves that the stored bytes are right, not just that the store raised
        // nothing. The widest values are separate heap objects, so they are compared by value, not
        // by word.
        EXPECT_TRUE(zo_obj_equal(zo_binary_get_val_array(c.code, items, 0), v)) << c.code << c.value;
    }
    byte items[4];
    // A float is refused with TypeError rather than cut down to 1.
    EXPECT_EQ(exc_type(raised_by([&] { zo_binary_set_val_array('i', items, 0, zo_obj_new_float(1.5f)); })),
              &zo_type_TypeError);
}

TEST_F(Array, ReadsSignExtendAndUnsignedWordsBecomeHeapIntegers) {
    const byte ff[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(zo_binary_get_val_array('b', ff, 0), ZO_OBJ_NEW_SMALL_INT(-1));
    EXPECT_EQ(zo_binary_get_val_array('q', ff, 0), ZO_OBJ_NEW_SMALL_INT(-1));
    // All bits set means -1 for a signed code but the largest value for an unsigned one.
    EXPECT_TRUE(zo_obj_equal(zo_binary_get_val_array('I', ff, 0), big("4294967295")));
    EXPECT_TRUE(zo_obj_equal(zo_binary_get_val_array('Q', ff, 0), big("18446744073709551615")));
    // Three bytes match no machine integer, so the sign has to be extended from bit 23.
    EXPECT_EQ(zo_binary_get_int(3, true, true, ff), -1);
    EXPECT_EQ(zo_binary_get_int(2, false, false, ff), 0xFFFF);
}

// ---- Float elements ----

// Single-precision bits to half-precision bits. Expected values come from CPython's struct
// module, except the marked ties: this system rounds a tie away from zero (it adds the first
// dropped bit), where CPython rounds to even and refuses values that round up to infinity.
TEST_F(Array, HalfPrecisionRoundsAddingTheFirstDroppedBit) {
    struct Case {
        uint32_t f;
        uint16_t h;
    };
    // A half keeps 10 of the single's 23 fraction bits, so 13 are dropped and the first dropped
    // one is 0x1000. In 0x3F801000 that bit is set, which lifts 0x3C00 to 0x3C01. In 0x477FF000
    // the added one carries out of a full fraction into the exponent, turning 0x7BFF into 0x7C00,
    // infinity.
    const Case cases[] = {
        {0x00000000, 0x0000}, {0x80000000, 0x8000}, {0x3F800000, 0x3C00}, {0xC0200000, 0xC100},
        {0x477FE000, 0x7BFF}, {0x47C35000, 0x7C00}, {0x38800000, 0x0400}, {0x33800000, 0x0001},
        {0x32ABCC77, 0x0000}, {0x3F802000, 0x3C01}, {0x7F800000, 0x7C00}, {0xFF800000, 0xFC00},
        {0x3EAAAAAB, 0x3555},
        {0x3F801000, 0x3C01}, // tie: CPython 0x3C00
        {0x33000000, 0x0001}, // tie below the smallest subnormal: CPython 0
        {0x477FF000, 0x7C00}, // 65520 rounds up to infinity: CPython raises
    };
    for (const Case &c : cases) {
        EXPECT_EQ(zo_binary_float_to_half(c.f), c.h) << std::hex << c.f;
    }
    EXPECT_EQ(zo_binary_float_to_half(0x7FC00000) & 0x7E00, 0x7E00); // NaN stays NaN
    // Dropping 13 bits from this payload leaves zero, and a zero fraction with a full exponent
    // would be infinity, 0x7C00. A fraction bit must therefore be set for the result to stay a
    // NaN.
    EXPECT_EQ(zo_binary_float_to_half(0x7F800001), 0x7E00); // payload below the kept bits
    EXPECT_EQ(zo_binary_half_to_float(0x0001), 0x33800000u); // smallest subnormal, normalised
    // The largest subnormal is 1023 * 2^-24, or 1023/512 * 2^-15, so the single has exponent field
    // 112 and fraction 511 << 14.
    EXPECT_EQ(zo_binary_half_to_float(0x03FF), 0x387FC000u);
    EXPECT_EQ(zo_binary_half_to_float(0x7C00), 0x7F800000u);
    EXPECT_EQ(zo_binary_half_to_float(0xC100), 0xC0200000u);
    // Runs over the positive patterns 0x0000 to 0x7BFF, with the subnormals below 0x0400 among
    // them.
    for (uint32_t h = 0; h < 0x7C00; ++h) { // every finite half survives the round trip
        ASSERT_EQ(zo_binary_float_to_half(zo_binary_half_to_float(static_cast<uint16_t>(h))), h);
    }
}

TEST_F(Array, DoubleElementsHoldTheWidenedSingle) {
    byte items[8];
    zo_obj_t tenth = zo_obj_new_float(0.1f); // as the value word holds it
    zo_binary_set_val_array('d', items, 0, tenth);
    double d;
    memcpy(&d, items, sizeof d);
    // The expected value is read back from the object, since 0.1 written as a double has more
    // digits than the object ever held.
    EXPECT_EQ(d, static_cast<double>(zo_obj_float_get(tenth)));
    EXPECT_EQ(zo_binary_get_val_array('d', items, 0), tenth);
}

// ---- Storage of the family ----

zo_obj_t subscr(zo_obj_t o, zo_obj_t index, zo_obj_t value) {
    // ZO_OBJ_SENTINEL as the value asks for a load; another value is stored at the index or slice.
    return ZO_OBJ_TYPE_GET_SLOT(zo_obj_get_type(o), subscr)(o, index, value);
}

TEST_F(Array, AppendGrowsByEightAndLeavesSevenSpare) {
    zo_obj_array_t *a = ZO_OBJ_TO_PTR<zo_obj_array_t>(zo_obj_new_bytearray(0, nullptr));
    zo_obj_array_append(ZO_OBJ_FROM_PTR(a), ZO_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(a->len, 1u);
    EXPECT_EQ(a->free, 7u);
    // Seven more appends use up the spare slots, so the refused append below meets a full array
    // with len 8 and free 0.
    for (int i = 0; i < 7; ++i) {
        zo_obj_array_append(ZO_OBJ_FROM_PTR(a), ZO_OBJ_NEW_SMALL_INT(i));
    }
    EXPECT_EQ(a->free, 0u);
    // A value that does not fit leaves the object as it was.
    EXPECT_EQ(exc_type(raised_by([&] { zo_obj_array_append(ZO_OBJ_FROM_PTR(a), ZO_OBJ_NEW_SMALL_INT(256)); })),
              &zo_type_OverflowError);
    EXPECT_EQ(a->len, 8u);
}

TEST_F(Array, ShrinkingByAHugeSliceGivesStorageBackInsteadOfOverflowingTheSpareCount) {
    const size_t n = ZO_ARRAY_FREE_MAX + 100;
    zo_obj_t b = zo_obj_new_bytearray_of_zeros(n);
    zo_obj_array_t *a = ZO_OBJ_TO_PTR<zo_obj_array_t>(b);
    // Replacing [10:] with nothing would leave ZO_ARRAY_FREE_MAX + 90 spare bytes, more than the
    // field can count, so the storage itself has to shrink.
    subscr(b, zo_obj_new_slice(ZO_OBJ_NEW_SMALL_INT(10), zo_const_none, zo_const_none), zo_const_empty_bytes);
    EXPECT_EQ(a->len, 10u);
    EXPECT_LE(a->free, ZO_ARRAY_FREE_MAX);
    EXPECT_LE(gc_nbytes(a->items), 16u); // the rest went back to the heap
    // The array must still grow properly after the cut: 10 bytes kept and 100 added put the value
    // 99 at index 109.
    for (int i = 0; i < 100; ++i) {
        zo_obj_array_append(b, ZO_OBJ_NEW_SMALL_INT(i));
    }
    EXPECT_EQ(a->len, 110u);
    EXPECT_EQ(subscr(b, ZO_OBJ_NEW_SMALL_INT(109), ZO_OBJ_SENTINEL), ZO_OBJ_NEW_SMALL_INT(99));
}

TEST_F(Array, StorageNotOwnedOrViewedNeverChangesSize) {
    // The array refers to these bytes instead of copying them, so they are static and the store of
    // 9 below shows up in them.
    static byte outside[4] = {1, 2, 3, 4};
    zo_obj_t wrapped = zo_obj_new_bytearray_by_ref(sizeof outside, outside);
    EXPECT_EQ(exc_type(raised_by([&] { zo_obj_array_append(wrapped, ZO_OBJ_NEW_SMALL_INT(5)); })),
              &zo_type_RuntimeError);
    subscr(wrapped, ZO_OBJ_NEW_SMALL_INT(0), ZO_OBJ_NEW_SMALL_INT(9)); // stores in place still work
    EXPECT_EQ(outside[0], 9);

    zo_obj_t b = zo_obj_new_bytearray(3, "abc");
    void *storage = ZO_OBJ_TO_PTR<zo_obj_array_t>(b)->items;
    zo_obj_t view = ZO_OBJ_TYPE_GET_SLOT(&zo_type_memoryview, make_new)(&zo_type_memoryview, 1, 0, &b);
    // Two bytes in place of the one in [0:1] would take b from 3 to 4 bytes. Growing could move
    // the storage and leave the view pointing at the old block, so the store is refused while the
    // view exists.
    zo_obj_t grow = zo_obj_new_slice(ZO_OBJ_NEW_SMALL_INT(0), ZO_OBJ_NEW_SMALL_INT(1), zo_const_none);
    zo_obj_t two = zo_obj_new_bytes(reinterpret_cast<const byte *>("xy"), 2);
    EXPECT_EQ(exc_type(raised_by([&] { subscr(b, grow, two); })), &zo_type_RuntimeError);
    EXPECT_EQ(ZO_OBJ_TO_PTR<zo_obj_array_t>(b)->items, storage);
    EXPECT_EQ(ZO_OBJ_TO_PTR<zo_obj_array_t>(view)->items, storage);
    EXPECT_EQ(subscr(view, ZO_OBJ_NEW_SMALL_INT(2), ZO_OBJ_SENTINEL), ZO_OBJ_NEW_SMALL_INT('c'));
}

TEST_F(Array, ViewSlicesShareStorageAndRefuseOffsetsBeyondTheirField) {
    zo_obj_t b = zo_obj_new_bytearray_of_zeros(ZO_ARRAY_FREE_MAX + 2);
    zo_obj_t view = ZO_OBJ_TYPE_GET_SLOT(&zo_type_memoryview, make_new)(&zo_type_memoryview, 1, 0, &b);
    // The largest offset that is still accepted. It leaves 2 bytes, and index 1 of the slice is
    // byte ZO_ARRAY_FREE_MAX + 1 of b.
    zo_obj_t ok = subscr(view, zo_obj_new_slice(ZO_OBJ_NEW_SMALL_INT(ZO_ARRAY_FREE_MAX), zo_const_none, zo_const_none),
                         ZO_OBJ_SENTINEL);
    EXPECT_EQ(ZO_OBJ_TO_PTR<zo_obj_array_t>(ok)->len, 2u);
    subscr(ok, ZO_OBJ_NEW_SMALL_INT(1), ZO_OBJ_NEW_SMALL_INT(7));
    EXPECT_EQ(static_cast<byte *>(ZO_OBJ_TO_PTR<zo_obj_array_t>(b)->items)[ZO_ARRAY_FREE_MAX + 1], 7);
    // Offsets add up from the start of the storage: one step into a slice already at
    // ZO_ARRAY_FREE_MAX no longer fits, although the step itself is small.
    zo_obj_t too_far = zo_obj_new_slice(ZO_OBJ_NEW_SMALL_INT(1), zo_const_none, zo_const_none);
    EXPECT_EQ(exc_type(raised_by([&] { subscr(ok, too_far, ZO_OBJ_SENTINEL); })), &zo_type_OverflowError);
}

TEST_F(Array, IterationUsesTheCallersBuffer) {
    zo_obj_t b = zo_obj_new_bytearray(2, "\x05\x06");
    zo_obj_iter_buf_t buf;
    // The iterator lives in buf, so buf has to outlast the last zo_iternext call.
    zo_obj_t it = zo_getiter(b, &buf);
    EXPECT_EQ(it, ZO_OBJ_FROM_PTR(&buf));
    EXPECT_EQ(zo_iternext(it), ZO_OBJ_NEW_SMALL_INT(5));
    EXPECT_EQ(zo_iternext(it), ZO_OBJ_NEW_SMALL_INT(6));
    EXPECT_EQ(zo_iternext(it), ZO_OBJ_STOP_ITERATION);
}

} // namespace

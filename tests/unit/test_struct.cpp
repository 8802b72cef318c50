// Unit tests of the struct module: record sizes, packing and unpacking in each byte order,
// half precision, the buffer and count checks, and formats whose repeat counts overflow.
// Expected bytes were produced by CPython's struct with the same formats and values.
#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/map.h"
#include "py/objarray.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "vm_fixture.h"

// Looks up struct functions in the module's globals map, calls them through the runtime and
// compares packed bytes as hex text, unpacked values, or the text of a raised exception. Tables
// pair a format and its input with the expected result. The short helpers build the argument
// objects in the running VM, so they belong inside a test body, and calls meant to raise go
// through raised_text, which returns the exception as a string.
extern const zo_obj_module_t zo_module_struct;

using namespace vm_fixture;

namespace {

using Struct = vm_test<256 * 1024, 4096>;

using objs = std::initializer_list<zo_obj_t>;

zo_obj_t I(zo_int_t v) { return ZO_OBJ_NEW_SMALL_INT(v); }
zo_obj_t S(const char *s) { return zo_obj_new_str(s, strlen(s)); }
// The length comes from the std::string, so zero bytes out of unhex stay part of the object.
zo_obj_t B(const std::string &s) { return zo_obj_new_bytes(reinterpret_cast<const byte *>(s.data()), s.size()); }
zo_obj_t F(float f) { return zo_obj_new_float(f); }

std::string repr(zo_obj_t o, zo_print_kind_t kind = PRINT_REPR) { return print_as(o, kind); }

std::string hex(zo_obj_t o) {
    zo_buffer_info_t bufinfo;
    zo_get_buffer_raise(o, &bufinfo, ZO_BUFFER_READ);
    std::string out;
    for (size_t i = 0; i < bufinfo.len; ++i) {
        char b[3];
        // The cast to an unsigned byte matters: a signed 0x80 would print as ffffff80 and be cut
        // to ff.
        snprintf(b, sizeof(b), "%02x", static_cast<byte *>(bufinfo.buf)[i]);
        out += b;
    }
    return out;
}


// Calls struct.<name>(args...).
zo_obj_t call(const char *name, objs args) {
    zo_map_elem_t *e = zo_map_lookup(&zo_module_struct.globals->map, ZO_OBJ_NEW_QSTR(qstr_from_str(name)), ZO_MAP_LOOKUP);
    EXPECT_NE(e, nullptr) << name;
    return zo_call_function_n_kw(e->value, args.size(), 0, args.begin());
}

zo_obj_t call_n(const char *name, size_t n, const zo_obj_t *args) {
    zo_map_elem_t *e = zo_map_lookup(&zo_module_struct.globals->map, ZO_OBJ_NEW_QSTR(qstr_from_str(name)), ZO_MAP_LOOKUP);
    return zo_call_function_n_kw(e->value, n, 0, args);
}


} // namespace

// Native mode pads before an item to a multiple of its size: in bi the int moves from offset 1 to
// 4, giving 8, and in @bhiq the offsets are 0, 2, 4 and 8, giving 16. The prefixes <, ! and = turn
// padding off, so <bi is 1 + 4 = 5.
TEST_F(Struct, CalcsizeAlignsOnlyNativeItems) {
    struct Case {
        const char *fmt;
        zo_int_t size;
    } cases[] = {
        {"bi", 8}, {"<bi", 5}, {"3s", 3}, {"2h", 4}, {"b2h", 6}, {"bq", 16}, {"@bhiq", 16}, {"!bq", 9},
        {"3sH", 6},  // s items are never aligned, the H after them is
        {"10x", 10}, {"", 0}, {"=bi", 5}, {"b i", 8},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(call("calcsize", {S(c.fmt)}), I(c.size)) << c.fmt;
    }
}

TEST_F(Struct, PackMatchesCPythonBytes) {
    struct Case {
        const char *fmt;
        objs values;
        const char *hex;
    };
    zo_obj_t big = zo_obj_new_int_from_ull(~0ULL);
    // Pad bytes use up no value, so <2x3B takes three. An s item is cut or zero-filled to its
    // count. 1.5 is 0x3fc00000, low byte first 0000c03f. A null hex marks a format that must be
    // refused.
    const Case cases[] = {
        {"<h", {I(1)}, "0100"},
        {">h", {I(1)}, "0001"},
        {"bi", {I(1), I(2)}, "0100000002000000"},
        {"<bi", {I(-1), I(2)}, "ff02000000"},
        {">Hq", {I(65535), I(-2)}, "fffffffffffffffffffe"},
        {"<Q", {big}, "ffffffffffffffff"},
        {">i", {zo_obj_new_int_from_ll(-2147483648LL)}, "80000000"},
        {"@bhiq", {I(1), I(2), I(3), I(4)}, "01000200030000000400000000000000"},
        {"3s", {B("abcdef")}, "616263"},
        {"4s", {B("ab")}, "61620000"},
        {"<f", {F(1.5f)}, "0000c03f"},
        {">d", {F(0.25f)}, "3fd0000000000000"},
        {"<2x3B", {I(1), I(2), I(3)}, "0000010203"},
        {"!I", {zo_obj_new_int_from_ull(4294967295ULL)}, "ffffffff"},
        {"<q", {zo_obj_new_int_from_ll(1LL << 40)}, "0000000000010000"},
        {"b2h", {I(1), I(2), I(3)}, "010002000300"},
        {"=i", {I(7)}, "07000000"},
        {"<?", {}, nullptr}, // not a code of this system
    };
    for (const Case &c : cases) {
        zo_obj_t args[8] = {S(c.fmt)};
        size_t n = 1;
        for (zo_obj_t v : c.values) {
            args[n++] = v;
        }
        if (c.hex == nullptr) {
            EXPECT_EQ(raised_text([&] { call("pack", {args[0]}); }), "ValueError: bad typecode");
            continue;
        }
        zo_obj_t packed = ZO_OBJ_NULL;
        EXPECT_EQ(raised_text([&] { packed = call_n("pack", n, args); }), "") << c.fmt;
        EXPECT_EQ(hex(packed), c.hex) << c.fmt;
        // And back again: every value reads as it went in (s items as their truncated field).
        zo_obj_t back = call("unpack", {args[0], packed});
        size_t len;
        zo_obj_t *items;
        zo_obj_tuple_get(back, &len, &items);
        // Must stop the test on a mismatch, because len bounds the loop that indexes args.
        ASSERT_EQ(len, c.values.size()) << c.fmt;
        // Rows with s cannot compare equal: abcdef packed as 3s comes back as abc, and ab as 4s
        // gains two zero bytes.
        if (strchr(c.fmt, 's') == nullptr) {
            for (size_t i = 0; i < len; ++i) {
                EXPECT_TRUE(zo_obj_equal(items[i], args[1 + i])) << c.fmt << " item " << i << " " << repr(items[i]);
            }
        }
    }
}

// The stored half is shown low byte first, so 003c is 0x3c00. The table covers the largest finite
// half, 65504 or 0x7bff, the smallest normal, 2^-14 or 0x0400, and the smallest subnormal, 2^-24
// or 0x0001; 1e-9 lies below half of that and rounds to zero.
TEST_F(Struct, HalfPrecisionRoundsAndSaturates) {
    struct Case {
        float value;
        const char *hex;
    } cases[] = {
        {1.0f, "003c"},          {65504.0f, "ff7b"}, {-2.0f, "00c0"},     {5.960464477539063e-08f, "0100"},
        {1e-9f, "0000"},         {0.1f, "662e"},     {6.1035156e-05f, "0004"}, {3.0517578125e-05f, "0002"},
        {100000.0f, "007c"},     // beyond the half range: infinity, not an error
        {-100000.0f, "00fc"},    {__builtin_inff(), "007c"}, {__builtin_nanf(""), "007e"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hex(call("pack", {S("<e"), F(c.value)})), c.hex) << c.value;
    }
    // Reading back needs no rounding, since a float holds each half value exactly; ff03 is 0x03ff,
    // the largest subnormal, 1023 * 2^-24.
    struct Back {
        const char *hex;
        float value;
    } backs[] = {{"0100", 5.960464477539063e-08f}, {"ff03", 6.097555160522461e-05f}, {"003c", 1.0f}, {"00fc", -__builtin_inff()}};
    for (const Back &b : backs) {
        zo_obj_t t = call("unpack", {S("<e"), B(unhex(b.hex))});
        size_t len;
        zo_obj_t *items;
        zo_obj_tuple_get(t, &len, &items);
        EXPECT_EQ(zo_obj_float_get(items[0]), b.value) << b.hex;
    }
    zo_obj_t nan = call("unpack", {S("<e"), B(unhex("007e"))});
    // A NaN is unequal to itself, so reading the same item twice must give a mismatch.
    EXPECT_NE(zo_obj_float_get(ZO_OBJ_TO_PTR<zo_obj_tuple_t>(nan)->items[0]),
              zo_obj_float_get(ZO_OBJ_TO_PTR<zo_obj_tuple_t>(nan)->items[0]));
}

TEST_F(Struct, UnpackGivesBigIntegersWhereNeeded) {
    EXPECT_EQ(repr(call("unpack", {S("<I"), B(unhex("ffffffff"))})), "(4294967295,)");
    EXPECT_EQ(repr(call("unpack", {S("<q"), B(unhex("ffffffffffffffff"))})), "(-1,)");
    EXPECT_EQ(repr(call("unpack", {S(">Q"), B(unhex("ffffffffffffffff"))})), "(18446744073709551615,)");
    // ff is -1 as a signed byte, 616263 stays bytes, 00 falls under x and yields no item, and fe
    // is 254 unsigned.
    EXPECT_EQ(repr(call("unpack", {S("<b3sxB"), B(unhex("ff61626300fe"))})), "(-1, b'abc', 254)");
}

TEST_F(Struct, ChecksValuesBuffersAndOffsets) {
    zo_obj_t five = zo_obj_new_bytes_of_zeros(5);
    zo_obj_t five_rw = zo_obj_new_bytearray_of_zeros(5);
    struct Case {
        std::string got;
        const char *want;
    };
    // got is filled while the table is built, so the calls have already run when the loop
    // compares. The i item needs 4 bytes: offset 2 of a 5-byte buffer leaves 3, and offset -6
    // points one byte before the start. Messages are matched to the letter, including the capital
    // in Buffer, except the last row, which checks just the exception type.
    Case cases[] = {
        {raised_text([] { call("pack", {S("B"), I(256)}); }), "OverflowError: value must fit in 1 byte(s)"},
        {raised_text([] { call("pack", {S("b"), I(-129)}); }), "OverflowError: value must fit in 1 byte(s)"},
        {raised_text([] { call("pack", {S("<I"), I(-1)}); }), "OverflowError: value must fit in 4 byte(s)"},
        {raised_text([] { call("pack", {S("<q"), zo_obj_new_int_from_ull(1ULL << 63)}); }),
         "OverflowError: value must fit in 8 byte(s)"},
        {raised_text([] { call("pack", {S("ii"), I(1)}); }), "ValueError: values length must be 2"},
        {raised_text([] { call("pack", {S("i"), I(1), I(2)}); }), "ValueError: values length must be 1"},
        {raised_text([] { call("pack", {S("3z"), I(1)}); }), "ValueError: bad typecode"},
        {raised_text([] { call("pack", {S("3")}); }), "ValueError: bad typecode"},
        {raised_text([&] { call("unpack", {S("i"), five}); }), "RuntimeError: buffer size must match format"},
        {raised_text([&] { call("unpack_from", {S("i"), five, I(2)}); }), "RuntimeError: buffer too small"},
        {raised_text([&] { call("unpack_from", {S("i"), five, I(-6)}); }), "RuntimeError: Buffer too small"},
        {raised_text([&] { call("pack_into", {S("i"), five_rw, I(2), I(1)}); }), "RuntimeError: Buffer too small"},
        {raised_text([&] { call("pack_into", {S("i"), five_rw, I(-6), I(1)}); }), "RuntimeError: Buffer too small"},
        {raised_text([&] { call("pack_into", {S("i"), B("12345"), I(0), I(1)}); }).substr(0, 10), "TypeError:"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

TEST_F(Struct, PackIntoAndUnpackFromUseOffsets) {
    zo_obj_t buf = zo_obj_new_bytearray_of_zeros(8);
    // Offset -2 counts from the end, so 0x0102 lands low byte first at 6 and 7; the next call
    // writes 0x0304 high byte first at 1 and 2.
    call("pack_into", {S("<h"), buf, I(-2), I(0x0102)});
    call("pack_into", {S(">h"), buf, I(1), I(0x0304)});
    EXPECT_EQ(hex(buf), "0003040000000201");
    // Offset -4 reads 00 00 02 01 as little-endian 0x01020000, which is 16908288.
    EXPECT_EQ(repr(call("unpack_from", {S("<I"), buf, I(-4)})), "(16908288,)");
    EXPECT_EQ(repr(call("unpack_from", {S("B"), buf})), "(0,)");
    // Too many values: the record is written, then the count is reported.
    EXPECT_EQ(raised_text([&] { call("pack_into", {S("B"), buf, I(0), I(9), I(9)}); }), "ValueError: values length must be 1");
    EXPECT_EQ(hex(buf).substr(0, 2), "09");
}

TEST_F(Struct, HugeRepeatCountsFailCleanly) {
    // Counts whose sizes wrap a 32-bit word, and counts that fit but could never be allocated.
    EXPECT_EQ(raised_text([] { call("calcsize", {S("4294967296b")}); }), "OverflowError: struct format too large");
    // 1073741824 * 8 is 2^33, which a 32-bit size would wrap to 0.
    EXPECT_EQ(raised_text([] { call("calcsize", {S("1073741824q")}); }), "OverflowError: struct format too large");
    EXPECT_EQ(raised_text([] { call("calcsize", {S("99999999999999999999999s")}); }), "OverflowError: struct format too large");
    // The 4,000,000,000 bytes still fit a 32-bit size, so the count check reports first, before a
    // buffer of that size is asked for.
    EXPECT_EQ(raised_text([] { call("pack", {S("1000000000i"), I(1)}); }), "ValueError: values length must be 1000000000");
    EXPECT_EQ(raised_text([] { call("unpack", {S("1000000000i"), B("abcd")}); }), "RuntimeError: buffer size must match format");
    // x needs no values, so the count check passes and the allocation itself must fail on the
    // small heap.
    EXPECT_EQ(raised_text([] { call("pack", {S("1000000000x")}); }).substr(0, 12), "MemoryError:");
    EXPECT_EQ(call("calcsize", {S("1000000000x")}), I(1000000000));
}

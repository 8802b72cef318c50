// Tests of big integers: digit arithmetic against CPython's results, the int object layer, parsing.
#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/mpz.h"
#include "py/objint.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

// Expected results are stored as text because the values outgrow native integers. An empty
// floordiv marks a row without division checks, and then mod goes unread as well. The operator
// columns must stay `const char *`, since the aliasing test reads them by byte offset. The
// trailing underscores are needed because `and`, `or` and `xor` are reserved words in C++. Just
// the sign of cmp matters.
struct mpz_case_t {
    const char *a, *b, *add, *sub, *mul, *floordiv, *mod, *and_, *or_, *xor_;
    int cmp;
};
// The count goes straight into ZO_OBJ_NEW_SMALL_INT, so n has to stay within the small integer
// range.
struct mpz_shift_case_t {
    const char *a;
    unsigned int n;
    const char *shl, *shr;
};
// An empty pow skips the plain power check for a row, while powmod is compared in each row and
// therefore always needs a modulus m.
struct mpz_pow_case_t {
    const char *a, *n, *pow, *powmod, *m;
};
struct mpz_text_case_t {
    const char *value;
    int base;
    const char *text;
};
#include "mpz_cases.inc"

using Mpz = vm_test<1 << 20, 0, vm_start_t::QSTRS>;

// Base 0 lets the parser pick the base from the prefix, so callers can pass decimal or `0x` text
// with a leading minus. The result may be a small int or a heap integer, depending on the value.
zo_obj_t int_of(const char *text) {
    return zo_parse_num_integer(text, strlen(text), 0, nullptr);
}

// The buffer starts at four bytes, so longer results make the formatter supply another one through
// buf and size. The returned pointer may lie inside the local array, hence the copy into a
// std::string, with the explicit length, before returning.
std::string text_of(zo_obj_t o, int base = 10, const char *prefix = "", char comma = 0) {
    char small[4];
    char *buf = small;
    size_t size = sizeof(small), len;
    char *s = zo_obj_int_formatted(&buf, &size, &len, o, base, prefix, 'a', comma);
    return std::string(s, len);
}

// One representation per value: small exactly when in the small range.
bool canonical(zo_obj_t o) {
    if (zo_obj_is_small_int(o)) {
        return true;
    }
    zo_int_t v;
    // A heap integer is wrong if its value would have fit the small form. 1073741824 fits a
    // machine word but not the small range, so it passes; a heap integer holding 5 would fail. A
    // value too large for a word fails the conversion and passes at once.
    return !(mpz_as_int_checked(&ZO_OBJ_TO_PTR<zo_obj_int_t>(o)->mpz, &v) && ZO_SMALL_INT_FITS(v));
}

// Use this just for operators that yield an integer, because canonical() treats whatever is not a
// small int as a heap integer. Comparisons, divmod and true division call the operator directly
// for that reason.
std::string binop(zo_binary_op_t op, zo_obj_t a, zo_obj_t b) {
    zo_obj_t r = zo_obj_int_binary_op(op, a, b);
    EXPECT_TRUE(canonical(r));
    return text_of(r);
}

TEST_F(Mpz, OperatorsMatchCPython) {
    for (const mpz_case_t &c : mpz_cases) {
        SCOPED_TRACE(std::string(c.a) + " op " + c.b);
        zo_obj_t a = int_of(c.a), b = int_of(c.b);
        // Checks the round trip through parsing and formatting first, so that a wrong operand is
        // not mistaken for wrong arithmetic below.
        EXPECT_EQ(text_of(a), c.a);
        EXPECT_EQ(binop(ZO_BINARY_OP_ADD, a, b), c.add);
        EXPECT_EQ(binop(ZO_BINARY_OP_SUBTRACT, a, b), c.sub);
        EXPECT_EQ(binop(ZO_BINARY_OP_MULTIPLY, a, b), c.mul);
        EXPECT_EQ(binop(ZO_BINARY_OP_AND, a, b), c.and_);
        EXPECT_EQ(binop(ZO_BINARY_OP_OR, a, b), c.or_);
        EXPECT_EQ(binop(ZO_BINARY_OP_XOR, a, b), c.xor_);
        if (*c.floordiv != '\0') {
            EXPECT_EQ(binop(ZO_BINARY_OP_FLOOR_DIVIDE, a, b), c.floordiv);
            EXPECT_EQ(binop(ZO_BINARY_OP_MODULO, a, b), c.mod);
            // Divmod has to agree with the separate floor division and modulo. With floor
            // semantics -7 and 2 give -4 and 1, not -3 and -1.
            zo_obj_t dm = zo_obj_int_binary_op(ZO_BINARY_OP_DIVMOD, a, b);
            size_t n;
            zo_obj_t *items;
            zo_obj_tuple_get(dm, &n, &items);
            // This has to be an ASSERT, because the next lines index the tuple.
            ASSERT_EQ(n, 2u);
            EXPECT_EQ(text_of(items[0]), c.floordiv);
            EXPECT_EQ(text_of(items[1]), c.mod);
        }
        // Comparisons return bool objects, so the object words are compared directly. Less, equal
        // and more-or-equal are each derived from the sign of cmp.
        EXPECT_EQ(zo_obj_int_binary_op(ZO_BINARY_OP_LESS, a, b), zo_obj_new_bool(c.cmp < 0));
        EXPECT_EQ(zo_obj_int_binary_op(ZO_BINARY_OP_EQUAL, a, b), zo_obj_new_bool(c.cmp == 0));
        EXPECT_EQ(zo_obj_int_binary_op(ZO_BINARY_OP_MORE_EQUAL, a, b), zo_obj_new_bool(c.cmp >= 0));
    }
}

// The _inpl functions promise that the destination may be an operand.
TEST_F(Mpz, DestinationMayAliasAnOperand) {
    typedef void (*op_t)(mpz_t *, const mpz_t *, const mpz_t *);
    // Pairs each function with the offset of its expected text in mpz_case_t, so one loop can
    // serve all six operations.
    const struct {
        op_t op;
        size_t field;
    } ops[] = {
        {mpz_add_inpl, offsetof(mpz_case_t, add)}, {mpz_sub_inpl, offsetof(mpz_case_t, sub)},
        {mpz_mul_inpl, offsetof(mpz_case_t, mul)}, {mpz_and_inpl, offsetof(mpz_case_t, and_)},
        {mpz_or_inpl, offsetof(mpz_case_t, or_)},  {mpz_xor_inpl, offsetof(mpz_case_t, xor_)},
    };
    for (const mpz_case_t &c : mpz_cases) {
        for (const auto &o : ops) {
            // Reads the `const char *` stored at the given offset within the row.
            const char *want = *reinterpret_cast<const char *const *>(reinterpret_cast<const char *>(&c) + o.field);
            // Pass 0 writes the result over a, pass 1 over b. The operands are rebuilt in each
            // pass because the previous one overwrote one of them.
            for (int alias = 0; alias < 2; ++alias) {
                mpz_t a, b;
                mpz_init_zero(&a);
                mpz_init_zero(&b);
                // mpz_set_from_str takes the magnitude and the sign separately. The bool doubles
                // as a pointer offset: for "-12" an is 1, so the digits start at "12" and the
                // length is 2.
                bool an = c.a[0] == '-', bn = c.b[0] == '-';
                mpz_set_from_str(&a, c.a + an, strlen(c.a + an), an, 10);
                mpz_set_from_str(&b, c.b + bn, strlen(c.b + bn), bn, 10);
                mpz_t *dest = alias == 0 ? &a : &b;
                o.op(dest, &a, &b);
                // The string is first sized by mpz_as_str_size to give the writer room, then cut
                // to the length actually written. Without the cut, unused trailing bytes would
                // make the comparison fail.
                std::string got(mpz_as_str_size(dest, 10, "", 0), '\0');
                got.resize(mpz_as_str_inpl(dest, 10, "", 'a', 0, got.data()));
                EXPECT_EQ(got, want) << c.a << " , " << c.b << " alias " << alias;
                mpz_deinit(&a);
                mpz_deinit(&b);
            }
        }
        if (*c.floordiv != '\0') { // quotient over the dividend, remainder over the divisor
            mpz_t a, b;
            mpz_init_zero(&a);
            mpz_init_zero(&b);
            bool an = c.a[0] == '-', bn = c.b[0] == '-';
            mpz_set_from_str(&a, c.a + an, strlen(c.a + an), an, 10);
            mpz_set_from_str(&b, c.b + bn, strlen(c.b + bn), bn, 10);
            // Both outputs overlap inputs, so neither operand may be overwritten while the
            // division still needs it.
            mpz_divmod_inpl(&a, &b, &a, &b);
            EXPECT_EQ(text_of(zo_obj_int_from_mpz(&a)), c.floordiv);
            EXPECT_EQ(text_of(zo_obj_int_from_mpz(&b)), c.mod);
        }
    }
}

TEST_F(Mpz, ShiftsMatchCPython) {
    for (const mpz_shift_case_t &c : mpz_shift_cases) {
        zo_obj_t a = int_of(c.a), n = ZO_OBJ_NEW_SMALL_INT(c.n);
        EXPECT_EQ(binop(ZO_BINARY_OP_LSHIFT, a, n), c.shl) << c.a << " << " << c.n;
        EXPECT_EQ(binop(ZO_BINARY_OP_RSHIFT, a, n), c.shr) << c.a << " >> " << c.n;
    }
    // a count beyond a machine word: everything shifts out
    zo_obj_t huge = int_of("1" "0000000000000000000000");
    // A right shift rounds towards minus infinity, so a negative value settles at -1 and a
    // non-negative one at 0.
    EXPECT_EQ(binop(ZO_BINARY_OP_RSHIFT, int_of("-12345678901234567890"), huge), "-1");
    EXPECT_EQ(binop(ZO_BINARY_OP_RSHIFT, int_of("12345678901234567890"), huge), "0");
    // Zero stays zero for any left shift count, so it must be handled before the count is
    // rejected. The same count with 1 raises OverflowError below.
    EXPECT_EQ(binop(ZO_BINARY_OP_LSHIFT, ZO_OBJ_NEW_SMALL_INT(0), huge), "0");
    EXPECT_EQ(exc_type(raised_by([&] { zo_obj_int_binary_op(ZO_BINARY_OP_LSHIFT, ZO_OBJ_NEW_SMALL_INT(1), huge); })),
              &zo_type_OverflowError);
}

TEST_F(Mpz, PowersMatchCPython) {
    for (const mpz_pow_case_t &c : mpz_pow_cases) {
        zo_obj_t a = int_of(c.a), n = int_of(c.n);
        if (*c.pow != '\0') {
            EXPECT_EQ(binop(ZO_BINARY_OP_POWER, a, n), c.pow) << c.a << " ** " << c.n;
        }
        EXPECT_EQ(text_of(zo_obj_int_pow3(a, n, int_of(c.m))), c.powmod) << "pow(" << c.a << ", " << c.n << ")";
    }
    // a negative exponent gives a float
    zo_obj_t half = zo_obj_int_binary_op(ZO_BINARY_OP_POWER, int_of("2"), int_of("-1"));
    // The result is no longer an integer, so its type is confirmed before the float is read. 0.5
    // is exact in binary, which allows an equality check.
    ASSERT_TRUE(zo_obj_is_float(half));
    EXPECT_EQ(zo_obj_float_get(half), 0.5f);
}

// A result no heap could hold fails before the work, not after minutes of squaring.
TEST_F(Mpz, HugePowerRaisesMemoryErrorEarly) {
    // This result would need about 10**11 bits, roughly 12.5 GB. The exponent itself exceeds 32
    // bits, whereas the 4000000000 used below fits an unsigned 32-bit word but not a signed one.
    zo_obj_t e = raised_by([&] { zo_obj_int_binary_op(ZO_BINARY_OP_POWER, int_of("2"), int_of("100000000000")); });
    EXPECT_EQ(exc_type(e), &zo_type_MemoryError);
    e = raised_by([&] { zo_obj_int_binary_op(ZO_BINARY_OP_POWER, int_of("3"), int_of("4000000000")); });
    EXPECT_EQ(exc_type(e), &zo_type_MemoryError);
}

// The estimate must answer without computing the result. 2**7000 has 7001 bits, or 876 bytes, and
// passes a cap of 1000, so the cap does not count bits.
TEST_F(Mpz, ResultSizeEstimateForConstantFolding) {
    const size_t cap = 1000;
    EXPECT_TRUE(zo_obj_int_result_too_big(ZO_BINARY_OP_POWER, int_of("2"), int_of("10000000"), cap));
    EXPECT_FALSE(zo_obj_int_result_too_big(ZO_BINARY_OP_POWER, int_of("2"), int_of("7000"), cap));
    // Huge exponents or counts alone are not enough to refuse: powers of -1 stay at 1 or -1, a
    // negative exponent yields a float, and a shifted zero remains zero.
    EXPECT_FALSE(zo_obj_int_result_too_big(ZO_BINARY_OP_POWER, int_of("-1"), int_of("1000000000000"), cap));
    EXPECT_FALSE(zo_obj_int_result_too_big(ZO_BINARY_OP_POWER, int_of("10"), int_of("-5"), cap));
    EXPECT_TRUE(zo_obj_int_result_too_big(ZO_BINARY_OP_LSHIFT, int_of("1"), int_of("100000"), cap));
    EXPECT_TRUE(zo_obj_int_result_too_big(ZO_BINARY_OP_LSHIFT, int_of("1"), int_of("100000000000000"), cap));
    EXPECT_FALSE(zo_obj_int_result_too_big(ZO_BINARY_OP_LSHIFT, int_of("0"), int_of("100000000000000"), cap));
    EXPECT_FALSE(zo_obj_int_result_too_big(ZO_BINARY_OP_MULTIPLY, int_of("99999999999999"), int_of("7"), cap));
}

// The small range is -2**30 to 2**30-1. It is asymmetric, so negation can cross its edge in either
// direction, and both crossings are checked.
TEST_F(Mpz, SmallRangeBoundaries) {
    EXPECT_FALSE(zo_obj_is_small_int(int_of("1073741824")));
    EXPECT_TRUE(zo_obj_is_small_int(int_of("1073741823")));
    EXPECT_TRUE(zo_obj_is_small_int(int_of("-1073741824")));
    EXPECT_FALSE(zo_obj_is_small_int(int_of("-1073741825")));
    // heap operands whose result is small come back small
    EXPECT_TRUE(zo_obj_is_small_int(zo_obj_int_binary_op(ZO_BINARY_OP_FLOOR_DIVIDE, int_of("1099511627776"), int_of("1048576"))));
    zo_obj_t neg = zo_obj_int_unary_op(ZO_UNARY_OP_NEGATIVE, int_of("1073741824"));
    EXPECT_TRUE(zo_obj_is_small_int(neg));
    EXPECT_EQ(ZO_OBJ_SMALL_INT_VALUE(neg), -1073741824);
    // Negating the lowest small int gives 2**30, one above the top of the range, so the result has
    // to move to the heap.
    zo_obj_t pos = zo_obj_int_unary_op(ZO_UNARY_OP_NEGATIVE, ZO_OBJ_NEW_SMALL_INT(-1073741824));
    EXPECT_EQ(text_of(pos), "1073741824");
    // Inversion is -x-1, so -1073741825 becomes 1073741824.
    EXPECT_EQ(text_of(zo_obj_int_unary_op(ZO_UNARY_OP_INVERT, int_of("-1073741825"))), "1073741824");
    EXPECT_EQ(text_of(zo_obj_new_int_from_ull(0xFFFFFFFFFFFFFFFFull)), "18446744073709551615");
    // The magnitude 2**63 does not fit a signed 64-bit integer, so the conversion cannot simply
    // negate the argument as a signed value.
    EXPECT_EQ(text_of(zo_obj_new_int_from_ll(INT64_MIN)), "-9223372036854775808");
}

TEST_F(Mpz, ErrorsOfOperators) {
    // 2**40 lies outside the small range and the machine word, so it is a heap operand and also
    // serves for the overflow check further down.
    zo_obj_t big = int_of("1099511627776");
    const zo_binary_op_t by_zero[] = {ZO_BINARY_OP_FLOOR_DIVIDE, ZO_BINARY_OP_MODULO, ZO_BINARY_OP_DIVMOD,
                                      ZO_BINARY_OP_TRUE_DIVIDE};
    for (zo_binary_op_t op : by_zero) {
        zo_obj_t e = raised_by([&] { zo_obj_int_binary_op(op, big, ZO_OBJ_NEW_SMALL_INT(0)); });
        ASSERT_EQ(exc_type(e), &zo_type_ZeroDivisionError) << int(op);
        EXPECT_EQ(exc_message(e), "division by zero");
    }
    zo_obj_t e = raised_by([&] { zo_obj_int_binary_op(ZO_BINARY_OP_LSHIFT, big, ZO_OBJ_NEW_SMALL_INT(-1)); });
    ASSERT_EQ(exc_type(e), &zo_type_ValueError);
    EXPECT_EQ(exc_message(e), "negative shift count");
    e = raised_by([&] { zo_obj_int_get_checked(big); });
    ASSERT_EQ(exc_type(e), &zo_type_OverflowError);
    EXPECT_EQ(exc_message(e), "overflow converting long int to machine word");
    // -(2**32+1) in two's complement has 0xFFFFFFFF as its low word, which reads as -1.
    EXPECT_EQ(zo_obj_int_get_truncated(int_of("-4294967297")), -1); // low 32 bits with the sign
}

TEST_F(Mpz, TrueDivisionIsCorrectlyRounded) {
    // neither operand fits a float, the quotient does
    zo_obj_t q = zo_obj_int_binary_op(ZO_BINARY_OP_TRUE_DIVIDE, int_of("0x1" "0000000000000000000000000000000000000000000000000000"),
                                      int_of("0x8" "000000000000000000000000000000000000000000000000000"));
    ASSERT_TRUE(zo_obj_is_float(q));
    EXPECT_EQ(zo_obj_float_get(q), 2.0f);
    // the exact quotients rounded to single precision (by Python's fractions), as stored in a word
    auto stored = [](zo_float_t f) { return zo_obj_float_get(zo_obj_new_float(f)); };
    EXPECT_EQ(zo_obj_float_get(zo_obj_int_binary_op(ZO_BINARY_OP_TRUE_DIVIDE, int_of("10000000000"), int_of("30000000000"))),
              stored(0.3333333432674408f));
    EXPECT_EQ(zo_obj_float_get(zo_obj_int_binary_op(ZO_BINARY_OP_TRUE_DIVIDE, int_of("-100000000000000000000"), int_of("7"))),
              stored(-1.4285713786647085e+19f));
}

// The hash of a heap integer is its low 32 bits, taken with the sign and returned as a small int,
// so values that differ by a multiple of 2**32 can collide.
TEST_F(Mpz, Hash) {
    EXPECT_EQ(zo_obj_int_unary_op(ZO_UNARY_OP_HASH, int_of("1099511627776")), ZO_OBJ_NEW_SMALL_INT(0)); // 2**40
    EXPECT_EQ(zo_obj_int_unary_op(ZO_UNARY_OP_HASH, int_of("4294967301")), ZO_OBJ_NEW_SMALL_INT(5));    // 2**32+5
    EXPECT_EQ(zo_obj_int_unary_op(ZO_UNARY_OP_HASH, int_of("-4294967301")), ZO_OBJ_NEW_SMALL_INT(-5));
}

TEST_F(Mpz, TextInBases) {
    for (const mpz_text_case_t &c : mpz_text_cases) {
        zo_obj_t v = int_of(c.value);
        EXPECT_EQ(text_of(v, c.base), c.text);
        bool neg = c.text[0] == '-';
        // Parses the magnitude without its sign and negates afterwards, so the round trip also
        // covers unary minus on these values.
        zo_obj_t back = zo_parse_num_integer(c.text + neg, strlen(c.text + neg), c.base, nullptr);
        if (neg) {
            back = zo_obj_int_unary_op(ZO_UNARY_OP_NEGATIVE, back);
        }
        EXPECT_EQ(zo_obj_int_binary_op(ZO_BINARY_OP_EQUAL, back, v), zo_const_true) << c.text;
    }
    // Grouping depends on the base: three digits in decimal, four in hexadecimal. The sign comes
    // before the prefix, and neither counts towards a group. 1000 and 100 check that a separator
    // appears just when a digit precedes the group.
    EXPECT_EQ(text_of(int_of("-1234567890123"), 10, "", ','), "-1,234,567,890,123");
    EXPECT_EQ(text_of(int_of("0xdeadbeefcafe"), 16, "0x", '_'), "0xdead_beef_cafe");
    EXPECT_EQ(text_of(int_of("-255"), 16, "0x"), "-0xff");
    EXPECT_EQ(text_of(int_of("1000"), 10, "", ','), "1,000");
    EXPECT_EQ(text_of(int_of("100"), 10, "", ','), "100");
}

TEST_F(Mpz, ParseIntegerLiterals) {
    // Base 0 detects the prefix, while an explicit base accepts just its own: "0b1" in base 16 is
    // 11*16+1 = 177. "zz" in base 36 is 35*36+35 = 1295. Underscores may stand at irregular
    // positions, even right after the prefix.
    const struct {
        const char *text;
        int base;
        const char *value;
    } ok[] = {
        {"  42  ", 0, "42"},
        {"-0x_ff", 0, "-255"},
        {"0O17", 0, "15"},
        {"0b1010", 2, "10"},
        {"0b1", 16, "177"}, // with an explicit other base the prefix letters are digits
        {"000", 0, "0"},
        {"010", 10, "10"},
        {"1_000_000", 10, "1000000"},
        {"zz", 36, "1295"},
        {"123456789012345678901234567890", 0, "123456789012345678901234567890"},
        {"-1_0000_0000_0000", 0, "-1000000000000"},
        {"1073741824", 10, "1073741824"},
        {"+1073741823", 10, "1073741823"},
    };
    for (const auto &c : ok) {
        EXPECT_EQ(text_of(zo_parse_num_integer(c.text, strlen(c.text), c.base, nullptr)), c.value) << c.text;
    }
    // The message names the base in force when parsing failed, not always the one passed: "0x"
    // with base 0 reports 16 and "1 2" reports 10, but "012" still reports 0. The long row of
    // nines puts the bad character after the value has outgrown a machine word.
    const struct {
        const char *text;
        int base;
        const char *message;
    } bad[] = {
        {"", 10, "invalid syntax for integer with base 10"},
        {"012", 0, "invalid syntax for integer with base 0"},
        {"0x", 0, "invalid syntax for integer with base 16"},
        {"12a", 10, "invalid syntax for integer with base 10"},
        {"1 2", 0, "invalid syntax for integer with base 10"},
        {"- 5", 10, "invalid syntax for integer with base 10"},
        {"0x10", 10, "invalid syntax for integer with base 10"},
        {"99999999999999999999x", 10, "invalid syntax for integer with base 10"},
        {"5", 37, "base must be 2-36"},
    };
    for (const auto &c : bad) {
        zo_obj_t e = raised_by([&] { zo_parse_num_integer(c.text, strlen(c.text), c.base, nullptr); });
        ASSERT_EQ(exc_type(e), &zo_type_ValueError) << c.text;
        EXPECT_EQ(exc_message(e), c.message) << c.text;
    }
}

TEST_F(Mpz, ToAndFromBytes) {
    // Nine bytes exceed 64 bits, so the value needs a big integer in both byte orders. The first
    // argument selects big-endian: the first four bytes then give 0x01020304 = 16909060.
    const byte be[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    EXPECT_EQ(text_of(zo_obj_int_from_bytes_impl(true, sizeof(be), be)), "18591708106338011145");
    EXPECT_EQ(text_of(zo_obj_int_from_bytes_impl(false, sizeof(be), be)), "166599134359138271745");
    EXPECT_EQ(text_of(zo_obj_int_from_bytes_impl(true, 4, be)), "16909060");
    const byte ff[] = {0xFF, 0xFF, 0xFF, 0xFF};
    // Input bytes are read as unsigned, so four 0xFF bytes give 2**32-1 rather than -1.
    EXPECT_EQ(text_of(zo_obj_int_from_bytes_impl(true, 4, ff)), "4294967295");

    // The rows sit on the edges of what fits. One signed byte holds -128 to 127, and zero fits
    // into no bytes at all while 1 does not. Spare bytes are filled with the sign: 00 for positive
    // values, ff for negative ones. An empty bytes string is a valid empty result, unlike null.
    struct {
        const char *value;
        size_t len;
        bool big, is_signed;
        const char *bytes; // hex, or null for OverflowError
    } cases[] = {
        {"255", 1, true, false, "ff"},
        {"256", 1, true, false, nullptr},
        {"-1", 2, true, true, "ffff"},
        {"-1", 2, true, false, nullptr},
        {"-128", 1, true, true, "80"},
        {"-129", 1, true, true, nullptr},
        {"127", 1, true, true, "7f"},
        {"128", 1, true, true, nullptr},
        {"0", 0, true, false, ""},
        {"1", 0, true, false, nullptr},
        {"-1180591620717411303424", 10, false, true, "0000000000000000c0ff"}, // -(2**70)
        {"18591708106338011145", 9, true, false, "010203040506070809"},
        {"18591708106338011145", 12, false, false, "090807060504030201000000"},
    };
    for (const auto &c : cases) {
        // The lambda fills this in by reference. It stays null if the conversion raises, which is
        // why the error branch continues before reading it.
        zo_obj_t result = ZO_OBJ_NULL;
        zo_obj_t e = raised_by([&] {
            result = zo_obj_int_to_bytes(int_of(c.value), static_cast<zo_int_t>(c.len), c.big, c.is_signed);
        });
        if (c.bytes == nullptr) {
            ASSERT_EQ(exc_type(e), &zo_type_OverflowError) << c.value;
            EXPECT_EQ(exc_message(e), "value must fit in " + std::to_string(c.len) + " byte(s)");
            continue;
        }
        // raised_by gives ZO_OBJ_NULL when nothing was raised, so this stops before an unset
        // result is read.
        ASSERT_EQ(e, ZO_OBJ_NULL) << c.value << ": " << exc_message(e);
        size_t len;
        const byte *data = reinterpret_cast<const byte *>(zo_obj_str_get_data(result, &len));
        std::string hex;
        for (size_t i = 0; i < len; ++i) {
            // The high nibble goes first, so the text lists the bytes in memory order with two
            // digits each.
            hex += "0123456789abcdef"[data[i] >> 4];
            hex += "0123456789abcdef"[data[i] & 15];
        }
        EXPECT_EQ(hex, c.bytes) << c.value;
    }
}

TEST_F(Mpz, FromFloat) {
    // The expected digits are the exact value of the float nearest to 3e20, so the conversion must
    // not round again in decimal.
    EXPECT_EQ(text_of(zo_obj_new_int_from_float(3.0e20f)), "300000006012263202816");
    EXPECT_EQ(text_of(zo_obj_new_int_from_float(-1073741824.0f)), "-1073741824");
    // Conversion drops the fraction towards zero, giving -2, unlike the floor rounding of integer
    // division.
    EXPECT_EQ(text_of(zo_obj_new_int_from_float(-2.75f)), "-2");
    EXPECT_EQ(text_of(zo_obj_new_int_from_float(3.4028235e38f)), "340282346638528859811704183484516925440");
    zo_obj_t e = raised_by([] { zo_obj_new_int_from_float(__builtin_nanf("")); });
    ASSERT_EQ(exc_type(e), &zo_type_ValueError);
    EXPECT_EQ(exc_message(e), "can't convert NaN to int");
    e = raised_by([] { zo_obj_new_int_from_float(-__builtin_inff()); });
    ASSERT_EQ(exc_type(e), &zo_type_OverflowError);
    EXPECT_EQ(exc_message(e), "can't convert inf to int");
    // and back: correctly rounded (ties to even) however long the integer
    EXPECT_EQ(zo_obj_int_as_float_impl(int_of("16777217")), 16777216.0f);
    EXPECT_EQ(zo_obj_int_as_float_impl(int_of("16777219")), 16777220.0f);
    // The leading digits alone form the tie 2**24+1, which would round down. The final 1, far
    // below, puts the value just above halfway, so it must round up; ignoring the low digits would
    // give 0x1000000p96.
    EXPECT_EQ(zo_obj_int_as_float_impl(int_of("0x1000001" "000000000000000000000001")), 0x1000002p96f);
    // The magnitude exceeds the largest float, so this conversion gives a signed infinity instead
    // of raising.
    EXPECT_EQ(zo_obj_int_as_float_impl(int_of("-" "1" "000000000000000000000000000000000000000000")), -__builtin_inff());
}

} // namespace

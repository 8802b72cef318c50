// Tests of floats and complex numbers: formatting, repr round trips, parsing, hashing and operators.
#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/objint.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

// Checks float and complex behaviour against results listed from CPython, in tables and in the
// tests themselves. Inputs in the tables are bit patterns, which helpers turn into floats, format,
// print or parse, and compare as text or as object words. A float object drops the two lowest bits
// of the value, so expected numbers often have to be stored the same way before they are compared.
// Failures are caught with raised_by, and then the exception type, often with its message, is
// checked.
struct float_format_case_t {
    uint32_t bits;
    const char *format; // "%.<prec><conv>" as CPython's % operator reads it
    const char *text;
};
// The expected value is boxed before the comparison, so the two lowest bits of its pattern do not
// matter.
struct float_parse_case_t {
    const char *text;
    uint32_t bits;
};
#include "float_cases.inc"

using Float = vm_test<1 << 20, 0, vm_start_t::QSTRS>;

// Reinterprets the bits instead of converting the number: 0x3F800000 becomes 1.0, not
// 1065353216.0.
zo_float_t from_bits(uint32_t b) {
    return __builtin_bit_cast(zo_float_t, b);
}

// The value a float has once stored in a word.
zo_float_t stored(zo_float_t f) {
    // Boxing drops the two lowest bits, so a literal such as 999.999f has to take this trip before
    // it can equal an operator's result.
    return zo_obj_float_get(zo_obj_new_float(f));
}

// Also checks that the returned length matches the terminated text. A precision of -1 stands for
// none given.
std::string format(zo_float_t f, char fmt, int prec, char sign = 0) {
    char buf[64];
    size_t n = zo_format_float(f, buf, sizeof(buf), fmt, prec, sign);
    EXPECT_EQ(strlen(buf), n);
    return std::string(buf, n);
}

std::string print_with(zo_float_t f, char fmt, int flags, char fill, int width, int prec) {
    vstr_t vstr;
    zo_print_t print;
    vstr_init_print(&vstr, 16, &print);
    zo_print_float(&print, f, fmt, flags, fill, width, prec);
    // The string is built from the length, so it does not rely on a terminator.
    return std::string(vstr.buf, vstr.len);
}

std::string repr(zo_obj_t o) {
    vstr_t vstr;
    zo_print_t print;
    vstr_init_print(&vstr, 16, &print);
    // Goes through the print slot of the object's own type, so the same helper serves floats and
    // complex numbers.
    ZO_OBJ_TYPE_GET_SLOT(zo_obj_get_type(o), print)(&print, o, PRINT_REPR);
    return std::string(vstr.buf, vstr.len);
}

zo_obj_t parse(const char *text, bool imag = false, bool complex = false) {
    return zo_parse_num_decimal(text, strlen(text), imag, complex, nullptr);
}

// Results come back through pointers because ASSERT macros need a function that returns void. If
// the type is wrong it returns before setting them.
void complex_parts(zo_obj_t c, zo_float_t *re, zo_float_t *im) {
    ASSERT_TRUE(zo_obj_is_type(c, &zo_type_complex));
    zo_obj_complex_get(c, re, im);
}

TEST_F(Float, FormatsMatchCPython) {
    for (const float_format_case_t &c : float_format_cases) {
        std::string f(c.format);
        // In "%.3g" the text from index 2 is "3g", which stoi reads as 3. Without a dot the
        // precision is -1. The last character is the conversion.
        int prec = f.find('.') == std::string::npos ? -1 : std::stoi(f.substr(2));
        EXPECT_EQ(format(from_bits(c.bits), f.back(), prec), c.text) << c.format << " of 0x" << std::hex << c.bits;
    }
}

TEST_F(Float, ReprIsShortestThatReadsBack) {
    const struct {
        zo_float_t value;
        const char *text;
    } cases[] = {
        {1.0f, "1.0"},         {0.1f, "0.1"},       {-0.0f, "-0.0"},        {1e20f, "1e+20"},
        {1.5e-5f, "1.5e-05"},  {0.3f, "0.3"},       {16777216.0f, "16777220.0"}, {1e15f, "1000000000000000.0"},
        {1e16f, "1e+16"},      {2.5f, "2.5"},       {-7.0f, "-7.0"},        {3.4028235e38f, "3.402823e+38"},
        {1e-4f, "0.0001"},     {__builtin_inff(), "inf"}, {-__builtin_inff(), "-inf"}, {__builtin_nanf(""), "nan"},
        {123456.79f, "123456.8"},
    };
    // 16777216 and 16777220 differ only in the two bits a word drops: they are one stored
    // value, and the shorter text stands for it (likewise the largest float).
    for (const auto &c : cases) {
        EXPECT_EQ(repr(zo_obj_new_float(c.value)), c.text);
    }
    // Every stored float, printed and read back, is the same word; sample patterns across
    // the whole range, including subnormals.
    uint32_t b = 1;
    // The generator steps through bit patterns rather than values, so tiny and huge exponents turn
    // up as often as ordinary ones.
    for (int i = 0; i < 20000; ++i) {
        b = b * 1664525u + 1013904223u;
        zo_float_t f = from_bits(b);
        // Many bit patterns are NaN but all print as "nan", so the text cannot lead back to the
        // same word.
        if (__builtin_isnan(f)) {
            continue;
        }
        zo_obj_t word = zo_obj_new_float(f);
        std::string text = repr(word);
        zo_obj_t back = parse(text.c_str());
        // Comparing words is stricter than comparing floats, as it also tells -0.0 from 0.0.
        ASSERT_EQ(back, word) << text << " from 0x" << std::hex << b;
    }
}

TEST_F(Float, PrintFlags) {
    // The text "-3.14" has 5 characters, so 5 zeros fill the width of 10, and the flag puts them
    // after the sign.
    EXPECT_EQ(print_with(-3.14159f, 'f', PF_FLAG_PAD_AFTER_SIGN, '0', 10, 2), "-000003.14");
    EXPECT_EQ(print_with(3.14159f, 'f', 0, ' ', 5, 2), " 3.14");
    EXPECT_EQ(print_with(3.14159f, 'f', PF_FLAG_LEFT_ADJUST, ' ', 7, 1), "3.1    ");
    // The flag only appends the percent sign; the value is not multiplied by 100 here.
    EXPECT_EQ(print_with(0.5f, 'f', PF_FLAG_ADD_PERCENT, ' ', 0, 1), "0.5%");
    EXPECT_EQ(print_with(2.0f, 'g', PF_FLAG_SHOW_SIGN, ' ', 0, -1), "+2");
    // With 'g' a whole number prints as "2", and this flag adds the ".0" that marks it as a float.
    EXPECT_EQ(print_with(2.0f, 'g', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, -1), "2.0");
    EXPECT_EQ(print_with(2.0f, 'g', PF_FLAG_SPACE_SIGN, ' ', 0, -1), " 2");
    EXPECT_EQ(format(__builtin_inff(), 'F', 2), "INF");
    EXPECT_EQ(format(-__builtin_nanf(""), 'e', 2, '+'), "+nan"); // NaN shows no minus
    // a fixed-notation text longer than the buffer falls back to exponent form
    char small[20];
    // In fixed notation 3e38 needs 39 digits plus ".00", 42 characters, and the buffer holds 20.
    zo_format_float(3e38f, small, sizeof(small), 'f', 2, 0);
    EXPECT_STREQ(small, "3.00e+38");
}

TEST_F(Float, ParseMatchesCPython) {
    for (const float_parse_case_t &c : float_parse_cases) {
        // raised_by gives ZO_OBJ_NULL when nothing was raised, so e tells a parse error apart from
        // a wrong value.
        zo_obj_t v = ZO_OBJ_NULL;
        zo_obj_t e = raised_by([&] { v = parse(c.text); });
        ASSERT_EQ(e, ZO_OBJ_NULL) << c.text << ": " << exc_message(e);
        EXPECT_EQ(v, zo_obj_new_float(from_bits(c.bits))) << c.text;
    }
    // "1j" is in this list because parse() does not allow an imaginary part by default. The next
    // test accepts such texts.
    const char *bad[] = {"", " ", "1e", "1e+", "e5", ".", "1.2.3", "--1", "1j", "+", "infx", "1 2", "0x10", "1__e5e"};
    for (const char *text : bad) {
        zo_obj_t e = raised_by([&] { parse(text); });
        ASSERT_EQ(exc_type(e), &zo_type_ValueError) << text;
        EXPECT_EQ(exc_message(e), "invalid syntax for number") << text;
    }
}

TEST_F(Float, ParseImaginaryAndComplex) {
    // The complex flag admits a real part, parentheses and a number without j, so " 4 " yields
    // 4+0j. A bare "-j" means -1j.
    const struct {
        const char *text;
        bool complex;
        zo_float_t re, im;
    } ok[] = {
        {"3j", false, 0.0f, 3.0f},      {"1.5e1J", false, 0.0f, 15.0f}, {"1+2j", true, 1.0f, 2.0f},
        {"(1-2.5j)", true, 1.0f, -2.5f}, {"-j", true, 0.0f, -1.0f},      {" 4 ", true, 4.0f, 0.0f},
        {"2-j", true, 2.0f, -1.0f},      {"infj", true, 0.0f, __builtin_inff()},
    };
    for (const auto &c : ok) {
        zo_float_t re, im;
        complex_parts(parse(c.text, true, c.complex), &re, &im);
        EXPECT_EQ(re, c.re) << c.text;
        EXPECT_EQ(im, c.im) << c.text;
    }
    // When both parts are present the real one comes first and the second must end in a single j.
    // An open parenthesis has to be closed.
    const char *bad[] = {"1+2", "1j+2", "(1+2j", "1+2jj", "j1"};
    for (const char *text : bad) {
        EXPECT_EQ(exc_type(raised_by([&] { parse(text, true, true); })), &zo_type_ValueError) << text;
    }
}

TEST_F(Float, DecimalExponentSaturates) {
    // 1e50 is above the largest float, about 3.4e38, and 1e-50 is below the smallest subnormal,
    // about 1.4e-45.
    EXPECT_EQ(zo_decimal_exp(1.0f, 50), __builtin_inff());
    EXPECT_EQ(zo_decimal_exp(1.0f, -50), 0.0f);
    // Zero must stay zero: multiplying it by a power of ten that has become infinite would give
    // NaN.
    EXPECT_EQ(zo_decimal_exp(0.0f, 2000000000), 0.0f);
    EXPECT_EQ(zo_decimal_exp(-2.0f, 2000000000), -__builtin_inff());
    EXPECT_EQ(zo_decimal_exp(1.25f, 2), 125.0f);
    // a literal of a million digits costs no precision and no overflow
    std::string longtext = "0." + std::string(1000000, '0') + "1e1000005";
    // The digit 1 follows a million zeros and so stands for 10^-1000001. With the exponent 1000005
    // that makes 10^4. The returned count shows that the whole text was consumed.
    zo_float_t f;
    EXPECT_EQ(zo_parse_float_internal(longtext.data(), longtext.size(), &f), longtext.size());
    EXPECT_EQ(f, 10000.0f);
}

TEST_F(Float, HashAgreesWithInt) {
    // The fraction is cut off towards zero, so 2.5 and -2.5 hash like 2 and -2.
    EXPECT_EQ(zo_float_hash(2.0f), 2);
    EXPECT_EQ(zo_float_hash(2.5f), 2);
    EXPECT_EQ(zo_float_hash(-2.5f), -2);
    EXPECT_EQ(zo_float_hash(-0.0f), 0);
    EXPECT_EQ(zo_float_hash(__builtin_inff()), -zo_float_hash(-__builtin_inff()));
    EXPECT_NE(zo_float_hash(__builtin_inff()), 0);
    (void)zo_float_hash(__builtin_nanf("")); // defined, whatever the value
    // beyond the small-integer range and beyond 2^32: the same as the equal heap integer
    const zo_float_t big[] = {1073741824.0f, -2147483648.0f, 2147483904.0f, 1.5e10f, -3e38f, 16777216.0f * 4096.0f};
    for (zo_float_t f : big) {
        zo_obj_t as_int = zo_obj_new_int_from_float(f);
        // Numbers that compare equal must hash equal, or a dict would treat the float and the
        // integer as different keys. The integer's hash arrives as a small integer object, so the
        // float's is wrapped to match.
        EXPECT_EQ(ZO_OBJ_NEW_SMALL_INT(zo_float_hash(f)), zo_obj_int_unary_op(ZO_UNARY_OP_HASH, as_int)) << f;
    }
}

// The right operand is boxed and loses its two lowest bits, while the left one is passed as it is.
// Suitable only where the result is a float, so divmod, comparisons and complex results call the
// operator directly.
zo_float_t float_op(zo_binary_op_t op, zo_float_t a, zo_float_t b) {
    zo_obj_t r = zo_obj_float_binary_op(op, a, zo_obj_new_float(b));
    EXPECT_TRUE(zo_obj_is_float(r));
    return zo_obj_float_get(r);
}

TEST_F(Float, OperatorSigns) {
    // (a, b, a // b, a % b) from CPython
    const zo_float_t cases[][4] = {
        {7.0f, 2.0f, 3.0f, 1.0f},   {-7.0f, 2.0f, -4.0f, 1.0f}, {7.0f, -2.0f, -4.0f, -1.0f},
        {-7.0f, -2.0f, 3.0f, -1.0f}, {-0.0f, 5.0f, -0.0f, 0.0f}, {0.5f, -0.25f, -2.0f, -0.0f},
        {5.5f, 0.5f, 11.0f, 0.0f},  {-1e-3f, 1e3f, -1.0f, 999.999f},
    };
    for (const auto &c : cases) {
        // Division rounds down and the remainder takes the sign of the divisor: -7 // 2 is -4, not
        // -3, and -7 % 2 is 1, since -4 * 2 + 1 = -7.
        zo_float_t q = float_op(ZO_BINARY_OP_FLOOR_DIVIDE, c[0], c[1]);
        zo_float_t m = float_op(ZO_BINARY_OP_MODULO, c[0], c[1]);
        EXPECT_EQ(q, stored(c[2])) << c[0] << " // " << c[1];
        // EXPECT_EQ holds for -0.0 and 0.0, so the sign is checked separately. The row with -0.0
        // and 5.0 needs this: its quotient is -0.0 and its remainder 0.0.
        EXPECT_EQ(__builtin_signbit(q), __builtin_signbit(c[2])) << c[0] << " // " << c[1];
        EXPECT_EQ(m, stored(c[3])) << c[0] << " % " << c[1];
        EXPECT_EQ(__builtin_signbit(m), __builtin_signbit(c[3])) << c[0] << " % " << c[1];
    }
    // DIVMOD returns both results in one tuple, quotient first.
    zo_obj_t dm = zo_obj_float_binary_op(ZO_BINARY_OP_DIVMOD, 7.0f, zo_obj_new_float(2.0f));
    size_t n;
    zo_obj_t *items;
    zo_obj_tuple_get(dm, &n, &items);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(zo_obj_float_get(items[0]), 3.0f);
    EXPECT_EQ(zo_obj_float_get(items[1]), 1.0f);
    // mixed with ints, big ints and bools
    EXPECT_EQ(float_op(ZO_BINARY_OP_ADD, 0.5f, 2.0f), 2.5f);
    EXPECT_EQ(zo_obj_float_get(zo_obj_float_binary_op(ZO_BINARY_OP_MULTIPLY, 0.5f, ZO_OBJ_NEW_SMALL_INT(3))), 1.5f);
    EXPECT_EQ(zo_obj_float_binary_op(ZO_BINARY_OP_LESS, 1e10f, zo_obj_new_int_from_ll(20000000000ll)), zo_const_true);
    // The reversed operator puts the float on the right: True - 0.5 = 0.5, where the plain order
    // would give -0.5.
    EXPECT_EQ(zo_obj_float_get(zo_obj_float_binary_op(ZO_BINARY_OP_REVERSE_SUBTRACT, 0.5f, zo_const_true)), 0.5f);
    // An operand of an unsupported type gives ZO_OBJ_NULL instead of raising.
    EXPECT_EQ(zo_obj_float_binary_op(ZO_BINARY_OP_ADD, 1.0f, ZO_OBJ_NEW_QSTR(ZO_QSTR_big)), ZO_OBJ_NULL);
}

TEST_F(Float, ErrorsAndComplexResults) {
    const zo_binary_op_t by_zero[] = {ZO_BINARY_OP_TRUE_DIVIDE, ZO_BINARY_OP_FLOOR_DIVIDE, ZO_BINARY_OP_MODULO,
                                      ZO_BINARY_OP_DIVMOD};
    for (zo_binary_op_t op : by_zero) {
        zo_obj_t e = raised_by([&] { zo_obj_float_binary_op(op, 1.0f, zo_obj_new_float(0.0f)); });
        ASSERT_EQ(exc_type(e), &zo_type_ZeroDivisionError);
        EXPECT_EQ(exc_message(e), "division by zero");
    }
    EXPECT_EQ(exc_type(raised_by([] { zo_obj_float_binary_op(ZO_BINARY_OP_POWER, 0.0f, ZO_OBJ_NEW_SMALL_INT(-1)); })),
              &zo_type_ZeroDivisionError);
    // Zero to a finite negative power raises, as above, but minus infinity as exponent gives
    // infinity.
    EXPECT_EQ(float_op(ZO_BINARY_OP_POWER, 0.0f, -__builtin_inff()), __builtin_inff());
    zo_float_t re, im;
    // A negative base with a fractional exponent leaves the real numbers. The result has length 2,
    // the cube root of 8, at 60 degrees: 1 + 1.732j. A whole exponent, as in the last power below,
    // keeps the result a float.
    complex_parts(zo_obj_float_binary_op(ZO_BINARY_OP_POWER, -8.0f, zo_obj_new_float(1.0f / 3.0f)), &re, &im);
    EXPECT_NEAR(re, 1.0f, 1e-5f);
    EXPECT_NEAR(im, 1.7320508f, 1e-5f);
    EXPECT_EQ(float_op(ZO_BINARY_OP_POWER, -8.0f, 3.0f), -512.0f);
    // int() of floats
    EXPECT_EQ(exc_type(raised_by([] { zo_obj_new_int_from_float(__builtin_nanf("")); })), &zo_type_ValueError);
}

TEST_F(Float, ComplexArithmeticAndPrinting) {
    EXPECT_EQ(repr(zo_obj_new_complex(1.0f, 2.0f)), "(1+2j)");
    // A real part of zero is left out along with the parentheses, but -0.0 is printed, as the case
    // two lines down shows.
    EXPECT_EQ(repr(zo_obj_new_complex(0.0f, 2.0f)), "2j");
    EXPECT_EQ(repr(zo_obj_new_complex(1.5f, -0.5f)), "(1.5-0.5j)");
    EXPECT_EQ(repr(zo_obj_new_complex(-0.0f, 1.0f)), "(-0+1j)");
    EXPECT_EQ(repr(zo_obj_new_complex(__builtin_nanf(""), __builtin_inff())), "(nan+infj)");

    zo_obj_t a = zo_obj_new_complex(1.0f, 2.0f), b = zo_obj_new_complex(3.0f, -4.0f);
    zo_float_t re, im;
    // The left operand is passed as two floats, here 1+2j. The product is 3 - 4j + 6j + 8 = 11+2j.
    complex_parts(zo_obj_complex_binary_op(ZO_BINARY_OP_MULTIPLY, 1.0f, 2.0f, b), &re, &im);
    EXPECT_EQ(re, 11.0f);
    EXPECT_EQ(im, 2.0f);
    // Multiplying by the conjugate gives (1+2j)(3+4j) / 25 = (-5+10j) / 25 = -0.2+0.4j.
    complex_parts(zo_obj_complex_binary_op(ZO_BINARY_OP_TRUE_DIVIDE, 1.0f, 2.0f, b), &re, &im);
    EXPECT_FLOAT_EQ(re, -0.2f);
    EXPECT_FLOAT_EQ(im, 0.4f);
    // Zero to the power zero is 1, while zero to the power 1+2j further down raises an error.
    complex_parts(zo_obj_complex_binary_op(ZO_BINARY_OP_POWER, 0.0f, 0.0f, ZO_OBJ_NEW_SMALL_INT(0)), &re, &im);
    EXPECT_EQ(re, 1.0f);
    EXPECT_EQ(zo_obj_complex_binary_op(ZO_BINARY_OP_EQUAL, 1.0f, 2.0f, a), zo_const_true);
    EXPECT_EQ(zo_obj_complex_binary_op(ZO_BINARY_OP_EQUAL, 1.0f, 0.0f, ZO_OBJ_NEW_SMALL_INT(1)), zo_const_true);

    zo_obj_t e = raised_by([&] { zo_obj_complex_binary_op(ZO_BINARY_OP_TRUE_DIVIDE, 1.0f, 0.0f, zo_obj_new_complex(0.0f, 0.0f)); });
    ASSERT_EQ(exc_type(e), &zo_type_ZeroDivisionError);
    EXPECT_EQ(exc_message(e), "complex divide by zero");
    e = raised_by([&] { zo_obj_complex_binary_op(ZO_BINARY_OP_FLOOR_DIVIDE, 1.0f, 0.0f, a); });
    ASSERT_EQ(exc_type(e), &zo_type_TypeError);
    EXPECT_EQ(exc_message(e), "can't truncate-divide a complex number");
    e = raised_by([&] { zo_obj_complex_binary_op(ZO_BINARY_OP_POWER, 0.0f, 0.0f, a); });
    ASSERT_EQ(exc_type(e), &zo_type_ZeroDivisionError);
    EXPECT_EQ(exc_message(e), "0.0 to a complex power");
    // a complex equal to a real number hashes like it
    zo_obj_t h = ZO_OBJ_TYPE_GET_SLOT(&zo_type_complex, unary_op)(ZO_UNARY_OP_HASH, zo_obj_new_complex(5.0f, 0.0f));
    // 5+0j equals the integer 5, so both must find the same dict entry.
    EXPECT_EQ(h, ZO_OBJ_NEW_SMALL_INT(5));
}

} // namespace

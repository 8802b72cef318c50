// Unit tests of the printers: the printf engine against the C library's snprintf where they
// agree, its own conversions (%q, %S, %b), padding, and integer formatting against CPython.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "py/gc.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

// Checks the printers by collecting their output in a string and comparing it with an expected
// text. The fixture's print object appends to that string, so a test that calls a printer directly
// clears it first. Conversions shared with C are mostly compared with what snprintf gives for the
// same arguments, while this system's own conversions, padding and integer layouts are compared
// with literal texts. For integers, a small parser turns a format() spec into the flags, fill,
// width and base that the integer printer takes, which lets the tables be written in CPython's
// notation.
class Print : public vm_test<32 * 1024, 0, vm_start_t::QSTRS> {
  protected:
    // Static so that it fits the plain callback pointer; data is the address of out. The length is
    // passed on because the pieces need not end in a NUL.
    static void append(void *data, const char *str, size_t len) { static_cast<std::string *>(data)->append(str, len); }
    std::string out;
    const zo_print_t print = {&out, append};
    // zo_printf into a fresh string; the byte count it returns must match what it wrote.
    template <typename... A> std::string fmt(const char *f, A... args) {
        out.clear();
        const int n = zo_printf(&print, f, args...);
        // The cast also catches an error result: a negative count becomes a huge size and cannot
        // match.
        EXPECT_EQ(static_cast<size_t>(n), out.size()) << f;
        return out;
    }
    template <typename... A> static std::string c_fmt(const char *f, A... args) {
        // snprintf cuts its output at 127 characters, so formats and values must stay below that
        // or the reference itself would be wrong.
        char buf[128];
        snprintf(buf, sizeof(buf), f, args...);
        return buf;
    }
};

// ---- Conversions shared with C ----

TEST_F(Print, IntegerConversionsMatchSnprintf) {
    // The trailing bar makes padding on the right visible. Combined flags follow C's rules: %5.3d
    // of 7 is "  007", and in %-05d the minus cancels the zero, giving "7    ".
    const char *formats[] = {"%d",  "%5d",   "%-5d|", "%05d",  "%+d",   "% d",   "%x",    "%X",  "%08x",
                             "%u",  "%.3d",  "%5.3d", "%-+6d|", "%+05d", "%-05d|", "%ld", "%3x|"};
    // INT32_MIN has no positive counterpart in 32 bits, so it shows whether the digits survive
    // taking the sign off.
    const int values[] = {0, 7, -7, 42, -42, 255, 65535, 123456, INT32_MAX, INT32_MIN};
    for (const char *f : formats) {
        for (int v : values) {
            EXPECT_EQ(fmt(f, v), c_fmt(f, v)) << f << " of " << v;
        }
    }
    // These values need more than 32 bits; the unsigned one is 2^64 - 1, with every bit set.
    EXPECT_EQ(fmt("%lld|%llu|%llx", -1234567890123LL, 18446744073709551615ULL, 0x123456789abLL),
              c_fmt("%lld|%llu|%llx", -1234567890123LL, 18446744073709551615ULL, 0x123456789abLL));
}

TEST_F(Print, TextConversionsMatchSnprintf) {
    // Precision cuts before width pads: %3.1s of "hello" gives "  h".
    const char *formats[] = {"%s", "%.2s", "%10s|", "%-10s|", "%.0s|", "%3.1s|"};
    for (const char *f : formats) {
        for (const char *s : {"", "a", "hello"}) {
            EXPECT_EQ(fmt(f, s), c_fmt(f, s)) << f << " of " << s;
        }
    }
    EXPECT_EQ(fmt("%c%c|%3c|%-3c|", 'a', 'Z', 'x', 'y'), c_fmt("%c%c|%3c|%-3c|", 'a', 'Z', 'x', 'y'));
    EXPECT_EQ(fmt("100%% %d%%", 5), "100% 5%");
    // A star takes the width from the arguments, and a negative width means left alignment: the
    // three fields are "   7", "7   " and "7   ".
    EXPECT_EQ(fmt("[%*d] [%-*d] [%*d]", 4, 7, 4, 7, -4, 7), c_fmt("[%*d] [%-*d] [%*d]", 4, 7, 4, 7, -4, 7));
    EXPECT_EQ(fmt("[%.*s]", 2, "abcd"), c_fmt("[%.*s]", 2, "abcd"));
    EXPECT_EQ(fmt("[%.*s]", -1, "abcd"), "[]"); // a negative precision is 0 here, unlike C
    // With a precision the text need not be terminated within it.
    const char unterminated[3] = {'x', 'y', 'z'};
    EXPECT_EQ(fmt("%.3s", unterminated), "xyz");
}

TEST_F(Print, FloatConversionsMatchSnprintfForExactValues) {
    // Values exact in single precision, where the board and the C library print alike.
    const char *formats[] = {"%f", "%.2f", "%8.3f", "%e", "%.1E", "%g", "%G", "%.3g"};
    for (const char *f : formats) {
        for (double v : {0.0, 1.5, -2.5, 0.25, 1024.0, 100.0}) {
            EXPECT_EQ(fmt(f, v), c_fmt(f, v)) << f << " of " << v;
        }
    }
}

// ---- Conversions of this system ----

TEST_F(Print, OwnConversions) {
    // Variadic arguments are not converted to the type a conversion reads, hence the casts to
    // qstr. Width and precision work as for %s: %.2q of keys leaves "ke".
    EXPECT_EQ(fmt("%q|%5q|%-5q|%.2q", static_cast<qstr>(ZO_QSTR_key), static_cast<qstr>(ZO_QSTR_key),
                  static_cast<qstr>(ZO_QSTR_key), static_cast<qstr>(ZO_QSTR_keys)),
              "key|  key|key  |ke");
    EXPECT_EQ(fmt("<%q>", static_cast<qstr>(ZO_QSTR_)), "<>");
    // A nonzero argument counts as true, and width applies to the word: 7 with %6b gives two
    // spaces and "true".
    EXPECT_EQ(fmt("%b %b %6b|", 1, 0, 7), "true false   true|");
    EXPECT_EQ(fmt("%s", static_cast<const char *>(nullptr)), "(null)");
    EXPECT_EQ(fmt("%p", reinterpret_cast<void *>(0x1234abcd)), "0x1234abcd");
    // The upper-case form changes the digits but keeps the small x of the prefix.
    EXPECT_EQ(fmt("%P", reinterpret_cast<void *>(0xabc)), "0xABC");
    EXPECT_EQ(fmt("%y|"), "%y|"); // unknown: shown as written
    // A lone percent sign at the end is dropped and is not counted in the result.
    EXPECT_EQ(fmt("cut %"), "cut ");
}

TEST_F(Print, CompressedTexts) {
    // %S expands the text itself, without using it as a format.
    EXPECT_EQ(fmt("[%S]", ZO_ERROR_TEXT("Invalid %q")), "[Invalid %q]");
    // Precision counts characters of the expanded text: the first seven of "Invalid %q" are
    // "Invalid".
    EXPECT_EQ(fmt("[%.7S]", ZO_ERROR_TEXT("Invalid %q")), "[Invalid]");
    EXPECT_EQ(fmt("[%12S]", ZO_ERROR_TEXT("Invalid %q")), "[  Invalid %q]");
    EXPECT_EQ(fmt("[%S]", ZO_ERROR_TEXT_NULL), "[(null)]");
    out.clear();
    // Unlike %S, zo_cprintf does use the expanded text as the format, so %q and %d take the
    // arguments that follow.
    const int n = zo_cprintf(&print, ZO_ERROR_TEXT("%q must be %d-%d"), static_cast<qstr>(ZO_QSTR_start), 1, 8);
    EXPECT_EQ(out, "start must be 1-8");
    EXPECT_EQ(n, 17);
}

// ---- Padding ----

TEST_F(Print, PaddingAndAlignment) {
    // Flags of 0 put the fill before the text. When zeros are padded after the sign with a
    // separator set, they join the grouping, which can exceed the width by one: "4d2" at width 10
    // would begin with '_', so one more zero makes it 11 characters.
    struct {
        const char *text;
        int flags;
        char fill;
        int width;
        const char *expected;
    } cases[] = {
        {"ab", 0, ' ', 5, "   ab"},
        {"ab", PF_FLAG_LEFT_ADJUST, '*', 5, "ab***"},
        {"ab", PF_FLAG_CENTER_ADJUST, '.', 5, ".ab.."}, // the odd place goes to the right
        {"ab", PF_FLAG_CENTER_ADJUST, '.', 6, "..ab.."},
        {"abc", 0, ' ', 2, "abc"},                      // never cut
        {"\xc3\xa9", 0, ' ', 3, "  \xc3\xa9"},          // widths count code points
        {"1,234", PF_FLAG_PAD_AFTER_SIGN | zo_print_sep_flags(','), '0', 10, "00,001,234"},
        {"123", PF_FLAG_PAD_AFTER_SIGN | zo_print_sep_flags(','), '0', 4, "0,123"}, // never starts with ','
        {"123", zo_print_sep_flags(','), '0', 6, "000123"},                          // not the digit part
        {"4d2", PF_FLAG_PAD_AFTER_SIGN | zo_print_sep_flags('_', 4), '0', 10, "0_0000_04d2"},
    };
    for (const auto &c : cases) {
        out.clear();
        const int n = zo_print_strn(&print, c.text, strlen(c.text), c.flags, c.fill, c.width);
        EXPECT_EQ(out, c.expected) << c.text << " width " << c.width;
        // The count is in bytes although widths are in code points: the two-byte letter at width 3
        // returns 4.
        EXPECT_EQ(static_cast<size_t>(n), out.size());
    }
    out.clear();
    EXPECT_EQ(zo_print_str(&print, "plain"), 5);
    EXPECT_EQ(out, "plain");
}

// ---- Integers ----

// Arguments of zo_print_zo_int for a format() spec of the form
// [[fill]align][sign][#][0][width][,|_][type], the way the str.format code maps them.
struct int_spec_t {
    int flags = 0;
    char fill = ' ';
    int width = 0;
    int base = 10;
    // Stands for digit ten and also sets the case of the prefix: 'A' with '#' prints 255 as 0XFF.
    char base_char = 'a';
};
// Reads the optional parts strictly in the order of the form above and does not report characters
// it does not know. A type of 'd' or none leaves base 10.
int_spec_t parse_spec(const char *s) {
    int_spec_t r;
    auto is_align = [](char c) { return c == '<' || c == '>' || c == '^' || c == '='; };
    char align = 0;
    // The two-character form is tried first, so that a fill character is not missed: "*=+8d" gives
    // fill '*' and align '='. The test for NUL keeps an empty spec from being read past its end.
    if (s[0] != '\0' && is_align(s[1])) {
        r.fill = s[0];
        align = s[1];
        s += 2;
    } else if (is_align(s[0])) {
        align = *s++;
    }
    if (*s == '+') {
        r.flags |= PF_FLAG_SHOW_SIGN;
        s++;
    } else if (*s == ' ') {
        r.flags |= PF_FLAG_SPACE_SIGN;
        s++;
    }
    if (*s == '#') {
        r.flags |= PF_FLAG_SHOW_PREFIX;
        s++;
    }
    // Taken before the width digits; otherwise "05d" would still give width 5 but pad with spaces.
    // An explicit alignment is kept.
    if (*s == '0') {
        r.fill = '0';
        if (align == 0) {
            align = '=';
        }
        s++;
    }
    while (*s >= '0' && *s <= '9') {
        r.width = r.width * 10 + (*s++ - '0');
    }
    if (*s == ',' || *s == '_') {
        // No group size is passed here, yet the tables expect groups of three in base 10 and of
        // four in bases 16 and 2.
        r.flags |= zo_print_sep_flags(*s++);
    }
    switch (*s) {
        case 'x':
            r.base = 16;
            break;
        case 'X':
            r.base = 16;
            r.base_char = 'A';
            break;
        case 'o':
            r.base = 8;
            break;
        case 'b':
            r.base = 2;
            break;
    }
    // '>' needs no flag, since right alignment is what flags of 0 mean.
    if (align == '<') {
        r.flags |= PF_FLAG_LEFT_ADJUST;
    } else if (align == '^') {
        r.flags |= PF_FLAG_CENTER_ADJUST;
    } else if (align == '=') {
        r.flags |= PF_FLAG_PAD_AFTER_SIGN;
    }
    return r;
}

TEST_F(Print, SmallIntsMatchCPythonFormat) {
    // Expected: CPython's format(value, spec).
    struct {
        const char *spec;
        zo_int_t value;
        const char *expected;
    } cases[] = {
        {"d", 0, "0"},
        {"d", -7, "-7"},
        {"5d", 42, "   42"},
        {"<5d", 42, "42   "},
        {"^6d", 42, "  42  "},
        {"^5d", 42, " 42  "},
        {"05d", -42, "-0042"},
        {"+d", 5, "+5"},
        {" d", 5, " 5"},
        {"+05d", 5, "+0005"},
        {"*=+8d", 123, "+****123"},
        {"*>8d", -123, "****-123"},
        {"x", 255, "ff"},
        {"X", 255, "FF"},
        {"#x", 255, "0xff"},
        {"#X", 255, "0XFF"},
        {"#o", 8, "0o10"},
        {"#b", 5, "0b101"},
        {"#010b", 5, "0b00000101"},
        {"b", 0, "0"},
        {",d", 1234567, "1,234,567"},
        {",d", -1234567, "-1,234,567"},
        {"_d", 1000000, "1_000_000"},
        {"_x", 74565, "1_2345"},
        {"_b", 255, "1111_1111"},
        {"010,d", 1234, "00,001,234"},
        {"08,d", 123, "0,000,123"},
        {"010_x", 291, "0_0000_0123"},
        {"#012_x", 1234, "0x0_0000_04d2"},
        {"011_d", -123, "-00_000_123"},
        {"d", -1073741824, "-1073741824"},
        {"x", 1073741823, "3fffffff"},
        {",d", 999, "999"},
        {",d", 1000, "1,000"},
    };
    for (const auto &c : cases) {
        // For "+05d" the plus sets the sign flag, the zero sets fill '0' and alignment '=', and 5
        // is the width, so 5 prints as "+0005".
        const int_spec_t s = parse_spec(c.spec);
        out.clear();
        const int n = zo_print_zo_int(&print, ZO_OBJ_NEW_SMALL_INT(c.value), s.base, s.base_char, s.flags, s.fill,
                                      s.width, 0);
        EXPECT_EQ(out, c.expected) << "format(" << c.value << ", '" << c.spec << "')";
        EXPECT_EQ(static_cast<size_t>(n), out.size());
    }
}

TEST_F(Print, IntPrecisionAndBools) {
    out.clear();
    // Precision sets the digit count first, giving "-00012"; the width of 7 then adds one space in
    // front.
    zo_print_zo_int(&print, ZO_OBJ_NEW_SMALL_INT(-12), 10, 'a', 0, ' ', 7, 5); // '%7.5d' % -12
    EXPECT_EQ(out, " -00012");
    out.clear();
    zo_print_zo_int(&print, zo_const_true, 10, 'a', PF_FLAG_SHOW_SIGN, ' ', 0, 0);
    EXPECT_EQ(out, "+1");
    out.clear();
    // A precision far beyond the stack buffer goes through the heap.
    zo_print_zo_int(&print, ZO_OBJ_NEW_SMALL_INT(7), 10, 'a', 0, ' ', 0, 300);
    EXPECT_EQ(out, std::string(299, '0') + "7");
}

TEST_F(Print, BigIntsGetTheSamePadding) {
    zo_obj_t big = zo_obj_new_int_from_ll(1LL << 40);
    ASSERT_TRUE(zo_obj_is_type(big, &zo_type_int));
    const struct {
        const char *spec;
        const char *expected; // CPython's format(2**40, spec)
    } cases[] = {
        {",d", "1,099,511,627,776"},
        {"020,d", "0,001,099,511,627,776"},
        {"+16d", "  +1099511627776"},
    };
    for (const auto &c : cases) {
        // With "020,d" the 17 characters grow to 19 with two zeros; a twentieth would be a leading
        // comma, so the result has 21.
        const int_spec_t s = parse_spec(c.spec);
        out.clear();
        zo_print_zo_int(&print, big, s.base, s.base_char, s.flags, s.fill, s.width, 0);
        EXPECT_EQ(out, c.expected) << c.spec;
    }
}

} // namespace

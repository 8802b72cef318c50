// Unit tests of the growable byte strings (vstr) and the UTF-8 and character helpers beside them.
#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

using Vstr = vm_test<32 * 1024, 0, vm_start_t::QSTRS>;
size_t n_args_of(zo_obj_t exc) { return ZO_OBJ_TO_PTR<zo_obj_exception_t>(exc)->args->len; }

std::string text(vstr_t *v) { return std::string(v->buf, v->len); }

// ---- Growth ----

TEST_F(Vstr, GrowthRule) {
    // ((len + n + 16) rounded down to a multiple of 8) + 8, whenever n does not fit.
    struct {
        size_t initial, first, second, alloc_after;
    } cases[] = {
        {1, 1, 0, 1},   // fits
        {1, 2, 0, 24},  // (0 + 2 + 16) & ~7 = 16, + 8
        {8, 8, 1, 32},  // (8 + 1 + 16) & ~7 = 24, + 8
        {16, 17, 0, 40},
        {0, 0, 0, 1},   // at least one byte is reserved
    };
    for (const auto &c : cases) {
        vstr_t v;
        vstr_init(&v, c.initial);
        vstr_add_len(&v, c.first);
        vstr_add_len(&v, c.second);
        EXPECT_EQ(v.alloc, c.alloc_after) << c.initial << "+" << c.first << "+" << c.second;
        EXPECT_EQ(v.len, c.first + c.second);
        vstr_clear(&v);
    }
}

TEST_F(Vstr, ExtendAndNullTerminationGrowExactly) {
    vstr_t v;
    vstr_init(&v, 4);
    vstr_add_strn(&v, "abcd", 4);
    char *end = vstr_null_terminated_str(&v); // full: grows by exactly one
    EXPECT_EQ(v.alloc, 5u);
    EXPECT_EQ(v.len, 4u);
    EXPECT_STREQ(end, "abcd");
    char *added = vstr_extend(&v, 10);
    EXPECT_EQ(v.alloc, 15u);
    EXPECT_EQ(added, v.buf + 5);
    vstr_null_terminated_str(&v); // room left: no growth
    EXPECT_EQ(v.alloc, 15u);
    vstr_clear(&v);
}

TEST_F(Vstr, FixedBufferRaisesInsteadOfGrowing) {
    static char buf[8];
    static vstr_t v;
    vstr_init_fixed_buf(&v, sizeof(buf), buf);
    vstr_add_str(&v, "12345678"); // exactly fits
    EXPECT_EQ(text(&v), "12345678");
    zo_obj_t exc = raised_by([] { vstr_add_byte(&v, '9'); });
    ASSERT_EQ(exc_type(exc), &zo_type_RuntimeError);
    EXPECT_EQ(n_args_of(exc), 0u); // no message
    EXPECT_EQ(v.len, 8u);
    EXPECT_EQ(v.buf, buf);
    exc = raised_by([] { vstr_null_terminated_str(&v); });
    EXPECT_EQ(exc_type(exc), &zo_type_RuntimeError);
    vstr_clear(&v); // a fixed buffer is never freed
    EXPECT_EQ(buf[0], '1');
}

TEST_F(Vstr, OverflowingSizesAreMemoryErrors) {
    EXPECT_EQ(exc_type(raised_by([] {
                  vstr_t v;
                  vstr_init_len(&v, SIZE_MAX);
              })),
              &zo_type_MemoryError);
    // on the stack, not static: the collector must see its buffer while the errors are made
    vstr_t v;
    vstr_init(&v, 16);
    vstr_add_str(&v, "ab");
    EXPECT_EQ(exc_type(raised_by([&v] { vstr_add_len(&v, SIZE_MAX - 4); })), &zo_type_MemoryError);
    EXPECT_EQ(exc_type(raised_by([&v] { vstr_extend(&v, SIZE_MAX); })), &zo_type_MemoryError);
    EXPECT_EQ(text(&v), "ab"); // unchanged
    vstr_clear(&v);
}

// ---- Contents ----

TEST_F(Vstr, AddCharEncodesUtf8) {
    // Expected bytes: CPython's chr(c).encode('utf-8').
    struct {
        unichar c;
        const char *utf8;
    } cases[] = {
        {0x24, "$"},           {0x7F, "\x7f"},         {0x80, "\xc2\x80"},         {0xE9, "\xc3\xa9"},
        {0x7FF, "\xdf\xbf"},   {0x800, "\xe0\xa0\x80"}, {0xFFFF, "\xef\xbf\xbf"},   {0x10000, "\xf0\x90\x80\x80"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
    };
    for (const auto &c : cases) {
        vstr_t v;
        vstr_init(&v, 1);
        vstr_add_char(&v, c.c);
        EXPECT_EQ(text(&v), c.utf8) << std::hex << c.c;
        EXPECT_EQ(utf8_get_char(reinterpret_cast<const byte *>(v.buf)), c.c);
        vstr_clear(&v);
    }
}

TEST_F(Vstr, InsertAndCut) {
    vstr_t v;
    vstr_init(&v, 2);
    vstr_add_str(&v, "ace");
    vstr_ins_byte(&v, 1, 'b');
    vstr_ins_byte(&v, 0, '<');
    vstr_ins_byte(&v, 99, '>'); // past the end: appended
    EXPECT_EQ(text(&v), "<abce>");
    vstr_ins_char(&v, 4, 0xE9);   // a byte offset
    EXPECT_EQ(text(&v), "<abc\xc3\xa9" "e>");

    vstr_cut_out_bytes(&v, 4, 2); // the two-byte character
    EXPECT_EQ(text(&v), "<abce>");
    vstr_cut_out_bytes(&v, 6, 3); // at the end: nothing
    vstr_cut_out_bytes(&v, 60, 3);
    EXPECT_EQ(text(&v), "<abce>");
    vstr_cut_out_bytes(&v, 4, 100); // a run reaching the end truncates at its start
    EXPECT_EQ(text(&v), "<abc");
    vstr_cut_head_bytes(&v, 1);
    EXPECT_EQ(text(&v), "abc");
    vstr_cut_tail_bytes(&v, 1);
    EXPECT_EQ(text(&v), "ab");
    vstr_cut_tail_bytes(&v, 10); // never below empty
    EXPECT_EQ(v.len, 0u);
    vstr_cut_head_bytes(&v, 10);
    EXPECT_EQ(v.len, 0u);
    vstr_clear(&v);
}

TEST_F(Vstr, PrinterAndFormattedAppend) {
    vstr_t v;
    zo_print_t print;
    vstr_init_print(&v, 4, &print);
    zo_printf(&print, "%s=%d", "answer", 42);
    vstr_printf(&v, ", %q", static_cast<qstr>(ZO_QSTR_key));
    EXPECT_EQ(text(&v), "answer=42, key");
    vstr_clear(&v);

    vstr_t *heap = vstr_new(0);
    vstr_add_str(heap, "x");
    EXPECT_EQ(text(heap), "x");
    vstr_free(heap);
}

// ---- UTF-8 ----

TEST(Utf8, CheckAgreesWithCPythonDecoding) {
    // Expected: whether CPython's bytes.decode('utf-8') accepts the bytes.
    struct {
        const char *bytes;
        size_t len;
        bool valid;
    } cases[] = {
        {"", 0, true},
        {"\x61\x62\x63", 3, true},
        {"\xc3\xa9", 2, true},
        {"\xe2\x80\xa8", 3, true},
        {"\xf0\x9f\x98\x80", 4, true},
        {"\xf4\x8f\xbf\xbf", 4, true},  // U+10FFFF
        {"\x80", 1, false},              // stray continuation
        {"\xc3", 1, false},              // truncated
        {"\xc3\x28", 2, false},          // missing continuation
        {"\xe2\x82", 2, false},
        {"\xc0\x80", 2, false},          // overlong
        {"\xc1\xbf", 2, false},
        {"\xe0\x80\x80", 3, false},
        {"\xe0\xa0\x80", 3, true},
        {"\xed\xa0\x80", 3, false},      // surrogate
        {"\xed\x9f\xbf", 3, true},
        {"\xf0\x80\x80\x80", 4, false},
        {"\xf0\x90\x80\x80", 4, true},
        {"\xf4\x90\x80\x80", 4, false},  // above U+10FFFF
        {"\xf5\x80\x80\x80", 4, false},
        {"\xf8\x88\x80\x80\x80", 5, false},
        {"\xff", 1, false},
        {"\x61\xc3\xa9\x62\xe2\x82\xac", 7, true},
        {"\x61\x00\x62", 3, true},       // NUL is a character
    };
    for (const auto &c : cases) {
        EXPECT_EQ(utf8_check(reinterpret_cast<const byte *>(c.bytes), c.len), c.valid) << testing::PrintToString(c.bytes);
    }
}

TEST(Utf8, WalkingByCodePoints) {
    const byte *s = reinterpret_cast<const byte *>("a\xc3\xa9" "b\xe2\x82\xac" "\xf0\x9f\x98\x80");
    const size_t len = 11;
    EXPECT_EQ(utf8_charlen(s, len), 5u);
    const unichar expected[] = {'a', 0xE9, 'b', 0x20AC, 0x1F600};
    const byte *p = s;
    for (unichar c : expected) {
        EXPECT_EQ(utf8_get_char(p), c);
        p = utf8_next_char(p);
    }
    EXPECT_EQ(p, s + len);
    EXPECT_EQ(utf8_ptr_to_index(s, s + 7), 4u);
    EXPECT_EQ(utf8_prev_char(s + len, s), s + 7);
    EXPECT_EQ(utf8_prev_char(s + 3, s), s + 1);
    EXPECT_EQ(utf8_prev_char(s, s), s);
}

TEST(Unichar, AsciiClassesAgreeWithCPython) {
    // The members of each class among the 128 ASCII codes, from CPython's str methods (white
    // space from bytes.isspace: the ASCII set the str methods here use).
    std::string classes[6];
    for (unichar c = 0; c < 128; c++) {
        const char ch = static_cast<char>(c);
        if (unichar_isalpha(c)) classes[0] += ch;
        if (unichar_isdigit(c)) classes[1] += ch;
        if (unichar_isupper(c)) classes[2] += ch;
        if (unichar_islower(c)) classes[3] += ch;
        if (unichar_isspace(c)) classes[4] += ch;
        if (unichar_isxdigit(c)) classes[5] += ch;
    }
    EXPECT_EQ(classes[0], "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(classes[1], "0123456789");
    EXPECT_EQ(classes[2], "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(classes[3], "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(classes[4], "\t\n\x0b\x0c\r ");
    EXPECT_EQ(classes[5], "0123456789ABCDEFabcdef");

    for (unichar c : {0xE9u, 0xC9u, 0x3B1u, 0x660u, 0x2028u, 0xA0u}) { // non-ASCII: no class
        EXPECT_FALSE(unichar_isalpha(c) || unichar_isdigit(c) || unichar_isspace(c) || unichar_isupper(c) ||
                     unichar_islower(c))
            << std::hex << c;
        EXPECT_EQ(unichar_toupper(c), c);
        EXPECT_TRUE(unichar_isident(c)); // the lexer takes non-ASCII bytes into names
    }
    EXPECT_EQ(unichar_tolower('Q'), static_cast<unichar>('q'));
    EXPECT_EQ(unichar_toupper('q'), static_cast<unichar>('Q'));
    EXPECT_EQ(unichar_toupper('1'), static_cast<unichar>('1'));
    EXPECT_TRUE(unichar_isident('_'));
    EXPECT_FALSE(unichar_isident('-'));
    EXPECT_EQ(unichar_xdigit_value('7'), 7);
    EXPECT_EQ(unichar_xdigit_value('f'), 15);
    EXPECT_EQ(unichar_xdigit_value('F'), 15);
    EXPECT_EQ(unichar_xdigit_value('z'), 35);
    EXPECT_EQ(unichar_xdigit_value('-'), 0xFF);
}

} // namespace

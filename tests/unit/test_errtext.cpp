// Tests of the message-text expansion against the build's generated table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "py/errtext.h"
#include "py/qstr.h"

namespace {

// The buffer gets eight bytes more than the declared length, all set to '#', so a write just past
// the end changes the byte checked last. The declared length counts the terminator, which is why
// the '\0' is expected at length minus one.
std::string expand(const byte *data) {
    zo_rom_error_text_t text{data};
    std::vector<char> buf(decompress_length(text) + 8, '#');
    char *out = decompress(text, buf.data());
    EXPECT_EQ(out, buf.data());
    EXPECT_EQ(buf[decompress_length(text) - 1], '\0');
    EXPECT_EQ(buf[decompress_length(text)], '#') << "wrote past the declared length";
    return std::string(buf.data());
}

// An encoder built from the generated tables alone: canonical codes by length, then value.
struct Encoder {
    // A len of 0 marks a symbol that has no code in this build's tables; has() relies on it.
    struct Code {
        uint32_t bits = 0;
        int len = 0;
    } codes[256];
    std::vector<int> out;

    Encoder() {
        uint32_t code = 0;
        size_t k = 0;
        for (int len = 2; len <= 13; len++) {
            // Entry len - 1 of the lengths table counts the codes of len bits, while k runs on
            // through the values across all lengths.
            for (int i = 0; i < zo_errtext_lengths[len - 1]; i++) {
                codes[zo_errtext_values[k++]] = {code++, len};
            }
            // Going to the next length appends a zero bit. With two 2-bit codes, 00 and 01, code
            // stands at 2 and becomes 4, so the first 3-bit code is 100.
            code <<= 1;
        }
    }
    bool has(int sym) const { return codes[sym].len != 0; }
    void put(uint32_t bits, int len) {
        // Bits go out highest first, the order in which text() packs them into bytes.
        for (int i = len - 1; i >= 0; i--) {
            out.push_back((bits >> i) & 1);
        }
    }
    void sym(int s) { put(codes[s].bits, codes[s].len); }
    // The first byte is the expanded length without the terminator, so it has to fit in one byte.
    // The bits follow, with the last byte filled up by zeros: 10 bits give two bytes, the second
    // ending in six zeros.
    std::vector<byte> text(size_t expanded_len) const {
        std::vector<byte> t{static_cast<byte>(expanded_len)};
        for (size_t i = 0; i < out.size(); i += 8) {
            byte b = 0;
            for (size_t j = 0; j < 8; j++) {
                b = static_cast<byte>(b << 1 | (i + j < out.size() ? out[i + j] : 0));
            }
            t.push_back(b);
        }
        return t;
    }
};

// Words are stored without separators, grouped by length, group i holding words of i + 2
// characters. With counts 3 and 2, word 4 skips the first group (pos 6, n 1) and is the three
// characters at offset 9.
std::string word(size_t n) {
    size_t pos = 0;
    for (size_t i = 0; i < 10; i++) {
        if (n < zo_errtext_wlencount[i]) {
            return std::string(reinterpret_cast<const char *>(zo_errtext_words) + pos + n * (i + 2), i + 2);
        }
        n -= zo_errtext_wlencount[i];
        pos += zo_errtext_wlencount[i] * (i + 2);
    }
    return "";
}

TEST(ErrText, EveryGeneratedTextExpandsToItsPlainText) {
    size_t n = sizeof(zo_error_text_table) / sizeof(zo_error_text_table[0]);
    ASSERT_GE(n, 1u);
    for (size_t i = 0; i < n; i++) {
        const zo_error_text_entry_t &e = zo_error_text_table[i];
        // Strictly ascending order also rules out duplicate texts.
        if (i > 0) {
            EXPECT_LT(strcmp(zo_error_text_table[i - 1].plain, e.plain), 0) << "table out of order at " << e.plain;
        }
        EXPECT_EQ(e.data[0], strlen(e.plain)) << e.plain;
        EXPECT_EQ(expand(e.data), e.plain);
    }
}

TEST(ErrText, LookupResolvesAtCompileTime) {
    constexpr zo_rom_error_text_t t = ZO_ERROR_TEXT("name too long");
    static_assert(t.data[0] == 13);
    EXPECT_EQ(expand(t.data), "name too long");
    EXPECT_EQ(decompress_length(ZO_ERROR_TEXT("")), 1u);
}

TEST(ErrText, EscapeAndWordExpandToStoredLength) {
    Encoder enc;
    // The code tables come from the build's own texts, so a symbol that none of them uses has no
    // code to encode with.
    if (!enc.has(1) || zo_errtext_wlencount[0] + zo_errtext_wlencount[1] == 0 || !enc.has(128)) {
        GTEST_SKIP() << "this build's texts use no interned-string escape or no word";
    }
    // Symbol 1 announces an interned string whose number follows as 11 plain bits, and symbol 128
    // stands for word 0.
    enc.sym(1);
    enc.put(ZO_QSTR_KeyboardInterrupt, 11);
    enc.sym(128);
    enc.sym(1);
    enc.put(ZO_QSTR_, 11); // the empty string adds nothing
    std::string expected = std::string("KeyboardInterrupt") + word(0);
    std::vector<byte> text = enc.text(expected.size());
    EXPECT_EQ(expand(text.data()), expected);
}

TEST(ErrText, DamagedTextStaysInsideItsBuffer) {
    // All-ones bits run past the longest code or decode to something; either way the output
    // is bounded by the declared length and terminated.
    byte junk[64];
    memset(junk, 0xFF, sizeof(junk));
    // Twenty characters are declared, so expand() checks the terminator at index 20 and the guard
    // byte at index 21.
    junk[0] = 20;
    std::string s = expand(junk);
    EXPECT_LE(s.size(), 20u);
}

// The generators' own tests (hand-made sources, an independent decoder in Python).
TEST(ErrText, GeneratorTestsPass) {
    std::string here = __FILE__;
    std::string root = here.substr(0, here.rfind("/tests/unit/"));
    std::string cmd = "/usr/bin/python3 " + root + "/tests/tools/test_generators.py > /dev/null 2>&1";
    // The script's output is discarded, so a failure shows the command to run by hand.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "run: " << cmd;
}

} // namespace

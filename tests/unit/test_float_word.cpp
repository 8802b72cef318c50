// Unit tests of the value word: the float encoding over every bit pattern, single-precision
// rounding as on the board, and the classification of the edge words.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "py/obj.h"

namespace {

// What a float with bit pattern u reads back as after being stored in a word: NaNs become the
// canonical quiet NaN, every other pattern gets its two low mantissa bits copied from bits 3..2.
constexpr uint32_t expected_read_back(uint32_t u) {
    if ((u & 0x7F800000) == 0x7F800000 && (u & 0x007FFFFF) != 0) {
        return 0x7FC00000;
    }
    return (u & ~3u) | ((u >> 2) & 3u);
}

// The release tree checks every pattern; the sanitized trees, many times slower, every 61st
// (a prime stride still meets every exponent and every combination of the low bits).
#ifdef TESSRA_SANITIZE
constexpr uint32_t SWEEP_STRIDE = 61;
#else
constexpr uint32_t SWEEP_STRIDE = 1;
#endif

// Checks the 2^28 patterns of one chunk and counts the failures, so the sweep does not make
// one assertion per pattern; optimised even in a debug build.
__attribute__((optimize("O2"))) void sweep_chunk(uint32_t chunk, uint32_t *failures, uint32_t *first_failure) {
    uint32_t bad = 0, first = 0;
    const uint32_t begin = chunk << 28;
    for (uint32_t i = 0; i < (1u << 28); i += SWEEP_STRIDE) {
        const uint32_t u = begin + i;
        const uint32_t w = zo_float_word_encode(u);
        const zo_obj_t o = zo_obj_from_word(w);
        const bool ok = zo_obj_is_float(o) && !zo_obj_is_small_int(o) && !zo_obj_is_obj(o) && !zo_obj_is_qstr(o) &&
                        !zo_obj_is_immediate_obj(o) && zo_float_word_decode(w) == expected_read_back(u);
        if (!ok && bad++ == 0) {
            first = u;
        }
    }
    *failures = bad;
    *first_failure = first;
}

uint32_t bits_of(float f) { return __builtin_bit_cast(uint32_t, f); }
uint32_t stored_bits(float f) { return bits_of(zo_obj_float_get(zo_obj_new_float(f))); }

TEST(FloatWord, EveryBitPatternRoundTripsAndStaysAFloat) {
    // Sixteen chunks on their own threads: the whole sweep takes about a second.
    constexpr uint32_t CHUNKS = 16;
    uint32_t failures[CHUNKS], first[CHUNKS];
    std::vector<std::thread> threads;
    for (uint32_t c = 0; c < CHUNKS; c++) {
        threads.emplace_back(sweep_chunk, c, &failures[c], &first[c]);
    }
    for (auto &t : threads) {
        t.join();
    }
    for (uint32_t c = 0; c < CHUNKS; c++) {
        EXPECT_EQ(failures[c], 0u) << "first failing pattern 0x" << std::hex << first[c];
    }
}

TEST(FloatWord, EdgePatternsThroughTheObjectFunctions) {
    struct {
        uint32_t in, out;
    } cases[] = {
        {0x3F800000, 0x3F800000}, // 1.0: low bits already zero, exact
        {0x00000000, 0x00000000}, // +0.0
        {0x80000000, 0x80000000}, // -0.0 keeps its sign
        {0x7F800000, 0x7F800000}, // +inf (encodes as the word 2)
        {0xFF800000, 0xFF800000}, // -inf
        {0x7FC00000, 0x7FC00000}, // quiet NaN
        {0xFFC00001, 0x7FC00000}, // negative NaN with payload: canonical
        {0x7F800001, 0x7FC00000}, // signalling NaN: canonical
        {0x3EAAAAAB, 0x3EAAAAAA}, // low bits 11 replaced by bits 3..2 (10)
        {0x00000001, 0x00000000}, // smallest subnormal
        {0x7F7FFFFF, 0x7F7FFFFF}, // largest finite
    };
    for (const auto &c : cases) {
        const float f = __builtin_bit_cast(float, c.in);
        zo_obj_t o = zo_obj_new_float(f);
        EXPECT_TRUE(zo_obj_is_float(o)) << std::hex << c.in;
        EXPECT_EQ(bits_of(zo_obj_float_get(o)), c.out) << std::hex << c.in;
    }
    EXPECT_EQ(zo_obj_word(zo_obj_new_float(__builtin_bit_cast(float, 0x7F800000u))), 2u);
    EXPECT_EQ(zo_obj_word(zo_obj_new_float(__builtin_bit_cast(float, 0xFFF00000u))), ZO_FLOAT_CANONICAL_NAN_WORD);
}

// Arithmetic is single precision with round-to-nearest, as on the board's FPU. The expected
// patterns are CPython's struct.pack('<f', ...) of the correctly rounded results.
TEST(FloatWord, SinglePrecisionRoundingMatchesTheBoard) {
    volatile float one = 1.0f, two = 2.0f, three = 3.0f, seven = 7.0f, ten = 10.0f, tenth = 0.1f, fifth = 0.2f,
                   big = 16777216.0f;
    struct {
        const char *what;
        float value;
        uint32_t bits;
    } cases[] = {
        {"1/3", one / three, 0x3EAAAAAB},      {"2/3", two / three, 0x3F2AAAAB},
        {"10/7", ten / seven, 0x3FB6DB6E},     {"0.1+0.2", tenth + fifth, 0x3E99999A},
        {"0.1*3", tenth * three, 0x3E99999A},  {"1/10", one / ten, 0x3DCCCCCD},
        {"2^24+1", big + one, 0x4B800000}, // ties to even: the 1 is lost
    };
    for (const auto &c : cases) {
        EXPECT_EQ(bits_of(c.value), c.bits) << c.what;
        EXPECT_EQ(stored_bits(c.value), expected_read_back(c.bits)) << c.what;
    }
}

TEST(FloatWord, ClassificationOfEdgeWords) {
    enum kind_t { SMALL_INT, POINTER, QSTR, IMMEDIATE, FLOAT };
    struct {
        uint32_t word;
        kind_t kind;
    } cases[] = {
        {0x00000001, SMALL_INT}, // 0
        {0xFFFFFFFF, SMALL_INT}, // -1
        {0x7FFFFFFF, SMALL_INT}, // the largest small int
        {0x80000001, SMALL_INT}, // the smallest
        {0x00000000, POINTER},   // null
        {0x00000004, POINTER},   // the sentinel
        {0x00001000, POINTER},
        {0x00000006, QSTR},      // qstr 0
        {0x00000016, QSTR},      // qstr 1
        {0x007FFFF6, QSTR},      // the largest qstr that fits (19 bits)
        {0x0000000E, IMMEDIATE}, // None
        {0x0000001E, IMMEDIATE}, // False
        {0x0000003E, IMMEDIATE}, // True
        {0x00800006, FLOAT},     // a qstr tag above the 19-bit range is a float
        {0x0080000E, FLOAT},
        {0x00000002, FLOAT},     // +inf
        {0x0000000A, FLOAT},     // tag 1010 is a float
        {0x00400002, FLOAT},     // the canonical NaN
    };
    for (const auto &c : cases) {
        const zo_obj_t o = zo_obj_from_word(c.word);
        EXPECT_EQ(zo_obj_is_small_int(o), c.kind == SMALL_INT) << std::hex << c.word;
        EXPECT_EQ(zo_obj_is_obj(o), c.kind == POINTER) << std::hex << c.word;
        EXPECT_EQ(zo_obj_is_qstr(o), c.kind == QSTR) << std::hex << c.word;
        EXPECT_EQ(zo_obj_is_immediate_obj(o), c.kind == IMMEDIATE) << std::hex << c.word;
        EXPECT_EQ(zo_obj_is_float(o), c.kind == FLOAT) << std::hex << c.word;
    }
}

TEST(FloatWord, SmallIntRangeEnds) {
    EXPECT_TRUE(ZO_SMALL_INT_FITS(1073741823));
    EXPECT_TRUE(ZO_SMALL_INT_FITS(-1073741824));
    EXPECT_FALSE(ZO_SMALL_INT_FITS(1073741824));
    EXPECT_FALSE(ZO_SMALL_INT_FITS(-1073741825));
    for (zo_int_t v : {zo_int_t(0), zo_int_t(-1), zo_int_t(ZO_SMALL_INT_MAX), zo_int_t(ZO_SMALL_INT_MIN)}) {
        EXPECT_EQ(ZO_OBJ_SMALL_INT_VALUE(ZO_OBJ_NEW_SMALL_INT(v)), v);
    }
}

} // namespace

// Message texts: written once in the sources, compressed by the build, expanded when printed.
//
// A text is marked ZO_ERROR_TEXT("...") (or ZO_COMPRESSED_ROM_TEXT). tools/makecompressed.py
// collects every marked text, builds one canonical Huffman code and word dictionary for the
// whole set, and emits the compressed bytes and a sorted table of the plain texts. The macro
// is resolved at compile time by a consteval search of that table, so the plain text never
// reaches the firmware image and an unknown text is a compile error.
#pragma once

#include "py/misc.h"

// A compressed text: first byte the expanded length (0..255), then the bit stream.
struct zo_rom_error_text_t {
    const byte *data;
    constexpr bool operator==(const zo_rom_error_text_t &) const = default;
};
inline constexpr zo_rom_error_text_t ZO_ERROR_TEXT_NULL{nullptr};

struct zo_error_text_entry_t {
    const char *plain;
    const byte *data;
};

namespace zo_errtext {
consteval int strcmp_c(const char *a, const char *b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}
void text_missing_from_generated_table(); // deliberately not constexpr
} // namespace zo_errtext

#include "genhdr/compressed.data.h" // defines zo_error_text_table[] sorted by plain text

consteval zo_rom_error_text_t zo_error_text_lookup(const char *s) {
    size_t lo = 0, hi = ZO_ARRAY_SIZE(zo_error_text_table);
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = zo_errtext::strcmp_c(zo_error_text_table[mid].plain, s);
        if (c == 0) {
            return zo_rom_error_text_t{zo_error_text_table[mid].data};
        }
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // Reaching here fails the constant evaluation: the text is not in the generated table.
    zo_errtext::text_missing_from_generated_table();
    return ZO_ERROR_TEXT_NULL;
}

#define ZO_ERROR_TEXT(s) (zo_error_text_lookup(s))
#define ZO_COMPRESSED_ROM_TEXT(s) (zo_error_text_lookup(s))

// Expanded length + 1 (room for the terminator).
inline size_t decompress_length(zo_rom_error_text_t text) { return text.data[0] + 1; }
// Expands into buffer, which must hold decompress_length(text) bytes; returns buffer.
char *decompress(zo_rom_error_text_t text, char *buffer);

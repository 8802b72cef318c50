// DEFLATE decoder (RFC 1951) with zlib (RFC 1950) and gzip (RFC 1952) framing.
//
// The decoder keeps no history window of its own: back-references are resolved against the
// output buffer, which holds everything decoded so far. The caller owns that buffer and
// lends it through the state; when it is full the decoder asks the caller's grow function
// for more room, and the function may move the buffer (it rebases the three pointers). The
// decoder never allocates, holds nothing that needs releasing, and reads nothing outside
// [src, src_end): a truncated or malformed stream ends with a negative status.
#pragma once

#include <cstddef>
#include <cstdint>

enum inflate_format_t : uint8_t {
    INFLATE_FORMAT_RAW,  // bare DEFLATE blocks, no check value
    INFLATE_FORMAT_ZLIB, // 2-byte header, Adler-32 trailer
    INFLATE_FORMAT_GZIP, // gzip member header, CRC-32 and length trailer
};

// Results; the negative ones are what zlib.decompress reports to Python.
enum inflate_status_t : int {
    INFLATE_OK = 0,
    INFLATE_NO_MEMORY = -1,     // the grow function could not make room
    INFLATE_DATA_ERROR = -3,    // malformed header or data, or the input ends too early
    INFLATE_CHECK_ERROR = -4,   // the trailing checksum (or gzip length) does not match
    INFLATE_DISTANCE_ERROR = -5, // a back-reference reaches before the start of the output
};

enum inflate_checksum_kind_t : uint8_t {
    INFLATE_CHECKSUM_NONE,
    INFLATE_CHECKSUM_ADLER32,
    INFLATE_CHECKSUM_CRC32,
};

// A canonical Huffman code: how many codes have each length, then the symbols in code order.
// 288 symbols is the literal/length alphabet, the largest one.
#define INFLATE_MAX_CODE_BITS (15)
#define INFLATE_MAX_SYMBOLS (288)
struct inflate_tree_t {
    uint16_t counts[INFLATE_MAX_CODE_BITS + 1];
    uint16_t symbols[INFLATE_MAX_SYMBOLS];
};

struct inflate_state_t;

// Must leave at least `needed` free bytes between d->dest and d->dest_end, keeping the bytes
// already written, or return false. The buffer may move: the function rebases dest_start,
// dest and dest_end together.
typedef bool (*inflate_grow_fun_t)(inflate_state_t *d, size_t needed);

struct inflate_state_t {
    const uint8_t *src;
    const uint8_t *src_end;
    uint8_t *dest_start;
    uint8_t *dest;
    uint8_t *dest_end;
    uint32_t bit_buf;  // fewer than 8 bits are left here between reads
    uint8_t bit_count;
    bool overrun;      // a read went past src_end (zeros were supplied)
    inflate_checksum_kind_t checksum_kind;
    uint32_t checksum; // of the output, once the stream is complete
    uint8_t block_type;
    bool final_block;
    inflate_tree_t lit_tree;
    inflate_tree_t dist_tree;
    inflate_grow_fun_t grow; // null: the output buffer is all there is
    void *grow_ctx;          // for the grow function's own use
};

void inflate_init(inflate_state_t *d, const uint8_t *src, size_t src_len, uint8_t *dest, size_t dest_len,
                  inflate_grow_fun_t grow, void *grow_ctx);
// Decodes one whole stream of the given framing into the output buffer. Bytes after the
// stream's end are ignored. The output length is d->dest - d->dest_start.
[[nodiscard]] inflate_status_t inflate_decompress(inflate_state_t *d, inflate_format_t format);

// Running check values: start from 1 (Adler-32) or 0 (CRC-32).
uint32_t inflate_adler32(uint32_t adler, const uint8_t *data, size_t len);
uint32_t inflate_crc32(uint32_t crc, const uint8_t *data, size_t len);

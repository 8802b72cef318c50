// DEFLATE decoder: block decoding, Huffman tables, stream framing and check values.
#include "lib/inflate/inflate.h"

#include <cstring>

// ---- Check values ----

// ADLER_NMAX is the largest n with 255 n (n + 1) / 2 + (n + 1)(ADLER_BASE - 1) < 2^32: the
// sums can take that many bytes before they must be reduced.
#define ADLER_BASE (65521u)
#define ADLER_NMAX (5552)

struct crc_table_t {
    uint32_t entry[256];
};
static constexpr crc_table_t make_crc_table() {
    crc_table_t t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1; // the reflected CRC-32 polynomial
        }
        t.entry[n] = c;
    }
    return t;
}
static constexpr crc_table_t crc_table = make_crc_table();

// ---- Alphabets of RFC 1951 ----

// Length codes 257..285: base lengths and extra bits.
static const uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance codes 0..29.
static const uint16_t dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                       193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists the code-length code's lengths.
static const uint8_t clen_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

#define NUM_LIT_LEN_CODES (286) // 286 and 287 never occur in a valid stream
#define NUM_LENGTH_CODES (29)   // 257..285
#define NUM_DIST_CODES (30)     // 30 and 31 never occur
#define NUM_CLEN_CODES (19)
#define END_OF_BLOCK (256)

// Gzip header flag bits (RFC 1952).
enum : uint8_t {
    GZIP_FHCRC = 0x02,
    GZIP_FEXTRA = 0x04,
    GZIP_FNAME = 0x08,
    GZIP_FCOMMENT = 0x10,
    GZIP_FRESERVED = 0xE0,
};
#define GZIP_FIXED_HEADER_LEN (10)

// ---- Bit input ----

// Bits come least significant first. Past the end of the input zeros are supplied and the
// overrun flag is set; callers test it before trusting what they read, and every loop that
// reads is bounded, so a truncated stream cannot spin.
static uint32_t get_bits(inflate_state_t *d, unsigned n) {
    while (d->bit_count < n) {
        uint32_t b = 0;
        if (d->src < d->src_end) {
            b = *d->src++;
        } else {
            d->overrun = true;
        }
        d->bit_buf |= b << d->bit_count;
        d->bit_count += 8;
    }
    uint32_t v = d->bit_buf & ((1u << n) - 1);
    d->bit_buf >>= n;
    d->bit_count -= n;
    return v;
}

// Drops the bits of a partly used byte; no whole byte is ever buffered (see bit_buf).
static void align_to_byte(inflate_state_t *d) {
    d->bit_buf = 0;
    d->bit_count = 0;
}

static size_t bytes_left(const inflate_state_t *d) { return static_cast<size_t>(d->src_end - d->src); }

// ---- Huffman codes ----

// What a code is for: the code-length code of a dynamic block must be complete, while the
// literal/length and distance codes may also be empty or a single one-bit code (a block that
// sends one distance, or none). Any other incomplete set has unused bit patterns that no
// encoder emits; it is refused up front, as other decoders do, rather than when a corrupted
// stream happens to reach one of them.
enum inflate_tree_kind_t : uint8_t {
    TREE_CODE_LENGTHS,
    TREE_LITERALS,
    TREE_DISTANCES,
};

// Builds the canonical code for n symbols of the given lengths (0: unused); false for a set
// of lengths that is over-subscribed or incomplete beyond what kind allows.
static bool build_tree(inflate_tree_t *t, const uint8_t *lengths, size_t n, inflate_tree_kind_t kind) {
    memset(t->counts, 0, sizeof(t->counts));
    for (size_t i = 0; i < n; ++i) {
        t->counts[lengths[i]]++;
    }
    t->counts[0] = 0;
    int left = 1;
    int used = 0;
    for (int len = 1; len <= INFLATE_MAX_CODE_BITS; ++len) {
        left = (left << 1) - t->counts[len];
        used += t->counts[len];
        if (left < 0) {
            return false;
        }
    }
    if (left > 0 && (kind == TREE_CODE_LENGTHS || !(used == 0 || (used == 1 && t->counts[1] == 1)))) {
        return false;
    }
    uint16_t offset[INFLATE_MAX_CODE_BITS + 1];
    offset[1] = 0;
    for (int len = 1; len < INFLATE_MAX_CODE_BITS; ++len) {
        offset[len + 1] = offset[len] + t->counts[len];
    }
    for (size_t i = 0; i < n; ++i) {
        if (lengths[i] != 0) {
            t->symbols[offset[lengths[i]]++] = static_cast<uint16_t>(i);
        }
    }
    return true;
}

// The next symbol, or -1 when the bits spell no code of the table. Codes are sent most
// significant bit first, so the code grows one bit at a time while the first code of each
// length is tracked.
static int decode_symbol(inflate_state_t *d, const inflate_tree_t *t) {
    int code = 0;
    int first = 0;
    int index = 0;
    for (int len = 1; len <= INFLATE_MAX_CODE_BITS; ++len) {
        code |= static_cast<int>(get_bits(d, 1));
        int count = t->counts[len];
        if (code - first < count) {
            return t->symbols[index + code - first];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

static void build_fixed_trees(inflate_state_t *d) {
    uint8_t lengths[INFLATE_MAX_SYMBOLS];
    memset(lengths, 8, 144);
    memset(lengths + 144, 9, 256 - 144);
    memset(lengths + 256, 7, 280 - 256);
    memset(lengths + 280, 8, INFLATE_MAX_SYMBOLS - 280);
    build_tree(&d->lit_tree, lengths, INFLATE_MAX_SYMBOLS, TREE_LITERALS);
    memset(lengths, 5, 32);
    build_tree(&d->dist_tree, lengths, 32, TREE_DISTANCES);
}

static inflate_status_t read_dynamic_trees(inflate_state_t *d) {
    size_t hlit = get_bits(d, 5) + 257;
    size_t hdist = get_bits(d, 5) + 1;
    size_t hclen = get_bits(d, 4) + 4;
    if (hlit > NUM_LIT_LEN_CODES || hdist > NUM_DIST_CODES) {
        return INFLATE_DATA_ERROR;
    }
    uint8_t lengths[NUM_LIT_LEN_CODES + NUM_DIST_CODES];
    memset(lengths, 0, NUM_CLEN_CODES);
    for (size_t i = 0; i < hclen; ++i) {
        lengths[clen_order[i]] = static_cast<uint8_t>(get_bits(d, 3));
    }
    // The code-length code borrows the literal tree until the real one is built.
    if (d->overrun || !build_tree(&d->lit_tree, lengths, NUM_CLEN_CODES, TREE_CODE_LENGTHS)) {
        return INFLATE_DATA_ERROR;
    }
    size_t total = hlit + hdist;
    size_t num = 0;
    while (num < total) {
        int sym = decode_symbol(d, &d->lit_tree);
        if (sym < 0 || d->overrun) {
            return INFLATE_DATA_ERROR;
        }
        if (sym < 16) {
            lengths[num++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint8_t value = 0;
        size_t repeat;
        if (sym == 16) {
            if (num == 0) {
                return INFLATE_DATA_ERROR; // nothing to repeat
            }
            value = lengths[num - 1];
            repeat = 3 + get_bits(d, 2);
        } else if (sym == 17) {
            repeat = 3 + get_bits(d, 3);
        } else {
            repeat = 11 + get_bits(d, 7);
        }
        if (repeat > total - num) {
            return INFLATE_DATA_ERROR;
        }
        memset(lengths + num, value, repeat);
        num += repeat;
    }
    if (d->overrun || lengths[END_OF_BLOCK] == 0) {
        return INFLATE_DATA_ERROR; // a block that cannot end
    }
    if (!build_tree(&d->lit_tree, lengths, hlit, TREE_LITERALS) ||
        !build_tree(&d->dist_tree, lengths + hlit, hdist, TREE_DISTANCES)) {
        return INFLATE_DATA_ERROR;
    }
    return INFLATE_OK;
}

// ---- Output ----

static bool make_room(inflate_state_t *d, size_t n) {
    if (static_cast<size_t>(d->dest_end - d->dest) >= n) {
        return true;
    }
    return d->grow != nullptr && d->grow(d, n) && static_cast<size_t>(d->dest_end - d->dest) >= n;
}

// ---- Blocks ----

static inflate_status_t inflate_stored_block(inflate_state_t *d) {
    align_to_byte(d);
    if (bytes_left(d) < 4) {
        return INFLATE_DATA_ERROR;
    }
    size_t len = d->src[0] | (d->src[1] << 8);
    size_t nlen = d->src[2] | (d->src[3] << 8);
    d->src += 4;
    if (len != (~nlen & 0xFFFF) || bytes_left(d) < len) {
        return INFLATE_DATA_ERROR;
    }
    if (!make_room(d, len)) {
        return INFLATE_NO_MEMORY;
    }
    memcpy(d->dest, d->src, len);
    d->dest += len;
    d->src += len;
    return INFLATE_OK;
}

static inflate_status_t inflate_huffman_block(inflate_state_t *d) {
    for (;;) {
        int sym = decode_symbol(d, &d->lit_tree);
        if (sym < 0 || d->overrun) {
            return INFLATE_DATA_ERROR;
        }
        if (sym < END_OF_BLOCK) {
            if (!make_room(d, 1)) {
                return INFLATE_NO_MEMORY;
            }
            *d->dest++ = static_cast<uint8_t>(sym);
            continue;
        }
        if (sym == END_OF_BLOCK) {
            return INFLATE_OK;
        }
        sym -= END_OF_BLOCK + 1;
        if (sym >= NUM_LENGTH_CODES) {
            return INFLATE_DATA_ERROR;
        }
        size_t len = length_base[sym] + get_bits(d, length_extra[sym]);
        int dsym = decode_symbol(d, &d->dist_tree);
        if (dsym < 0 || dsym >= NUM_DIST_CODES) {
            return INFLATE_DATA_ERROR;
        }
        size_t dist = dist_base[dsym] + get_bits(d, dist_extra[dsym]);
        if (d->overrun) {
            return INFLATE_DATA_ERROR;
        }
        if (dist > static_cast<size_t>(d->dest - d->dest_start)) {
            return INFLATE_DISTANCE_ERROR;
        }
        if (!make_room(d, len)) {
            return INFLATE_NO_MEMORY;
        }
        // Byte by byte: source and destination overlap whenever dist < len.
        const uint8_t *from = d->dest - dist;
        for (size_t i = 0; i < len; ++i) {
            d->dest[i] = from[i];
        }
        d->dest += len;
    }
}

static inflate_status_t inflate_blocks(inflate_state_t *d) {
    do {
        d->final_block = get_bits(d, 1) != 0;
        d->block_type = static_cast<uint8_t>(get_bits(d, 2));
        if (d->overrun) {
            return INFLATE_DATA_ERROR;
        }
        inflate_status_t st;
        switch (d->block_type) {
            case 0:
                st = inflate_stored_block(d);
                break;
            case 1:
                build_fixed_trees(d);
                st = inflate_huffman_block(d);
                break;
            case 2:
                st = read_dynamic_trees(d);
                if (st == INFLATE_OK) {
                    st = inflate_huffman_block(d);
                }
                break;
            default:
                st = INFLATE_DATA_ERROR; // type 3 is reserved
                break;
        }
        if (st != INFLATE_OK) {
            return st;
        }
    } while (!d->final_block);
    align_to_byte(d);
    return INFLATE_OK;
}

// ---- Framing ----

static inflate_status_t read_zlib_header(inflate_state_t *d) {
    if (bytes_left(d) < 2) {
        return INFLATE_DATA_ERROR;
    }
    unsigned cmf = d->src[0];
    unsigned flg = d->src[1];
    d->src += 2;
    // Method 8 (deflate), a window of at most 32 KiB, the header check, and no preset
    // dictionary (this decoder has none to offer).
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20) != 0) {
        return INFLATE_DATA_ERROR;
    }
    return INFLATE_OK;
}

static bool skip_zero_terminated(inflate_state_t *d) {
    const void *nul = memchr(d->src, 0, bytes_left(d));
    if (nul == nullptr) {
        return false;
    }
    d->src = static_cast<const uint8_t *>(nul) + 1;
    return true;
}

static inflate_status_t read_gzip_header(inflate_state_t *d) {
    const uint8_t *start = d->src;
    if (bytes_left(d) < GZIP_FIXED_HEADER_LEN) {
        return INFLATE_DATA_ERROR;
    }
    uint8_t flags = d->src[3];
    if (d->src[0] != 0x1F || d->src[1] != 0x8B || d->src[2] != 8 || (flags & GZIP_FRESERVED) != 0) {
        return INFLATE_DATA_ERROR;
    }
    d->src += GZIP_FIXED_HEADER_LEN;
    if (flags & GZIP_FEXTRA) {
        if (bytes_left(d) < 2) {
            return INFLATE_DATA_ERROR;
        }
        size_t xlen = d->src[0] | (d->src[1] << 8);
        d->src += 2;
        if (bytes_left(d) < xlen) {
            return INFLATE_DATA_ERROR;
        }
        d->src += xlen;
    }
    if ((flags & GZIP_FNAME) && !skip_zero_terminated(d)) {
        return INFLATE_DATA_ERROR;
    }
    if ((flags & GZIP_FCOMMENT) && !skip_zero_terminated(d)) {
        return INFLATE_DATA_ERROR;
    }
    if (flags & GZIP_FHCRC) {
        if (bytes_left(d) < 2) {
            return INFLATE_DATA_ERROR;
        }
        uint32_t want = d->src[0] | (d->src[1] << 8);
        uint32_t crc = inflate_crc32(0, start, static_cast<size_t>(d->src - start)) & 0xFFFF;
        d->src += 2;
        if (crc != want) {
            return INFLATE_DATA_ERROR;
        }
    }
    return INFLATE_OK;
}

static uint32_t read_be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
static uint32_t read_le32(const uint8_t *p) {
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

static inflate_status_t check_trailer(inflate_state_t *d) {
    const uint8_t *out = d->dest_start;
    size_t out_len = static_cast<size_t>(d->dest - d->dest_start);
    switch (d->checksum_kind) {
        case INFLATE_CHECKSUM_NONE:
            return INFLATE_OK;
        case INFLATE_CHECKSUM_ADLER32:
            if (bytes_left(d) < 4) {
                return INFLATE_DATA_ERROR;
            }
            d->checksum = inflate_adler32(1, out, out_len);
            if (read_be32(d->src) != d->checksum) {
                return INFLATE_CHECK_ERROR;
            }
            d->src += 4;
            return INFLATE_OK;
        case INFLATE_CHECKSUM_CRC32:
            // Each field is judged as soon as it is there: a wrong CRC-32 is a mismatch even when
            // the length after it is cut off.
            if (bytes_left(d) < 4) {
                return INFLATE_DATA_ERROR;
            }
            d->checksum = inflate_crc32(0, out, out_len);
            if (read_le32(d->src) != d->checksum) {
                return INFLATE_CHECK_ERROR;
            }
            // The length is kept modulo 2^32.
            if (bytes_left(d) < 8) {
                return INFLATE_DATA_ERROR;
            }
            if (read_le32(d->src + 4) != static_cast<uint32_t>(out_len)) {
                return INFLATE_CHECK_ERROR;
            }
            d->src += 8;
            return INFLATE_OK;
    }
    return INFLATE_DATA_ERROR;
}

// ---- Entry points ----

void inflate_init(inflate_state_t *d, const uint8_t *src, size_t src_len, uint8_t *dest, size_t dest_len,
                  inflate_grow_fun_t grow, void *grow_ctx) {
    memset(d, 0, sizeof(*d));
    d->src = src;
    d->src_end = src + src_len;
    d->dest_start = dest;
    d->dest = dest;
    d->dest_end = dest + dest_len;
    d->grow = grow;
    d->grow_ctx = grow_ctx;
}

inflate_status_t inflate_decompress(inflate_state_t *d, inflate_format_t format) {
    inflate_status_t st = INFLATE_OK;
    switch (format) {
        case INFLATE_FORMAT_RAW:
            d->checksum_kind = INFLATE_CHECKSUM_NONE;
            break;
        case INFLATE_FORMAT_ZLIB:
            d->checksum_kind = INFLATE_CHECKSUM_ADLER32;
            st = read_zlib_header(d);
            break;
        case INFLATE_FORMAT_GZIP:
            d->checksum_kind = INFLATE_CHECKSUM_CRC32;
            st = read_gzip_header(d);
            break;
    }
    if (st == INFLATE_OK) {
        st = inflate_blocks(d);
    }
    if (st == INFLATE_OK) {
        st = check_trailer(d);
    }
    return st;
}

uint32_t inflate_adler32(uint32_t adler, const uint8_t *data, size_t len) {
    uint32_t s1 = adler & 0xFFFF;
    uint32_t s2 = adler >> 16;
    while (len > 0) {
        size_t n = len < ADLER_NMAX ? len : ADLER_NMAX;
        len -= n;
        while (n-- > 0) {
            s1 += *data++;
            s2 += s1;
        }
        s1 %= ADLER_BASE;
        s2 %= ADLER_BASE;
    }
    return (s2 << 16) | s1;
}

uint32_t inflate_crc32(uint32_t crc, const uint8_t *data, size_t len) {
    crc = ~crc;
    while (len-- > 0) {
        crc = crc_table.entry[(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

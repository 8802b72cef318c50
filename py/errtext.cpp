// Message texts: expansion of the build's compressed texts (canonical Huffman code, words).
//
// The code is canonical: the codes of one length are consecutive numbers, and the first
// code of a length is (first code of the previous length + its count) * 2. Decoding one
// symbol therefore needs only the count per length: read bits until the code falls below
// the end (limit) of the codes of the current length; the symbol's index in the value
// table is its distance from that length's first code plus all shorter codes (offset).
#include "py/errtext.h"

#include "py/qstr.h"

// Symbol numbering shared with tools/makecompressed.py.
#define ZO_ERRTEXT_SYM_QSTR (1)      // followed by an interned-string number
#define ZO_ERRTEXT_SYM_WORD0 (128)   // 128 + n: dictionary word n
#define ZO_ERRTEXT_MAX_WORDS (82)    // word symbols end at 209
#define ZO_ERRTEXT_QSTR_BITS (11)    // width of that number: qstrs below 2048
#define ZO_ERRTEXT_MAX_CODE_BITS (13) // longest code the tables describe
#define ZO_ERRTEXT_WORD_MIN_LEN (2)  // wlencount[i] counts words of i + 2 bytes

static_assert(ZO_ARRAY_SIZE(zo_errtext_lengths) == ZO_ERRTEXT_MAX_CODE_BITS);
static_assert(ZO_ARRAY_SIZE(zo_errtext_wlencount) == 10);

namespace {

// MSB-first bit reader over a text's tail.
struct bit_reader_t {
    const byte *p;
    uint8_t mask;

    unsigned next() {
        unsigned bit = (*p & mask) != 0;
        mask >>= 1;
        if (mask == 0) {
            mask = 0x80;
            p++;
        }
        return bit;
    }
};

// Output bounded by the length the text declares: a damaged table cannot overrun it.
struct out_t {
    char *pos;
    char *end;

    void put(byte b) {
        if (pos < end) {
            *pos++ = static_cast<char>(b);
        }
    }
    // A symbol or word byte stands for the character with that code point.
    void put_char(byte c) {
        if (c < 0x80) {
            put(c);
        } else {
            put(static_cast<byte>(0xC0 | (c >> 6)));
            put(static_cast<byte>(0x80 | (c & 0x3F)));
        }
    }
};

// The symbol of the next code, or -1 if the bits form no code of the tables.
int next_symbol(bit_reader_t &in) {
    size_t code = 0;
    size_t limit = 0;
    size_t offset = 0;
    for (size_t len = 1;; len++) {
        code = code * 2 + in.next();
        if (code < limit) {
            break;
        }
        if (len == ZO_ERRTEXT_MAX_CODE_BITS) {
            return -1;
        }
        limit = limit * 2 + zo_errtext_lengths[len];
        offset += zo_errtext_lengths[len];
    }
    size_t index = code + offset - limit;
    if (index >= zo_errtext_values_count) {
        return -1;
    }
    return zo_errtext_values[index];
}

void put_word(out_t &out, size_t n) {
    size_t pos = 0;
    for (size_t i = 0; i < ZO_ARRAY_SIZE(zo_errtext_wlencount); i++) {
        size_t wlen = i + ZO_ERRTEXT_WORD_MIN_LEN;
        if (n < zo_errtext_wlencount[i]) {
            pos += n * wlen;
            for (size_t k = 0; k < wlen && pos + k < zo_errtext_words_size; k++) {
                out.put_char(zo_errtext_words[pos + k]);
            }
            return;
        }
        n -= zo_errtext_wlencount[i];
        pos += zo_errtext_wlencount[i] * wlen;
    }
}

} // namespace

char *decompress(zo_rom_error_text_t text, char *buffer) {
    size_t n = text.data[0];
    bit_reader_t in{text.data + 1, 0x80};
    out_t out{buffer, buffer + n};
    while (out.pos < out.end) {
        int sym = next_symbol(in);
        if (sym < 0) {
            break;
        }
        if (sym == ZO_ERRTEXT_SYM_QSTR) {
            qstr q = 0;
            for (int i = 0; i < ZO_ERRTEXT_QSTR_BITS; i++) {
                q = q * 2 + in.next();
            }
            if (q >= ZO_QSTR_CONST_COUNT) {
                break; // only the build's own numbering is known when texts are compressed
            }
            size_t len;
            const byte *data = qstr_data(q, &len);
            for (size_t i = 0; i < len; i++) {
                out.put(data[i]);
            }
        } else if (sym >= ZO_ERRTEXT_SYM_WORD0 && sym < ZO_ERRTEXT_SYM_WORD0 + ZO_ERRTEXT_MAX_WORDS) {
            put_word(out, static_cast<size_t>(sym - ZO_ERRTEXT_SYM_WORD0));
        } else {
            out.put_char(static_cast<byte>(sym));
        }
    }
    *out.pos = '\0';
    return buffer;
}

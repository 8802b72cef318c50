// Growable byte strings (vstr): heap-backed or over a caller's fixed buffer.
#include "py/misc.h"
#include "py/runtime.h"
#include "py/zoprint.h"

// ---- Helpers ----

// Extra bytes reserved on every growth: enough that appending a character at a time does not
// reallocate on each byte, small enough to waste little on the board's heap.
static constexpr size_t VSTR_GROW_SLACK = 16;

// Sets the buffer's size to new_alloc bytes. A caller's fixed buffer can never move.
static void vstr_realloc(vstr_t *vstr, size_t new_alloc) {
    if (vstr->fixed_buf) {
        zo_raise_msg(&zo_type_RuntimeError, ZO_ERROR_TEXT_NULL);
    }
    if (new_alloc == SIZE_MAX) {
        m_malloc_fail(new_alloc); // an overflowed size: no heap can hold it
    }
    vstr->buf = static_cast<char *>(m_realloc(vstr->buf, new_alloc));
    vstr->alloc = new_alloc;
}

// Makes room for size more bytes after len.
static void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    if (size <= vstr->alloc - vstr->len) {
        return;
    }
    const size_t needed = zo_size_add(zo_size_add(vstr->len, size), VSTR_GROW_SLACK);
    vstr_realloc(vstr, zo_size_add(needed & ~static_cast<size_t>(7), 8)); // an overflow stays SIZE_MAX
}

// Number of bytes of the UTF-8 encoding of c, which must be a code point.
static size_t utf8_encoded_len(unichar c) {
    if (c < 0x80) {
        return 1;
    }
    if (c < 0x800) {
        return 2;
    }
    if (c < 0x10000) {
        return 3;
    }
    if (c < 0x110000) {
        return 4;
    }
    zo_internal_error("code point beyond U+10FFFF");
}

static void utf8_encode(unichar c, size_t n, char *out) {
    byte *b = reinterpret_cast<byte *>(out);
    switch (n) {
        case 1:
            b[0] = static_cast<byte>(c);
            break;
        case 2:
            b[0] = static_cast<byte>(0xC0 | (c >> 6));
            b[1] = static_cast<byte>(0x80 | (c & 0x3F));
            break;
        case 3:
            b[0] = static_cast<byte>(0xE0 | (c >> 12));
            b[1] = static_cast<byte>(0x80 | ((c >> 6) & 0x3F));
            b[2] = static_cast<byte>(0x80 | (c & 0x3F));
            break;
        default:
            b[0] = static_cast<byte>(0xF0 | (c >> 18));
            b[1] = static_cast<byte>(0x80 | ((c >> 12) & 0x3F));
            b[2] = static_cast<byte>(0x80 | ((c >> 6) & 0x3F));
            b[3] = static_cast<byte>(0x80 | (c & 0x3F));
            break;
    }
}

// Opens a gap of n bytes at byte_pos (clamped to the end) and returns it.
static char *vstr_ins_blank_bytes(vstr_t *vstr, size_t byte_pos, size_t n) {
    const size_t old_len = vstr->len;
    if (byte_pos > old_len) {
        byte_pos = old_len;
    }
    vstr_add_len(vstr, n);
    memmove(vstr->buf + byte_pos + n, vstr->buf + byte_pos, old_len - byte_pos);
    return vstr->buf + byte_pos;
}

static void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn(static_cast<vstr_t *>(data), str, len);
}

// ---- Set-up and release ----

void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc < 1) {
        alloc = 1;
    }
    if (alloc == SIZE_MAX) {
        m_malloc_fail(alloc);
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = m_new<char>(alloc);
    vstr->fixed_buf = false;
}

void vstr_init_len(vstr_t *vstr, size_t len) {
    vstr_init(vstr, zo_size_add(len, 1)); // a len of SIZE_MAX overflows to SIZE_MAX and fails
    vstr->len = len;
}

void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

void vstr_init_print(vstr_t *vstr, size_t alloc, zo_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_free(vstr->buf);
    }
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = m_new<vstr_t>(1);
    vstr_init(vstr, alloc);
    return vstr;
}

void vstr_free(vstr_t *vstr) {
    if (vstr == nullptr) {
        return;
    }
    vstr_clear(vstr);
    m_free(vstr);
}

// ---- Growth ----

void vstr_hint_size(vstr_t *vstr, size_t size) { vstr_ensure_extra(vstr, size); }

char *vstr_extend(vstr_t *vstr, size_t size) {
    const size_t old_alloc = vstr->alloc;
    vstr_realloc(vstr, zo_size_add(old_alloc, size));
    return vstr->buf + old_alloc;
}

char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *added = vstr->buf + vstr->len;
    vstr->len += len;
    return added;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->len == vstr->alloc) {
        vstr_extend(vstr, 1);
    }
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

// ---- Appending and inserting ----

void vstr_add_byte(vstr_t *vstr, byte b) { *vstr_add_len(vstr, 1) = static_cast<char>(b); }

void vstr_add_char(vstr_t *vstr, unichar c) {
    const size_t n = utf8_encoded_len(c);
    utf8_encode(c, n, vstr_add_len(vstr, n));
}

void vstr_add_str(vstr_t *vstr, const char *str) { vstr_add_strn(vstr, str, strlen(str)); }

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    if (len == 0) {
        return; // str may be null for an empty text
    }
    memcpy(vstr_add_len(vstr, len), str, len);
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, byte b) {
    *vstr_ins_blank_bytes(vstr, byte_pos, 1) = static_cast<char>(b);
}

// char_pos is a byte offset, as the line editor keeps it; the code point's UTF-8 bytes go there.
void vstr_ins_char(vstr_t *vstr, size_t char_pos, unichar chr) {
    const size_t n = utf8_encoded_len(chr);
    utf8_encode(chr, n, vstr_ins_blank_bytes(vstr, char_pos, n));
}

// ---- Cutting ----

void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    if (bytes_to_cut >= vstr->len) {
        vstr->len = 0;
        return;
    }
    vstr->len -= bytes_to_cut;
    memmove(vstr->buf, vstr->buf + bytes_to_cut, vstr->len);
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr->len = bytes_to_cut >= vstr->len ? 0 : vstr->len - bytes_to_cut;
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    if (bytes_to_cut >= vstr->len - byte_pos) {
        vstr->len = byte_pos; // the run reaches the end
        return;
    }
    memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut, vstr->len - byte_pos - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}

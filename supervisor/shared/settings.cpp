// The settings file reader: finding a key's line, reading its value, and the typed lookups.
#include "supervisor/shared/settings.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/zoprint.h"

const zo_print_t *settings_error_print = &zo_plat_print;

// Buffers of the typed lookups: the longest integer is 15 characters, the longest float 47,
// each with its NUL. Kept on the stack, so a lookup needs no heap.
static constexpr size_t SETTINGS_INT_BUFFER = 16;
static constexpr size_t SETTINGS_FLOAT_BUFFER = 48;
// Heap text reserved by settings_get_obj before reading a value of unknown length.
static constexpr size_t SETTINGS_OBJ_RESERVE = 32;
// A heap destination grows by doubling plus this slack, so short values need one block.
static constexpr size_t SETTINGS_GROW_SLACK = 16;
// \u takes four hex digits, \U eight.
static constexpr size_t SETTINGS_SHORT_ESCAPE_DIGITS = 4;
static constexpr size_t SETTINGS_LONG_ESCAPE_DIGITS = 8;
static constexpr unsigned long SETTINGS_MAX_CODE_POINT = 0x10FFFF;

static settings_open_fn_t settings_opener = nullptr;

// ---- The memory file ----

static const uint8_t *memory_data = nullptr;
static size_t memory_len = 0;
static size_t memory_pos = 0;

static bool memory_read_byte(void *, uint8_t *byte) {
    if (memory_pos >= memory_len) {
        return false;
    }
    *byte = memory_data[memory_pos++];
    return true;
}

static bool memory_at_end(void *) { return memory_pos >= memory_len; }

static void memory_close(void *) {}

static bool memory_open(settings_file_t *file) {
    if (memory_data == nullptr) {
        return false;
    }
    memory_pos = 0;
    *file = settings_file_t{nullptr, memory_read_byte, memory_at_end, memory_close};
    return true;
}

// ---- Reading bytes: 0 stands for the end of the file, whatever the file holds ----

static uint8_t next_byte(settings_file_t *file) {
    uint8_t byte;
    return file->read_byte(file->data, &byte) ? byte : 0;
}

// White space other than the line feed, which ends a line.
static bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The first byte that is not such white space.
static uint8_t skip_space(settings_file_t *file) {
    uint8_t c;
    do {
        c = next_byte(file);
    } while (is_space(c));
    return c;
}

static void skip_line(settings_file_t *file) {
    uint8_t c;
    do {
        c = next_byte(file);
    } while (c != '\n' && c != 0);
}

// ---- The destination of a value ----
//
// A fixed-buffer vstr keeps what fits and only counts the rest, so the count tells the room
// needed. A heap vstr grows without raising: the reader may run with a file open, and a
// non-local return would leave it open.

struct value_dest_t {
    vstr_t *vstr;
    size_t start; // vstr's length before the value
    size_t count; // bytes of the value, stored or not
    bool no_room; // a heap vstr that could not grow
};

static void dest_add(value_dest_t *dest, uint8_t byte) {
    if (dest->count != SIZE_MAX) {
        dest->count += 1;
    }
    vstr_t *vstr = dest->vstr;
    if (vstr->len >= vstr->alloc) {
        if (vstr->fixed_buf || dest->no_room) {
            return;
        }
        size_t alloc = zo_size_add(zo_size_add(vstr->alloc, vstr->alloc), SETTINGS_GROW_SLACK);
        char *buf = alloc == SIZE_MAX ? nullptr : static_cast<char *>(m_realloc_maybe(vstr->buf, alloc, true));
        if (buf == nullptr) {
            dest->no_room = true;
            return;
        }
        vstr->buf = buf;
        vstr->alloc = alloc;
    }
    vstr->buf[vstr->len++] = char(byte);
}

// Cuts the value back to its first length bytes.
static void dest_truncate(value_dest_t *dest, size_t length) {
    dest->count = length;
    size_t end = zo_size_add(dest->start, length);
    if (dest->vstr->len > end) {
        dest->vstr->len = end;
    }
}

static void dest_add_code_point(value_dest_t *dest, uint32_t c) {
    if (c < 0x80) {
        dest_add(dest, uint8_t(c));
    } else if (c < 0x800) {
        dest_add(dest, uint8_t(0xC0 | (c >> 6)));
        dest_add(dest, uint8_t(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        dest_add(dest, uint8_t(0xE0 | (c >> 12)));
        dest_add(dest, uint8_t(0x80 | ((c >> 6) & 0x3F)));
        dest_add(dest, uint8_t(0x80 | (c & 0x3F)));
    } else {
        dest_add(dest, uint8_t(0xF0 | (c >> 18)));
        dest_add(dest, uint8_t(0x80 | ((c >> 12) & 0x3F)));
        dest_add(dest, uint8_t(0x80 | ((c >> 6) & 0x3F)));
        dest_add(dest, uint8_t(0x80 | (c & 0x3F)));
    }
}

// ---- Values ----

// Up to the line end or a comment, without the trailing blanks. first is the value's first byte.
static settings_err_t read_unquoted(settings_file_t *file, uint8_t first, value_dest_t *dest) {
    if (first == '\n' || first == 0) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    size_t kept = 0; // the length without the blanks seen last
    for (uint8_t c = first; c != '\n' && c != 0 && c != '#'; c = next_byte(file)) {
        dest_add(dest, c);
        if (c != ' ' && c != '\t' && c != '\r') {
            kept = dest->count;
        }
    }
    dest_truncate(dest, kept);
    return SETTINGS_OK;
}

// The digits of a \u or \U escape, taken whatever they are.
static settings_err_t read_unicode_escape(settings_file_t *file, size_t digits, value_dest_t *dest) {
    char text[SETTINGS_LONG_ESCAPE_DIGITS + 1];
    for (size_t i = 0; i < digits; i++) {
        text[i] = char(next_byte(file));
    }
    text[digits] = '\0';
    char *end;
    unsigned long c = strtoul(text, &end, 16);
    if (end != text + digits) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    // Surrogates are no characters: encoded, they would make text that is not UTF-8.
    if (c > SETTINGS_MAX_CODE_POINT || (c >= 0xD800 && c <= 0xDFFF)) {
        return SETTINGS_ERR_UNICODE;
    }
    dest_add_code_point(dest, uint32_t(c));
    return SETTINGS_OK;
}

// A basic string on one line; the opening quote has been read.
static settings_err_t read_quoted(settings_file_t *file, value_dest_t *dest) {
    for (;;) {
        uint8_t c = next_byte(file);
        if (c == '"') {
            break;
        }
        if (c == '\n' || c == 0) {
            return SETTINGS_ERR_BAD_VALUE; // no multi-line strings
        }
        if (c != '\\') {
            dest_add(dest, c);
            continue;
        }
        uint8_t e = next_byte(file);
        switch (e) {
            case 'b': dest_add(dest, 0x08); break;
            case 'f': dest_add(dest, 0x0C); break;
            case 'n': dest_add(dest, 0x0A); break;
            case 'r': dest_add(dest, 0x0D); break;
            case 't': dest_add(dest, 0x09); break;
            case 'v': dest_add(dest, 0x0B); break;
            case 'u':
            case 'U': {
                settings_err_t err = read_unicode_escape(
                    file, e == 'u' ? SETTINGS_SHORT_ESCAPE_DIGITS : SETTINGS_LONG_ESCAPE_DIGITS, dest);
                if (err != SETTINGS_OK) {
                    return err;
                }
                break;
            }
            case '\n':
            case 0:
                return SETTINGS_ERR_BAD_VALUE;
            default:
                dest_add(dest, e); // the quote, the backslash and any other byte stand for themselves
                break;
        }
    }
    uint8_t after = skip_space(file);
    return after == '\n' || after == 0 || after == '#' ? SETTINGS_OK : SETTINGS_ERR_BAD_VALUE;
}

// Finds the key's line in the open file and reads its value.
static settings_err_t scan(settings_file_t *file, const char *key, value_dest_t *dest, bool *quoted) {
    const size_t key_len = strlen(key);
    for (;;) {
        if (file->at_end(file->data)) {
            return SETTINGS_ERR_NOT_FOUND;
        }
        uint8_t c = skip_space(file);
        if (c == '[' || c == 0) {
            return SETTINGS_ERR_NOT_FOUND; // only keys before the first table count
        }
        size_t i = 0;
        while (i < key_len && c == uint8_t(key[i])) {
            i++;
            c = next_byte(file);
        }
        if (i == key_len) {
            if (is_space(c)) {
                c = skip_space(file);
            }
            if (c == '=') {
                break;
            }
        }
        if (c != '\n') {
            skip_line(file);
        }
    }
    uint8_t first = skip_space(file);
    *quoted = first == '"';
    return *quoted ? read_quoted(file, dest) : read_unquoted(file, first, dest);
}

static settings_err_t lookup(const char *key, value_dest_t *dest, bool *quoted) {
    settings_file_t file;
    if (settings_opener == nullptr || !settings_opener(&file)) {
        return SETTINGS_ERR_OPEN;
    }
    settings_err_t err = scan(&file, key, dest, quoted);
    file.close(file.data);
    if (err == SETTINGS_OK && dest->no_room) {
        err = SETTINGS_ERR_LENGTH;
    }
    return err;
}

// The value NUL-terminated into a caller's buffer.
static settings_err_t get_cstr(const char *key, char *buffer, size_t size, bool *quoted) {
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, size, buffer);
    value_dest_t dest = {&vstr, 0, 0, false};
    settings_err_t err = lookup(key, &dest, quoted);
    if (err != SETTINGS_OK) {
        return err;
    }
    if (dest.count >= size) {
        return SETTINGS_ERR_LENGTH; // no room for the NUL
    }
    buffer[dest.count] = '\0';
    return SETTINGS_OK;
}

static settings_err_t parse_int(const char *key, zo_int_t *value) {
    char text[SETTINGS_INT_BUFFER];
    bool quoted;
    settings_err_t err = get_cstr(key, text, sizeof(text), &quoted);
    if (err != SETTINGS_OK) {
        return err;
    }
    if (quoted || text[0] == '\0') {
        return SETTINGS_ERR_BAD_VALUE;
    }
    char *end;
    errno = 0;
    long v = strtol(text, &end, 0);
    // Out of range is refused rather than clamped: a clamped size is a wrong size.
    if (errno == ERANGE || end == text || v < long(INTPTR_MIN) || v > long(INTPTR_MAX)) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    while (is_space(uint8_t(*end))) {
        end++;
    }
    if (*end != '\0') {
        return SETTINGS_ERR_BAD_VALUE;
    }
    *value = zo_int_t(v);
    return SETTINGS_OK;
}

static settings_err_t parse_float(const char *key, zo_float_t *value) {
    char text[SETTINGS_FLOAT_BUFFER];
    bool quoted;
    settings_err_t err = get_cstr(key, text, sizeof(text), &quoted);
    if (err != SETTINGS_OK) {
        return err;
    }
    if (quoted) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    const char *p = text;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    zo_float_t f;
    if (strcmp(p, "inf") == 0) {
        f = INFINITY;
    } else if (strcmp(p, "nan") == 0) {
        f = NAN;
    } else {
        size_t len = strlen(p);
        if (len == 0 || zo_parse_float_internal(p, len, &f) != len) {
            return SETTINGS_ERR_BAD_VALUE;
        }
    }
    *value = negative ? -f : f;
    return SETTINGS_OK;
}

static settings_err_t parse_bool(const char *key, bool *value) {
    char text[SETTINGS_INT_BUFFER];
    bool quoted;
    settings_err_t err = get_cstr(key, text, sizeof(text), &quoted);
    if (err != SETTINGS_OK) {
        return err;
    }
    if (!quoted && strcmp(text, "true") == 0) {
        *value = true;
    } else if (!quoted && strcmp(text, "false") == 0) {
        *value = false;
    } else {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return SETTINGS_OK;
}

// The console line for a value that is there but cannot be used.
static settings_err_t report(const char *key, settings_err_t err) {
    zo_rom_error_text_t what;
    switch (err) {
        case SETTINGS_ERR_UNICODE: what = ZO_ERROR_TEXT("Invalid unicode escape"); break;
        case SETTINGS_ERR_LENGTH: what = ZO_ERROR_TEXT("Internal error"); break;
        case SETTINGS_ERR_BAD_VALUE: what = ZO_ERROR_TEXT("Invalid format"); break;
        default: return err; // fine, or no file or key: nothing to say
    }
    zo_cprintf(settings_error_print, ZO_ERROR_TEXT("An error occurred while retrieving '%s':\r\n"), key);
    zo_cprintf(settings_error_print, what);
    zo_print_str(settings_error_print, "\n");
    return err;
}

// ---- Functions other files call ----

void settings_set_opener(settings_open_fn_t open) { settings_opener = open; }

void settings_set_memory_file(const uint8_t *data, size_t len) {
    memory_data = data;
    memory_len = len;
    memory_pos = 0;
    settings_opener = memory_open;
}

settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted) {
    value_dest_t dest = {vstr, vstr->len, 0, false};
    settings_err_t err = lookup(key, &dest, quoted);
    // A fixed buffer that held only part of the value: the caller gets no cut-off text.
    if (err == SETTINGS_OK && vstr->len - dest.start != dest.count) {
        vstr->len = dest.start;
        err = SETTINGS_ERR_LENGTH;
    }
    return err;
}

settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr) {
    bool quoted;
    return settings_get_vstr(key, vstr, &quoted);
}

settings_err_t settings_get_str(const char *key, char *buffer, size_t size) {
    bool quoted;
    settings_err_t err = get_cstr(key, buffer, size, &quoted);
    if (err == SETTINGS_OK && !quoted) {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    return report(key, err);
}

settings_err_t settings_get_int(const char *key, zo_int_t *value) { return report(key, parse_int(key, value)); }

settings_err_t settings_get_float(const char *key, zo_float_t *value) { return report(key, parse_float(key, value)); }

settings_err_t settings_get_bool(const char *key, bool *value) { return parse_bool(key, value); }

settings_err_t settings_get_obj(const char *key, zo_obj_t *value) {
    vstr_t vstr;
    vstr_init(&vstr, SETTINGS_OBJ_RESERVE);
    bool quoted;
    settings_err_t err = settings_get_vstr(key, &vstr, &quoted);
    if (err == SETTINGS_OK) {
        if (quoted) {
            // Raw bytes of the file are kept as they are; a str must be UTF-8.
            if (utf8_check(reinterpret_cast<const byte *>(vstr.buf), vstr.len)) {
                *value = zo_obj_new_str(vstr.buf, vstr.len);
            } else {
                err = SETTINGS_ERR_BAD_VALUE;
            }
        } else {
            bool b;
            zo_int_t i;
            zo_float_t f;
            if (parse_bool(key, &b) == SETTINGS_OK) {
                *value = zo_obj_new_bool(b);
            } else if (parse_int(key, &i) == SETTINGS_OK) {
                *value = zo_obj_new_int(i);
            } else if (parse_float(key, &f) == SETTINGS_OK) {
                *value = zo_obj_new_float(f);
            } else {
                err = SETTINGS_ERR_BAD_VALUE;
            }
        }
    }
    vstr_clear(&vstr);
    return err;
}

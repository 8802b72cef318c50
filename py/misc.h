// Small shared helpers: byte strings (vstr), UTF-8, checked sizes and allocation macros.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "py/zoconfig.h"

typedef unsigned char byte;
typedef unsigned int uint;

// Allocation wrappers over the collected heap (py/gc.cpp). Memory is always zeroed.
void *m_malloc(size_t num_bytes);                        // scanned, raises MemoryError
void *m_malloc_maybe(size_t num_bytes);                  // scanned, null on failure
void *m_malloc_without_collect(size_t num_bytes);        // not scanned, raises
void *m_malloc_maybe_without_collect(size_t num_bytes);  // not scanned, null on failure
void *m_malloc0(size_t num_bytes);
void *m_malloc_helper(size_t num_bytes, uint8_t flags);
void *m_realloc(void *ptr, size_t new_num_bytes);
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
void m_free(void *ptr);
[[noreturn]] void m_malloc_fail(size_t num_bytes);

// Flag word of m_malloc_helper.
enum : uint8_t {
    M_MALLOC_RAISE_ERROR = 2,
    M_MALLOC_COLLECT = 4,
    M_MALLOC_WITH_FINALISER = 8,
};

// Every size derived from outside input or from counts goes through these: a result that
// would wrap is reported as SIZE_MAX, which no allocator can satisfy.
[[nodiscard]] constexpr size_t zo_size_mul(size_t a, size_t b) {
    size_t r;
    return __builtin_mul_overflow(a, b, &r) ? SIZE_MAX : r;
}
[[nodiscard]] constexpr size_t zo_size_add(size_t a, size_t b) {
    size_t r;
    return __builtin_add_overflow(a, b, &r) ? SIZE_MAX : r;
}
// count elements of elem_size bytes after a header of header bytes
[[nodiscard]] constexpr size_t zo_size_array(size_t header, size_t count, size_t elem_size) {
    return zo_size_add(header, zo_size_mul(count, elem_size));
}

template <typename T> inline T *m_new(size_t n) {
    return static_cast<T *>(m_malloc(zo_size_mul(n, sizeof(T))));
}
template <typename T> inline T *m_new_maybe(size_t n) {
    return static_cast<T *>(m_malloc_maybe(zo_size_mul(n, sizeof(T))));
}
template <typename T> inline T *m_new_data(size_t n) { // not scanned by the collector
    return static_cast<T *>(m_malloc_without_collect(zo_size_mul(n, sizeof(T))));
}
template <typename T> inline T *m_renew(T *p, size_t n) {
    return static_cast<T *>(m_realloc(p, zo_size_mul(n, sizeof(T))));
}
template <typename T> inline T *m_renew_maybe(T *p, size_t n, bool allow_move) {
    return static_cast<T *>(m_realloc_maybe(p, zo_size_mul(n, sizeof(T)), allow_move));
}
template <typename T> inline void m_del(T *p) { m_free(p); }

#define ZO_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define ZO_ALIGN_UP(x, a) (((x) + ((a) - 1)) & ~((a) - 1))

// UTF-8 helpers.
typedef uint32_t unichar;
unichar utf8_get_char(const byte *s);
const byte *utf8_next_char(const byte *s);
const byte *utf8_prev_char(const byte *s, const byte *start);
size_t utf8_charlen(const byte *str, size_t len);
size_t utf8_ptr_to_index(const byte *s, const byte *ptr); // code points from s up to ptr
bool utf8_check(const byte *p, size_t len); // well-formed: no overlongs, surrogates or > U+10FFFF
inline bool UTF8_IS_NONASCII(byte ch) { return ch & 0x80; }
inline bool UTF8_IS_CONT(byte ch) { return (ch & 0xC0) == 0x80; }

bool unichar_isspace(unichar c);
bool unichar_isalpha(unichar c);
bool unichar_isprint(unichar c);
bool unichar_isdigit(unichar c);
bool unichar_isxdigit(unichar c);
bool unichar_isident(unichar c);
bool unichar_isalnum(unichar c);
bool unichar_isupper(unichar c);
bool unichar_islower(unichar c);
unichar unichar_tolower(unichar c);
unichar unichar_toupper(unichar c);
uint8_t unichar_xdigit_value(unichar c);

// Growable byte string. With fixed_buf the buffer belongs to the caller and never moves: a
// fixed buffer that would have to grow raises RuntimeError. Growth reserves
// ((len + n + 16) & ~7) + 8 bytes; sizes that overflow raise MemoryError.
struct vstr_t {
    size_t alloc;
    size_t len;
    char *buf;
    bool fixed_buf;
};

struct zo_print_t;

void vstr_init(vstr_t *vstr, size_t alloc);
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
void vstr_init_print(vstr_t *vstr, size_t alloc, zo_print_t *print);
void vstr_clear(vstr_t *vstr);
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);
inline void vstr_reset(vstr_t *vstr) { vstr->len = 0; }
inline char *vstr_str(vstr_t *vstr) { return vstr->buf; }
inline size_t vstr_len(vstr_t *vstr) { return vstr->len; }
void vstr_hint_size(vstr_t *vstr, size_t size);
char *vstr_extend(vstr_t *vstr, size_t size);
char *vstr_add_len(vstr_t *vstr, size_t len);
char *vstr_null_terminated_str(vstr_t *vstr);
void vstr_add_byte(vstr_t *vstr, byte v);
void vstr_add_char(vstr_t *vstr, unichar chr);
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, byte b);
void vstr_ins_char(vstr_t *vstr, size_t char_pos, unichar chr); // char_pos is a byte offset
void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);
void vstr_printf(vstr_t *vstr, const char *fmt, ...);

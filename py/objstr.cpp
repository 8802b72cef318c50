// str and bytes: constructors, printing, operators, the text methods and the % and format() engines.
#include "py/objstr.h"

#include "py/gc.h"
#include "py/zoprint.h"

// bytearray lives with the array family; until that file is linked in, these stay null and
// no bytearray can reach this code.
extern const zo_obj_type_t zo_type_bytearray __attribute__((weak));
// The declaration is weak, so its address may be null; new_of_kind and vstr_to_kind test it before
// they call it, and a new caller has to do the same.
zo_obj_t zo_obj_new_bytearray(size_t n, const void *items) __attribute__((weak));

// ---- Helpers: kinds and arguments ----

// White space of split() and the default of strip(): the ASCII set, bytewise.
static const char WHITESPACE_CHARS[] = " \t\n\r\v\f";

static bool is_str_type(const zo_obj_type_t *type) { return type == &zo_type_str; }

// The shared way out for an operand of the wrong kind. It never returns, so functions such as
// zo_obj_str_get_qstr can end with a call to it and need no return value after it.
[[noreturn]] static void bad_implicit_conversion(zo_obj_t arg, const zo_obj_type_t *wanted) {
    zo_raise_TypeError_varg(ZO_ERROR_TEXT("can't convert '%q' object to %q implicitly"), zo_obj_get_type_qstr(arg),
                            wanted->name);
}

// The bytes of self: a str or bytes directly, anything else (bytearray) through its buffer.
static const byte *self_data(zo_obj_t self, size_t *len) {
    // The pointer returned is a view into the object's own storage, not a copy. For a bytearray it
    // holds only as long as the object is not resized, so callers copy what they keep.
    if (zo_obj_is_str_or_bytes(self)) {
        return zo_str_data_len(self, len);
    }
    zo_buffer_info_t info;
    zo_get_buffer_raise(self, &info, ZO_BUFFER_READ);
    *len = info.len;
    return static_cast<const byte *>(info.buf);
}

// The bytes of an argument that must be of self's kind: a str for str methods, any object
// with a buffer other than a str for the bytes family.
static const byte *arg_data(const zo_obj_type_t *self_type, zo_obj_t arg, size_t *len) {
    // The kind of self decides which arguments are taken. A str method accepts nothing but a str,
    // so the bytes it searches for or inserts are valid UTF-8 and the result stays valid too.
    if (is_str_type(self_type)) {
        if (!zo_obj_is_str(arg)) {
            bad_implicit_conversion(arg, &zo_type_str);
        }
        return zo_str_data_len(arg, len);
    }
    zo_buffer_info_t info;
    // The str test has to come first: a str also offers a readable buffer, so without it a bytes
    // method would silently take text as its argument.
    if (zo_obj_is_str(arg) || !zo_get_buffer(arg, &info, ZO_BUFFER_READ)) {
        bad_implicit_conversion(arg, &zo_type_bytes);
    }
    *len = info.len;
    return static_cast<const byte *>(info.buf);
}

// A new value of self's kind holding a copy of data (valid UTF-8 when the kind is str).
static zo_obj_t new_of_kind(const zo_obj_type_t *type, const byte *data, size_t len) {
    // A type that is neither str nor bytearray ends up as bytes. For a str the constructor below
    // does not check the data, so callers may cut text only at code point boundaries.
    if (type == &zo_type_bytearray && zo_obj_new_bytearray != nullptr) {
        return zo_obj_new_bytearray(len, data);
    }
    return zo_obj_new_str_of_type(is_str_type(type) ? &zo_type_str : &zo_type_bytes, data, len);
}

// A vstr's contents as a value of the given kind.
static zo_obj_t vstr_to_kind(const zo_obj_type_t *type, vstr_t *vstr) {
    // The vstr is used up on every path: a bytearray gets a copy and the buffer is released here,
    // while the str and bytes constructors take the buffer over or clear it. Text for a str must
    // already be valid UTF-8, since that path makes no check.
    if (type == &zo_type_bytearray && zo_obj_new_bytearray != nullptr) {
        zo_obj_t r = zo_obj_new_bytearray(vstr->len, vstr->buf);
        vstr_clear(vstr);
        return r;
    }
    if (is_str_type(type)) {
        return zo_obj_new_str_from_utf8_vstr(vstr);
    }
    return zo_obj_new_bytes_from_vstr(vstr);
}

// self, when the kind is immutable; a copy otherwise (a bytearray result is always new).
static zo_obj_t self_or_copy(zo_obj_t self, const zo_obj_type_t *type, const byte *data, size_t len) {
    // Handing back the same object is allowed because nobody can change a str or bytes. A caller
    // may change a bytearray result, so that must not be the object it was made from.
    if (is_str_type(type) || type == &zo_type_bytes) {
        return self;
    }
    return new_of_kind(type, data, len);
}

// str and bytes have one shared empty value each, so nothing is allocated for them. A bytearray
// needs a fresh object because the caller may fill it later.
static zo_obj_t empty_of_kind(const zo_obj_type_t *type) {
    if (is_str_type(type)) {
        return ZO_OBJ_NEW_QSTR(ZO_QSTR_);
    }
    if (type == &zo_type_bytes) {
        return zo_const_empty_bytes;
    }
    return new_of_kind(type, nullptr, 0);
}

// The text of code point index i of a str, or the byte index of a bytes value.
static zo_obj_t index_result(const zo_obj_type_t *type, const byte *data, const byte *at) {
    // Searches work on byte addresses, but Python counts a str in code points. In "héllo" the
    // first "l" is at byte 3, because "é" takes two bytes, and this turns it into index 2. For the
    // bytes family the distance is the index.
    if (is_str_type(type)) {
        return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(utf8_ptr_to_index(data, at)));
    }
    return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(at - data));
}

// The optional start and end arguments (args[first], args[first + 1]; None allowed) as a byte
// range of the text, clamped to it. Returns false when start lies beyond the end of the text:
// then not even an empty substring is found there.
static bool optional_range(const zo_obj_type_t *type, const byte *data, size_t len, size_t n_args,
                           const zo_obj_t *args, size_t first, const byte **start, const byte **end) {
    *start = data;
    *end = data + len;
    // Each bound is read by itself and clamped to the text, so end may come out before start, as
    // with find(x, 3, 1). Callers must test for that before they subtract the two pointers.
    if (n_args > first + 1 && args[first + 1] != zo_const_none) {
        *end = zo_str_index_to_ptr(type, data, len, args[first + 1], true);
    }
    // Clamping alone would hide a start that is too large. For "abc", start 3 is allowed and finds
    // an empty needle at 3, as position 2 is not the end. With start 4, position 3 is already the
    // end, so the range is refused and find gives -1.
    if (n_args > first && args[first] != zo_const_none) {
        zo_obj_t s = args[first];
        *start = zo_str_index_to_ptr(type, data, len, s, true);
        // start > length exactly when the position of start - 1 is already clamped to the end
        if (zo_obj_is_small_int(s) && ZO_OBJ_SMALL_INT_VALUE(s) >= 1 &&
            zo_str_index_to_ptr(type, data, len, ZO_OBJ_NEW_SMALL_INT(ZO_OBJ_SMALL_INT_VALUE(s) - 1), true) ==
                data + len) {
            return false;
        }
    }
    return true;
}

// First (or, with reverse, last) occurrence of needle in [hay, hay + hay_len), or null.
static const byte *find_subbytes(const byte *hay, size_t hay_len, const byte *needle, size_t needle_len, bool reverse) {
    // This test must precede the subtraction below, which would wrap around for a needle longer
    // than the text.
    if (needle_len > hay_len) {
        return nullptr;
    }
    // The last offset at which the needle can still fit. With "abcab" and "ab" it is 3, so offsets
    // 0 to 3 are tried and the comparisons never read past the end of the text.
    const size_t last = hay_len - needle_len;
    // An empty needle matches at once: at the start going forward, at the very end going backward.
    // The code below reads needle[0], so it must not be reached with an empty needle.
    if (needle_len == 0) {
        return reverse ? hay + last : hay;
    }
    if (!reverse) {
        // memchr jumps to the next place where the first byte fits, and the full comparison is
        // made only there. After a failed comparison the search goes on one byte further, so
        // overlapping candidates are not missed.
        for (const byte *p = hay; p <= hay + last;) {
            const byte *hit = static_cast<const byte *>(memchr(p, needle[0], static_cast<size_t>(hay + last - p) + 1));
            if (hit == nullptr) {
                return nullptr;
            }
            if (memcmp(hit, needle, needle_len) == 0) {
                return hit;
            }
            p = hit + 1;
        }
        return nullptr;
    }
    // The loop counts down in an unsigned type: i is tested before it is lowered, so the body sees
    // last down to 0 and the loop ends without a negative value.
    for (size_t i = last + 1; i-- > 0;) {
        if (hay[i] == needle[0] && memcmp(hay + i, needle, needle_len) == 0) {
            return hay + i;
        }
    }
    return nullptr;
}

// Whether the code point (str) or byte (bytes) at p is one of chars; *next gets its end.
static bool in_char_set(bool is_str, const byte *p, const byte *chars, size_t chars_len, const byte **next) {
    // One byte is enough to compare for the bytes family and for ASCII, since UTF-8 never uses an
    // ASCII byte inside a longer sequence. Other code points need the full sequence: "é" and "è"
    // share their first byte and would otherwise be confused.
    if (!is_str || !UTF8_IS_NONASCII(*p)) {
        *next = p + 1;
        return memchr(chars, *p, chars_len) != nullptr;
    }
    // A whole encoded code point found in valid UTF-8 starts and ends on boundaries there.
    *next = utf8_next_char(p);
    return find_subbytes(chars, chars_len, p, static_cast<size_t>(*next - p), false) != nullptr;
}

// ---- Constructors ----

zo_obj_t zo_obj_new_str_copy(const zo_obj_type_t *type, const byte *data, size_t len) {
    // One byte more than the text is allocated for the closing NUL, which zo_obj_str_get_str
    // relies on. zo_size_add is used for the sum so that a huge length cannot wrap to a small
    // allocation.
    byte *copy = m_new_data<byte>(zo_size_add(len, 1));
    if (len > 0) {
        memcpy(copy, data, len);
    }
    copy[len] = 0;
    zo_obj_str_t *o = zo_obj_malloc<zo_obj_str_t>(type);
    o->len = len;
    // The hash is stored at once, so later comparisons in zo_obj_str_equal can tell most different
    // values apart without reading their text.
    o->hash = qstr_compute_hash(copy, len);
    o->data = copy;
    return ZO_OBJ_FROM_PTR(o);
}

zo_obj_t zo_obj_new_str_of_type(const zo_obj_type_t *type, const byte *data, size_t len) {
    // A str that is already interned is returned as its qstr, which saves the allocation. The text
    // is only looked up, not added: a new text becomes an ordinary object. The caller vouches for
    // valid UTF-8, as nothing is checked here.
    if (type == &zo_type_str) {
        qstr q = qstr_find_strn(reinterpret_cast<const char *>(data), len);
        if (q != ZO_QSTRnull) {
            return ZO_OBJ_NEW_QSTR(q);
        }
    } else if (len == 0 && type == &zo_type_bytes) {
        return zo_const_empty_bytes;
    }
    return zo_obj_new_str_copy(type, data, len);
}

zo_obj_t zo_obj_new_str(const char *data, size_t len) {
    // For text of unknown origin: invalid UTF-8 raises UnicodeError before any object exists. Code
    // that already knows its text is valid can go straight to zo_obj_new_str_of_type and spare the
    // scan.
    if (!utf8_check(reinterpret_cast<const byte *>(data), len)) {
        zo_raise_msg(&zo_type_UnicodeError, ZO_ERROR_TEXT_NULL);
    }
    return zo_obj_new_str_of_type(&zo_type_str, reinterpret_cast<const byte *>(data), len);
}

zo_obj_t zo_obj_new_str_via_qstr(const char *data, size_t len) {
    // Unlike the other constructors this one interns the text when it is new, so the result is a
    // qstr in every case. It makes no UTF-8 check of its own.
    return ZO_OBJ_NEW_QSTR(qstr_from_strn(data, len));
}

zo_obj_t zo_obj_new_str_from_cstr(const char *str) { return zo_obj_new_str(str, strlen(str)); }

zo_obj_t zo_obj_new_bytes(const byte *data, size_t len) {
    return zo_obj_new_str_of_type(&zo_type_bytes, data, len);
}

zo_obj_t zo_obj_new_bytes_of_zeros(size_t len) {
    vstr_t vstr;
    // The length is set first and the contents are undefined until the memset, so the two lines
    // belong together. A length of 0 ends as the shared empty bytes object.
    vstr_init_len(&vstr, len);
    memset(vstr.buf, 0, len);
    return zo_obj_new_bytes_from_vstr(&vstr);
}

// Turns a finished buffer into a value without copying it where that is possible. The order is:
// look for an existing value and drop the buffer, copy if the buffer is not ours to keep,
// otherwise take it over. UTF-8 is not checked here.
zo_obj_t zo_obj_new_str_type_from_vstr(const zo_obj_type_t *type, vstr_t *vstr) {
    const byte *data = reinterpret_cast<const byte *>(vstr->buf);
    const size_t hash = qstr_compute_hash(data, vstr->len); // once, for the lookup and the object
    if (type == &zo_type_str) {
        qstr q = qstr_find_strn_hashed(vstr->buf, vstr->len, hash);
        if (q != ZO_QSTRnull) {
            vstr_clear(vstr);
            return ZO_OBJ_NEW_QSTR(q);
        }
    } else if (vstr->len == 0 && type == &zo_type_bytes) {
        vstr_clear(vstr);
        return zo_const_empty_bytes;
    }
    // A fixed buffer belongs to whoever set up the vstr and may be gone when that function
    // returns, so its text is copied and the vstr is left as it was.
    if (vstr->fixed_buf) {
        return zo_obj_new_str_copy(type, data, vstr->len); // a caller's buffer cannot be taken
    }
    // Take the buffer over, trimmed to the text and its NUL.
    byte *buf = m_renew(reinterpret_cast<byte *>(vstr->buf), zo_size_add(vstr->len, 1));
    buf[vstr->len] = 0;
    vstr->buf = nullptr; // the object owns it now; a vstr_clear by the caller is harmless
    vstr->alloc = 0;
    zo_obj_str_t *o = zo_obj_malloc<zo_obj_str_t>(type);
    o->len = vstr->len;
    o->hash = hash;
    o->data = buf;
    // The length is cleared last because the lines above still read it. The vstr is then empty and
    // no longer refers to the buffer.
    vstr->len = 0;
    return ZO_OBJ_FROM_PTR(o);
}

zo_obj_t zo_obj_new_str_from_vstr(vstr_t *vstr) {
    // The checked way from a buffer to a str, for text that came from printing or from user data.
    // On failure the exception leaves before the vstr is handed over.
    if (!utf8_check(reinterpret_cast<const byte *>(vstr->buf), vstr->len)) {
        zo_raise_msg(&zo_type_UnicodeError, ZO_ERROR_TEXT_NULL);
    }
    return zo_obj_new_str_type_from_vstr(&zo_type_str, vstr);
}

// The unchecked counterpart of zo_obj_new_str_from_vstr: use it only when the text was put
// together from valid pieces, since nothing later would notice a broken sequence.
zo_obj_t zo_obj_new_str_from_utf8_vstr(vstr_t *vstr) { return zo_obj_new_str_type_from_vstr(&zo_type_str, vstr); }

zo_obj_t zo_obj_new_bytes_from_vstr(vstr_t *vstr) { return zo_obj_new_str_type_from_vstr(&zo_type_bytes, vstr); }

// A new object of type sharing data (str <-> bytes conversion): nothing is copied.
static zo_obj_t new_sharing(const zo_obj_type_t *type, const byte *data, size_t len) {
    // The object keeps the pointer it is given, so the data must never change and must already end
    // in a NUL. That holds for str and bytes values, which is why only decode_to_str and
    // encode_to_bytes call this.
    zo_obj_str_t *o = zo_obj_malloc<zo_obj_str_t>(type);
    o->len = len;
    o->hash = qstr_compute_hash(data, len);
    o->data = data;
    return ZO_OBJ_FROM_PTR(o);
}

// bytes -> str: checked UTF-8; the data is shared unless it belongs to a mutable object.
static zo_obj_t decode_to_str(zo_obj_t obj) {
    size_t len;
    const byte *data = self_data(obj, &len);
    // The check must be made before the data is shared: a str that points at invalid bytes would
    // mislead the code that steps through it by code points.
    if (!utf8_check(data, len)) {
        zo_raise_msg(&zo_type_UnicodeError, ZO_ERROR_TEXT_NULL);
    }
    // An interned text is preferred to a new object even though sharing would copy nothing, as
    // that saves the object itself too.
    if (zo_obj_is_type(obj, &zo_type_bytes)) {
        qstr q = qstr_find_strn(reinterpret_cast<const char *>(data), len);
        return q != ZO_QSTRnull ? ZO_OBJ_NEW_QSTR(q) : new_sharing(&zo_type_str, data, len);
    }
    return zo_obj_new_str_of_type(&zo_type_str, data, len); // a bytearray may change later: copy
}

// str -> bytes, sharing the data.
static zo_obj_t encode_to_bytes(zo_obj_t str) {
    size_t len;
    const byte *data = zo_str_data_len(str, &len);
    // No check is needed in this direction, since any text is valid bytes. Empty text gets the
    // shared empty object instead of a new one.
    if (len == 0) {
        return zo_const_empty_bytes;
    }
    return new_sharing(&zo_type_bytes, data, len);
}

// ---- Reading str and bytes values ----

const char *zo_obj_str_get_data(zo_obj_t self_in, size_t *len) {
    // Accepts bytes as well as str, and hands out a pointer into the value itself. The caller must
    // not write through it or free it.
    if (!zo_obj_is_str_or_bytes(self_in)) {
        bad_implicit_conversion(self_in, &zo_type_str);
    }
    return reinterpret_cast<const char *>(zo_str_data_len(self_in, len));
}

const char *zo_obj_str_get_str(zo_obj_t self_in) {
    size_t len;
    return zo_obj_str_get_data(self_in, &len); // every str and bytes keeps a NUL after its data
}

qstr zo_obj_str_get_qstr(zo_obj_t self_in) {
    // An interned str already carries its qstr. Any other str is interned here, which costs a
    // lookup and may add the text to the table. A bytes value is refused, although
    // zo_obj_str_get_data would accept it.
    if (zo_obj_is_qstr(self_in)) {
        return ZO_OBJ_QSTR_VALUE(self_in);
    }
    if (zo_obj_is_type(self_in, &zo_type_str)) {
        const zo_obj_str_t *s = ZO_OBJ_TO_PTR<zo_obj_str_t>(self_in);
        return qstr_from_strn(reinterpret_cast<const char *>(s->data), s->len);
    }
    bad_implicit_conversion(self_in, &zo_type_str);
}

qstr zo_obj_str_intern_checked(zo_obj_t obj) {
    if (!zo_obj_is_str(obj)) {
        bad_implicit_conversion(obj, &zo_type_str);
    }
    // The kind has been checked above, so the TypeError inside zo_obj_str_get_qstr cannot be
    // raised from here.
    return zo_obj_str_get_qstr(obj);
}

size_t zo_obj_str_get_hash(zo_obj_t self_in) {
    if (zo_obj_is_qstr(self_in)) {
        return qstr_hash(ZO_OBJ_QSTR_VALUE(self_in));
    }
    zo_obj_str_t *s = ZO_OBJ_TO_PTR<zo_obj_str_t>(self_in);
    // Zero means that no hash has been stored. A text whose real hash is 0 still works: it is
    // merely computed again on each call.
    if (s->hash != 0) {
        return s->hash;
    }
    size_t h = qstr_compute_hash(s->data, s->len);
    if (gc_ptr_on_heap(s)) {
        s->hash = h; // constant objects in flash stay as they are
    }
    return h;
}

// Both arguments must be str or bytes values, as anything that is not a qstr is read as a
// zo_obj_str_t without a test. The cheap tests come first: same qstr, then hashes, then length,
// and only then the bytes.
bool zo_obj_str_equal(zo_obj_t s1, zo_obj_t s2) {
    if (zo_obj_is_qstr(s1) && zo_obj_is_qstr(s2)) {
        return s1 == s2; // two qstrs are equal exactly when they are the same qstr
    }
    size_t h1 = zo_obj_is_qstr(s1) ? qstr_hash(ZO_OBJ_QSTR_VALUE(s1)) : ZO_OBJ_TO_PTR<zo_obj_str_t>(s1)->hash;
    size_t h2 = zo_obj_is_qstr(s2) ? qstr_hash(ZO_OBJ_QSTR_VALUE(s2)) : ZO_OBJ_TO_PTR<zo_obj_str_t>(s2)->hash;
    // Different hashes prove that the texts differ, but only when both are known, as 0 means not
    // computed. Equal hashes prove nothing, so the bytes are still compared below.
    if (h1 != 0 && h2 != 0 && h1 != h2) {
        return false;
    }
    size_t l1, l2;
    const byte *d1 = zo_str_data_len(s1, &l1);
    const byte *d2 = zo_str_data_len(s2, &l2);
    return l1 == l2 && memcmp(d1, d2, l1) == 0;
}

// ---- Printing ----

// Code points repr shows as an escape although they are not control characters: the
// non-breaking and soft hyphen, the zero-width and direction marks, the line and paragraph
// separators, and the two non-characters.
static bool repr_needs_hex_escape(unichar c) { return c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD; }
// These code points are above 0xFF, so they have to be written with four hex digits. Together with
// repr_needs_hex_escape this decides which characters of a str repr does not show as themselves.
static bool repr_needs_u_escape(unichar c) {
    return (c >= 0x2000 && c <= 0x200F) || c == 0x2028 || c == 0x2029 || c == 0xFFFF;
}

void zo_str_print_quoted(const zo_print_t *print, const byte *data, size_t len, bool is_bytes) {
    // Double quotes only when that avoids escaping a single quote.
    // (an empty bytearray has no storage at all: data may be null when len is 0)
    const bool has_dq = len != 0 && memchr(data, '"', len) != nullptr;
    // So it's is written "it's" without any escape, while a text holding both kinds of quote is
    // put in single quotes and has its single quotes escaped.
    const char quote = !has_dq && len != 0 && memchr(data, '\'', len) != nullptr ? '"' : '\'';
    print->print_strn(print->data, &quote, 1);
    const byte *top = data + len;
    // Text that needs no escape is not written at once: it collects between run and p and goes out
    // in one call when an escape or the end is reached. For ab, newline, cd there are three
    // writes: ab, the escape, cd.
    const byte *run = data; // start of bytes not yet written that need no escape
    for (const byte *p = data; p < top;) {
        const byte *next = p + 1;
        unichar c = *p;
        // A str is read by code points and bytes by single bytes. For a str the data must be valid
        // UTF-8, because the length of each step is taken from the sequence itself.
        if (!is_bytes && UTF8_IS_NONASCII(*p)) {
            c = utf8_get_char(p);
            next = utf8_next_char(p);
        }
        // For bytes everything outside printable ASCII is escaped, as it need not be text. For a
        // str, characters above 0xFF are shown as they are, apart from the ranges in the two
        // helpers and 0x1FFFF.
        const bool plain = !(c == static_cast<unichar>(quote) || c == '\\' ||
                             (is_bytes ? (c < 0x20 || c >= 0x7F)
                                       : (repr_needs_hex_escape(c) || repr_needs_u_escape(c) || c == 0x1FFFF)));
        if (plain) {
            p = next;
            continue;
        }
        if (p > run) {
            print->print_strn(print->data, reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
        }
        if (c == static_cast<unichar>(quote) || c == '\\') {
            zo_printf(print, "\\%c", static_cast<int>(c));
        } else if (c == '\n') {
            zo_print_str(print, "\\n");
        } else if (c == '\r') {
            zo_print_str(print, "\\r");
        } else if (c == '\t') {
            zo_print_str(print, "\\t");
        } else if (c < 0x100) {
            zo_printf(print, "\\x%02x", static_cast<unsigned>(c));
        } else if (c < 0x10000) {
            zo_printf(print, "\\u%04x", static_cast<unsigned>(c));
        } else {
            zo_printf(print, "\\U%08x", static_cast<unsigned>(c));
        }
        // Both pointers move past the character just escaped. If run stayed behind, the raw
        // character would be written again with the next stretch of plain text.
        p = next;
        run = next;
    }
    if (top > run) {
        print->print_strn(print->data, reinterpret_cast<const char *>(run), static_cast<size_t>(top - run));
    }
    print->print_strn(print->data, &quote, 1);
}

void zo_str_print_json(const zo_print_t *print, const byte *data, size_t len) {
    print->print_strn(print->data, "\"", 1);
    const byte *top = data + len;
    const byte *run = data;
    // JSON strings can be scanned byte by byte: the bytes of a longer UTF-8 sequence are all 0x80
    // or above, so none of them is mistaken for a quote, a backslash or a control character. They
    // are passed through unchanged.
    for (const byte *p = data; p < top; p++) {
        const byte b = *p;
        if (b >= 0x20 && b != '"' && b != '\\') {
            continue;
        }
        if (p > run) {
            print->print_strn(print->data, reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
        }
        if (b == '"' || b == '\\') {
            zo_printf(print, "\\%c", b);
        } else if (b == '\n') {
            zo_print_str(print, "\\n");
        } else if (b == '\r') {
            zo_print_str(print, "\\r");
        } else if (b == '\t') {
            zo_print_str(print, "\\t");
        } else {
            zo_printf(print, "\\u%04x", b);
        }
        run = p + 1;
    }
    if (top > run) {
        print->print_strn(print->data, reinterpret_cast<const char *>(run), static_cast<size_t>(top - run));
    }
    print->print_strn(print->data, "\"", 1);
}

// Prints both str and bytes; the kind decides between the bare text, the JSON form and the quoted
// form. A bytes value has no JSON form here and comes out as its quoted form with the b in front.
void zo_obj_str_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    size_t len;
    const byte *data = zo_str_data_len(self_in, &len);
    const bool is_bytes = zo_obj_is_type(self_in, &zo_type_bytes);
    // The flag for exception subclasses can be set on top of the kind. It is removed first, since
    // the comparisons below test for exact values.
    const int base_kind = kind & ~PRINT_EXC_SUBCLASS;
    // str(b) is the quoted form, as in Python: only raw printing writes a bytes value's bytes,
    // which need not be text.
    if (base_kind == PRINT_RAW || (base_kind == PRINT_STR && !is_bytes)) {
        if (len > 0) {
            print->print_strn(print->data, reinterpret_cast<const char *>(data), len);
        }
        return;
    }
    if (base_kind == PRINT_JSON && !is_bytes) {
        zo_str_print_json(print, data, len);
        return;
    }
    if (is_bytes) {
        print->print_strn(print->data, "b", 1);
    }
    zo_str_print_quoted(print, data, len, is_bytes);
}

// ---- Construction from Python: str(...) and bytes(...) ----

zo_obj_t zo_obj_str_make_new(const zo_obj_type_t *type_in, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    (void)type_in;
    if (n_kw != 0) {
        zo_arg_error_unimpl_kw();
    }
    zo_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return ZO_OBJ_NEW_QSTR(ZO_QSTR_);
    }
    if (n_args == 1) {
        // A str is returned as it is. Anything else is printed into a growing buffer, which starts
        // at 16 bytes and becomes the result.
        if (zo_obj_is_str(args[0])) {
            return args[0];
        }
        vstr_t vstr;
        zo_print_t print;
        vstr_init_print(&vstr, 16, &print);
        zo_obj_print_helper(&print, args[0], PRINT_STR);
        return zo_obj_new_str_from_vstr(&vstr); // checked: a str must never hold invalid text
    }
    // str(b, encoding[, errors]): decode a bytes-like object; the encoding is always UTF-8.
    if (zo_obj_is_str(args[0])) {
        // With two or three arguments the first must be bytes-like. The encoding and the error
        // mode are accepted but not looked at.
        zo_raise_TypeError(ZO_ERROR_TEXT("decoding str is not supported"));
    }
    return decode_to_str(args[0]);
}

// bytes(x) from an object that is neither str, bytes nor an integer.
static zo_obj_t bytes_from_object(zo_obj_t arg) {
    // Three ways are tried in order: the object's own __bytes__ method, then a readable buffer
    // copied in one go, then iteration over integers. The iteration comes last as it is the
    // slowest and can use the object up.
    zo_obj_t dest[2];
    zo_load_method_maybe(arg, ZO_QSTR___bytes__, dest);
    if (dest[0] != ZO_OBJ_NULL) {
        return zo_call_method_n_kw(0, 0, dest);
    }
    zo_buffer_info_t info;
    if (zo_get_buffer(arg, &info, ZO_BUFFER_READ)) {
        return zo_obj_new_bytes(static_cast<const byte *>(info.buf), info.len);
    }
    vstr_t vstr;
    zo_obj_t len_in = zo_obj_len_maybe(arg);
    // The length is only a guess for the first allocation; the iterator decides how many bytes
    // there are. An object without a length, such as a generator, starts with room for 16.
    vstr_init(&vstr, len_in != ZO_OBJ_NULL && zo_obj_is_small_int(len_in) ? ZO_OBJ_SMALL_INT_VALUE(len_in) : 16);
    zo_obj_iter_buf_t iter_buf;
    zo_obj_t iter = zo_getiter(arg, &iter_buf);
    for (zo_obj_t item; (item = zo_iternext(iter)) != ZO_OBJ_STOP_ITERATION;) {
        zo_int_t v = zo_obj_get_int(item);
        // The value is tested as a wide integer before the cast. Otherwise 256 would silently
        // become 0 and -1 would become 255.
        if (v < 0 || v > 255) {
            zo_raise_ValueError(ZO_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, static_cast<byte>(v));
    }
    return zo_obj_new_bytes_from_vstr(&vstr);
}

static zo_obj_t bytes_make_new(const zo_obj_type_t *type_in, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    (void)type_in;
    if (n_kw != 0) {
        zo_arg_error_unimpl_kw();
    }
    if (n_args == 0) {
        return zo_const_empty_bytes;
    }
    // Text must be handled before the general cases, because a str has a buffer as well and would
    // get past the rule that an encoding must be given. The encoding itself is not looked at,
    // since text is already stored as UTF-8.
    if (zo_obj_is_str(args[0])) {
        if (n_args < 2 || n_args > 3) {
            zo_raise_TypeError(ZO_ERROR_TEXT("string argument without an encoding"));
        }
        return encode_to_bytes(args[0]);
    }
    if (n_args > 1) {
        zo_raise_TypeError(ZO_ERROR_TEXT("wrong number of arguments"));
    }
    if (zo_obj_is_type(args[0], &zo_type_bytes)) {
        return args[0];
    }
    // The integer case comes before the buffer and the iteration: bytes(3) gives three zero bytes
    // and not the byte 3. A negative count is refused before the cast to an unsigned size would
    // turn it into a huge one.
    zo_int_t n;
    if (zo_obj_get_int_maybe(args[0], &n)) {
        if (n < 0) {
            zo_raise_msg(&zo_type_ValueError, ZO_ERROR_TEXT_NULL);
        }
        return zo_obj_new_bytes_of_zeros(static_cast<size_t>(n));
    }
    return bytes_from_object(args[0]);
}

// ---- Operators ----

static zo_obj_t concat(const zo_obj_type_t *type, const byte *a, size_t a_len, const byte *b, size_t b_len) {
    // The result has the kind of type and is built in a buffer of its exact size, which
    // vstr_to_kind then takes over for str and bytes. Joining two valid UTF-8 texts gives valid
    // text, so no check is needed.
    vstr_t vstr;
    vstr_init_len(&vstr, zo_size_add(a_len, b_len));
    memcpy(vstr.buf, a, a_len);
    memcpy(vstr.buf + a_len, b, b_len);
    return vstr_to_kind(type, &vstr);
}

static zo_obj_t repeat(const zo_obj_type_t *type, const byte *data, size_t len, zo_int_t times) {
    // A negative count counts as zero, as in Python. It must be caught here, since the cast to
    // size_t below would make it enormous.
    if (times <= 0 || len == 0) {
        return empty_of_kind(type);
    }
    // The byte size, not the count, is what must fit: a wrapped size is reported as SIZE_MAX,
    // which fails as a MemoryError.
    const size_t total = zo_size_mul(len, static_cast<size_t>(times));
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    // The offset moves by whole copies and total is a multiple of len, so the last copy ends
    // exactly at the end: "ab" times 3 writes at offsets 0, 2 and 4 of 6 bytes.
    for (size_t off = 0; off < total; off += len) {
        memcpy(vstr.buf + off, data, len);
    }
    return vstr_to_kind(type, &vstr);
}

// Declared ahead because the binary operator below is the one place that calls it, while the
// engine itself stands further down with the other formatting code.
static zo_obj_t str_modulo_format(zo_obj_t pattern, size_t n_args, const zo_obj_t *args, zo_obj_t dict);

zo_obj_t zo_obj_str_binary_op(zo_binary_op_t op, zo_obj_t lhs_in, zo_obj_t rhs_in) {
    // The kind of the left operand rules the whole operation and the kind of its result. Operators
    // that take a right operand of another kind are dealt with first; the rest share one check of
    // the right operand. ZO_OBJ_NULL is returned when the operation is not supported for the
    // operands.
    const zo_obj_type_t *type = zo_obj_get_type(lhs_in);
    size_t lhs_len;
    const byte *lhs = self_data(lhs_in, &lhs_len);

    if (op == ZO_BINARY_OP_MODULO || op == ZO_BINARY_OP_INPLACE_MODULO) {
        // A tuple on the right is spread into separate arguments. Anything else, a list too,
        // counts as one single argument.
        if (zo_obj_is_type(rhs_in, &zo_type_tuple)) {
            size_t n;
            zo_obj_t *items;
            zo_obj_tuple_get(rhs_in, &n, &items);
            return str_modulo_format(lhs_in, n, items, ZO_OBJ_NULL);
        }
        // A dict is passed twice: as the source for keys such as %(name)s, and as the one plain
        // argument, so that a bare %s prints the dict itself.
        zo_obj_t dict = zo_obj_is_dict_or_ordereddict(rhs_in) ? rhs_in : ZO_OBJ_NULL;
        return str_modulo_format(lhs_in, 1, &rhs_in, dict);
    }
    if (op == ZO_BINARY_OP_MULTIPLY || op == ZO_BINARY_OP_INPLACE_MULTIPLY || op == ZO_BINARY_OP_REVERSE_MULTIPLY) {
        zo_int_t times;
        if (!zo_obj_get_int_maybe(rhs_in, &times)) {
            return ZO_OBJ_NULL;
        }
        return repeat(type, lhs, lhs_len, times);
    }

    // Everything else needs an operand of the same kind.
    size_t rhs_len;
    const byte *rhs;
    if (is_str_type(type)) {
        if (!zo_obj_is_str(rhs_in)) {
            // A search for something of the wrong kind is an error that must be reported here. The
            // other operators return ZO_OBJ_NULL, so comparing a str with another kind does not
            // raise in this function.
            if (op == ZO_BINARY_OP_CONTAINS) {
                bad_implicit_conversion(rhs_in, &zo_type_str);
            }
            return ZO_OBJ_NULL;
        }
        rhs = zo_str_data_len(rhs_in, &rhs_len);
    } else {
        zo_buffer_info_t info;
        // A str has a buffer too, but bytes never mix with text.
        if (zo_obj_is_str(rhs_in) || !zo_get_buffer(rhs_in, &info, ZO_BUFFER_READ)) {
            if (op == ZO_BINARY_OP_CONTAINS) {
                if (zo_obj_is_int(rhs_in)) {
                    // a byte value: in CPython's sense, whether the byte occurs
                    zo_int_t v = zo_obj_get_int(rhs_in);
                    // The range is checked first because memchr looks at only the low byte of its
                    // argument: 353 would otherwise be found wherever byte 97 occurs.
                    if (v < 0 || v > 255) {
                        zo_raise_ValueError(ZO_ERROR_TEXT("bytes value out of range"));
                    }
                    return zo_obj_new_bool(memchr(lhs, static_cast<int>(v), lhs_len) != nullptr);
                }
                bad_implicit_conversion(rhs_in, &zo_type_bytes);
            }
            return ZO_OBJ_NULL;
        }
        rhs = static_cast<const byte *>(info.buf);
        rhs_len = info.len;
    }

    switch (op) {
        case ZO_BINARY_OP_ADD:
        case ZO_BINARY_OP_INPLACE_ADD:
            // When one side is empty an immutable operand can serve as the result, which saves a
            // copy. A bytearray result must be a new object, so it never takes these shortcuts.
            if (rhs_len == 0 && type != &zo_type_bytearray) {
                return lhs_in;
            }
            // The right operand can be returned only if it has exactly the left one's type. An
            // empty bytes value plus a bytearray must give bytes, so that case goes on to concat.
            if (lhs_len == 0 && zo_obj_get_type(rhs_in) == type && type != &zo_type_bytearray) {
                return rhs_in;
            }
            return concat(type, lhs, lhs_len, rhs, rhs_len);
        case ZO_BINARY_OP_CONTAINS:
            return zo_obj_new_bool(find_subbytes(lhs, lhs_len, rhs, rhs_len, false) != nullptr);
        case ZO_BINARY_OP_EQUAL:
        case ZO_BINARY_OP_NOT_EQUAL: {
            bool eq = is_str_type(type) ? zo_obj_str_equal(lhs_in, rhs_in)
                                        : (lhs_len == rhs_len && memcmp(lhs, rhs, lhs_len) == 0);
            // One comparison serves both operators: the result is true when the finding agrees
            // with the question. For equal values under != this reads true == false, which gives
            // false.
            return zo_obj_new_bool(eq == (op == ZO_BINARY_OP_EQUAL));
        }
        case ZO_BINARY_OP_LESS:
        case ZO_BINARY_OP_LESS_EQUAL:
        case ZO_BINARY_OP_MORE:
        case ZO_BINARY_OP_MORE_EQUAL: {
            // The common part is compared bytewise and the length breaks a tie, so "ab" sorts
            // before "abc". UTF-8 keeps the order of the code points, so this is the right order
            // for a str too.
            const size_t common = lhs_len < rhs_len ? lhs_len : rhs_len;
            int c = common > 0 ? memcmp(lhs, rhs, common) : 0;
            if (c == 0) {
                c = lhs_len < rhs_len ? -1 : (lhs_len > rhs_len ? 1 : 0);
            }
            bool r = op == ZO_BINARY_OP_LESS         ? c < 0
                     : op == ZO_BINARY_OP_LESS_EQUAL ? c <= 0
                     : op == ZO_BINARY_OP_MORE       ? c > 0
                                                     : c >= 0;
            return zo_obj_new_bool(r);
        }
        default:
            return ZO_OBJ_NULL;
    }
}

// str and bytes share these operations except for the length: "é" has length 1 as a str and 2 as
// bytes. The flag selects which of the two is counted; truth depends only on whether there are
// bytes at all.
static zo_obj_t str_unary_op_common(zo_unary_op_t op, zo_obj_t self_in, bool count_code_points) {
    size_t len;
    const byte *data = zo_str_data_len(self_in, &len);
    switch (op) {
        case ZO_UNARY_OP_BOOL:
            return zo_obj_new_bool(len != 0);
        case ZO_UNARY_OP_LEN:
            return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(count_code_points ? utf8_charlen(data, len) : len));
        case ZO_UNARY_OP_HASH:
            return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(zo_obj_str_get_hash(self_in)));
        default:
            return ZO_OBJ_NULL;
    }
}

zo_obj_t zo_obj_str_unary_op(zo_unary_op_t op, zo_obj_t self_in) { return str_unary_op_common(op, self_in, true); }
static zo_obj_t bytes_unary_op(zo_unary_op_t op, zo_obj_t self_in) { return str_unary_op_common(op, self_in, false); }

int zo_obj_str_get_buffer(zo_obj_t self_in, zo_buffer_info_t *bufinfo, zo_uint_t flags) {
    // A non-zero result tells the caller that no buffer is available. Since requests to write are
    // turned away here, the const_cast below does not open the text to changes.
    if (flags & ZO_BUFFER_WRITE) {
        return 1; // immutable
    }
    size_t len;
    bufinfo->buf = const_cast<byte *>(zo_str_data_len(self_in, &len));
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

// ---- Subscripts and iteration of bytes ----

static zo_obj_t bytes_subscr(zo_obj_t self_in, zo_obj_t index, zo_obj_t value) {
    // The sentinel as value means that the element is being read. Any other value stands for a
    // store or a delete, which bytes do not support.
    if (value != ZO_OBJ_SENTINEL) {
        return ZO_OBJ_NULL; // immutable
    }
    size_t len;
    const byte *data = zo_str_data_len(self_in, &len);
    // A slice gives a new bytes object holding a copy, while a single index gives an integer and
    // not a bytes value of length one.
    if (zo_obj_is_type(index, &zo_type_slice)) {
        const byte *start, *stop;
        zo_str_slice_range(&zo_type_bytes, data, len, index, &start, &stop);
        return zo_obj_new_bytes(start, static_cast<size_t>(stop - start));
    }
    size_t i = zo_get_index(&zo_type_bytes, len, index, false);
    return ZO_OBJ_NEW_SMALL_INT(data[i]);
}

struct bytes_it_t {
    // base must stay the first member, because the iterator is passed around as a plain object and
    // its type is read from there.
    zo_obj_base_t base;
    // Keeping the object rather than a pointer to its data means the iterator refers to the value
    // itself; the data is looked up again at every step.
    zo_obj_t bytes;
    size_t cur;
};
static_assert(sizeof(bytes_it_t) <= sizeof(zo_obj_iter_buf_t), "the iterator fits the caller's buffer");

static zo_obj_t bytes_it_iternext(zo_obj_t self_in) {
    bytes_it_t *it = ZO_OBJ_TO_PTR<bytes_it_t>(self_in);
    size_t len;
    const byte *data = zo_str_data_len(it->bytes, &len);
    // Once the end is reached cur no longer moves, so further calls keep answering that the
    // iteration is over.
    if (it->cur >= len) {
        return ZO_OBJ_STOP_ITERATION;
    }
    return ZO_OBJ_NEW_SMALL_INT(data[it->cur++]);
}

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_bytes_iterator, ZO_QSTR_iterator, ZO_TYPE_FLAG_ITER_NEXT, iter, bytes_it_iternext);

static zo_obj_t bytes_getiter(zo_obj_t self_in, zo_obj_iter_buf_t *iter_buf) {
    // A loop that lends its own buffer gets an iterator without a heap allocation. That iterator
    // lives only as long as the buffer; without one it is allocated.
    bytes_it_t *it = iter_buf != nullptr ? reinterpret_cast<bytes_it_t *>(iter_buf)
                                         : zo_obj_malloc<bytes_it_t>(&zo_type_bytes_iterator);
    // The type has to be set here for the lent buffer, which arrives without one. The allocated
    // object has it already, so for that case the line changes nothing.
    it->base.type = &zo_type_bytes_iterator;
    it->bytes = self_in;
    it->cur = 0;
    return ZO_OBJ_FROM_PTR(it);
}

// ---- Methods: searching ----

enum find_kind_t : uint8_t { FIND_FORWARD, FIND_REVERSE };

// The one search behind find, rfind, index and rindex. The search runs on bytes within the
// optional range, and the hit is turned into an index counted from the start of the whole text,
// not from start.
static zo_obj_t str_finder(size_t n_args, const zo_obj_t *args, find_kind_t kind, bool is_index) {
    const zo_obj_type_t *type = zo_obj_get_type(args[0]);
    size_t len, needle_len;
    const byte *data = self_data(args[0], &len);
    const byte *needle = arg_data(type, args[1], &needle_len);
    const byte *start, *end;
    const bool in_text = optional_range(type, data, len, n_args, args, 2, &start, &end);
    const byte *hit = nullptr;
    // Both conditions are needed: start may lie behind the text, and end may lie before start. In
    // the second case the length below would wrap around to a huge number.
    if (in_text && end >= start) {
        hit = find_subbytes(start, static_cast<size_t>(end - start), needle, needle_len, kind == FIND_REVERSE);
    }
    if (hit == nullptr) {
        // This is the one difference between the two pairs: index and rindex raise, find and rfind
        // return -1.
        if (is_index) {
            zo_raise_ValueError(ZO_ERROR_TEXT("substring not found"));
        }
        return ZO_OBJ_NEW_SMALL_INT(-1);
    }
    return index_result(type, data, hit);
}

static zo_obj_t str_find(size_t n_args, const zo_obj_t *args) { return str_finder(n_args, args, FIND_FORWARD, false); }
static zo_obj_t str_rfind(size_t n_args, const zo_obj_t *args) { return str_finder(n_args, args, FIND_REVERSE, false); }
static zo_obj_t str_index(size_t n_args, const zo_obj_t *args) { return str_finder(n_args, args, FIND_FORWARD, true); }
static zo_obj_t str_rindex(size_t n_args, const zo_obj_t *args) { return str_finder(n_args, args, FIND_REVERSE, true); }

static zo_obj_t str_count(size_t n_args, const zo_obj_t *args) {
    const zo_obj_type_t *type = zo_obj_get_type(args[0]);
    size_t len, needle_len;
    const byte *data = self_data(args[0], &len);
    const byte *needle = arg_data(type, args[1], &needle_len);
    const byte *start, *end;
    // A range that is turned around or starts behind the text holds nothing, not even an empty
    // needle, so the answer is 0 and not 1.
    if (!optional_range(type, data, len, n_args, args, 2, &start, &end) || end < start) {
        return ZO_OBJ_NEW_SMALL_INT(0);
    }
    const size_t range = static_cast<size_t>(end - start);
    // So "abc" holds four empty strings. The case also has to be split off because the loop below
    // moves on by the needle's length and would never end with 0.
    if (needle_len == 0) {
        // an empty needle occurs before every character and at the end
        const size_t chars = is_str_type(type) ? utf8_charlen(start, range) : range;
        return zo_obj_new_int_from_uint(chars + 1);
    }
    size_t n = 0;
    // After a hit the search goes on behind it, so matches do not overlap: "aaaa" holds "aa"
    // twice, at 0 and 2. The loop ends when the search returns null.
    for (const byte *p = start; (p = find_subbytes(p, static_cast<size_t>(end - p), needle, needle_len, false));) {
        n++;
        p += needle_len;
    }
    return zo_obj_new_int_from_uint(n);
}

// startswith/endswith: the affix may also be a tuple of affixes.
static zo_obj_t str_affix_test(size_t n_args, const zo_obj_t *args, bool at_end) {
    const zo_obj_type_t *type = zo_obj_get_type(args[0]);
    size_t len;
    const byte *data = self_data(args[0], &len);
    const byte *start, *end;
    if (!optional_range(type, data, len, n_args, args, 2, &start, &end)) {
        return zo_const_false;
    }
    size_t n_affixes = 1;
    // The cast only makes the pointer fit the output parameter of zo_obj_tuple_get. A single affix
    // is treated as a list of one, and neither form is written to.
    zo_obj_t *affixes = const_cast<zo_obj_t *>(&args[1]);
    if (zo_obj_is_type(args[1], &zo_type_tuple)) {
        zo_obj_tuple_get(args[1], &n_affixes, &affixes);
    }
    for (size_t i = 0; i < n_affixes; i++) {
        size_t affix_len;
        // Affixes are looked at in order and the first match ends the loop, so an affix of the
        // wrong kind raises only if it is reached. An empty tuple gives false.
        const byte *affix = arg_data(type, affixes[i], &affix_len);
        // The length is tested before at is computed; a longer affix would put it in front of
        // start. The type of the affix has been checked by then even if the range is empty.
        if (end < start || affix_len > static_cast<size_t>(end - start)) {
            continue;
        }
        const byte *at = at_end ? end - affix_len : start;
        if (memcmp(at, affix, affix_len) == 0) {
            return zo_const_true;
        }
    }
    return zo_const_false;
}

static zo_obj_t str_startswith(size_t n_args, const zo_obj_t *args) { return str_affix_test(n_args, args, false); }
static zo_obj_t str_endswith(size_t n_args, const zo_obj_t *args) { return str_affix_test(n_args, args, true); }

// ---- Methods: splitting and joining ----

static zo_obj_t str_join(size_t n_args, const zo_obj_t *args) {
    (void)n_args;
    // The separator decides the kind of the result. The items are gone through twice, first to
    // check them and add up the size, then to copy, so the result is allocated once.
    const zo_obj_type_t *type = zo_obj_get_type(args[0]);
    size_t sep_len;
    const byte *sep = self_data(args[0], &sep_len);

    zo_obj_t seq = args[1];
    // An iterator can be run through only once, but the items are needed twice, so they are kept
    // in a list. A list or tuple is used directly.
    if (!zo_obj_is_type(seq, &zo_type_list) && !zo_obj_is_type(seq, &zo_type_tuple)) {
        // any other iterable is collected into a list first
        zo_obj_t list = zo_obj_new_list(0, nullptr);
        zo_obj_iter_buf_t iter_buf;
        zo_obj_t iter = zo_getiter(seq, &iter_buf);
        for (zo_obj_t item; (item = zo_iternext(iter)) != ZO_OBJ_STOP_ITERATION;) {
            zo_obj_list_append(list, item);
        }
        seq = list;
    }
    size_t n;
    zo_obj_t *items;
    zo_obj_get_array(seq, &n, &items);

    const bool want_str = is_str_type(type);
    // There is one separator fewer than items. The test for n keeps n - 1 from wrapping for an
    // empty sequence. For "-" with "a", "bc", "d" the total is 2 + 1 + 2 + 1 = 6.
    size_t total = n > 0 ? zo_size_mul(n - 1, sep_len) : 0;
    for (size_t i = 0; i < n; i++) {
        const bool ok = want_str ? zo_obj_is_str(items[i])
                                 : (zo_obj_is_type(items[i], &zo_type_bytes) || zo_obj_is_type(items[i], &zo_type_bytearray));
        if (!ok) {
            zo_raise_TypeError(ZO_ERROR_TEXT("join expects a list of str/bytes objects consistent with self object"));
        }
        size_t l;
        self_data(items[i], &l);
        total = zo_size_add(total, l);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, total); // an overflowed total is SIZE_MAX: MemoryError
    // out moves through the buffer by exactly the lengths added up before, so it ends at total.
    // Empty items are skipped, because an empty bytearray may have no storage to copy from.
    char *out = vstr.buf;
    for (size_t i = 0; i < n; i++) {
        if (i > 0 && sep_len > 0) {
            memcpy(out, sep, sep_len);
            out += sep_len;
        }
        size_t l;
        const byte *d = self_data(items[i], &l);
        if (l > 0) {
            memcpy(out, d, l);
            out += l;
        }
    }
    return vstr_to_kind(type, &vstr);
}

// The piece is copied, so it does not depend on the text it came from. For a str both ends must
// lie on code point boundaries, as the new value is not checked.
static void append_piece(zo_obj_t list, const zo_obj_type_t *type, const byte *start, const byte *end) {
    zo_obj_list_append(list, new_of_kind(type, start, static_cast<size_t>(end - start)));
}

static bool is_ascii_space(byte b) { return unichar_isspace(b); }

static const zo_arg_t split_allowed_args[] = {
    {ZO_QSTR_sep, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
    {ZO_QSTR_maxsplit, ZO_ARG_INT, {.u_int = -1}},
};

// Parses (self, sep=None, maxsplit=-1) of split and rsplit.
static void split_args(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args, zo_obj_t *sep, zo_int_t *maxsplit) {
    // args[0] is self, so parsing starts one further on. A negative maxsplit, which is the
    // default, means that there is no limit.
    zo_arg_val_t vals[ZO_ARRAY_SIZE(split_allowed_args)];
    zo_arg_parse_all(n_args - 1, args + 1, kw_args, ZO_ARRAY_SIZE(split_allowed_args), split_allowed_args, vals);
    *sep = vals[0].u_obj;
    *maxsplit = vals[1].u_int;
}

// Without a separator, runs of white space divide the text and there may be no piece at all; with
// one, each occurrence divides it and there is at least one piece. An empty str gives an empty
// list in the first case and a list with one empty str in the second.
static zo_obj_t str_split(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    const zo_obj_type_t *type = zo_obj_get_type(args[0]);
    zo_obj_t sep_in;
    zo_int_t maxsplit;
    split_args(n_args, args, kw_args, &sep_in, &maxsplit);
    size_t len;
    const byte *p = self_data(args[0], &len);
    const byte *top = p + len;
    zo_obj_t list = zo_obj_new_list(0, nullptr);

    if (sep_in == zo_const_none) {
        // runs of white space separate; none at either end makes an empty piece
        for (zo_int_t splits = 0;; splits++) {
            // White space in front of a piece is skipped before anything else, so text that ends
            // in white space stops at the test below without an empty last piece.
            while (p < top && is_ascii_space(*p)) {
                p++;
            }
            if (p == top) {
                break;
            }
            // When the limit is reached the rest is taken whole, white space at its end included:
            // " a b c " with maxsplit 1 gives "a" and "b c ".
            if (maxsplit >= 0 && splits == maxsplit) {
                append_piece(list, type, p, top);
                break;
            }
            const byte *q = p;
            while (q < top && !is_ascii_space(*q)) {
                q++;
            }
            append_piece(list, type, p, q);
            p = q;
        }
        return list;
    }

    size_t sep_len;
    const byte *sep = arg_data(type, sep_in, &sep_len);
    // An empty separator would be found at once without moving p on, so the loop below would never
    // end.
    if (sep_len == 0) {
        zo_raise_ValueError(ZO_ERROR_TEXT("empty separator"));
    }
    // Neighbouring separators give empty pieces: "a,,b" splits into "a", "" and "b". With maxsplit
    // 0 the loop does not run and the whole text is the one piece.
    for (zo_int_t splits = 0; maxsplit < 0 || splits < maxsplit; splits++) {
        const byte *hit = find_subbytes(p, static_cast<size_t>(top - p), sep, sep_len, false);
        if (hit == nullptr) {
            break;
        }
        append_piece(list, type, p, hit);
        p = hit + sep_len;
    }
    // What remains after the last separator is always added, even if it is empty, so there is one
    // piece more than there were splits.
    append_piece(list, type, p, top);
    return list;
}

static zo_obj_t str_rsplit(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    const zo_obj_type_t *type = zo_obj_get_type(args[0]);
    zo_obj_t sep_in;
    zo_int_t maxsplit;
    split_args(n_args, args, kw_args, &sep_in, &maxsplit);
    // Without a limit the direction makes no difference to a separator of one character or to
    // white space, so the work is left to str_split, which parses the same arguments again.
    if (maxsplit < 0) {
        return str_split(n_args, args, kw_args);
    }
    if (sep_in == zo_const_none) {
        zo_raise_NotImplementedError(ZO_ERROR_TEXT("rsplit(None,n)"));
    }
    size_t len, sep_len;
    const byte *data = self_data(args[0], &len);
    const byte *sep = arg_data(type, sep_in, &sep_len);
    if (sep_len == 0) {
        zo_raise_ValueError(ZO_ERROR_TEXT("empty separator"));
    }
    // Pieces are found from the right and put in order at the end.
    zo_obj_t list = zo_obj_new_list(0, nullptr);
    const byte *top = data + len;
    // top moves left to each separator found, so only the text before it is searched next. "a,b,c"
    // with maxsplit 1 gives "c" first, then the rest "a,b", and the list is turned round below.
    for (zo_int_t splits = 0; splits < maxsplit; splits++) {
        const byte *hit = find_subbytes(data, static_cast<size_t>(top - data), sep, sep_len, true);
        if (hit == nullptr) {
            break;
        }
        append_piece(list, type, hit + sep_len, top);
        top = hit;
    }
    append_piece(list, type, data, top);
    size_t n;
    zo_obj_t *items;
    // items points at the list's own storage, so swapping the entries changes the list itself.
    // Nothing may be appended between this call and the loop, as that could move the storage.
    zo_obj_list_get(list, &n, &items);
    for (size_t i = 0; i < n / 2; i++) {
        zo_obj_t t = items[i];
        items[i] = items[n - 1 - i];
        items[n - 1 - i] = t;
    }
    return list;
}

static const zo_arg_t splitlines_allowed_args[] = {
    {ZO_QSTR_keepends, ZO_ARG_BOOL, {.u_bool = false}},
};

static zo_obj_t str_splitlines(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    zo_arg_val_t vals[ZO_ARRAY_SIZE(splitlines_allowed_args)];
    zo_arg_parse_all(n_args - 1, args + 1, kw_args, ZO_ARRAY_SIZE(splitlines_allowed_args), splitlines_allowed_args,
                     vals);
    const bool keepends = vals[0].u_bool;
    const zo_obj_type_t *type = zo_obj_get_type(args[0]);
    size_t len;
    const byte *p = self_data(args[0], &len);
    const byte *top = p + len;
    zo_obj_t list = zo_obj_new_list(0, nullptr);
    // The loop ends as soon as the text is used up, so a line end at the very end adds no empty
    // line: "a\n" gives one piece. Empty lines in between are kept.
    while (p < top) {
        const byte *q = p;
        while (q < top && *q != '\n' && *q != '\r') {
            q++;
        }
        // The last line has no line end, so it is added as it is, with or without keepends.
        if (q == top) {
            append_piece(list, type, p, top);
            break;
        }
        // A carriage return followed by a newline counts as one line end; read as two it would
        // produce an extra empty line. The test for top keeps the look ahead inside the text.
        const byte *eol_end = (*q == '\r' && q + 1 < top && q[1] == '\n') ? q + 2 : q + 1;
        append_piece(list, type, p, keepends ? eol_end : q);
        p = eol_end;
    }
    return list;
}

// The result has three parts in every case. For "a=b=c" and "=" partition gives "a", "=", "b=c",
// and rpartition gives "a=b", "=", "c".
static zo_obj_t str_partitioner(zo_obj_t self_in, zo_obj_t sep_in, bool reverse) {
    const zo_obj_type_t *type = zo_obj_get_type(self_in);
    size_t len, sep_len;
    const byte *data = self_data(self_in, &len);
    const byte *sep = arg_data(type, sep_in, &sep_len);
    if (sep_len == 0) {
        zo_raise_ValueError(ZO_ERROR_TEXT("empty separator"));
    }
    zo_obj_t parts[3];
    const byte *hit = find_subbytes(data, len, sep, sep_len, reverse);
    if (hit == nullptr) {
        // When the separator is missing the whole text goes to the side where the search began:
        // first for partition, last for rpartition. The other two parts are empty.
        zo_obj_t whole = self_or_copy(self_in, type, data, len);
        parts[0] = reverse ? empty_of_kind(type) : whole;
        parts[1] = empty_of_kind(type);
        parts[2] = reverse ? whole : empty_of_kind(type);
    } else {
        parts[0] = new_of_kind(type, data, static_cast<size_t>(hit - data));
        parts[1] = self_or_copy(sep_in, type, sep, sep_len);
        parts[2] = new_of_kind(type, hit + sep_len, static_cast<size_t>(data + len - hit - sep_len));
    }
    return zo_obj_new_tuple(3, parts);
}

static zo_obj_t str_partition(zo_obj_t self_in, zo_obj_t sep) { return str_partitioner(self_in, sep, false); }
static zo_obj_t str_rpartition(zo_obj_t self_in, zo_obj_t sep) { return str_partitioner(self_in, sep, true); }

// ---- Methods: stripping, replacing, padding ----

enum strip_kind_t : uint8_t { STRIP_LEFT = 1, STRIP_RIGHT = 2, STRIP_BOTH = 3 };

// The text is narrowed by two pointers and copied only at the end. The values of strip_kind_t are
// bits, so STRIP_BOTH passes both tests below.
static zo_obj_t str_stripper(size_t n_args, const zo_obj_t *args, strip_kind_t kind) {
    const zo_obj_type_t *type = zo_obj_get_type(args[0]);
    const bool is_str = is_str_type(type);
    size_t len;
    const byte *data = self_data(args[0], &len);
    const byte *chars = reinterpret_cast<const byte *>(WHITESPACE_CHARS);
    // The closing NUL of the array is left out of the count; with it, strip() would remove zero
    // bytes as well.
    size_t chars_len = sizeof(WHITESPACE_CHARS) - 1;
    if (n_args > 1 && args[1] != zo_const_none) {
        chars = arg_data(type, args[1], &chars_len);
    }
    const byte *start = data, *end = data + len;
    if (kind & STRIP_LEFT) {
        const byte *next;
        // The characters form a set, and their order does not matter: "abcba" stripped of "ab"
        // leaves "c". An empty set matches nothing, so the text stays whole.
        while (start < end && in_char_set(is_str, start, chars, chars_len, &next)) {
            start = next;
        }
    }
    if (kind & STRIP_RIGHT) {
        // The right side stops at start, which the left side may already have moved. If everything
        // is stripped both pointers meet and the result is empty.
        while (end > start) {
            // A code point of a str can only be found backwards by stepping over its continuation
            // bytes. start limits that step so that it does not leave the remaining text.
            const byte *last = is_str ? utf8_prev_char(end, start) : end - 1;
            const byte *next;
            if (!in_char_set(is_str, last, chars, chars_len, &next)) {
                break;
            }
            end = last;
        }
    }
    if (start == data && end == data + len) {
        return self_or_copy(args[0], type, data, len);
    }
    return new_of_kind(type, start, static_cast<size_t>(end - start));
}

static zo_obj_t str_strip(size_t n_args, const zo_obj_t *args) { return str_stripper(n_args, args, STRIP_BOTH); }
static zo_obj_t str_lstrip(size_t n_args, const zo_obj_t *args) { return str_stripper(n_args, args, STRIP_LEFT); }
static zo_obj_t str_rstrip(size_t n_args, const zo_obj_t *args) { return str_stripper(n_args, args, STRIP_RIGHT); }

static zo_obj_t str_replace(size_t n_args, const zo_obj_t *args) {
    const zo_obj_type_t *type = zo_obj_get_type(args[0]);
    const bool is_str = is_str_type(type);
    // A negative limit means that all occurrences are replaced; that is also the value when the
    // argument is missing.
    zo_int_t max_rep = -1;
    if (n_args == 4) {
        max_rep = zo_obj_get_int(args[3]);
    }
    size_t len, old_len, new_len;
    const byte *data = self_data(args[0], &len);
    const byte *old = arg_data(type, args[1], &old_len);
    const byte *repl = arg_data(type, args[2], &new_len);
    // This comes after the arguments have been read, so a wrong argument type raises even if
    // nothing is to be replaced.
    if (max_rep == 0) {
        return self_or_copy(args[0], type, data, len);
    }
    const byte *top = data + len;

    // First count the replacements, so the result is allocated once at its exact size.
    size_t n = 0;
    // An empty old text has to be counted separately, because the search would find it again and
    // again at the same place. "ab" has 3 such places.
    if (old_len == 0) {
        // before every character (a whole code point of a str) and at the end
        n = (is_str ? utf8_charlen(data, len) : len) + 1;
    } else {
        for (const byte *p = data; (p = find_subbytes(p, static_cast<size_t>(top - p), old, old_len, false));) {
            n++;
            p += old_len;
        }
    }
    if (max_rep > 0 && n > static_cast<size_t>(max_rep)) {
        n = static_cast<size_t>(max_rep);
    }
    if (n == 0) {
        return self_or_copy(args[0], type, data, len);
    }
    // For "abab" with "ab" replaced by "x": n is 2, so 4 - 4 + 2 * 1 = 2 bytes. With an empty old
    // text and "-", "ab" gives 2 - 0 + 3 * 1 = 5 bytes. Only the added part can grow too large, so
    // only that goes through the overflow helpers.
    const size_t out_len = zo_size_add(len - n * old_len, zo_size_mul(n, new_len)); // n * old_len <= len
    vstr_t vstr;
    // The spare byte leaves room for the NUL that is added when the buffer becomes a str or bytes
    // value.
    vstr_init(&vstr, zo_size_add(out_len, 1));
    const byte *p = data;
    // The loop repeats the search of the counting pass and stops after n rounds, so the search
    // cannot come back empty here. Each round copies the text before the hit and then the new
    // text.
    for (size_t done = 0; done < n; done++) {
        const byte *hit;
        if (old_len == 0) {
            hit = p;
        } else {
            hit = find_subbytes(p, static_cast<size_t>(top - p), old, old_len, false);
        }
        vstr_add_strn(&vstr, reinterpret_cast<const char *>(p), static_cast<size_t>(hit - p));
        vstr_add_strn(&vstr, reinterpret_cast<const char *>(repl), new_len);
        p = hit + old_len;
        // With an empty old text p would stay where it is, so one character is copied and passed
        // by hand. "ab" with "-" grows to "-a", "-a-b" and "-a-b-"; in the last round p is at the
        // end and nothing is left to copy. Whole code points keep a str valid.
        if (old_len == 0 && p < top) {
            const byte *next = is_str ? utf8_next_char(p) : p + 1;
            vstr_add_strn(&vstr, reinterpret_cast<const char *>(p), static_cast<size_t>(next - p));
            p = next;
        }
    }
    vstr_add_strn(&vstr, reinterpret_cast<const char *>(p), static_cast<size_t>(top - p));
    return vstr_to_kind(type, &vstr);
}

enum pad_kind_t : uint8_t { PAD_CENTER, PAD_LJUST, PAD_RJUST };

// center, ljust and rjust: pad to width characters with fill (a single character).
static zo_obj_t str_pad(size_t n_args, const zo_obj_t *args, pad_kind_t kind) {
    const zo_obj_type_t *type = zo_obj_get_type(args[0]);
    const bool is_str = is_str_type(type);
    size_t len;
    const byte *data = self_data(args[0], &len);
    const zo_int_t width = zo_obj_get_int(args[1]);
    const byte *fill = reinterpret_cast<const byte *>(" ");
    size_t fill_len = 1;
    if (n_args > 2) {
        fill = arg_data(type, args[2], &fill_len);
        // The fill is counted in characters, so a str may be padded with "é" although that takes
        // two bytes. An empty fill is refused as well.
        if ((is_str ? utf8_charlen(fill, fill_len) : fill_len) != 1) {
            zo_raise_TypeError(ZO_ERROR_TEXT("The fill character must be exactly one character long"));
        }
    }
    const size_t chars = is_str ? utf8_charlen(data, len) : len;
    // Text that is already wide enough is not cut. A negative width must be caught before the
    // cast, which would turn it into a huge one.
    if (width <= 0 || static_cast<size_t>(width) <= chars) {
        return self_or_copy(args[0], type, data, len);
    }
    // pad counts characters and not bytes, which is why the buffer below is sized with pad times
    // fill_len.
    const size_t pad = static_cast<size_t>(width) - chars;
    // "abc" centred to width 6 has pad 3: one space goes left and two go right.
    size_t left = kind == PAD_CENTER ? pad / 2 : (kind == PAD_RJUST ? pad : 0); // centring: the odd one goes right
    size_t right = pad - left;
    vstr_t vstr;
    vstr_init(&vstr, zo_size_add(len, zo_size_add(zo_size_mul(pad, fill_len), 1)));
    for (size_t i = 0; i < left; i++) {
        vstr_add_strn(&vstr, reinterpret_cast<const char *>(fill), fill_len);
    }
    vstr_add_strn(&vstr, reinterpret_cast<const char *>(data), len);
    for (size_t i = 0; i < right; i++) {
        vstr_add_strn(&vstr, reinterpret_cast<const char *>(fill), fill_len);
    }
    return vstr_to_kind(type, &vstr);
}

static zo_obj_t str_center(size_t n_args, const zo_obj_t *args) { return str_pad(n_args, args, PAD_CENTER); }
static zo_obj_t str_ljust(size_t n_args, const zo_obj_t *args) { return str_pad(n_args, args, PAD_LJUST); }
static zo_obj_t str_rjust(size_t n_args, const zo_obj_t *args) { return str_pad(n_args, args, PAD_RJUST); }

// zfill: zeros on the left up to width, after a leading sign.
static zo_obj_t str_zfill(zo_obj_t self_in, zo_obj_t width_in) {
    const zo_obj_type_t *type = zo_obj_get_type(self_in);
    size_t len;
    const byte *data = self_data(self_in, &len);
    const zo_int_t width = zo_obj_get_int(width_in);
    const size_t chars = is_str_type(type) ? utf8_charlen(data, len) : len;
    if (width <= 0 || static_cast<size_t>(width) <= chars) {
        return self_or_copy(self_in, type, data, len);
    }
    const size_t pad = static_cast<size_t>(width) - chars;
    vstr_t vstr;
    vstr_init(&vstr, zo_size_add(len, zo_size_add(pad, 1)));
    // The sign stays in front of the zeros: "-42" filled to width 5 has pad 2 and becomes "-0042".
    // If there is no sign, sign is 0 and nothing is copied before the zeros.
    size_t sign = len > 0 && (data[0] == '+' || data[0] == '-') ? 1 : 0;
    vstr_add_strn(&vstr, reinterpret_cast<const char *>(data), sign);
    // vstr_add_len makes room for pad bytes and returns where they begin; they hold nothing useful
    // until memset has filled them.
    memset(vstr_add_len(&vstr, pad), '0', pad);
    vstr_add_strn(&vstr, reinterpret_cast<const char *>(data) + sign, len - sign);
    return vstr_to_kind(type, &vstr);
}

// ---- Methods: case and character classes (ASCII only, bytewise) ----

enum case_kind_t : uint8_t { CASE_LOWER, CASE_UPPER, CASE_SWAP, CASE_CAPITALIZE, CASE_TITLE };

// Works byte by byte, so the length does not change and the result is built in place. It relies on
// the unichar functions leaving bytes from 0x80 up as they are: otherwise the longer sequences of
// a str would be damaged, and vstr_to_kind does not check the text.
static zo_obj_t str_case(zo_obj_t self_in, case_kind_t kind) {
    const zo_obj_type_t *type = zo_obj_get_type(self_in);
    size_t len;
    const byte *data = self_data(self_in, &len);
    vstr_t vstr;
    vstr_init_len(&vstr, len);
    bool prev_cased = false;
    for (size_t i = 0; i < len; i++) {
        byte c = data[i];
        switch (kind) {
            case CASE_LOWER:
                c = static_cast<byte>(unichar_tolower(c));
                break;
            case CASE_UPPER:
                c = static_cast<byte>(unichar_toupper(c));
                break;
            case CASE_SWAP:
                c = static_cast<byte>(unichar_isupper(c) ? unichar_tolower(c) : unichar_toupper(c));
                break;
            case CASE_CAPITALIZE:
                c = static_cast<byte>(i == 0 ? unichar_toupper(c) : unichar_tolower(c));
                break;
            case CASE_TITLE:
                c = static_cast<byte>(prev_cased ? unichar_tolower(c) : unichar_toupper(c));
                // Remembers whether this byte was a letter, for the next one. A letter after
                // anything else starts a new word, so "they're" becomes "They'Re".
                prev_cased = unichar_isalpha(c);
                break;
        }
        vstr.buf[i] = static_cast<char>(c);
    }
    return vstr_to_kind(type, &vstr);
}

static zo_obj_t str_lower(zo_obj_t self_in) { return str_case(self_in, CASE_LOWER); }
static zo_obj_t str_upper(zo_obj_t self_in) { return str_case(self_in, CASE_UPPER); }
static zo_obj_t str_swapcase(zo_obj_t self_in) { return str_case(self_in, CASE_SWAP); }
static zo_obj_t str_capitalize(zo_obj_t self_in) { return str_case(self_in, CASE_CAPITALIZE); }
static zo_obj_t str_title(zo_obj_t self_in) { return str_case(self_in, CASE_TITLE); }

// True when the text is not empty and every byte passes f.
static zo_obj_t str_all_bytes(zo_obj_t self_in, bool (*f)(unichar)) {
    size_t len;
    const byte *data = self_data(self_in, &len);
    // Without this test the loop would find no failing byte in an empty text and the answer would
    // be true.
    if (len == 0) {
        return zo_const_false;
    }
    for (size_t i = 0; i < len; i++) {
        if (!f(data[i])) {
            return zo_const_false;
        }
    }
    return zo_const_true;
}

// isupper/islower: at least one letter, and no letter of the other case.
static zo_obj_t str_cased_test(zo_obj_t self_in, bool (*want)(unichar), bool (*other)(unichar)) {
    size_t len;
    const byte *data = self_data(self_in, &len);
    bool any = false;
    for (size_t i = 0; i < len; i++) {
        // One letter of the other case settles the answer, while characters without case are
        // ignored: for isupper "A1" is true, "Ab" is false and "12" is false, as it has no letter
        // at all.
        if (other(data[i])) {
            return zo_const_false;
        }
        any = any || want(data[i]);
    }
    return zo_obj_new_bool(any);
}

static zo_obj_t str_isspace(zo_obj_t self_in) { return str_all_bytes(self_in, unichar_isspace); }
static zo_obj_t str_isalpha(zo_obj_t self_in) { return str_all_bytes(self_in, unichar_isalpha); }
static zo_obj_t str_isdigit(zo_obj_t self_in) { return str_all_bytes(self_in, unichar_isdigit); }
static zo_obj_t str_isalnum(zo_obj_t self_in) { return str_all_bytes(self_in, unichar_isalnum); }
static zo_obj_t str_isupper(zo_obj_t self_in) { return str_cased_test(self_in, unichar_isupper, unichar_islower); }
static zo_obj_t str_islower(zo_obj_t self_in) { return str_cased_test(self_in, unichar_islower, unichar_isupper); }

// ---- Methods: conversions ----

// encode(encoding='utf-8', errors='strict') and decode(...): the names are accepted and
// ignored, as all text is UTF-8.
static const zo_arg_t codec_allowed_args[] = {
    {ZO_QSTR_encoding, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
    {ZO_QSTR_errors, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
};

static zo_obj_t str_encode(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    zo_arg_val_t vals[ZO_ARRAY_SIZE(codec_allowed_args)];
    // The arguments are parsed so that they can be given by position or by name; the values that
    // come out are not used.
    zo_arg_parse_all(n_args - 1, args + 1, kw_args, ZO_ARRAY_SIZE(codec_allowed_args), codec_allowed_args, vals);
    return encode_to_bytes(args[0]);
}

static zo_obj_t str_decode(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    zo_arg_val_t vals[ZO_ARRAY_SIZE(codec_allowed_args)];
    zo_arg_parse_all(n_args - 1, args + 1, kw_args, ZO_ARRAY_SIZE(codec_allowed_args), codec_allowed_args, vals);
    // The work is done by decode_to_str, which raises UnicodeError for invalid text whatever the
    // errors argument says.
    return decode_to_str(args[0]);
}

// ---- hex and fromhex ----

static const char HEX_DIGITS[] = "0123456789abcdef";

// Turns any object with a readable buffer into lower-case hex text. args[0] is the data and
// args[1], if present and not None, is the separator.
zo_obj_t zo_obj_bytes_hex(size_t n_args, const zo_obj_t *args, const zo_obj_type_t *type) {
    (void)type;
    zo_buffer_info_t info;
    zo_get_buffer_raise(args[0], &info, ZO_BUFFER_READ);
    // Zero stands for no separator. Only the first byte of a longer separator is used, and an
    // empty one counts as none.
    char sep = 0;
    if (n_args > 1 && args[1] != zo_const_none) {
        size_t sep_len;
        const byte *s = self_data(args[1], &sep_len);
        if (sep_len > 0) {
            sep = static_cast<char>(s[0]);
        }
    }
    // Has to come before the size is computed: with no bytes at all, info.len - 1 would wrap
    // around.
    if (info.len == 0) {
        return ZO_OBJ_NEW_QSTR(ZO_QSTR_);
    }
    // two digits a byte and one separator between bytes
    const size_t out_len = zo_size_add(zo_size_mul(info.len, 2), sep != 0 ? info.len - 1 : 0);
    vstr_t vstr;
    vstr_init_len(&vstr, out_len);
    char *out = vstr.buf;
    const byte *in = static_cast<const byte *>(info.buf);
    // The separator is written before each byte except the first, so none is left at the end.
    // Bytes 1, 0xAB and 0xFF with ":" give "01:ab:ff", which is 3 * 2 + 2 = 8 characters.
    for (size_t i = 0; i < info.len; i++) {
        if (i > 0 && sep != 0) {
            *out++ = sep;
        }
        *out++ = HEX_DIGITS[in[i] >> 4];
        *out++ = HEX_DIGITS[in[i] & 0xF];
    }
    // The cast matters because char may be signed, and a byte of 0x80 or above would then compare
    // as negative. Plain ASCII output skips the check.
    if (static_cast<byte>(sep) >= 0x80) {
        return zo_obj_new_str_from_vstr(&vstr); // a non-ASCII first byte of sep: check the text
    }
    return zo_obj_new_str_from_utf8_vstr(&vstr);
}

zo_obj_t zo_obj_bytes_fromhex(zo_obj_t type_in, zo_obj_t data) {
    size_t len;
    const byte *in = self_data(data, &len);
    const byte *top = in + len;
    vstr_t vstr;
    // Each output byte uses up two characters of input, so this capacity is enough from the start.
    vstr_init(&vstr, len / 2 + 1);
    for (const byte *p = in; p < top;) {
        if (unichar_isspace(*p)) {
            p++;
            continue;
        }
        // White space is allowed between pairs but not inside one: "a1 b2" gives two bytes, while
        // "a 1" fails because the second character is no digit. The length is tested first so that
        // p[1] is not read past the end.
        if (top - p < 2 || !unichar_isxdigit(p[0]) || !unichar_isxdigit(p[1])) {
            zo_raise_ValueError(ZO_ERROR_TEXT("non-hex digit"));
        }
        vstr_add_byte(&vstr, static_cast<byte>((unichar_xdigit_value(p[0]) << 4) | unichar_xdigit_value(p[1])));
        p += 2;
    }
    const zo_obj_type_t *type = ZO_OBJ_TO_PTR<zo_obj_type_t>(type_in);
    // The class on which fromhex was called decides the kind of the result; a type other than
    // bytearray gives bytes.
    return vstr_to_kind(type == &zo_type_bytearray ? type : &zo_type_bytes, &vstr);
}

static const zo_arg_t hex_allowed_args[] = {
    {ZO_QSTR_sep, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
};

static zo_obj_t bytes_hex_method(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    zo_arg_val_t vals[ZO_ARRAY_SIZE(hex_allowed_args)];
    zo_arg_parse_all(n_args - 1, args + 1, kw_args, ZO_ARRAY_SIZE(hex_allowed_args), hex_allowed_args, vals);
    // Brings the keyword form into the plain argument list that zo_obj_bytes_hex expects. A
    // missing sep arrives as None and is treated there as no separator.
    zo_obj_t call_args[2] = {args[0], vals[0].u_obj};
    return zo_obj_bytes_hex(2, call_args, zo_obj_get_type(args[0]));
}

static zo_obj_t bytes_fromhex(zo_obj_t type_in, zo_obj_t data) { return zo_obj_bytes_fromhex(type_in, data); }

// ---- The % operator ----

// Widths and precisions are read into an int: anything longer is refused rather than wrapped.
static constexpr int FORMAT_NUMBER_MAX = 1000000;

// Reads the decimal digits at *p (at least none); ValueError when the number is unreasonable.
static int parse_format_number(const byte **p, const byte *top) {
    // Stops at the first byte that is not a digit and leaves *p there; without any digit it
    // returns 0. The limit is tested after every digit, so n is at most 1000000 before the next
    // step, which gives at most 10000009 and fits an int.
    int n = 0;
    for (; *p < top && unichar_isdigit(**p); (*p)++) {
        n = n * 10 + (**p - '0');
        if (n > FORMAT_NUMBER_MAX) {
            zo_raise_ValueError(ZO_ERROR_TEXT("invalid format specifier"));
        }
    }
    return n;
}

// Prints text cut to prec characters (code points for str, bytes otherwise) and padded.
static void print_padded_text(const zo_print_t *print, const byte *data, size_t len, bool is_str, int prec, int flags,
                              char fill, int width) {
    // A negative precision means that nothing is cut. For a str the cut is made after whole code
    // points: "héllo" with precision 2 keeps three bytes, "hé". Text shorter than the precision
    // stays whole.
    if (prec >= 0) {
        const byte *top = data + len, *p = data;
        for (int i = 0; i < prec && p < top; i++) {
            p = is_str ? utf8_next_char(p) : p + 1;
        }
        len = static_cast<size_t>(p - data);
    }
    zo_print_strn(print, reinterpret_cast<const char *>(data), len, flags, fill, width);
}

// The text of arg printed with kind, as a new str value.
static zo_obj_t print_to_str(zo_obj_t arg, zo_print_kind_t kind) {
    vstr_t vstr;
    zo_print_t print;
    // The printed form is collected in a buffer and then checked, so an object whose printed form
    // is not valid UTF-8 raises UnicodeError here.
    vstr_init_print(&vstr, 16, &print);
    zo_obj_print_helper(&print, arg, kind);
    return zo_obj_new_str_from_vstr(&vstr);
}

// %c: a one-character value of the pattern's kind, or an integer code.
static void modulo_format_char(const zo_print_t *print, zo_obj_t arg, bool is_str, int flags, char fill, int width) {
    // Four bytes hold the longest UTF-8 sequence, so the character can be encoded on the stack
    // without an allocation.
    char buf[4];
    size_t n;
    zo_int_t code;
    if (zo_obj_is_str(arg) || zo_obj_is_type(arg, &zo_type_bytes)) {
        size_t len;
        const byte *d = zo_str_data_len(arg, &len);
        // A str is measured in characters and bytes in bytes, so "é" is accepted as one character
        // but the two bytes of its encoding are not.
        if (len == 0 || (zo_obj_is_str(arg) ? utf8_charlen(d, len) : len) != 1) {
            zo_raise_TypeError_varg(ZO_ERROR_TEXT("%%c needs int or char"));
        }
        zo_print_strn(print, reinterpret_cast<const char *>(d), len, flags, fill, width);
        return;
    }
    if (!zo_obj_get_int_maybe(arg, &code)) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("%%c needs int or char"));
    }
    // The upper limit depends on the pattern: any code point for a str, one byte for bytes. The
    // message names the first value that is too large, one more than the limit here.
    if (code < 0 || code > (is_str ? 0x10FFFF : 0xFF)) {
        zo_raise_msg_varg(&zo_type_OverflowError, ZO_ERROR_TEXT("%%c arg not in range(0x%x)"),
                          is_str ? 0x110000 : 0x100);
    }
    // Bytes patterns take the code as a raw byte even from 0x80 up. In a str such a code has to be
    // encoded: 0xE9 becomes the two bytes 0xC3 and 0xA9.
    if (!is_str || code < 0x80) {
        buf[0] = static_cast<char>(code);
        n = 1;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
        zo_raise_msg(&zo_type_UnicodeError, ZO_ERROR_TEXT_NULL); // as any text that is not UTF-8
    } else {
        vstr_t v;
        vstr_init_fixed_buf(&v, sizeof(buf), buf);
        vstr_add_char(&v, static_cast<unichar>(code));
        n = v.len;
    }
    zo_print_strn(print, buf, n, flags, fill, width);
}

// Copies plain text and carries out each % item in turn: key, flags, width, precision, conversion.
// args is used up from left to right by arg_i, while dict, which may be null, answers items with a
// key. The result has the kind of the pattern.
static zo_obj_t str_modulo_format(zo_obj_t pattern, size_t n_args, const zo_obj_t *args, zo_obj_t dict) {
    const zo_obj_type_t *type = zo_obj_get_type(pattern);
    const bool is_str = is_str_type(type);
    size_t len;
    const byte *data = self_data(pattern, &len);
    const byte *top = data + len;
    vstr_t vstr;
    zo_print_t print;
    vstr_init_print(&vstr, len + 16, &print);
    size_t arg_i = 0;
    bool used_keys = false;

    for (const byte *p = data; p < top;) {
        if (*p != '%') {
            const byte *q = static_cast<const byte *>(memchr(p, '%', static_cast<size_t>(top - p)));
            if (q == nullptr) {
                q = top;
            }
            vstr_add_strn(&vstr, reinterpret_cast<const char *>(p), static_cast<size_t>(q - p));
            p = q;
            continue;
        }
        p++; // the '%'
        if (p == top) {
            zo_raise_ValueError(ZO_ERROR_TEXT("incomplete format"));
        }
        if (*p == '%') {
            vstr_add_byte(&vstr, '%');
            p++;
            continue;
        }

        // Stays null until a value is known. An item with a key sets it from the dict; otherwise
        // it is taken from args later, after any stars have taken theirs.
        zo_obj_t arg = ZO_OBJ_NULL;
        if (*p == '(') {
            if (dict == ZO_OBJ_NULL) {
                zo_raise_TypeError(ZO_ERROR_TEXT("format needs a dict"));
            }
            const byte *key = ++p;
            // The key ends at the first closing bracket, so a key cannot contain one. It is looked
            // up as a value of the pattern's kind: a bytes pattern looks for bytes keys.
            while (p < top && *p != ')') {
                p++;
            }
            if (p == top) {
                zo_raise_ValueError(ZO_ERROR_TEXT("incomplete format key"));
            }
            arg = zo_obj_dict_get(dict, new_of_kind(type, key, static_cast<size_t>(p - key)));
            used_keys = true;
            p++;
        }

        int flags = 0;
        char fill = ' ';
        bool alt = false;
        // Flags may come in any order and may repeat. A zero here is a flag, as a width cannot
        // begin with one: in "%05d" the 0 sets the fill and the loop stops at the 5, which is read
        // as the width.
        for (; p < top; p++) {
            if (*p == '-') {
                flags |= PF_FLAG_LEFT_ADJUST;
            } else if (*p == '+') {
                flags |= PF_FLAG_SHOW_SIGN;
            } else if (*p == ' ') {
                flags |= PF_FLAG_SPACE_SIGN;
            } else if (*p == '0') {
                flags |= PF_FLAG_PAD_AFTER_SIGN;
                fill = '0';
            } else if (*p == '#') {
                alt = true;
            } else {
                break;
            }
        }
        // Hands out the next unused argument and moves the shared counter on, for stars and values
        // alike. For "%*.*f" with (8, 2, 3.14159) the three calls give the width, the precision
        // and the value, in this order.
        auto next_arg = [&]() {
            if (arg_i >= n_args) {
                zo_raise_TypeError(ZO_ERROR_TEXT("format string needs more arguments"));
            }
            return args[arg_i++];
        };
        int width = 0;
        if (p < top && *p == '*') {
            zo_int_t w = zo_obj_get_int(next_arg());
            // A negative width from an argument means left-aligned with the positive width, as if
            // "-" had been written.
            if (w < 0) {
                flags |= PF_FLAG_LEFT_ADJUST;
                w = -w;
            }
            if (w > FORMAT_NUMBER_MAX) {
                zo_raise_ValueError(ZO_ERROR_TEXT("invalid format specifier"));
            }
            width = static_cast<int>(w);
            p++;
        } else {
            width = parse_format_number(&p, top);
        }
        // -1 means that no precision was given. A point without digits is different: it gives 0,
        // since parse_format_number returns 0 for no digits.
        int prec = -1;
        if (p < top && *p == '.') {
            p++;
            if (p < top && *p == '*') {
                zo_int_t pr = zo_obj_get_int(next_arg());
                prec = pr < 0 ? 0 : (pr > FORMAT_NUMBER_MAX ? FORMAT_NUMBER_MAX : static_cast<int>(pr));
                p++;
            } else {
                prec = parse_format_number(&p, top);
            }
        }
        if (p == top) {
            zo_raise_ValueError(ZO_ERROR_TEXT("incomplete format"));
        }
        if (arg == ZO_OBJ_NULL) {
            arg = next_arg();
        }
        // This has to wait until the width is read, because a negative star width can set the left
        // flag as well. Zeros behind a number would change its value, so the fill goes back to a
        // space.
        if (flags & PF_FLAG_LEFT_ADJUST) {
            flags &= ~PF_FLAG_PAD_AFTER_SIGN; // '-' overrides '0'
            fill = ' ';
        }

        const byte conv = *p++;
        switch (conv) {
            case 'c':
                modulo_format_char(&print, arg, is_str, flags, fill, width);
                break;
            case 'd':
            case 'i':
            case 'u': {
                // %d accepts a float and converts it to an integer first. The hexadecimal and
                // octal conversions below do not, and raise for a float.
                if (zo_obj_is_float(arg)) {
                    arg = zo_obj_new_int_from_float(zo_obj_float_get(arg));
                } else if (!zo_obj_is_int(arg) && !zo_obj_is_bool(arg)) {
                    zo_raise_TypeError_int_conversion(arg);
                }
                zo_print_zo_int(&print, arg, 10, 'a', flags, fill, width, prec);
                break;
            }
            case 'x':
            case 'X':
            case 'o': {
                if (!zo_obj_is_int(arg) && !zo_obj_is_bool(arg)) {
                    zo_raise_TypeError_int_conversion(arg);
                }
                // The "#" flag has an effect only here, where it adds the prefix of the base.
                const int f = flags | (alt ? PF_FLAG_SHOW_PREFIX : 0);
                zo_print_zo_int(&print, arg, conv == 'o' ? 8 : 16, conv == 'X' ? 'A' : 'a', f, fill, width, prec);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                zo_print_float(&print, zo_obj_get_float(arg), static_cast<char>(conv), flags, fill, width,
                               prec < 0 ? 6 : prec);
                break;
            case 'r':
            case 's': {
                // In a bytes pattern, bytes are inserted as they are. The general way below would
                // print their quoted form, with the b and the quotes.
                if (conv == 's' && !is_str && (zo_obj_is_type(arg, &zo_type_bytes) || zo_obj_is_type(arg, &zo_type_bytearray))) {
                    size_t l;
                    const byte *d = self_data(arg, &l);
                    print_padded_text(&print, d, l, false, prec, flags, fill, width);
                    break;
                }
                // print_to_str always gives a str, so the precision is counted in code points here
                // even if the pattern is bytes.
                zo_obj_t text = print_to_str(arg, conv == 'r' ? PRINT_REPR : PRINT_STR);
                size_t l;
                const byte *d = zo_str_data_len(text, &l);
                print_padded_text(&print, d, l, true, prec, flags, fill, width);
                break;
            }
            default:
                zo_raise_ValueError_varg(ZO_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"), conv,
                                         conv, static_cast<int>(p - 1 - data));
        }
    }
    // Every plain argument must have been used, so "text" % 5 is an error. A dict is exempt, since
    // the pattern need not mention it or all of its keys.
    if (!used_keys && dict == ZO_OBJ_NULL && arg_i != n_args) {
        zo_raise_TypeError(ZO_ERROR_TEXT("format string didn't convert all arguments"));
    }
    return vstr_to_kind(type, &vstr);
}

// ---- format(): the format-spec mini-language ----

struct format_spec_t {
    // A single byte, so parse_format_spec accepts only an ASCII character as fill.
    char fill;
    char align; // 0 when not given
    char sign;  // 0, '+', '-' or ' '
    bool alt;
    bool zero; // a '0' before the width
    int width;
    char grouping; // 0, ',' or '_'
    int prec;      // -1 when not given
    char type;     // 0 when not given
};

static bool is_align_char(byte c) { return c == '<' || c == '>' || c == '=' || c == '^'; }

// [[fill]align][sign]["#"]["0"][width][grouping]["." precision][type]
static void parse_format_spec(const byte *p, const byte *top, format_spec_t *spec) {
    *spec = {' ', 0, 0, false, false, 0, 0, -1, 0};
    // The second character is tested first because the fill may be an alignment character too:
    // "=>5" means fill "=" and align right. Tested the other way round, "=" would be taken as the
    // alignment and the rest would be refused.
    if (top - p >= 2 && is_align_char(p[1]) && !UTF8_IS_NONASCII(p[0])) {
        spec->fill = static_cast<char>(p[0]);
        spec->align = static_cast<char>(p[1]);
        p += 2;
    } else if (p < top && is_align_char(p[0])) {
        spec->align = static_cast<char>(*p++);
    }
    if (p < top && (*p == '+' || *p == '-' || *p == ' ')) {
        spec->sign = static_cast<char>(*p++);
    }
    if (p < top && *p == '#') {
        spec->alt = true;
        p++;
    }
    // Takes one zero only; the digits after it form the width. In "*^+#010,.2f" the parts are fill
    // "*", align "^", sign "+", alt, zero, width 10, grouping ",", precision 2 and type "f".
    if (p < top && *p == '0') {
        spec->zero = true;
        p++;
    }
    spec->width = parse_format_number(&p, top);
    if (p < top && (*p == ',' || *p == '_')) {
        spec->grouping = static_cast<char>(*p++);
    }
    if (p < top && *p == '.') {
        p++;
        // Unlike in the % operator, a point must be followed by at least one digit.
        if (p == top || !unichar_isdigit(*p)) {
            zo_raise_ValueError(ZO_ERROR_TEXT("invalid format specifier"));
        }
        spec->prec = parse_format_number(&p, top);
    }
    if (p < top && strchr("bcdeEfFgGnosxX%", *p) != nullptr) {
        spec->type = static_cast<char>(*p++);
    }
    // Each part is optional and is read in a fixed order, so a part in the wrong place is not
    // recognised and is left over. This one test catches all such specs.
    if (p != top) {
        zo_raise_ValueError(ZO_ERROR_TEXT("invalid format specifier"));
    }
}

// Printer flags for the format's alignment (numbers default to the right, text to the left).
static int align_flags(char align, bool is_number) {
    switch (align) {
        case '<':
            return PF_FLAG_LEFT_ADJUST;
        case '^':
            return PF_FLAG_CENTER_ADJUST;
        case '=':
            return PF_FLAG_PAD_AFTER_SIGN;
        case '>':
            return 0;
        default:
            return is_number ? 0 : PF_FLAG_LEFT_ADJUST;
    }
}

static int sign_flags(char sign) {
    // "-" asks for the normal behaviour, a sign on negative numbers only, and so needs no flag,
    // just like a missing sign.
    return sign == '+' ? PF_FLAG_SHOW_SIGN : (sign == ' ' ? PF_FLAG_SPACE_SIGN : 0);
}

[[noreturn]] static void unknown_format_code(char type, zo_obj_t arg) {
    zo_raise_ValueError_varg(ZO_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), type,
                             zo_obj_get_type_qstr(arg));
}

static void format_float(const zo_print_t *print, zo_float_t f, format_spec_t *spec, int flags) {
    char fmt = spec->type;
    int prec = spec->prec;
    // The value is scaled and the sign added by the printer: 0.25 with ".1%" is printed as 25.0
    // with the percent flag. The changes are made to local copies, so spec keeps what was parsed.
    if (fmt == '%') {
        f *= 100;
        fmt = 'f';
        flags |= PF_FLAG_ADD_PERCENT;
    } else if (fmt == 'n') {
        fmt = 'g';
    } else if (fmt == 0) {
        // no type: as 'g', but a float keeps looking like one ("1.0"), shortest text by default
        fmt = 'g';
        flags |= PF_FLAG_ALWAYS_DECIMAL;
        // A precision that was given is respected even without a type; only a missing one is
        // replaced here, before the general default of 6 applies below.
        if (prec < 0) {
            prec = ZO_FLOAT_REPR_PREC;
        }
    }
    zo_print_float(print, f, fmt, flags, spec->fill, spec->width, prec < 0 ? 6 : prec);
}

static void format_one(const zo_print_t *print, zo_obj_t arg, const byte *spec_data, size_t spec_len) {
    // Without a spec the value is printed as str() would show it, and no parsing or padding takes
    // place.
    if (spec_len == 0) {
        zo_obj_print_helper(print, arg, PRINT_STR);
        return;
    }
    format_spec_t spec;
    parse_format_spec(spec_data, spec_data + spec_len, &spec);
    const bool is_number = zo_obj_is_int(arg) || zo_obj_is_bool(arg) || zo_obj_is_float(arg);
    // A zero before the width means zeros between sign and digits for a number: -3 with "05" gives
    // "-0003". An explicit alignment takes precedence. Text gets the zero as fill too but keeps
    // its left alignment, as "=" is refused for it.
    if (spec.zero && spec.align == 0) {
        spec.fill = '0';
        if (is_number) {
            spec.align = '=';
        }
    }
    int flags = align_flags(spec.align, is_number) | sign_flags(spec.sign);

    if (zo_obj_is_int(arg) || zo_obj_is_bool(arg)) {
        int base = 10;
        char base_char = 'a';
        // An integer can be shown by float types, as a character or in one of four bases. The
        // float and character cases return from inside the switch; the others only set the base
        // and go on to the common printing below.
        switch (spec.type) {
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case '%':
                format_float(print, zo_obj_get_float(arg), &spec, flags);
                return;
            case 'c': {
                if (spec.sign != 0) {
                    zo_raise_ValueError(ZO_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
                }
                zo_int_t code = zo_obj_get_int(arg);
                if (code < 0 || code > 0x10FFFF) {
                    zo_raise_msg_varg(&zo_type_OverflowError, ZO_ERROR_TEXT("%%c arg not in range(0x%x)"), 0x110000);
                }
                char buf[4];
                vstr_t v;
                vstr_init_fixed_buf(&v, sizeof(buf), buf);
                vstr_add_char(&v, static_cast<unichar>(code));
                // A character is printed as text, so the flag for padding after a sign is removed;
                // the fill and width still apply.
                zo_print_strn(print, buf, v.len, flags & ~PF_FLAG_PAD_AFTER_SIGN, spec.fill, spec.width);
                return;
            }
            case 'b':
                base = 2;
                break;
            case 'o':
                base = 8;
                break;
            case 'x':
                base = 16;
                break;
            case 'X':
                base = 16;
                base_char = 'A';
                break;
            case 'd':
            case 'n':
            case 0:
                break;
            default:
                unknown_format_code(spec.type, arg);
        }
        // The test stands after the switch because a precision is allowed when an integer is shown
        // by a float type, which has returned by now.
        if (spec.prec >= 0) {
            zo_raise_ValueError(ZO_ERROR_TEXT("precision not allowed in integer format specifier"));
        }
        if (spec.alt) {
            flags |= PF_FLAG_SHOW_PREFIX;
        }
        if (spec.grouping != 0) {
            // Decimal digits are grouped by three and the other bases by four: 1234567 with ","
            // gives 1,234,567, and 0xffff0000 with "_" in type x gives ffff_0000.
            flags |= zo_print_sep_flags(spec.grouping, base == 10 ? 3 : 4);
        }
        // A bool would have no digits of its own, so it is turned into 1 or 0 first. Without any
        // spec it is still printed as a bool, because that case has returned at the top.
        zo_obj_t value = zo_obj_is_bool(arg) ? ZO_OBJ_NEW_SMALL_INT(arg == zo_const_true) : arg;
        zo_print_zo_int(print, value, base, base_char, flags, spec.fill, spec.width, 0);
        return;
    }

    if (zo_obj_is_float(arg)) {
        if (spec.type != 0 && strchr("eEfFgGn%", spec.type) == nullptr) {
            unknown_format_code(spec.type, arg);
        }
        if (spec.grouping != 0) {
            flags |= zo_print_sep_flags(spec.grouping, 3);
        }
        format_float(print, zo_obj_float_get(arg), &spec, flags);
        return;
    }

    // Text, and any other object through its str() form.
    if (spec.type != 0 && spec.type != 's') {
        // From here on the value is treated as text, so number types, signs and the "=" alignment
        // are refused instead of being ignored.
        unknown_format_code(spec.type, arg);
    }
    if (spec.sign != 0) {
        zo_raise_ValueError(ZO_ERROR_TEXT("sign not allowed in string format specifier"));
    }
    if (spec.align == '=') {
        zo_raise_ValueError(ZO_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
    }
    // A str is used directly. For any other object the str() form is made first, so width and
    // precision apply to that text.
    zo_obj_t text = zo_obj_is_str(arg) ? arg : print_to_str(arg, PRINT_STR);
    size_t len;
    const byte *data = zo_str_data_len(text, &len);
    print_padded_text(print, data, len, true, spec.prec, flags, spec.fill, spec.width);
}

zo_obj_t zo_obj_format_value(zo_obj_t value, zo_obj_t spec_in) {
    size_t spec_len = 0;
    const byte *spec = reinterpret_cast<const byte *>("");
    // Null and None both mean that no spec was given, which leaves the length at 0 and leads to
    // the plain str() form.
    if (spec_in != ZO_OBJ_NULL && spec_in != zo_const_none) {
        spec = reinterpret_cast<const byte *>(zo_obj_str_get_data(spec_in, &spec_len));
    }
    vstr_t vstr;
    zo_print_t print;
    vstr_init_print(&vstr, 16, &print);
    format_one(&print, value, spec, spec_len);
    // The text is checked because format_one may have printed objects whose output is not known to
    // be valid UTF-8.
    return zo_obj_new_str_from_vstr(&vstr);
}

// ---- str.format ----

[[noreturn]] static void unmatched_brace(char c) {
    zo_raise_ValueError_varg(ZO_ERROR_TEXT("unmatched '%c' in format"), c);
}

// The value a field name refers to; *arg_i is the automatic counter (-1 after manual numbering).
static zo_obj_t field_value(const byte *name, size_t name_len, int *arg_i, size_t n_args, const zo_obj_t *args,
                            zo_map_t *kwargs) {
    if (memchr(name, '.', name_len) != nullptr || memchr(name, '[', name_len) != nullptr) {
        zo_raise_NotImplementedError(ZO_ERROR_TEXT("attributes not supported"));
    }
    size_t index;
    // *arg_i holds the state of the whole call: 0 while no numbered field has been used, a
    // positive number after automatic fields, -1 after a manual one. An empty name takes the next
    // argument and moves the counter on.
    if (name_len == 0) {
        if (*arg_i < 0) {
            zo_raise_ValueError(
                ZO_ERROR_TEXT("can't switch from manual field numbering to automatic field numbering"));
        }
        index = static_cast<size_t>((*arg_i)++);
    } else if (unichar_isdigit(name[0])) {
        // At 0 both ways are still open. "{}{1}" fails here because the counter is 1 by then, and
        // "{1}{}" fails at the test above because it is -1.
        if (*arg_i > 0) {
            zo_raise_ValueError(
                ZO_ERROR_TEXT("can't switch from automatic field numbering to manual field numbering"));
        }
        *arg_i = -1;
        const byte *p = name;
        index = static_cast<size_t>(parse_format_number(&p, name + name_len));
        // A name that begins with a digit must be a number to its end, so "1a" is refused and not
        // taken as a keyword.
        if (p != name + name_len) {
            zo_raise_ValueError(ZO_ERROR_TEXT("invalid format specifier"));
        }
    } else {
        // Keyword names leave the counter alone and can be mixed with either numbering. kwargs may
        // be null when there are none, and then every such name raises KeyError.
        zo_obj_t key = zo_obj_new_str_of_type(&zo_type_str, name, name_len);
        zo_map_elem_t *elem = kwargs != nullptr ? zo_map_lookup(kwargs, key, ZO_MAP_LOOKUP) : nullptr;
        if (elem == nullptr) {
            zo_raise_type_arg(&zo_type_KeyError, key);
        }
        return elem->value;
    }
    // Catches automatic and manual numbers alike, so args is never read past its end.
    if (index >= n_args) {
        zo_raise_IndexError_varg(ZO_ERROR_TEXT("%q index out of range"), ZO_QSTR_tuple);
    }
    return args[index];
}

void zo_obj_str_format_helper(vstr_t *vstr, const char *str, const char *top_in, int *arg_i, size_t n_args,
                              const zo_obj_t *args, zo_map_t *kwargs) {
    // Works through the template from left to right: doubled braces become single ones, plain text
    // is copied, and each field is parsed, looked up and printed to the end of vstr. It calls
    // itself for fields inside a spec, sharing arg_i, so the numbering runs on.
    const byte *p = reinterpret_cast<const byte *>(str);
    const byte *top = reinterpret_cast<const byte *>(top_in);
    zo_print_t print = {vstr, [](void *data, const char *s, size_t len) {
                            vstr_add_strn(static_cast<vstr_t *>(data), s, len);
                        }};
    while (p < top) {
        // Closing braces that belong to a field are used up further down, so one met here is
        // either doubled or has no partner.
        if (*p == '}') {
            if (p + 1 < top && p[1] == '}') {
                vstr_add_byte(vstr, '}');
                p += 2;
                continue;
            }
            unmatched_brace('}');
        }
        if (*p != '{') {
            const byte *q = p;
            // Both kinds of brace stop the plain text, so that a single closing brace is noticed
            // by the test above.
            while (q < top && *q != '{' && *q != '}') {
                q++;
            }
            vstr_add_strn(vstr, reinterpret_cast<const char *>(p), static_cast<size_t>(q - p));
            p = q;
            continue;
        }
        p++;
        if (p < top && *p == '{') {
            vstr_add_byte(vstr, '{');
            p++;
            continue;
        }

        // {name[!conversion][:spec]}
        const byte *name = p;
        while (p < top && *p != '}' && *p != '!' && *p != ':') {
            p++;
        }
        const size_t name_len = static_cast<size_t>(p - name);
        byte conversion = 0;
        if (p < top && *p == '!') {
            p++;
            if (p == top) {
                unmatched_brace('{');
            }
            // Exactly one character is read as the conversion, and the test that follows makes
            // sure that a colon or the closing brace comes next.
            conversion = *p++;
            if (conversion != 'r' && conversion != 's') {
                zo_raise_ValueError(ZO_ERROR_TEXT("bad conversion specifier"));
            }
            if (p < top && *p != ':' && *p != '}') {
                zo_raise_ValueError(ZO_ERROR_TEXT("expected ':' after format specifier"));
            }
        }
        const byte *spec = p, *spec_end = p;
        bool spec_has_fields = false;
        if (p < top && *p == ':') {
            spec = ++p;
            // depth counts the braces opened inside the spec, so that the right closing brace ends
            // the field. In "{:>{w}}" the first closing brace takes depth from 1 to 0 and the
            // second one ends the spec, which is ">{w}".
            for (int depth = 0; p < top; p++) {
                if (*p == '{') {
                    depth++;
                    spec_has_fields = true;
                } else if (*p == '}') {
                    if (depth == 0) {
                        break;
                    }
                    depth--;
                }
            }
            spec_end = p;
        }
        // One test for every way a field can break off: in the name, after the conversion or in
        // the spec all end with p at top.
        if (p == top) {
            unmatched_brace('{');
        }
        p++; // the closing '}'

        // The value is fetched before the fields in its spec are worked out, so the automatic
        // numbers follow the order of reading: "{:{}}" takes argument 0 as the value and argument
        // 1 as the width.
        zo_obj_t arg = field_value(name, name_len, arg_i, n_args, args, kwargs);
        // The conversion comes before the spec, so the spec then sees a str: with "!r" even a
        // number is aligned and cut as text.
        if (conversion != 0) {
            arg = print_to_str(arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
        }
        // The spec gets its own buffer, as its text must not end up in the output. The nested call
        // works on the inside of the field, which is shorter than the text around it, so the
        // recursion comes to an end.
        if (spec_has_fields) {
            vstr_t spec_vstr;
            vstr_init(&spec_vstr, 16);
            zo_obj_str_format_helper(&spec_vstr, reinterpret_cast<const char *>(spec),
                                     reinterpret_cast<const char *>(spec_end), arg_i, n_args, args, kwargs);
            format_one(&print, arg, reinterpret_cast<const byte *>(spec_vstr.buf), spec_vstr.len);
            vstr_clear(&spec_vstr);
        } else {
            format_one(&print, arg, spec, static_cast<size_t>(spec_end - spec));
        }
    }
}

// args[0] is the template, so field 0 refers to args[1] and the helper gets the list without its
// first entry. kwargs may be null.
zo_obj_t zo_obj_str_format(size_t n_args, const zo_obj_t *args, zo_map_t *kwargs) {
    const zo_obj_type_t *type = zo_obj_get_type(args[0]);
    size_t len;
    const byte *data = self_data(args[0], &len);
    vstr_t vstr;
    vstr_init(&vstr, len + 16);
    int arg_i = 0;
    zo_obj_str_format_helper(&vstr, reinterpret_cast<const char *>(data), reinterpret_cast<const char *>(data + len),
                             &arg_i, n_args - 1, args + 1, kwargs);
    // The text of a str is checked, as objects may have printed anything into it. For the bytes
    // family the contents need not be text, so the check is left out.
    if (is_str_type(type)) {
        return zo_obj_new_str_from_vstr(&vstr);
    }
    return vstr_to_kind(type, &vstr);
}

// ---- Method objects and the types ----

static zo_obj_t str_format_method(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    return zo_obj_str_format(n_args, args, kw_args);
}

// Adapters from the fixed arities to the var form every shared method object has.
static zo_obj_t str_partition_var(size_t n_args, const zo_obj_t *args) {
    (void)n_args;
    return str_partition(args[0], args[1]);
}
static zo_obj_t str_rpartition_var(size_t n_args, const zo_obj_t *args) {
    (void)n_args;
    return str_rpartition(args[0], args[1]);
}
static zo_obj_t str_zfill_var(size_t n_args, const zo_obj_t *args) {
    (void)n_args;
    return str_zfill(args[0], args[1]);
}
// Makes a function such as str_lower_var for each name below. The count can be ignored because
// these methods are registered with exactly one argument, which is self.
#define STR_UNARY_VAR(name)                                               \
    static zo_obj_t str_##name##_var(size_t n_args, const zo_obj_t *args) { \
        (void)n_args;                                                       \
        return str_##name(args[0]);                                         \
    }
STR_UNARY_VAR(lower)
STR_UNARY_VAR(upper)
STR_UNARY_VAR(swapcase)
STR_UNARY_VAR(capitalize)
STR_UNARY_VAR(title)
STR_UNARY_VAR(isspace)
STR_UNARY_VAR(isalpha)
STR_UNARY_VAR(isdigit)
STR_UNARY_VAR(isalnum)
STR_UNARY_VAR(isupper)
STR_UNARY_VAR(islower)
#undef STR_UNARY_VAR

#define STR_METHOD_VAR(name, min, max, fun)      \
    const zo_obj_fun_builtin_var_t zo_str_##name##_obj = { \
        {&zo_type_fun_builtin_var}, ZO_OBJ_FUN_MAKE_SIG(min, max, false), {.var = fun}}
#define STR_METHOD_KW(name, min, fun)            \
    const zo_obj_fun_builtin_var_t zo_str_##name##_obj = { \
        {&zo_type_fun_builtin_var}, ZO_OBJ_FUN_MAKE_SIG(min, ZO_OBJ_FUN_ARGS_MAX, true), {.kw = fun}}

STR_METHOD_VAR(find, 2, 4, str_find);
// The two numbers are the smallest and largest argument counts with self included: 2 to 4 stands
// for self, the needle and the optional start and end. The functions index args by these limits
// and do not test the lower one again.
STR_METHOD_VAR(rfind, 2, 4, str_rfind);
STR_METHOD_VAR(index, 2, 4, str_index);
STR_METHOD_VAR(rindex, 2, 4, str_rindex);
STR_METHOD_VAR(count, 2, 4, str_count);
STR_METHOD_VAR(join, 2, 2, str_join);
// Methods that accept keywords have only a minimum, which is self; the upper limit is left to the
// argument parser inside the function.
STR_METHOD_KW(split, 1, str_split);
STR_METHOD_KW(rsplit, 1, str_rsplit);
STR_METHOD_KW(splitlines, 1, str_splitlines);
STR_METHOD_VAR(startswith, 2, 4, str_startswith);
STR_METHOD_VAR(endswith, 2, 4, str_endswith);
STR_METHOD_VAR(strip, 1, 2, str_strip);
STR_METHOD_VAR(lstrip, 1, 2, str_lstrip);
STR_METHOD_VAR(rstrip, 1, 2, str_rstrip);
STR_METHOD_KW(format, 1, str_format_method);
// str_replace tells whether a count was given by testing for exactly 4 arguments, so this upper
// limit and that test belong together.
STR_METHOD_VAR(replace, 3, 4, str_replace);
STR_METHOD_VAR(partition, 2, 2, str_partition_var);
STR_METHOD_VAR(rpartition, 2, 2, str_rpartition_var);
STR_METHOD_VAR(center, 2, 3, str_center);
STR_METHOD_VAR(ljust, 2, 3, str_ljust);
STR_METHOD_VAR(rjust, 2, 3, str_rjust);
STR_METHOD_VAR(zfill, 2, 2, str_zfill_var);
STR_METHOD_VAR(lower, 1, 1, str_lower_var);
STR_METHOD_VAR(upper, 1, 1, str_upper_var);
STR_METHOD_VAR(swapcase, 1, 1, str_swapcase_var);
STR_METHOD_VAR(capitalize, 1, 1, str_capitalize_var);
STR_METHOD_VAR(title, 1, 1, str_title_var);
STR_METHOD_VAR(isspace, 1, 1, str_isspace_var);
STR_METHOD_VAR(isalpha, 1, 1, str_isalpha_var);
STR_METHOD_VAR(isdigit, 1, 1, str_isdigit_var);
STR_METHOD_VAR(isalnum, 1, 1, str_isalnum_var);
STR_METHOD_VAR(isupper, 1, 1, str_isupper_var);
STR_METHOD_VAR(islower, 1, 1, str_islower_var);
// encode is listed for str only and decode for bytes only, so each conversion function is reached
// through the table of the kind it expects.
STR_METHOD_KW(encode, 1, str_encode);
STR_METHOD_KW(decode, 1, str_decode);
STR_METHOD_KW(hex, 1, bytes_hex_method);

// A function of two arguments: the class and the text. The class method wrapper below supplies the
// first, so fromhex can tell whether it was called on bytes or on another type.
static const zo_obj_fun_builtin_fixed_t bytes_fromhex_fun_obj = {{&zo_type_fun_builtin_2}, {._2 = bytes_fromhex}};
ZO_DEFINE_CONST_CLASSMETHOD_OBJ(zo_bytes_fromhex_obj, &bytes_fromhex_fun_obj);

// The methods str and bytes have in common, in one list for both tables.
#define STR_COMMON_LOCALS                                                     \
    {ZO_ROM_QSTR(ZO_QSTR_find), ZO_ROM_PTR(&zo_str_find_obj)},                 \
    {ZO_ROM_QSTR(ZO_QSTR_rfind), ZO_ROM_PTR(&zo_str_rfind_obj)},               \
    {ZO_ROM_QSTR(ZO_QSTR_index), ZO_ROM_PTR(&zo_str_index_obj)},               \
    {ZO_ROM_QSTR(ZO_QSTR_rindex), ZO_ROM_PTR(&zo_str_rindex_obj)},             \
    {ZO_ROM_QSTR(ZO_QSTR_join), ZO_ROM_PTR(&zo_str_join_obj)},                 \
    {ZO_ROM_QSTR(ZO_QSTR_split), ZO_ROM_PTR(&zo_str_split_obj)},               \
    {ZO_ROM_QSTR(ZO_QSTR_splitlines), ZO_ROM_PTR(&zo_str_splitlines_obj)},     \
    {ZO_ROM_QSTR(ZO_QSTR_rsplit), ZO_ROM_PTR(&zo_str_rsplit_obj)},             \
    {ZO_ROM_QSTR(ZO_QSTR_startswith), ZO_ROM_PTR(&zo_str_startswith_obj)},     \
    {ZO_ROM_QSTR(ZO_QSTR_endswith), ZO_ROM_PTR(&zo_str_endswith_obj)},         \
    {ZO_ROM_QSTR(ZO_QSTR_strip), ZO_ROM_PTR(&zo_str_strip_obj)},               \
    {ZO_ROM_QSTR(ZO_QSTR_lstrip), ZO_ROM_PTR(&zo_str_lstrip_obj)},             \
    {ZO_ROM_QSTR(ZO_QSTR_rstrip), ZO_ROM_PTR(&zo_str_rstrip_obj)},             \
    {ZO_ROM_QSTR(ZO_QSTR_format), ZO_ROM_PTR(&zo_str_format_obj)},             \
    {ZO_ROM_QSTR(ZO_QSTR_replace), ZO_ROM_PTR(&zo_str_replace_obj)},           \
    {ZO_ROM_QSTR(ZO_QSTR_count), ZO_ROM_PTR(&zo_str_count_obj)},               \
    {ZO_ROM_QSTR(ZO_QSTR_partition), ZO_ROM_PTR(&zo_str_partition_obj)},       \
    {ZO_ROM_QSTR(ZO_QSTR_rpartition), ZO_ROM_PTR(&zo_str_rpartition_obj)},     \
    {ZO_ROM_QSTR(ZO_QSTR_center), ZO_ROM_PTR(&zo_str_center_obj)},             \
    {ZO_ROM_QSTR(ZO_QSTR_ljust), ZO_ROM_PTR(&zo_str_ljust_obj)},               \
    {ZO_ROM_QSTR(ZO_QSTR_rjust), ZO_ROM_PTR(&zo_str_rjust_obj)},               \
    {ZO_ROM_QSTR(ZO_QSTR_zfill), ZO_ROM_PTR(&zo_str_zfill_obj)},               \
    {ZO_ROM_QSTR(ZO_QSTR_lower), ZO_ROM_PTR(&zo_str_lower_obj)},               \
    {ZO_ROM_QSTR(ZO_QSTR_upper), ZO_ROM_PTR(&zo_str_upper_obj)},               \
    {ZO_ROM_QSTR(ZO_QSTR_swapcase), ZO_ROM_PTR(&zo_str_swapcase_obj)},         \
    {ZO_ROM_QSTR(ZO_QSTR_capitalize), ZO_ROM_PTR(&zo_str_capitalize_obj)},     \
    {ZO_ROM_QSTR(ZO_QSTR_title), ZO_ROM_PTR(&zo_str_title_obj)},               \
    {ZO_ROM_QSTR(ZO_QSTR_isspace), ZO_ROM_PTR(&zo_str_isspace_obj)},           \
    {ZO_ROM_QSTR(ZO_QSTR_isalpha), ZO_ROM_PTR(&zo_str_isalpha_obj)},           \
    {ZO_ROM_QSTR(ZO_QSTR_isdigit), ZO_ROM_PTR(&zo_str_isdigit_obj)},           \
    {ZO_ROM_QSTR(ZO_QSTR_isalnum), ZO_ROM_PTR(&zo_str_isalnum_obj)},           \
    {ZO_ROM_QSTR(ZO_QSTR_isupper), ZO_ROM_PTR(&zo_str_isupper_obj)},           \
    {ZO_ROM_QSTR(ZO_QSTR_islower), ZO_ROM_PTR(&zo_str_islower_obj)}

// A method added to the common list appears on both types, so it must handle both, as the
// functions there do by asking for the type of args[0]. Methods for one kind belong directly in
// its table.
static const zo_rom_map_elem_t str_locals_table[] = {
    STR_COMMON_LOCALS,
    {ZO_ROM_QSTR(ZO_QSTR_encode), ZO_ROM_PTR(&zo_str_encode_obj)},
};
ZO_DEFINE_CONST_DICT(zo_obj_str_locals_dict, str_locals_table);

// hex and fromhex are found here and not in the table of str, since they work on raw bytes.
static const zo_rom_map_elem_t bytes_locals_table[] = {
    STR_COMMON_LOCALS,
    {ZO_ROM_QSTR(ZO_QSTR_decode), ZO_ROM_PTR(&zo_str_decode_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_hex), ZO_ROM_PTR(&zo_str_hex_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_fromhex), ZO_ROM_PTR(&zo_bytes_fromhex_obj)},
};
static ZO_DEFINE_CONST_DICT(bytes_locals_dict, bytes_locals_table);

// Printing, binary operators and buffer access are shared with the str code and tell the kinds
// apart by the object's type. The length and the subscripts have functions of their own, because
// bytes count and index by single bytes.
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_bytes, ZO_QSTR_bytes, ZO_TYPE_FLAG_NONE, make_new, bytes_make_new, print,
                         zo_obj_str_print, unary_op, bytes_unary_op, binary_op, zo_obj_str_binary_op, subscr,
                         bytes_subscr, iter, bytes_getiter, buffer, zo_obj_str_get_buffer, locals_dict,
                         &bytes_locals_dict);

// A constant outside the heap: nothing here writes to it, and zo_obj_str_get_hash stores a
// computed hash only in objects on the heap.
const zo_obj_str_t zo_const_empty_bytes_obj = {{&zo_type_bytes}, 5, 0, reinterpret_cast<const byte *>("")};

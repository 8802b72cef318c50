// Raising: exceptions with message texts, and the zo_raise_* helpers the whole core uses.
//
// A message is built without ever raising a second error: every allocation is the
// non-raising kind, and each failure degrades the result instead (no arguments, an empty
// message, a cut message), never the type of the exception.
#include "py/runtime.h"
#include "py/zoprint.h"

// ---- Building message strings ----

// Extra room taken whenever the message outgrows its buffer, so a few small additions after
// a large one do not each reallocate.
static constexpr size_t MESSAGE_GROWTH_SLACK = 16;

// A printer into a heap buffer that never raises: when the buffer cannot grow it keeps what
// fits (cut at a character boundary) and ignores everything after.
struct message_buffer_t {
    byte *buf;
    size_t alloc; // includes the byte for the terminating NUL
    size_t len;
    bool full;
};

static void message_print_strn(void *data, const char *str, size_t len) {
    message_buffer_t *mb = static_cast<message_buffer_t *>(data);
    if (mb->full) {
        return;
    }
    size_t needed = zo_size_add(zo_size_add(mb->len, len), 1);
    if (needed > mb->alloc) {
        size_t new_alloc = zo_size_add(needed, MESSAGE_GROWTH_SLACK);
        byte *grown = m_renew_maybe(mb->buf, new_alloc, true);
        if (grown != nullptr) {
            mb->buf = grown;
            mb->alloc = new_alloc;
        } else {
            size_t fit = mb->alloc - mb->len - 1;
            // never end inside a UTF-8 sequence: the result must stay a valid str
            while (fit > 0 && UTF8_IS_CONT(static_cast<byte>(str[fit]))) {
                --fit;
            }
            len = fit;
            mb->full = true;
        }
    }
    memcpy(mb->buf + mb->len, str, len);
    mb->len += len;
}

static zo_obj_t new_exception_with_str(const zo_obj_type_t *exc_type, zo_obj_str_t *str, const byte *data, size_t len) {
    str->base.type = &zo_type_str;
    str->len = len;
    str->data = data;
    str->hash = qstr_compute_hash(data, len);
    zo_obj_t arg = ZO_OBJ_FROM_PTR(str);
    return zo_obj_exception_make_new(exc_type, 1, 0, &arg);
}

// The message is the text itself when args is null, else the text used as a format.
static zo_obj_t new_exception_from_text(const zo_obj_type_t *exc_type, zo_rom_error_text_t text, va_list *args) {
    zo_assert(ZO_OBJ_TYPE_HAS_SLOT(exc_type, make_new) &&
              ZO_OBJ_TYPE_GET_SLOT(exc_type, make_new) == zo_obj_exception_make_new);
    if (text == ZO_ERROR_TEXT_NULL || !gc_alloc_possible()) {
        return zo_obj_new_exception(exc_type);
    }
    size_t expanded = decompress_length(text); // expanded length + 1: room for the NUL
    zo_obj_str_t *str = static_cast<zo_obj_str_t *>(m_malloc_maybe(sizeof(zo_obj_str_t)));
    if (str == nullptr) {
        return zo_obj_new_exception(exc_type);
    }
    byte *buf = static_cast<byte *>(m_malloc_maybe_without_collect(expanded));
    if (buf == nullptr) {
        return new_exception_with_str(exc_type, str, reinterpret_cast<const byte *>(""), 0);
    }
    if (args == nullptr) {
        decompress(text, reinterpret_cast<char *>(buf));
        return new_exception_with_str(exc_type, str, buf, expanded - 1);
    }
    message_buffer_t mb = {buf, expanded, 0, false};
    const zo_print_t print = {&mb, message_print_strn};
    zo_vcprintf(&print, text, *args);
    mb.buf[mb.len] = '\0';
    return new_exception_with_str(exc_type, str, mb.buf, mb.len);
}

// ---- Exceptions with messages ----

zo_obj_t zo_obj_new_exception_msg(const zo_obj_type_t *exc_type, zo_rom_error_text_t msg) {
    return new_exception_from_text(exc_type, msg, nullptr);
}

zo_obj_t zo_obj_new_exception_msg_vlist(const zo_obj_type_t *exc_type, zo_rom_error_text_t fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    zo_obj_t exc = new_exception_from_text(exc_type, fmt, &copy);
    va_end(copy);
    return exc;
}

zo_obj_t zo_obj_new_exception_msg_varg(const zo_obj_type_t *exc_type, zo_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    zo_obj_t exc = zo_obj_new_exception_msg_vlist(exc_type, fmt, args);
    va_end(args);
    return exc;
}

// ---- Raising ----

void zo_raise_msg(const zo_obj_type_t *exc_type, zo_rom_error_text_t msg) {
    nlr_raise(zo_obj_new_exception_msg(exc_type, msg));
}

void zo_raise_msg_vlist(const zo_obj_type_t *exc_type, zo_rom_error_text_t fmt, va_list argptr) {
    nlr_raise(zo_obj_new_exception_msg_vlist(exc_type, fmt, argptr));
}

void zo_raise_msg_varg(const zo_obj_type_t *exc_type, zo_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    zo_obj_t exc = zo_obj_new_exception_msg_vlist(exc_type, fmt, args);
    va_end(args);
    nlr_raise(exc);
}

void zo_raise_msg_str(const zo_obj_type_t *exc_type, const char *msg) {
    zo_raise_msg_varg(exc_type, ZO_ERROR_TEXT("%s"), msg);
}

void zo_raise_type_arg(const zo_obj_type_t *exc_type, zo_obj_t arg) {
    nlr_raise(zo_obj_new_exception_arg1(exc_type, arg));
}

void zo_raise_ValueError(zo_rom_error_text_t msg) {
    zo_raise_msg(&zo_type_ValueError, msg);
}
void zo_raise_TypeError(zo_rom_error_text_t msg) {
    zo_raise_msg(&zo_type_TypeError, msg);
}
void zo_raise_AttributeError(zo_rom_error_text_t msg) {
    zo_raise_msg(&zo_type_AttributeError, msg);
}
void zo_raise_RuntimeError(zo_rom_error_text_t msg) {
    zo_raise_msg(&zo_type_RuntimeError, msg);
}
void zo_raise_IndexError(zo_rom_error_text_t msg) {
    zo_raise_msg(&zo_type_IndexError, msg);
}
void zo_raise_NotImplementedError(zo_rom_error_text_t msg) {
    zo_raise_msg(&zo_type_NotImplementedError, msg);
}
void zo_raise_OSError_msg(zo_rom_error_text_t msg) {
    zo_raise_msg(&zo_type_OSError, msg);
}

// The _varg forms differ only in the type.
#define ZO_DEFINE_RAISE_VARG(name)                                          \
    void zo_raise_##name##_varg(zo_rom_error_text_t fmt, ...) {             \
        va_list args;                                                       \
        va_start(args, fmt);                                                \
        zo_obj_t exc = zo_obj_new_exception_msg_vlist(&zo_type_##name, fmt, args); \
        va_end(args);                                                       \
        nlr_raise(exc);                                                     \
    }
ZO_DEFINE_RAISE_VARG(ValueError)
ZO_DEFINE_RAISE_VARG(TypeError)
ZO_DEFINE_RAISE_VARG(IndexError)
ZO_DEFINE_RAISE_VARG(RuntimeError)
ZO_DEFINE_RAISE_VARG(NotImplementedError)
ZO_DEFINE_RAISE_VARG(OverflowError)

void zo_raise_OSError(int errno_) {
    zo_raise_type_arg(&zo_type_OSError, ZO_OBJ_NEW_SMALL_INT(errno_));
}

void zo_raise_OSError_errno_str(int errno_, zo_obj_t str) {
    zo_obj_t args[2] = {ZO_OBJ_NEW_SMALL_INT(errno_), str};
    nlr_raise(zo_obj_new_exception_args(&zo_type_OSError, 2, args));
}

void zo_raise_StopIteration(zo_obj_t arg) {
    if (arg == ZO_OBJ_NULL) {
        nlr_raise(zo_obj_new_exception(&zo_type_StopIteration));
    }
    zo_raise_type_arg(&zo_type_StopIteration, arg);
}

void zo_raise_ZeroDivisionError() {
    zo_raise_msg(&zo_type_ZeroDivisionError, ZO_ERROR_TEXT("division by zero"));
}

void zo_raise_TypeError_int_conversion(zo_const_obj_t arg) {
    zo_raise_TypeError_varg(ZO_ERROR_TEXT("can't convert %s to int"), zo_obj_get_type_str(arg));
}

void zo_raise_recursion_depth() {
    zo_raise_RuntimeError(ZO_ERROR_TEXT("maximum recursion depth exceeded"));
}

zo_obj_t zo_make_raise_obj(zo_obj_t o) {
    if (zo_obj_is_exception_type(o)) {
        const zo_obj_type_t *type = ZO_OBJ_TO_PTR<zo_obj_type_t>(o);
        // built-in types directly; classes through their call, which runs __init__
        o = ZO_OBJ_TYPE_GET_SLOT_OR_NULL(type, make_new) == zo_obj_exception_make_new
                ? zo_obj_new_exception(type)
                : zo_call_function_n_kw(o, 0, 0, nullptr);
    }
    if (zo_obj_is_exception_instance(o)) {
        return o;
    }
    return zo_obj_new_exception_msg(&zo_type_TypeError, ZO_ERROR_TEXT("exceptions must derive from BaseException"));
}

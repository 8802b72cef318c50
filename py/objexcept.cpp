// Exceptions: the built-in exception types, their objects, attributes, tracebacks and texts.
//
// An exception is a small heap object holding its argument tuple, a traceback and the
// chaining links. Building one never raises: when the heap cannot hold the object or its
// tuple, the emergency object of the interpreter state or the empty tuple stands in, so an
// out-of-memory condition still reaches the handler as the right type of exception, at
// worst without its message. Tracebacks grow three words (file, line, function) per frame
// the exception passes and silently stop growing when memory runs out.
#include "py/objexcept.h"

#include "py/runtime.h"
#include "py/zoprint.h"

// ---- Helpers ----

// Words per traceback entry: source file qstr, line number, function name qstr (or 0).
static constexpr size_t TRACEBACK_ENTRY_WORDS = 3;

static zo_obj_traceback_t *empty_traceback() {
    // never written through: every writer first replaces it with a traceback of its own
    return const_cast<zo_obj_traceback_t *>(&zo_const_empty_traceback_obj);
}

static bool is_tuple(const void *p) {
    return static_cast<const zo_obj_base_t *>(p)->type == &zo_type_tuple;
}

// Walks the parent links of a type (a single base, or a tuple of bases for classes with
// several) looking for target. Class types made at run time share this layout, so user
// classes are covered as well as the built-in types.
static bool type_derives_from(const zo_obj_type_t *type, const zo_obj_type_t *target) {
    for (;;) {
        if (type == target) {
            return true;
        }
        if (!ZO_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return false;
        }
        const void *parent = ZO_OBJ_TYPE_GET_SLOT(type, parent);
        if (parent == nullptr) {
            return false;
        }
        if (!is_tuple(parent)) {
            type = static_cast<const zo_obj_type_t *>(parent);
            continue;
        }
        const zo_obj_tuple_t *bases = static_cast<const zo_obj_tuple_t *>(parent);
        for (size_t i = 0; i < bases->len; ++i) {
            if (type_derives_from(ZO_OBJ_TO_PTR<const zo_obj_type_t>(bases->items[i]), target)) {
                return true;
            }
        }
        return false;
    }
}

static bool is_type_object(zo_const_obj_t o) {
    return zo_obj_is_obj(o) && ZO_OBJ_TO_PTR<zo_obj_base_t>(o)->type == &zo_type_type;
}

static bool type_is_native_exception(const zo_obj_type_t *type) {
    return ZO_OBJ_TYPE_HAS_SLOT(type, make_new) && ZO_OBJ_TYPE_GET_SLOT(type, make_new) == zo_obj_exception_make_new;
}

// Extension point for instances of user classes derived from an exception type: the class
// code (py/objtype.cpp) defines this to hand out the native sub-object. Until it is linked
// in, only native exception objects exist, so the weak reference stays unresolved and unused.
zo_obj_t zo_obj_cast_to_native_base(zo_obj_t self_in, zo_const_obj_t native_type) __attribute__((weak));

static const zo_obj_type_t *type_of_obj(zo_const_obj_t o) {
    return ZO_OBJ_TO_PTR<zo_obj_base_t>(o)->type;
}

static zo_obj_t args_item_or_none(const zo_obj_exception_t *self, size_t i) {
    return i < self->args->len ? self->args->items[i] : zo_const_none;
}

static bool exception_is(const zo_obj_exception_t *self, const zo_obj_type_t *type) {
    return type_derives_from(self->base.type, type);
}

// Traceback storage allocated before an entry is added. The emergency traceback's words are
// part of the interpreter state and never grow.
static bool traceback_has_room(zo_obj_traceback_t *tb) {
    if (tb->data == nullptr) {
        size_t *data = static_cast<size_t *>(
            m_malloc_maybe_without_collect(zo_size_mul(TRACEBACK_ENTRY_WORDS, sizeof(size_t))));
        if (data == nullptr) {
            return false;
        }
        tb->data = data;
        tb->alloc = TRACEBACK_ENTRY_WORDS;
        tb->len = 0;
        return true;
    }
    if (tb->len + 2 < tb->alloc) {
        return true;
    }
    if (tb == &ZO_STATE_VM(zo_emergency_traceback_obj)) {
        return false;
    }
    size_t new_alloc = tb->alloc + TRACEBACK_ENTRY_WORDS;
    if (new_alloc > UINT16_MAX) { // alloc and len are 16-bit fields
        return false;
    }
    size_t *data = m_renew_maybe(tb->data, new_alloc, true);
    if (data == nullptr) {
        return false;
    }
    tb->data = data;
    tb->alloc = new_alloc;
    return true;
}

// "[Errno n] text" (and ": second argument") applies only to exactly OSError with one or two
// arguments whose first is a number with a known text.
static bool print_oserror_message(const zo_print_t *print, const zo_obj_exception_t *self) {
    if (self->base.type != &zo_type_OSError || self->args->len < 1 || self->args->len > 2 ||
        !zo_obj_is_small_int(self->args->items[0])) {
        return false;
    }
    zo_int_t num = ZO_OBJ_SMALL_INT_VALUE(self->args->items[0]);
    const char *text = zo_errno_to_str(num);
    if (text == nullptr) {
        return false;
    }
    zo_cprintf(print, ZO_ERROR_TEXT("[Errno %d] %s"), static_cast<int>(num), text);
    if (self->args->len == 2) {
        zo_print_str(print, ": ");
        zo_obj_print_helper(print, self->args->items[1], PRINT_STR);
    }
    return true;
}

static void print_message_part(const zo_print_t *print, const zo_obj_exception_t *self) {
    if (self->args->len == 0) {
        return;
    }
    if (print_oserror_message(print, self)) {
        return;
    }
    if (self->args->len == 1) {
        zo_obj_print_helper(print, self->args->items[0], PRINT_STR);
        return;
    }
    zo_obj_print_helper(print, ZO_OBJ_FROM_PTR(self->args), PRINT_REPR);
}

[[noreturn]] static void raise_bad_attr_type(qstr attr, qstr expected, qstr alternative, zo_obj_t value) {
    zo_raise_TypeError_varg(ZO_ERROR_TEXT("%q must be of type %q or %q, not %q"), attr, expected, alternative,
                            zo_obj_get_type_qstr(value));
}

// Stores a chaining link: None clears it, an exception sets it, anything else is refused.
static void store_chain_link(zo_obj_t *link, qstr attr, zo_obj_t value) {
    if (value == zo_const_none) {
        *link = ZO_OBJ_NULL;
    } else if (zo_obj_is_exception_instance(value)) {
        *link = value;
    } else {
        raise_bad_attr_type(attr, ZO_QSTR_BaseException, ZO_QSTR_None, value);
    }
}

static bool exception_attr_store(zo_obj_exception_t *self, qstr attr, zo_obj_t value) {
    if (value == ZO_OBJ_NULL) {
        return false; // exception attributes cannot be deleted
    }
    switch (attr) {
        case ZO_QSTR___cause__:
            store_chain_link(&self->cause, attr, value);
            self->suppress_context = true;
            return true;
        case ZO_QSTR___context__:
            store_chain_link(&self->context, attr, value);
            return true;
        case ZO_QSTR___suppress_context__:
            self->suppress_context = zo_obj_is_true(value);
            return true;
        case ZO_QSTR___traceback__:
            if (value == zo_const_none) {
                self->traceback = empty_traceback();
            } else if (zo_obj_is_type(value, &zo_type_traceback)) {
                self->traceback = ZO_OBJ_TO_PTR<zo_obj_traceback_t>(value);
            } else {
                raise_bad_attr_type(attr, ZO_QSTR_traceback, ZO_QSTR_None, value);
            }
            return true;
        default:
            return false;
    }
}

static zo_obj_t link_or_none(zo_obj_t link) {
    return link == ZO_OBJ_NULL ? zo_const_none : link;
}

// strerror: the second argument if given, else the text of the number alone, else None.
static zo_obj_t oserror_strerror(const zo_obj_exception_t *self) {
    if (self->args->len >= 2) {
        return self->args->items[1];
    }
    if (self->args->len == 1 && zo_obj_is_small_int(self->args->items[0])) {
        const char *text = zo_errno_to_str(ZO_OBJ_SMALL_INT_VALUE(self->args->items[0]));
        if (text != nullptr) {
            return zo_obj_new_str(text, strlen(text));
        }
    }
    return zo_const_none;
}

static zo_obj_t exception_attr_load(const zo_obj_exception_t *self, qstr attr) {
    switch (attr) {
        case ZO_QSTR_args:
            return ZO_OBJ_FROM_PTR(self->args);
        case ZO_QSTR___cause__:
            return link_or_none(self->cause);
        case ZO_QSTR___context__:
            return link_or_none(self->context);
        case ZO_QSTR___suppress_context__:
            return zo_obj_new_bool(self->suppress_context);
        case ZO_QSTR___traceback__:
            return self->traceback == &zo_const_empty_traceback_obj ? zo_const_none : ZO_OBJ_FROM_PTR(self->traceback);
        default:
            break;
    }
    if (attr == ZO_QSTR_value && exception_is(self, &zo_type_StopIteration)) {
        return args_item_or_none(self, 0);
    }
    if (exception_is(self, &zo_type_OSError)) {
        switch (attr) {
            case ZO_QSTR_errno:
                return args_item_or_none(self, 0);
            case ZO_QSTR_strerror:
                return oserror_strerror(self);
            case ZO_QSTR_filename:
                return args_item_or_none(self, 2);
            case ZO_QSTR_filename2:
                return args_item_or_none(self, 4);
            default:
                break;
        }
    }
    return ZO_OBJ_NULL;
}

static void traceback_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    zo_cprintf(print, ZO_ERROR_TEXT("<%q object at %p>"), static_cast<qstr>(ZO_QSTR_traceback), self_in);
}

static void print_traceback_entry(const zo_print_t *print, const size_t *entry) {
    zo_cprintf(print, ZO_ERROR_TEXT("  File \"%q\", line %d"), entry[0], static_cast<int>(entry[1]));
    if (entry[2] != 0) {
        zo_cprintf(print, ZO_ERROR_TEXT(", in %q\r\n"), entry[2]);
    } else {
        zo_print_str(print, "\r\n");
    }
}

// Entries are stored innermost first. limit 0: all, outermost first; n > 0: the n outermost,
// outermost first; n < 0: the |n| innermost, innermost first.
static void print_traceback_entries(const zo_print_t *print, const size_t *values, size_t n_words, zo_int_t limit) {
    size_t count = n_words / TRACEBACK_ENTRY_WORDS;
    if (limit >= 0) {
        size_t shown = (limit == 0 || static_cast<size_t>(limit) > count) ? count : static_cast<size_t>(limit);
        for (size_t k = 0; k < shown; ++k) {
            print_traceback_entry(print, values + (count - 1 - k) * TRACEBACK_ENTRY_WORDS);
        }
        return;
    }
    size_t want = static_cast<size_t>(-(limit + 1)) + 1; // |limit| without overflow at the minimum
    size_t shown = want > count ? count : want;
    for (size_t k = 0; k < shown; ++k) {
        print_traceback_entry(print, values + k * TRACEBACK_ENTRY_WORDS);
    }
}

// The exception this one is chained to for printing, with the text printed between them.
static zo_obj_t chained_exception(const zo_obj_exception_t *self, zo_rom_error_text_t *text) {
    if (!self->suppress_context && self->context != ZO_OBJ_NULL && zo_obj_is_exception_instance(self->context)) {
        *text = ZO_ERROR_TEXT("During handling of the above exception, another exception occurred:");
        return self->context;
    }
    *text = ZO_ERROR_TEXT("The above exception was the direct cause of the following exception:");
    return self->cause;
}

// ---- Construction ----

const zo_obj_traceback_t zo_const_empty_traceback_obj = {{&zo_type_traceback}, 0, 0, nullptr};

void zo_obj_exception_initialize0(zo_obj_exception_t *o_exc, const zo_obj_type_t *type) {
    o_exc->base.type = type;
    o_exc->args = ZO_OBJ_TO_PTR<zo_obj_tuple_t>(zo_const_empty_tuple);
    o_exc->traceback = empty_traceback();
    o_exc->cause = ZO_OBJ_NULL;
    o_exc->context = ZO_OBJ_NULL;
    o_exc->suppress_context = false;
    o_exc->marked = false;
}

zo_obj_t zo_obj_exception_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    if (n_kw != 0) {
        zo_raise_TypeError(ZO_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    zo_obj_exception_t *o = static_cast<zo_obj_exception_t *>(m_malloc_maybe(sizeof(zo_obj_exception_t)));
    if (o == nullptr) {
        // shared by every exception made while the heap is full
        o = &ZO_STATE_VM(zo_emergency_exception_obj);
    }
    zo_obj_exception_initialize0(o, type);
    if (n_args == 0) {
        return ZO_OBJ_FROM_PTR(o);
    }
    zo_obj_tuple_t *tuple =
        static_cast<zo_obj_tuple_t *>(m_malloc_maybe(zo_size_array(sizeof(zo_obj_tuple_t), n_args, sizeof(zo_obj_t))));
    if (tuple != nullptr) { // otherwise the arguments are dropped: the type still gets through
        tuple->base.type = &zo_type_tuple;
        tuple->len = n_args;
        memcpy(tuple->items, args, n_args * sizeof(zo_obj_t));
        o->args = tuple;
    }
    return ZO_OBJ_FROM_PTR(o);
}

zo_obj_t zo_obj_new_exception(const zo_obj_type_t *exc_type) {
    return zo_obj_exception_make_new(exc_type, 0, 0, nullptr);
}

zo_obj_t zo_obj_new_exception_arg1(const zo_obj_type_t *exc_type, zo_obj_t arg) {
    return zo_obj_exception_make_new(exc_type, 1, 0, &arg);
}

zo_obj_t zo_obj_new_exception_args(const zo_obj_type_t *exc_type, size_t n_args, const zo_obj_t *args) {
    zo_assert(type_is_native_exception(exc_type));
    return zo_obj_exception_make_new(exc_type, n_args, 0, args);
}

// ---- Type tests ----

bool zo_obj_is_exception_type(zo_obj_t self_in) {
    if (!is_type_object(self_in)) {
        return false;
    }
    const zo_obj_type_t *type = ZO_OBJ_TO_PTR<zo_obj_type_t>(self_in);
    return type_is_native_exception(type) || type_derives_from(type, &zo_type_BaseException);
}

bool zo_obj_is_exception_instance(zo_obj_t self_in) {
    return zo_obj_is_obj(self_in) && zo_obj_is_exception_type(ZO_OBJ_FROM_PTR(type_of_obj(self_in)));
}

bool zo_obj_is_native_exception_instance(zo_obj_t self_in) {
    return zo_obj_is_obj(self_in) && type_is_native_exception(type_of_obj(self_in));
}

bool zo_obj_exception_match(zo_obj_t exc, zo_const_obj_t exc_type) {
    const zo_obj_type_t *type = is_type_object(exc) ? ZO_OBJ_TO_PTR<zo_obj_type_t>(exc) : zo_obj_get_type(exc);
    return type_derives_from(type, ZO_OBJ_TO_PTR<zo_obj_type_t>(exc_type));
}

zo_obj_exception_t *zo_obj_exception_get_native(zo_obj_t self_in) {
    if (zo_obj_is_native_exception_instance(self_in)) {
        return ZO_OBJ_TO_PTR<zo_obj_exception_t>(self_in);
    }
    // An instance of a user class derived from an exception type: its native sub-object.
    zo_assert(zo_obj_cast_to_native_base != nullptr);
    zo_obj_t native = zo_obj_cast_to_native_base(self_in, ZO_OBJ_FROM_PTR(&zo_type_BaseException));
    zo_assert(zo_obj_is_native_exception_instance(native));
    return ZO_OBJ_TO_PTR<zo_obj_exception_t>(native);
}

zo_obj_t zo_obj_exception_get_value(zo_obj_t self_in) {
    return args_item_or_none(zo_obj_exception_get_native(self_in), 0);
}

// ---- Slots ----

void zo_obj_exception_print(const zo_print_t *print, zo_obj_t o_in, zo_print_kind_t kind_in) {
    const zo_obj_exception_t *self = zo_obj_exception_get_native(o_in);
    bool is_subclass = (kind_in & PRINT_EXC_SUBCLASS) != 0;
    int kind = kind_in & ~PRINT_EXC_SUBCLASS;
    if (!is_subclass && (kind == PRINT_REPR || kind == PRINT_EXC)) {
        zo_print_str(print, qstr_str(self->base.type->name));
    }
    if (kind == PRINT_EXC) {
        zo_print_str(print, ": ");
    }
    if (kind == PRINT_STR || kind == PRINT_EXC) {
        print_message_part(print, self);
        return;
    }
    zo_obj_print_helper(print, ZO_OBJ_FROM_PTR(self->args), static_cast<zo_print_kind_t>(kind));
}

void zo_obj_exception_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    zo_obj_exception_t *self = zo_obj_exception_get_native(self_in);
    if (dest[0] != ZO_OBJ_NULL) {
        if (exception_attr_store(self, attr, dest[1])) {
            dest[0] = ZO_OBJ_NULL;
        }
        return;
    }
    dest[0] = exception_attr_load(self, attr);
}

// ---- Tracebacks ----

void zo_obj_exception_clear_traceback(zo_obj_t self_in) {
    zo_obj_exception_get_native(self_in)->traceback = empty_traceback();
}

void zo_obj_exception_add_traceback(zo_obj_t self_in, qstr file, size_t line, qstr block) {
    zo_obj_exception_t *self = zo_obj_exception_get_native(self_in);
    if (self->traceback == &zo_const_empty_traceback_obj) {
        zo_obj_traceback_t *tb = static_cast<zo_obj_traceback_t *>(m_malloc_maybe(sizeof(zo_obj_traceback_t)));
        if (tb == nullptr) {
            // the shared fallback starts over for each exception that needs it
            tb = &ZO_STATE_VM(zo_emergency_traceback_obj);
            tb->data = ZO_STATE_VM(zo_emergency_traceback_data);
            tb->alloc = ZO_ARRAY_SIZE(ZO_STATE_VM(zo_emergency_traceback_data));
        } else {
            tb->data = nullptr;
            tb->alloc = 0;
        }
        tb->base.type = &zo_type_traceback;
        tb->len = 0;
        self->traceback = tb;
    }
    zo_obj_traceback_t *tb = self->traceback;
    if (!traceback_has_room(tb)) {
        return; // the entry is lost, never the exception
    }
    size_t *entry = tb->data + tb->len;
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
    tb->len += TRACEBACK_ENTRY_WORDS;
}

void zo_obj_exception_get_traceback(zo_obj_t self_in, size_t *n, size_t **values) {
    const zo_obj_traceback_t *tb = zo_obj_exception_get_native(self_in)->traceback;
    if (tb->data == nullptr) {
        *n = 0;
        *values = nullptr;
        return;
    }
    *n = tb->len;
    *values = tb->data;
}

zo_obj_t zo_obj_exception_get_traceback_obj(zo_obj_t self_in) {
    return ZO_OBJ_FROM_PTR(zo_obj_exception_get_native(self_in)->traceback);
}

// ---- The traceback text ----

void zo_obj_print_exception_with_limit(const zo_print_t *print, zo_obj_t exc, zo_int_t limit) {
    if (zo_obj_is_exception_instance(exc)) {
        zo_obj_exception_t *self = zo_obj_exception_get_native(exc);
        // The exception being printed is marked too, so that a cycle through it ends here
        // instead of printing it a second time before itself.
        bool was_marked = self->marked;
        self->marked = true;
        zo_rom_error_text_t text;
        zo_obj_t chained = chained_exception(self, &text);
        if (chained != ZO_OBJ_NULL && zo_obj_is_exception_instance(chained)) {
            zo_obj_exception_t *other = zo_obj_exception_get_native(chained);
            if (!other->marked) {
                other->marked = true;
                zo_obj_print_exception_with_limit(print, chained, limit);
                other->marked = false;
                zo_print_str(print, "\r\n");
                zo_cprintf(print, text);
                zo_print_str(print, "\r\n\r\n");
            }
        }
        self->marked = was_marked;
        size_t n;
        size_t *values;
        zo_obj_exception_get_traceback(exc, &n, &values);
        if (n > 0) {
            zo_assert(n % TRACEBACK_ENTRY_WORDS == 0);
            zo_cprintf(print, ZO_ERROR_TEXT("Traceback (most recent call last):\r\n"));
            print_traceback_entries(print, values, n, limit);
        }
    }
    zo_obj_print_helper(print, exc, PRINT_EXC);
    zo_print_str(print, "\r\n");
}

void zo_obj_print_exception(const zo_print_t *print, zo_obj_t exc) {
    zo_obj_print_exception_with_limit(print, exc, 0);
}

// ---- errno texts ----

const char *zo_errno_to_str(zo_int_t errno_val) {
    switch (errno_val) {
        case ZO_EPERM:
            return "Operation not permitted";
        case ZO_ENOENT:
            return "No such file/directory";
        case ZO_EIO:
            return "Input/output error";
        case ZO_EACCES:
            return "Permission denied";
        case ZO_EEXIST:
            return "File exists";
        case ZO_ENODEV:
            return "No such device";
        case ZO_EINVAL:
            return "Invalid argument";
        case ZO_ENOSPC:
            return "No space left on device";
        case ZO_EROFS:
            return "Read-only filesystem";
        default:
            break;
    }
    // Other known numbers read as their name.
    const zo_map_t *names = &zo_errno_errorcode_dict.map;
    for (size_t i = 0; i < names->used; ++i) {
        if (names->table[i].key == ZO_OBJ_NEW_SMALL_INT(errno_val)) {
            return qstr_str(ZO_OBJ_QSTR_VALUE(names->table[i].value));
        }
    }
    return nullptr;
}

// ---- The types ----

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_traceback, ZO_QSTR_traceback, ZO_TYPE_FLAG_NONE, print, traceback_print);

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_BaseException, ZO_QSTR_BaseException, ZO_TYPE_FLAG_NONE,
                         make_new, zo_obj_exception_make_new, print, zo_obj_exception_print,
                         attr, zo_obj_exception_attr);

// Every other built-in exception type: the same three slots and its parent.
// (The name's qstr is spelled out so that the build's name collector sees it.)
#define ZO_DEFINE_EXCEPTION(name, name_qstr, parent_name)                                                    \
    ZO_DEFINE_CONST_OBJ_TYPE(zo_type_##name, name_qstr, ZO_TYPE_FLAG_NONE, make_new,                         \
                             zo_obj_exception_make_new, print, zo_obj_exception_print, attr, zo_obj_exception_attr, \
                             parent, &zo_type_##parent_name)

ZO_DEFINE_EXCEPTION(Exception, ZO_QSTR_Exception, BaseException);
ZO_DEFINE_EXCEPTION(GeneratorExit, ZO_QSTR_GeneratorExit, BaseException);
ZO_DEFINE_EXCEPTION(KeyboardInterrupt, ZO_QSTR_KeyboardInterrupt, BaseException);
ZO_DEFINE_EXCEPTION(ReloadException, ZO_QSTR_ReloadException, BaseException);
ZO_DEFINE_EXCEPTION(SystemExit, ZO_QSTR_SystemExit, BaseException);
ZO_DEFINE_EXCEPTION(ArithmeticError, ZO_QSTR_ArithmeticError, Exception);
ZO_DEFINE_EXCEPTION(AssertionError, ZO_QSTR_AssertionError, Exception);
ZO_DEFINE_EXCEPTION(AttributeError, ZO_QSTR_AttributeError, Exception);
ZO_DEFINE_EXCEPTION(EOFError, ZO_QSTR_EOFError, Exception);
ZO_DEFINE_EXCEPTION(ImportError, ZO_QSTR_ImportError, Exception);
ZO_DEFINE_EXCEPTION(LookupError, ZO_QSTR_LookupError, Exception);
ZO_DEFINE_EXCEPTION(MemoryError, ZO_QSTR_MemoryError, Exception);
ZO_DEFINE_EXCEPTION(NameError, ZO_QSTR_NameError, Exception);
ZO_DEFINE_EXCEPTION(OSError, ZO_QSTR_OSError, Exception);
ZO_DEFINE_EXCEPTION(RuntimeError, ZO_QSTR_RuntimeError, Exception);
ZO_DEFINE_EXCEPTION(StopAsyncIteration, ZO_QSTR_StopAsyncIteration, Exception);
ZO_DEFINE_EXCEPTION(StopIteration, ZO_QSTR_StopIteration, Exception);
ZO_DEFINE_EXCEPTION(SyntaxError, ZO_QSTR_SyntaxError, Exception);
ZO_DEFINE_EXCEPTION(TypeError, ZO_QSTR_TypeError, Exception);
ZO_DEFINE_EXCEPTION(ValueError, ZO_QSTR_ValueError, Exception);
ZO_DEFINE_EXCEPTION(Warning, ZO_QSTR_Warning, Exception);
ZO_DEFINE_EXCEPTION(OverflowError, ZO_QSTR_OverflowError, ArithmeticError);
ZO_DEFINE_EXCEPTION(ZeroDivisionError, ZO_QSTR_ZeroDivisionError, ArithmeticError);
ZO_DEFINE_EXCEPTION(IndexError, ZO_QSTR_IndexError, LookupError);
ZO_DEFINE_EXCEPTION(KeyError, ZO_QSTR_KeyError, LookupError);
ZO_DEFINE_EXCEPTION(ConnectionError, ZO_QSTR_ConnectionError, OSError);
ZO_DEFINE_EXCEPTION(TimeoutError, ZO_QSTR_TimeoutError, OSError);
ZO_DEFINE_EXCEPTION(BrokenPipeError, ZO_QSTR_BrokenPipeError, ConnectionError);
ZO_DEFINE_EXCEPTION(NotImplementedError, ZO_QSTR_NotImplementedError, RuntimeError);
ZO_DEFINE_EXCEPTION(IndentationError, ZO_QSTR_IndentationError, SyntaxError);
ZO_DEFINE_EXCEPTION(UnicodeError, ZO_QSTR_UnicodeError, ValueError);
ZO_DEFINE_EXCEPTION(FutureWarning, ZO_QSTR_FutureWarning, Warning);

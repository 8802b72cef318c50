// The builtins module: its constant table of names and the built-in functions.
#include <cmath>

#include "py/builtin.h"
#include "py/modio.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "shared/readline/readline.h"

// Types other parts of the firmware define; an image without one simply lacks the name.
extern const zo_obj_type_t zo_type_bytearray __attribute__((weak));
// A weak symbol that nothing defines has address null instead of failing the link. The entries of
// builtins_table that take these addresses then hold a null value, so a reader of the table has to
// take null as "no such name". A new optional type needs its weak declaration here before it goes
// into the table.
extern const zo_obj_type_t zo_type_memoryview __attribute__((weak));
extern const zo_obj_type_t zo_type_enumerate __attribute__((weak));
extern const zo_obj_type_t zo_type_filter __attribute__((weak));
extern const zo_obj_type_t zo_type_map __attribute__((weak));
extern const zo_obj_type_t zo_type_range __attribute__((weak));
extern const zo_obj_type_t zo_type_reversed __attribute__((weak));
extern const zo_obj_type_t zo_type_slice __attribute__((weak));
extern const zo_obj_type_t zo_type_zip __attribute__((weak));
extern const zo_obj_type_t zo_type_frozenset __attribute__((weak));
extern const zo_obj_type_t zo_type_property __attribute__((weak));
extern const zo_obj_type_t zo_type_super __attribute__((weak));
extern const zo_obj_type_t zo_type_staticmethod __attribute__((weak));
extern const zo_obj_type_t zo_type_classmethod __attribute__((weak));

// ---- Helpers ----

// A keyword argument of a built-in, or dflt.
static zo_obj_t kw_get(zo_map_t *kw_args, qstr name, zo_obj_t dflt) {
    // An argument passed as None comes back as None and not as dflt. A caller that must tell
    // "absent" from None passes ZO_OBJ_NULL as dflt, as min_max does for default.
    zo_map_elem_t *elem = zo_map_lookup(kw_args, ZO_OBJ_NEW_QSTR(name), ZO_MAP_LOOKUP);
    return elem == nullptr ? dflt : elem->value;
}

// Keywords a built-in does not know are an error, as for a Python function.
static void kw_check_only(zo_map_t *kw_args, const qstr *allowed, size_t n_allowed) {
    // The scan runs over alloc, the number of slots, because unfilled slots may lie between filled
    // ones.
    for (size_t i = 0; i < kw_args->alloc; ++i) {
        if (!zo_map_slot_is_filled(kw_args, i)) {
            continue;
        }
        // Names are compared as qstr numbers, so no string comparison is needed.
        qstr q = ZO_OBJ_QSTR_VALUE(kw_args->table[i].key);
        bool known = false;
        for (size_t j = 0; j < n_allowed; ++j) {
            known = known || allowed[j] == q;
        }
        // The first unknown name met in slot order is the one reported; with an empty map the loop
        // ends without raising.
        if (!known) {
            zo_raise_TypeError_varg(ZO_ERROR_TEXT("unexpected keyword argument '%q'"), q);
        }
    }
}

// The qstr of an attribute name given as a string.
static qstr attr_name(zo_obj_t name) { return zo_obj_str_intern_checked(name); }

// Tells whether an object may be cast to zo_obj_type_t; the code below tests this before it casts
// a value given by the caller.
static bool is_class(zo_obj_t o) { return zo_obj_is_type(o, &zo_type_type); }

// Depth-first walk of the parent links: every member of a bases tuple is searched.
static bool type_is_subclass(const zo_obj_type_t *type, const zo_obj_type_t *target) {
    for (;;) {
        // The test against object comes before any link is followed, so a type whose parent chain
        // never names object still counts as its subclass.
        if (type == target || target == &zo_type_object) {
            return true;
        }
        // A root is marked either by having no parent slot at all or, below, by a slot that holds
        // null; both end the search.
        if (!ZO_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return false;
        }
        const void *parent = ZO_OBJ_TYPE_GET_SLOT(type, parent);
        if (parent == nullptr) {
            return false;
        }
        // The parent slot holds either one type or a tuple object with several bases. The two are
        // told apart by their object type, so the pointer must not be cast to a type before this
        // test.
        if (zo_obj_is_type(ZO_OBJ_FROM_PTR(parent), &zo_type_tuple)) {
            size_t n;
            zo_obj_t *bases;
            zo_obj_tuple_get(ZO_OBJ_FROM_PTR(parent), &n, &bases);
            for (size_t i = 0; i < n; ++i) {
                // Each base starts its own recursive walk. For bases (A, B), everything above A is
                // tried before B, and the first hit ends the search.
                if (type_is_subclass(ZO_OBJ_TO_PTR<zo_obj_type_t>(bases[i]), target)) {
                    return true;
                }
            }
            return false;
        }
        // A single parent is followed by looping instead of recursing, so a long chain of single
        // inheritance uses no extra C stack.
        type = static_cast<const zo_obj_type_t *>(parent);
    }
}

// issubclass with classinfo a class or a (possibly nested) tuple of them.
static bool subclass_of_info(const zo_obj_type_t *type, zo_obj_t classinfo) {
    // Tested before the tuple case because a class is the leaf of the recursion; a nested tuple
    // ends up here for each class it holds.
    if (is_class(classinfo)) {
        return type_is_subclass(type, ZO_OBJ_TO_PTR<zo_obj_type_t>(classinfo));
    }
    if (zo_obj_is_type(classinfo, &zo_type_tuple)) {
        size_t n;
        zo_obj_t *items;
        zo_obj_tuple_get(classinfo, &n, &items);
        zo_cstack_check(); // a tuple may nest arbitrarily
        // The first match returns at once, so items after it are not checked for being classes. An
        // empty tuple matches nothing and gives false.
        for (size_t i = 0; i < n; ++i) {
            if (subclass_of_info(type, items[i])) {
                return true;
            }
        }
        return false;
    }
    zo_raise_TypeError(ZO_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
}

// A printer that writes through a stream's write function, raising on errors.
static void stream_print_strn(void *data, const char *str, size_t len) {
    zo_obj_t stream = ZO_OBJ_FROM_PTR(data);
    // The protocol is used without a null test: builtin_print has already made sure that the
    // object has a stream protocol with a write function before it installs this printer.
    const zo_stream_p_t *proto = static_cast<const zo_stream_p_t *>(zo_proto_get(ZO_QSTR_stream, stream));
    while (len > 0) {
        int errcode = 0;
        zo_uint_t n = proto->write(stream, str, len, &errcode);
        // The error value has to be handled before n is used as a count, or the pointer and the
        // remaining length would be moved by it.
        if (n == ZO_STREAM_ERROR) {
            if (errcode == ZO_EAGAIN) {
                continue; // nothing taken yet: offer it again
            }
            zo_raise_OSError(errcode);
        }
        // A stream may take fewer bytes than offered. With 10 bytes left and 4 taken, the next
        // round offers the remaining 6 from the new position.
        str += n;
        len -= n;
    }
}

// Prints the object into a growing buffer, then turns that buffer into a str. The kind selects
// between the repr and the str form; round_int uses the str form to count digits.
static zo_obj_t to_repr_or_str(zo_obj_t o, zo_print_kind_t kind) {
    vstr_t vstr;
    zo_print_t print;
    vstr_init_print(&vstr, 16, &print);
    zo_obj_print_helper(&print, o, kind);
    return zo_obj_new_str_from_utf8_vstr(&vstr);
}

// Shared body of min and max: op is asked as "candidate op best so far", LESS for min and MORE for
// max. With one positional argument the candidates are the items of that iterable, otherwise they
// are the arguments themselves.
static zo_obj_t min_max(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args, zo_binary_op_t op) {
    static const qstr allowed[] = {ZO_QSTR_key, ZO_QSTR_default};
    kw_check_only(kw_args, allowed, ZO_ARRAY_SIZE(allowed));
    zo_obj_t key = kw_get(kw_args, ZO_QSTR_key, zo_const_none);
    // ZO_OBJ_NULL stands for "not given", so that default=None remains a usable default.
    zo_obj_t dflt = kw_get(kw_args, ZO_QSTR_default, ZO_OBJ_NULL);
    zo_obj_t best = ZO_OBJ_NULL, best_key = ZO_OBJ_NULL;
    auto consider = [&](zo_obj_t item) {
        // The key function runs once for each item, and its result is kept in best_key, so the
        // current best is never passed to it again.
        zo_obj_t k = key == zo_const_none ? item : zo_call_function_1(key, item);
        // The null test must come first: for the first item there is no best_key to compare with.
        if (best == ZO_OBJ_NULL || zo_obj_is_true(zo_binary_op(op, k, best_key))) {
            best = item; // only a strictly better item replaces: the first best stays
            best_key = k;
        }
    };
    if (n_args == 1) {
        zo_obj_iter_buf_t iter_buf;
        zo_obj_t iter = zo_getiter(args[0], &iter_buf);
        zo_obj_t item;
        while ((item = zo_iternext(iter)) != ZO_OBJ_STOP_ITERATION) {
            consider(item);
        }
        // best is still null only if the iterator gave no item, since the first item is taken
        // without a comparison.
        if (best == ZO_OBJ_NULL) {
            if (dflt != ZO_OBJ_NULL) {
                return dflt;
            }
            zo_raise_ValueError(ZO_ERROR_TEXT("arg is an empty sequence"));
        }
        return best;
    }
    if (dflt != ZO_OBJ_NULL) {
        // several arguments are never empty: a default there is a mistake in the call
        zo_raise_TypeError(ZO_ERROR_TEXT("default needs a single iterable argument"));
    }
    for (size_t i = 0; i < n_args; ++i) {
        consider(args[i]);
    }
    return best;
}

// ---- Class building and import ----

// Restores the caller's locals when the class body raises.
static void build_class_restore_locals(nlr_jump_callback_node_t *node) {
    auto *ctx = reinterpret_cast<nlr_jump_callback_node_globals_locals_t *>(node);
    zo_locals_set(static_cast<zo_obj_dict_t *>(ctx->locals));
}

// Arguments are the body function, the class name, then the bases. The body runs with a fresh dict
// as its locals, so the names it binds land there, and the metaclass is then called with name,
// bases and that dict.
static zo_obj_t builtin___build_class__(size_t n_args, const zo_obj_t *args) {
    zo_obj_t body = args[0];
    zo_obj_t name = args[1];
    // The metaclass is the type of the first base, or type when there are no bases; later bases do
    // not influence the choice.
    zo_obj_t meta = n_args > 2 ? ZO_OBJ_FROM_PTR(zo_obj_get_type(args[2])) : ZO_OBJ_FROM_PTR(&zo_type_type);
    zo_obj_t bases = zo_obj_new_tuple(n_args - 2, args + 2);

    zo_obj_t class_locals = zo_obj_new_dict(1);
    // The callback node lives in this stack frame and is linked into the exception handling, so it
    // must be popped before the function returns. Only the locals are put back by the callback,
    // because only the locals are replaced here.
    nlr_jump_callback_node_globals_locals_t ctx;
    ctx.globals = zo_globals_get();
    ctx.locals = zo_locals_get();
    // Registered after the old locals are saved and before they are replaced, so a raise in the
    // body finds the right dict to restore.
    nlr_push_jump_callback(&ctx.callback, build_class_restore_locals);
    zo_locals_set(ZO_OBJ_TO_PTR<zo_obj_dict_t>(class_locals));
    zo_obj_t cell = zo_call_function_0(body);
    // Passing true also runs the callback on the normal path. The caller's locals are therefore
    // back in place before the metaclass is called.
    nlr_pop_jump_callback(true);

    zo_obj_t meta_args[3] = {name, bases, class_locals};
    zo_obj_t new_class = zo_call_function_n_kw(meta, 3, 0, meta_args);
    // The body returns a cell if its methods refer to the class. It can only be filled now,
    // because the class object did not exist while the body ran; until then the cell has no class
    // in it.
    if (zo_obj_is_type(cell, &zo_type_cell)) {
        zo_obj_cell_set(cell, new_class); // the class body used __class__
    }
    return new_class;
}
ZO_DEFINE_CONST_FUN_OBJ_VAR(zo_builtin___build_class___obj, 2, builtin___build_class__);

// __import__ lives with the importer (py/builtinimport.cpp).

static zo_obj_t builtin___repl_print__(zo_obj_t o) {
    // None is neither printed nor stored, so a statement without a useful value leaves the
    // previously saved result in place.
    if (o != zo_const_none) {
        zo_obj_print_helper(&zo_sys_stdout_print, o, PRINT_REPR);
        zo_print_str(&zo_sys_stdout_print, "\n");
        zo_store_attr(ZO_OBJ_FROM_PTR(&zo_module_builtins), ZO_QSTR__, o);
    }
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_1(zo_builtin___repl_print___obj, builtin___repl_print__);

// ---- Functions over the runtime's operations ----

static zo_obj_t builtin_abs(zo_obj_t o) { return zo_unary_op(ZO_UNARY_OP_ABS, o); }
ZO_DEFINE_CONST_FUN_OBJ_1(zo_builtin_abs_obj, builtin_abs);

// Both all and any stop at the first item whose truth equals want. all looks for a false item and
// any for a true one; if none turns up, the answer is the opposite of want.
static zo_obj_t all_any(zo_obj_t iterable, bool want) {
    zo_obj_iter_buf_t iter_buf;
    zo_obj_t iter = zo_getiter(iterable, &iter_buf);
    zo_obj_t item;
    while ((item = zo_iternext(iter)) != ZO_OBJ_STOP_ITERATION) {
        // For all([1, 0, 2]) want is false, so the 0 ends the loop with false and the 2 is never
        // fetched. An empty iterable skips the loop: all gives true and any gives false.
        if (zo_obj_is_true(item) == want) {
            return zo_obj_new_bool(want);
        }
    }
    return zo_obj_new_bool(!want);
}
static zo_obj_t builtin_all(zo_obj_t iterable) { return all_any(iterable, false); }
static ZO_DEFINE_CONST_FUN_OBJ_1(builtin_all_obj, builtin_all);
static zo_obj_t builtin_any(zo_obj_t iterable) { return all_any(iterable, true); }
static ZO_DEFINE_CONST_FUN_OBJ_1(builtin_any_obj, builtin_any);

// Calls the implementation of str.format directly: args[0] is the format string in the role of
// self, args[1] the value, and the keyword map is empty.
static zo_obj_t builtin_bin(zo_obj_t o) {
    zo_obj_t args[2] = {ZO_OBJ_NEW_QSTR(ZO_QSTR__brace_open__colon__hash_b_brace_close_), o};
    zo_map_t no_kw;
    zo_map_init_fixed_table(&no_kw, 0, nullptr);
    return zo_obj_str_format(2, args, &no_kw);
}
static ZO_DEFINE_CONST_FUN_OBJ_1(builtin_bin_obj, builtin_bin);

// format(value, spec): the same formatting as a "{:spec}" field of str.format.
static zo_obj_t builtin_format(size_t n_args, const zo_obj_t *args) {
    size_t spec_len = 0;
    // Without a spec the length stays 0 and the field is built as "{:}".
    const char *spec = n_args > 1 ? zo_obj_str_get_data(args[1], &spec_len) : "";
    vstr_t fmt;
    // The wrapping adds three characters, \"{:\" and \"}\", so this size holds the whole field
    // with one byte over. For format(255, \"x\") the buffer becomes \"{:x}\" and the result is
    // \"ff\".
    vstr_init(&fmt, spec_len + 4);
    vstr_add_str(&fmt, "{:");
    vstr_add_strn(&fmt, spec, spec_len);
    vstr_add_byte(&fmt, '}');
    // The finished field is the format string and the value its only argument, the same layout as
    // in builtin_bin.
    zo_obj_t fargs[2] = {zo_obj_new_str_from_vstr(&fmt), args[0]};
    zo_map_t no_kw;
    zo_map_init_fixed_table(&no_kw, 0, nullptr);
    return zo_obj_str_format(2, fargs, &no_kw);
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_format_obj, 1, 2, builtin_format);

static zo_obj_t builtin_hex(zo_obj_t o) {
    // The % operator of the constant format string does the conversion, so type errors and big
    // integers are handled by string formatting and not here.
    return zo_binary_op(ZO_BINARY_OP_MODULO, ZO_OBJ_NEW_QSTR(ZO_QSTR__percent__hash_x), o);
}
static ZO_DEFINE_CONST_FUN_OBJ_1(builtin_hex_obj, builtin_hex);

static zo_obj_t builtin_oct(zo_obj_t o) {
    return zo_binary_op(ZO_BINARY_OP_MODULO, ZO_OBJ_NEW_QSTR(ZO_QSTR__percent__hash_o), o);
}
static ZO_DEFINE_CONST_FUN_OBJ_1(builtin_oct_obj, builtin_oct);

static zo_obj_t builtin_callable(zo_obj_t o) { return zo_obj_new_bool(zo_obj_is_callable(o)); }
static ZO_DEFINE_CONST_FUN_OBJ_1(builtin_callable_obj, builtin_callable);

static zo_obj_t builtin_chr(zo_obj_t o) {
    zo_int_t c = zo_obj_get_int(o);
    // Also bounds the shifts below: with c at most 0x10FFFF, the bits above the low 18 fit the
    // lead byte of the four-byte form.
    if (c < 0 || c > 0x10FFFF) {
        zo_raise_ValueError(ZO_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
        // str holds UTF-8, which has no form for a lone surrogate
        zo_raise_ValueError(ZO_ERROR_TEXT("chr() arg is a surrogate"));
    }
    // UTF-8: one byte below 0x80, then two, three or four
    char buf[4];
    size_t len;
    // Each continuation byte carries six bits under the mark 0x80, and the lead byte carries what
    // is left. The branches go from short to long, so a code point gets its shortest form, which
    // UTF-8 requires.
    if (c < 0x80) {
        buf[0] = static_cast<char>(c);
        len = 1;
    } else if (c < 0x800) {
        // For 0xE9 the upper bits are 3 and the lower six 0x29, giving the bytes C3 A9.
        buf[0] = static_cast<char>(0xC0 | (c >> 6));
        buf[1] = static_cast<char>(0x80 | (c & 0x3F));
        len = 2;
    } else if (c < 0x10000) {
        // For 0x20AC the parts are 2, 2 and 0x2C, giving the bytes E2 82 AC.
        buf[0] = static_cast<char>(0xE0 | (c >> 12));
        buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (c & 0x3F));
        len = 3;
    } else {
        // For 0x1F600 the parts are 0, 0x1F, 0x18 and 0, giving the bytes F0 9F 98 80.
        buf[0] = static_cast<char>(0xF0 | (c >> 18));
        buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buf[3] = static_cast<char>(0x80 | (c & 0x3F));
        len = 4;
    }
    // The length is passed along because buf has no terminator; chr(0) is a string of one zero
    // byte.
    return zo_obj_new_str_via_qstr(buf, len);
}
static ZO_DEFINE_CONST_FUN_OBJ_1(builtin_chr_obj, builtin_chr);

// Accepts a str of exactly one code point or a bytes-like value of exactly one byte. The two
// differ: a one-character str may hold up to four bytes, so its characters are counted instead of
// its length.
static zo_obj_t builtin_ord(zo_obj_t o) {
    size_t len;
    const byte *data = reinterpret_cast<const byte *>(zo_obj_str_get_data(o, &len));
    if (zo_obj_is_str(o)) {
        size_t n_chars = utf8_charlen(data, len);
        if (n_chars == 1) {
            return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(utf8_get_char(data)));
        }
        // The error message then reports characters for a str, while for bytes it reports bytes.
        // The empty string arrives here too, with length 0.
        len = n_chars;
    } else if (len == 1) {
        return ZO_OBJ_NEW_SMALL_INT(data[0]); // bytes: the byte's value
    }
    zo_raise_TypeError_varg(ZO_ERROR_TEXT("ord() expected a character, but string of length %d found"),
                            static_cast<int>(len));
}
static ZO_DEFINE_CONST_FUN_OBJ_1(builtin_ord_obj, builtin_ord);

static zo_obj_t builtin_divmod(zo_obj_t a, zo_obj_t b) { return zo_binary_op(ZO_BINARY_OP_DIVMOD, a, b); }
static ZO_DEFINE_CONST_FUN_OBJ_2(builtin_divmod_obj, builtin_divmod);

static zo_obj_t builtin_hash(zo_obj_t o) { return zo_unary_op(ZO_UNARY_OP_HASH, o); }
ZO_DEFINE_CONST_FUN_OBJ_1(zo_builtin_hash_obj, builtin_hash);

static zo_obj_t builtin_id(zo_obj_t o) { return zo_obj_id(o); }
static ZO_DEFINE_CONST_FUN_OBJ_1(builtin_id_obj, builtin_id);

// iter(callable, sentinel): calls callable until it returns something equal to sentinel.
struct callable_iter_t {
    zo_obj_base_t base; // the polymorphic iterator type
    // Each object carries its own step function, which lets different iterators share the one
    // polymorphic type; builtin_iter sets it to callable_iter_next.
    zo_fun_1_t iternext;
    zo_obj_t fun;      // null once the sentinel came: the iterator stays exhausted
    // Compared by equality with each returned value, not by identity.
    zo_obj_t sentinel;
};

static zo_obj_t callable_iter_next(zo_obj_t self_in) {
    callable_iter_t *self = ZO_OBJ_TO_PTR<callable_iter_t>(self_in);
    // Tested before the call, so the callable is not run again after the sentinel has been seen.
    if (self->fun == ZO_OBJ_NULL) {
        return ZO_OBJ_STOP_ITERATION;
    }
    zo_obj_t value = zo_call_function_0(self->fun);
    // The sentinel itself is never handed out. Clearing fun is what makes the end permanent, and
    // it also drops this object's reference to the callable. If the callable raises, fun stays set
    // and a later step calls it again.
    if (zo_obj_equal(value, self->sentinel)) {
        self->fun = ZO_OBJ_NULL;
        return ZO_OBJ_STOP_ITERATION;
    }
    return value;
}

static zo_obj_t builtin_iter(size_t n_args, const zo_obj_t *args) {
    if (n_args == 1) {
        // No iterator buffer is passed here, unlike in the loops of this file, because the
        // iterator outlives this call and must not sit in a stack frame.
        return zo_getiter(args[0], nullptr);
    }
    // Checked at creation, so the mistake is reported by iter() itself and not at the first step
    // of the loop.
    if (!zo_obj_is_callable(args[0])) {
        zo_raise_TypeError(ZO_ERROR_TEXT("iter(v, w): v must be callable"));
    }
    callable_iter_t *it = zo_obj_malloc<callable_iter_t>(&zo_type_polymorph_iter);
    it->iternext = callable_iter_next;
    it->fun = args[0];
    it->sentinel = args[1];
    return ZO_OBJ_FROM_PTR(it);
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_iter_obj, 1, 2, builtin_iter);

static zo_obj_t builtin_len(zo_obj_t o) { return zo_obj_len(o); }
ZO_DEFINE_CONST_FUN_OBJ_1(zo_builtin_len_obj, builtin_len);

static zo_obj_t builtin_repr(zo_obj_t o) { return to_repr_or_str(o, PRINT_REPR); }
ZO_DEFINE_CONST_FUN_OBJ_1(zo_builtin_repr_obj, builtin_repr);

static zo_obj_t builtin_next(size_t n_args, const zo_obj_t *args) {
    // The end of iteration arrives as a marker value, not as an exception. It must be turned into
    // the default or into a raised StopIteration here and must not leak to Python code.
    zo_obj_t r = zo_iternext(args[0]);
    if (r != ZO_OBJ_STOP_ITERATION) {
        return r;
    }
    if (n_args > 1) {
        return args[1];
    }
    // The value that goes with the end of iteration is kept in thread state, apart from the
    // marker, and is handed on as the argument of the exception.
    zo_raise_StopIteration(ZO_STATE_THREAD(stop_iteration_arg)); // null: no value
}
ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zo_builtin_next_obj, 1, 2, builtin_next);

static zo_obj_t builtin_max(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    return min_max(n_args, args, kw_args, ZO_BINARY_OP_MORE);
}
static ZO_DEFINE_CONST_FUN_OBJ_KW(builtin_max_obj, 1, builtin_max);

static zo_obj_t builtin_min(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    return min_max(n_args, args, kw_args, ZO_BINARY_OP_LESS);
}
static ZO_DEFINE_CONST_FUN_OBJ_KW(builtin_min_obj, 1, builtin_min);

// Adds from left to right, starting from start, which is 0 unless given. An empty iterable returns
// start itself.
static zo_obj_t builtin_sum(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    static const qstr allowed[] = {ZO_QSTR_start};
    kw_check_only(kw_args, allowed, ZO_ARRAY_SIZE(allowed));
    zo_obj_t acc = n_args > 1 ? args[1] : kw_get(kw_args, ZO_QSTR_start, ZO_OBJ_NEW_SMALL_INT(0));
    zo_obj_iter_buf_t iter_buf;
    zo_obj_t iter = zo_getiter(args[0], &iter_buf);
    zo_obj_t item;
    while ((item = zo_iternext(iter)) != ZO_OBJ_STOP_ITERATION) {
        // The accumulator is the left operand, so the type of start takes part in the first
        // addition: sum([[1], [2]], []) joins lists.
        acc = zo_binary_op(ZO_BINARY_OP_ADD, acc, item);
    }
    return acc;
}
// Written out by hand because this function needs both an upper limit of two positional arguments
// and keywords; the KW macro used for the other functions takes only a minimum.
static const zo_obj_fun_builtin_var_t builtin_sum_obj = {
    {&zo_type_fun_builtin_var}, ZO_OBJ_FUN_MAKE_SIG(1, 2, true), {.kw = builtin_sum}};

static zo_obj_t builtin_sorted(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    // Refuses a key function passed by position, as in sorted(items, f).
    if (n_args > 1) {
        zo_raise_TypeError(ZO_ERROR_TEXT("must use keyword argument for key function"));
    }
    // Calling the list type makes a new list from any iterable, so the sort in place below leaves
    // the argument untouched.
    zo_obj_t list = zo_call_function_1(ZO_OBJ_FROM_PTR(&zo_type_list), args[0]);
    // list.sort(**kw_args): the keyword pairs follow the method and self
    zo_obj_t call[2 + 2 * 2];
    // Fills call[0] and call[1] with the method and its self; the keyword pairs have to start at
    // index 2.
    zo_load_method(list, ZO_QSTR_sort, call);
    size_t n_kw = 0;
    for (size_t i = 0; i < kw_args->alloc; ++i) {
        if (zo_map_slot_is_filled(kw_args, i)) {
            // call has room for two pairs, so this test must come before the writes: a third pair
            // would land past the end of the array. Names are not checked here, only their number;
            // that is left to sort.
            if (n_kw == 2) {
                zo_raise_TypeError(ZO_ERROR_TEXT_NULL); // sort takes key and reverse only
            }
            call[2 + 2 * n_kw] = kw_args->table[i].key;
            call[3 + 2 * n_kw] = kw_args->table[i].value;
            ++n_kw;
        }
    }
    // No positional arguments, n_kw pairs. sort works in place, so its result is ignored and the
    // list is returned.
    zo_call_method_n_kw(0, n_kw, call);
    return list;
}
static ZO_DEFINE_CONST_FUN_OBJ_KW(builtin_sorted_obj, 1, builtin_sorted);

// pow(a, b); three arguments are refused rather than computed slowly and wrongly.
static zo_obj_t builtin_pow(size_t n_args, const zo_obj_t *args) {
    if (n_args == 3) {
        zo_raise_NotImplementedError(ZO_ERROR_TEXT("3-arg pow() not supported"));
    }
    return zo_binary_op(ZO_BINARY_OP_POWER, args[0], args[1]);
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_pow_obj, 2, 3, builtin_pow);

// Rounds an integer to a multiple of 10^digits (digits > 0), ties to even.
static zo_obj_t round_int(zo_obj_t x, zo_int_t digits) {
    // A position above every digit of x rounds it to 0; 10^digits itself may not fit the heap.
    zo_obj_t text = to_repr_or_str(zo_unary_op(ZO_UNARY_OP_ABS, x), PRINT_STR);
    // The absolute value keeps a minus sign out of the count. For 95 the text has 2 characters:
    // digits 2 goes on and gives 100, while digits 3 returns 0, as 95 is below half of 1000. At
    // one position above the digits, the value is always below half, so 0 is exact.
    if (digits > ZO_OBJ_SMALL_INT_VALUE(zo_obj_len(text))) {
        return ZO_OBJ_NEW_SMALL_INT(0);
    }
    zo_obj_t p = zo_binary_op(ZO_BINARY_OP_POWER, ZO_OBJ_NEW_SMALL_INT(10), ZO_OBJ_NEW_SMALL_INT(digits));
    // The remainder is non-negative for a negative x too, so down is the multiple of p at or below
    // x and down + p the next one above. For -27 and p = 10, rem is 3 and down is -30.
    zo_obj_t rem = zo_binary_op(ZO_BINARY_OP_MODULO, x, p); // 0 <= rem < p
    zo_obj_t down = zo_binary_op(ZO_BINARY_OP_SUBTRACT, x, rem);
    // Comparing 2 * rem with p finds the nearer multiple in whole numbers, with no halves to
    // represent.
    zo_obj_t twice = zo_binary_op(ZO_BINARY_OP_MULTIPLY, rem, ZO_OBJ_NEW_SMALL_INT(2));
    bool up;
    // An exact tie takes the multiple with an even quotient. 25 gives down 20 and quotient 2, so
    // it stays 20; 35 gives 30 and quotient 3, so it goes up to 40. For -25, down is -30 and the
    // quotient -3 is odd, so the result is -20.
    if (zo_obj_equal(twice, p)) {
        zo_obj_t q = zo_binary_op(ZO_BINARY_OP_FLOOR_DIVIDE, down, p);
        up = zo_obj_is_true(zo_binary_op(ZO_BINARY_OP_AND, q, ZO_OBJ_NEW_SMALL_INT(1)));
    } else {
        // Away from a tie, the remainder decides: -27 has twice = 6, not more than 10, and stays
        // at -30.
        up = zo_obj_is_true(zo_binary_op(ZO_BINARY_OP_MORE, twice, p));
    }
    return up ? zo_binary_op(ZO_BINARY_OP_ADD, down, p) : down;
}

// Digits beyond which a single-precision float has nothing left to round (its smallest
// normal step is near 1e-38 and the largest finite value near 3.4e38).
static constexpr zo_int_t ROUND_FLOAT_DIGITS_LIMIT = 38;

// The ndigits argument of round. Any integer is allowed: one beyond the small range is
// clamped, which keeps its meaning (nothing to round, or everything rounded away).
static zo_int_t round_digits(zo_obj_t ndigits) {
    // Clamping to plus or minus the same maximum, instead of to the lowest small integer, means
    // that builtin_round can negate the result without overflow.
    if (zo_obj_is_type(ndigits, &zo_type_int)) {
        return zo_obj_int_sign(ndigits) < 0 ? -ZO_SMALL_INT_MAX : ZO_SMALL_INT_MAX;
    }
    return zo_obj_get_int(ndigits);
}

// Integers stay integers, with or without ndigits. A float gives an integer when ndigits is
// missing or None, and a float otherwise.
static zo_obj_t builtin_round(size_t n_args, const zo_obj_t *args) {
    zo_obj_t x = args[0];
    bool have_digits = n_args > 1 && args[1] != zo_const_none;
    if (zo_obj_is_int(x) || zo_obj_is_bool(x)) {
        // A bool is first turned into 0 or 1, so round(True) returns 1 and not True, and the
        // arithmetic in round_int sees a plain integer.
        if (zo_obj_is_bool(x)) {
            x = ZO_OBJ_NEW_SMALL_INT(x == zo_const_true ? 1 : 0);
        }
        if (!have_digits) {
            return x;
        }
        zo_int_t digits = round_digits(args[1]);
        // An integer has no decimals, so zero or positive digits leave it unchanged; round(1234,
        // -2) calls round_int with 2 and gives 1200.
        return digits < 0 ? round_int(x, -digits) : x;
    }
    zo_float_t f = zo_obj_get_float(x);
    if (!have_digits) {
        // NaN and the infinities have no integer value and must be caught before the conversion.
        // They are separate tests because each raises its own exception type.
        if (std::isnan(f)) {
            zo_raise_ValueError(ZO_ERROR_TEXT("can't convert NaN to int"));
        }
        if (std::isinf(f)) {
            zo_raise_msg(&zo_type_OverflowError, ZO_ERROR_TEXT("can't convert inf to int"));
        }
        return zo_obj_new_int_from_float(std::nearbyint(f)); // the default mode rounds ties to even
    }
    zo_int_t digits = round_digits(args[1]);
    if (!std::isfinite(f) || digits >= ROUND_FLOAT_DIGITS_LIMIT) {
        return zo_obj_new_float(f); // nothing to round, and 10^digits would overflow
    }
    if (digits <= -ROUND_FLOAT_DIGITS_LIMIT) {
        return zo_obj_new_float(std::copysign(0.0f, f));
    }
    // The scaling is done in double, although the result is narrowed to zo_float_t, to lose less
    // in the multiplication and division. For 2.75 and 1 digit, 27.5 is a tie and rounds to 28,
    // giving 2.8; a negative digit count gives a scale below 1.
    double scale = std::pow(10.0, static_cast<double>(digits));
    double r = std::nearbyint(static_cast<double>(f) * scale) / scale;
    return zo_obj_new_float(static_cast<zo_float_t>(r));
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_round_obj, 1, 2, builtin_round);

// ---- Attributes, namespaces and types ----

static zo_obj_t builtin_getattr(size_t n_args, const zo_obj_t *args) {
    // The name is interned first, so a bad name raises even when a default was given.
    qstr q = attr_name(args[1]);
    if (n_args == 2) {
        return zo_load_attr(args[0], q);
    }
    zo_obj_t dest[2];
    zo_load_method_protected(args[0], q, dest, false); // only AttributeError gives the default
    if (dest[0] == ZO_OBJ_NULL) {
        return args[2];
    }
    // The lookup yields a function with its self in dest[1], or a plain value with null there. A
    // method has to be joined with its self into one object before it can be returned as a value.
    return dest[1] == ZO_OBJ_NULL ? dest[0] : zo_obj_new_bound_meth(dest[0], dest[1]);
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_getattr_obj, 2, 3, builtin_getattr);

static zo_obj_t builtin_setattr(zo_obj_t obj, zo_obj_t name, zo_obj_t value) {
    zo_store_attr(obj, attr_name(name), value);
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_3(builtin_setattr_obj, builtin_setattr);

static zo_obj_t builtin_delattr(zo_obj_t obj, zo_obj_t name) {
    // Storing null is the request to delete the attribute, so deletion takes the same path as
    // setattr.
    zo_store_attr(obj, attr_name(name), ZO_OBJ_NULL);
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_2(builtin_delattr_obj, builtin_delattr);

static zo_obj_t builtin_hasattr(zo_obj_t obj, zo_obj_t name) {
    zo_obj_t dest[2];
    // With false as the last argument, only AttributeError counts as "not there"; another
    // exception raised by the lookup reaches the caller.
    zo_load_method_protected(obj, attr_name(name), dest, false);
    return zo_obj_new_bool(dest[0] != ZO_OBJ_NULL);
}
static ZO_DEFINE_CONST_FUN_OBJ_2(builtin_hasattr_obj, builtin_hasattr);

// Hands out the dict in use, not a copy: changes made through the result change the globals
// themselves. builtin_locals does the same for the current locals.
static zo_obj_t builtin_globals() { return ZO_OBJ_FROM_PTR(zo_globals_get()); }
static ZO_DEFINE_CONST_FUN_OBJ_0(builtin_globals_obj, builtin_globals);

static zo_obj_t builtin_locals() { return ZO_OBJ_FROM_PTR(zo_locals_get()); }
static ZO_DEFINE_CONST_FUN_OBJ_0(builtin_locals_obj, builtin_locals);

static zo_obj_t builtin_dir(size_t n_args, const zo_obj_t *args) {
    zo_obj_t list = zo_obj_new_list(0, nullptr);
    if (n_args == 0) {
        // Without an argument the names come from the current locals, in slot order and unsorted.
        zo_map_t *locals = &zo_locals_get()->map;
        for (size_t i = 0; i < locals->alloc; ++i) {
            if (zo_map_slot_is_filled(locals, i)) {
                zo_obj_list_append(list, locals->table[i].key);
            }
        }
        return list;
    }
    zo_obj_t obj = args[0];
    zo_obj_t dest[2];
    // Looks for the object's own __dir__ first; if there is one, its result is returned as it is
    // and the search over names is skipped.
    zo_load_method_protected(obj, ZO_QSTR___dir__, dest, true);
    if (dest[0] != ZO_OBJ_NULL) {
        return zo_call_method_n_kw(0, 0, dest);
    }
    // Every interned name the system knows, kept when it resolves on obj.
    const qstr_pool_t *pool = ZO_STATE_VM(last_pool);
    // The last pool counts the entries of the pools before it, so the sum is one past the highest
    // qstr. It is read once before the loop, so names interned by the lookups are not visited.
    size_t n_qstr = pool->total_prev_len + pool->len;
    for (qstr q = 2; q < n_qstr; ++q) {
        // This is a real attribute lookup for each known name, so it can run the object's own
        // attribute code and takes time in proportion to the number of names. The flag is true
        // here, unlike in getattr and hasattr, so that a failing lookup does not end the listing.
        zo_load_method_protected(obj, q, dest, true);
        if (dest[0] != ZO_OBJ_NULL) {
            zo_obj_list_append(list, ZO_OBJ_NEW_QSTR(q));
        }
    }
    return list;
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_dir_obj, 0, 1, builtin_dir);

// Reduced to a subclass test on the object's type, so tuples of classes and nested tuples work as
// in issubclass.
static zo_obj_t builtin_isinstance(zo_obj_t obj, zo_obj_t classinfo) {
    return zo_obj_new_bool(subclass_of_info(zo_obj_get_type(obj), classinfo));
}
static ZO_DEFINE_CONST_FUN_OBJ_2(builtin_isinstance_obj, builtin_isinstance);

static zo_obj_t builtin_issubclass(zo_obj_t cls, zo_obj_t classinfo) {
    // Must come before the cast below, which would otherwise read an arbitrary object as a type.
    if (!is_class(cls)) {
        zo_raise_TypeError(ZO_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return zo_obj_new_bool(subclass_of_info(ZO_OBJ_TO_PTR<zo_obj_type_t>(cls), classinfo));
}
static ZO_DEFINE_CONST_FUN_OBJ_2(builtin_issubclass_obj, builtin_issubclass);

// ---- help and input ----

// help("modules") lists names in this many columns of this width, filled column by column.
static constexpr size_t HELP_MODULE_COLUMNS = 4;
static constexpr size_t HELP_MODULE_COLUMN_WIDTH = 18;

static void help_add_module_names(zo_obj_t list, const zo_map_t *table) {
    for (size_t i = 0; i < table->alloc; ++i) {
        if (zo_map_slot_is_filled(table, i) && table->table[i].value != ZO_OBJ_NULL) {
            zo_obj_list_append(list, table->table[i].key); // a module missing from this image is left out
        }
    }
}

static void help_print_modules() {
    zo_obj_t list = zo_obj_new_list(0, nullptr);
    help_add_module_names(list, &zo_builtin_module_map);
    help_add_module_names(list, &zo_builtin_extensible_module_map);
    zo_map_t no_kw;
    zo_map_init_fixed_table(&no_kw, 0, nullptr);
    // Sorting happens after both tables are merged, so the two groups of names appear as one
    // alphabetical list.
    zo_obj_list_sort(1, &list, &no_kw);
    size_t n;
    zo_obj_t *names;
    zo_obj_list_get(list, &n, &names);
    // Rounds up, so a partly filled row is counted: 10 names in 4 columns need 3 rows.
    size_t rows = (n + HELP_MODULE_COLUMNS - 1) / HELP_MODULE_COLUMNS;
    const zo_print_t *print = &zo_sys_stdout_print;
    for (size_t row = 0; row < rows; ++row) {
        for (size_t col = 0; col < HELP_MODULE_COLUMNS; ++col) {
            // Names run down the columns. With 10 names and 3 rows, row 0 shows entries 0, 3, 6
            // and 9, and row 1 shows 1, 4 and 7; its next index, 10, is past the end and stops the
            // row.
            size_t i = col * rows + row;
            if (i >= n) {
                break;
            }
            size_t len;
            const char *name = zo_obj_str_get_data(names[i], &len);
            // The last entry of a row gets width 0 and so no trailing spaces. It is last either in
            // the final column or when the entry one column further, i + rows, would not exist.
            bool last = col + 1 == HELP_MODULE_COLUMNS || i + rows >= n;
            // A name as wide as the column still gets one space after it.
            size_t width = last ? 0 : (len < HELP_MODULE_COLUMN_WIDTH ? HELP_MODULE_COLUMN_WIDTH : len + 1);
            zo_print_strn(print, name, len, PF_FLAG_LEFT_ADJUST, ' ', static_cast<int>(width));
        }
        zo_print_str(print, "\n");
    }
    zo_print_str(print, "Plus any modules on the filesystem\n");
}

// Prints one "name -- value" line for each filled slot, in table order. builtin_help uses it for
// both module globals and the attributes of a type.
static void help_print_table(const zo_map_t *map) {
    for (size_t i = 0; i < map->alloc; ++i) {
        if (!zo_map_slot_is_filled(map, i)) {
            continue;
        }
        zo_printf(&zo_sys_stdout_print, "  ");
        zo_obj_print_helper(&zo_sys_stdout_print, map->table[i].key, PRINT_STR);
        zo_printf(&zo_sys_stdout_print, " -- ");
        zo_obj_print_helper(&zo_sys_stdout_print, map->table[i].value, PRINT_STR);
        zo_printf(&zo_sys_stdout_print, "\n");
    }
}

static zo_obj_t builtin_help(size_t n_args, const zo_obj_t *args) {
    if (n_args == 0) {
        zo_print_str(&zo_sys_stdout_print, "Welcome to " ZO_FIRMWARE_VERSION "!\n\n"
                                           "Visit " ZO_PRODUCT_WEBSITE " for more information.\n\n"
                                           "To list built-in modules type `help(\"modules\")`.\n");
        return zo_const_none;
    }
    zo_obj_t obj = args[0];
    // The string check guards the qstr read that follows it. Another string falls through and is
    // described as an ordinary object.
    if (zo_obj_is_str(obj) && zo_obj_str_get_qstr(obj) == ZO_QSTR_modules) {
        help_print_modules();
        return zo_const_none;
    }
    zo_printf(&zo_sys_stdout_print, "object ");
    zo_obj_print_helper(&zo_sys_stdout_print, obj, PRINT_STR);
    zo_printf(&zo_sys_stdout_print, " is of type %q\n", zo_obj_get_type_qstr(obj));
    if (zo_obj_is_type(obj, &zo_type_module)) {
        help_print_table(&ZO_OBJ_TO_PTR<zo_obj_module_t>(obj)->globals->map);
        return zo_const_none;
    }
    // For a class its own attributes are listed, for another object those of its type; attributes
    // stored on the instance are not shown.
    const zo_obj_type_t *type = is_class(obj) ? ZO_OBJ_TO_PTR<zo_obj_type_t>(obj) : zo_obj_get_type(obj);
    // A type may have no attribute table; then the line with the type is the whole output.
    if (ZO_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        help_print_table(&ZO_OBJ_TYPE_GET_SLOT(type, locals_dict)->map);
    }
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_help_obj, 0, 1, builtin_help);

static zo_obj_t builtin_input(size_t n_args, const zo_obj_t *args) {
    // The prompt is printed in its str form, so it may be an object of another type; None prints
    // nothing.
    if (n_args == 1 && args[0] != zo_const_none) {
        zo_obj_print_helper(&zo_sys_stdout_print, args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, 16);
    int ret = readline(&line, "");
    // The buffer is released before raising, because nlr_raise does not return to this function.
    // The end-of-file case below does the same.
    if (ret == READLINE_CTRL_C) {
        vstr_clear(&line);
        nlr_raise(zo_obj_new_exception(&zo_type_KeyboardInterrupt));
    }
    // Ctrl-D means end of file only on an empty line; after some text it falls through and the
    // text typed so far is returned.
    if (ret == READLINE_CTRL_D && line.len == 0) {
        vstr_clear(&line);
        nlr_raise(zo_obj_new_exception(&zo_type_EOFError));
    }
    zo_obj_t result = zo_obj_new_str(line.buf, line.len); // typed bytes need not be UTF-8: checked
    vstr_clear(&line);
    return result;
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_input_obj, 0, 1, builtin_input);

// ---- print ----

static zo_obj_t builtin_print(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    static const qstr allowed[] = {ZO_QSTR_sep, ZO_QSTR_end, ZO_QSTR_file, ZO_QSTR_flush};
    kw_check_only(kw_args, allowed, ZO_ARRAY_SIZE(allowed));
    zo_obj_t sep = kw_get(kw_args, ZO_QSTR_sep, zo_const_none);
    zo_obj_t end = kw_get(kw_args, ZO_QSTR_end, zo_const_none);
    zo_obj_t file = kw_get(kw_args, ZO_QSTR_file, zo_const_none);
    // The value is tested for truth, so flush=1 works as well as flush=True.
    bool flush = zo_obj_is_true(kw_get(kw_args, ZO_QSTR_flush, zo_const_false));
    // Text only: bytes would put raw bytes into a text stream.
    if ((sep != zo_const_none && !zo_obj_is_str(sep)) || (end != zo_const_none && !zo_obj_is_str(end))) {
        zo_raise_TypeError(ZO_ERROR_TEXT("sep and end must be None or a string"));
    }
    // The length 1 belongs to the literals \" \" and \"\\n\"; a string given by the caller
    // overwrites it with its own length. An empty end therefore suppresses the newline.
    size_t sep_len = 1, end_len = 1;
    const char *sep_data = sep == zo_const_none ? " " : zo_obj_str_get_data(sep, &sep_len);
    const char *end_data = end == zo_const_none ? "\n" : zo_obj_str_get_data(end, &end_len);

    zo_print_t file_print;
    const zo_print_t *print = &zo_sys_stdout_print;
    const zo_stream_p_t *stream = nullptr;
    if (file != zo_const_none) {
        stream = static_cast<const zo_stream_p_t *>(zo_proto_get(ZO_QSTR_stream, file));
        // Checked once here, before anything is printed, because stream_print_strn calls write
        // without testing it again.
        if (stream == nullptr || stream->write == nullptr) {
            zo_raise_OSError_msg(ZO_ERROR_TEXT("stream operation not supported"));
        }
        // The file object travels as the printer's data pointer, and stream_print_strn turns it
        // back into the stream. file_print lives in this frame, so the printer is valid only
        // during this call.
        file_print = {file, stream_print_strn};
        print = &file_print;
    }
    for (size_t i = 0; i < n_args; ++i) {
        // The separator goes before each argument but the first, so print() with no arguments
        // writes just the end string.
        if (i > 0) {
            zo_print_strn(print, sep_data, sep_len, 0, 0, 0);
        }
        zo_obj_print_helper(print, args[i], PRINT_STR);
    }
    zo_print_strn(print, end_data, end_len, 0, 0, 0);
    // Runs after the end string, so that it is flushed too. stream is null when no file was given,
    // so flush has no effect on standard output here; a stream without ioctl is skipped without an
    // error.
    if (flush && stream != nullptr && stream->ioctl != nullptr) {
        int errcode = 0;
        if (stream->ioctl(file, 1 /* flush */, 0, &errcode) == ZO_STREAM_ERROR) {
            zo_raise_OSError(errcode);
        }
    }
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_KW(zo_builtin_print_obj, 0, builtin_print);

// ---- The module ----

static const zo_rom_map_elem_t builtins_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_builtins)},

    // functions
    {ZO_ROM_QSTR(ZO_QSTR___build_class__), ZO_ROM_PTR(&zo_builtin___build_class___obj)},
    {ZO_ROM_QSTR(ZO_QSTR___import__), ZO_ROM_PTR(&zo_builtin___import___obj)},
    {ZO_ROM_QSTR(ZO_QSTR___repl_print__), ZO_ROM_PTR(&zo_builtin___repl_print___obj)},
    {ZO_ROM_QSTR(ZO_QSTR_abs), ZO_ROM_PTR(&zo_builtin_abs_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_all), ZO_ROM_PTR(&builtin_all_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_any), ZO_ROM_PTR(&builtin_any_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_bin), ZO_ROM_PTR(&builtin_bin_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_callable), ZO_ROM_PTR(&builtin_callable_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_chr), ZO_ROM_PTR(&builtin_chr_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_compile), ZO_ROM_PTR(&zo_builtin_compile_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_delattr), ZO_ROM_PTR(&builtin_delattr_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_dir), ZO_ROM_PTR(&builtin_dir_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_divmod), ZO_ROM_PTR(&builtin_divmod_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_eval), ZO_ROM_PTR(&zo_builtin_eval_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_exec), ZO_ROM_PTR(&zo_builtin_exec_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_format), ZO_ROM_PTR(&builtin_format_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_getattr), ZO_ROM_PTR(&builtin_getattr_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_setattr), ZO_ROM_PTR(&builtin_setattr_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_globals), ZO_ROM_PTR(&builtin_globals_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_hasattr), ZO_ROM_PTR(&builtin_hasattr_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_hash), ZO_ROM_PTR(&zo_builtin_hash_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_help), ZO_ROM_PTR(&builtin_help_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_hex), ZO_ROM_PTR(&builtin_hex_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_id), ZO_ROM_PTR(&builtin_id_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_input), ZO_ROM_PTR(&builtin_input_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_isinstance), ZO_ROM_PTR(&builtin_isinstance_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_issubclass), ZO_ROM_PTR(&builtin_issubclass_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_iter), ZO_ROM_PTR(&builtin_iter_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_len), ZO_ROM_PTR(&zo_builtin_len_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_locals), ZO_ROM_PTR(&builtin_locals_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_max), ZO_ROM_PTR(&builtin_max_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_min), ZO_ROM_PTR(&builtin_min_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_next), ZO_ROM_PTR(&zo_builtin_next_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_oct), ZO_ROM_PTR(&builtin_oct_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_open), ZO_ROM_PTR(&zo_builtin_open_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_ord), ZO_ROM_PTR(&builtin_ord_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_pow), ZO_ROM_PTR(&builtin_pow_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_print), ZO_ROM_PTR(&zo_builtin_print_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_repr), ZO_ROM_PTR(&zo_builtin_repr_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_round), ZO_ROM_PTR(&builtin_round_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_sorted), ZO_ROM_PTR(&builtin_sorted_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_sum), ZO_ROM_PTR(&builtin_sum_obj)},

    // types
    {ZO_ROM_QSTR(ZO_QSTR_bool), ZO_ROM_PTR(&zo_type_bool)},
    {ZO_ROM_QSTR(ZO_QSTR_bytes), ZO_ROM_PTR(&zo_type_bytes)},
    {ZO_ROM_QSTR(ZO_QSTR_bytearray), ZO_ROM_PTR(&zo_type_bytearray)},
    {ZO_ROM_QSTR(ZO_QSTR_complex), ZO_ROM_PTR(&zo_type_complex)},
    {ZO_ROM_QSTR(ZO_QSTR_dict), ZO_ROM_PTR(&zo_type_dict)},
    {ZO_ROM_QSTR(ZO_QSTR_enumerate), ZO_ROM_PTR(&zo_type_enumerate)},
    {ZO_ROM_QSTR(ZO_QSTR_filter), ZO_ROM_PTR(&zo_type_filter)},
    {ZO_ROM_QSTR(ZO_QSTR_float), ZO_ROM_PTR(&zo_type_float)},
    {ZO_ROM_QSTR(ZO_QSTR_frozenset), ZO_ROM_PTR(&zo_type_frozenset)},
    {ZO_ROM_QSTR(ZO_QSTR_int), ZO_ROM_PTR(&zo_type_int)},
    {ZO_ROM_QSTR(ZO_QSTR_list), ZO_ROM_PTR(&zo_type_list)},
    {ZO_ROM_QSTR(ZO_QSTR_map), ZO_ROM_PTR(&zo_type_map)},
    {ZO_ROM_QSTR(ZO_QSTR_memoryview), ZO_ROM_PTR(&zo_type_memoryview)},
    {ZO_ROM_QSTR(ZO_QSTR_object), ZO_ROM_PTR(&zo_type_object)},
    {ZO_ROM_QSTR(ZO_QSTR_property), ZO_ROM_PTR(&zo_type_property)},
    {ZO_ROM_QSTR(ZO_QSTR_range), ZO_ROM_PTR(&zo_type_range)},
    {ZO_ROM_QSTR(ZO_QSTR_reversed), ZO_ROM_PTR(&zo_type_reversed)},
    {ZO_ROM_QSTR(ZO_QSTR_set), ZO_ROM_PTR(&zo_type_set)},
    {ZO_ROM_QSTR(ZO_QSTR_slice), ZO_ROM_PTR(&zo_type_slice)},
    {ZO_ROM_QSTR(ZO_QSTR_str), ZO_ROM_PTR(&zo_type_str)},
    {ZO_ROM_QSTR(ZO_QSTR_super), ZO_ROM_PTR(&zo_type_super)},
    {ZO_ROM_QSTR(ZO_QSTR_tuple), ZO_ROM_PTR(&zo_type_tuple)},
    {ZO_ROM_QSTR(ZO_QSTR_type), ZO_ROM_PTR(&zo_type_type)},
    {ZO_ROM_QSTR(ZO_QSTR_zip), ZO_ROM_PTR(&zo_type_zip)},
    {ZO_ROM_QSTR(ZO_QSTR_classmethod), ZO_ROM_PTR(&zo_type_classmethod)},
    {ZO_ROM_QSTR(ZO_QSTR_staticmethod), ZO_ROM_PTR(&zo_type_staticmethod)},

    // constants
    {ZO_ROM_QSTR(ZO_QSTR_Ellipsis), ZO_ROM_PTR(&zo_const_ellipsis_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_NotImplemented), ZO_ROM_PTR(&zo_const_notimplemented_obj)},

    // exceptions
    {ZO_ROM_QSTR(ZO_QSTR_BaseException), ZO_ROM_PTR(&zo_type_BaseException)},
    {ZO_ROM_QSTR(ZO_QSTR_ArithmeticError), ZO_ROM_PTR(&zo_type_ArithmeticError)},
    {ZO_ROM_QSTR(ZO_QSTR_AssertionError), ZO_ROM_PTR(&zo_type_AssertionError)},
    {ZO_ROM_QSTR(ZO_QSTR_AttributeError), ZO_ROM_PTR(&zo_type_AttributeError)},
    {ZO_ROM_QSTR(ZO_QSTR_BrokenPipeError), ZO_ROM_PTR(&zo_type_BrokenPipeError)},
    {ZO_ROM_QSTR(ZO_QSTR_ConnectionError), ZO_ROM_PTR(&zo_type_ConnectionError)},
    {ZO_ROM_QSTR(ZO_QSTR_EOFError), ZO_ROM_PTR(&zo_type_EOFError)},
    {ZO_ROM_QSTR(ZO_QSTR_Exception), ZO_ROM_PTR(&zo_type_Exception)},
    {ZO_ROM_QSTR(ZO_QSTR_FutureWarning), ZO_ROM_PTR(&zo_type_FutureWarning)},
    {ZO_ROM_QSTR(ZO_QSTR_GeneratorExit), ZO_ROM_PTR(&zo_type_GeneratorExit)},
    {ZO_ROM_QSTR(ZO_QSTR_ImportError), ZO_ROM_PTR(&zo_type_ImportError)},
    {ZO_ROM_QSTR(ZO_QSTR_IndentationError), ZO_ROM_PTR(&zo_type_IndentationError)},
    {ZO_ROM_QSTR(ZO_QSTR_IndexError), ZO_ROM_PTR(&zo_type_IndexError)},
    {ZO_ROM_QSTR(ZO_QSTR_KeyboardInterrupt), ZO_ROM_PTR(&zo_type_KeyboardInterrupt)},
    {ZO_ROM_QSTR(ZO_QSTR_KeyError), ZO_ROM_PTR(&zo_type_KeyError)},
    {ZO_ROM_QSTR(ZO_QSTR_LookupError), ZO_ROM_PTR(&zo_type_LookupError)},
    {ZO_ROM_QSTR(ZO_QSTR_MemoryError), ZO_ROM_PTR(&zo_type_MemoryError)},
    {ZO_ROM_QSTR(ZO_QSTR_NameError), ZO_ROM_PTR(&zo_type_NameError)},
    {ZO_ROM_QSTR(ZO_QSTR_NotImplementedError), ZO_ROM_PTR(&zo_type_NotImplementedError)},
    {ZO_ROM_QSTR(ZO_QSTR_OSError), ZO_ROM_PTR(&zo_type_OSError)},
    {ZO_ROM_QSTR(ZO_QSTR_OverflowError), ZO_ROM_PTR(&zo_type_OverflowError)},
    {ZO_ROM_QSTR(ZO_QSTR_ReloadException), ZO_ROM_PTR(&zo_type_ReloadException)},
    {ZO_ROM_QSTR(ZO_QSTR_RuntimeError), ZO_ROM_PTR(&zo_type_RuntimeError)},
    {ZO_ROM_QSTR(ZO_QSTR_StopAsyncIteration), ZO_ROM_PTR(&zo_type_StopAsyncIteration)},
    {ZO_ROM_QSTR(ZO_QSTR_StopIteration), ZO_ROM_PTR(&zo_type_StopIteration)},
    {ZO_ROM_QSTR(ZO_QSTR_SyntaxError), ZO_ROM_PTR(&zo_type_SyntaxError)},
    {ZO_ROM_QSTR(ZO_QSTR_SystemExit), ZO_ROM_PTR(&zo_type_SystemExit)},
    {ZO_ROM_QSTR(ZO_QSTR_TimeoutError), ZO_ROM_PTR(&zo_type_TimeoutError)},
    {ZO_ROM_QSTR(ZO_QSTR_TypeError), ZO_ROM_PTR(&zo_type_TypeError)},
    {ZO_ROM_QSTR(ZO_QSTR_UnicodeError), ZO_ROM_PTR(&zo_type_UnicodeError)},
    {ZO_ROM_QSTR(ZO_QSTR_ValueError), ZO_ROM_PTR(&zo_type_ValueError)},
    {ZO_ROM_QSTR(ZO_QSTR_Warning), ZO_ROM_PTR(&zo_type_Warning)},
    {ZO_ROM_QSTR(ZO_QSTR_ZeroDivisionError), ZO_ROM_PTR(&zo_type_ZeroDivisionError)},
};

// Not static, unlike the dict of the array module, so code outside this file can refer to the
// table by name.
ZO_DEFINE_CONST_DICT(zo_builtins_globals, builtins_table);

// The cast is needed because the module struct holds a non-const dict pointer. The dict itself
// remains constant data, so nothing may write through this pointer.
const zo_obj_module_t zo_module_builtins = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&zo_builtins_globals)};

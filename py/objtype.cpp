// Classes and instances: `type`, class records made at run time, instance handlers, super, static and class methods.
//
// A user class is a heap type record whose slots are the instance handlers below. Every
// handler finds its special method with zo_obj_class_lookup, which walks the class chain
// depth-first, left to right, and stops at `object` without searching it. When the walk
// reaches the instance's native base first and that type has the slot the handler stands
// for, the lookup answers ZO_OBJ_SENTINEL and the handler applies the operation to the
// native sub-object instead.
//
// The native sub-object is made by the native base's constructor, either from
// super().__init__() or, if __init__ never called it, right after __init__ returned. Until
// then the instance holds a placeholder in its place; nothing in this file hands that
// placeholder to native code, which would take it for an object of its own type.
#include "py/objtype.h"

#include "py/runtime.h"
#include "py/zoprint.h"

// ---- Helpers: slots, names and the native base ----

// Offsets of the slot-index bytes a lookup may name.
#define SLOT_OFFSET(f) (offsetof(zo_obj_type_t, slot_index_##f))

// Calls with at most this many argument words build their array on the C stack; longer ones
// take a heap block, left to the collector if the call raises.
static constexpr size_t CALL_STACK_WORDS = 8;

// Special-method names by operator, as in the runtime's tables; 0: the operator has none.
static const uint8_t unary_op_method_name[] = {
    [ZO_UNARY_OP_POSITIVE] = ZO_QSTR___pos__,
    [ZO_UNARY_OP_NEGATIVE] = ZO_QSTR___neg__,
    [ZO_UNARY_OP_INVERT] = ZO_QSTR___invert__,
    [ZO_UNARY_OP_NOT] = 0,
    [ZO_UNARY_OP_BOOL] = ZO_QSTR___bool__,
    [ZO_UNARY_OP_LEN] = ZO_QSTR___len__,
    [ZO_UNARY_OP_HASH] = ZO_QSTR___hash__,
    [ZO_UNARY_OP_ABS] = ZO_QSTR___abs__,
    [ZO_UNARY_OP_INT_MAYBE] = ZO_QSTR___int__,
    [ZO_UNARY_OP_FLOAT_MAYBE] = ZO_QSTR___float__,
    [ZO_UNARY_OP_COMPLEX_MAYBE] = ZO_QSTR___complex__,
    [ZO_UNARY_OP_SIZEOF] = 0,
};
static_assert(sizeof(unary_op_method_name) == ZO_UNARY_OP_SIZEOF + 1);

// Only += and -= have in-place methods; the other in-place operators fall back to the plain
// ones in the runtime.
static const uint8_t binary_op_method_name[] = {
    [ZO_BINARY_OP_LESS] = ZO_QSTR___lt__,
    [ZO_BINARY_OP_MORE] = ZO_QSTR___gt__,
    [ZO_BINARY_OP_EQUAL] = ZO_QSTR___eq__,
    [ZO_BINARY_OP_LESS_EQUAL] = ZO_QSTR___le__,
    [ZO_BINARY_OP_MORE_EQUAL] = ZO_QSTR___ge__,
    [ZO_BINARY_OP_NOT_EQUAL] = ZO_QSTR___ne__,
    [ZO_BINARY_OP_IN] = 0,
    [ZO_BINARY_OP_IS] = 0,
    [ZO_BINARY_OP_EXCEPTION_MATCH] = 0,
    [ZO_BINARY_OP_INPLACE_OR] = 0,
    [ZO_BINARY_OP_INPLACE_XOR] = 0,
    [ZO_BINARY_OP_INPLACE_AND] = 0,
    [ZO_BINARY_OP_INPLACE_LSHIFT] = 0,
    [ZO_BINARY_OP_INPLACE_RSHIFT] = 0,
    [ZO_BINARY_OP_INPLACE_ADD] = ZO_QSTR___iadd__,
    [ZO_BINARY_OP_INPLACE_SUBTRACT] = ZO_QSTR___isub__,
    [ZO_BINARY_OP_INPLACE_MULTIPLY] = 0,
    [ZO_BINARY_OP_INPLACE_MAT_MULTIPLY] = 0,
    [ZO_BINARY_OP_INPLACE_FLOOR_DIVIDE] = 0,
    [ZO_BINARY_OP_INPLACE_TRUE_DIVIDE] = 0,
    [ZO_BINARY_OP_INPLACE_MODULO] = 0,
    [ZO_BINARY_OP_INPLACE_POWER] = 0,
    [ZO_BINARY_OP_OR] = ZO_QSTR___or__,
    [ZO_BINARY_OP_XOR] = ZO_QSTR___xor__,
    [ZO_BINARY_OP_AND] = ZO_QSTR___and__,
    [ZO_BINARY_OP_LSHIFT] = ZO_QSTR___lshift__,
    [ZO_BINARY_OP_RSHIFT] = ZO_QSTR___rshift__,
    [ZO_BINARY_OP_ADD] = ZO_QSTR___add__,
    [ZO_BINARY_OP_SUBTRACT] = ZO_QSTR___sub__,
    [ZO_BINARY_OP_MULTIPLY] = ZO_QSTR___mul__,
    [ZO_BINARY_OP_MAT_MULTIPLY] = ZO_QSTR___matmul__,
    [ZO_BINARY_OP_FLOOR_DIVIDE] = ZO_QSTR___floordiv__,
    [ZO_BINARY_OP_TRUE_DIVIDE] = ZO_QSTR___truediv__,
    [ZO_BINARY_OP_MODULO] = ZO_QSTR___mod__,
    [ZO_BINARY_OP_POWER] = ZO_QSTR___pow__,
    [ZO_BINARY_OP_DIVMOD] = ZO_QSTR___divmod__,
    [ZO_BINARY_OP_CONTAINS] = ZO_QSTR___contains__,
    [ZO_BINARY_OP_REVERSE_OR] = ZO_QSTR___ror__,
    [ZO_BINARY_OP_REVERSE_XOR] = ZO_QSTR___rxor__,
    [ZO_BINARY_OP_REVERSE_AND] = ZO_QSTR___rand__,
    [ZO_BINARY_OP_REVERSE_LSHIFT] = ZO_QSTR___rlshift__,
    [ZO_BINARY_OP_REVERSE_RSHIFT] = ZO_QSTR___rrshift__,
    [ZO_BINARY_OP_REVERSE_ADD] = ZO_QSTR___radd__,
    [ZO_BINARY_OP_REVERSE_SUBTRACT] = ZO_QSTR___rsub__,
    [ZO_BINARY_OP_REVERSE_MULTIPLY] = ZO_QSTR___rmul__,
    [ZO_BINARY_OP_REVERSE_MAT_MULTIPLY] = ZO_QSTR___rmatmul__,
    [ZO_BINARY_OP_REVERSE_FLOOR_DIVIDE] = ZO_QSTR___rfloordiv__,
    [ZO_BINARY_OP_REVERSE_TRUE_DIVIDE] = ZO_QSTR___rtruediv__,
    [ZO_BINARY_OP_REVERSE_MODULO] = ZO_QSTR___rmod__,
    [ZO_BINARY_OP_REVERSE_POWER] = ZO_QSTR___rpow__,
};
static_assert(sizeof(binary_op_method_name) == ZO_BINARY_OP_REVERSE_POWER + 1);

static bool is_type_obj(zo_const_obj_t o) { return zo_obj_is_type(o, &zo_type_type); }

static bool is_tuple_ptr(const void *p) { return static_cast<const zo_obj_base_t *>(p)->type == &zo_type_tuple; }

static const void *type_parent(const zo_obj_type_t *type) {
    return ZO_OBJ_TYPE_HAS_SLOT(type, parent) ? ZO_OBJ_TYPE_GET_SLOT(type, parent) : nullptr;
}

static zo_obj_dict_t *type_locals(const zo_obj_type_t *type) {
    return ZO_OBJ_TYPE_HAS_SLOT(type, locals_dict) ? const_cast<zo_obj_dict_t *>(ZO_OBJ_TYPE_GET_SLOT(type, locals_dict))
                                                    : nullptr;
}

// Counts the native types type derives from (`object` counts none), remembering the last one.
static size_t count_native_bases(const void *type_or_bases, const zo_obj_type_t **last_native_base) {
    size_t count = 0;
    while (type_or_bases != nullptr) {
        if (is_tuple_ptr(type_or_bases)) {
            const zo_obj_tuple_t *bases = static_cast<const zo_obj_tuple_t *>(type_or_bases);
            for (size_t i = 0; i < bases->len; ++i) {
                count += count_native_bases(ZO_OBJ_TO_PTR<zo_obj_type_t>(bases->items[i]), last_native_base);
            }
            return count;
        }
        const zo_obj_type_t *type = static_cast<const zo_obj_type_t *>(type_or_bases);
        if (type == &zo_type_object) {
            return count;
        }
        if (!zo_obj_is_user_class(type)) {
            *last_native_base = type;
            return count + 1;
        }
        type_or_bases = type_parent(type);
    }
    return count;
}

// The native type cls derives from, or null. A class has at most one: creation checks it.
static const zo_obj_type_t *native_base_of(const zo_obj_type_t *cls) {
    const zo_obj_type_t *native_base = nullptr;
    count_native_bases(type_parent(cls), &native_base);
    return native_base;
}

extern const zo_obj_fun_builtin_var_t native_base_init_wrapper_obj;
static zo_obj_t native_placeholder() { return ZO_OBJ_FROM_PTR(&native_base_init_wrapper_obj); }

// The native sub-object of an instance for native code to work on. Never the placeholder:
// native code would read it as an object of its own type.
static zo_obj_t instance_native_subobj(const zo_obj_instance_t *self) {
    zo_obj_t sub = self->subobj[0];
    zo_obj_assert_native_inited(sub);
    return sub;
}

// Calls the method pair or plain callable in meth (meth[1] null for the latter) with the
// given arguments, in the call layout (n_args values, then n_kw key/value pairs).
static zo_obj_t call_method_pair(const zo_obj_t *meth, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    size_t n_words = zo_size_add(2 + n_args, zo_size_mul(2, n_kw));
    zo_obj_t stack_words[CALL_STACK_WORDS];
    zo_obj_t *words = n_words <= CALL_STACK_WORDS ? stack_words : m_new<zo_obj_t>(n_words);
    words[0] = meth[0];
    words[1] = meth[1];
    for (size_t i = 2; i < n_words; ++i) {
        words[i] = args[i - 2];
    }
    zo_obj_t result = zo_call_method_n_kw(n_args, n_kw, words);
    if (words != stack_words) {
        m_free(words);
    }
    return result;
}

// Looks up attr along the class chain of an instance, with slot_offset as in the lookup record.
static void class_lookup(zo_class_lookup_data *lookup, const zo_obj_type_t *type, const zo_obj_type_t **found_in);
static void instance_lookup(zo_obj_t self_in, qstr attr, size_t slot_offset, zo_obj_t *dest,
                            const zo_obj_type_t **found_in = nullptr) {
    dest[0] = ZO_OBJ_NULL;
    dest[1] = ZO_OBJ_NULL;
    const zo_obj_type_t *where = nullptr;
    zo_class_lookup_data lookup = {self_in, attr, slot_offset, dest, false};
    class_lookup(&lookup, ZO_OBJ_TO_PTR<zo_obj_base_t>(self_in)->type, found_in != nullptr ? found_in : &where);
}

// Whether value's type offers method q (its descriptor methods, __set_name__), the method
// pair left in dest. A class stored as an attribute is never a descriptor: the methods of
// its own instances do not apply to it. Lookup errors count as "no".
static bool value_has_method(zo_obj_t value, qstr q, zo_obj_t *dest) {
    dest[0] = ZO_OBJ_NULL;
    dest[1] = ZO_OBJ_NULL;
    if (is_type_obj(value)) {
        return false;
    }
    if (zo_obj_is_instance(value)) {
        instance_lookup(value, q, 0, dest); // methods of its class, not its own members
        if (dest[0] == ZO_OBJ_SENTINEL) {
            dest[0] = ZO_OBJ_NULL;
        }
    } else {
        zo_load_method_protected(value, q, dest, true);
    }
    return dest[0] != ZO_OBJ_NULL;
}

static bool is_special_accessor(zo_obj_t key, zo_obj_t value) {
    if (key == ZO_OBJ_NEW_QSTR(ZO_QSTR___setattr__) || key == ZO_OBJ_NEW_QSTR(ZO_QSTR___delattr__)) {
        return true;
    }
    if (zo_obj_is_type(value, &zo_type_property)) {
        return true;
    }
    zo_obj_t dest[2];
    return value_has_method(value, ZO_QSTR___get__, dest) || value_has_method(value, ZO_QSTR___set__, dest) ||
           value_has_method(value, ZO_QSTR___delete__, dest);
}

// A read-only copy of a map, as __dict__ hands out: an ordered array, so it can be fixed.
static zo_obj_t fixed_dict_copy(const zo_map_t *src) {
    zo_obj_t copy = zo_obj_new_dict(0);
    zo_map_t *map = zo_obj_dict_get_map(copy);
    map->is_ordered = 1;
    if (src != nullptr) {
        for (size_t i = 0; i < src->alloc; ++i) {
            if (zo_map_slot_is_filled(src, i)) {
                zo_map_lookup(map, src->table[i].key, ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = src->table[i].value;
            }
        }
    }
    map->is_fixed = 1;
    return copy;
}

// Calls a property's accessor (0 getter, 1 setter, 2 deleter); false if it is None.
static bool call_property(zo_obj_t property, size_t which, zo_obj_t self, zo_obj_t value, zo_obj_t *result) {
    zo_obj_t accessor = zo_obj_property_get(property)[which];
    if (accessor == zo_const_none) {
        return false;
    }
    zo_obj_t r = which == 1 ? zo_call_function_2(accessor, self, value) : zo_call_function_1(accessor, self);
    if (result != nullptr) {
        *result = r;
    }
    return true;
}

[[noreturn]] static void raise_unreadable() { zo_raise_AttributeError(ZO_ERROR_TEXT("unreadable attribute")); }

// ---- Class lookup ----

// The walk of zo_obj_class_lookup; *found_in is set to the type whose dictionary held the
// member, so that a native property can be applied to the native sub-object.
static void class_lookup(zo_class_lookup_data *lookup, const zo_obj_type_t *type, const zo_obj_type_t **found_in) {
    zo_obj_t *dest = lookup->dest;
    zo_assert(dest[0] == ZO_OBJ_NULL);
    for (;;) {
        if (lookup->slot_offset != 0 && !zo_obj_is_user_class(type)) {
            const uint8_t index = *(reinterpret_cast<const uint8_t *>(type) + lookup->slot_offset);
            if (index != 0 || (lookup->slot_offset == SLOT_OFFSET(iter) && (type->flags & ZO_TYPE_FLAG_ITER_MASK))) {
                dest[0] = ZO_OBJ_SENTINEL; // the native sub-object implements it
                return;
            }
        }

        // Native methods of an instance's native base work on its sub-object; anything else
        // (a class, a plain native object reached through super) is passed as it is.
        const bool through_subobj = lookup->obj != ZO_OBJ_NULL && !lookup->is_type && !zo_obj_is_user_class(type) &&
                                    type != &zo_type_object && zo_obj_is_instance(lookup->obj);

        if (zo_obj_dict_t *locals = type_locals(type)) {
            zo_map_elem_t *elem = zo_map_lookup(&locals->map, ZO_OBJ_NEW_QSTR(lookup->attr), ZO_MAP_LOOKUP);
            if (elem != nullptr) {
                zo_obj_t member = elem->value;
                *found_in = type;
                if (lookup->is_type) {
                    // A classmethod binds to the class asked about; anything else is presented
                    // as the type holding it would present it, so a native method read through
                    // a user class still checks that its self is of the native type.
                    const zo_obj_type_t *asked = ZO_OBJ_TO_PTR<zo_obj_type_t>(lookup->obj);
                    zo_convert_member_lookup(ZO_OBJ_NULL, zo_obj_is_type(member, &zo_type_classmethod) ? asked : type,
                                             member, dest);
                } else if (zo_obj_is_type(member, &zo_type_property)) {
                    dest[0] = member; // the caller applies it
                } else {
                    zo_obj_t self = lookup->obj;
                    if (through_subobj) {
                        self = instance_native_subobj(ZO_OBJ_TO_PTR<zo_obj_instance_t>(self));
                    }
                    zo_convert_member_lookup(self, type, member, dest);
                }
                return;
            }
        }

        if (through_subobj) {
            zo_obj_t sub = ZO_OBJ_TO_PTR<zo_obj_instance_t>(lookup->obj)->subobj[0];
            if (sub != native_placeholder()) { // nothing can be found on an object not yet made
                zo_load_method_maybe(sub, lookup->attr, dest);
                if (dest[0] != ZO_OBJ_NULL) {
                    return;
                }
            }
        }

        const void *parent = type_parent(type);
        if (parent == nullptr) {
            return;
        }
        if (is_tuple_ptr(parent)) {
            const zo_obj_tuple_t *bases = static_cast<const zo_obj_tuple_t *>(parent);
            if (bases->len == 0) {
                return;
            }
            for (size_t i = 0; i + 1 < bases->len; ++i) {
                const zo_obj_type_t *base = ZO_OBJ_TO_PTR<zo_obj_type_t>(bases->items[i]);
                if (base == &zo_type_object) {
                    continue;
                }
                class_lookup(lookup, base, found_in);
                if (dest[0] != ZO_OBJ_NULL) {
                    return;
                }
            }
            type = ZO_OBJ_TO_PTR<zo_obj_type_t>(bases->items[bases->len - 1]);
        } else {
            type = static_cast<const zo_obj_type_t *>(parent);
        }
        if (type == &zo_type_object) {
            return; // object's own methods are reached only through super() and the class itself
        }
    }
}

void zo_obj_class_lookup(zo_class_lookup_data *lookup, const zo_obj_type_t *type) {
    const zo_obj_type_t *found_in = nullptr;
    class_lookup(lookup, type, &found_in);
}

// What a property found in found_in applies to: a native type's accessors need the native
// sub-object of an instance, never the instance itself.
static zo_obj_t property_target(zo_obj_t self_in, const zo_obj_type_t *found_in) {
    if (zo_obj_is_instance(self_in) && !zo_obj_is_user_class(found_in) && found_in != &zo_type_object) {
        return instance_native_subobj(ZO_OBJ_TO_PTR<zo_obj_instance_t>(self_in));
    }
    return self_in;
}

// ---- Instance handlers ----

static void instance_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    zo_obj_instance_t *self = ZO_OBJ_TO_PTR<zo_obj_instance_t>(self_in);
    zo_obj_t dest[2];
    instance_lookup(self_in, kind == PRINT_STR ? ZO_QSTR___str__ : ZO_QSTR___repr__, SLOT_OFFSET(print), dest);
    if (dest[0] == ZO_OBJ_NULL && kind == PRINT_STR) {
        instance_lookup(self_in, ZO_QSTR___repr__, SLOT_OFFSET(print), dest);
    }
    if (dest[0] == ZO_OBJ_SENTINEL) {
        zo_obj_t sub = instance_native_subobj(self);
        if (zo_obj_is_native_exception_instance(sub)) {
            // the exception printer leaves its own type name out for a subclass
            if (kind != PRINT_STR) {
                zo_print_str(print, qstr_str(self->base.type->name));
            }
            zo_obj_print_helper(print, sub, static_cast<zo_print_kind_t>(kind | PRINT_EXC_SUBCLASS));
        } else {
            zo_obj_print_helper(print, sub, kind);
        }
        return;
    }
    if (dest[0] != ZO_OBJ_NULL) {
        zo_obj_t text = call_method_pair(dest, 0, 0, nullptr);
        zo_obj_print_helper(print, text, PRINT_STR);
        return;
    }
    zo_printf(print, "<%q object at %p>", static_cast<qstr>(self->base.type->name), self_in);
}

static zo_obj_t instance_unary_op(zo_unary_op_t op, zo_obj_t self_in) {
    zo_obj_instance_t *self = ZO_OBJ_TO_PTR<zo_obj_instance_t>(self_in);
    qstr name = unary_op_method_name[op];
    if (name == 0) {
        return ZO_OBJ_NULL;
    }
    zo_obj_t dest[2];
    instance_lookup(self_in, name, SLOT_OFFSET(unary_op), dest);
    if (dest[0] == ZO_OBJ_SENTINEL) {
        return zo_unary_op(op, instance_native_subobj(self));
    }
    if (dest[0] != ZO_OBJ_NULL) {
        zo_obj_t r = call_method_pair(dest, 0, 0, nullptr);
        if (op == ZO_UNARY_OP_HASH) {
            return ZO_OBJ_NEW_SMALL_INT(zo_obj_get_int_truncated(r)); // a hash is a machine word
        }
        if (op == ZO_UNARY_OP_INT_MAYBE && !zo_obj_is_int(r)) {
            zo_raise_TypeError(ZO_ERROR_TEXT_NULL);
        }
        return r;
    }
    if (op == ZO_UNARY_OP_HASH) {
        // Equality defined without a hash would break dict lookups: such instances are
        // unhashable. Otherwise instances hash by identity.
        instance_lookup(self_in, ZO_QSTR___eq__, 0, dest);
        if (dest[0] == ZO_OBJ_NULL) {
            return zo_generic_unary_op(op, self_in);
        }
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("unhashable type: '%s'"), zo_obj_get_type_str(self_in));
    }
    return ZO_OBJ_NULL;
}

static zo_obj_t instance_binary_op(zo_binary_op_t op, zo_obj_t lhs_in, zo_obj_t rhs_in) {
    zo_obj_instance_t *lhs = ZO_OBJ_TO_PTR<zo_obj_instance_t>(lhs_in);
    qstr name = op < sizeof(binary_op_method_name) ? binary_op_method_name[op] : 0;
    if (name == 0) {
        return ZO_OBJ_NULL;
    }
    zo_obj_t dest[2];
    instance_lookup(lhs_in, name, SLOT_OFFSET(binary_op), dest);
    if (dest[0] == ZO_OBJ_SENTINEL) {
        return zo_binary_op(op, instance_native_subobj(lhs), rhs_in);
    }
    if (dest[0] == ZO_OBJ_NULL) {
        return ZO_OBJ_NULL;
    }
    zo_obj_t r = call_method_pair(dest, 1, 0, &rhs_in);
    if (r == ZO_OBJ_FROM_PTR(&zo_const_notimplemented_obj)) {
        return ZO_OBJ_NULL; // lets the runtime try the reflected form
    }
    if (op == ZO_BINARY_OP_CONTAINS) {
        return zo_obj_new_bool(zo_obj_is_true(r));
    }
    return r;
}

static zo_obj_t instance_subscr(zo_obj_t self_in, zo_obj_t index, zo_obj_t value) {
    zo_obj_instance_t *self = ZO_OBJ_TO_PTR<zo_obj_instance_t>(self_in);
    zo_obj_t dest[2];
    qstr name = value == ZO_OBJ_SENTINEL ? ZO_QSTR___getitem__
                : value == ZO_OBJ_NULL   ? ZO_QSTR___delitem__
                                         : ZO_QSTR___setitem__;
    instance_lookup(self_in, name, SLOT_OFFSET(subscr), dest);
    if (dest[0] == ZO_OBJ_SENTINEL) {
        return zo_obj_subscr(instance_native_subobj(self), index, value);
    }
    if (dest[0] == ZO_OBJ_NULL) {
        return ZO_OBJ_NULL;
    }
    if (value == ZO_OBJ_SENTINEL) {
        return call_method_pair(dest, 1, 0, &index);
    }
    if (value == ZO_OBJ_NULL) {
        call_method_pair(dest, 1, 0, &index);
    } else {
        zo_obj_t args[2] = {index, value};
        call_method_pair(dest, 2, 0, args);
    }
    return zo_const_none;
}

static int instance_get_buffer(zo_obj_t self_in, zo_buffer_info_t *bufinfo, zo_uint_t flags) {
    zo_obj_instance_t *self = ZO_OBJ_TO_PTR<zo_obj_instance_t>(self_in);
    if (native_base_of(self->base.type) == nullptr) {
        return 1; // Python classes cannot provide a buffer
    }
    return zo_get_buffer(instance_native_subobj(self), bufinfo, flags & ~ZO_BUFFER_RAISE_IF_UNSUPPORTED) ? 0 : 1;
}

zo_obj_t zo_obj_instance_call(zo_obj_t self_in, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    zo_obj_instance_t *self = ZO_OBJ_TO_PTR<zo_obj_instance_t>(self_in);
    zo_obj_t dest[2];
    instance_lookup(self_in, ZO_QSTR___call__, SLOT_OFFSET(call), dest);
    if (dest[0] == ZO_OBJ_SENTINEL) {
        return zo_call_function_n_kw(instance_native_subobj(self), n_args, n_kw, args);
    }
    if (dest[0] == ZO_OBJ_NULL) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("'%q' object isn't callable"), static_cast<qstr>(self->base.type->name));
    }
    return call_method_pair(dest, n_args, n_kw, args);
}

bool zo_obj_instance_is_callable(zo_obj_t self_in) {
    zo_obj_t dest[2];
    instance_lookup(self_in, ZO_QSTR___call__, SLOT_OFFSET(call), dest);
    return dest[0] != ZO_OBJ_NULL;
}

zo_obj_t zo_obj_instance_getiter(zo_obj_t self_in, zo_obj_iter_buf_t *iter_buf) {
    zo_obj_instance_t *self = ZO_OBJ_TO_PTR<zo_obj_instance_t>(self_in);
    zo_obj_t dest[2];
    instance_lookup(self_in, ZO_QSTR___iter__, SLOT_OFFSET(iter), dest);
    if (dest[0] == ZO_OBJ_SENTINEL) {
        zo_obj_t sub = instance_native_subobj(self);
        if (zo_obj_get_type(sub)->flags & ZO_TYPE_FLAG_ITER_NEXT) {
            return sub; // its own iterator
        }
        return zo_getiter(sub, iter_buf);
    }
    if (dest[0] == ZO_OBJ_NULL) {
        return ZO_OBJ_NULL; // __getitem__ iteration may still apply
    }
    return call_method_pair(dest, 0, 0, nullptr);
}

// Attribute load on an instance: its members, then the class chain with descriptors, then
// a class-defined __getattr__.
static void instance_load_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    zo_obj_instance_t *self = ZO_OBJ_TO_PTR<zo_obj_instance_t>(self_in);
    zo_map_elem_t *elem = zo_map_lookup(&self->members, ZO_OBJ_NEW_QSTR(attr), ZO_MAP_LOOKUP);
    if (elem != nullptr) {
        dest[0] = elem->value;
        return;
    }
    if (attr == ZO_QSTR___dict__) {
        dest[0] = fixed_dict_copy(&self->members);
        return;
    }
    const zo_obj_type_t *found_in = nullptr;
    instance_lookup(self_in, attr, 0, dest, &found_in);
    zo_obj_t member = dest[0];
    if (member != ZO_OBJ_NULL) {
        if (!(self->base.type->flags & ZO_TYPE_FLAG_SPECIAL_ACCESSORS)) {
            return;
        }
        if (zo_obj_is_type(member, &zo_type_property)) {
            if (!call_property(member, 0, property_target(self_in, found_in), ZO_OBJ_NULL, &dest[0])) {
                raise_unreadable();
            }
            return;
        }
        zo_obj_t get[4];
        if (dest[1] == ZO_OBJ_NULL && value_has_method(member, ZO_QSTR___get__, get)) {
            get[2] = self_in;
            get[3] = ZO_OBJ_FROM_PTR(self->base.type);
            dest[0] = zo_call_method_n_kw(2, 0, get);
        }
        return;
    }

    // __getattr__ is not asked for the names the descriptor and attribute machinery probes.
    switch (attr) {
        case ZO_QSTR___getattr__:
        case ZO_QSTR___delete__:
        case ZO_QSTR___get__:
        case ZO_QSTR___set__:
        case ZO_QSTR___delattr__:
        case ZO_QSTR___set_name__:
        case ZO_QSTR___setattr__:
            return;
        default:
            break;
    }
    zo_obj_t getattr[2];
    instance_lookup(self_in, ZO_QSTR___getattr__, 0, getattr);
    if (getattr[0] != ZO_OBJ_NULL) {
        zo_obj_t name = ZO_OBJ_NEW_QSTR(attr);
        dest[0] = call_method_pair(getattr, 1, 0, &name);
    }
}

// Attribute store (value non-null) or delete; true when done.
static bool instance_store_attr(zo_obj_t self_in, qstr attr, zo_obj_t value) {
    zo_obj_instance_t *self = ZO_OBJ_TO_PTR<zo_obj_instance_t>(self_in);
    zo_obj_t key = ZO_OBJ_NEW_QSTR(attr);
    if (self->base.type->flags & ZO_TYPE_FLAG_SPECIAL_ACCESSORS) {
        zo_obj_t member[2];
        const zo_obj_type_t *found_in = nullptr;
        instance_lookup(self_in, attr, 0, member, &found_in);
        if (member[0] != ZO_OBJ_NULL && zo_obj_is_type(member[0], &zo_type_property)) {
            zo_obj_t target = property_target(self_in, found_in);
            return value != ZO_OBJ_NULL ? call_property(member[0], 1, target, value, nullptr)
                                        : call_property(member[0], 2, target, ZO_OBJ_NULL, nullptr);
        }
        if (member[0] != ZO_OBJ_NULL && member[0] != ZO_OBJ_SENTINEL) {
            zo_obj_t meth[4];
            if (value_has_method(member[0], value != ZO_OBJ_NULL ? ZO_QSTR___set__ : ZO_QSTR___delete__, meth)) {
                meth[2] = self_in;
                meth[3] = value;
                zo_call_method_n_kw(value != ZO_OBJ_NULL ? 2 : 1, 0, meth);
                return true;
            }
        }
        zo_obj_t hook[2];
        instance_lookup(self_in, value != ZO_OBJ_NULL ? ZO_QSTR___setattr__ : ZO_QSTR___delattr__, 0, hook);
        if (hook[0] != ZO_OBJ_NULL && hook[0] != ZO_OBJ_SENTINEL) {
            zo_obj_t args[2] = {key, value};
            call_method_pair(hook, value != ZO_OBJ_NULL ? 2 : 1, 0, args);
            return true;
        }
    }
    if (value == ZO_OBJ_NULL) {
        return zo_map_lookup(&self->members, key, ZO_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr;
    }
    zo_map_lookup(&self->members, key, ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return true;
}

void zo_obj_instance_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    if (dest[0] == ZO_OBJ_NULL) {
        instance_load_attr(self_in, attr, dest);
    } else if (instance_store_attr(self_in, attr, dest[1])) {
        dest[0] = ZO_OBJ_NULL;
    }
}

// ---- Instances: creation and the native sub-object ----

// super().__init__(...) on a class with a native base lands here (bound to the instance)
// and builds the sub-object with the native constructor.
static zo_obj_t native_base_init_wrapper(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    zo_obj_t self_in = args[0];
    const zo_obj_type_t *native_base = zo_obj_is_instance(self_in) ? native_base_of(zo_obj_get_type(self_in)) : nullptr;
    if (native_base == nullptr) {
        zo_raise_TypeError(ZO_ERROR_TEXT("arg must be user-type"));
    }
    size_t n_kw = kw_args != nullptr ? kw_args->used : 0;
    size_t n_pos = n_args - 1;
    const zo_obj_t *native_args = args + 1;
    zo_obj_t *copy = nullptr;
    if (n_kw != 0) {
        // the keyword pairs again in the call layout, after the positional values
        copy = m_new<zo_obj_t>(zo_size_add(n_pos, zo_size_mul(2, n_kw)));
        size_t k = 0;
        for (; k < n_pos; ++k) {
            copy[k] = args[1 + k];
        }
        for (size_t i = 0; i < kw_args->alloc; ++i) {
            if (zo_map_slot_is_filled(kw_args, i)) {
                copy[k++] = kw_args->table[i].key;
                copy[k++] = kw_args->table[i].value;
            }
        }
        native_args = copy;
    }
    zo_obj_t sub = ZO_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_pos, n_kw, native_args);
    ZO_OBJ_TO_PTR<zo_obj_instance_t>(self_in)->subobj[0] = sub;
    if (copy != nullptr) {
        m_free(copy);
    }
    return zo_const_none;
}
const zo_obj_fun_builtin_var_t native_base_init_wrapper_obj = {
    {&zo_type_fun_builtin_var}, ZO_OBJ_FUN_MAKE_SIG(1, ZO_OBJ_FUN_ARGS_MAX, true), {.kw = native_base_init_wrapper}};

void zo_obj_assert_native_inited(zo_obj_t native_obj) {
    if (native_obj == native_placeholder()) {
        zo_raise_NotImplementedError(ZO_ERROR_TEXT("Call super().__init__() before accessing native object."));
    }
}

zo_obj_instance_t *zo_obj_new_instance(const zo_obj_type_t *cls, const zo_obj_type_t **native_base) {
    *native_base = native_base_of(cls);
    size_t n_subobj = *native_base != nullptr ? 1 : 0;
    size_t size = zo_size_array(sizeof(zo_obj_instance_t), n_subobj, sizeof(zo_obj_t));
    // A class with __del__ gets a finaliser, so the collector calls it.
    zo_obj_t del[2];
    del[0] = del[1] = ZO_OBJ_NULL;
    zo_class_lookup_data lookup = {ZO_OBJ_NULL, ZO_QSTR___del__, 0, del, false};
    zo_obj_class_lookup(&lookup, cls);
    zo_obj_instance_t *o = static_cast<zo_obj_instance_t *>(
        del[0] != ZO_OBJ_NULL ? zo_obj_malloc_with_finaliser_helper(size, cls) : zo_obj_malloc_helper(size, cls));
    zo_map_init(&o->members, 0);
    if (n_subobj != 0) {
        o->subobj[0] = native_placeholder();
    }
    return o;
}

zo_obj_t zo_obj_instance_make_new(const zo_obj_type_t *cls, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    zo_assert(zo_obj_is_user_class(cls));
    const zo_obj_type_t *native_base = nullptr;
    zo_obj_t meth[2] = {ZO_OBJ_NULL, ZO_OBJ_NULL};
    zo_class_lookup_data lookup = {ZO_OBJ_NULL, ZO_QSTR___new__, SLOT_OFFSET(make_new), meth, false};
    zo_obj_class_lookup(&lookup, cls);

    zo_obj_t o;
    if (meth[0] == ZO_OBJ_NULL || meth[0] == ZO_OBJ_SENTINEL) {
        o = ZO_OBJ_FROM_PTR(zo_obj_new_instance(cls, &native_base));
    } else {
        // __new__(cls, *args, **kwargs)
        size_t n_words = zo_size_add(1 + n_args, zo_size_mul(2, n_kw));
        zo_obj_t *new_args = m_new<zo_obj_t>(n_words);
        new_args[0] = ZO_OBJ_FROM_PTR(cls);
        for (size_t i = 1; i < n_words; ++i) {
            new_args[i] = args[i - 1];
        }
        zo_obj_t first[2] = {meth[0], meth[1]};
        o = call_method_pair(first, n_args + 1, n_kw, new_args);
        m_free(new_args);
        if (zo_obj_get_type(o) != cls) {
            return o; // not ours to initialise
        }
        native_base = native_base_of(cls);
    }

    meth[0] = meth[1] = ZO_OBJ_NULL;
    lookup = {o, ZO_QSTR___init__, 0, meth, false};
    zo_obj_class_lookup(&lookup, cls);
    if (meth[0] != ZO_OBJ_NULL) {
        zo_obj_t r = call_method_pair(meth, n_args, n_kw, args);
        if (r != zo_const_none) {
            zo_raise_TypeError_varg(ZO_ERROR_TEXT("__init__() should return None, not '%s'"), zo_obj_get_type_str(r));
        }
    }

    // __init__ did not call super().__init__(): the native part is built from the same arguments.
    zo_obj_instance_t *inst = ZO_OBJ_TO_PTR<zo_obj_instance_t>(o);
    if (native_base != nullptr && inst->subobj[0] == native_placeholder()) {
        inst->subobj[0] = ZO_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
    }
    return o;
}

zo_obj_t zo_obj_cast_to_native_base(zo_obj_t self_in, zo_const_obj_t native_type) {
    const zo_obj_type_t *type = zo_obj_get_type(self_in);
    if (type == native_type) {
        return self_in;
    }
    if (!zo_obj_is_user_class(type) || !zo_obj_is_subclass_fast(ZO_OBJ_FROM_PTR(type), native_type)) {
        return ZO_OBJ_NULL;
    }
    if (native_base_of(type) == nullptr) {
        return ZO_OBJ_NULL; // native_type is `object`: there is no native part
    }
    return instance_native_subobj(ZO_OBJ_TO_PTR<zo_obj_instance_t>(self_in));
}

// ---- Streams of classes derived from a native stream type ----

// The stream functions of a native type expect its own objects; a subclass instance's
// stream record forwards to them with the native sub-object.
static const zo_stream_p_t *native_stream_of(zo_obj_t obj, zo_obj_t *sub) {
    const zo_obj_type_t *native_base = native_base_of(zo_obj_get_type(obj));
    *sub = instance_native_subobj(ZO_OBJ_TO_PTR<zo_obj_instance_t>(obj));
    return static_cast<const zo_stream_p_t *>(ZO_OBJ_TYPE_GET_SLOT(native_base, protocol));
}
static zo_uint_t instance_stream_read(zo_obj_t obj, void *buf, zo_uint_t size, int *errcode) {
    zo_obj_t sub;
    return native_stream_of(obj, &sub)->read(sub, buf, size, errcode);
}
static zo_uint_t instance_stream_write(zo_obj_t obj, const void *buf, zo_uint_t size, int *errcode) {
    zo_obj_t sub;
    return native_stream_of(obj, &sub)->write(sub, buf, size, errcode);
}
static zo_uint_t instance_stream_ioctl(zo_obj_t obj, zo_uint_t request, uintptr_t arg, int *errcode) {
    zo_obj_t sub;
    return native_stream_of(obj, &sub)->ioctl(sub, request, arg, errcode);
}

// The protocol record a new class takes from its first base: a forwarding copy for a
// native stream type, the base's own record for a user class (already forwarding), and
// none for other native protocols, whose functions could not be handed the sub-object.
static const void *inherited_protocol(const zo_obj_type_t *first_base) {
    if (!ZO_OBJ_TYPE_HAS_SLOT(first_base, protocol)) {
        return nullptr;
    }
    const void *proto = ZO_OBJ_TYPE_GET_SLOT(first_base, protocol);
    if (zo_obj_is_user_class(first_base)) {
        return proto;
    }
    const zo_stream_p_t *native = static_cast<const zo_stream_p_t *>(proto);
    if (native->name != ZO_QSTR_stream) {
        return nullptr;
    }
    zo_stream_p_t *fwd = static_cast<zo_stream_p_t *>(m_malloc(sizeof(zo_stream_p_t)));
    *fwd = *native;
    fwd->read = native->read != nullptr ? instance_stream_read : nullptr;
    fwd->write = native->write != nullptr ? instance_stream_write : nullptr;
    fwd->ioctl = native->ioctl != nullptr ? instance_stream_ioctl : nullptr;
    return fwd;
}

// ---- Classes ----

// Slot numbers of a class record (1-based indices into its slot array).
enum : uint8_t {
    CLASS_SLOT_MAKE_NEW = 1,
    CLASS_SLOT_PRINT,
    CLASS_SLOT_CALL,
    CLASS_SLOT_UNARY_OP,
    CLASS_SLOT_BINARY_OP,
    CLASS_SLOT_ATTR,
    CLASS_SLOT_SUBSCR,
    CLASS_SLOT_ITER,
    CLASS_SLOT_BUFFER,
    CLASS_SLOT_LOCALS_DICT,
    CLASS_SLOT_PARENT,
    CLASS_SLOT_PROTOCOL,
};

zo_obj_t zo_obj_new_type(qstr name, zo_obj_t bases_tuple, zo_obj_t locals_dict) {
    size_t n_bases;
    zo_obj_t *bases;
    zo_obj_tuple_get(bases_tuple, &n_bases, &bases);

    uint16_t flags = ZO_TYPE_FLAG_USER_CLASS | ZO_TYPE_FLAG_EQ_IRREFLEXIVE | ZO_TYPE_FLAG_EQ_ANY_OTHER_TYPE |
                     ZO_TYPE_FLAG_EQ_HAS_NE;
    for (size_t i = 0; i < n_bases; ++i) {
        if (!is_type_obj(bases[i])) {
            zo_raise_TypeError(ZO_ERROR_TEXT_NULL);
        }
        const zo_obj_type_t *base = ZO_OBJ_TO_PTR<zo_obj_type_t>(bases[i]);
        if (!ZO_OBJ_TYPE_HAS_SLOT(base, make_new)) {
            zo_raise_TypeError_varg(ZO_ERROR_TEXT("type '%q' isn't an acceptable base type"),
                                    static_cast<qstr>(base->name));
        }
        flags |= base->flags & ZO_TYPE_FLAG_SPECIAL_ACCESSORS;
    }

    // Walk the class dictionary once: special accessors, and the values wanting __set_name__
    // (collected first, so the calls below cannot change the list).
    zo_map_t *locals_map = zo_obj_dict_get_map(locals_dict);
    zo_obj_t set_name_list = ZO_OBJ_NULL;
    for (size_t i = 0; i < locals_map->alloc; ++i) {
        if (!zo_map_slot_is_filled(locals_map, i)) {
            continue;
        }
        zo_obj_t key = locals_map->table[i].key;
        zo_obj_t value = locals_map->table[i].value;
        if (!(flags & ZO_TYPE_FLAG_SPECIAL_ACCESSORS) && is_special_accessor(key, value)) {
            flags |= ZO_TYPE_FLAG_SPECIAL_ACCESSORS;
        }
        zo_obj_t meth[2];
        if (value_has_method(value, ZO_QSTR___set_name__, meth)) {
            if (set_name_list == ZO_OBJ_NULL) {
                set_name_list = zo_obj_new_list(0, nullptr);
            }
            zo_obj_list_append(set_name_list, meth[0]);
            zo_obj_list_append(set_name_list, meth[1]);
            zo_obj_list_append(set_name_list, key);
        }
    }

    const zo_obj_type_t *native_base = nullptr;
    if (count_native_bases(bases_tuple, &native_base) > 1) {
        zo_raise_TypeError(ZO_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }

    const void *protocol = n_bases > 0 ? inherited_protocol(ZO_OBJ_TO_PTR<zo_obj_type_t>(bases[0])) : nullptr;
    size_t n_slots = protocol != nullptr ? CLASS_SLOT_PROTOCOL : n_bases > 0 ? CLASS_SLOT_PARENT : CLASS_SLOT_LOCALS_DICT;
    zo_obj_type_t *o = static_cast<zo_obj_type_t *>(
        zo_obj_malloc_helper(zo_size_array(sizeof(zo_obj_type_t), n_slots, sizeof(zo_type_slot_t)), &zo_type_type));
    o->flags = flags;
    o->name = static_cast<uint16_t>(name);
    o->slot_index_make_new = CLASS_SLOT_MAKE_NEW;
    o->slots[CLASS_SLOT_MAKE_NEW - 1].make_new = zo_obj_instance_make_new;
    o->slot_index_print = CLASS_SLOT_PRINT;
    o->slots[CLASS_SLOT_PRINT - 1].print = instance_print;
    o->slot_index_call = CLASS_SLOT_CALL;
    o->slots[CLASS_SLOT_CALL - 1].call = zo_obj_instance_call;
    o->slot_index_unary_op = CLASS_SLOT_UNARY_OP;
    o->slots[CLASS_SLOT_UNARY_OP - 1].unary_op = instance_unary_op;
    o->slot_index_binary_op = CLASS_SLOT_BINARY_OP;
    o->slots[CLASS_SLOT_BINARY_OP - 1].binary_op = instance_binary_op;
    o->slot_index_attr = CLASS_SLOT_ATTR;
    o->slots[CLASS_SLOT_ATTR - 1].attr = zo_obj_instance_attr;
    o->slot_index_subscr = CLASS_SLOT_SUBSCR;
    o->slots[CLASS_SLOT_SUBSCR - 1].subscr = instance_subscr;
    o->slot_index_iter = CLASS_SLOT_ITER;
    o->slots[CLASS_SLOT_ITER - 1].getiter = zo_obj_instance_getiter;
    o->slot_index_buffer = CLASS_SLOT_BUFFER;
    o->slots[CLASS_SLOT_BUFFER - 1].buffer = instance_get_buffer;
    o->slot_index_locals_dict = CLASS_SLOT_LOCALS_DICT;
    o->slots[CLASS_SLOT_LOCALS_DICT - 1].locals_dict = ZO_OBJ_TO_PTR<zo_obj_dict_t>(locals_dict);
    if (n_bases > 0) {
        o->slot_index_parent = CLASS_SLOT_PARENT;
        o->slots[CLASS_SLOT_PARENT - 1].parent = n_bases == 1 ? ZO_OBJ_TO_PTR<void>(bases[0]) : ZO_OBJ_TO_PTR<void>(bases_tuple);
    }
    if (protocol != nullptr) {
        o->slot_index_protocol = CLASS_SLOT_PROTOCOL;
        o->slots[CLASS_SLOT_PROTOCOL - 1].protocol = protocol;
    }

    // Only now, with nothing left to fail, are the bases marked: a special accessor added to
    // one of them later could not reach this class's flags.
    for (size_t i = 0; i < n_bases; ++i) {
        zo_obj_type_t *base = ZO_OBJ_TO_PTR<zo_obj_type_t>(bases[i]);
        if (zo_obj_is_user_class(base)) {
            base->flags |= ZO_TYPE_FLAG_SUBCLASSED;
        }
    }

    // __new__ is a static method even when written as a plain function.
    zo_map_elem_t *new_elem = zo_map_lookup(locals_map, ZO_OBJ_NEW_QSTR(ZO_QSTR___new__), ZO_MAP_LOOKUP);
    if (new_elem != nullptr && zo_obj_get_type(new_elem->value)->name == ZO_QSTR_function) {
        zo_obj_static_class_method_t *sm = zo_obj_malloc<zo_obj_static_class_method_t>(&zo_type_staticmethod);
        sm->fun = new_elem->value;
        new_elem->value = ZO_OBJ_FROM_PTR(sm);
    }

    if (set_name_list != ZO_OBJ_NULL) {
        size_t len;
        zo_obj_t *items;
        zo_obj_list_get(set_name_list, &len, &items);
        for (size_t i = 0; i + 3 <= len; i += 3) {
            zo_obj_t call[4] = {items[i], items[i + 1], ZO_OBJ_FROM_PTR(o), items[i + 2]};
            zo_call_method_n_kw(2, 0, call);
        }
    }
    return ZO_OBJ_FROM_PTR(o);
}

// ---- type ----

static void type_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    zo_printf(print, "<class '%q'>", static_cast<qstr>(ZO_OBJ_TO_PTR<zo_obj_type_t>(self_in)->name));
}

static zo_obj_t type_make_new(const zo_obj_type_t *type_in, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    (void)type_in;
    zo_arg_check_num(n_args, n_kw, 1, 3, false);
    switch (n_args) {
        case 1:
            return ZO_OBJ_FROM_PTR(zo_obj_get_type(args[0]));
        case 3:
            if (!zo_obj_is_str(args[0]) || !zo_obj_is_type(args[1], &zo_type_tuple) ||
                !zo_obj_is_dict_or_ordereddict(args[2])) {
                zo_raise_TypeError(ZO_ERROR_TEXT_NULL);
            }
            return zo_obj_new_type(zo_obj_str_get_qstr(args[0]), args[1], args[2]);
        default:
            zo_raise_TypeError(ZO_ERROR_TEXT("type takes 1 or 3 arguments"));
    }
}

static zo_obj_t type_call(zo_obj_t self_in, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    const zo_obj_type_t *self = ZO_OBJ_TO_PTR<zo_obj_type_t>(self_in);
    if (!ZO_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("can't create '%q' instances"), static_cast<qstr>(self->name));
    }
    return ZO_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

static void type_load_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    const zo_obj_type_t *self = ZO_OBJ_TO_PTR<zo_obj_type_t>(self_in);
    if (attr == ZO_QSTR___name__) {
        dest[0] = ZO_OBJ_NEW_QSTR(self->name);
        return;
    }
    if (attr == ZO_QSTR___dict__) {
        zo_obj_dict_t *locals = type_locals(self);
        dest[0] = fixed_dict_copy(locals != nullptr ? &locals->map : nullptr);
        return;
    }
    if (attr == ZO_QSTR___bases__) {
        if (self == &zo_type_object) {
            dest[0] = zo_const_empty_tuple;
            return;
        }
        const void *parent = type_parent(self);
        if (parent == nullptr) {
            zo_obj_t object = ZO_OBJ_FROM_PTR(&zo_type_object);
            dest[0] = zo_obj_new_tuple(1, &object);
        } else if (is_tuple_ptr(parent)) {
            dest[0] = ZO_OBJ_FROM_PTR(parent);
        } else {
            zo_obj_t base = ZO_OBJ_FROM_PTR(parent);
            dest[0] = zo_obj_new_tuple(1, &base);
        }
        return;
    }
    zo_class_lookup_data lookup = {self_in, attr, 0, dest, true};
    zo_obj_class_lookup(&lookup, self);
}

static void type_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    if (dest[0] == ZO_OBJ_NULL) {
        type_load_attr(self_in, attr, dest);
        return;
    }
    zo_obj_type_t *self = ZO_OBJ_TO_PTR<zo_obj_type_t>(self_in);
    zo_obj_dict_t *locals = type_locals(self);
    if (locals == nullptr || locals->map.is_fixed) {
        return; // native types are constant
    }
    zo_obj_t key = ZO_OBJ_NEW_QSTR(attr);
    zo_obj_t value = dest[1];
    if (value == ZO_OBJ_NULL) {
        if (zo_map_lookup(&locals->map, key, ZO_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
            dest[0] = ZO_OBJ_NULL;
        }
        return;
    }
    if (!(self->flags & ZO_TYPE_FLAG_SPECIAL_ACCESSORS) && is_special_accessor(key, value)) {
        // subclasses copied the flag when they were made and would miss the new accessor
        if (self->flags & ZO_TYPE_FLAG_SUBCLASSED) {
            zo_raise_AttributeError(ZO_ERROR_TEXT("can't add special method to already-subclassed class"));
        }
        self->flags |= ZO_TYPE_FLAG_SPECIAL_ACCESSORS;
    }
    zo_map_lookup(&locals->map, key, ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    dest[0] = ZO_OBJ_NULL;
}

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_type, ZO_QSTR_type, ZO_TYPE_FLAG_NONE, make_new, type_make_new, print, type_print,
                         call, type_call, attr, type_attr);

// ---- Subclass tests ----

bool zo_obj_is_subclass_fast(zo_const_obj_t object, zo_const_obj_t classinfo) {
    const void *type = object;
    for (;;) {
        if (type == classinfo) {
            return true;
        }
        const void *parent = type_parent(static_cast<const zo_obj_type_t *>(type));
        if (parent == nullptr) {
            return false;
        }
        if (is_tuple_ptr(parent)) {
            const zo_obj_tuple_t *bases = static_cast<const zo_obj_tuple_t *>(parent);
            if (bases->len == 0) {
                return false;
            }
            for (size_t i = 0; i + 1 < bases->len; ++i) {
                if (zo_obj_is_subclass_fast(bases->items[i], classinfo)) {
                    return true;
                }
            }
            type = bases->items[bases->len - 1];
        } else {
            type = parent;
        }
    }
}

bool zo_obj_is_subclass(zo_const_obj_t object, zo_const_obj_t classinfo) {
    size_t len;
    zo_obj_t *items;
    zo_obj_t single = const_cast<void *>(classinfo);
    if (is_type_obj(classinfo)) {
        len = 1;
        items = &single;
    } else if (zo_obj_is_type(classinfo, &zo_type_tuple)) {
        zo_obj_tuple_get(single, &len, &items);
    } else {
        zo_raise_TypeError(ZO_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    for (size_t i = 0; i < len; ++i) {
        if (!is_type_obj(items[i])) {
            zo_raise_TypeError(ZO_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
        }
        if (items[i] == ZO_OBJ_FROM_PTR(&zo_type_object) || zo_obj_is_subclass_fast(object, items[i])) {
            return true; // everything derives from object
        }
    }
    return false;
}

// ---- super ----

static void super_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    zo_obj_super_t *self = ZO_OBJ_TO_PTR<zo_obj_super_t>(self_in);
    zo_print_str(print, "<super: ");
    zo_obj_print_helper(print, self->type, PRINT_STR);
    zo_print_str(print, ", ");
    zo_obj_print_helper(print, self->obj, PRINT_STR);
    zo_print_str(print, ">");
}

static zo_obj_t super_make_new(const zo_obj_type_t *type_in, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    (void)type_in;
    // the compiler supplies both arguments for the zero-argument form
    zo_arg_check_num(n_args, n_kw, 2, 2, false);
    if (!is_type_obj(args[0])) {
        zo_raise_TypeError(ZO_ERROR_TEXT("first argument to super() must be type"));
    }
    zo_obj_t cls = is_type_obj(args[1]) ? args[1] : ZO_OBJ_FROM_PTR(zo_obj_get_type(args[1]));
    if (!zo_obj_is_subclass_fast(cls, args[0])) {
        zo_raise_TypeError(ZO_ERROR_TEXT_NULL);
    }
    zo_obj_super_t *o = zo_obj_malloc<zo_obj_super_t>(&zo_type_super);
    o->type = args[0];
    o->obj = args[1];
    return ZO_OBJ_FROM_PTR(o);
}

static void super_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    if (dest[0] != ZO_OBJ_NULL) {
        return; // stores through super are not supported
    }
    zo_obj_super_t *self = ZO_OBJ_TO_PTR<zo_obj_super_t>(self_in);
    const zo_obj_type_t *type = ZO_OBJ_TO_PTR<zo_obj_type_t>(self->type);
    // On a class (super(B, cls) in a class method) members are read as from the class.
    zo_class_lookup_data lookup = {self->obj, attr, 0, dest, is_type_obj(self->obj)};
    const zo_obj_type_t *found_in = &zo_type_object;
    if (attr == ZO_QSTR___init__) {
        lookup.slot_offset = SLOT_OFFSET(make_new); // reaches a native base's constructor
    }
    const void *parent = type_parent(type);
    if (parent != nullptr && is_tuple_ptr(parent)) {
        const zo_obj_tuple_t *bases = static_cast<const zo_obj_tuple_t *>(parent);
        for (size_t i = 0; i < bases->len && dest[0] == ZO_OBJ_NULL; ++i) {
            if (bases->items[i] != ZO_OBJ_FROM_PTR(&zo_type_object)) {
                class_lookup(&lookup, ZO_OBJ_TO_PTR<zo_obj_type_t>(bases->items[i]), &found_in);
            }
        }
    } else if (parent != nullptr && parent != &zo_type_object) {
        class_lookup(&lookup, static_cast<const zo_obj_type_t *>(parent), &found_in);
    }

    if (dest[0] == ZO_OBJ_SENTINEL) {
        // the native constructor, building the sub-object of obj
        dest[0] = ZO_OBJ_FROM_PTR(&native_base_init_wrapper_obj);
        dest[1] = self->obj;
        return;
    }
    if (dest[0] == ZO_OBJ_NULL) {
        lookup.slot_offset = 0;
        class_lookup(&lookup, &zo_type_object, &found_in);
        if (dest[0] == ZO_OBJ_NULL) {
            return;
        }
    }
    zo_obj_t member = dest[0];
    if (zo_obj_is_type(member, &zo_type_property)) {
        if (!call_property(member, 0, property_target(self->obj, found_in), ZO_OBJ_NULL, &dest[0])) {
            raise_unreadable();
        }
        return;
    }
    zo_obj_t get[4];
    if (dest[1] == ZO_OBJ_NULL && value_has_method(member, ZO_QSTR___get__, get)) {
        get[2] = self->obj;
        get[3] = ZO_OBJ_FROM_PTR(zo_obj_get_type(self->obj));
        dest[0] = zo_call_method_n_kw(2, 0, get);
    }
}

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_super, ZO_QSTR_super, ZO_TYPE_FLAG_NONE, make_new, super_make_new, print,
                         super_print, attr, super_attr);

// ---- staticmethod and classmethod ----

static zo_obj_t static_class_method_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw,
                                             const zo_obj_t *args) {
    zo_arg_check_num(n_args, n_kw, 1, 1, false);
    zo_obj_static_class_method_t *o = zo_obj_malloc<zo_obj_static_class_method_t>(type);
    o->fun = args[0];
    return ZO_OBJ_FROM_PTR(o);
}

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_staticmethod, ZO_QSTR_staticmethod, ZO_TYPE_FLAG_NONE, make_new,
                         static_class_method_make_new);

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_classmethod, ZO_QSTR_classmethod, ZO_TYPE_FLAG_NONE, make_new,
                         static_class_method_make_new);

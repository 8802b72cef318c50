// collections.namedtuple: tuple types made at run time whose items have field names.
#include "py/objnamedtuple.h"

#include "py/objtuple.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/zoprint.h"

// Slot positions in the run-time record (1-based, as in the index bytes).
enum : uint8_t {
    // Entry n stands for slots[n - 1], which is why the assignments in zo_obj_new_namedtuple_type
    // subtract one.
    NT_SLOT_MAKE_NEW = 1,
    NT_SLOT_PRINT,
    NT_SLOT_UNARY_OP,
    NT_SLOT_BINARY_OP,
    NT_SLOT_ATTR,
    NT_SLOT_SUBSCR,
    NT_SLOT_ITER,
    NT_SLOT_PARENT,
};
// NT_SLOT_PARENT has to stay last: the numbers run from 1 without gaps, so its value is also the
// slot count, 8. A slot inserted before it without enlarging the array in the header stops the
// build.
static_assert(NT_SLOT_PARENT == ZO_ARRAY_SIZE(zo_obj_namedtuple_type_t{}.slots));

// ---- Helpers ----

static const zo_obj_namedtuple_type_t *nt_type_of(zo_const_obj_t o) {
    // Valid only for objects whose type record came from zo_obj_new_namedtuple_base; other type
    // records have no n_fields and fields at their end.
    return reinterpret_cast<const zo_obj_namedtuple_type_t *>(ZO_OBJ_TO_PTR<zo_obj_base_t>(o)->type);
}

// The position of a field name, or n_fields if it is none.
static size_t nt_find_field(const zo_obj_namedtuple_type_t *type, qstr name) {
    for (size_t i = 0; i < type->n_fields; i++) {
        // Both sides are interned, so comparing the numbers compares the names. If a name occurs
        // twice, the first position wins.
        if (type->fields[i] == name) {
            return i;
        }
    }
    return type->n_fields;
}

// ---- Slots ----

static void namedtuple_print(const zo_print_t *print, zo_obj_t o_in, zo_print_kind_t kind) {
    (void)kind;
    const zo_obj_namedtuple_type_t *type = nt_type_of(o_in);
    zo_printf(print, "%q", static_cast<qstr>(type->name));
    // The field names and the tuple items run in parallel. A type P with fields x and y holding 1
    // and 2 prints as P(x=1, y=2), whatever kind was asked for.
    zo_obj_attrtuple_print_helper(print, type->fields, ZO_OBJ_TO_PTR<zo_obj_tuple_t>(o_in));
}

static void namedtuple_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    // A load arrives with dest[0] null; a store or delete does not, and both are refused because
    // the items are fixed once the tuple is built.
    if (dest[0] != ZO_OBJ_NULL) {
        zo_raise_AttributeError(ZO_ERROR_TEXT("can't set attribute"));
    }
    const zo_obj_namedtuple_type_t *type = nt_type_of(self_in);
    size_t id = nt_find_field(type, attr);
    // Fields are tried before the inherited methods, so a field called count or index hides the
    // tuple method of that name.
    if (id < type->n_fields) {
        dest[0] = ZO_OBJ_TO_PTR<zo_obj_tuple_t>(self_in)->items[id];
        return;
    }
    // The tuple methods a named tuple inherits (it has none of its own).
    if (attr == ZO_QSTR_count || attr == ZO_QSTR_index) {
        dest[0] = ZO_OBJ_FROM_PTR(attr == ZO_QSTR_count ? &zo_tuple_count_obj : &zo_tuple_index_obj);
        // Filling dest[1] binds the method to this tuple. The field case above leaves it alone,
        // since an item is a plain value and not a method.
        dest[1] = self_in;
    }
}

static zo_obj_t namedtuple_make_new(const zo_obj_type_t *type_in, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    const zo_obj_namedtuple_type_t *type = reinterpret_cast<const zo_obj_namedtuple_type_t *>(type_in);
    size_t num_fields = type->n_fields;
    // This count check also covers missing arguments: with exactly as many arguments as fields,
    // and unknown or repeated names refused below, no field can be left out.
    if (n_args + n_kw != num_fields) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                static_cast<int>(num_fields), static_cast<int>(n_args + n_kw));
    }
    // Allocated here rather than through zo_obj_new_tuple: an empty result must still be an
    // object of this type, not the shared empty tuple.
    zo_obj_tuple_t *tuple = zo_obj_malloc_var<zo_obj_tuple_t, zo_obj_t>(num_fields, type_in);
    tuple->len = num_fields;
    for (size_t i = 0; i < n_args; i++) {
        tuple->items[i] = args[i];
    }
    // Keyword arguments follow the positional ones as name and value pairs. With three fields, one
    // positional and two keywords, args holds five words and the pairs start at 1 and 3.
    for (size_t i = n_args; i < n_args + 2 * n_kw; i += 2) {
        qstr kw = ZO_OBJ_QSTR_VALUE(args[i]);
        size_t id = nt_find_field(type, kw);
        if (id == num_fields) {
            zo_raise_TypeError_varg(ZO_ERROR_TEXT("unexpected keyword argument '%q'"), kw);
        }
        // Catches a field already given by position as well as a keyword that comes twice.
        if (tuple->items[id] != ZO_OBJ_NULL) {
            zo_raise_TypeError_varg(ZO_ERROR_TEXT("function got multiple values for argument '%q'"), kw);
        }
        tuple->items[id] = args[i + 1];
    }
    return ZO_OBJ_FROM_PTR(tuple);
}

// ---- The factory ----

// Field names given as one str: separated by white space (or commas, as CPython allows).
static size_t split_field_names(const byte *s, size_t len, zo_obj_t *out) {
    // Called twice by the factory: with a null out it only counts, then it fills an array of that
    // size. For "x, y" the words start at 0 and 3, giving 2.
    size_t n = 0;
    size_t i = 0;
    for (;;) {
        // Runs of separators are skipped before the end test, so leading, trailing or doubled
        // separators never yield an empty name, and a string of separators alone gives 0.
        while (i < len && (unichar_isspace(s[i]) || s[i] == ',')) {
            ++i;
        }
        if (i == len) {
            return n;
        }
        size_t start = i;
        while (i < len && !unichar_isspace(s[i]) && s[i] != ',') {
            ++i;
        }
        if (out != nullptr) {
            out[n] = ZO_OBJ_NEW_QSTR(qstr_from_strn(reinterpret_cast<const char *>(s) + start, i - start));
        }
        ++n;
    }
}

static zo_obj_t namedtuple_factory(zo_obj_t name_in, zo_obj_t fields_in) {
    qstr name = zo_obj_str_intern_checked(name_in);
    size_t n_fields;
    zo_obj_t *fields;
    if (zo_obj_is_str(fields_in)) {
        size_t len;
        const byte *s = reinterpret_cast<const byte *>(zo_obj_str_get_data(fields_in, &len));
        n_fields = split_field_names(s, len, nullptr);
        fields = m_new<zo_obj_t>(n_fields);
        split_field_names(s, len, fields);
    } else {
        zo_obj_get_array(fields_in, &n_fields, &fields);
    }
    // The record keeps only interned names, so neither the array nor the sequence it came from has
    // to outlive this call.
    return zo_obj_new_namedtuple_type(name, n_fields, fields);
}
ZO_DEFINE_CONST_FUN_OBJ_2(zo_namedtuple_obj, namedtuple_factory);

// ---- Functions other files call ----

zo_obj_namedtuple_type_t *zo_obj_new_namedtuple_base(size_t n_fields, const zo_obj_t *fields) {
    zo_obj_namedtuple_type_t *o =
        zo_obj_malloc_var<zo_obj_namedtuple_type_t, qstr>(n_fields, &zo_type_type);
    o->n_fields = n_fields;
    for (size_t i = 0; i < n_fields; i++) {
        // Interning here is what lets nt_find_field compare numbers. A field that is not a str
        // raises, and the half-filled record is simply dropped.
        o->fields[i] = zo_obj_str_intern_checked(fields[i]);
    }
    return o;
}

zo_obj_t zo_obj_new_namedtuple_type(qstr name, size_t n_fields, const zo_obj_t *fields) {
    zo_obj_namedtuple_type_t *o = zo_obj_new_namedtuple_base(n_fields, fields);
    o->flags = ZO_TYPE_FLAG_EQ_ANY_OTHER_TYPE;
    o->name = static_cast<uint16_t>(name);
    // Each slot takes two entries that must agree: the index byte says where it is, the slots
    // element holds the function. A new slot needs both, plus a number in the enum.
    uint8_t *idx = o->slot_indices;
    idx[ZO_SLOT_make_new] = NT_SLOT_MAKE_NEW;
    idx[ZO_SLOT_print] = NT_SLOT_PRINT;
    idx[ZO_SLOT_unary_op] = NT_SLOT_UNARY_OP;
    idx[ZO_SLOT_binary_op] = NT_SLOT_BINARY_OP;
    idx[ZO_SLOT_attr] = NT_SLOT_ATTR;
    idx[ZO_SLOT_subscr] = NT_SLOT_SUBSCR;
    idx[ZO_SLOT_iter] = NT_SLOT_ITER;
    idx[ZO_SLOT_parent] = NT_SLOT_PARENT;
    o->slots[NT_SLOT_MAKE_NEW - 1].make_new = namedtuple_make_new;
    o->slots[NT_SLOT_PRINT - 1].print = namedtuple_print;
    // The tuple functions can be used directly because an instance is laid out as a
    // zo_obj_tuple_t, with only its type pointer differing.
    o->slots[NT_SLOT_UNARY_OP - 1].unary_op = zo_obj_tuple_unary_op;
    o->slots[NT_SLOT_BINARY_OP - 1].binary_op = zo_obj_tuple_binary_op;
    o->slots[NT_SLOT_ATTR - 1].attr = namedtuple_attr;
    o->slots[NT_SLOT_SUBSCR - 1].subscr = zo_obj_tuple_subscr;
    o->slots[NT_SLOT_ITER - 1].getiter = zo_obj_tuple_getiter;
    o->slots[NT_SLOT_PARENT - 1].parent = &zo_type_tuple;
    return ZO_OBJ_FROM_PTR(o);
}

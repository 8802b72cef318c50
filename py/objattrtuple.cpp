// Attribute tuples: constant tuples whose items are also read by field name (see
// py/objnamedtuple.h); they back sys.implementation and os.uname().
#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/zoprint.h"

// ---- Helpers ----

// The field names follow the items.
static const qstr *attrtuple_fields(const zo_obj_tuple_t *o) {
    // The slot at items[len] holds the address of a separate qstr array, not the names themselves.
    // Only a tuple built by zo_obj_new_attrtuple has that slot; on a plain tuple this would read
    // past the items.
    return reinterpret_cast<const qstr *>(o->items[o->len]);
}

// ---- Slots ----

static void attrtuple_print(const zo_print_t *print, zo_obj_t o_in, zo_print_kind_t kind) {
    (void)kind;
    const zo_obj_tuple_t *o = ZO_OBJ_TO_PTR<zo_obj_tuple_t>(o_in);
    zo_obj_attrtuple_print_helper(print, attrtuple_fields(o), o);
}

static void attrtuple_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    if (dest[0] != ZO_OBJ_NULL) {
        return; // read-only: stores and deletes are not found
    }
    const zo_obj_tuple_t *o = ZO_OBJ_TO_PTR<zo_obj_tuple_t>(self_in);
    const qstr *fields = attrtuple_fields(o);
    // The first matching name wins. When none matches, dest[0] stays null, which means not found.
    for (size_t i = 0; i < o->len; i++) {
        if (fields[i] == attr) {
            dest[0] = o->items[i];
            return;
        }
    }
}

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_attrtuple, ZO_QSTR_tuple, ZO_TYPE_FLAG_NONE, print, attrtuple_print, unary_op,
                         zo_obj_tuple_unary_op, binary_op, zo_obj_tuple_binary_op, attr, attrtuple_attr, subscr,
                         zo_obj_tuple_subscr, iter, zo_obj_tuple_getiter);

// ---- Functions other files call ----

void zo_obj_attrtuple_print_helper(const zo_print_t *print, const qstr *fields, const zo_obj_tuple_t *o) {
    // Two fields a and b holding 1 and 2 print as (a=1, b=2); an empty tuple prints as ().
    zo_print_str(print, "(");
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            zo_print_str(print, ", ");
        }
        zo_printf(print, "%q=", fields[i]);
        zo_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    zo_print_str(print, ")");
}

zo_obj_t zo_obj_new_attrtuple(const qstr *fields, size_t n, const zo_obj_t *items) {
    // One slot more than the visible items: n = 3 reserves four, while len stays 3 so that loops
    // over the items never reach the names.
    zo_obj_tuple_t *o = zo_obj_malloc_var<zo_obj_tuple_t, zo_obj_t>(zo_size_add(n, 1), &zo_type_attrtuple);
    o->len = n;
    for (size_t i = 0; i < n; i++) {
        o->items[i] = items[i];
    }
    // Only the pointer is kept, so the array must outlive the tuple and have at least n names.
    o->items[n] = ZO_OBJ_FROM_PTR(fields);
    return ZO_OBJ_FROM_PTR(o);
}

// Tuples, and the sequence operations tuples share with lists, str and bytes.
#include "py/objtuple.h"

#include "py/gc.h"
#include "py/runtime.h"
#include "py/zoprint.h"

// Where a tuple's hash starts. Any fixed odd-looking value will do: it keeps the hash of ()
// and of (0,) apart from the hashes of small ints.
static constexpr zo_uint_t TUPLE_HASH_SEED = 0x345678;

// Slots of the temporary array that collects an arbitrary iterable; doubled when full.
static constexpr size_t TUPLE_COLLECT_INITIAL_SLOTS = 4;

// ---- Helpers ----

// The tuple part of rhs for the binary operators: a tuple or tuple-shaped object (a named
// tuple shares the tuple's iteration slot), the native tuple of a user subclass, else null.
static zo_obj_tuple_t *tuple_operand(zo_obj_t rhs) {
    // Values that are not pointer objects carry no type header, so they must be turned away before
    // the next line dereferences one.
    if (!zo_obj_is_obj(rhs)) {
        return nullptr;
    }
    const zo_obj_type_t *type = ZO_OBJ_TO_PTR<zo_obj_base_t>(rhs)->type;
    // The slot is read as a getiter only after the iterator flags are ruled out: with
    // ZO_TYPE_FLAG_ITER_NEXT, as on the str iterator type, it holds an iternext function instead.
    if (type == &zo_type_tuple ||
        (ZO_OBJ_TYPE_HAS_SLOT(type, iter) && !(type->flags & ZO_TYPE_FLAG_ITER_MASK) &&
         ZO_OBJ_TYPE_GET_ITER_SLOT(type).getiter == zo_obj_tuple_getiter)) {
        return ZO_OBJ_TO_PTR<zo_obj_tuple_t>(rhs);
    }
    // User classes have their own getiter, so they fail the test above. The cast gives ZO_OBJ_NULL
    // for a class not derived from tuple, and raises if the instance's native part has not been
    // built yet.
    if (type->flags & ZO_TYPE_FLAG_USER_CLASS) {
        zo_obj_t native = zo_obj_cast_to_native_base(rhs, &zo_type_tuple);
        if (native != ZO_OBJ_NULL) {
            return ZO_OBJ_TO_PTR<zo_obj_tuple_t>(native);
        }
    }
    return nullptr;
}

// A slice bound of index()/count(): negative counts from the end, then clamped to 0..len.
static size_t seq_bound(zo_obj_t arg, size_t len) { return zo_get_index(&zo_type_tuple, len, arg, true); }

// The polymorphic iterator over a tuple.
struct zo_obj_tuple_it_t {
    zo_obj_base_t base;
    // Set to tuple_it_iternext; the object's type is the shared polymorphic iterator type, so the
    // step function travels in the object.
    zo_fun_1_t iternext;
    zo_obj_tuple_t *tuple;
    // Index of the next item, 0..len. At len it is no longer advanced, so a finished iterator
    // stays finished.
    size_t cur;
};
// zo_obj_tuple_getiter builds this struct in a buffer the caller supplies; a larger struct would
// write past its end.
static_assert(sizeof(zo_obj_tuple_it_t) <= sizeof(zo_obj_iter_buf_t));

static zo_obj_t tuple_it_iternext(zo_obj_t self_in) {
    zo_obj_tuple_it_t *self = ZO_OBJ_TO_PTR<zo_obj_tuple_it_t>(self_in);
    if (self->cur < self->tuple->len) {
        return self->tuple->items[self->cur++];
    }
    return ZO_OBJ_STOP_ITERATION;
}

// ---- Sequence operations shared with list, str and bytes ----

bool zo_seq_cmp_bytes(zo_binary_op_t op, const byte *data1, size_t len1, const byte *data2, size_t len2) {
    // Different lengths settle equality without reading a byte. Past this point EQUAL implies
    // equal lengths, so the memcmp below covers both sides whole.
    if (op == ZO_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    // a < b is the same as b > a, so swapping the sides leaves only MORE and MORE_EQUAL to handle.
    // b"ab" < b"abc" becomes b"abc" > b"ab": the two common bytes match, then 3 > 2 gives true.
    if (op == ZO_BINARY_OP_LESS || op == ZO_BINARY_OP_LESS_EQUAL) {
        const byte *d = data1;
        data1 = data2;
        data2 = d;
        size_t l = len1;
        len1 = len2;
        len2 = l;
        op = op == ZO_BINARY_OP_LESS ? ZO_BINARY_OP_MORE : ZO_BINARY_OP_MORE_EQUAL;
    }
    size_t min_len = len1 < len2 ? len1 : len2;
    // memcmp needs valid pointers even for a length of 0, so an empty side skips the call.
    int res = min_len == 0 ? 0 : memcmp(data1, data2, min_len);
    if (op == ZO_BINARY_OP_EQUAL) {
        return res == 0;
    }
    if (res != 0) {
        return res > 0;
    }
    if (len1 != len2) {
        return len1 > len2;
    }
    return op == ZO_BINARY_OP_MORE_EQUAL; // equal sequences
}

// Lexicographic like zo_seq_cmp_bytes, but each pair goes through zo_obj_equal, which may run
// Python code and raise. op must be EQUAL or one of the four orderings.
bool zo_seq_cmp_objs(zo_binary_op_t op, const zo_obj_t *items1, size_t len1, const zo_obj_t *items2, size_t len2) {
    if (op == ZO_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    if (op == ZO_BINARY_OP_LESS || op == ZO_BINARY_OP_LESS_EQUAL) {
        const zo_obj_t *i = items1;
        items1 = items2;
        items2 = i;
        size_t l = len1;
        len1 = len2;
        len2 = l;
        op = op == ZO_BINARY_OP_LESS ? ZO_BINARY_OP_MORE : ZO_BINARY_OP_MORE_EQUAL;
    }
    // The lengths are read once: an __eq__ that resizes a list cannot make us run off it,
    // since the callers pass lengths and the items arrays stay allocated while referenced.
    size_t min_len = len1 < len2 ? len1 : len2;
    for (size_t i = 0; i < min_len; i++) {
        if (!zo_obj_equal(items1[i], items2[i])) {
            if (op == ZO_BINARY_OP_EQUAL) {
                return false;
            }
            // The first unequal pair decides and later items are not looked at. (1, 5) < (1, 7)
            // was swapped to (1, 7) > (1, 5), so at i = 1 this asks 7 > 5. For user objects that
            // means __gt__ of the right-hand item is tried, not __lt__ of the left.
            return zo_binary_op(op, items1[i], items2[i]) == zo_const_true;
        }
    }
    if (len1 != len2) {
        return op != ZO_BINARY_OP_EQUAL && len1 > len2;
    }
    // Equal items and equal lengths: true for EQUAL and MORE_EQUAL (also a swapped LESS_EQUAL),
    // false for a strict comparison.
    return op != ZO_BINARY_OP_MORE;
}

// The limit counts items, not bytes, and holds even where size_t is wider: 3 items times
// 1073741824 is 3221225472, above INT32_MAX, and raises.
size_t zo_seq_multiply_len(size_t len, size_t times) {
    size_t n;
    if (__builtin_mul_overflow(len, times, &n) || n > static_cast<size_t>(INT32_MAX)) {
        zo_raise_OverflowError_varg(ZO_ERROR_TEXT("small int overflow"));
    }
    return n;
}

void zo_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest) {
    const size_t block = item_size * len; // the caller allocated times * block bytes already
    byte *d = static_cast<byte *>(dest);
    for (size_t i = 0; i < times; i++) {
        memcpy(d, items, block);
        d += block;
    }
}

// args is the method call as Python made it: the sequence itself, the value, then optional start
// and stop. n_args must be at least 2.
zo_obj_t zo_seq_index_obj(const zo_obj_t *items, size_t len, size_t n_args, const zo_obj_t *args) {
    size_t start = 0, stop = len;
    if (n_args >= 3) {
        start = seq_bound(args[2], len);
        if (n_args >= 4) {
            stop = seq_bound(args[3], len);
        }
    }
    // The result counts from the start of the sequence, not from the start bound: (7, 8,
    // 7).index(7, 1) is 2. If start is not below stop, the loop is skipped and the ValueError
    // follows.
    for (size_t i = start; i < stop; i++) {
        if (zo_obj_equal(items[i], args[1])) {
            return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(i));
        }
    }
    zo_raise_ValueError(ZO_ERROR_TEXT("object not in sequence"));
}

zo_obj_t zo_seq_count_obj(const zo_obj_t *items, size_t len, zo_obj_t value) {
    size_t count = 0;
    for (size_t i = 0; i < len; i++) {
        if (zo_obj_equal(items[i], value)) {
            count++;
        }
    }
    return zo_obj_new_int_from_uint(count);
}

// ---- Slots ----

static zo_obj_t tuple_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    (void)type;
    zo_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return zo_const_empty_tuple;
    }
    // Only an exact tuple takes this shortcut; an instance of a subclass is iterated and copied
    // into a plain tuple.
    if (zo_obj_is_type(args[0], &zo_type_tuple)) {
        return args[0]; // immutable: the same object does
    }
    // The number of items is unknown until the iterator ends. Nine items grow the array 4, 8, 16,
    // and the final tuple is then allocated for exactly nine.
    size_t alloc = TUPLE_COLLECT_INITIAL_SLOTS, len = 0;
    zo_obj_t *items = m_new<zo_obj_t>(alloc);
    // The iterator may live in this buffer on the C stack, so it must not outlast this call.
    zo_obj_iter_buf_t iter_buf;
    zo_obj_t iterable = zo_getiter(args[0], &iter_buf);
    zo_obj_t item;
    while ((item = zo_iternext(iterable)) != ZO_OBJ_STOP_ITERATION) {
        if (len >= alloc) {
            items = m_renew<zo_obj_t>(items, zo_size_mul(alloc, 2));
            alloc *= 2;
        }
        items[len++] = item;
    }
    // The items are copied, which is why the array can be freed next.
    zo_obj_t tuple = zo_obj_new_tuple(len, items);
    m_del(items);
    return tuple;
}

void zo_obj_tuple_print(const zo_print_t *print, zo_obj_t o_in, zo_print_kind_t kind) {
    zo_obj_tuple_t *o = ZO_OBJ_TO_PTR<zo_obj_tuple_t>(o_in);
    const char *item_separator = ", ";
    if (kind == PRINT_JSON) {
        // Only for JSON is print taken to be the extended record that carries the separators; the
        // cast holds for no other kind.
        item_separator = reinterpret_cast<const zo_print_ext_t *>(print)->item_separator;
        zo_print_str(print, "[");
    } else {
        zo_print_str(print, "(");
        // Items print as their repr even under str(), so a string inside a tuple keeps its quotes.
        // The JSON kind is passed down unchanged.
        kind = PRINT_REPR;
    }
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            zo_print_str(print, item_separator);
        }
        zo_obj_print_helper(print, o->items[i], kind);
    }
    if (kind == PRINT_JSON) {
        zo_print_str(print, "]");
    } else {
        // A single item needs the trailing comma, as in (1,), because (1) is just a parenthesised
        // value.
        zo_print_str(print, o->len == 1 ? ",)" : ")");
    }
}

zo_obj_t zo_obj_tuple_unary_op(zo_unary_op_t op, zo_obj_t self_in) {
    zo_obj_tuple_t *self = ZO_OBJ_TO_PTR<zo_obj_tuple_t>(self_in);
    switch (op) {
        case ZO_UNARY_OP_BOOL:
            return zo_obj_new_bool(self->len != 0);
        case ZO_UNARY_OP_LEN:
            return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(self->len));
        // Item hashes are summed with wrap-around, so order does not count: (1, 2) and (2, 1) hash
        // alike and equality must tell them apart. An item whose hash raises makes the tuple
        // unhashable too.
        case ZO_UNARY_OP_HASH: {
            zo_uint_t hash = TUPLE_HASH_SEED;
            for (size_t i = 0; i < self->len; i++) {
                hash += static_cast<zo_uint_t>(zo_obj_get_int_truncated(zo_unary_op(ZO_UNARY_OP_HASH, self->items[i])));
            }
            return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(hash)); // the top bit is dropped
        }
        default:
            return ZO_OBJ_NULL;
    }
}

zo_obj_t zo_obj_tuple_binary_op(zo_binary_op_t op, zo_obj_t lhs_in, zo_obj_t rhs_in) {
    zo_obj_tuple_t *lhs = ZO_OBJ_TO_PTR<zo_obj_tuple_t>(lhs_in);
    switch (op) {
        case ZO_BINARY_OP_ADD:
        // A tuple cannot change, so += also builds a new one.
        case ZO_BINARY_OP_INPLACE_ADD: {
            zo_obj_tuple_t *rhs = tuple_operand(rhs_in);
            if (rhs == nullptr) {
                return ZO_OBJ_NULL;
            }
            size_t len = zo_size_add(lhs->len, rhs->len);
            zo_obj_tuple_t *s = ZO_OBJ_TO_PTR<zo_obj_tuple_t>(zo_obj_new_tuple(len, nullptr));
            // With both sides empty, s is the shared constant tuple, which must not be written.
            // Otherwise (1, 2) + (3,) gets 3 slots and the second copy starts at slot 2.
            if (len != 0) {
                memcpy(s->items, lhs->items, lhs->len * sizeof(zo_obj_t));
                memcpy(s->items + lhs->len, rhs->items, rhs->len * sizeof(zo_obj_t));
            }
            return ZO_OBJ_FROM_PTR(s);
        }
        case ZO_BINARY_OP_MULTIPLY:
        case ZO_BINARY_OP_INPLACE_MULTIPLY:
        case ZO_BINARY_OP_REVERSE_MULTIPLY: {
            zo_int_t n;
            if (!zo_obj_get_int_maybe(rhs_in, &n)) {
                return ZO_OBJ_NULL;
            }
            // This has to come before the cast to size_t, which would turn -1 into a huge count.
            // It also keeps the copy below away from the shared empty tuple.
            if (n <= 0 || lhs->len == 0) {
                return zo_const_empty_tuple;
            }
            size_t len = zo_seq_multiply_len(lhs->len, static_cast<size_t>(n));
            zo_obj_tuple_t *s = ZO_OBJ_TO_PTR<zo_obj_tuple_t>(zo_obj_new_tuple(len, nullptr));
            zo_seq_multiply(lhs->items, sizeof(zo_obj_t), lhs->len, static_cast<size_t>(n), s->items);
            return ZO_OBJ_FROM_PTR(s);
        }
        case ZO_BINARY_OP_EQUAL:
        case ZO_BINARY_OP_LESS:
        case ZO_BINARY_OP_LESS_EQUAL:
        case ZO_BINARY_OP_MORE:
        case ZO_BINARY_OP_MORE_EQUAL: {
            zo_obj_tuple_t *rhs = tuple_operand(rhs_in);
            if (rhs == nullptr) {
                return ZO_OBJ_NULL;
            }
            return zo_obj_new_bool(zo_seq_cmp_objs(op, lhs->items, lhs->len, rhs->items, rhs->len));
        }
        default:
            return ZO_OBJ_NULL;
    }
}

zo_obj_t zo_obj_tuple_subscr(zo_obj_t self_in, zo_obj_t index, zo_obj_t value) {
    if (value != ZO_OBJ_SENTINEL) {
        return ZO_OBJ_NULL; // immutable: the runtime reports the store or delete
    }
    zo_obj_tuple_t *self = ZO_OBJ_TO_PTR<zo_obj_tuple_t>(self_in);
    if (zo_obj_is_type(index, &zo_type_slice)) {
        zo_bound_slice_t slice;
        if (!zo_seq_get_fast_slice_indexes(self->len, index, &slice)) {
            zo_raise_NotImplementedError(ZO_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // (1, 2, 3, 4)[1:3] copies two items starting at slot 1. The result is a plain tuple even
        // for a named tuple.
        return zo_obj_new_tuple(static_cast<size_t>(slice.stop - slice.start), self->items + slice.start);
    }
    // Named tuples share this slot, so the object's own type is passed. Unlike seq_bound this does
    // not ask for clamping, as the result is used directly to read an item.
    size_t i = zo_get_index(self->base.type, self->len, index, false);
    return self->items[i];
}

// tuple_operand recognises tuple-shaped objects by the address of this function, so a type may use
// it as its iter slot only if its objects have the tuple layout.
zo_obj_t zo_obj_tuple_getiter(zo_obj_t o_in, zo_obj_iter_buf_t *iter_buf) {
    zo_obj_tuple_it_t *it = reinterpret_cast<zo_obj_tuple_it_t *>(iter_buf);
    if (it == nullptr) {
        it = static_cast<zo_obj_tuple_it_t *>(m_malloc(sizeof(zo_obj_tuple_it_t)));
    }
    it->base.type = &zo_type_polymorph_iter;
    it->iternext = tuple_it_iternext;
    it->tuple = ZO_OBJ_TO_PTR<zo_obj_tuple_t>(o_in);
    it->cur = 0;
    return ZO_OBJ_FROM_PTR(it);
}

// ---- Methods ----

static zo_obj_t tuple_count(size_t n_args, const zo_obj_t *args) {
    (void)n_args;
    // For an instance of a user subclass, class_lookup binds the native sub-object, so args[0] is
    // a real tuple here.
    zo_obj_tuple_t *self = ZO_OBJ_TO_PTR<zo_obj_tuple_t>(args[0]);
    return zo_seq_count_obj(self->items, self->len, args[1]);
}
ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zo_tuple_count_obj, 2, 2, tuple_count);

static zo_obj_t tuple_index(size_t n_args, const zo_obj_t *args) {
    zo_obj_tuple_t *self = ZO_OBJ_TO_PTR<zo_obj_tuple_t>(args[0]);
    return zo_seq_index_obj(self->items, self->len, n_args, args);
}
ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zo_tuple_index_obj, 2, 4, tuple_index);

static const zo_rom_map_elem_t tuple_locals_dict_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_count), ZO_ROM_PTR(&zo_tuple_count_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_index), ZO_ROM_PTR(&zo_tuple_index_obj)},
};
ZO_DEFINE_CONST_DICT(zo_obj_tuple_locals_dict, tuple_locals_dict_table);

// Having make_new is what lets zo_obj_new_type accept tuple as a base class.
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_tuple, ZO_QSTR_tuple, ZO_TYPE_FLAG_JSON_PRINTABLE, make_new, tuple_make_new, print,
                         zo_obj_tuple_print, unary_op, zo_obj_tuple_unary_op, binary_op, zo_obj_tuple_binary_op,
                         subscr, zo_obj_tuple_subscr, iter, zo_obj_tuple_getiter, locals_dict,
                         &zo_obj_tuple_locals_dict);

const zo_obj_tuple_t zo_const_empty_tuple_obj = {{&zo_type_tuple}, 0, {}};

// ---- Construction and access ----

zo_obj_t zo_obj_new_tuple(size_t n, const zo_obj_t *items) {
    if (n == 0) {
        return zo_const_empty_tuple;
    }
    zo_obj_tuple_t *o = zo_obj_malloc_var<zo_obj_tuple_t, zo_obj_t>(n, &zo_type_tuple);
    o->len = n;
    // Without items the slots are left for the caller to fill, before the tuple is handed to
    // anything else.
    if (items != nullptr) {
        memcpy(o->items, items, n * sizeof(zo_obj_t));
    }
    return ZO_OBJ_FROM_PTR(o);
}

// The items pointer leads into the tuple itself, not to a copy, and self_in is not checked to be a
// tuple.
void zo_obj_tuple_get(zo_obj_t self_in, size_t *len, zo_obj_t **items) {
    zo_obj_tuple_t *self = ZO_OBJ_TO_PTR<zo_obj_tuple_t>(self_in);
    *len = self->len;
    *items = &self->items[0];
}

void zo_obj_tuple_del(zo_obj_t self_in) {
    // The empty tuple is a constant, not a heap block, so it must never reach m_del.
    if (self_in != zo_const_empty_tuple) {
        m_del(ZO_OBJ_TO_PTR<zo_obj_tuple_t>(self_in));
    }
}

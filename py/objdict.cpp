// The dict and OrderedDict types, their views and iterators, and the dict-level operations.
//
// A dict is a header and a map (py/map.cpp). OrderedDict is the same object with an ordered
// map; it shares every method with dict and differs in printing, equality, popitem (last
// entry instead of the first) and move_to_end. Iteration, printing and copying walk the
// table in slot order, which for a hash table is hash order and for an ordered map
// insertion order.
#include "py/runtime.h"
#include "py/zoprint.h"

// Iterator over a dict's keys, values or items. Small enough to live in a caller's
// zo_obj_iter_buf_t, so `for k in d` allocates nothing.
struct zo_obj_dict_it_t {
    // Must come first: iterator pointers are cast to and from plain object pointers, and the type
    // is read through this header.
    zo_obj_base_t base;
    // The live dict or OrderedDict, not a snapshot, so entries stored in later slots during the
    // walk are still met.
    zo_obj_t dict;
    // Decides what dict_it_iternext hands out for an entry: its key, its value or a new pair
    // tuple.
    zo_dict_view_kind_t kind;
    size_t cur; // slot index to resume at
};
// dict_it_new casts a caller's buffer to this struct, so a field that made it larger than the
// buffer would write past the caller's storage.
static_assert(sizeof(zo_obj_dict_it_t) <= sizeof(zo_obj_iter_buf_t));

// Declared ahead because dict_it_new takes its address long before the definition near the end.
extern const zo_obj_type_t zo_type_dict_it;

// ---- Helpers ----

static inline zo_obj_dict_t *as_dict(zo_obj_t self_in) {
    // The methods can also be called as plain functions, as in dict.get(x, k), so self is checked
    // here before its map is touched.
    zo_assert(zo_obj_is_dict_or_ordereddict(self_in));
    return ZO_OBJ_TO_PTR<zo_obj_dict_t>(self_in);
}

// One lookup serves both insertion and overwriting: it returns the key's slot, adding one if
// needed, and only the value is assigned here. There is no check for a fixed map, so a caller
// holding a dict that user code can reach must call zo_ensure_not_fixed first.
static inline void map_store(zo_map_t *map, zo_obj_t key, zo_obj_t value) {
    zo_map_lookup(map, key, ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
}

// A dict of the given native type (dict or OrderedDict) with room for n entries.
static zo_obj_dict_t *dict_new_typed(const zo_obj_type_t *type, size_t n) {
    // zo_obj_new_dict always makes a plain dict, so the type is replaced afterwards. The ordered
    // flag has to be set while the map is still empty, because it governs how every later entry is
    // placed.
    zo_obj_dict_t *dict = ZO_OBJ_TO_PTR<zo_obj_dict_t>(zo_obj_new_dict(n));
    dict->base.type = type;
    if (type == &zo_type_ordereddict) {
        dict->map.is_ordered = 1;
    }
    return dict;
}

// Reads exactly two items from an update element, which may be any iterable.
static void get_pair(zo_obj_t item, zo_obj_t *key, zo_obj_t *value) {
    // Plain tuples and lists are read in place, which saves an iterator and allows the length to
    // be checked before either output is written.
    if (zo_obj_is_type(item, &zo_type_tuple) || zo_obj_is_type(item, &zo_type_list)) {
        size_t len = zo_obj_is_type(item, &zo_type_tuple) ? ZO_OBJ_TO_PTR<zo_obj_tuple_t>(item)->len
                                                          : ZO_OBJ_TO_PTR<zo_obj_list_t>(item)->len;
        const zo_obj_t *items = zo_obj_is_type(item, &zo_type_tuple) ? ZO_OBJ_TO_PTR<zo_obj_tuple_t>(item)->items
                                                                     : ZO_OBJ_TO_PTR<zo_obj_list_t>(item)->items;
        if (len != 2) {
            zo_raise_ValueError(ZO_ERROR_TEXT("dict update sequence has wrong length"));
        }
        *key = items[0];
        *value = items[1];
        return;
    }
    // Anything else is iterated, so the string "ab" gives key "a" and value "b".
    zo_obj_iter_buf_t iter_buf;
    zo_obj_t iter = zo_getiter(item, &iter_buf);
    *key = zo_iternext(iter);
    *value = *key == ZO_OBJ_STOP_ITERATION ? ZO_OBJ_STOP_ITERATION : zo_iternext(iter);
    // A third step must report the end. "a" fails because value is the stop marker, and "abc"
    // fails because the third step still yields "c". The short circuits here and above keep the
    // iterator from being advanced again once it has stopped.
    if (*value == ZO_OBJ_STOP_ITERATION || zo_iternext(iter) != ZO_OBJ_STOP_ITERATION) {
        zo_raise_ValueError(ZO_ERROR_TEXT("dict update sequence has wrong length"));
    }
}

// The body of update(): an optional positional source, then the keyword pairs.
static void dict_update_from(zo_obj_dict_t *self, zo_obj_t arg, const zo_map_t *kw_args) {
    // The checks for a fixed dict are left to the callers: update() and |= make them, while the
    // constructor and | work on a dict they have just created. If a later element raises, the
    // pairs stored before it remain.
    if (arg != ZO_OBJ_NULL && arg != ZO_OBJ_FROM_PTR(self)) { // updating from itself changes nothing
        if (zo_obj_is_dict_or_ordereddict(arg)) {
            // A dict source is walked directly, without building pair tuples, and an OrderedDict
            // hands over its entries in insertion order.
            size_t cur = 0;
            zo_map_elem_t *elem;
            while ((elem = dict_iter_next(ZO_OBJ_TO_PTR<zo_obj_dict_t>(arg), &cur)) != nullptr) {
                map_store(&self->map, elem->key, elem->value);
            }
        } else {
            zo_obj_iter_buf_t iter_buf;
            zo_obj_t iter = zo_getiter(arg, &iter_buf);
            zo_obj_t item;
            while ((item = zo_iternext(iter)) != ZO_OBJ_STOP_ITERATION) {
                zo_obj_t key, value;
                get_pair(item, &key, &value);
                map_store(&self->map, key, value);
            }
        }
    }
    // Keywords come last and so win over the positional source: update({"a": 1}, a=2) leaves 2.
    // The operators have no keywords and pass nullptr.
    if (kw_args != nullptr) {
        // The loop runs over alloc rather than used because the keyword map may have empty slots
        // between its entries.
        for (size_t i = 0; i < kw_args->alloc; ++i) {
            if (zo_map_slot_is_filled(kw_args, i)) {
                map_store(&self->map, kw_args->table[i].key, kw_args->table[i].value);
            }
        }
    }
}

// Unordered equality: same size and every left key maps to an equal right value.
static bool dict_equal(zo_obj_dict_t *lhs, zo_obj_dict_t *rhs) {
    // Only the left side is walked below, so without this test {1: 0} would equal {1: 0, 2: 0}.
    // With equal counts and unique keys, finding every left key on the right proves that the key
    // sets match.
    if (lhs->map.used != rhs->map.used) {
        return false;
    }
    size_t cur = 0;
    zo_map_elem_t *elem;
    while ((elem = dict_iter_next(lhs, &cur)) != nullptr) {
        // Slot positions can differ between two tables with equal contents, so the right side is
        // searched by key instead of being walked in step.
        zo_map_elem_t *other = zo_map_lookup(&rhs->map, elem->key, ZO_MAP_LOOKUP);
        if (other == nullptr || !zo_obj_equal(elem->value, other->value)) {
            return false;
        }
    }
    return true;
}

// Ordered equality: the same pairs in the same order.
static bool ordereddict_equal(zo_obj_dict_t *lhs, zo_obj_dict_t *rhs) {
    if (lhs->map.used != rhs->map.used) {
        return false;
    }
    // Each side has its own cursor because the two tables may differ in size. With equal counts
    // both walks run out together, so leaving the loop normally means that every pair matched.
    size_t lcur = 0, rcur = 0;
    zo_map_elem_t *l, *r;
    while ((l = dict_iter_next(lhs, &lcur)) != nullptr && (r = dict_iter_next(rhs, &rcur)) != nullptr) {
        if (!zo_obj_equal(l->key, r->key) || !zo_obj_equal(l->value, r->value)) {
            return false;
        }
    }
    return true;
}

// ---- Type slots ----

static void dict_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    zo_obj_dict_t *self = ZO_OBJ_TO_PTR<zo_obj_dict_t>(self_in);
    const char *item_separator = ", ";
    const char *key_separator = ": ";
    // For PRINT_JSON the caller must pass a zo_print_ext_t, since the separators are read from the
    // fields behind the basic printer.
    if (kind == PRINT_JSON) {
        const zo_print_ext_t *ext = reinterpret_cast<const zo_print_ext_t *>(print);
        item_separator = ext->item_separator;
        key_separator = ext->key_separator;
    } else {
        // Any other kind becomes repr, so that strings inside the dict keep their quotes even when
        // the dict itself is printed with str().
        kind = PRINT_REPR;
    }
    // Everything but a plain dict is printed inside its type name, as in OrderedDict({'a': 1}).
    // JSON has no such form, so the wrapper is left out there.
    bool wrapped = kind != PRINT_JSON && self->base.type != &zo_type_dict;
    if (wrapped) {
        zo_printf(print, "%q(", static_cast<qstr>(self->base.type->name));
    }
    zo_print_str(print, "{");
    size_t cur = 0;
    zo_map_elem_t *elem;
    bool first = true;
    while ((elem = dict_iter_next(self, &cur)) != nullptr) {
        if (!first) {
            zo_print_str(print, item_separator);
        }
        first = false;
        bool quote_key = kind == PRINT_JSON && !zo_obj_is_str(elem->key); // JSON keys are strings
        // Only scalars print as valid text between the added quotes: a tuple's items would
        // bring their own quotes unescaped.
        if (quote_key && !zo_obj_is_int(elem->key) && !zo_obj_is_float(elem->key) && !zo_obj_is_bool(elem->key) &&
            elem->key != zo_const_none) {
            zo_raise_TypeError_varg(ZO_ERROR_TEXT("can't convert %q to %q"), zo_obj_get_type_qstr(elem->key),
                                    ZO_QSTR_json);
        }
        // The key 1 comes out as "1" in JSON, while a string key brings its own quotes from the
        // print helper.
        if (quote_key) {
            zo_print_str(print, "\"");
        }
        zo_obj_print_helper(print, elem->key, kind);
        if (quote_key) {
            zo_print_str(print, "\"");
        }
        zo_print_str(print, key_separator);
        zo_obj_print_helper(print, elem->value, kind);
    }
    zo_print_str(print, "}");
    if (wrapped) {
        zo_print_str(print, ")");
    }
}

// Serves both dict and OrderedDict, told apart by the type argument. Starting with room for no
// entries is enough, as the map grows while pairs are stored.
static zo_obj_t dict_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    zo_arg_check_num(n_args, n_kw, 0, 1, true);
    zo_obj_dict_t *self = dict_new_typed(type, 0);
    if (n_args + n_kw > 0) {
        zo_map_t kw_args;
        // The keyword pairs lie behind the positional arguments as alternating keys and values.
        // They are presented as a map so that the constructor and update() can share
        // dict_update_from.
        zo_map_init_fixed_table(&kw_args, n_kw, args + n_args);
        dict_update_from(self, n_args > 0 ? args[0] : ZO_OBJ_NULL, &kw_args);
    }
    return ZO_OBJ_FROM_PTR(self);
}

static zo_obj_t dict_unary_op(zo_unary_op_t op, zo_obj_t self_in) {
    zo_obj_dict_t *self = ZO_OBJ_TO_PTR<zo_obj_dict_t>(self_in);
    switch (op) {
        case ZO_UNARY_OP_BOOL:
            return zo_obj_new_bool(self->map.used != 0);
        case ZO_UNARY_OP_LEN:
            // used counts live entries only, so empty slots and deleted markers do not add to the
            // length.
            return ZO_OBJ_NEW_SMALL_INT(self->map.used);
        default:
            return ZO_OBJ_NULL; // dicts are unhashable
    }
}

static zo_obj_t dict_binary_op(zo_binary_op_t op, zo_obj_t lhs_in, zo_obj_t rhs_in) {
    zo_obj_dict_t *lhs = ZO_OBJ_TO_PTR<zo_obj_dict_t>(lhs_in);
    switch (op) {
        case ZO_BINARY_OP_CONTAINS:
            return zo_obj_new_bool(zo_map_lookup(&lhs->map, rhs_in, ZO_MAP_LOOKUP) != nullptr);
        case ZO_BINARY_OP_EQUAL: {
            // Only exact dict with dict, or OrderedDict with OrderedDict, can be equal.
            const zo_obj_type_t *rtype = zo_obj_get_type(rhs_in);
            // This is only a conversion so far. Nothing may be read through rhs until the type
            // tests below have shown that it really is a dict.
            zo_obj_dict_t *rhs = ZO_OBJ_TO_PTR<zo_obj_dict_t>(rhs_in);
            if (lhs->base.type == &zo_type_dict && rtype == &zo_type_dict) {
                return zo_obj_new_bool(dict_equal(lhs, rhs));
            }
            if (lhs->base.type == &zo_type_ordereddict && rtype == &zo_type_ordereddict) {
                return zo_obj_new_bool(ordereddict_equal(lhs, rhs));
            }
            return zo_const_false;
        }
        case ZO_BINARY_OP_OR: {
            // The | operator accepts only dicts on the right and reports anything else as
            // unsupported, whereas |= below also takes an iterable of pairs, just as update()
            // does.
            if (!zo_obj_is_dict_or_ordereddict(rhs_in)) {
                return ZO_OBJ_NULL;
            }
            // The copy keeps the left operand's type and order, and right-hand values replace
            // those of shared keys: {"a": 1} | {"a": 2} gives {"a": 2}. Neither operand is
            // changed.
            zo_obj_t result = zo_obj_dict_copy(lhs_in);
            dict_update_from(ZO_OBJ_TO_PTR<zo_obj_dict_t>(result), rhs_in, nullptr);
            return result;
        }
        case ZO_BINARY_OP_INPLACE_OR:
            zo_ensure_not_fixed(lhs);
            dict_update_from(lhs, rhs_in, nullptr);
            return lhs_in;
        default:
            return ZO_OBJ_NULL;
    }
}

static zo_obj_t dict_subscr(zo_obj_t self_in, zo_obj_t index, zo_obj_t value) {
    // One slot handles three operations, selected by value: the sentinel asks for a load, NULL for
    // a deletion, and any other object is stored.
    if (value == ZO_OBJ_SENTINEL) {
        return zo_obj_dict_get(self_in, index);
    }
    if (value == ZO_OBJ_NULL) {
        zo_obj_dict_delete(self_in, index);
    } else {
        zo_obj_dict_store(self_in, index, value);
    }
    return zo_const_none;
}

// Uses the caller's buffer if there is one and allocates otherwise. An iterator in a buffer is
// valid only as long as that buffer, so it must not be kept beyond the caller's loop.
static zo_obj_t dict_it_new(zo_obj_t dict, zo_dict_view_kind_t kind, zo_obj_iter_buf_t *iter_buf) {
    zo_obj_dict_it_t *it = iter_buf != nullptr ? reinterpret_cast<zo_obj_dict_it_t *>(iter_buf)
                                               : zo_obj_malloc<zo_obj_dict_it_t>(&zo_type_dict_it);
    // Needed for the buffer case, where no allocator has filled in the header.
    it->base.type = &zo_type_dict_it;
    it->dict = dict;
    it->kind = kind;
    it->cur = 0;
    return ZO_OBJ_FROM_PTR(it);
}

static zo_obj_t dict_getiter(zo_obj_t self_in, zo_obj_iter_buf_t *iter_buf) {
    return dict_it_new(self_in, ZO_DICT_VIEW_KEYS, iter_buf);
}

static zo_obj_t dict_it_iternext(zo_obj_t self_in) {
    zo_obj_dict_it_t *it = ZO_OBJ_TO_PTR<zo_obj_dict_it_t>(self_in);
    zo_map_elem_t *elem = dict_iter_next(ZO_OBJ_TO_PTR<zo_obj_dict_t>(it->dict), &it->cur);
    if (elem == nullptr) {
        return ZO_OBJ_STOP_ITERATION;
    }
    switch (it->kind) {
        case ZO_DICT_VIEW_KEYS:
            return elem->key;
        case ZO_DICT_VIEW_VALUES:
            return elem->value;
        default: {
            // Only items iteration allocates at each step; keys and values are returned straight
            // from the slot.
            zo_obj_t pair[2] = {elem->key, elem->value};
            return zo_obj_new_tuple(2, pair);
        }
    }
}

// ---- Views ----

static constexpr uint16_t dict_view_names[] = {ZO_QSTR_dict_items, ZO_QSTR_dict_keys, ZO_QSTR_dict_values};

// A view holds just the dict and a kind, so creating one copies no entries and later changes to
// the dict show through it.
static zo_obj_t dict_view_new(zo_obj_t dict, zo_dict_view_kind_t kind) {
    zo_obj_dict_view_t *view = zo_obj_malloc<zo_obj_dict_view_t>(&zo_type_dict_view);
    view->dict = dict;
    view->kind = kind;
    return ZO_OBJ_FROM_PTR(view);
}

static void dict_view_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    zo_obj_dict_view_t *view = ZO_OBJ_TO_PTR<zo_obj_dict_view_t>(self_in);
    // The kind is used as an index, so dict_view_names must stay in the numeric order of the
    // zo_dict_view_kind_t values.
    zo_printf(print, "%q([", static_cast<qstr>(dict_view_names[view->kind]));
    size_t cur = 0;
    zo_map_elem_t *elem;
    bool first = true;
    while ((elem = dict_iter_next(ZO_OBJ_TO_PTR<zo_obj_dict_t>(view->dict), &cur)) != nullptr) {
        if (!first) {
            zo_print_str(print, ", ");
        }
        first = false;
        if (view->kind == ZO_DICT_VIEW_ITEMS) { // printed as the tuple would be, without making it
            zo_print_str(print, "(");
            zo_obj_print_helper(print, elem->key, PRINT_REPR);
            zo_print_str(print, ", ");
            zo_obj_print_helper(print, elem->value, PRINT_REPR);
            zo_print_str(print, ")");
        } else {
            zo_obj_print_helper(print, view->kind == ZO_DICT_VIEW_KEYS ? elem->key : elem->value, PRINT_REPR);
        }
    }
    zo_print_str(print, "])");
}

static zo_obj_t dict_view_unary_op(zo_unary_op_t op, zo_obj_t self_in) {
    zo_obj_dict_view_t *view = ZO_OBJ_TO_PTR<zo_obj_dict_view_t>(self_in);
    switch (op) {
        case ZO_UNARY_OP_BOOL:
        case ZO_UNARY_OP_LEN:
            // Length and truth are asked of the dict at the time of the call, so they follow
            // changes made after the view was created.
            return dict_unary_op(op, view->dict);
        case ZO_UNARY_OP_HASH:
            if (view->kind == ZO_DICT_VIEW_VALUES) { // by identity; keys and items views are unhashable
                return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(zo_obj_word(self_in)));
            }
            return ZO_OBJ_NULL;
        default:
            return ZO_OBJ_NULL;
    }
}

static zo_obj_t dict_view_binary_op(zo_binary_op_t op, zo_obj_t lhs_in, zo_obj_t rhs_in) {
    zo_obj_dict_view_t *view = ZO_OBJ_TO_PTR<zo_obj_dict_view_t>(lhs_in);
    if (op != ZO_BINARY_OP_CONTAINS || view->kind != ZO_DICT_VIEW_KEYS) {
        return ZO_OBJ_NULL; // `in` on the other views falls back to iterating them
    }
    // Membership in a keys view becomes one map lookup in the dict instead of a walk over all its
    // keys.
    return dict_binary_op(op, view->dict, rhs_in);
}

static zo_obj_t dict_view_getiter(zo_obj_t self_in, zo_obj_iter_buf_t *iter_buf) {
    zo_obj_dict_view_t *view = ZO_OBJ_TO_PTR<zo_obj_dict_view_t>(self_in);
    // Views share the dict's own iterator; the kind passed along is what makes it yield values or
    // pairs instead of keys.
    return dict_it_new(view->dict, view->kind, iter_buf);
}

// ---- Methods ----

static zo_obj_t dict_clear(zo_obj_t self_in) {
    zo_obj_dict_t *self = as_dict(self_in);
    // Checked before the map is touched, so a constant dict is refused with its contents intact.
    zo_ensure_not_fixed(self);
    zo_map_clear(&self->map);
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);

static zo_obj_t dict_copy(zo_obj_t self_in) {
    // Called only for its check on self; the result is not needed.
    as_dict(self_in);
    return zo_obj_dict_copy(self_in);
}
static ZO_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, dict_copy);

// dict.fromkeys(iterable, value=None), a class method.
static zo_obj_t dict_fromkeys(size_t n_args, const zo_obj_t *args) {
    // As a class method it receives the class in args[0], which selects between filling a native
    // map directly and going through a subclass.
    const zo_obj_type_t *type = ZO_OBJ_TO_PTR<zo_obj_type_t>(args[0]);
    zo_obj_t iterable = args[1];
    zo_obj_t value = n_args > 2 ? args[2] : zo_const_none;

    zo_obj_t self_out;
    zo_map_t *map = nullptr;
    if (type == &zo_type_dict || type == &zo_type_ordereddict) {
        // The length is only a hint for the initial room. An iterable without a length, such as a
        // generator, starts at 0 and the map grows; duplicate keys merely leave some room unused.
        zo_obj_t len = zo_obj_len_maybe(iterable);
        size_t n = len != ZO_OBJ_NULL && zo_obj_is_small_int(len) ? ZO_OBJ_SMALL_INT_VALUE(len) : 0;
        zo_obj_dict_t *self = dict_new_typed(type, n);
        map = &self->map;
        self_out = ZO_OBJ_FROM_PTR(self);
    } else {
        self_out = zo_call_function_0(args[0]); // a subclass: build through its own constructor
    }

    zo_obj_iter_buf_t iter_buf;
    zo_obj_t iter = zo_getiter(iterable, &iter_buf);
    zo_obj_t key;
    // Every key gets the same value object, so after fromkeys("ab", []) both keys share one list.
    // A repeated key is simply stored again.
    while ((key = zo_iternext(iter)) != ZO_OBJ_STOP_ITERATION) {
        if (map != nullptr) {
            map_store(map, key, value);
        } else {
            // The subclass instance is filled by ordinary item assignment, since its layout is not
            // that of a native dict and its map cannot be reached directly.
            zo_obj_subscr(self_out, key, value);
        }
    }
    return self_out;
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);
static ZO_DEFINE_CONST_CLASSMETHOD_OBJ(dict_fromkeys_obj, &dict_fromkeys_fun_obj);

static zo_obj_t dict_get(size_t n_args, const zo_obj_t *args) {
    zo_obj_dict_t *self = as_dict(args[0]);
    // A plain lookup, so a missing key is neither added nor reported as KeyError; the default or
    // None is returned instead.
    zo_map_elem_t *elem = zo_map_lookup(&self->map, args[1], ZO_MAP_LOOKUP);
    if (elem != nullptr) {
        return elem->value;
    }
    return n_args > 2 ? args[2] : zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);

static zo_obj_t dict_items(zo_obj_t self_in) {
    as_dict(self_in);
    return dict_view_new(self_in, ZO_DICT_VIEW_ITEMS);
}
static ZO_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);

static zo_obj_t dict_keys(zo_obj_t self_in) {
    as_dict(self_in);
    return dict_view_new(self_in, ZO_DICT_VIEW_KEYS);
}
static ZO_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);

static zo_obj_t dict_values(zo_obj_t self_in) {
    as_dict(self_in);
    return dict_view_new(self_in, ZO_DICT_VIEW_VALUES);
}
static ZO_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);

static zo_obj_t dict_pop(size_t n_args, const zo_obj_t *args) {
    zo_obj_dict_t *self = as_dict(args[0]);
    // This comes before the lookup, so a fixed dict is refused even if the key is missing and a
    // default was given.
    zo_ensure_not_fixed(self);
    // The removed slot still holds its value after the lookup, which is why it can be read below.
    // It has to be read before anything else changes the map.
    zo_map_elem_t *elem = zo_map_lookup(&self->map, args[1], ZO_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem == nullptr) {
        if (n_args > 2) {
            return args[2];
        }
        zo_raise_type_arg(&zo_type_KeyError, args[1]);
    }
    zo_obj_t value = elem->value;
    elem->value = ZO_OBJ_NULL; // the slot is free now: do not keep the value alive
    return value;
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);

static zo_obj_t dict_popitem(zo_obj_t self_in) {
    zo_obj_dict_t *self = as_dict(self_in);
    zo_ensure_not_fixed(self);
    zo_map_t *map = &self->map;
    // Must precede the choice of an entry: with used at 0 the ordered branch would index before
    // the table, and the other would get nullptr.
    if (map->used == 0) {
        zo_raise_msg_varg(&zo_type_KeyError, ZO_ERROR_TEXT("pop from empty %q"), static_cast<qstr>(ZO_QSTR_dict));
    }
    zo_map_elem_t *elem;
    if (map->is_ordered) {
        // An ordered map fills slots 0 to used - 1 without gaps, so with three entries the newest
        // is in slot 2.
        elem = &map->table[map->used - 1];
    } else {
        size_t cur = 0;
        elem = dict_iter_next(self, &cur);
    }
    zo_obj_t pair[2] = {elem->key, elem->value};
    zo_obj_t result = zo_obj_new_tuple(2, pair); // before changing the map: this may raise
    map->used -= 1;
    // In an ordered table the freed slot is the last one in use and becomes plain empty again. In
    // a hash table it may lie among other entries, so it is marked as deleted instead.
    elem->key = map->is_ordered ? ZO_OBJ_NULL : ZO_OBJ_SENTINEL;
    elem->value = ZO_OBJ_NULL;
    return result;
}
static ZO_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);

static zo_obj_t dict_setdefault(size_t n_args, const zo_obj_t *args) {
    zo_obj_dict_t *self = as_dict(args[0]);
    zo_ensure_not_fixed(self);
    zo_map_elem_t *elem = zo_map_lookup(&self->map, args[1], ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // NULL means that the lookup has just added the key. A stored None is a real object, so
    // setdefault("a", 5) on {"a": None} returns None and changes nothing.
    if (elem->value == ZO_OBJ_NULL) {
        elem->value = n_args > 2 ? args[2] : zo_const_none;
    }
    return elem->value;
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);

static zo_obj_t dict_update(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    zo_obj_dict_t *self = as_dict(args[0]);
    zo_ensure_not_fixed(self);
    dict_update_from(self, n_args > 1 ? args[1] : ZO_OBJ_NULL, kw_args);
    return zo_const_none;
}
// At most one positional source besides self, and any keywords.
static const zo_obj_fun_builtin_var_t dict_update_obj = {
    {&zo_type_fun_builtin_var}, ZO_OBJ_FUN_MAKE_SIG(1, 2, true), {.kw = dict_update}};

// move_to_end(key, last=True): OrderedDict only.
static zo_obj_t dict_move_to_end(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    // dict and OrderedDict share one method table, so a plain dict finds this method too. It must
    // be turned away because the moves below depend on the gapless layout of an ordered map.
    if (!zo_obj_is_type(args[0], &zo_type_ordereddict)) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("%q must be of type %q, not %q"), static_cast<qstr>(ZO_QSTR_self),
                                static_cast<qstr>(ZO_QSTR_OrderedDict), zo_obj_get_type_qstr(args[0]));
    }
    // These values index vals, so they must follow the order of allowed_args.
    enum { ARG_key, ARG_last };
    static const zo_arg_t allowed_args[] = {
        {ZO_QSTR_key, ZO_ARG_REQUIRED | ZO_ARG_OBJ, {}},
        {ZO_QSTR_last, ZO_ARG_BOOL, {.u_bool = true}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed_args)];
    // Self has been checked already and is skipped, leaving only key and last to parse.
    zo_arg_parse_all(n_args - 1, args + 1, kw_args, ZO_ARRAY_SIZE(allowed_args), allowed_args, vals);

    zo_map_t *map = &ZO_OBJ_TO_PTR<zo_obj_dict_t>(args[0])->map;
    zo_map_elem_t *elem = zo_map_lookup(map, vals[ARG_key].u_obj, ZO_MAP_LOOKUP);
    if (elem == nullptr) {
        zo_raise_type_arg(&zo_type_KeyError, vals[ARG_key].u_obj);
    }
    size_t pos = elem - map->table;
    // The entry is saved first because the shift overwrites its slot. The source and target ranges
    // overlap, hence memmove.
    zo_map_elem_t moved = *elem;
    if (vals[ARG_last].u_bool) {
        // With A B C D and key B, pos is 1 and 4 - 1 - 1 = 2 entries move down, giving A C D B.
        // For the last entry the count is 0 and nothing moves.
        memmove(&map->table[pos], &map->table[pos + 1], (map->used - 1 - pos) * sizeof(zo_map_elem_t));
        map->table[map->used - 1] = moved;
    } else {
        // With A B C D and key C, pos is 2, so A and B move up one slot and C goes to slot 0,
        // giving C A B D.
        memmove(&map->table[1], &map->table[0], pos * sizeof(zo_map_elem_t));
        map->table[0] = moved;
    }
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_KW(dict_move_to_end_obj, 2, dict_move_to_end);

static zo_obj_t dict_contains(zo_obj_t self_in, zo_obj_t key) {
    // Goes through as_dict for its check, since dict_binary_op itself takes the left operand to be
    // a dict.
    return dict_binary_op(ZO_BINARY_OP_CONTAINS, ZO_OBJ_FROM_PTR(as_dict(self_in)), key);
}
static ZO_DEFINE_CONST_FUN_OBJ_2(dict_contains_obj, dict_contains);

static zo_obj_t dict_getitem(zo_obj_t self_in, zo_obj_t key) {
    return zo_obj_dict_get(ZO_OBJ_FROM_PTR(as_dict(self_in)), key);
}
static ZO_DEFINE_CONST_FUN_OBJ_2(dict_getitem_obj, dict_getitem);

static zo_obj_t dict_setitem(zo_obj_t self_in, zo_obj_t key, zo_obj_t value) {
    // The refusal of fixed dicts happens in zo_obj_dict_store, so this method and d[k] = v behave
    // alike.
    zo_obj_dict_store(ZO_OBJ_FROM_PTR(as_dict(self_in)), key, value);
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_3(dict_setitem_obj, dict_setitem);

static zo_obj_t dict_delitem(zo_obj_t self_in, zo_obj_t key) {
    zo_obj_dict_delete(ZO_OBJ_FROM_PTR(as_dict(self_in)), key);
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_2(dict_delitem_obj, dict_delitem);

// Used by both dict types, so a method added here also appears on OrderedDict, and one meant for a
// single type has to check self as move_to_end does.
static const zo_rom_map_elem_t dict_locals_dict_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_clear), ZO_ROM_PTR(&dict_clear_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_copy), ZO_ROM_PTR(&dict_copy_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_fromkeys), ZO_ROM_PTR(&dict_fromkeys_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_get), ZO_ROM_PTR(&dict_get_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_items), ZO_ROM_PTR(&dict_items_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_keys), ZO_ROM_PTR(&dict_keys_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_pop), ZO_ROM_PTR(&dict_pop_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_popitem), ZO_ROM_PTR(&dict_popitem_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_setdefault), ZO_ROM_PTR(&dict_setdefault_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_update), ZO_ROM_PTR(&dict_update_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_values), ZO_ROM_PTR(&dict_values_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_move_to_end), ZO_ROM_PTR(&dict_move_to_end_obj)},
    {ZO_ROM_QSTR(ZO_QSTR___contains__), ZO_ROM_PTR(&dict_contains_obj)},
    {ZO_ROM_QSTR(ZO_QSTR___getitem__), ZO_ROM_PTR(&dict_getitem_obj)},
    {ZO_ROM_QSTR(ZO_QSTR___setitem__), ZO_ROM_PTR(&dict_setitem_obj)},
    {ZO_ROM_QSTR(ZO_QSTR___delitem__), ZO_ROM_PTR(&dict_delitem_obj)},
};
static ZO_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_dict_table);

// ---- Types ----

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_dict_it, ZO_QSTR_iterator, ZO_TYPE_FLAG_ITER_NEXT, iter, dict_it_iternext);

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_dict_view, ZO_QSTR_dict_view, ZO_TYPE_FLAG_NONE, print, dict_view_print, unary_op,
                         dict_view_unary_op, binary_op, dict_view_binary_op, iter, dict_view_getiter);

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_dict, ZO_QSTR_dict, ZO_TYPE_FLAG_JSON_PRINTABLE, make_new, dict_make_new, print,
                         dict_print, unary_op, dict_unary_op, binary_op, dict_binary_op, subscr, dict_subscr, iter,
                         dict_getiter, locals_dict, &dict_locals_dict);

// Has the same slot functions as dict; they tell the two apart by base.type or the map's ordered
// flag. Naming dict as parent makes OrderedDict a subclass of it.
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_ordereddict, ZO_QSTR_OrderedDict, ZO_TYPE_FLAG_JSON_PRINTABLE, make_new,
                         dict_make_new, print, dict_print, unary_op, dict_unary_op, binary_op, dict_binary_op, subscr,
                         dict_subscr, iter, dict_getiter, parent, &zo_type_dict, locals_dict, &dict_locals_dict);

// ---- Dict-level operations ----

zo_obj_t zo_obj_new_dict(size_t n_args) {
    zo_obj_dict_t *dict = zo_obj_malloc<zo_obj_dict_t>(&zo_type_dict);
    zo_obj_dict_init(dict, n_args);
    return ZO_OBJ_FROM_PTR(dict);
}

// Sets the type as well as the map, so it can also prepare a header that did not come from
// zo_obj_malloc.
void zo_obj_dict_init(zo_obj_dict_t *dict, size_t n_args) {
    dict->base.type = &zo_type_dict;
    zo_map_init(&dict->map, n_args);
}

size_t zo_obj_dict_len(zo_obj_t self_in) {
    return ZO_OBJ_TO_PTR<zo_obj_dict_t>(self_in)->map.used;
}

zo_obj_t zo_obj_dict_get(zo_obj_t self_in, zo_obj_t index) {
    // A missing key raises KeyError carrying the key itself, unlike dict_get, which falls back to
    // a default.
    zo_map_elem_t *elem = zo_map_lookup(zo_obj_dict_get_map(self_in), index, ZO_MAP_LOOKUP);
    if (elem == nullptr) {
        zo_raise_type_arg(&zo_type_KeyError, index);
    }
    return elem->value;
}

zo_obj_t zo_obj_dict_store(zo_obj_t self_in, zo_obj_t key, zo_obj_t value) {
    zo_obj_dict_t *self = ZO_OBJ_TO_PTR<zo_obj_dict_t>(self_in);
    zo_ensure_not_fixed(self);
    map_store(&self->map, key, value);
    return self_in;
}

zo_obj_t zo_obj_dict_delete(zo_obj_t self_in, zo_obj_t key) {
    zo_obj_dict_t *self = ZO_OBJ_TO_PTR<zo_obj_dict_t>(self_in);
    // Comes before the lookup because that lookup already removes the entry it finds.
    zo_ensure_not_fixed(self);
    zo_map_elem_t *elem = zo_map_lookup(&self->map, key, ZO_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem == nullptr) {
        zo_raise_type_arg(&zo_type_KeyError, key);
    }
    elem->value = ZO_OBJ_NULL; // do not keep the removed value alive
    return self_in;
}

// A copy keeps the table as it is (slot order, deleted markers), so it iterates the same.
// The copy of a constant table is an ordinary, changeable dict.
zo_obj_t zo_obj_dict_copy(zo_obj_t self_in) {
    zo_obj_dict_t *self = ZO_OBJ_TO_PTR<zo_obj_dict_t>(self_in);
    // Sized by alloc, not used: the slots are copied to the same positions, and in a hash table a
    // position is only meaningful for the same table size.
    zo_obj_dict_t *other = ZO_OBJ_TO_PTR<zo_obj_dict_t>(zo_obj_new_dict(self->map.alloc));
    other->base.type = self->base.type;
    // The bookkeeping is copied by hand because the new map starts out as empty and unordered.
    // is_fixed is deliberately not among the fields.
    other->map.used = self->map.used;
    other->map.all_keys_are_qstrs = self->map.all_keys_are_qstrs;
    other->map.is_ordered = self->map.is_ordered;
    if (self->map.alloc != 0) {
        // Copies the slots only, so both dicts share the key and value objects. The test above
        // skips a map without slots, which has nothing to copy.
        memcpy(other->map.table, self->map.table, self->map.alloc * sizeof(zo_map_elem_t));
    }
    return ZO_OBJ_FROM_PTR(other);
}

void zo_ensure_not_fixed(const zo_obj_dict_t *dict) {
    if (dict->map.is_fixed) {
        zo_raise_msg(&zo_type_TypeError, ZO_ERROR_TEXT_NULL);
    }
}

// The shared walk behind iteration, printing, comparison and update. Start with *cur at 0 and call
// until nullptr. With 4 slots of which 1 and 3 are filled, it returns slot 1 and sets *cur to 2,
// then slot 3 with *cur at 4, then nullptr. The result points into the table, so use it before
// storing into the same dict, which may replace the table.
zo_map_elem_t *dict_iter_next(zo_obj_dict_t *dict, size_t *cur) {
    zo_map_t *map = &dict->map;
    for (size_t i = *cur; i < map->alloc; ++i) { // alloc re-read each call: the dict may have grown
        if (zo_map_slot_is_filled(map, i)) {
            *cur = i + 1;
            return &map->table[i];
        }
    }
    *cur = map->alloc;
    return nullptr;
}

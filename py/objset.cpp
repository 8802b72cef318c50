// The set and frozenset types: construction, the set algebra, comparisons and iteration.
//
// Both types share one layout (a header and a hash set, py/map.cpp) and most methods;
// frozenset lacks the mutating ones and is hashable. Results of the algebra take the type
// of the left operand (or of self), as the language defines.
#include "py/runtime.h"
#include "py/zoprint.h"

// Start value of a frozenset's hash, so that the empty frozenset does not hash like 0;
// any fixed constant serves, as long as it does not depend on addresses.
static constexpr zo_uint_t FROZENSET_HASH_START = 0x2f4b1;

// Iteration state made by set_getiter and advanced by set_it_iternext. It points at the set
// itself, not at a snapshot, so changes to the set during a walk are seen.
struct zo_obj_set_it_t {
    zo_obj_base_t base;
    zo_obj_set_t *set;
    size_t cur; // slot index to resume at
};
// set_getiter builds this struct inside a caller's zo_obj_iter_buf_t, so a field added here must
// still fit that buffer.
static_assert(sizeof(zo_obj_set_it_t) <= sizeof(zo_obj_iter_buf_t));

// Declared ahead because set_getiter needs its address before the definition near the end.
extern const zo_obj_type_t zo_type_set_it;

// ---- Helpers ----

static inline bool is_set_or_frozenset(zo_obj_t o) {
    return zo_obj_is_type(o, &zo_type_set) || zo_obj_is_type(o, &zo_type_frozenset);
}

// The methods take self through this check, while the type slots cast it directly.
static inline zo_obj_set_t *as_set(zo_obj_t o) {
    zo_assert(is_set_or_frozenset(o));
    return ZO_OBJ_TO_PTR<zo_obj_set_t>(o);
}

// n is the table size to start with; callers that pass 0 let the table grow as items are added.
static zo_obj_set_t *set_new(const zo_obj_type_t *type, size_t n) {
    zo_obj_set_t *set = zo_obj_malloc<zo_obj_set_t>(type);
    zo_set_init(&set->set, n);
    return set;
}

// Copies the table slot by slot instead of adding items again, so nothing is rehashed. That works
// only while the new table has the same size as the old one, because an item's slot depends on the
// table size. The items themselves are shared, not copied.
static zo_obj_set_t *set_copy_typed(zo_obj_set_t *self, const zo_obj_type_t *type) {
    zo_obj_set_t *other = set_new(type, self->set.alloc);
    // The count is carried over by hand, since the memcpy below bypasses the lookup that normally
    // keeps it.
    other->set.used = self->set.used;
    // An empty set may have a null table, which memcpy must not be given even for zero bytes.
    if (self->set.alloc != 0) {
        memcpy(other->set.table, self->set.table, self->set.alloc * sizeof(zo_obj_t));
    }
    return other;
}

// Calls fn on every element of a set, or of any other iterable.
template <typename F> static void for_each_item(zo_obj_t iterable, F fn) {
    // Sets are walked directly through their table, without an iterator object or a call per item.
    if (is_set_or_frozenset(iterable)) {
        zo_set_t *set = &ZO_OBJ_TO_PTR<zo_obj_set_t>(iterable)->set;
        for (size_t i = 0; i < set->alloc; ++i) { // alloc re-read: fn may change another set only
            if (zo_set_slot_is_filled(set, i)) {
                fn(set->table[i]);
            }
        }
        return;
    }
    // The iterator may live in this stack buffer, so iter must not be kept beyond this call.
    zo_obj_iter_buf_t iter_buf;
    zo_obj_t iter = zo_getiter(iterable, &iter_buf);
    zo_obj_t item;
    while ((item = zo_iternext(iter)) != ZO_OBJ_STOP_ITERATION) {
        fn(item);
    }
}

// Adds the items to self. An item equal to one already present changes nothing, so the first of
// several equal objects is the one kept.
static void set_update_from(zo_obj_set_t *self, zo_obj_t iterable) {
    // A set joined with itself is unchanged; returning here also keeps for_each_item from walking
    // a table that is being added to.
    if (iterable == ZO_OBJ_FROM_PTR(self)) {
        return;
    }
    for_each_item(iterable, [self](zo_obj_t item) { zo_set_lookup(&self->set, item, ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
}

// Removes the items from self; items that self lacks are ignored. Taking a set from itself leaves
// nothing, so that case clears it at once instead of removing from the table being walked.
static void set_difference_update_from(zo_obj_set_t *self, zo_obj_t iterable) {
    if (iterable == ZO_OBJ_FROM_PTR(self)) {
        zo_set_clear(&self->set);
        return;
    }
    for_each_item(iterable, [self](zo_obj_t item) { zo_set_lookup(&self->set, item, ZO_MAP_LOOKUP_REMOVE_IF_FOUND); });
}

// A temporary set of an iterable's items, for operations that need to look items up.
static zo_obj_set_t *set_from_iterable(zo_obj_t iterable) {
    // Callers either free this set with set_free_temporary or keep it private until they do; it
    // never becomes a result.
    zo_obj_set_t *tmp = set_new(&zo_type_set, 0);
    set_update_from(tmp, iterable);
    return tmp;
}

// Only for sets from set_from_iterable, to which nothing else refers. The clear must come first,
// as it works on the header that m_del then releases.
static void set_free_temporary(zo_obj_set_t *tmp) {
    zo_set_clear(&tmp->set);
    m_del(tmp);
}

// Toggles items in self: those present are removed, those absent are added. With self {1, 2} and
// the list [2, 2, 3], the temporary set is {2, 3} and self ends as {1, 3}; toggling straight from
// the list would remove 2 and then add it back.
static void set_symmetric_difference_update_from(zo_obj_set_t *self, zo_obj_t iterable) {
    // Each item would cancel itself out, so the result is empty; clearing also avoids changing the
    // table during its own walk.
    if (iterable == ZO_OBJ_FROM_PTR(self)) {
        zo_set_clear(&self->set);
        return;
    }
    // Duplicates in a plain iterable must toggle once, so gather them in a set first.
    zo_obj_set_t *tmp = is_set_or_frozenset(iterable) ? nullptr : set_from_iterable(iterable);
    for_each_item(tmp != nullptr ? ZO_OBJ_FROM_PTR(tmp) : iterable, [self](zo_obj_t item) {
        zo_set_lookup(&self->set, item, ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    });
    if (tmp != nullptr) {
        set_free_temporary(tmp);
    }
}

// The items of iterable that are also in self, as a new set of the given type.
static zo_obj_set_t *set_intersect(zo_obj_set_t *self, zo_obj_t iterable, const zo_obj_type_t *type) {
    zo_obj_set_t *out = set_new(type, 0);
    // With itself the intersection is a plain copy, so the lookups in self are skipped.
    if (iterable == ZO_OBJ_FROM_PTR(self)) {
        set_update_from(out, iterable);
        return out;
    }
    for_each_item(iterable, [self, out](zo_obj_t item) {
        // Walks iterable and looks up in self, so duplicates in iterable collapse in out. Where
        // two equal items are different objects, the one from iterable is kept.
        if (zo_set_lookup(&self->set, item, ZO_MAP_LOOKUP) != ZO_OBJ_NULL) {
            zo_set_lookup(&out->set, item, ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    });
    return out;
}

// Whether the items of a are all in b; proper also asks for fewer items. Operands that are
// not sets are gathered into temporary sets, freed afterwards.
static bool set_issubset_internal(zo_obj_t a_in, zo_obj_t b_in, bool proper) {
    // Gathering also removes duplicates, which the size test below relies on: the list [1, 1]
    // counts as one item.
    zo_obj_set_t *a = is_set_or_frozenset(a_in) ? ZO_OBJ_TO_PTR<zo_obj_set_t>(a_in) : set_from_iterable(a_in);
    zo_obj_set_t *b = is_set_or_frozenset(b_in) ? ZO_OBJ_TO_PTR<zo_obj_set_t>(b_in) : set_from_iterable(b_in);
    // The sizes settle many cases without a lookup: a larger set cannot be a subset, and a proper
    // subset must be smaller. For {1, 2} < {1, 2} the test 2 < 2 fails and the loop never runs.
    bool result = proper ? a->set.used < b->set.used : a->set.used <= b->set.used;
    // Having result in the condition ends the walk at the first item missing from b.
    for (size_t i = 0; result && i < a->set.alloc; ++i) {
        if (zo_set_slot_is_filled(&a->set, i) && zo_set_lookup(&b->set, a->set.table[i], ZO_MAP_LOOKUP) == ZO_OBJ_NULL) {
            result = false;
        }
    }
    // A pointer that differs from the operand marks a temporary made above; an operand that was
    // already a set belongs to the caller and must not be freed.
    if (ZO_OBJ_FROM_PTR(a) != a_in) {
        set_free_temporary(a);
    }
    if (ZO_OBJ_FROM_PTR(b) != b_in) {
        set_free_temporary(b);
    }
    return result;
}

// With equal sizes, one subset test is enough: if all of a is in b and b has no more items, they
// match. {1, 2} and {1, 3} pass the size test, then fail at 2.
static bool set_equal(zo_obj_set_t *a, zo_obj_set_t *b) {
    return a->set.used == b->set.used && set_issubset_internal(ZO_OBJ_FROM_PTR(a), ZO_OBJ_FROM_PTR(b), false);
}

// ---- Type slots ----

static void set_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    zo_obj_set_t *self = ZO_OBJ_TO_PTR<zo_obj_set_t>(self_in);
    bool is_frozen = self->base.type == &zo_type_frozenset;
    // An empty set cannot be shown as {}, which is the literal for an empty dict, so the
    // constructor call is printed instead.
    if (self->set.used == 0) {
        zo_print_str(print, is_frozen ? "frozenset()" : "set()");
        return;
    }
    if (is_frozen) {
        zo_print_str(print, "frozenset(");
    }
    zo_print_str(print, "{");
    bool first = true;
    // Items come out in table order, which need not be the order they were added. A frozenset of 1
    // and 2 may print as frozenset({1, 2}).
    for (size_t i = 0; i < self->set.alloc; ++i) {
        if (zo_set_slot_is_filled(&self->set, i)) {
            if (!first) {
                zo_print_str(print, ", ");
            }
            first = false;
            zo_obj_print_helper(print, self->set.table[i], PRINT_REPR);
        }
    }
    zo_print_str(print, "}");
    if (is_frozen) {
        zo_print_str(print, ")");
    }
}

// Serves both types: type decides whether a set or a frozenset is made. Without an argument the
// result is empty; otherwise the argument may be any iterable, and its duplicates collapse.
static zo_obj_t set_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    zo_arg_check_num(n_args, n_kw, 0, 1, false);
    zo_obj_set_t *self = set_new(type, 0);
    if (n_args == 1) {
        set_update_from(self, args[0]);
    }
    return ZO_OBJ_FROM_PTR(self);
}

// Truth and length come from the used count alone; hashing visits the whole table. ZO_OBJ_NULL
// tells the runtime that the operation is not supported.
static zo_obj_t set_unary_op(zo_unary_op_t op, zo_obj_t self_in) {
    zo_obj_set_t *self = ZO_OBJ_TO_PTR<zo_obj_set_t>(self_in);
    switch (op) {
        case ZO_UNARY_OP_BOOL:
            return zo_obj_new_bool(self->set.used != 0);
        case ZO_UNARY_OP_LEN:
            return ZO_OBJ_NEW_SMALL_INT(self->set.used);
        case ZO_UNARY_OP_HASH: {
            if (self->base.type != &zo_type_frozenset) {
                return ZO_OBJ_NULL; // a set is unhashable
            }
            // A sum does not depend on the order of the table, so equal frozensets agree.
            zo_uint_t hash = FROZENSET_HASH_START;
            for (size_t i = 0; i < self->set.alloc; ++i) {
                if (zo_set_slot_is_filled(&self->set, i)) {
                    // The sum is kept unsigned so that it wraps on overflow, which would be
                    // undefined for a signed type. Item hashes 5 and 7 add 12 to the start value
                    // in either order.
                    hash += static_cast<zo_uint_t>(zo_obj_get_int_truncated(zo_unary_op(ZO_UNARY_OP_HASH, self->set.table[i])));
                }
            }
            return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(hash));
        }
        default:
            return ZO_OBJ_NULL;
    }
}

// The order of the checks matters: containment first, then in-place operators on a frozenset, then
// the type of the right operand. Past these, both operands are known to be sets or frozensets.
static zo_obj_t set_binary_op(zo_binary_op_t op, zo_obj_t lhs_in, zo_obj_t rhs_in) {
    zo_obj_set_t *lhs = ZO_OBJ_TO_PTR<zo_obj_set_t>(lhs_in);
    // Here rhs_in is the item looked for and may be of any type, so this must come before the test
    // that the right operand is a set.
    if (op == ZO_BINARY_OP_CONTAINS) {
        return zo_obj_new_bool(zo_set_lookup(&lhs->set, rhs_in, ZO_MAP_LOOKUP) != ZO_OBJ_NULL);
    }
    // The range test depends on the in-place operators lying together in the enum, from INPLACE_OR
    // to INPLACE_POWER.
    if (op >= ZO_BINARY_OP_INPLACE_OR && op <= ZO_BINARY_OP_INPLACE_POWER && lhs->base.type == &zo_type_frozenset) {
        return ZO_OBJ_NULL; // the runtime retries with the plain operator, making a new frozenset
    }
    if (!is_set_or_frozenset(rhs_in)) {
        return ZO_OBJ_NULL; // the operators take sets only; the methods take any iterable
    }
    zo_obj_set_t *rhs = ZO_OBJ_TO_PTR<zo_obj_set_t>(rhs_in);
    switch (op) {
        case ZO_BINARY_OP_OR: {
            // Working on a copy leaves lhs untouched, and passing its type makes frozenset | set a
            // frozenset. XOR and SUBTRACT below follow the same pattern.
            zo_obj_set_t *out = set_copy_typed(lhs, lhs->base.type);
            set_update_from(out, rhs_in);
            return ZO_OBJ_FROM_PTR(out);
        }
        case ZO_BINARY_OP_XOR: {
            zo_obj_set_t *out = set_copy_typed(lhs, lhs->base.type);
            set_symmetric_difference_update_from(out, rhs_in);
            return ZO_OBJ_FROM_PTR(out);
        }
        case ZO_BINARY_OP_AND:
            return ZO_OBJ_FROM_PTR(set_intersect(lhs, rhs_in, lhs->base.type));
        case ZO_BINARY_OP_SUBTRACT: {
            // For s - s, out is a separate object, so the walk over rhs removes from out without
            // disturbing the table being read.
            zo_obj_set_t *out = set_copy_typed(lhs, lhs->base.type);
            set_difference_update_from(out, rhs_in);
            return ZO_OBJ_FROM_PTR(out);
        }
        case ZO_BINARY_OP_INPLACE_OR:
            // The in-place operators change lhs and return that same object, so other references
            // to it see the change.
            set_update_from(lhs, rhs_in);
            return lhs_in;
        case ZO_BINARY_OP_INPLACE_XOR:
            set_symmetric_difference_update_from(lhs, rhs_in);
            return lhs_in;
        case ZO_BINARY_OP_INPLACE_AND: {
            // The result is built aside because lhs is needed for lookups until the end. Its type
            // can be fixed as set, since a frozenset has already been turned away above.
            zo_obj_set_t *out = set_intersect(lhs, rhs_in, &zo_type_set);
            m_del(lhs->set.table);
            lhs->set = out->set;
            // The table now belongs to lhs; emptying out keeps two objects from owning the same
            // memory.
            out->set = zo_set_t{0, 0, nullptr};
            return lhs_in;
        }
        case ZO_BINARY_OP_INPLACE_SUBTRACT:
            set_difference_update_from(lhs, rhs_in);
            return lhs_in;
        case ZO_BINARY_OP_LESS:
            return zo_obj_new_bool(set_issubset_internal(lhs_in, rhs_in, true));
        case ZO_BINARY_OP_LESS_EQUAL:
            return zo_obj_new_bool(set_issubset_internal(lhs_in, rhs_in, false));
        // a > b is answered as b < a, so the subset test runs with the operands swapped; >= does
        // the same.
        case ZO_BINARY_OP_MORE:
            return zo_obj_new_bool(set_issubset_internal(rhs_in, lhs_in, true));
        case ZO_BINARY_OP_MORE_EQUAL:
            return zo_obj_new_bool(set_issubset_internal(rhs_in, lhs_in, false));
        case ZO_BINARY_OP_EQUAL:
            return zo_obj_new_bool(set_equal(lhs, rhs));
        default:
            return ZO_OBJ_NULL;
    }
}

// Uses the caller's buffer when there is one and allocates on the heap otherwise. The type is set
// in both cases because the buffer comes without a header.
static zo_obj_t set_getiter(zo_obj_t self_in, zo_obj_iter_buf_t *iter_buf) {
    zo_obj_set_it_t *it = iter_buf != nullptr ? reinterpret_cast<zo_obj_set_it_t *>(iter_buf)
                                              : zo_obj_malloc<zo_obj_set_it_t>(&zo_type_set_it);
    it->base.type = &zo_type_set_it;
    it->set = ZO_OBJ_TO_PTR<zo_obj_set_t>(self_in);
    it->cur = 0;
    return ZO_OBJ_FROM_PTR(it);
}

// Skips unfilled slots from cur onwards. The table and its size are read again on each call, so a
// table replaced between calls is not read through an old pointer.
static zo_obj_t set_it_iternext(zo_obj_t self_in) {
    zo_obj_set_it_t *it = ZO_OBJ_TO_PTR<zo_obj_set_it_t>(self_in);
    zo_set_t *set = &it->set->set;
    for (size_t i = it->cur; i < set->alloc; ++i) {
        if (zo_set_slot_is_filled(set, i)) {
            // Resume after the slot just returned: an item found in slot 4 sets cur to 5.
            it->cur = i + 1;
            return set->table[i];
        }
    }
    it->cur = set->alloc;
    return ZO_OBJ_STOP_ITERATION;
}

// ---- Methods ----

static zo_obj_t set_add(zo_obj_t self_in, zo_obj_t item) {
    zo_set_lookup(&as_set(self_in)->set, item, ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);

static zo_obj_t set_clear(zo_obj_t self_in) {
    zo_set_clear(&as_set(self_in)->set);
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);

static zo_obj_t set_copy(zo_obj_t self_in) {
    zo_obj_set_t *self = as_set(self_in);
    if (self->base.type == &zo_type_frozenset) {
        return self_in; // immutable: the copy may be the object itself
    }
    return ZO_OBJ_FROM_PTR(set_copy_typed(self, self->base.type));
}
static ZO_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy);

// An absent item is not an error here, unlike in set_remove.
static zo_obj_t set_discard(zo_obj_t self_in, zo_obj_t item) {
    zo_set_lookup(&as_set(self_in)->set, item, ZO_MAP_LOOKUP_REMOVE_IF_FOUND);
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);

// Subtracts the arguments one after another from a copy: {1, 2, 3}.difference([1], [2]) goes
// through {2, 3} to {3}. With no arguments the copy itself is returned.
static zo_obj_t set_difference(size_t n_args, const zo_obj_t *args) {
    zo_obj_set_t *self = as_set(args[0]);
    zo_obj_set_t *out = set_copy_typed(self, self->base.type);
    for (size_t i = 1; i < n_args; ++i) {
        // When self is passed as an argument, out stands in for it, which takes the quick clearing
        // path; the result is empty either way.
        set_difference_update_from(out, args[i] == args[0] ? ZO_OBJ_FROM_PTR(out) : args[i]);
    }
    return ZO_OBJ_FROM_PTR(out);
}
// The minimum of 1 guarantees self, since args[0] is read without a check. The other variadic
// methods rely on the same minimum.
static ZO_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, set_difference);

// Changes self after each argument, so if a later iterable raises, the earlier removals remain.
// Passing self empties it.
static zo_obj_t set_difference_update(size_t n_args, const zo_obj_t *args) {
    zo_obj_set_t *self = as_set(args[0]);
    for (size_t i = 1; i < n_args; ++i) {
        set_difference_update_from(self, args[i]);
    }
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, set_difference_update);

static zo_obj_t set_intersection(size_t n_args, const zo_obj_t *args) {
    zo_obj_set_t *self = as_set(args[0]);
    zo_obj_set_t *out = set_copy_typed(self, self->base.type);
    for (size_t i = 1; i < n_args; ++i) {
        // Each pass narrows the previous result into a new set, so out changes identity while self
        // stays as it was. {1, 2, 3} with [1, 2] and [2, 5] gives {1, 2}, then {2}.
        out = set_intersect(out, args[i], self->base.type);
    }
    return ZO_OBJ_FROM_PTR(out);
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR(set_intersection_obj, 1, set_intersection);

static zo_obj_t set_intersection_update(size_t n_args, const zo_obj_t *args) {
    zo_obj_set_t *self = as_set(args[0]);
    // The full result is computed before self is touched, so an iterable that raises midway leaves
    // self intact.
    zo_obj_set_t *out = as_set(set_intersection(n_args, args));
    // Take over the result's table; the result object is left empty.
    m_del(self->set.table);
    self->set = out->set;
    out->set = zo_set_t{0, 0, nullptr};
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR(set_intersection_update_obj, 1, set_intersection_update);

static zo_obj_t set_isdisjoint(zo_obj_t self_in, zo_obj_t other) {
    zo_obj_set_t *self = as_set(self_in);
    bool disjoint = true;
    // Iteration of a plain iterable cannot stop early here; sets are walked cheaply anyway.
    for_each_item(other, [self, &disjoint](zo_obj_t item) {
        // Once a common item is found, the flag spares the remaining lookups, though the walk
        // itself goes on.
        if (disjoint && zo_set_lookup(&self->set, item, ZO_MAP_LOOKUP) != ZO_OBJ_NULL) {
            disjoint = false;
        }
    });
    return zo_obj_new_bool(disjoint);
}
static ZO_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);

static zo_obj_t set_issubset(zo_obj_t self_in, zo_obj_t other) {
    return zo_obj_new_bool(set_issubset_internal(ZO_OBJ_FROM_PTR(as_set(self_in)), other, false));
}
static ZO_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);

// Swaps the operands of the subset test, so a plain iterable is gathered into the temporary set
// and its items are looked up in self.
static zo_obj_t set_issuperset(zo_obj_t self_in, zo_obj_t other) {
    return zo_obj_new_bool(set_issubset_internal(other, ZO_OBJ_FROM_PTR(as_set(self_in)), false));
}
static ZO_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);

static zo_obj_t set_pop(zo_obj_t self_in) {
    // Which item is removed depends on its place in the table, not on when it was added.
    zo_obj_t item = zo_set_remove_first(&as_set(self_in)->set);
    if (item == ZO_OBJ_NULL) {
        zo_raise_msg_varg(&zo_type_KeyError, ZO_ERROR_TEXT("pop from empty %q"), static_cast<qstr>(ZO_QSTR_set));
    }
    return item;
}
static ZO_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);

// Removal and the check for presence are one lookup: a null result means nothing was found, and
// the KeyError then carries the item.
static zo_obj_t set_remove(zo_obj_t self_in, zo_obj_t item) {
    if (zo_set_lookup(&as_set(self_in)->set, item, ZO_MAP_LOOKUP_REMOVE_IF_FOUND) == ZO_OBJ_NULL) {
        zo_raise_type_arg(&zo_type_KeyError, item);
    }
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);

static zo_obj_t set_symmetric_difference(zo_obj_t self_in, zo_obj_t other) {
    zo_obj_set_t *self = as_set(self_in);
    zo_obj_set_t *out = set_copy_typed(self, self->base.type);
    // Passing out in place of self triggers the clearing shortcut, giving an empty set of self's
    // type.
    set_symmetric_difference_update_from(out, other == self_in ? ZO_OBJ_FROM_PTR(out) : other);
    return ZO_OBJ_FROM_PTR(out);
}
static ZO_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);

static zo_obj_t set_symmetric_difference_update(zo_obj_t self_in, zo_obj_t other) {
    set_symmetric_difference_update_from(as_set(self_in), other);
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update);

// Starts from a copy of self, so of equal items the object from self is kept, then the one from
// the earliest argument.
static zo_obj_t set_union(size_t n_args, const zo_obj_t *args) {
    zo_obj_set_t *self = as_set(args[0]);
    zo_obj_set_t *out = set_copy_typed(self, self->base.type);
    for (size_t i = 1; i < n_args; ++i) {
        set_update_from(out, args[i]);
    }
    return ZO_OBJ_FROM_PTR(out);
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR(set_union_obj, 1, set_union);

// Items are added as they are read, so those added before an iterable raises stay in self.
static zo_obj_t set_update(size_t n_args, const zo_obj_t *args) {
    zo_obj_set_t *self = as_set(args[0]);
    for (size_t i = 1; i < n_args; ++i) {
        set_update_from(self, args[i]);
    }
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);

// Goes through the operator slot, so the method and the in operator share one lookup.
static zo_obj_t set_contains(zo_obj_t self_in, zo_obj_t item) {
    return set_binary_op(ZO_BINARY_OP_CONTAINS, ZO_OBJ_FROM_PTR(as_set(self_in)), item);
}
static ZO_DEFINE_CONST_FUN_OBJ_2(set_contains_obj, set_contains);

static const zo_rom_map_elem_t set_locals_dict_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_add), ZO_ROM_PTR(&set_add_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_clear), ZO_ROM_PTR(&set_clear_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_copy), ZO_ROM_PTR(&set_copy_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_discard), ZO_ROM_PTR(&set_discard_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_difference), ZO_ROM_PTR(&set_difference_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_difference_update), ZO_ROM_PTR(&set_difference_update_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_intersection), ZO_ROM_PTR(&set_intersection_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_intersection_update), ZO_ROM_PTR(&set_intersection_update_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_isdisjoint), ZO_ROM_PTR(&set_isdisjoint_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_issubset), ZO_ROM_PTR(&set_issubset_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_issuperset), ZO_ROM_PTR(&set_issuperset_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_pop), ZO_ROM_PTR(&set_pop_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_remove), ZO_ROM_PTR(&set_remove_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_symmetric_difference), ZO_ROM_PTR(&set_symmetric_difference_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_symmetric_difference_update), ZO_ROM_PTR(&set_symmetric_difference_update_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_union), ZO_ROM_PTR(&set_union_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_update), ZO_ROM_PTR(&set_update_obj)},
    {ZO_ROM_QSTR(ZO_QSTR___contains__), ZO_ROM_PTR(&set_contains_obj)},
};
static ZO_DEFINE_CONST_DICT(set_locals_dict, set_locals_dict_table);

// The mutating methods are left out because a frozenset's hash is computed from its items:
// changing them would make it unfindable as a dict key or set item.
static const zo_rom_map_elem_t frozenset_locals_dict_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_copy), ZO_ROM_PTR(&set_copy_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_difference), ZO_ROM_PTR(&set_difference_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_intersection), ZO_ROM_PTR(&set_intersection_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_isdisjoint), ZO_ROM_PTR(&set_isdisjoint_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_issubset), ZO_ROM_PTR(&set_issubset_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_issuperset), ZO_ROM_PTR(&set_issuperset_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_symmetric_difference), ZO_ROM_PTR(&set_symmetric_difference_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_union), ZO_ROM_PTR(&set_union_obj)},
    {ZO_ROM_QSTR(ZO_QSTR___contains__), ZO_ROM_PTR(&set_contains_obj)},
};
static ZO_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_dict_table);

// ---- Types ----

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_set_it, ZO_QSTR_iterator, ZO_TYPE_FLAG_ITER_NEXT, iter, set_it_iternext);

// Both types use the same slot functions, which tell them apart by base.type where behaviour
// differs, as in printing, hashing and the in-place operators.
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_set, ZO_QSTR_set, ZO_TYPE_FLAG_NONE, make_new, set_make_new, print, set_print,
                         unary_op, set_unary_op, binary_op, set_binary_op, iter, set_getiter, locals_dict,
                         &set_locals_dict);

// Equality is asked of frozenset also against a set, so set == frozenset works both ways.
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_frozenset, ZO_QSTR_frozenset, ZO_TYPE_FLAG_EQ_ANY_OTHER_TYPE, make_new, set_make_new,
                         print, set_print, unary_op, set_unary_op, binary_op, set_binary_op, iter, set_getiter,
                         locals_dict, &frozenset_locals_dict);

// ---- Set-level operations ----

zo_obj_t zo_obj_new_set(size_t n_args, zo_obj_t *items) {
    // Sizing the table for n_args up front avoids growing it during the loop; duplicate items
    // leave some of that space unused.
    zo_obj_set_t *set = set_new(&zo_type_set, n_args);
    for (size_t i = 0; i < n_args; ++i) {
        zo_set_lookup(&set->set, items[i], ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return ZO_OBJ_FROM_PTR(set);
}

// Adds one item and ignores duplicates, like set_add but without a return value, for callers in
// C++.
void zo_obj_set_store(zo_obj_t self_in, zo_obj_t item) {
    zo_set_lookup(&as_set(self_in)->set, item, ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

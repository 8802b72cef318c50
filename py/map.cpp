// Hash maps and hash sets: the lookup, insertion, removal and growth of their tables.
//
// A map is either an open-addressing hash table with linear probing, or an array kept in
// insertion order and searched linearly (ordered maps: OrderedDict, keyword bundles, and
// every constant table in flash). Slot keys ZO_OBJ_NULL mark never-used slots and
// ZO_OBJ_SENTINEL deleted ones; any other word is a live key.
//
// A hash table grows only when it is completely full of live and deleted slots and a new
// key arrives, so a table of n slots holds n keys. Removal marks a slot empty instead of
// deleted when the slot after it is empty, because then no probe path can run through it;
// this keeps chains of deleted markers short without any reorganisation.
//
// Order of iteration is slot order, and slots depend only on hashes, which for values that
// compare by value (str, int, float, tuple...) never depend on addresses: the same program
// builds the same table on every run.
#include "py/runtime.h"

// Table sizes of hash maps and sets: roughly x1.3 apart, mostly primes so that hashes with a
// common factor still spread. Beyond the list sizes grow by half.
static constexpr uint16_t hash_allocation_sizes[] = {
    0,    2,    4,    6,    8,     10,    12,    17,    23,    29,    37,    47,    59,    73,    97,    127,   167,
    223,  293,  389,  521,  691,   919,   1223,  1627,  2161,  3229,  4831,  7243,  10861, 16273, 24407, 36607,
    54907,
};
static_assert(ZO_ARRAY_SIZE(hash_allocation_sizes) == 34);

// Ordered maps grow by this many slots: they are small (keyword bundles, OrderedDicts), and
// a linear search over a large one would be slow anyway.
static constexpr size_t ORDERED_MAP_GROWTH = 4;

// Hash tables up to this many slots are searched whole for a qstr key: comparing a dozen
// words costs less than the key's hash and the division that picks the first slot.
static constexpr size_t MAP_SCAN_WHOLE_MAX = 12;

// ---- Key helpers ----

// The hash of a key as an unsigned number. Small ints, qstrs and str objects whose hash is
// known are answered here directly (the same values zo_unary_op gives), so the common keys
// never leave this file.
static inline zo_uint_t key_hash(zo_obj_t key) {
    if (zo_obj_is_small_int(key)) {
        return static_cast<zo_uint_t>(ZO_OBJ_SMALL_INT_VALUE(key));
    }
    if (zo_obj_is_qstr(key)) {
        return qstr_hash(ZO_OBJ_QSTR_VALUE(key));
    }
    if (zo_obj_is_type(key, &zo_type_str)) {
        size_t stored = ZO_OBJ_TO_PTR<zo_obj_str_t>(key)->hash;
        if (stored != 0) {
            return stored; // computed once, when first asked for
        }
    }
    zo_obj_t h = zo_unary_op(ZO_UNARY_OP_HASH, key);
    if (zo_obj_is_small_int(h)) {
        return static_cast<zo_uint_t>(ZO_OBJ_SMALL_INT_VALUE(h));
    }
    return static_cast<zo_uint_t>(zo_obj_get_int_truncated(h)); // a hash that did not fit a small int
}

// Equality of a live slot key with a probe key that is not the same word. Two small ints
// or two qstrs that are different words are never equal (qstrs are unique per string).
static inline bool keys_equal(zo_obj_t slot_key, zo_obj_t key) {
    if ((zo_obj_is_small_int(slot_key) && zo_obj_is_small_int(key)) ||
        (zo_obj_is_qstr(slot_key) && zo_obj_is_qstr(key))) {
        return false;
    }
    // Two str objects, the commonest keys after those: their stored hashes (0 = not known)
    // settle most mismatches, and the rest is their bytes, without the operator dispatch.
    if (zo_obj_is_type(slot_key, &zo_type_str) && zo_obj_is_type(key, &zo_type_str)) {
        const zo_obj_str_t *a = ZO_OBJ_TO_PTR<zo_obj_str_t>(slot_key);
        const zo_obj_str_t *b = ZO_OBJ_TO_PTR<zo_obj_str_t>(key);
        if (a->hash != 0 && b->hash != 0 && a->hash != b->hash) {
            return false;
        }
        return a->len == b->len && memcmp(a->data, b->data, a->len) == 0;
    }
    return zo_obj_equal(slot_key, key);
}

// Whether a live slot key is a str object whose known hash is not `hash` (so it cannot
// equal a str of that hash).
static inline bool str_hash_differs(zo_obj_t slot_key, zo_uint_t hash) {
    if (!zo_obj_is_type(slot_key, &zo_type_str)) {
        return false;
    }
    size_t stored = ZO_OBJ_TO_PTR<zo_obj_str_t>(slot_key)->hash;
    return stored != 0 && stored != hash;
}

// Allocates a zeroed table of n elements; a size that cannot be represented is reported as
// an allocation failure instead of wrapping to a small block.
template <typename T> static T *new_table(size_t n) {
    size_t bytes = zo_size_mul(n, sizeof(T));
    if (bytes == SIZE_MAX) {
        m_malloc_fail(bytes);
    }
    return static_cast<T *>(m_malloc(bytes));
}

// ---- Maps ----

static void ordered_map_grow(zo_map_t *map) {
    size_t new_alloc = zo_size_add(map->alloc, ORDERED_MAP_GROWTH);
    size_t bytes = zo_size_mul(new_alloc, sizeof(zo_map_elem_t));
    if (bytes == SIZE_MAX) {
        m_malloc_fail(bytes);
    }
    // On failure this raises with the old table still in place.
    zo_map_elem_t *table = static_cast<zo_map_elem_t *>(m_realloc(map->table, bytes));
    memset(table + map->alloc, 0, (new_alloc - map->alloc) * sizeof(zo_map_elem_t));
    map->table = table;
    map->alloc = new_alloc;
}

static zo_map_elem_t *ordered_map_lookup(zo_map_t *map, zo_obj_t key, zo_map_lookup_kind_t kind,
                                         bool compare_by_identity) {
    zo_map_elem_t *table = map->table;
    const size_t used = map->used;
    size_t found = 0;
    if (compare_by_identity) {
        // The builtins and every type's table in flash come here: keep this loop one compare.
        while (found < used && table[found].key != key) {
            ++found;
        }
    } else {
        while (found < used && table[found].key != key && !keys_equal(table[found].key, key)) {
            ++found;
        }
    }
    if (found < used) {
        zo_map_elem_t *elem = &table[found];
        if (kind != ZO_MAP_LOOKUP_REMOVE_IF_FOUND) {
            return elem;
        }
        // Close the gap, and hand the removed value back in the slot just past the end.
        zo_obj_t value = elem->value;
        map->used -= 1;
        memmove(elem, elem + 1, (map->used - found) * sizeof(zo_map_elem_t));
        zo_map_elem_t *past_end = &table[map->used];
        past_end->key = ZO_OBJ_NULL;
        past_end->value = value;
        return past_end;
    }
    if (kind != ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        return nullptr;
    }
    if (map->used == map->alloc) {
        ordered_map_grow(map);
    }
    zo_map_elem_t *elem = &map->table[map->used];
    map->used += 1;
    elem->key = key;
    elem->value = ZO_OBJ_NULL;
    if (!zo_obj_is_qstr(key)) {
        map->all_keys_are_qstrs = 0;
    }
    return elem;
}

// Removal from a hash table: the slot stays a link of other keys' probe paths unless the
// next slot is empty. The value is left for the caller to read.
static inline void map_mark_removed(zo_map_t *map, size_t pos) {
    size_t next = pos + 1 == map->alloc ? 0 : pos + 1;
    map->table[pos].key = map->table[next].key == ZO_OBJ_NULL ? ZO_OBJ_NULL : ZO_OBJ_SENTINEL;
}

// ---- Sets ----

static inline void set_mark_removed(zo_set_t *set, size_t pos) {
    size_t next = pos + 1 == set->alloc ? 0 : pos + 1;
    set->table[pos] = set->table[next] == ZO_OBJ_NULL ? ZO_OBJ_NULL : ZO_OBJ_SENTINEL;
}

// ---- Functions used by other files ----

size_t zo_map_get_hash_alloc_greater_or_equal_to(size_t x) {
    for (uint16_t size : hash_allocation_sizes) {
        if (size >= x) {
            return size;
        }
    }
    // Beyond the list: grow by half, odd so that even hashes still reach every slot. A
    // result that overflows saturates, and allocating it fails cleanly.
    return zo_size_add(x, x / 2) | 1;
}

void zo_map_init(zo_map_t *map, size_t n) {
    map->table = n == 0 ? nullptr : new_table<zo_map_elem_t>(n);
    map->alloc = n;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
}

void zo_map_init_fixed_table(zo_map_t *map, size_t n, const zo_obj_t *table) {
    map->alloc = n;
    map->used = n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->table = reinterpret_cast<zo_map_elem_t *>(const_cast<zo_obj_t *>(table));
}

zo_map_t *zo_map_new(size_t n) {
    zo_map_t *map = m_new<zo_map_t>(1);
    zo_map_init(map, n);
    return map;
}

void zo_map_deinit(zo_map_t *map) {
    if (!map->is_fixed) {
        m_del(map->table);
    }
    map->used = 0;
    map->alloc = 0;
}

void zo_map_free(zo_map_t *map) {
    zo_map_deinit(map);
    m_del(map);
}

void zo_map_clear(zo_map_t *map) {
    if (!map->is_fixed) {
        m_del(map->table);
    }
    map->used = 0;
    map->alloc = 0;
    map->table = nullptr;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
}

void zo_map_rehash(zo_map_t *map) {
    zo_assert(!map->is_fixed);
    if (map->is_ordered) {
        ordered_map_grow(map);
        return;
    }
    // Fill a separate table and install it only when complete: a failure (no heap, or a
    // __hash__ that raises) leaves the map as it was.
    zo_map_t grown;
    zo_map_init(&grown, zo_map_get_hash_alloc_greater_or_equal_to(zo_size_add(map->alloc, 1)));
    // The keys are distinct and the new table has no deleted slots, so each goes to the
    // first empty slot of its probe path, where adding it by lookup would put it, with no
    // key comparisons on the way.
    for (size_t i = 0; i < map->alloc; ++i) {
        if (zo_map_slot_is_filled(map, i)) {
            zo_obj_t key = map->table[i].key;
            size_t pos = key_hash(key) % grown.alloc;
            while (grown.table[pos].key != ZO_OBJ_NULL) {
                pos = pos + 1 == grown.alloc ? 0 : pos + 1;
            }
            grown.table[pos] = map->table[i];
            grown.used += 1;
            if (!zo_obj_is_qstr(key)) {
                grown.all_keys_are_qstrs = 0;
            }
        }
    }
    m_del(map->table);
    map->alloc = grown.alloc;
    map->used = grown.used;
    map->table = grown.table;
    map->all_keys_are_qstrs = grown.all_keys_are_qstrs;
}

// A plain lookup of a qstr among qstrs: attribute, method and global names. Each key is in
// the table at most once and, in a hash table, on its probe path no empty slot comes before
// it, so searching any way gives the same answer: an ordered table or a small hash table is
// scanned whole (cheaper than hashing and a division), a larger one probed with only the two
// tests a word needs.
static zo_map_elem_t *qstr_map_find(zo_map_t *map, zo_obj_t key) {
    zo_map_elem_t *table = map->table;
    if (map->is_ordered) {
        // The builtins and every type's table in flash come here: keep this loop one compare.
        const size_t used = map->used;
        for (size_t i = 0; i < used; ++i) {
            if (table[i].key == key) {
                return &table[i];
            }
        }
        return nullptr;
    }
    const size_t alloc = map->alloc;
    if (alloc <= MAP_SCAN_WHOLE_MAX) {
        for (size_t i = 0; i < alloc; ++i) {
            if (table[i].key == key) {
                return &table[i];
            }
        }
        return nullptr;
    }
    size_t start = key_hash(key) % alloc;
    size_t pos = start;
    do {
        zo_obj_t k = table[pos].key;
        if (k == key) {
            return &table[pos];
        }
        if (k == ZO_OBJ_NULL) {
            return nullptr;
        }
        pos = pos + 1 == alloc ? 0 : pos + 1;
    } while (pos != start);
    return nullptr;
}

zo_map_elem_t *zo_map_lookup(zo_map_t *map, zo_obj_t key, zo_map_lookup_kind_t kind) {
    if (kind == ZO_MAP_LOOKUP && map->all_keys_are_qstrs && zo_obj_is_qstr(key)) {
        return qstr_map_find(map, key); // the commonest call by far, checked first
    }
    if (map->is_fixed && kind != ZO_MAP_LOOKUP) {
        zo_internal_error("change to a fixed map");
    }
    if (kind == ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND) {
        kind = ZO_MAP_LOOKUP; // only sets act on both bits
    }

    bool compare_by_identity = map->all_keys_are_qstrs;
    if (compare_by_identity && !zo_obj_is_qstr(key)) {
        if (zo_obj_is_type(key, &zo_type_str)) {
            compare_by_identity = false; // an uninterned string may equal an interned key
        } else if (kind != ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr; // nothing but a string can equal a string
        }
    }

    if (map->is_ordered) {
        return ordered_map_lookup(map, key, kind, compare_by_identity);
    }

    if (map->alloc == 0) {
        if (kind != ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        zo_map_rehash(map);
    }

    zo_uint_t hash = key_hash(key);
    // A str object key (the commonest after qstrs) meets mostly other str objects on its probe
    // path, which differ in their stored hashes: told apart here without the general compare.
    const bool key_is_str = !compare_by_identity && zo_obj_is_type(key, &zo_type_str);
    for (;;) {
        size_t start = hash % map->alloc;
        size_t pos = start;
        zo_map_elem_t *avail = nullptr; // the first deleted slot on the probe path
        do {
            zo_map_elem_t *slot = &map->table[pos];
            if (slot->key == ZO_OBJ_NULL) {
                if (kind != ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                    return nullptr;
                }
                if (avail == nullptr) {
                    avail = slot;
                }
                break;
            }
            if (slot->key == ZO_OBJ_SENTINEL) {
                if (avail == nullptr) {
                    avail = slot;
                }
            } else if (slot->key == key ||
                       (!compare_by_identity && !(key_is_str && str_hash_differs(slot->key, hash)) &&
                        keys_equal(slot->key, key))) {
                if (kind == ZO_MAP_LOOKUP_REMOVE_IF_FOUND) {
                    map->used -= 1;
                    map_mark_removed(map, pos);
                }
                return slot;
            }
            pos = pos + 1 == map->alloc ? 0 : pos + 1;
        } while (pos != start);

        if (kind != ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        if (avail != nullptr) {
            map->used += 1;
            avail->key = key;
            avail->value = ZO_OBJ_NULL;
            if (!zo_obj_is_qstr(key)) {
                map->all_keys_are_qstrs = 0;
            }
            return avail;
        }
        // Every slot is live: grow and probe the new table.
        zo_map_rehash(map);
    }
}

void zo_set_init(zo_set_t *set, size_t n) {
    set->table = n == 0 ? nullptr : new_table<zo_obj_t>(n);
    set->alloc = n;
    set->used = 0;
}

void zo_set_rehash(zo_set_t *set) {
    // As for maps: the old table stays valid until the new one is complete.
    zo_set_t grown;
    zo_set_init(&grown, zo_map_get_hash_alloc_greater_or_equal_to(zo_size_add(set->alloc, 1)));
    for (size_t i = 0; i < set->alloc; ++i) {
        if (zo_set_slot_is_filled(set, i)) { // distinct keys: the first empty slot, as for maps
            size_t pos = key_hash(set->table[i]) % grown.alloc;
            while (grown.table[pos] != ZO_OBJ_NULL) {
                pos = pos + 1 == grown.alloc ? 0 : pos + 1;
            }
            grown.table[pos] = set->table[i];
            grown.used += 1;
        }
    }
    m_del(set->table);
    *set = grown;
}

zo_obj_t zo_set_lookup(zo_set_t *set, zo_obj_t key, zo_map_lookup_kind_t kind) {
    const bool add = kind & ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND;
    const bool remove = kind & ZO_MAP_LOOKUP_REMOVE_IF_FOUND;

    if (set->alloc == 0) {
        if (!add) {
            return ZO_OBJ_NULL;
        }
        zo_set_rehash(set);
    }

    zo_uint_t hash = key_hash(key);
    for (;;) {
        size_t start = hash % set->alloc;
        size_t pos = start;
        zo_obj_t *avail = nullptr;
        do {
            zo_obj_t *slot = &set->table[pos];
            zo_obj_t elem = *slot;
            if (elem == ZO_OBJ_NULL) {
                if (!add) {
                    return ZO_OBJ_NULL;
                }
                if (avail == nullptr) {
                    avail = slot;
                }
                break;
            }
            if (elem == ZO_OBJ_SENTINEL) {
                if (avail == nullptr) {
                    avail = slot;
                }
            } else if (elem == key || keys_equal(elem, key)) {
                if (remove) {
                    set->used -= 1;
                    set_mark_removed(set, pos);
                }
                return elem;
            }
            pos = pos + 1 == set->alloc ? 0 : pos + 1;
        } while (pos != start);

        if (!add) {
            return ZO_OBJ_NULL;
        }
        if (avail != nullptr) {
            set->used += 1;
            *avail = key;
            return key;
        }
        zo_set_rehash(set);
    }
}

zo_obj_t zo_set_remove_first(zo_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; ++pos) {
        if (zo_set_slot_is_filled(set, pos)) {
            zo_obj_t elem = set->table[pos];
            set->used -= 1;
            set_mark_removed(set, pos);
            return elem;
        }
    }
    return ZO_OBJ_NULL;
}

void zo_set_clear(zo_set_t *set) {
    m_del(set->table);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}

// Hash maps (dicts, namespaces, constant tables) and hash sets.
#pragma once

#include "py/obj.h"

struct zo_map_elem_t {
    zo_obj_t key;
    zo_obj_t value;
};

// The map behind dicts, globals, class and instance dictionaries, keyword bundles and the
// constant tables of types and modules. Three modes: an open-addressing hash table (the
// default), an insertion-ordered array searched linearly (is_ordered), and a read-only
// array in flash (is_fixed, always also ordered).
struct zo_map_t {
    size_t all_keys_are_qstrs : 1;
    size_t is_fixed : 1;
    size_t is_ordered : 1;
    size_t used : (8 * sizeof(size_t) - 3);
    size_t alloc;
    zo_map_elem_t *table;
};
static_assert(sizeof(zo_map_t) == 12);

enum zo_map_lookup_kind_t : uint8_t {
    ZO_MAP_LOOKUP = 0,
    ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    ZO_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3, // sets only
};

inline bool zo_map_slot_is_filled(const zo_map_t *map, size_t pos) {
    return map->table[pos].key != ZO_OBJ_NULL && map->table[pos].key != ZO_OBJ_SENTINEL;
}

void zo_map_init(zo_map_t *map, size_t n);
void zo_map_init_fixed_table(zo_map_t *map, size_t n, const zo_obj_t *table);
zo_map_t *zo_map_new(size_t n);
void zo_map_deinit(zo_map_t *map);
void zo_map_free(zo_map_t *map);
void zo_map_clear(zo_map_t *map);
void zo_map_rehash(zo_map_t *map);
// The entry for index, or null. With ADD the caller stores the value into the entry returned
// (its value is ZO_OBJ_NULL when just created); with REMOVE the entry still holds the removed
// value for the caller to read, but its key is already gone. A fixed map takes only LOOKUP:
// anything else is an internal error (the dict layer checks first, see zo_ensure_not_fixed).
zo_map_elem_t *zo_map_lookup(zo_map_t *map, zo_obj_t index, zo_map_lookup_kind_t lookup_kind);
size_t zo_map_get_hash_alloc_greater_or_equal_to(size_t x);

// A hash set: keys only.
struct zo_set_t {
    size_t alloc;
    size_t used;
    zo_obj_t *table;
};

inline bool zo_set_slot_is_filled(const zo_set_t *set, size_t pos) {
    return set->table[pos] != ZO_OBJ_NULL && set->table[pos] != ZO_OBJ_SENTINEL;
}

void zo_set_init(zo_set_t *set, size_t n);
// The key found or added, or null; all four kinds apply (bit 0 adds, bit 1 removes).
zo_obj_t zo_set_lookup(zo_set_t *set, zo_obj_t index, zo_map_lookup_kind_t lookup_kind);
void zo_set_rehash(zo_set_t *set);
zo_obj_t zo_set_remove_first(zo_set_t *set);
void zo_set_clear(zo_set_t *set);

// Dict and set objects.
struct zo_obj_dict_t {
    zo_obj_base_t base;
    zo_map_t map;
};
struct zo_obj_set_t {
    zo_obj_base_t base;
    zo_set_t set;
};

// A constant dict over a constant table: module globals and type locals.
#define ZO_DEFINE_CONST_DICT(dict_name, table_name)                                                        \
    const zo_obj_dict_t dict_name = {{&zo_type_dict},                                                      \
                                     {1, 1, 1, ZO_ARRAY_SIZE(table_name), ZO_ARRAY_SIZE(table_name),        \
                                      (zo_map_elem_t *)(zo_rom_map_elem_t *)table_name}}
#define ZO_DEFINE_CONST_MAP(map_name, table_name) \
    const zo_map_t map_name = {1, 1, 1, ZO_ARRAY_SIZE(table_name), ZO_ARRAY_SIZE(table_name), \
                               (zo_map_elem_t *)(zo_rom_map_elem_t *)table_name}

zo_obj_t zo_obj_new_dict(size_t n_args);
void zo_obj_dict_init(zo_obj_dict_t *dict, size_t n_args);
size_t zo_obj_dict_len(zo_obj_t self_in);
zo_obj_t zo_obj_dict_get(zo_obj_t self_in, zo_obj_t index);
zo_obj_t zo_obj_dict_store(zo_obj_t self_in, zo_obj_t key, zo_obj_t value);
zo_obj_t zo_obj_dict_delete(zo_obj_t self_in, zo_obj_t key);
zo_obj_t zo_obj_dict_copy(zo_obj_t self_in);
void zo_ensure_not_fixed(const zo_obj_dict_t *dict);
zo_map_elem_t *dict_iter_next(zo_obj_dict_t *dict, size_t *cur);
inline zo_map_t *zo_obj_dict_get_map(zo_obj_t dict) { return &ZO_OBJ_TO_PTR<zo_obj_dict_t>(dict)->map; }

zo_obj_t zo_obj_new_set(size_t n_args, zo_obj_t *items);
void zo_obj_set_store(zo_obj_t self_in, zo_obj_t item);

// Dict views.
enum zo_dict_view_kind_t : uint8_t {
    ZO_DICT_VIEW_ITEMS = 0,
    ZO_DICT_VIEW_KEYS = 1,
    ZO_DICT_VIEW_VALUES = 2,
};
struct zo_obj_dict_view_t {
    zo_obj_base_t base;
    zo_obj_t dict;
    zo_dict_view_kind_t kind;
};
extern const zo_obj_type_t zo_type_dict_view;

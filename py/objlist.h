// Lists: the operations other files use beyond those in runtime.h.
//
// A list is a header holding len, alloc and a pointer to a separate array of alloc words;
// the slots from len to alloc - 1 are always zero, so the collector never sees a stale
// pointer there. The array doubles when an append finds it full and halves when a pop
// leaves it less than half used. While sort runs the array is detached from the list (the
// list reads as empty), so a key function that changes the list cannot free the array
// being sorted; such a change is reported afterwards as "list modified during sort".
#pragma once

#include "py/map.h"

// Sets the length of a list whose items up to len the caller has filled (len <= alloc).
void zo_obj_list_set_len(zo_obj_t self_in, size_t len);
// Appends every item of iterable (another list is copied at once).
void zo_obj_list_extend(zo_obj_t self_in, zo_obj_t iterable);
// list.sort(key=None, reverse=False): args[0] is the list.
zo_obj_t zo_obj_list_sort(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args);

extern const zo_obj_dict_t zo_obj_list_locals_dict;

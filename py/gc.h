// Garbage-collected heap: 16-byte blocks, allocation tables, mark-and-sweep, finalisers.
#pragma once

#include "py/misc.h"

// Flags of gc_alloc.
enum : uint8_t {
    GC_ALLOC_FLAG_HAS_FINALISER = 1,
    GC_ALLOC_FLAG_DO_NOT_COLLECT = 2,
};

// One heap area ("split"). The first is embedded in the memory state; added areas keep
// their record in their first bytes.
struct zo_state_mem_area_t {
    zo_state_mem_area_t *next;
    byte *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;
    byte *gc_finaliser_table_start;
    byte *gc_collect_table_start;
    byte *gc_pool_start;
    byte *gc_pool_end;
    size_t gc_last_free_atb_index;
    size_t gc_last_used_block;
};
static_assert(sizeof(zo_state_mem_area_t) == 36, "added areas store this record in their first 36 bytes");

void gc_init(void *start, void *end);
void gc_add(void *start, void *end);
void gc_deinit();

// Heap lock: allocation fails and free does nothing while it is held.
void gc_lock();
void gc_unlock();
bool gc_is_locked();
bool gc_alloc_possible();

// A full collection: start, roots, end.
void gc_collect();
void gc_collect_start();
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end();
void gc_sweep_all();

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags);
void gc_free(void *ptr);
size_t gc_nbytes(const void *ptr);
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);

bool gc_ptr_on_heap(const void *ptr);
zo_state_mem_area_t *gc_get_ptr_area(const void *ptr);

struct gc_info_t {
    size_t total;   // pool bytes of all areas
    size_t used;
    size_t free;
    size_t max_free; // longest run of free blocks, in blocks
    size_t num_1block;
    size_t num_2block;
    size_t max_block; // largest allocation, in blocks
    size_t max_new_split;
};
void gc_info(gc_info_t *info);
void gc_dump_info(const struct zo_print_t *print);

// From the port: the largest block the port allocator can give for a new area now.
size_t gc_get_max_new_split();

// The Python frame stack.
void zo_pystack_init(void *start, void *end);
void *zo_pystack_alloc(size_t n_bytes);
void zo_pystack_free(void *ptr);
size_t zo_pystack_usage();
size_t zo_pystack_limit();

// The C stack.
void zo_stack_ctrl_init();
void zo_stack_set_top(void *top);
void zo_stack_set_limit(size_t limit);
size_t zo_stack_usage();
void zo_cstack_check();

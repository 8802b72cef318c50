// Garbage-collected heap: 16-byte blocks, allocation tables, mark-and-sweep, finalisers.
//
// The heap is a list of areas. Each area starts with its tables and ends with its pool of
// 16-byte blocks: the allocation table (2 bits a block: FREE, HEAD of an allocation, TAIL of
// one, or MARK, a HEAD found reachable by the running collection), the finaliser table (1
// bit: the allocation's __del__ must run when it dies) and the collect table (1 bit: the
// allocation holds pointers and is scanned). The collector is conservative and never
// moves anything: any word that is the exact address of a HEAD block keeps it alive.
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

// A full collection: start, roots, end. Nested calls (a finaliser asking for a collection)
// return at once.
void gc_collect();
void gc_collect_start();
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end();
void gc_sweep_all();

// Roots held outside the core, scanned by gc_collect between start and end. Each subsystem
// that keeps heap objects where the collector cannot see them (queued background
// callbacks, the display registry, the port) defines its function, marking its objects
// with gc_collect_root/gc_collect_ptr; the heap supplies empty weak defaults, so a build
// without that subsystem still links.
void port_gc_collect();
void background_callback_gc_collect();
void displayio_gc_collect();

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

// The operations behind the Python-level gc module: collect(), enable(), disable(),
// isenabled(), mem_alloc() (bytes in use) and mem_free() (free bytes plus what the heap
// could still grow by).
void gc_module_collect();
void gc_module_enable();
void gc_module_disable();
bool gc_module_isenabled();
size_t gc_module_mem_alloc();
size_t gc_module_mem_free();

// The Python frame stack: a region handed out and given back in stack order.
void zo_pystack_init(void *start, void *end);
void *zo_pystack_alloc(size_t n_bytes);
void zo_pystack_free(void *ptr);
size_t zo_pystack_usage();
size_t zo_pystack_limit();

// The C stack: its top (the collector scans up to it) and the depth allowed below it.
void zo_stack_ctrl_init();
void zo_stack_set_top(void *top);
void zo_stack_set_limit(size_t limit);
size_t zo_stack_usage();
void zo_cstack_check();

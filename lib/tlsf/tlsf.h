// Two-level segregated fit allocator: constant-time malloc and free over caller-given memory.
//
// Free blocks sit in lists indexed by two levels: the first level is the power of two of
// the block size, the second divides that range into 32 equal steps. Two bitmaps record
// which lists are non-empty, so finding a list that is certain to fit a request is two
// find-first-set operations, and a freed block merges at once with free physical neighbours.
// A request is rounded up to the next list boundary before the search ("good fit"), which
// is what makes the search constant-time; tlsf_fit_size tells how large a request a given
// free block is guaranteed to satisfy.
//
// Each block carries an 8-byte header (the physically previous block and the size with a
// free flag); payloads are 8-byte aligned and a multiple of 8 bytes long.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void *tlsf_t; // the allocator: its control structure at the start of the first memory
typedef void *pool_t; // one region of memory handed to the allocator

// Called for each block of a pool in address order; return false to stop the walk.
typedef bool (*tlsf_walker)(void *ptr, size_t size, bool used, void *user);

// Largest block payload and largest pool the allocator handles.
inline constexpr size_t TLSF_MAX_BLOCK_SIZE = size_t(1) << 28;
// Pools one allocator can hold (the board has one RAM region; a host may add a few).
inline constexpr size_t TLSF_MAX_POOLS = 4;

// Puts the control structure at the start of mem and the first pool after it; max_bytes
// is the largest heap the allocator will be asked to manage (at most TLSF_MAX_BLOCK_SIZE).
// Null when mem is too small or max_bytes too large.
tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_bytes);
pool_t tlsf_get_pool(tlsf_t tlsf);
// Adds a further region; null when it is too small, too large or the pool table is full.
pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes);

// Null when no free block fits. A zero-byte request gets the smallest block.
void *tlsf_malloc(tlsf_t tlsf, size_t bytes);
void tlsf_free(tlsf_t tlsf, void *ptr);
// Grows or shrinks in place when it can, otherwise moves. Null ptr: tlsf_malloc. Zero
// bytes: frees and returns null. On failure returns null and leaves the old block intact.
void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t bytes);

// The payload size of an allocated block (at least what was asked for).
size_t tlsf_block_size(void *ptr);
void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void *user);
// The largest request that a free block of block_size bytes is guaranteed to satisfy.
size_t tlsf_fit_size(tlsf_t tlsf, size_t block_size);

// Consistency check of lists, bitmaps and every pool: the number of faults found (0: sound).
size_t tlsf_check(tlsf_t tlsf);

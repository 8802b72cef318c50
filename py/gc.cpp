// Garbage-collected heap (keeps the block tables of every area, allocation, marking, sweeping).
//
// An area of E bytes is laid out as: allocation table (ATB, one byte per 4 blocks), one
// spare byte, finaliser table (FTB, one bit per block), collect table (CTB, the same), then
// the pool, which ends at the area's end so it starts 16-byte aligned. One ATB byte thus
// costs 1 + 1/2 + 1/2 bytes of tables plus 64 bytes of pool, 528 bits in all, which gives
// the table length. Blocks are numbered from the pool start; block k's state is in ATB
// byte k/4 at bit 2*(k%4), its FTB and CTB bits in byte k/8 at bit k%8.
//
// Allocation is first fit over the tables. Single-block requests, the commonest, start
// where the last one ended (gc_last_free_area and each area's gc_last_free_atb_index):
// every block before that position is known to be in use, an invariant kept by lowering the
// position on every free and resetting it after every collection. Multi-block requests start
// there too, but may skip further: each area has a second position (kept beside the area
// list, since the area record's layout is fixed) before which no two free blocks are
// neighbours, so no run of two or more can begin there. Such a run is what any multi-block
// request needs, so skipping that stretch finds exactly the run a scan from the first
// position would. A search moves the position to the first pair of free blocks it passed;
// a free lowers it to just before the freed blocks (they may join a free neighbour); a
// collection resets it. Reallocation, which repeats on one growing buffer, remembers the
// length of the allocation it last resized, so it need not count the blocks again.
//
// Collection marks from the roots with a fixed 64-entry stack; when it overflows, the
// blocks that could not be pushed are already MARK, and a rescan of all MARK blocks traces
// them. Nothing recurses. Dead objects with a finaliser get their __del__ called; then the
// sweep frees every HEAD left and turns MARK back into HEAD.
#include "py/gc.h"

#include "py/gc_regs.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "py/zostate.h"
#include "supervisor/shared/safe_mode.h"

#if ZO_GC_POISON_FREED && defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define GC_ASAN_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define GC_ASAN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define GC_ASAN_POISON(p, n) ((void)(p), (void)(n))
#define GC_ASAN_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// From the port heap (port/supervisor): the memory that added areas are made of.
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);

// Block numbers within one area's pool.
typedef size_t gc_block_t;

enum gc_block_state_t : uint8_t {
    AT_FREE = 0,
    AT_HEAD = 1,
    AT_TAIL = 2,
    AT_MARK = 3,
};

static constexpr size_t BYTES_PER_BLOCK = ZO_BYTES_PER_GC_BLOCK;
static constexpr size_t WORDS_PER_BLOCK = BYTES_PER_BLOCK / sizeof(void *);
static constexpr size_t BLOCKS_PER_ATB = 4; // 2 state bits per block
static constexpr size_t BLOCKS_PER_FTB = 8; // 1 bit per block, also for the CTB
static constexpr byte ATB_FOUR_TAILS = AT_TAIL * 0x55; // an ATB byte whose four blocks are TAILs
// Bits one ATB byte costs: itself, 4 FTB and 4 CTB bits, and the 4 blocks it describes.
static constexpr size_t BITS_PER_ATB_BYTE = 8 + 4 + 4 + BLOCKS_PER_ATB * BYTES_PER_BLOCK * 8;
static_assert(BITS_PER_ATB_BYTE == 528);
// The record an added area keeps in its first bytes, plus room for alignment.
static constexpr size_t ADDED_AREA_OVERHEAD = 68;
static_assert(sizeof(zo_state_mem_area_t) <= ADDED_AREA_OVERHEAD);

// Freed blocks are filled with this in the poisoning test build: not a heap address (odd,
// not aligned) and easy to spot in a dump.
static constexpr byte GC_POISON_BYTE = 0xA5;

// gc_lock_depth: bit 0 while a collection runs, each explicit lock adds 2.
static constexpr uint16_t GC_LOCK_COLLECTING = 1;
static constexpr uint16_t GC_LOCK_STEP = 2;

// ---- Table access ----

static inline size_t area_num_blocks(const zo_state_mem_area_t *area) {
    return area->gc_alloc_table_byte_len * BLOCKS_PER_ATB;
}

static inline unsigned atb_get(const zo_state_mem_area_t *area, gc_block_t block) {
    return (area->gc_alloc_table_start[block / BLOCKS_PER_ATB] >> (2 * (block % BLOCKS_PER_ATB))) & 3;
}

static inline void atb_set(zo_state_mem_area_t *area, gc_block_t block, gc_block_state_t state) {
    byte &b = area->gc_alloc_table_start[block / BLOCKS_PER_ATB];
    unsigned shift = 2 * (block % BLOCKS_PER_ATB);
    b = static_cast<byte>((b & ~(3u << shift)) | (static_cast<unsigned>(state) << shift));
}

// Sets the blocks [first, end) to one state (FREE or TAIL), whole table bytes at a time.
static void atb_fill(zo_state_mem_area_t *area, gc_block_t first, gc_block_t end, gc_block_state_t state) {
    gc_block_t b = first;
    for (; b < end && b % BLOCKS_PER_ATB != 0; ++b) {
        atb_set(area, b, state);
    }
    if (end - b >= BLOCKS_PER_ATB) {
        size_t n_bytes = (end - b) / BLOCKS_PER_ATB;
        memset(area->gc_alloc_table_start + b / BLOCKS_PER_ATB, state * 0x55, n_bytes);
        b += n_bytes * BLOCKS_PER_ATB;
    }
    for (; b < end; ++b) {
        atb_set(area, b, state);
    }
}

static inline bool bit_get(const byte *table, gc_block_t block) {
    return (table[block / BLOCKS_PER_FTB] >> (block % BLOCKS_PER_FTB)) & 1;
}
static inline void bit_set(byte *table, gc_block_t block) {
    table[block / BLOCKS_PER_FTB] = static_cast<byte>(table[block / BLOCKS_PER_FTB] | (1u << (block % BLOCKS_PER_FTB)));
}
static inline void bit_clear(byte *table, gc_block_t block) {
    table[block / BLOCKS_PER_FTB] = static_cast<byte>(table[block / BLOCKS_PER_FTB] & ~(1u << (block % BLOCKS_PER_FTB)));
}

static inline byte *block_ptr(const zo_state_mem_area_t *area, gc_block_t block) {
    return area->gc_pool_start + block * BYTES_PER_BLOCK;
}
static inline gc_block_t block_of(const zo_state_mem_area_t *area, const void *ptr) {
    return static_cast<size_t>(static_cast<const byte *>(ptr) - area->gc_pool_start) / BYTES_PER_BLOCK;
}

static inline zo_state_mem_area_t *first_area() { return &ZO_STATE_MEM(area); }

// Blocks of the allocation whose head is `block`: the head and the TAILs after it.
static size_t gc_count_blocks(const zo_state_mem_area_t *area, gc_block_t block) {
    const size_t limit = area_num_blocks(area);
    gc_block_t b = block + 1;
    for (; b < limit && b % BLOCKS_PER_ATB != 0; ++b) {
        if (atb_get(area, b) != AT_TAIL) {
            return b - block;
        }
    }
    // Large allocations (buffers, big tables) go on a word of table (16 TAILs) at a time.
    const byte *atb = area->gc_alloc_table_start;
    const size_t len = area->gc_alloc_table_byte_len;
    size_t i = b / BLOCKS_PER_ATB;
    for (uint32_t w; i + sizeof(w) <= len; i += sizeof(w)) {
        memcpy(&w, atb + i, sizeof(w));
        if (w != ATB_FOUR_TAILS * 0x01010101u) {
            break;
        }
    }
    while (i < len && atb[i] == ATB_FOUR_TAILS) {
        ++i;
    }
    for (b = i * BLOCKS_PER_ATB; b < limit && atb_get(area, b) == AT_TAIL; ++b) {
    }
    return b - block;
}

static void gc_poison_blocks(zo_state_mem_area_t *area, gc_block_t block, size_t n_blocks) {
#if ZO_GC_POISON_FREED
    memset(block_ptr(area, block), GC_POISON_BYTE, n_blocks * BYTES_PER_BLOCK);
    GC_ASAN_POISON(block_ptr(area, block), n_blocks * BYTES_PER_BLOCK);
#else
    (void)area;
    (void)block;
    (void)n_blocks;
#endif
}

// ---- Search hints kept beside the area records ----

// Areas whose multi-block position is remembered. The heap doubles as it grows, so a run
// has few areas; an area without an entry has position 0, which is always sound.
static constexpr size_t GC_MULTI_HINT_AREAS = 8;

struct gc_multi_hint_t {
    const zo_state_mem_area_t *area; // null: a free entry
    size_t atb_index; // no two neighbouring free blocks before block 4 * atb_index
};

// Large allocations that gc_realloc resized, with their lengths. Shorter ones than a word of
// table (16 blocks) are quick to count and are not remembered, so the many small buffers
// resized between the steps of a growing one do not push it out.
static constexpr size_t GC_EXTENT_HINTS = 4;
static constexpr size_t GC_EXTENT_HINT_MIN_BLOCKS = 16;

struct gc_extent_hint_t {
    const zo_state_mem_area_t *area; // null: a free entry
    gc_block_t block;
    size_t n_blocks;
};

// Heap-wide hints of the interpreter thread; cleared by gc_init and by every collection.
static gc_multi_hint_t gc_multi_hints[GC_MULTI_HINT_AREAS];
static gc_extent_hint_t gc_extent_hints[GC_EXTENT_HINTS];
static size_t gc_extent_hint_next; // the entry to replace next

static void gc_forget_hints() {
    memset(gc_multi_hints, 0, sizeof(gc_multi_hints));
    memset(gc_extent_hints, 0, sizeof(gc_extent_hints));
}

static gc_extent_hint_t *gc_extent_hint_find(const zo_state_mem_area_t *area, gc_block_t block) {
    for (gc_extent_hint_t &h : gc_extent_hints) {
        if (h.area == area && h.block == block) {
            return &h;
        }
    }
    return nullptr;
}

// Records (or updates, or forgets when it became short) the length of an allocation.
static void gc_extent_hint_note(const zo_state_mem_area_t *area, gc_block_t block, size_t n_blocks) {
    gc_extent_hint_t *h = gc_extent_hint_find(area, block);
    if (n_blocks < GC_EXTENT_HINT_MIN_BLOCKS) {
        if (h != nullptr) {
            h->area = nullptr;
        }
        return;
    }
    if (h == nullptr) {
        h = &gc_extent_hints[gc_extent_hint_next];
        gc_extent_hint_next = (gc_extent_hint_next + 1) % GC_EXTENT_HINTS;
    }
    *h = {area, block, n_blocks};
}

static size_t gc_multi_hint_get(const zo_state_mem_area_t *area) {
    for (const gc_multi_hint_t &h : gc_multi_hints) {
        if (h.area == area) {
            return h.atb_index;
        }
    }
    return 0;
}

static void gc_multi_hint_set(const zo_state_mem_area_t *area, size_t atb_index) {
    gc_multi_hint_t *spare = nullptr;
    for (gc_multi_hint_t &h : gc_multi_hints) {
        if (h.area == area) {
            h.atb_index = atb_index;
            return;
        }
        if (h.area == nullptr && spare == nullptr) {
            spare = &h;
        }
    }
    if (spare != nullptr && atb_index != 0) { // no room: the area just keeps position 0
        spare->area = area;
        spare->atb_index = atb_index;
    }
}

// Every block before the search position must be in use: lower the position past a freed
// block, and make single-block searches start over at the first area. The blocks freed from
// `block` on may join a free block just before them into a pair, so the multi-block position
// goes back to that block's table byte.
static void gc_note_freed(zo_state_mem_area_t *area, gc_block_t block) {
    if (area != ZO_STATE_MEM(gc_last_free_area)) {
        ZO_STATE_MEM(gc_last_free_area) = first_area();
    }
    size_t atb_index = block / BLOCKS_PER_ATB;
    if (atb_index < area->gc_alloc_table_byte_len && atb_index < area->gc_last_free_atb_index) {
        area->gc_last_free_atb_index = atb_index;
    }
    size_t pair_index = block == 0 ? 0 : (block - 1) / BLOCKS_PER_ATB;
    for (gc_multi_hint_t &h : gc_multi_hints) {
        if (h.area == area && pair_index < h.atb_index) {
            h.atb_index = pair_index;
        }
    }
}

// ---- Areas ----

static void gc_setup_area(zo_state_mem_area_t *area, void *start_in, void *end_in) {
    byte *start = static_cast<byte *>(start_in);
    byte *end = reinterpret_cast<byte *>(reinterpret_cast<uintptr_t>(end_in) & ~(uintptr_t)(BYTES_PER_BLOCK - 1));
    size_t total = end > start ? static_cast<size_t>(end - start) : 0;
    size_t atb_len = total > 0 ? ((total - 1) * 8) / BITS_PER_ATB_BYTE : 0;
    // With an odd table length the rounding can leave the tables one byte too long for the
    // space before the pool (their last byte would be the pool's first): one byte less fits.
    for (;;) {
        size_t ftb_len = (atb_len * BLOCKS_PER_ATB + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB;
        size_t tables_len = atb_len + 1 + 2 * ftb_len;
        size_t pool_len = atb_len * BLOCKS_PER_ATB * BYTES_PER_BLOCK;
        if (atb_len == 0 || tables_len + pool_len <= total) {
            break;
        }
        --atb_len;
    }
    size_t ftb_len = (atb_len * BLOCKS_PER_ATB + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB;

    area->next = nullptr;
    area->gc_alloc_table_byte_len = atb_len;
    area->gc_alloc_table_start = start;
    area->gc_finaliser_table_start = start + atb_len + 1;
    area->gc_collect_table_start = area->gc_finaliser_table_start + ftb_len;
    area->gc_pool_end = end;
    area->gc_pool_start = end - atb_len * BLOCKS_PER_ATB * BYTES_PER_BLOCK;
    if (atb_len == 0) {
        // Too small to hold a block: an empty pool that no search finds room in.
        area->gc_pool_start = area->gc_pool_end = start;
        area->gc_last_free_atb_index = 0;
        area->gc_last_used_block = 0;
        return;
    }
    byte *tables_end = area->gc_collect_table_start + ftb_len;
    if (area->gc_pool_start < tables_end) {
        zo_internal_error("gc: area tables overlap the pool");
    }
    GC_ASAN_UNPOISON(start, total);
    memset(start, 0, static_cast<size_t>(tables_end - start));
    area->gc_last_free_atb_index = 0;
    area->gc_last_used_block = 0;
}

static size_t gc_total_blocks() {
    size_t n = 0;
    for (zo_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        n += area_num_blocks(area);
    }
    return n;
}

// Bytes of port memory that make an added area with room for at least `blocks` blocks;
// SIZE_MAX when no such area can exist.
static size_t compute_heap_size(size_t blocks) {
    size_t b = zo_size_add(blocks, BLOCKS_PER_ATB - 1) & ~(BLOCKS_PER_ATB - 1);
    if (b < blocks) {
        return SIZE_MAX;
    }
    size_t size = zo_size_mul(b, BYTES_PER_BLOCK);
    size = zo_size_add(size, b / BLOCKS_PER_ATB);
    size = zo_size_add(size, zo_size_mul(2, (b + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB));
    size = zo_size_add(size, ADDED_AREA_OVERHEAD);
    if (size == SIZE_MAX) {
        return SIZE_MAX;
    }
    return size & ~(BYTES_PER_BLOCK - 1);
}

// Grows the heap by an area for a request of n_blocks: as large as the heap so far (so the
// heap doubles), never smaller than the request, never larger than the port can give.
static bool gc_try_add_heap(size_t n_blocks) {
    size_t needed = compute_heap_size(n_blocks);
    size_t avail = gc_get_max_new_split();
    if (needed > avail) {
        return false;
    }
    size_t size = compute_heap_size(gc_total_blocks());
    if (size < needed) {
        size = needed;
    }
    if (size > avail) {
        size = avail;
    }
    void *mem = port_malloc(size, false);
    if (mem == nullptr) {
        return false;
    }
    gc_add(mem, static_cast<byte *>(mem) + size);
    return true;
}

// ---- Allocation search ----

// The first free block of an area from ATB byte `from`, or SIZE_MAX.
static gc_block_t gc_find_free_block(const zo_state_mem_area_t *area, size_t from) {
    const byte *atb = area->gc_alloc_table_start;
    const size_t len = area->gc_alloc_table_byte_len;
    for (size_t i = from; i < len; ++i) {
        unsigned a = atb[i];
        unsigned free_mask = ~(a | (a >> 1)) & 0x55u; // the low bit of each FREE block's pair
        if (free_mask != 0) {
            return i * BLOCKS_PER_ATB + static_cast<unsigned>(__builtin_ctz(free_mask)) / 2;
        }
        // Past a full byte, skip whole words of table in use (16 blocks at a time).
        for (uint32_t w; i + 1 + sizeof(w) <= len; i += sizeof(w)) {
            memcpy(&w, atb + i + 1, sizeof(w));
            if (((w | (w >> 1)) & 0x55555555u) != 0x55555555u) {
                break;
            }
        }
    }
    return SIZE_MAX;
}

// The free blocks of each possible ATB byte, so that a search reads a byte in one step.
struct gc_atb_runs_t {
    uint8_t lead;         // FREE blocks from the byte's first block on (4: all free)
    uint8_t trail;        // FREE blocks before the byte's end
    uint8_t first_end[4]; // [k], k = 2 or 3: the block that ends the first run of k inside the byte, 4 if none
};

struct gc_atb_runs_table_t {
    gc_atb_runs_t byte[256];
    constexpr gc_atb_runs_table_t() : byte() {
        for (unsigned a = 0; a < 256; ++a) {
            gc_atb_runs_t r = {};
            bool used_seen = false;
            unsigned run = 0;
            for (unsigned k = 0; k < 4; ++k) {
                r.first_end[k] = 4;
            }
            for (unsigned j = 0; j < BLOCKS_PER_ATB; ++j) {
                if (((a >> (2 * j)) & 3) == AT_FREE) {
                    ++run;
                    if (!used_seen) {
                        ++r.lead;
                    }
                    for (unsigned k = 2; k < 4; ++k) {
                        if (run >= k && r.first_end[k] == 4) {
                            r.first_end[k] = static_cast<uint8_t>(j);
                        }
                    }
                } else {
                    run = 0;
                    used_seen = true;
                }
            }
            r.trail = static_cast<uint8_t>(run);
            byte[a] = r;
        }
    }
};
static constexpr gc_atb_runs_table_t gc_atb_runs;

// The last block of the first run of n_blocks (>= 2) free blocks of an area, scanning from
// ATB byte `from` (no run may begin before it), or SIZE_MAX. Moves the area's multi-block
// position to the first pair of free blocks the scan met that may still be free afterwards.
static gc_block_t gc_find_free_run(const zo_state_mem_area_t *area, size_t from, size_t n_blocks) {
    const byte *atb = area->gc_alloc_table_start;
    const size_t len = area->gc_alloc_table_byte_len;
    size_t run = 0;                   // free blocks just before the byte being read
    gc_block_t first_pair = SIZE_MAX; // start of the first run of two or more met
    gc_block_t end = SIZE_MAX;
    for (size_t i = from; i < len; ++i) {
        const unsigned a = atb[i];
        if (((a | (a >> 1)) & 0x55u) == 0x55u) {
            run = 0; // all four blocks in use
            // Skip the used stretch after it a word of table (16 blocks) at a time: in a
            // fragmented heap multi-block searches walk far past the remembered position.
            for (uint32_t w; i + 1 + sizeof(w) <= len; i += sizeof(w)) {
                memcpy(&w, atb + i + 1, sizeof(w));
                if (((w | (w >> 1)) & 0x55555555u) != 0x55555555u) {
                    break; // some block in these four bytes is free
                }
            }
            continue;
        }
        const gc_atb_runs_t &r = gc_atb_runs.byte[a];
        const gc_block_t base = i * BLOCKS_PER_ATB;
        if (first_pair == SIZE_MAX) {
            if (run + r.lead >= 2) {
                first_pair = base - run; // the run going on into this byte
            } else if (r.first_end[2] < BLOCKS_PER_ATB) {
                first_pair = base + r.first_end[2] - 1;
            }
        }
        if (run + r.lead >= n_blocks) {
            end = base + (n_blocks - run - 1); // the run going on ends here
            break;
        }
        if (r.lead == BLOCKS_PER_ATB) {
            run += BLOCKS_PER_ATB; // four free blocks, and still not enough
            continue;
        }
        // A run that begins inside the byte (after a used block) is shorter than the byte.
        if (n_blocks < BLOCKS_PER_ATB && r.first_end[n_blocks] < BLOCKS_PER_ATB) {
            end = base + r.first_end[n_blocks];
            break;
        }
        run = r.trail;
    }
    if (end == SIZE_MAX) {
        gc_multi_hint_set(area, first_pair == SIZE_MAX ? len : first_pair / BLOCKS_PER_ATB);
        return SIZE_MAX;
    }
    // The run found becomes used: a pair it began with is gone, so the next one can begin no
    // earlier than after it.
    gc_block_t start = end - n_blocks + 1;
    gc_multi_hint_set(area, (first_pair == start ? end + 1 : first_pair) / BLOCKS_PER_ATB);
    return end;
}

// First fit from the remembered positions. On success sets *found_area and returns the last
// block of the run; returns SIZE_MAX when no area has n_blocks free in a row.
static gc_block_t gc_find_run(size_t n_blocks, zo_state_mem_area_t **found_area) {
    for (zo_state_mem_area_t *area = ZO_STATE_MEM(gc_last_free_area); area != nullptr; area = area->next) {
        size_t from = area->gc_last_free_atb_index;
        gc_block_t end;
        if (n_blocks == 1) {
            end = gc_find_free_block(area, from);
        } else {
            size_t multi_from = gc_multi_hint_get(area);
            end = gc_find_free_run(area, multi_from > from ? multi_from : from, n_blocks);
        }
        if (end != SIZE_MAX) {
            *found_area = area;
            return end;
        }
        if (n_blocks == 1) {
            area->gc_last_free_atb_index = area->gc_alloc_table_byte_len; // known full
        }
    }
    return SIZE_MAX;
}

// ---- Marking ----

// The lowest pool start and highest pool end of all areas while a collection runs (no area
// is added or given back meanwhile): words outside them need no search through the areas.
static const byte *gc_scan_lo;
static const byte *gc_scan_hi;

static void gc_note_pool_bounds() {
    gc_scan_lo = reinterpret_cast<const byte *>(UINTPTR_MAX);
    gc_scan_hi = nullptr;
    for (const zo_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        if (area->gc_pool_start < area->gc_pool_end) {
            gc_scan_lo = area->gc_pool_start < gc_scan_lo ? area->gc_pool_start : gc_scan_lo;
            gc_scan_hi = area->gc_pool_end > gc_scan_hi ? area->gc_pool_end : gc_scan_hi;
        }
    }
}

// The area and block of a word that addresses a HEAD block, or false. Only while collecting.
static inline bool gc_heap_head(const void *ptr, zo_state_mem_area_t **area_out, gc_block_t *block_out) {
    // Most words scanned are small ints, immediates, nulls or other non-heap values: out at once.
    const byte *p = static_cast<const byte *>(ptr);
    if ((reinterpret_cast<uintptr_t>(ptr) & (BYTES_PER_BLOCK - 1)) != 0 || p < gc_scan_lo || p >= gc_scan_hi) {
        return false;
    }
    zo_state_mem_area_t *area = first_area();
    while (area != nullptr && !(p >= area->gc_pool_start && p < area->gc_pool_end)) {
        area = area->next;
    }
    if (area == nullptr) {
        return false;
    }
    gc_block_t block = block_of(area, ptr);
    if (atb_get(area, block) != AT_HEAD) {
        return false;
    }
    *area_out = area;
    *block_out = block;
    return true;
}

// Traces the MARK block `block` and everything newly reachable from it, using the mark stack.
static void gc_mark_subtree(zo_state_mem_area_t *area, gc_block_t block) {
    zo_state_mem_t &mem = zo_state_ctx.mem;
    size_t sp = 0;
    for (;;) {
        if (bit_get(area->gc_collect_table_start, block)) {
            size_t n_words = gc_count_blocks(area, block) * WORDS_PER_BLOCK;
            void *const *words = reinterpret_cast<void *const *>(block_ptr(area, block));
            for (size_t i = 0; i < n_words; ++i) {
                zo_state_mem_area_t *child_area;
                gc_block_t child;
                if (!gc_heap_head(words[i], &child_area, &child)) {
                    continue;
                }
                atb_set(child_area, child, AT_MARK);
                if (sp < ZO_GC_STACK_SIZE) {
                    mem.gc_block_stack[sp] = child;
                    mem.gc_area_stack[sp] = child_area;
                    ++sp;
                } else {
                    mem.gc_stack_overflow = 1; // already MARK: the rescan traces it
                }
            }
        }
        if (sp == 0) {
            return;
        }
        --sp;
        block = mem.gc_block_stack[sp];
        area = mem.gc_area_stack[sp];
    }
}

// Traces every MARK block again: recovers what an overflowing mark stack dropped, and finds
// objects a finaliser made reachable.
static void gc_trace_marked() {
    for (zo_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        if (area_num_blocks(area) == 0) {
            continue;
        }
        for (gc_block_t b = 0; b <= area->gc_last_used_block; ++b) {
            if (atb_get(area, b) == AT_MARK) {
                gc_mark_subtree(area, b);
            }
        }
    }
}

static void gc_deal_with_stack_overflow() {
    while (ZO_STATE_MEM(gc_stack_overflow)) {
        ZO_STATE_MEM(gc_stack_overflow) = 0;
        gc_trace_marked();
    }
}

static void gc_collect_state_roots() {
    // The interpreter state's root words: see py/zostate.h.
    void **from = reinterpret_cast<void **>(&zo_state_ctx.thread.dict_locals);
    void **to = reinterpret_cast<void **>(&zo_state_ctx.vm.qstr_last_chunk);
    gc_collect_root(from, static_cast<size_t>(to - from));
}

static void gc_collect_pystack_roots() {
    byte *start = ZO_STATE_THREAD(pystack_start);
    byte *cur = ZO_STATE_THREAD(pystack_cur);
    if (start != nullptr && cur > start) {
        gc_collect_root(reinterpret_cast<void **>(start), static_cast<size_t>(cur - start) / sizeof(void *));
    }
}

// ---- Finalisers and sweep ----

// Runs obj's __del__, if it has one. Whatever it raises is printed and goes no further: the
// collection must finish.
static void gc_call_finaliser(zo_obj_t obj) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_obj_t dest[2] = {ZO_OBJ_NULL, ZO_OBJ_NULL};
        zo_load_method_maybe(obj, ZO_QSTR___del__, dest);
        if (dest[0] != ZO_OBJ_NULL) {
            // dest holds a method and its self, or a plain callable and null: both call forms.
            zo_call_method_n_kw(0, 0, dest);
        }
        nlr_pop();
    } else {
        zo_obj_print_exception(&zo_plat_print, ZO_OBJ_FROM_PTR(nlr.ret_val));
    }
}

// Calls the finalisers of the dead (still HEAD) blocks. Returns whether any ran.
static bool gc_run_finalisers() {
    bool any = false;
    for (zo_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        if (area_num_blocks(area) == 0) {
            continue;
        }
        byte *ftb = area->gc_finaliser_table_start;
        size_t last_byte = area->gc_last_used_block / BLOCKS_PER_FTB;
        for (size_t i = 0; i <= last_byte; ++i) {
            if (ftb[i] == 0) {
                continue;
            }
            for (size_t j = 0; j < BLOCKS_PER_FTB; ++j) {
                gc_block_t block = i * BLOCKS_PER_FTB + j;
                if (!((ftb[i] >> j) & 1) || atb_get(area, block) != AT_HEAD) {
                    continue;
                }
                // Cleared first: a finaliser runs once, even if it raises.
                bit_clear(ftb, block);
                zo_obj_base_t *obj = reinterpret_cast<zo_obj_base_t *>(block_ptr(area, block));
                if (obj->type != nullptr) {
                    gc_call_finaliser(ZO_OBJ_FROM_PTR(obj));
                    any = true;
                }
            }
        }
    }
    return any;
}

// The sweep of one ATB byte (four blocks) as a table: for each byte and whether the
// allocation before it is being freed, the byte after the sweep and what it tells.
struct gc_sweep_step_t {
    byte atb;        // HEAD and its TAILs freed, MARK back to HEAD and its TAILs kept
    uint8_t freeing; // the last allocation of the byte is freed: TAILs in the next byte go too
    uint8_t kept;    // 1 + the last block of the byte that stays in use, 0 if none
    uint8_t marked;  // some allocation of the byte was reachable
};

struct gc_sweep_table_t {
    gc_sweep_step_t step[2][256];
    constexpr gc_sweep_table_t() : step() {
        for (unsigned freeing_in = 0; freeing_in < 2; ++freeing_in) {
            for (unsigned in = 0; in < 256; ++in) {
                gc_sweep_step_t r = {};
                bool freeing = freeing_in != 0;
                unsigned out = 0;
                for (unsigned j = 0; j < BLOCKS_PER_ATB; ++j) {
                    unsigned state = (in >> (2 * j)) & 3;
                    unsigned next = AT_FREE;
                    if (state == AT_HEAD) {
                        freeing = true;
                    } else if (state == AT_TAIL) {
                        if (!freeing) {
                            next = AT_TAIL;
                            r.kept = static_cast<uint8_t>(j + 1);
                        }
                    } else if (state == AT_MARK) {
                        freeing = false;
                        next = AT_HEAD;
                        r.kept = static_cast<uint8_t>(j + 1);
                        r.marked = 1;
                    } else {
                        freeing = false;
                    }
                    out |= next << (2 * j);
                }
                r.atb = static_cast<byte>(out);
                r.freeing = freeing;
                step[freeing_in][in] = r;
            }
        }
    }
};
static constexpr gc_sweep_table_t gc_sweep_table;

// Sweeps each area over its blocks up to the highest that may be used (the blocks after it
// are all FREE, which the sweep leaves as they are), and gives back added areas left empty.
static void gc_sweep() {
    zo_state_mem_area_t *prev = nullptr;
    zo_state_mem_area_t *area = first_area();
    while (area != nullptr) {
        zo_state_mem_area_t *next = area->next;
        bool any_kept = false;
        gc_block_t last_kept = 0;
        if (area_num_blocks(area) != 0) {
            byte *atb = area->gc_alloc_table_start;
            const size_t last_byte = area->gc_last_used_block / BLOCKS_PER_ATB;
            unsigned freeing = 0;
            for (size_t i = 0; i <= last_byte; ++i) {
                const byte in = atb[i];
                if (in == 0 && freeing == 0) {
                    continue; // four free blocks
                }
                if (in == ATB_FOUR_TAILS && freeing == 0) {
                    // The middle of a large allocation that stays: skipped a word of table at a time.
                    for (uint32_t w; i + 1 + sizeof(w) <= last_byte; i += sizeof(w)) {
                        memcpy(&w, atb + i + 1, sizeof(w));
                        if (w != ATB_FOUR_TAILS * 0x01010101u) {
                            break;
                        }
                    }
                    last_kept = i * BLOCKS_PER_ATB + BLOCKS_PER_ATB - 1;
                    continue;
                }
                const gc_sweep_step_t &step = gc_sweep_table.step[freeing][in];
                atb[i] = step.atb;
                freeing = step.freeing;
                if (step.kept != 0) {
                    last_kept = i * BLOCKS_PER_ATB + step.kept - 1;
                }
                any_kept |= step.marked != 0;
#if ZO_GC_POISON_FREED
                for (size_t j = 0; j < BLOCKS_PER_ATB; ++j) {
                    if (((in >> (2 * j)) & 3) != AT_FREE && ((step.atb >> (2 * j)) & 3) == AT_FREE) {
                        gc_poison_blocks(area, i * BLOCKS_PER_ATB + j, 1);
                    }
                }
#endif
            }
        }
        area->gc_last_used_block = last_kept;
        if (!any_kept && area != first_area()) {
            // An empty added area goes back to the port; its record is its first bytes.
            prev->next = next;
            GC_ASAN_UNPOISON(area, static_cast<size_t>(area->gc_pool_end - reinterpret_cast<byte *>(area)));
            port_free(area);
        } else {
            prev = area;
        }
        area = next;
    }
}

static void gc_collect_end_internal(bool look_for_revived) {
    gc_deal_with_stack_overflow();
    if (gc_run_finalisers() && look_for_revived) {
        // A __del__ may have stored its object (or another dead one) somewhere live. It could
        // not allocate, so it wrote into the state or into a live block: trace those again
        // so that nothing reachable is freed.
        gc_collect_state_roots();
        gc_collect_pystack_roots();
        gc_trace_marked();
        gc_deal_with_stack_overflow();
    }
    gc_sweep();
    ZO_STATE_MEM(gc_last_free_area) = first_area();
    for (zo_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        area->gc_last_free_atb_index = 0;
    }
    gc_forget_hints();
    ZO_STATE_THREAD(gc_lock_depth) &= static_cast<uint16_t>(~GC_LOCK_COLLECTING);
}

// ---- Root hooks (weak defaults; see py/gc.h) ----

__attribute__((weak)) void port_gc_collect() {}
__attribute__((weak)) void background_callback_gc_collect() {}
__attribute__((weak)) void displayio_gc_collect() {}

// ---- Heap management ----

void gc_init(void *start, void *end) {
    gc_setup_area(first_area(), start, end);
    gc_forget_hints();
    ZO_STATE_THREAD(gc_lock_depth) = 0;
    ZO_STATE_MEM(gc_stack_overflow) = 0;
    ZO_STATE_MEM(gc_last_free_area) = first_area();
    ZO_STATE_MEM(gc_auto_collect_enabled) = 1;
}

void gc_add(void *start, void *end) {
    zo_state_mem_area_t *area = static_cast<zo_state_mem_area_t *>(start);
    GC_ASAN_UNPOISON(area, sizeof(*area));
    gc_setup_area(area, static_cast<byte *>(start) + sizeof(zo_state_mem_area_t), end);
    zo_state_mem_area_t *last = first_area();
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = area;
}

void gc_deinit() {
    gc_sweep_all();
    zo_state_mem_area_t *area = first_area();
    GC_ASAN_UNPOISON(area->gc_alloc_table_start,
                     static_cast<size_t>(area->gc_pool_end - area->gc_alloc_table_start));
    memset(area, 0, sizeof(*area));
    // No heap until the next gc_init: an allocation now is a fault of its caller and goes to
    // safe mode, instead of growing an area list the next run would no longer know.
    ZO_STATE_MEM(gc_last_free_area) = nullptr;
}

void gc_lock() { ZO_STATE_THREAD(gc_lock_depth) = static_cast<uint16_t>(ZO_STATE_THREAD(gc_lock_depth) + GC_LOCK_STEP); }

void gc_unlock() { ZO_STATE_THREAD(gc_lock_depth) = static_cast<uint16_t>(ZO_STATE_THREAD(gc_lock_depth) - GC_LOCK_STEP); }

bool gc_is_locked() { return ZO_STATE_THREAD(gc_lock_depth) != 0; }

bool gc_alloc_possible() { return first_area()->gc_pool_end != first_area()->gc_pool_start; }

// ---- Collection ----

void gc_collect_start() {
    if (ZO_STATE_THREAD(gc_lock_depth) & GC_LOCK_COLLECTING) {
        zo_internal_error("gc: collection started twice");
    }
    ZO_STATE_THREAD(gc_lock_depth) |= GC_LOCK_COLLECTING;
    ZO_STATE_MEM(gc_stack_overflow) = 0;
    gc_note_pool_bounds();
    gc_collect_state_roots();
    gc_collect_pystack_roots();
}

void gc_collect_ptr(void *ptr) {
    zo_state_mem_area_t *area;
    gc_block_t block;
    if (gc_heap_head(ptr, &area, &block)) {
        atb_set(area, block, AT_MARK);
        gc_mark_subtree(area, block);
    }
}

void gc_collect_root(void **ptrs, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        gc_collect_ptr(ptrs[i]);
    }
}

void gc_collect_end() { gc_collect_end_internal(true); }

void gc_sweep_all() {
    if (ZO_STATE_THREAD(gc_lock_depth) & GC_LOCK_COLLECTING) {
        zo_internal_error("gc: collection started twice");
    }
    ZO_STATE_THREAD(gc_lock_depth) |= GC_LOCK_COLLECTING;
    ZO_STATE_MEM(gc_stack_overflow) = 0;
    gc_note_pool_bounds(); // a finaliser may make something reachable again
    // Nothing is marked, so every finaliser runs and every block is freed.
    gc_collect_end_internal(false);
}

// Not instrumented, so that the register capture stays on the real stack (the sanitizer
// may keep instrumented locals elsewhere) and every caller's frame lies above it.
__attribute__((noinline, no_sanitize_address)) void gc_collect() {
    if (ZO_STATE_THREAD(gc_lock_depth) & GC_LOCK_COLLECTING) {
        return; // asked for by a finaliser of the running collection
    }
    gc_helper_regs_t regs;
    gc_helper_get_regs(regs);
    gc_collect_start();
    gc_helper_scan_regs_and_stack(regs);
    // The interned-string chunk being filled lies past the root area: it may hold no entry yet.
    gc_collect_ptr(ZO_STATE_VM(qstr_last_chunk));
    port_gc_collect();
    background_callback_gc_collect();
    displayio_gc_collect();
    gc_collect_end();
}

// ---- Allocation ----

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags) {
    if (n_bytes > SIZE_MAX - (BYTES_PER_BLOCK - 1)) {
        return nullptr; // no heap this side of the address space holds it
    }
    size_t n_blocks = (n_bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;
    if (n_blocks == 0 || ZO_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    if (ZO_STATE_MEM(gc_last_free_area) == nullptr) {
        reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
    }
    bool collected = !ZO_STATE_MEM(gc_auto_collect_enabled);
#if ZO_GC_COLLECT_EVERY_ALLOC
    if (!collected) {
        gc_collect(); // the stress build: whatever the caller failed to keep reachable dies now
        collected = true;
    }
#endif
    bool added = false;
    zo_state_mem_area_t *area = nullptr;
    gc_block_t end_block;
    for (;;) {
        end_block = gc_find_run(n_blocks, &area);
        if (end_block != SIZE_MAX) {
            break;
        }
        if (!collected) {
            gc_collect();
            collected = true;
            continue;
        }
        if (added || !gc_try_add_heap(n_blocks)) {
            return nullptr;
        }
        added = true;
    }

    gc_block_t start_block = end_block - n_blocks + 1;
    if (n_blocks == 1) {
        ZO_STATE_MEM(gc_last_free_area) = area;
        area->gc_last_free_atb_index = (end_block + 1) / BLOCKS_PER_ATB;
    }
    if (end_block > area->gc_last_used_block) {
        area->gc_last_used_block = end_block;
    }
    atb_set(area, start_block, AT_HEAD);
    if (n_blocks > 1) {
        atb_fill(area, start_block + 1, end_block + 1, AT_TAIL);
    }
    byte *ret = block_ptr(area, start_block);
    GC_ASAN_UNPOISON(ret, n_blocks * BYTES_PER_BLOCK);
    if (n_blocks == 1) {
        memset(ret, 0, BYTES_PER_BLOCK); // the commonest size, zeroed inline
    } else {
        memset(ret, 0, n_blocks * BYTES_PER_BLOCK);
    }
    // The finaliser and collect bits of the head, both in the same byte of their tables.
    const size_t bit_byte = start_block / BLOCKS_PER_FTB;
    const unsigned bit = 1u << (start_block % BLOCKS_PER_FTB);
    byte &ftb = area->gc_finaliser_table_start[bit_byte];
    byte &ctb = area->gc_collect_table_start[bit_byte];
    ftb = static_cast<byte>((alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) ? (ftb | bit) : (ftb & ~bit));
    ctb = static_cast<byte>((alloc_flags & GC_ALLOC_FLAG_DO_NOT_COLLECT) ? (ctb & ~bit) : (ctb | bit));
    return ret;
}

void gc_free(void *ptr) {
    if (ptr == nullptr || ZO_STATE_THREAD(gc_lock_depth) >= GC_LOCK_STEP) {
        return;
    }
    zo_state_mem_area_t *area = gc_get_ptr_area(ptr);
    if (area == nullptr) {
        zo_internal_error("gc: free of a pointer not on the heap");
    }
    gc_block_t block = block_of(area, ptr);
    unsigned state = atb_get(area, block);
    bool collecting = ZO_STATE_THREAD(gc_lock_depth) & GC_LOCK_COLLECTING;
    if (!(state == AT_HEAD || (state == AT_MARK && collecting))) {
        zo_internal_error("gc: free of a block that is not an allocation");
    }
    bit_clear(area->gc_finaliser_table_start, block);
    gc_note_freed(area, block);
    size_t n_blocks = gc_count_blocks(area, block);
    atb_fill(area, block, block + n_blocks, AT_FREE);
    gc_poison_blocks(area, block, n_blocks);
    gc_extent_hint_t *hint = gc_extent_hint_find(area, block);
    if (hint != nullptr) {
        hint->area = nullptr;
    }
}

size_t gc_nbytes(const void *ptr) {
    zo_state_mem_area_t *area = gc_get_ptr_area(ptr);
    if (area == nullptr) {
        return 0;
    }
    gc_block_t block = block_of(area, ptr);
    unsigned state = atb_get(area, block);
    if (state != AT_HEAD && state != AT_MARK) {
        return 0;
    }
    return gc_count_blocks(area, block) * BYTES_PER_BLOCK;
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (gc_is_locked()) {
        return nullptr;
    }
    zo_state_mem_area_t *area = gc_get_ptr_area(ptr);
    if (area == nullptr) {
        zo_internal_error("gc: realloc of a pointer not on the heap");
    }
    gc_block_t block = block_of(area, ptr);
    if (atb_get(area, block) != AT_HEAD) {
        zo_internal_error("gc: realloc of a block that is not an allocation");
    }
    if (n_bytes > SIZE_MAX - (BYTES_PER_BLOCK - 1)) {
        return nullptr;
    }
    size_t new_blocks = (n_bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;
    // A buffer growing by small steps is not counted again at every step.
    const gc_extent_hint_t *hint = gc_extent_hint_find(area, block);
    size_t n_blocks;
    if (hint != nullptr) {
        n_blocks = hint->n_blocks;
    } else {
        n_blocks = gc_count_blocks(area, block);
        gc_extent_hint_note(area, block, n_blocks);
    }
    if (new_blocks == n_blocks) {
        return ptr;
    }
    if (new_blocks < n_blocks) {
        // Shrink in place: the surplus is free at once.
        atb_fill(area, block + new_blocks, block + n_blocks, AT_FREE);
        gc_poison_blocks(area, block + new_blocks, n_blocks - new_blocks);
        gc_note_freed(area, block + new_blocks);
        gc_extent_hint_note(area, block, new_blocks);
        return ptr;
    }

    // Grow in place when enough free blocks follow (counted a table byte at a time where the
    // blocks are four FREE ones).
    const size_t limit = area_num_blocks(area);
    const gc_block_t want_end = block + new_blocks;
    gc_block_t b = block + n_blocks;
    while (b < limit && b < want_end && atb_get(area, b) == AT_FREE) {
        ++b;
        while (b % BLOCKS_PER_ATB == 0 && b + BLOCKS_PER_ATB <= limit && b < want_end &&
               area->gc_alloc_table_start[b / BLOCKS_PER_ATB] == 0) {
            b += BLOCKS_PER_ATB;
        }
    }
    if (b >= want_end) {
        gc_block_t end_block = block + new_blocks - 1;
        atb_fill(area, block + n_blocks, end_block + 1, AT_TAIL);
        if (end_block > area->gc_last_used_block) {
            area->gc_last_used_block = end_block;
        }
        byte *grown = block_ptr(area, block + n_blocks);
        size_t grown_len = (new_blocks - n_blocks) * BYTES_PER_BLOCK;
        GC_ASAN_UNPOISON(grown, grown_len);
        memset(grown, 0, grown_len);
        gc_extent_hint_note(area, block, new_blocks);
        return ptr;
    }

    if (!allow_move) {
        return nullptr;
    }
    unsigned flags = 0;
    if (bit_get(area->gc_finaliser_table_start, block)) {
        flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!bit_get(area->gc_collect_table_start, block)) {
        flags |= GC_ALLOC_FLAG_DO_NOT_COLLECT;
    }
    // ptr stays on this frame, so a collection inside the allocation keeps the old block.
    void *moved = gc_alloc(n_bytes, flags);
    if (moved == nullptr) {
        return nullptr;
    }
    memcpy(moved, ptr, n_blocks * BYTES_PER_BLOCK);
    gc_free(ptr);
    zo_state_mem_area_t *moved_area = gc_get_ptr_area(moved);
    gc_extent_hint_note(moved_area, block_of(moved_area, moved), new_blocks);
    return moved;
}

// ---- Queries ----

bool gc_ptr_on_heap(const void *ptr) {
    const byte *p = static_cast<const byte *>(ptr);
    for (const zo_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        if (p >= area->gc_pool_start && p < area->gc_pool_end) {
            return true;
        }
    }
    return false;
}

zo_state_mem_area_t *gc_get_ptr_area(const void *ptr) {
    if (reinterpret_cast<uintptr_t>(ptr) & (BYTES_PER_BLOCK - 1)) {
        return nullptr;
    }
    const byte *p = static_cast<const byte *>(ptr);
    for (zo_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        if (p >= area->gc_pool_start && p < area->gc_pool_end) {
            return area;
        }
    }
    return nullptr;
}

void gc_info(gc_info_t *info) {
    memset(info, 0, sizeof(*info));
    for (const zo_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        size_t n = area_num_blocks(area);
        info->total += static_cast<size_t>(area->gc_pool_end - area->gc_pool_start);
        size_t free_run = 0;
        size_t alloc_len = 0; // blocks of the allocation being counted, 0 if none
        for (gc_block_t b = 0; b <= n; ++b) {
            unsigned state = b < n ? atb_get(area, b) : static_cast<unsigned>(AT_FREE);
            if (state == AT_TAIL) {
                ++alloc_len;
                continue;
            }
            // Any other state (or the area's end) closes the allocation before it.
            if (alloc_len == 1) {
                ++info->num_1block;
            } else if (alloc_len == 2) {
                ++info->num_2block;
            }
            if (alloc_len > info->max_block) {
                info->max_block = alloc_len;
            }
            alloc_len = 0;
            if (b == n) {
                break;
            }
            if (state == AT_FREE) {
                ++free_run;
                ++info->free;
                if (free_run > info->max_free) {
                    info->max_free = free_run;
                }
            } else {
                free_run = 0;
                alloc_len = 1;
            }
        }
    }
    info->free *= BYTES_PER_BLOCK;
    info->used = info->total - info->free;
    info->max_new_split = gc_get_max_new_split();
}

void gc_dump_info(const zo_print_t *print) {
    gc_info_t info;
    gc_info(&info);
    zo_printf(print, "GC: total: %u, used: %u, free: %u, max new split: %u\n", static_cast<unsigned>(info.total),
              static_cast<unsigned>(info.used), static_cast<unsigned>(info.free),
              static_cast<unsigned>(info.max_new_split));
    zo_printf(print, " No. of 1-blocks: %u, 2-blocks: %u, max blk sz: %u, max free sz: %u\n",
              static_cast<unsigned>(info.num_1block), static_cast<unsigned>(info.num_2block),
              static_cast<unsigned>(info.max_block), static_cast<unsigned>(info.max_free));
}

// ---- Behind the gc module ----

void gc_module_collect() { gc_collect(); }

void gc_module_enable() { ZO_STATE_MEM(gc_auto_collect_enabled) = 1; }

void gc_module_disable() { ZO_STATE_MEM(gc_auto_collect_enabled) = 0; }

bool gc_module_isenabled() { return ZO_STATE_MEM(gc_auto_collect_enabled) != 0; }

size_t gc_module_mem_alloc() {
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

size_t gc_module_mem_free() {
    gc_info_t info;
    gc_info(&info);
    return zo_size_add(info.free, info.max_new_split);
}

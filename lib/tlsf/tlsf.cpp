// Two-level segregated fit allocator: block headers, list indexing, split, merge and checks.

#include "lib/tlsf/tlsf.h"

#include <cstring>

namespace {

// Payload alignment: 8 bytes, so doubles and 64-bit words are naturally aligned on both the
// board and the host.
constexpr unsigned ALIGN_LOG2 = 3;
constexpr size_t ALIGN = size_t(1) << ALIGN_LOG2;

// 32 second-level lists per power of two: at most 1/32 (3%) of a block is lost to
// rounding, and one 32-bit word holds a level's bitmap.
constexpr unsigned SL_LOG2 = 5;
constexpr unsigned SL_COUNT = 1u << SL_LOG2;

// Below SMALL_BLOCK the lists are linear, one per ALIGN step, as the logarithmic split
// would make them narrower than the alignment.
constexpr unsigned FL_SHIFT = SL_LOG2 + ALIGN_LOG2;
constexpr size_t SMALL_BLOCK = size_t(1) << FL_SHIFT;
constexpr unsigned FL_MAX_LOG2 = 28;
static_assert(TLSF_MAX_BLOCK_SIZE == size_t(1) << FL_MAX_LOG2);
constexpr unsigned FL_COUNT = FL_MAX_LOG2 - FL_SHIFT + 1;
static_assert(FL_COUNT <= 32, "the first-level bitmap is one word");

struct block_t {
    block_t *prev_phys; // the block just below in memory; null for a pool's first block
    size_t size;        // payload bytes | BLOCK_FREE
    // Present only while free, in the first payload bytes:
    block_t *next_free;
    block_t *prev_free;
};

constexpr size_t BLOCK_FREE = 1;
constexpr size_t HEADER = 2 * sizeof(void *) <= ALIGN ? ALIGN : 2 * sizeof(void *);
static_assert(HEADER == offsetof(block_t, next_free), "the payload starts right after the header");
// A free block must hold its list links.
constexpr size_t MIN_PAYLOAD = sizeof(block_t) - HEADER;
static_assert(MIN_PAYLOAD % ALIGN == 0);
constexpr size_t MAX_REQUEST = TLSF_MAX_BLOCK_SIZE - ALIGN;

struct control_t {
    uint32_t fl_bitmap;
    uint32_t sl_bitmap[FL_COUNT];
    block_t *lists[FL_COUNT][SL_COUNT];
    size_t max_bytes;
    size_t pool_count;
    void *pools[TLSF_MAX_POOLS];
};

constexpr size_t CONTROL_SIZE = (sizeof(control_t) + ALIGN - 1) & ~(ALIGN - 1);
// A pool holds at least one minimal block and the zero-sized end marker.
constexpr size_t MIN_POOL = HEADER + MIN_PAYLOAD + HEADER;

// ---- Block helpers ----

size_t block_size(const block_t *b) { return b->size & ~BLOCK_FREE; }
bool block_is_free(const block_t *b) { return b->size & BLOCK_FREE; }
void block_set_size(block_t *b, size_t size) { b->size = size | (b->size & BLOCK_FREE); }
void block_set_free(block_t *b, bool free) { b->size = free ? (b->size | BLOCK_FREE) : (b->size & ~BLOCK_FREE); }
bool block_is_end(const block_t *b) { return block_size(b) == 0; }

void *block_to_ptr(block_t *b) { return reinterpret_cast<char *>(b) + HEADER; }
block_t *block_from_ptr(void *ptr) { return reinterpret_cast<block_t *>(static_cast<char *>(ptr) - HEADER); }
block_t *block_next(block_t *b) { return reinterpret_cast<block_t *>(reinterpret_cast<char *>(b) + HEADER + block_size(b)); }

uintptr_t align_up(uintptr_t x) { return (x + ALIGN - 1) & ~uintptr_t(ALIGN - 1); }

// Highest set bit (x non-zero).
unsigned fls(size_t x) { return unsigned(sizeof(unsigned long) * 8 - 1 - __builtin_clzl(x)); }
unsigned ffs(uint32_t x) { return unsigned(__builtin_ctz(x)); }

// ---- List indexing ----

// The list a free block of this size belongs to.
void mapping_insert(size_t size, unsigned *fl, unsigned *sl) {
    if (size < SMALL_BLOCK) {
        *fl = 0;
        *sl = unsigned(size / (SMALL_BLOCK / SL_COUNT));
        return;
    }
    unsigned f = fls(size);
    *sl = unsigned(size >> (f - SL_LOG2)) ^ SL_COUNT;
    *fl = f - (FL_SHIFT - 1);
}

// The first list whose every block fits a request of this size: the request rounded up to
// the next list boundary. False when no list is that large.
bool mapping_search(size_t size, unsigned *fl, unsigned *sl) {
    if (size >= SMALL_BLOCK) {
        size += (size_t(1) << (fls(size) - SL_LOG2)) - 1;
    }
    mapping_insert(size, fl, sl);
    return *fl < FL_COUNT;
}

// The width of the list holding blocks of this size.
size_t list_width(size_t size) {
    return size < SMALL_BLOCK ? SMALL_BLOCK / SL_COUNT : size_t(1) << (fls(size) - SL_LOG2);
}

// ---- Free lists ----

void insert_free(control_t *c, block_t *b) {
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    block_t *head = c->lists[fl][sl];
    b->next_free = head;
    b->prev_free = nullptr;
    if (head != nullptr) {
        head->prev_free = b;
    }
    c->lists[fl][sl] = b;
    c->fl_bitmap |= 1u << fl;
    c->sl_bitmap[fl] |= 1u << sl;
    block_set_free(b, true);
}

void remove_free(control_t *c, block_t *b) {
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    if (b->prev_free != nullptr) {
        b->prev_free->next_free = b->next_free;
    } else {
        c->lists[fl][sl] = b->next_free;
    }
    if (b->next_free != nullptr) {
        b->next_free->prev_free = b->prev_free;
    }
    if (c->lists[fl][sl] == nullptr) {
        c->sl_bitmap[fl] &= ~(1u << sl);
        if (c->sl_bitmap[fl] == 0) {
            c->fl_bitmap &= ~(1u << fl);
        }
    }
    block_set_free(b, false);
}

block_t *find_free(control_t *c, size_t size) {
    unsigned fl, sl;
    if (!mapping_search(size, &fl, &sl)) {
        return nullptr;
    }
    uint32_t sl_map = c->sl_bitmap[fl] & (~0u << sl);
    if (sl_map == 0) {
        uint32_t fl_map = fl + 1 < 32 ? c->fl_bitmap & (~0u << (fl + 1)) : 0;
        if (fl_map == 0) {
            return nullptr;
        }
        fl = ffs(fl_map);
        sl_map = c->sl_bitmap[fl];
    }
    return c->lists[fl][ffs(sl_map)];
}

// ---- Split and merge ----

// Cuts b (not in a list) down to size bytes when the rest can form a block of its own;
// the rest becomes free and merges with a free block after it.
void trim(control_t *c, block_t *b, size_t size) {
    size_t have = block_size(b);
    if (have < size + HEADER + MIN_PAYLOAD) {
        return;
    }
    block_t *rest = reinterpret_cast<block_t *>(reinterpret_cast<char *>(b) + HEADER + size);
    rest->prev_phys = b;
    rest->size = have - size - HEADER;
    block_set_size(b, size);
    block_t *after = block_next(rest);
    after->prev_phys = rest;
    if (block_is_free(after)) {
        remove_free(c, after);
        rest->size += HEADER + block_size(after);
        block_next(rest)->prev_phys = rest;
    }
    insert_free(c, rest);
}

// Joins b with the block after it (which is free and already out of its list).
void absorb_next(block_t *b, block_t *next) {
    block_set_size(b, block_size(b) + HEADER + block_size(next));
    block_next(b)->prev_phys = b;
}

// Rounds a request to a payload size; 0 when it is too large for any block.
size_t adjust_request(size_t bytes) {
    if (bytes > MAX_REQUEST) {
        return 0;
    }
    size_t size = align_up(bytes);
    return size < MIN_PAYLOAD ? MIN_PAYLOAD : size;
}

control_t *control(tlsf_t tlsf) { return static_cast<control_t *>(tlsf); }

bool list_contains(control_t *c, block_t *b) {
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    for (block_t *f = c->lists[fl][sl]; f != nullptr; f = f->next_free) {
        if (f == b) {
            return true;
        }
    }
    return false;
}

} // namespace

tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_bytes) {
    uintptr_t start = align_up(reinterpret_cast<uintptr_t>(mem));
    size_t lost = start - reinterpret_cast<uintptr_t>(mem);
    if (max_bytes > TLSF_MAX_BLOCK_SIZE || bytes < lost + CONTROL_SIZE + MIN_POOL) {
        return nullptr;
    }
    control_t *c = reinterpret_cast<control_t *>(start);
    memset(c, 0, sizeof(*c));
    c->max_bytes = max_bytes;
    if (tlsf_add_pool(c, reinterpret_cast<char *>(start) + CONTROL_SIZE, bytes - lost - CONTROL_SIZE) == nullptr) {
        return nullptr;
    }
    return c;
}

pool_t tlsf_get_pool(tlsf_t tlsf) { return control(tlsf)->pools[0]; }

pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes) {
    control_t *c = control(tlsf);
    uintptr_t start = align_up(reinterpret_cast<uintptr_t>(mem));
    size_t lost = start - reinterpret_cast<uintptr_t>(mem);
    if (c->pool_count == TLSF_MAX_POOLS || bytes < lost + MIN_POOL) {
        return nullptr;
    }
    size_t usable = (bytes - lost) & ~(ALIGN - 1);
    size_t payload = usable - 2 * HEADER;
    if (payload > MAX_REQUEST || usable > c->max_bytes) {
        return nullptr;
    }
    block_t *b = reinterpret_cast<block_t *>(start);
    b->prev_phys = nullptr;
    b->size = payload;
    block_t *end = block_next(b);
    end->prev_phys = b;
    end->size = 0; // the end marker: zero-sized and in use, so nothing merges past it
    insert_free(c, b);
    c->pools[c->pool_count++] = b;
    return b;
}

void *tlsf_malloc(tlsf_t tlsf, size_t bytes) {
    control_t *c = control(tlsf);
    size_t size = adjust_request(bytes);
    if (size == 0) {
        return nullptr;
    }
    block_t *b = find_free(c, size);
    if (b == nullptr) {
        return nullptr;
    }
    remove_free(c, b);
    trim(c, b, size);
    return block_to_ptr(b);
}

void tlsf_free(tlsf_t tlsf, void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    control_t *c = control(tlsf);
    block_t *b = block_from_ptr(ptr);
    block_t *prev = b->prev_phys;
    if (prev != nullptr && block_is_free(prev)) {
        remove_free(c, prev);
        absorb_next(prev, b);
        b = prev;
    }
    block_t *next = block_next(b);
    if (block_is_free(next)) {
        remove_free(c, next);
        absorb_next(b, next);
    }
    insert_free(c, b);
}

void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t bytes) {
    if (ptr == nullptr) {
        return tlsf_malloc(tlsf, bytes);
    }
    if (bytes == 0) {
        tlsf_free(tlsf, ptr);
        return nullptr;
    }
    control_t *c = control(tlsf);
    size_t size = adjust_request(bytes);
    if (size == 0) {
        return nullptr;
    }
    block_t *b = block_from_ptr(ptr);
    size_t have = block_size(b);
    if (size <= have) {
        trim(c, b, size);
        return ptr;
    }
    block_t *next = block_next(b);
    if (block_is_free(next) && have + HEADER + block_size(next) >= size) {
        remove_free(c, next);
        absorb_next(b, next);
        trim(c, b, size);
        return ptr;
    }
    void *moved = tlsf_malloc(tlsf, bytes);
    if (moved == nullptr) {
        return nullptr;
    }
    memcpy(moved, ptr, have);
    tlsf_free(tlsf, ptr);
    return moved;
}

size_t tlsf_block_size(void *ptr) { return ptr == nullptr ? 0 : block_size(block_from_ptr(ptr)); }

void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void *user) {
    for (block_t *b = static_cast<block_t *>(pool); !block_is_end(b); b = block_next(b)) {
        if (!walker(block_to_ptr(b), block_size(b), !block_is_free(b), user)) {
            return;
        }
    }
}

size_t tlsf_fit_size(tlsf_t, size_t block_size) {
    if (block_size < MIN_PAYLOAD) {
        return 0;
    }
    // A request at the floor of the block's list is searched from that very list; anything
    // larger is searched from the next list up, which may hold nothing.
    size_t floor = block_size & ~(list_width(block_size) - 1);
    return floor > MAX_REQUEST ? MAX_REQUEST : floor;
}

size_t tlsf_check(tlsf_t tlsf) {
    control_t *c = control(tlsf);
    size_t faults = 0;
    // Lists and bitmaps agree; every listed block is free and in its right list.
    for (unsigned fl = 0; fl < FL_COUNT; fl++) {
        bool fl_set = c->fl_bitmap & (1u << fl);
        if (fl_set != (c->sl_bitmap[fl] != 0)) {
            faults++;
        }
        for (unsigned sl = 0; sl < SL_COUNT; sl++) {
            block_t *head = c->lists[fl][sl];
            if (((c->sl_bitmap[fl] >> sl) & 1) != (head != nullptr)) {
                faults++;
            }
            block_t *prev = nullptr;
            for (block_t *b = head; b != nullptr; prev = b, b = b->next_free) {
                unsigned bfl, bsl;
                mapping_insert(block_size(b), &bfl, &bsl);
                if (!block_is_free(b) || b->prev_free != prev || bfl != fl || bsl != sl) {
                    faults++;
                }
            }
        }
    }
    // Physical chains: links consistent, no two free neighbours, every free block listed.
    for (size_t i = 0; i < c->pool_count; i++) {
        block_t *prev = nullptr;
        block_t *b = static_cast<block_t *>(c->pools[i]);
        for (;; prev = b, b = block_next(b)) {
            if (b->prev_phys != prev) {
                faults++;
            }
            if (block_is_end(b)) {
                if (block_is_free(b)) {
                    faults++;
                }
                break;
            }
            if (block_size(b) % ALIGN != 0 || block_size(b) < MIN_PAYLOAD) {
                faults++;
                break; // the chain cannot be followed further
            }
            if (block_is_free(b)) {
                if ((prev != nullptr && block_is_free(prev)) || !list_contains(c, b)) {
                    faults++;
                }
            }
        }
    }
    return faults;
}

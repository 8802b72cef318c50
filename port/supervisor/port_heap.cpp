// The port heap: TLSF over the board's free RAM, with the system allocator behind it.

#include "port/supervisor/port.h"

#include <cstdlib>

#include "lib/tlsf/tlsf.h"
#include "platform/log.h"

namespace {

// The RAM left after the statically used part. Statically zeroed: no run-time set-up.
alignas(8) uint8_t port_heap_region[ZO_PORT_HEAP_SIZE];

struct ram_region_t {
    uint8_t *start;
    uint8_t *end;
};
// One region on this board (a further one would become an extra pool). Host tools may
// replace it by a larger one before the heap starts (port_heap_set_region_size).
ram_region_t ram_bounds[] = {
    {port_heap_region, port_heap_region + sizeof(port_heap_region)},
};

// The largest heap the allocator is created for: all of the chip's RAM.
constexpr size_t VELLOX_MAX_RAM_SIZE = 256 * 1024;
// Smaller regions are not worth a pool.
constexpr size_t MIN_REGION_SIZE = 1024;
// What the GC may ask for when TLSF has no pool: the system allocator gives out at least
// this much on the board.
constexpr size_t NO_POOL_LARGEST_FREE = 65536;
// The probe that finds where the system allocator keeps its memory.
constexpr size_t SYSTEM_PROBE_SIZE = 32;

tlsf_t heap;
pool_t pools;
uint8_t valid_pool_count;
size_t tlsf_heap_used;
// The RAM range the system allocator owns when it lies inside a region; null otherwise.
uint8_t *zephyr_malloc_bottom;
uint8_t *zephyr_malloc_top;

bool in_region(const void *ptr) {
    const uint8_t *p = static_cast<const uint8_t *>(ptr);
    for (const ram_region_t &r : ram_bounds) {
        if (p >= r.start && p < r.end) {
            return true;
        }
    }
    return false;
}

bool find_largest_free(void *, size_t size, bool used, void *user) {
    size_t *largest = static_cast<size_t *>(user);
    if (!used && size > *largest) {
        *largest = size;
    }
    return true;
}

} // namespace

bool port_heap_set_region_size(size_t size) {
    if (size <= sizeof(port_heap_region)) {
        ram_bounds[0] = {port_heap_region, port_heap_region + size};
        return true;
    }
    // Kept for the life of the process, like the board's RAM.
    uint8_t *region = static_cast<uint8_t *>(aligned_alloc(8, (size + 7) & ~size_t(7)));
    if (region == nullptr) {
        return false;
    }
    ram_bounds[0] = {region, region + size};
    return true;
}

void port_heap_init() {
    heap = nullptr;
    pools = nullptr;
    valid_pool_count = 0;
    tlsf_heap_used = 0;
    zephyr_malloc_bottom = nullptr;
    zephyr_malloc_top = nullptr;

    void *probe_block = malloc(SYSTEM_PROBE_SIZE);
    uintptr_t probe = reinterpret_cast<uintptr_t>(probe_block); // only its address matters
    free(probe_block);
    for (const ram_region_t &r : ram_bounds) {
        size_t size = size_t(r.end - r.start);
        if (size < MIN_REGION_SIZE) {
            printk("Skipping region because the linker filled it up.\n");
            continue;
        }
        if (probe != 0 && probe >= uintptr_t(r.start) && probe < uintptr_t(r.end)) {
            zephyr_malloc_bottom = r.start;
            zephyr_malloc_top = r.end;
            printk("Skipping region because Zephyr malloc is within bounds\n");
            pools = nullptr;
            continue;
        }
        printk("Init heap at %p - %p with size %d\n", static_cast<void *>(r.start), static_cast<void *>(r.end),
               int(size));
        if (heap == nullptr) {
            // A host tool's larger region (port_heap_set_region_size) raises the limit.
            heap = tlsf_create_with_pool(r.start, size, size > VELLOX_MAX_RAM_SIZE ? size : VELLOX_MAX_RAM_SIZE);
            pools = heap != nullptr ? tlsf_get_pool(heap) : nullptr;
        } else {
            (void)tlsf_add_pool(heap, r.start, size);
        }
        if (heap != nullptr) {
            valid_pool_count++;
        }
    }
}

void *port_malloc(size_t size, bool) {
    if (pools != nullptr) {
        void *block = tlsf_malloc(heap, size);
        if (block != nullptr) {
            tlsf_heap_used += tlsf_block_size(block);
            return block;
        }
    }
    return malloc(size);
}

void port_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    if (heap != nullptr && in_region(ptr)) {
        tlsf_heap_used -= tlsf_block_size(ptr);
        tlsf_free(heap, ptr);
        return;
    }
    free(ptr);
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (ptr == nullptr) {
        return port_malloc(size, dma_capable);
    }
    if (heap != nullptr && in_region(ptr)) {
        size_t old_size = tlsf_block_size(ptr);
        void *block = tlsf_realloc(heap, ptr, size);
        if (block == nullptr) {
            if (size == 0) {
                tlsf_heap_used -= old_size; // realloc to nothing frees
            }
            return nullptr;
        }
        tlsf_heap_used = tlsf_heap_used - old_size + tlsf_block_size(block);
        return block;
    }
    return realloc(ptr, size);
}

size_t port_heap_get_largest_free_size() {
    if (pools == nullptr) {
        return NO_POOL_LARGEST_FREE;
    }
    size_t largest = 0;
    tlsf_walk_pool(pools, find_largest_free, &largest);
    return tlsf_fit_size(heap, largest);
}

size_t port_heap_get_used_size() { return tlsf_heap_used; }

bool port_heap_in_pool(const void *ptr) { return heap != nullptr && in_region(ptr); }

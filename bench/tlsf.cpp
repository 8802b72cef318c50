// Benchmark of the port heap's allocator: time per allocate/free pair as the pool fragments.
//
// TLSF promises constant time whatever the heap holds: the figures for a nearly empty and a
// heavily fragmented pool should be close.

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "lib/tlsf/tlsf.h"

namespace {

// The board's port heap.
constexpr size_t ARENA_SIZE = 188376;
// Operations timed per figure: enough to dwarf the clock's resolution.
constexpr int PAIRS = 2000000;
// Live blocks kept while timing, to fragment the pool.
constexpr int HOLDERS = 1024;

alignas(8) uint8_t arena[ARENA_SIZE];
void *held[HOLDERS];

// A fixed pseudo-random sequence so that every run times the same work.
uint32_t next_random(uint32_t *state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

double time_pairs(tlsf_t t, uint32_t seed) {
    uint32_t state = seed;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < PAIRS; i++) {
        void *p = tlsf_malloc(t, 16 + next_random(&state) % 2000);
        tlsf_free(t, p);
    }
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / PAIRS;
}

} // namespace

int main() {
    tlsf_t t = tlsf_create_with_pool(arena, sizeof(arena), 256 * 1024);
    if (t == nullptr) {
        printf("cannot create the allocator\n");
        return 1;
    }
    double empty = time_pairs(t, 1);

    // Fragment: fill with mixed sizes, then free every other block.
    uint32_t state = 7;
    int live = 0;
    for (int i = 0; i < HOLDERS; i++) {
        held[i] = tlsf_malloc(t, 8 + next_random(&state) % 300);
        live += held[i] != nullptr;
    }
    for (int i = 0; i < HOLDERS; i += 2) {
        tlsf_free(t, held[i]);
        held[i] = nullptr;
    }
    double fragmented = time_pairs(t, 1);
    size_t faults = tlsf_check(t);

    printf("tlsf: malloc+free pair, empty pool:      %6.1f ns\n", empty);
    printf("tlsf: malloc+free pair, fragmented pool: %6.1f ns (%d blocks live before the holes)\n", fragmented,
           live);
    printf("tlsf: ratio fragmented/empty: %.2f\n", fragmented / empty);
    return faults == 0 ? 0 : 1;
}

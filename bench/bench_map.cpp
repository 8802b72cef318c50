// Benchmark of the hash map: insertion and lookup (hit and miss) rates by size and key kind.
//
// Prints one `name: value unit` line per figure. Keys are interned strings (hashed by their
// stored 8-bit hash and compared by word) or small ints (hashed by value).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "py/runtime.h"

extern "C" void *__libc_stack_end; // the top of the main thread's stack (glibc)

namespace {

// Each figure repeats its work for at least this long, so that timer resolution and warm-up
// do not matter while the slow cases (long probe runs) still finish quickly.
constexpr double SECONDS_PER_FIGURE = 0.25;
constexpr size_t SIZES[] = {10, 100, 1000, 10000};
constexpr size_t MAX_KEYS = 10000;
// Heap for the run when the real collector is linked: the largest map and its regrowth.
constexpr size_t BENCH_HEAP_BYTES = 8 << 20;

alignas(16) byte bench_heap[BENCH_HEAP_BYTES];
zo_obj_t hit_keys[MAX_KEYS];
zo_obj_t miss_keys[MAX_KEYS];
volatile uintptr_t sink; // keeps lookups from being optimised away

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void make_keys(bool qstr_keys, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (qstr_keys) {
            char name[16];
            int len = snprintf(name, sizeof(name), "k%u", static_cast<unsigned>(i));
            hit_keys[i] = ZO_OBJ_NEW_QSTR(qstr_from_strn(name, len));
            len = snprintf(name, sizeof(name), "m%u", static_cast<unsigned>(i));
            miss_keys[i] = ZO_OBJ_NEW_QSTR(qstr_from_strn(name, len));
        } else {
            hit_keys[i] = ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(i * 3));
            miss_keys[i] = ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(i * 3 + 1));
        }
    }
}

void fill(zo_map_t *map, size_t n) {
    zo_map_init(map, 0);
    for (size_t i = 0; i < n; ++i) {
        zo_map_lookup(map, hit_keys[i], ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = hit_keys[i];
    }
}

void report(const char *what, const char *kind, size_t n, size_t ops, double secs) {
    printf("map_%s_%s_%u: %.2f Mops/s\n", what, kind, static_cast<unsigned>(n), ops / secs / 1e6);
}

void bench(bool qstr_keys, size_t n) {
    const char *kind = qstr_keys ? "qstr" : "int";

    // Insertion from an empty map, growth included.
    auto start = std::chrono::steady_clock::now();
    size_t rounds = 0;
    const size_t batch = 10000 / n; // rounds between clock readings, so small maps are not timing the clock
    do {
        for (size_t b = 0; b < batch; ++b) {
            zo_map_t map;
            fill(&map, n);
            zo_map_deinit(&map);
            ++rounds;
        }
    } while (seconds_since(start) < SECONDS_PER_FIGURE);
    report("insert", kind, n, rounds * n, seconds_since(start));

    zo_map_t map;
    fill(&map, n);
    for (int miss = 0; miss < 2; ++miss) {
        const zo_obj_t *keys = miss ? miss_keys : hit_keys;
        start = std::chrono::steady_clock::now();
        uintptr_t found = 0;
        rounds = 0;
        do {
            for (size_t b = 0; b < batch; ++b) {
                for (size_t i = 0; i < n; ++i) {
                    found += zo_map_lookup(&map, keys[i], ZO_MAP_LOOKUP) != nullptr;
                }
                ++rounds;
            }
        } while (seconds_since(start) < SECONDS_PER_FIGURE);
        double secs = seconds_since(start);
        sink = found;
        if (found != (miss ? 0 : rounds * n)) {
            printf("map_%s_%s_%u: wrong result\n", miss ? "miss" : "hit", kind, static_cast<unsigned>(n));
            exit(1);
        }
        report(miss ? "miss" : "hit", kind, n, rounds * n, secs);
    }
    zo_map_deinit(&map);
}

} // namespace

int main() {
    zo_stack_set_top(__libc_stack_end); // maps live in main's frames
    gc_init(bench_heap, bench_heap + sizeof(bench_heap));
    qstr_init();
    for (bool qstr_keys : {true, false}) {
        make_keys(qstr_keys, MAX_KEYS);
        for (size_t n : SIZES) {
            bench(qstr_keys, n);
        }
    }
    return 0;
}

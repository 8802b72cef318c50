// Benchmark of the collected heap: allocation rate and full-collection time by heap size.
//
// Prints one `name: value unit` line per figure, for heaps of 8 KiB (a run's first area),
// 64 KiB and 188 KiB (all of the board's port heap). The allocation figure churns small
// objects of mixed sizes through a ring that keeps about 40% of the heap live, so that the
// collections it triggers do real work; the collection figure times gc_collect with the heap
// about 90% full of live linked objects. The port heap is taken up first, so that the heap
// never grows and each figure is for its size alone. Exits non-zero if a live object is lost.
#include <chrono>
#include <cstdio>

#include "port/supervisor/port.h"
#include "py/gc.h"
#include "py/zostate.h"

namespace {

// Each figure repeats its work for at least this long, so that timer resolution and warm-up
// do not matter.
constexpr double SECONDS_PER_FIGURE = 0.25;
struct heap_case_t {
    size_t bytes;
    const char *name;
};
constexpr heap_case_t HEAP_SIZES[] = {{8 * 1024, "8k"}, {64 * 1024, "64k"}, {ZO_PORT_HEAP_SIZE, "188k"}};
constexpr size_t MAX_HEAP = ZO_PORT_HEAP_SIZE;
// Object sizes of the churn, in bytes: one to four blocks, as small objects are.
constexpr size_t MIXED_SIZES[] = {16, 32, 16, 48, 16, 64, 32, 16};
constexpr double LIVE_FRACTION_CHURN = 0.4;
constexpr double LIVE_FRACTION_COLLECT = 0.9;
constexpr size_t PORT_HOGS = 32;

alignas(16) byte bench_heap[MAX_HEAP];

// A linked object: the collector follows `next` and `other`.
struct node_t {
    node_t *next;
    void *other;
    uintptr_t serial;
    uintptr_t pad;
};
static_assert(sizeof(node_t) == ZO_BYTES_PER_GC_BLOCK * 1);

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The root the benchmark keeps its live objects under: a word of the interpreter state.
zo_obj_t &root() { return ZO_STATE_VM(sys_mutable)[0]; }

size_t heap_used() {
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

// Allocations per second with a ring of live objects holding about 40% of the heap.
bool bench_alloc_rate(size_t heap_bytes, double *rate) {
    gc_init(bench_heap, bench_heap + heap_bytes);
    gc_info_t info;
    gc_info(&info);
    // the ring's own block and the average object (30 bytes rounds to 2 blocks) take the live share
    size_t ring_len = static_cast<size_t>(info.total * LIVE_FRACTION_CHURN) / (2 * ZO_BYTES_PER_GC_BLOCK + sizeof(void *));
    void **ring = static_cast<void **>(gc_alloc(ring_len * sizeof(void *), 0));
    root() = ZO_OBJ_FROM_PTR(ring);
    size_t n = 0;
    size_t failures = 0;
    auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < SECONDS_PER_FIGURE) {
        for (size_t i = 0; i < 4096; ++i, ++n) {
            void *p = gc_alloc(MIXED_SIZES[n % ZO_ARRAY_SIZE(MIXED_SIZES)], 0);
            failures += p == nullptr;
            ring[n % ring_len] = p;
        }
        elapsed = seconds_since(start);
    }
    *rate = static_cast<double>(n) / elapsed;
    bool ok = failures == 0 && ZO_STATE_MEM(area).next == nullptr;
    root() = ZO_OBJ_NULL;
    gc_deinit();
    return ok;
}

// Fills the heap to about 90% with one linked structure; returns its node count.
size_t fill_live() {
    gc_info_t info;
    gc_info(&info);
    size_t target = static_cast<size_t>(info.total * LIVE_FRACTION_COLLECT);
    node_t *head = nullptr;
    size_t n = 0;
    while (heap_used() + sizeof(node_t) <= target) {
        // Each batch is checked against the target once, so the fill stays quick.
        for (size_t i = 0; i < 64 && (n + 1) * sizeof(node_t) <= target; ++i, ++n) {
            node_t *node = static_cast<node_t *>(gc_alloc(sizeof(node_t), 0));
            if (node == nullptr) {
                return n;
            }
            node->next = head;
            node->other = head != nullptr ? head->next : nullptr; // a second edge into the structure
            node->serial = n;
            head = node;
            root() = ZO_OBJ_FROM_PTR(head);
        }
    }
    return n;
}

bool live_intact(size_t n) {
    size_t count = 0;
    for (node_t *node = ZO_OBJ_TO_PTR<node_t>(root()); node != nullptr; node = node->next) {
        if (node->serial != n - 1 - count || gc_nbytes(node) == 0) {
            return false;
        }
        ++count;
    }
    return count == n;
}

// Mean time of one full collection with the heap about 90% full of live objects.
bool bench_collect_time(size_t heap_bytes, double *seconds) {
    gc_init(bench_heap, bench_heap + heap_bytes);
    size_t n = fill_live();
    size_t runs = 0;
    auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < SECONDS_PER_FIGURE) {
        gc_collect();
        ++runs;
        elapsed = seconds_since(start);
    }
    *seconds = elapsed / static_cast<double>(runs);
    bool ok = live_intact(n);
    root() = ZO_OBJ_NULL;
    gc_deinit();
    return ok;
}

} // namespace

int main() {
    zo_stack_ctrl_init();
    // Take the port heap, so that no figure includes growing the heap.
    port_heap_init();
    void *hogs[PORT_HOGS];
    size_t n_hogs = 0;
    for (size_t avail; n_hogs < PORT_HOGS && (avail = gc_get_max_new_split()) >= 64;) {
        hogs[n_hogs++] = port_malloc(avail, false);
    }

    bool ok = true;
    for (const heap_case_t &c : HEAP_SIZES) {
        double rate = 0;
        if (!bench_alloc_rate(c.bytes, &rate)) {
            printf("alloc_rate_%s: failed (an allocation failed or the heap grew)\n", c.name);
            ok = false;
        } else {
            printf("alloc_rate_%s: %.0f objects/s\n", c.name, rate);
        }
        double seconds = 0;
        if (!bench_collect_time(c.bytes, &seconds)) {
            printf("collect_time_%s: failed (a live object was lost)\n", c.name);
            ok = false;
        } else {
            printf("collect_time_%s: %.1f us\n", c.name, seconds * 1e6);
        }
    }
    for (size_t i = 0; i < n_hogs; ++i) {
        port_free(hogs[i]);
    }
    return ok ? 0 : 1;
}

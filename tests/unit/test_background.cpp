// Background work queue: order, one-shot queueing, no nesting, pruning between runs, GC roots, adds from other threads.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "port/supervisor/port.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"

namespace {

alignas(16) char heap[32 * 1024];

char *thread_stack_top() {
    pthread_attr_t attr;
    void *addr;
    size_t size;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return static_cast<char *>(addr) + size;
}

std::vector<int> ran;

void note(void *data) { ran.push_back(int(reinterpret_cast<intptr_t>(data))); }

background_callback_t a, b, c;

class Background : public ::testing::Test {
  protected:
    void SetUp() override {
        zo_stack_set_top(thread_stack_top());
        gc_init(heap, heap + sizeof(heap));
        background_callback_reset();
        ran.clear();
    }
    void TearDown() override {
        background_callback_reset();
        gc_deinit();
    }
};

void *tag(int n) { return reinterpret_cast<void *>(intptr_t(n)); }

TEST_F(Background, RunsInQueueOrderOnceEvenWhenQueuedTwice) {
    background_callback_add(&a, note, tag(1));
    background_callback_add(&b, note, tag(2));
    background_callback_add(&a, note, tag(1)); // already queued: stays where it is
    background_callback_add(&c, note, tag(3));
    EXPECT_TRUE(background_callback_pending());
    background_callback_run_all();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(background_callback_pending());
    // Links are cleared, so the records can be queued again.
    EXPECT_EQ(a.next, nullptr);
    EXPECT_EQ(a.prev, nullptr);
    background_callback_run_all();
    EXPECT_EQ(ran.size(), 3u);
    background_callback_add(&b, note, tag(2));
    background_callback_run_all();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 2}));
}

TEST_F(Background, RequeueFromOwnCallbackRunsNextTimeAndNestedRunDoesNothing) {
    static int calls;
    calls = 0;
    background_callback_add(
        &a,
        [](void *) {
            calls++;
            background_callback_add_core(&a);
            background_callback_add(&b, note, tag(7));
            background_callback_run_all(); // inside a callback: returns at once
        },
        nullptr);
    background_callback_run_all();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(ran.empty()) << "a record queued during the run ran in the same run";
    background_callback_run_all();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ran, (std::vector<int>{7}));
    background_callback_reset();
}

TEST_F(Background, NullFunctionIsDequeuedWithoutCall) {
    background_callback_add(&a, nullptr, tag(1));
    background_callback_add(&b, note, tag(2));
    background_callback_run_all();
    EXPECT_EQ(ran, (std::vector<int>{2}));
    EXPECT_FALSE(background_callback_pending());
}

TEST_F(Background, ResetKeepsOnlyRecordsAndDataOutsideTheHeap) {
    auto *in_heap = static_cast<background_callback_t *>(m_malloc(sizeof(background_callback_t)));
    *in_heap = background_callback_t{};
    void *heap_data = m_malloc(16);
    background_callback_add(&a, note, tag(1));
    background_callback_add(in_heap, note, tag(2));
    background_callback_add(&b, note, heap_data);
    background_callback_add(&c, note, tag(3));
    background_callback_reset();
    EXPECT_EQ(b.next, nullptr);
    EXPECT_EQ(b.prev, nullptr);
    background_callback_run_all();
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

// Allocates in its own frame so that no pointer to the block is left on the test's stack.
__attribute__((noinline)) uintptr_t queue_heap_data(background_callback_t *cb, background_callback_fun_t fun) {
    auto *p = static_cast<uint32_t *>(m_malloc(64));
    memset(p, 0, 64); // no stale words that could look like pointers to other blocks
    p[0] = 0x5EED;
    background_callback_add(cb, fun, p);
    return reinterpret_cast<uintptr_t>(p) ^ 0xFFFFFFFF; // hidden from the stack scan
}

// Overwrites the stack below the caller, where dead frames may still hold heap pointers
// that the conservative stack scan would take for live ones.
__attribute__((noinline)) void clear_stack() {
    volatile char area[4096];
    for (auto &byte : area) {
        byte = 0;
    }
}

void *unhide(uintptr_t h) { return reinterpret_cast<void *>(h ^ 0xFFFFFFFF); }

TEST_F(Background, QueuedDataIsAGcRoot) {
    volatile uintptr_t queued = queue_heap_data(&a, nullptr);
    volatile uintptr_t control = queue_heap_data(&b, nullptr);
    b.data = nullptr; // the same block with nothing holding it: shows that a collection frees it
    clear_stack();
    gc_collect();
    EXPECT_EQ(gc_nbytes(unhide(control)), 0u) << "the control block survived: the test shows nothing";
    ASSERT_GT(gc_nbytes(unhide(queued)), 0u) << "queued data was collected";
    EXPECT_EQ(static_cast<uint32_t *>(unhide(queued))[0], 0x5EEDu);
    background_callback_run_all();
}

TEST_F(Background, RestOfARunningBatchStaysRooted) {
    // The first callback collects; the second's data must survive although the batch was
    // already taken off the queue.
    static bool intact;
    intact = false;
    background_callback_add(&a, [](void *) { gc_collect(); }, nullptr);
    (void)queue_heap_data(&b, [](void *data) {
        intact = gc_nbytes(data) > 0 && static_cast<uint32_t *>(data)[0] == 0x5EED;
    });
    clear_stack();
    background_callback_run_all();
    EXPECT_TRUE(intact);
}

TEST_F(Background, AddsFromOtherThreadsAllRunOnceAndWakeTheMainThread) {
    constexpr int THREADS = 4;
    constexpr int RECORDS = 64;
    constexpr int ROUNDS = 50;
    static background_callback_t records[THREADS][RECORDS];
    static std::atomic<int> counts[THREADS][RECORDS];
    for (auto &row : counts) {
        for (auto &n : row) {
            n = 0;
        }
    }
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([t, &done] {
            for (int round = 0; round < ROUNDS; round++) {
                for (int i = 0; i < RECORDS; i++) {
                    background_callback_add(
                        &records[t][i], [](void *n) { static_cast<std::atomic<int> *>(n)->fetch_add(1); }, &counts[t][i]);
                }
                std::this_thread::yield();
            }
            done++;
        });
    }
    while (done.load() < THREADS) {
        background_callback_run_all();
    }
    for (auto &th : threads) {
        th.join();
    }
    background_callback_run_all();
    for (int t = 0; t < THREADS; t++) {
        for (int i = 0; i < RECORDS; i++) {
            int n = counts[t][i].load();
            // Each add ran or joined a queued one; none was lost or doubled.
            ASSERT_GE(n, 1);
            ASSERT_LE(n, ROUNDS);
        }
    }
    EXPECT_FALSE(background_callback_pending());

    // A record added while the main thread idles without a deadline ends the idle.
    platform_clock_set_virtual(true);
    port_interrupt_after_ticks(0); // clears the wake left by the adds above
    port_idle_until_interrupt();
    auto idle = std::async(std::launch::async, [] { port_idle_until_interrupt(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    background_callback_add(&a, note, tag(1));
    bool woke = idle.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!woke) {
        port_wake_main_task();
    }
    platform_clock_set_virtual(false);
    EXPECT_TRUE(woke);
    background_callback_run_all();
}

} // namespace

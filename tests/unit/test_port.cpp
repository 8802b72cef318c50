// Tests of the port services: the port heap and its fallback, idle deadlines and wake-ups, the saved word.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/kernel.h"
#include "platform/system.h"
#include "port/supervisor/port.h"
#include "py/gc.h"

namespace {

constexpr platform_ticks_t KERNEL_PER_RAW = PLATFORM_CLOCK_HZ / PORT_RAW_TICKS_PER_SECOND;
constexpr auto SETTLE = std::chrono::milliseconds(50);
constexpr auto PROMPTLY = std::chrono::seconds(5);

class PortHeap : public ::testing::Test {
  protected:
    void SetUp() override { port_heap_init(); }
};

TEST_F(PortHeap, FallsBackToSystemWhenFullAndFreesToTheRightAllocator) {
    ASSERT_EQ(port_heap_get_used_size(), 0u);
    const size_t largest = port_heap_get_largest_free_size();
    EXPECT_GT(largest, size_t(ZO_PORT_HEAP_SIZE) * 9 / 10);
    EXPECT_LE(largest, size_t(ZO_PORT_HEAP_SIZE));
    EXPECT_EQ(gc_get_max_new_split(), largest);

    // The promised size really is available, from the pool.
    void *whole = port_malloc(largest, false);
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(port_heap_in_pool(whole));
    EXPECT_GE(port_heap_get_used_size(), largest);
    port_free(whole);
    EXPECT_EQ(port_heap_get_used_size(), 0u);

    // Fill the pool with blocks until one comes from the system allocator.
    std::vector<void *> pooled;
    void *outside = nullptr;
    while (outside == nullptr) {
        void *p = port_malloc(4000, false);
        ASSERT_NE(p, nullptr);
        memset(p, 0xa5, 4000);
        if (port_heap_in_pool(p)) {
            pooled.push_back(p);
            ASSERT_LT(pooled.size(), size_t(ZO_PORT_HEAP_SIZE) / 4000 + 1) << "the pool never filled";
        } else {
            outside = p;
        }
    }
    size_t used = port_heap_get_used_size();
    // A system block grows through the system allocator and is freed there (ASan would
    // report a pool block given to free() or the reverse).
    outside = port_realloc(outside, 100000, false);
    ASSERT_NE(outside, nullptr);
    EXPECT_FALSE(port_heap_in_pool(outside));
    port_free(outside);
    EXPECT_EQ(port_heap_get_used_size(), used);

    for (void *p : pooled) {
        port_free(p);
    }
    EXPECT_EQ(port_heap_get_used_size(), 0u);
    EXPECT_EQ(port_heap_get_largest_free_size(), largest) << "the pool did not coalesce back";
}

TEST_F(PortHeap, ReallocOfPoolBlockKeepsItOnFailureAndTracksUse) {
    uint8_t *p = static_cast<uint8_t *>(port_malloc(1000, false));
    ASSERT_TRUE(port_heap_in_pool(p));
    for (int i = 0; i < 1000; i++) {
        p[i] = uint8_t(i);
    }
    // Larger than the pool: TLSF refuses and the block stays as it was.
    EXPECT_EQ(port_realloc(p, size_t(ZO_PORT_HEAP_SIZE) * 2, false), nullptr);
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(p[i], uint8_t(i));
    }
    size_t before = port_heap_get_used_size();
    uint8_t *q = static_cast<uint8_t *>(port_realloc(p, 20000, false));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(port_heap_in_pool(q));
    EXPECT_GE(port_heap_get_used_size(), before + 19000);
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(q[i], uint8_t(i));
    }
    port_free(q);
    port_free(nullptr);
    EXPECT_EQ(port_heap_get_used_size(), 0u);
    void *fresh = port_realloc(nullptr, 64, false);
    EXPECT_TRUE(port_heap_in_pool(fresh));
    port_free(fresh);
}

class PortIdle : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_clock_set_virtual(true);
        // Drain a wake left by an earlier test so each starts from an idle state.
        port_wake_main_task();
        port_idle_until_interrupt();
    }
    void TearDown() override { platform_clock_set_virtual(false); }
};

TEST_F(PortIdle, RawTicksAndSubticksSplitTheKernelClock) {
    uint8_t sub0;
    uint64_t raw0 = port_get_raw_ticks(&sub0);
    platform_clock_advance(KERNEL_PER_RAW * 3 + 5);
    uint8_t sub1;
    uint64_t raw1 = port_get_raw_ticks(&sub1);
    uint64_t before = raw0 * KERNEL_PER_RAW + sub0;
    uint64_t after = raw1 * KERNEL_PER_RAW + sub1;
    EXPECT_EQ(after - before, KERNEL_PER_RAW * 3 + 5);
    EXPECT_LT(sub1, PORT_SUBTICKS_PER_TICK);
    EXPECT_EQ(port_get_raw_ticks(nullptr), raw1);
}

// The sleeper asks for deadlines and idles on its own thread, as the main thread would.
TEST_F(PortIdle, EarliestDeadlineWinsAndIsForgottenAfterIdle) {
    auto sleeper = std::async(std::launch::async, [] {
        port_interrupt_after_ticks(100);
        port_interrupt_after_ticks(10);
        port_interrupt_after_ticks(50);
        port_idle_until_interrupt();
    });
    EXPECT_EQ(sleeper.wait_for(SETTLE), std::future_status::timeout);
    platform_clock_advance(9 * KERNEL_PER_RAW);
    EXPECT_EQ(sleeper.wait_for(SETTLE), std::future_status::timeout) << "ended before the earliest deadline";
    platform_clock_advance(KERNEL_PER_RAW);
    ASSERT_EQ(sleeper.wait_for(PROMPTLY), std::future_status::ready) << "the earliest deadline did not end the idle";

    // No deadline remains: the next idle lasts until a wake, however far time moves.
    auto again = std::async(std::launch::async, [] { port_idle_until_interrupt(); });
    platform_clock_advance(1000 * KERNEL_PER_RAW);
    EXPECT_EQ(again.wait_for(SETTLE), std::future_status::timeout) << "a stale deadline ended the idle";
    port_wake_main_task();
    EXPECT_EQ(again.wait_for(PROMPTLY), std::future_status::ready);
}

TEST_F(PortIdle, WakeBeforeIdleIsNotLost) {
    port_wake_main_task();
    auto sleeper = std::async(std::launch::async, [] { port_idle_until_interrupt(); });
    ASSERT_EQ(sleeper.wait_for(PROMPTLY), std::future_status::ready);
    // The wake was used up by that idle.
    auto second = std::async(std::launch::async, [] { port_idle_until_interrupt(); });
    EXPECT_EQ(second.wait_for(SETTLE), std::future_status::timeout);
    port_wake_main_task();
    EXPECT_EQ(second.wait_for(PROMPTLY), std::future_status::ready);
}

TEST_F(PortIdle, LongDeadlineDoesNotWrap) {
    // 200 s of raw ticks: a 32-bit product of ticks and 32768 would wrap to a near deadline.
    auto sleeper = std::async(std::launch::async, [] {
        port_interrupt_after_ticks(200 * PORT_RAW_TICKS_PER_SECOND);
        port_idle_until_interrupt();
    });
    EXPECT_EQ(sleeper.wait_for(SETTLE), std::future_status::timeout);
    platform_clock_advance(199 * PLATFORM_CLOCK_HZ);
    EXPECT_EQ(sleeper.wait_for(SETTLE), std::future_status::timeout) << "woke 199 s into a 200 s wait";
    platform_clock_advance(PLATFORM_CLOCK_HZ);
    EXPECT_EQ(sleeper.wait_for(PROMPTLY), std::future_status::ready);
}

TEST(PortStack, BoundsEncloseTheCurrentFrame) {
    char here;
    char *limit = port_stack_get_limit();
    char *top = port_stack_get_top();
    EXPECT_LT(limit, &here);
    EXPECT_LT(&here, top);
}

// The re-executed test process reports what port_get_saved_word() says after the reset.
constexpr const char *PROBE_ENV = "TESSRA_TEST_SAVED_WORD_PROBE";

TEST(PortReset, SavedWordSurvivesReset) {
    std::string out = testing::TempDir() + "saved_word_probe_" + std::to_string(getpid());
    unlink(out.c_str());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static char self[] = "/proc/self/exe";
        static char filter[] = "--gtest_filter=PortReset.ReportSavedWordAfterReset";
        static char *args[] = {self, filter, nullptr};
        setenv(PROBE_ENV, out.c_str(), 1);
        platform_process_init(2, args);
        port_set_saved_word(0x5a00a5c3);
        reset_cpu();
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the restarted process failed";
    std::ifstream in(out);
    std::string word;
    in >> word;
    unlink(out.c_str());
    EXPECT_EQ(word, "5a00a5c3");
}

// Runs only inside the process that SavedWordSurvivesReset restarted.
TEST(PortReset, ReportSavedWordAfterReset) {
    const char *out = getenv(PROBE_ENV);
    if (out == nullptr) {
        GTEST_SKIP() << "part of SavedWordSurvivesReset";
    }
    static char self[] = "/proc/self/exe";
    static char *args[] = {self, nullptr};
    platform_process_init(1, args);
    char text[16];
    snprintf(text, sizeof(text), "%08x", unsigned(port_get_saved_word()));
    std::ofstream(out) << text;
    // A second start-up must not see the word again: it was taken from the environment.
    EXPECT_EQ(getenv("TESSRA_SAVED_WORD"), nullptr);
}

TEST(PortReset, FreshStartHasNoSavedWord) {
    EXPECT_EQ(getenv("TESSRA_SAVED_WORD"), nullptr);
    EXPECT_EQ(port_get_saved_word(), 0u);
}

} // namespace

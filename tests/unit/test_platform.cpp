// Tests of the platform kernel: virtual time driving timeouts and timers, events, queues, mutexes, threads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/kernel.h"

namespace {

// Exercises the kernel's clock, timers, events, queues, mutex and threads, partly against a clock
// the test moves by hand, so that waits of virtual seconds finish in real milliseconds. Blocking
// calls run on a std::async thread while the test thread advances the clock, sets bits or frees
// queue slots. A call counts as blocked while its future stays unready for SETTLE, and as ended
// once it is ready within PROMPTLY. Deadlines are absolute ticks: 0 has already passed and makes a
// call poll, while PLATFORM_FOREVER waits without limit.
constexpr platform_ticks_t SECOND = PLATFORM_CLOCK_HZ;

// Real time a blocked helper gets to reach its wait, and the bound for "returns promptly".
constexpr auto SETTLE = std::chrono::milliseconds(50);
// wait_for returns as soon as the future is ready, so this long bound costs time only when a test
// fails, whereas a passing "still blocked" check spends the whole of SETTLE.
constexpr auto PROMPTLY = std::chrono::seconds(5);

// The virtual mode is shared by the whole process, so TearDown has to restore real time for the
// tests that do not use this fixture.
class VirtualTime : public ::testing::Test {
  protected:
    void SetUp() override { platform_clock_set_virtual(true); }
    void TearDown() override { platform_clock_set_virtual(false); }
};

TEST_F(VirtualTime, ClockStandsStillUntilAdvanced) {
    platform_ticks_t t0 = platform_clock_ticks();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(platform_clock_ticks(), t0);
    platform_clock_advance(12345);
    EXPECT_EQ(platform_clock_ticks(), t0 + 12345);
}

TEST_F(VirtualTime, EventTimeoutFollowsVirtualClock) {
    platform_event_t ev;
    platform_event_init(&ev);
    // Fixed before the waiter starts, so the result does not depend on whether that thread reaches
    // its wait before or after the first advance.
    platform_ticks_t deadline = platform_deadline_after(5 * SECOND);
    auto start = std::chrono::steady_clock::now();
    auto waiter = std::async(std::launch::async, [&] { return platform_event_wait_any(&ev, 1, true, deadline); });

    // Stops one tick short; the single tick that follows shows that the wait ends when the clock
    // equals the deadline, not one tick later.
    platform_clock_advance(5 * SECOND - 1);
    EXPECT_EQ(waiter.wait_for(SETTLE), std::future_status::timeout) << "woke before its deadline";
    platform_clock_advance(1);
    ASSERT_EQ(waiter.wait_for(PROMPTLY), std::future_status::ready);
    // No bits in the result means that the wait timed out.
    EXPECT_EQ(waiter.get(), 0u);
    // Five virtual seconds, far less real time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(VirtualTime, PeriodicTimerFiresOncePerPeriodAtItsDueTime) {
    struct probe_t {
        platform_timer_t timer;
        std::vector<platform_ticks_t> seen;
    } probe;
    // The callback is a plain function pointer and cannot capture, so it finds the probe through
    // user_data. The checks read seen without a lock or a wait, which relies on the callbacks
    // having finished when platform_clock_advance returns.
    platform_timer_init(&probe.timer, [](platform_timer_t *t) {
        static_cast<probe_t *>(t->user_data)->seen.push_back(platform_clock_ticks());
    }, &probe);
    platform_ticks_t t0 = platform_clock_ticks();
    platform_timer_start(&probe.timer, 32, 32);
    // One advance of 325 ticks crosses the due times 32, 64, up to 320 and ends short of 352,
    // hence ten calls. Each callback must read its own due time, not the end of the advance.
    platform_clock_advance(32 * 10 + 5);
    platform_timer_stop(&probe.timer);
    ASSERT_EQ(probe.seen.size(), 10u);
    for (size_t i = 0; i < probe.seen.size(); i++) {
        EXPECT_EQ(probe.seen[i], t0 + 32 * (i + 1));
    }
    platform_clock_advance(32 * 10);
    EXPECT_EQ(probe.seen.size(), 10u) << "a stopped timer fired";
}

TEST_F(VirtualTime, OneShotTimerFiresOnceAndRestartMovesIt) {
    struct probe_t {
        platform_timer_t timer;
        std::atomic<int> count{0};
    } probe;
    platform_timer_init(&probe.timer, [](platform_timer_t *t) { static_cast<probe_t *>(t->user_data)->count++; },
                        &probe);
    platform_timer_start(&probe.timer, 100, 0);
    platform_timer_start(&probe.timer, 300, 0); // replaces the first start
    // Tick 200 is past the replaced due time of 100 but short of 300, so a surviving first start
    // would show up as a count of 1.
    platform_clock_advance(200);
    EXPECT_EQ(probe.count.load(), 0);
    platform_clock_advance(100);
    EXPECT_EQ(probe.count.load(), 1);
    platform_clock_advance(10 * SECOND);
    EXPECT_EQ(probe.count.load(), 1);
}

TEST_F(VirtualTime, SleepAndQueueTimeoutsEndWithVirtualTime) {
    platform_ticks_t wake_at = platform_deadline_after(2 * SECOND);
    auto sleeper = std::async(std::launch::async, [&] { platform_sleep_until(wake_at); });
    uint8_t storage[2];
    platform_msgq_t q;
    platform_msgq_init(&q, storage, 1, 2);
    auto getter = std::async(std::launch::async, [&] {
        uint8_t b;
        // This deadline is computed on the helper thread, so it means one second from the start
        // only if it runs before the first advance; the SETTLE wait below leaves time for that.
        return platform_msgq_get(&q, &b, platform_deadline_after(SECOND));
    });
    EXPECT_EQ(sleeper.wait_for(SETTLE), std::future_status::timeout);
    platform_clock_advance(SECOND);
    ASSERT_EQ(getter.wait_for(PROMPTLY), std::future_status::ready);
    EXPECT_FALSE(getter.get());
    EXPECT_EQ(sleeper.wait_for(SETTLE), std::future_status::timeout);
    platform_clock_advance(SECOND);
    EXPECT_EQ(sleeper.wait_for(PROMPTLY), std::future_status::ready);
}

TEST(PlatformClock, NeverGoesBackAcrossVirtualTime) {
    platform_ticks_t before = platform_clock_ticks();
    platform_clock_set_virtual(true);
    // An hour is far more than the real time the test takes, so a clock that simply fell back to
    // real time would read less than ahead.
    platform_clock_advance(3600 * SECOND);
    platform_ticks_t ahead = platform_clock_ticks();
    platform_clock_set_virtual(false);
    EXPECT_GE(platform_clock_ticks(), ahead);
    EXPECT_GE(ahead, before + 3600 * SECOND);
    // Advancing real time is refused rather than jumping the clock.
    platform_ticks_t now = platform_clock_ticks();
    platform_clock_advance(1000 * SECOND);
    // A bound rather than equality, because real ticks pass between the two readings.
    EXPECT_LT(platform_clock_ticks(), now + 1000 * SECOND);
}

TEST(PlatformEvent, BitsAreStickyAndMasked) {
    platform_event_t ev;
    platform_event_init(&ev);
    platform_event_set(&ev, 0x4);
    // A bit outside the mask does not end the wait.
    EXPECT_EQ(platform_event_wait_any(&ev, 0x1, true, 0), 0u);
    // A bit set before the wait is returned at once, and cleared when asked.
    EXPECT_EQ(platform_event_wait_any(&ev, 0x6, false, PLATFORM_FOREVER), 0x4u);
    // The previous wait did not clear the bit, so it is still there; this one takes it, and the
    // poll after it finds nothing.
    EXPECT_EQ(platform_event_wait_any(&ev, 0x4, true, PLATFORM_FOREVER), 0x4u);
    EXPECT_EQ(platform_event_wait_any(&ev, 0x4, true, 0), 0u);

    auto waiter = std::async(std::launch::async, [&] { return platform_event_wait_any(&ev, 0x3, true, PLATFORM_FOREVER); });
    EXPECT_EQ(waiter.wait_for(SETTLE), std::future_status::timeout);
    // 0x8 lies outside the waiter's mask 0x3, so it is stored without ending the wait and stays
    // set until the explicit clear below.
    platform_event_set(&ev, 0x8);
    EXPECT_EQ(waiter.wait_for(SETTLE), std::future_status::timeout);
    platform_event_set(&ev, 0x2);
    ASSERT_EQ(waiter.wait_for(PROMPTLY), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 0x2u);
    platform_event_clear(&ev, 0x8);
    // The waiter consumed 0x2 and 0x8 was just cleared, so even a mask of all bits finds nothing.
    EXPECT_EQ(platform_event_wait_any(&ev, ~0u, false, 0), 0u);
}

TEST(PlatformMsgq, KeepsOrderAndBlocksWhenFull) {
    struct item_t {
        uint32_t a;
        uint16_t b;
    };
    item_t storage[3];
    platform_msgq_t q;
    platform_msgq_init(&q, storage, sizeof(item_t), 3);
    for (uint32_t i = 0; i < 3; i++) {
        // The item goes out of scope after each put, so the later checks hold only if the queue
        // copied its contents.
        item_t it = {i, uint16_t(100 + i)};
        ASSERT_TRUE(platform_msgq_put(&q, &it, 0));
    }
    item_t extra = {99, 99};
    EXPECT_FALSE(platform_msgq_put(&q, &extra, 0));
    EXPECT_EQ(platform_msgq_num_used(&q), 3u);

    auto putter = std::async(std::launch::async, [&] { return platform_msgq_put(&q, &extra, PLATFORM_FOREVER); });
    EXPECT_EQ(putter.wait_for(SETTLE), std::future_status::timeout);
    // The first get frees a slot and lets the blocked putter in, but its item queues behind 1 and
    // 2, so the loop still reads 0, 1, 2.
    for (uint32_t i = 0; i < 3; i++) {
        item_t it;
        ASSERT_TRUE(platform_msgq_get(&q, &it, PLATFORM_FOREVER));
        EXPECT_EQ(it.a, i);
        EXPECT_EQ(it.b, 100 + i);
    }
    ASSERT_EQ(putter.wait_for(PROMPTLY), std::future_status::ready);
    EXPECT_TRUE(putter.get());
    item_t last;
    ASSERT_TRUE(platform_msgq_get(&q, &last, 0));
    EXPECT_EQ(last.a, 99u);
    platform_msgq_purge(&q);
    EXPECT_FALSE(platform_msgq_get(&q, &last, 0));
}

TEST(PlatformMutex, IsRecursiveAndExclusive) {
    platform_mutex_t m;
    platform_mutex_init(&m);
    platform_mutex_lock(&m);
    platform_mutex_lock(&m);
    // The attempt needs another thread, since the owner could simply lock again.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return platform_mutex_trylock(&m); }).get());
    platform_mutex_unlock(&m);
    // Two locks need two unlocks: after the first, the mutex is still held.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return platform_mutex_trylock(&m); }).get());
    platform_mutex_unlock(&m);
    bool taken = std::async(std::launch::async, [&] {
        bool ok = platform_mutex_trylock(&m);
        if (ok) {
            // The helper now owns the mutex and must release it itself before its thread ends.
            platform_mutex_unlock(&m);
        }
        return ok;
    }).get();
    EXPECT_TRUE(taken);
}

TEST(PlatformThread, StackBoundsEncloseTheThreadsFrames) {
    struct probe_t {
        char *limit, *top;
        char *local;
        std::atomic<bool> done{false};
    } probe;
    platform_thread_t t;
    ASSERT_TRUE(platform_thread_create(&t, "stack-probe", [](void *arg) {
        probe_t *p = static_cast<probe_t *>(arg);
        char here;
        // Kept for its address alone; the variable is gone once the thread ends, so it must not be
        // dereferenced.
        p->local = &here;
        platform_thread_stack_bounds(&p->limit, &p->top);
        p->done = true;
    }, &probe, nullptr, PLATFORM_FIRMWARE_STACK_SIZE));
    // The join has to precede the checks, because limit, top and local are plain fields written by
    // the other thread.
    platform_thread_join(&t);
    ASSERT_TRUE(probe.done);
    EXPECT_LT(probe.limit, probe.local);
    EXPECT_LT(probe.local, probe.top);
    size_t usable = size_t(probe.top - probe.limit);
    EXPECT_LE(usable, PLATFORM_FIRMWARE_STACK_SIZE);
    // The C library's thread record and thread-local data take only a little of the top.
    EXPECT_GE(usable, PLATFORM_FIRMWARE_STACK_SIZE * 3 / 4);
}

} // namespace

// Supervisor tick and time: the millisecond clock, the counted tick switch, coalesced background ticks, delays.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/kernel.h"
#include "port/supervisor/port.h"
#include "py/runtime.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

namespace {

// One raw tick is a whole number of kernel ticks: 32768 / 1024 = 32.
constexpr platform_ticks_t KERNEL_PER_RAW = PLATFORM_CLOCK_HZ / PORT_RAW_TICKS_PER_SECOND;
// A millisecond is 32.768 kernel ticks; the division cuts to 32 and the + 1 makes it 33.
constexpr platform_ticks_t KERNEL_PER_MS_ROUNDED_UP = PLATFORM_CLOCK_HZ / 1000 + 1;
// Real time for a helper thread to reach its wait or to react; the virtual clock stands still
// meanwhile.
constexpr auto SETTLE = std::chrono::milliseconds(30);
constexpr auto PROMPTLY = std::chrono::seconds(5);

class Tick : public ::testing::Test {
  protected:
    // The clock is frozen before the tick starts, then callbacks and exceptions left by an earlier
    // test are dropped.
    void SetUp() override {
        platform_clock_set_virtual(true);
        port_tick_init();
        background_callback_reset();
        zo_handle_pending_internal(ZO_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    }
    void TearDown() override {
        // A test may end with the switch still counted on, as the unmatched-disable test does, so
        // disabling repeats until the tick is off.
        while (supervisor_tick_is_enabled()) {
            supervisor_disable_tick();
        }
        zo_handle_pending_internal(ZO_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        background_callback_reset();
        platform_clock_set_virtual(false);
    }
};

TEST_F(Tick, MillisecondClockIsRawTicksTimesThousandOver1024) {
    // Steps chosen to land on and between millisecond boundaries.
    for (platform_ticks_t step : {platform_ticks_t(1), KERNEL_PER_RAW, 5 * KERNEL_PER_RAW + 7, platform_ticks_t(PLATFORM_CLOCK_HZ)}) {
        platform_clock_advance(step);
        uint64_t raw = platform_clock_ticks() / KERNEL_PER_RAW;
        // The divisions cut, so 5 raw ticks read as 5000 / 1024 = 4 ms. The expectation is
        // recomputed from the clock, because it need not start at zero.
        EXPECT_EQ(supervisor_ticks_ms64(), raw * 1000 / 1024);
        EXPECT_EQ(supervisor_ticks_ms32(), uint32_t(raw * 1000 / 1024));
    }
    uint64_t before = supervisor_ticks_ms64();
    platform_clock_advance(1024 * KERNEL_PER_RAW); // exactly one second
    // 1024 raw ticks are exactly 1000 ms, so the fraction in progress cancels out of the
    // difference.
    EXPECT_EQ(supervisor_ticks_ms64() - before, 1000u);
}

TEST_F(Tick, CountedSwitchAndCoalescedBackgroundTick) {
    supervisor_enable_tick();
    supervisor_enable_tick();
    supervisor_disable_tick();
    EXPECT_TRUE(supervisor_tick_is_enabled()) << "two enables and one disable must leave it running";

    // However many ticks pass, one background tick is waiting.
    platform_clock_advance(100 * KERNEL_PER_RAW);
    EXPECT_TRUE(background_callback_pending());
    background_callback_run_all();
    EXPECT_EQ(supervisor_last_finished_tick(), port_get_raw_ticks(nullptr));
    EXPECT_FALSE(background_callback_pending()) << "the ticks were not coalesced";

    supervisor_disable_tick();
    EXPECT_FALSE(supervisor_tick_is_enabled());
    supervisor_disable_tick(); // unmatched: ignored, the count does not wrap
    EXPECT_FALSE(supervisor_tick_is_enabled());
    platform_clock_advance(100 * KERNEL_PER_RAW);
    EXPECT_FALSE(background_callback_pending()) << "the tick still runs after the last disable";
    // One enable must be enough here; a count wrapped below zero would reach zero again and stay
    // off.
    supervisor_enable_tick();
    EXPECT_TRUE(supervisor_tick_is_enabled());
}

TEST_F(Tick, ZeroDelayReturnsAtOnce) {
    auto delay = std::async(std::launch::async, [] { zo_hal_delay_ms(0); });
    EXPECT_EQ(delay.wait_for(PROMPTLY), std::future_status::ready);
}

TEST_F(Tick, DelayLastsItsTimeInVirtualTime) {
    for (uint32_t ms : {1u, 10u, 1000u}) {
        const platform_ticks_t start = platform_clock_ticks();
        std::atomic<bool> done{false};
        auto delay = std::async(std::launch::async, [&] {
            zo_hal_delay_ms(ms);
            done = true;
        });
        // The delay has to read its start time before the clock moves, or its end would shift
        // later.
        std::this_thread::sleep_for(SETTLE);
        const platform_ticks_t wanted = platform_ticks_t(ms) * PLATFORM_CLOCK_HZ / 1000;
        // Stops one tick short of the end: for 10 ms, wanted is 327 and the clock moves 326.
        platform_clock_advance(wanted - 1);
        std::this_thread::sleep_for(SETTLE);
        EXPECT_FALSE(done.load()) << ms << " ms delay ended early";
        // Done within one raw tick after its end.
        for (platform_ticks_t t = 0; t < KERNEL_PER_RAW + KERNEL_PER_MS_ROUNDED_UP && !done.load(); t++) {
            // Single ticks with a real pause let the thread notice its end close to when it comes;
            // the limit is 32 + 33 = 65 ticks.
            platform_clock_advance(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(delay.wait_for(PROMPTLY), std::future_status::ready) << ms << " ms delay never ended";
        EXPECT_GE(platform_clock_ticks() - start, wanted);
    }
}

TEST_F(Tick, DelayRunsBackgroundWorkAndEndsEarlyOnPendingException) {
    // Static because the callback is a plain function pointer and its lambda cannot capture.
    static std::atomic<bool> ran;
    ran = false;
    static background_callback_t cb;
    std::atomic<bool> done{false};
    auto delay = std::async(std::launch::async, [&] {
        zo_hal_delay_ms(5000);
        done = true;
    });
    std::this_thread::sleep_for(SETTLE);
    background_callback_add(&cb, [](void *) { ran = true; }, nullptr);
    // Waits up to 500 * 10 ms = 5 s of real time; the virtual clock stays put, so the delay cannot
    // run out.
    for (int i = 0; i < 500 && !ran.load(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ran.load()) << "a queued callback did not run during the delay";
    EXPECT_FALSE(done.load());

    // Ctrl-C cuts it short without any time passing, and stays pending for the caller.
    zo_sched_keyboard_interrupt();
    EXPECT_EQ(delay.wait_for(PROMPTLY), std::future_status::ready);
    EXPECT_TRUE(zo_hal_is_interrupted());

    // Already pending at the start: no wait at all.
    auto again = std::async(std::launch::async, [] { zo_hal_delay_ms(5000); });
    EXPECT_EQ(again.wait_for(PROMPTLY), std::future_status::ready);
}

} // namespace

// The supervisor tick, the millisecond clock and the delay that keeps background work running.
#include "supervisor/shared/tick.h"

#include <atomic>
#include <thread>

#include "port/supervisor/port.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"

// The periodic work of other subsystems. Weak defaults: a build without the drive's delayed
// flush or without displays has nothing to do there.
__attribute__((weak)) void filesystem_tick() {}
__attribute__((weak)) void filesystem_background() {}
__attribute__((weak)) void displayio_background() {}

static constexpr uint64_t MS_PER_SECOND = 1000;
static constexpr uint64_t SUBTICKS_PER_SECOND = uint64_t(PORT_RAW_TICKS_PER_SECOND) * PORT_SUBTICKS_PER_TICK;

static background_callback_t tick_callback;
static std::atomic<uint64_t> last_finished_tick{0};

// The enable count and the timer it switches change together under this lock word, apart
// from the background critical section: stopping the timer waits for a running tick, and
// that tick may be waiting for the critical section.
static std::atomic<bool> tick_switch_taken{false};
static size_t tick_enable_count = 0;

static void tick_switch_lock() {
    bool expected = false;
    while (!tick_switch_taken.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
        expected = false;
        std::this_thread::yield();
    }
}

static void tick_switch_unlock() { tick_switch_taken.store(false, std::memory_order_release); }

static uint64_t subticks_now() {
    uint8_t sub = 0;
    uint64_t ticks = port_get_raw_ticks(&sub);
    return ticks * PORT_SUBTICKS_PER_TICK + sub;
}

static void background_tick(void *) { supervisor_background_tick(); }

// ---- Functions other files call ----

uint64_t supervisor_ticks_ms64() {
    return port_get_raw_ticks(nullptr) * MS_PER_SECOND / PORT_RAW_TICKS_PER_SECOND;
}

uint32_t supervisor_ticks_ms32() { return uint32_t(supervisor_ticks_ms64()); }

void supervisor_enable_tick() {
    tick_switch_lock();
    if (tick_enable_count == 0) {
        port_enable_tick();
    }
    tick_enable_count += 1;
    tick_switch_unlock();
}

void supervisor_disable_tick() {
    tick_switch_lock();
    if (tick_enable_count != 0) { // an unmatched disable is ignored, never wraps the count
        tick_enable_count -= 1;
        if (tick_enable_count == 0) {
            port_disable_tick();
        }
    }
    tick_switch_unlock();
}

bool supervisor_tick_is_enabled() {
    tick_switch_lock();
    bool enabled = tick_enable_count != 0;
    tick_switch_unlock();
    return enabled;
}

void supervisor_tick() {
    filesystem_tick();
    // Already queued means a background tick is still waiting: this one joins it.
    background_callback_add(&tick_callback, background_tick, nullptr);
}

void supervisor_background_tick() {
    displayio_background();
    filesystem_background();
    last_finished_tick.store(port_get_raw_ticks(nullptr), std::memory_order_release);
}

uint64_t supervisor_last_finished_tick() { return last_finished_tick.load(std::memory_order_acquire); }

void zo_hal_delay_ms(uint32_t ms) {
    const uint64_t start = subticks_now();
    const uint64_t end = start + uint64_t(ms) * SUBTICKS_PER_SECOND / MS_PER_SECOND;
    uint64_t now = start;
    while (now < end && !zo_hal_is_interrupted()) {
        background_callback_run_all();
        if (zo_hal_is_interrupted()) {
            return;
        }
        now = subticks_now();
        if (now < end) {
            // Rounded up to whole raw ticks: the last fraction of a tick is slept too rather
            // than spun away (on the host under virtual time a spin would never end). The
            // delay ends at most one raw tick late.
            uint64_t ticks = (end - now + PORT_SUBTICKS_PER_TICK - 1) / PORT_SUBTICKS_PER_TICK;
            // A wait of weeks is done in steps; the loop resumes it.
            port_interrupt_after_ticks(ticks > UINT32_MAX ? UINT32_MAX : uint32_t(ticks));
            port_idle_until_interrupt();
        }
        now = subticks_now();
    }
}

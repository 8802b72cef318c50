// Kernel services: the kernel clock, threads, recursive mutexes, events, timers, message queues.
//
// These are the operating-system services the firmware uses on the board, offered on the
// host with POSIX underneath. Everything here is callable from any thread; callbacks of
// timers run on the kernel's timer thread, which stands for the board's timer interrupt.
//
// Time is one clock of 32768 ticks a second. A test can switch it to virtual time: the
// clock then stands still until platform_clock_advance moves it, and every timer, timeout
// and sleep follows the virtual clock, so a five-second wait costs no real time, and a
// thread that sleeps while nobody advances the clock sleeps without spinning.
//
// Waits take absolute deadlines in kernel ticks (PLATFORM_FOREVER for none), so a caller
// that waits in several steps keeps one deadline.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- The kernel clock ----

// The board's kernel tick rate.
inline constexpr uint32_t PLATFORM_CLOCK_HZ = 32768;

typedef uint64_t platform_ticks_t;
// A deadline that never comes.
inline constexpr platform_ticks_t PLATFORM_FOREVER = UINT64_MAX;

// Kernel ticks since the board started (monotonic).
platform_ticks_t platform_clock_ticks();
// now + ticks, saturating at PLATFORM_FOREVER.
platform_ticks_t platform_deadline_after(platform_ticks_t ticks);

// Virtual time: on freezes the clock at its current value; off lets it run in real time
// again from where it stood (the clock never goes back).
void platform_clock_set_virtual(bool on);
bool platform_clock_is_virtual();
// Moves virtual time forward. Time steps from one timer expiry to the next, and each step
// waits until the timers due then have run, so callbacks see the time they were due at.
// Threads kept in step (below) are let run until they wait before the clock moves, and
// their timed waits' deadlines are steps too. Must not be called from a timer callback.
// Does nothing in real time.
void platform_clock_advance(platform_ticks_t ticks);
// Keeps the calling thread (the firmware's) in step with virtual time: an advance lets it
// run until it waits, then stops at each deadline of its timed waits and lets it run again,
// so it wakes at exactly the time it asked for. A thread that keeps running for a couple of
// real seconds is given up on for the rest of that advance. Until the thread ends.
void platform_clock_keep_in_step();

// Sleeps the calling thread until the deadline.
void platform_sleep_until(platform_ticks_t deadline);

// ---- Threads ----

typedef void (*platform_thread_entry_t)(void *arg);

struct platform_thread_t {
    alignas(8) unsigned char opaque[8];
};

// The firmware thread's stack. The board's main thread has a small stack; 32-bit host
// frames are of similar size, so the host gives the same order of room. Sanitizer
// redzones make every frame several times larger.
#if defined(TESSRA_SANITIZE)
inline constexpr size_t PLATFORM_FIRMWARE_STACK_SIZE = 256 * 1024;
#else
inline constexpr size_t PLATFORM_FIRMWARE_STACK_SIZE = 64 * 1024;
#endif

// Starts a thread on the given stack (stack_size bytes at stack, 16-byte aligned), or on a
// default-sized stack of its own when stack is null. False when the host refuses.
[[nodiscard]] bool platform_thread_create(platform_thread_t *thread, const char *name, platform_thread_entry_t entry,
                                          void *arg, void *stack, size_t stack_size);
// Waits for the thread to end.
void platform_thread_join(platform_thread_t *thread);
// The calling thread's usable stack: lowest address and the top below which frames grow.
void platform_thread_stack_bounds(char **limit, char **top);

// ---- Recursive mutexes ----

struct platform_mutex_t {
    alignas(8) unsigned char opaque[32];
};

void platform_mutex_init(platform_mutex_t *mutex);
void platform_mutex_lock(platform_mutex_t *mutex);
[[nodiscard]] bool platform_mutex_trylock(platform_mutex_t *mutex);
void platform_mutex_unlock(platform_mutex_t *mutex);

// ---- Events: a word of bits that threads wait on ----

struct platform_event_t {
    uint32_t bits;
};

void platform_event_init(platform_event_t *event);
// Sets bits and wakes every waiter they satisfy. A bit set before anyone waits stays set.
void platform_event_set(platform_event_t *event, uint32_t bits);
void platform_event_clear(platform_event_t *event, uint32_t bits);
// Waits until any bit of mask is set or the deadline passes. Returns the bits of mask that
// were set (0 on timeout); with clear, those bits are cleared before returning.
uint32_t platform_event_wait_any(platform_event_t *event, uint32_t mask, bool clear, platform_ticks_t deadline);

// ---- Timers: an expiry function called once or periodically on the timer thread ----

struct platform_timer_t;
typedef void (*platform_timer_fn_t)(platform_timer_t *timer);

struct platform_timer_t {
    platform_timer_fn_t expiry;
    void *user_data;
    // kernel-owned
    platform_ticks_t due;
    platform_ticks_t period;
    platform_timer_t *next;
    bool active;
};

void platform_timer_init(platform_timer_t *timer, platform_timer_fn_t expiry, void *user_data);
// First expiry after delay ticks, then every period ticks (0: once). Restarting a running
// timer moves it.
void platform_timer_start(platform_timer_t *timer, platform_ticks_t delay, platform_ticks_t period);
// After this returns the expiry function is not running (unless the caller is that function)
// and will not run again until the timer is started.
void platform_timer_stop(platform_timer_t *timer);

// ---- Message queues of fixed-size items, in a buffer the owner provides ----

struct platform_msgq_t {
    uint8_t *buffer;
    size_t item_size;
    size_t max_items;
    size_t head; // index of the oldest item
    size_t used;
};

// buffer holds max_items items of item_size bytes.
void platform_msgq_init(platform_msgq_t *queue, void *buffer, size_t item_size, size_t max_items);
// Copies an item in, waiting for room until the deadline. False when still full.
[[nodiscard]] bool platform_msgq_put(platform_msgq_t *queue, const void *item, platform_ticks_t deadline);
// Copies the oldest item out, waiting until the deadline. False when still empty.
[[nodiscard]] bool platform_msgq_get(platform_msgq_t *queue, void *item, platform_ticks_t deadline);
size_t platform_msgq_num_used(platform_msgq_t *queue);
void platform_msgq_purge(platform_msgq_t *queue);

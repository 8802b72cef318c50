// Kernel services on POSIX: one kernel lock and change signal, the clock, timers, threads, queues.
//
// Events, queues, timers and the clock share one lock and one condition variable that is
// broadcast on every change. The firmware has a handful of threads, so waking them all on a
// change costs less than per-object bookkeeping, and it gives virtual time a single place
// to wake every sleeper when the clock moves.

#include "platform/kernel.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include "platform/log.h"

namespace {

pthread_mutex_t kernel_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t kernel_changed = PTHREAD_COND_INITIALIZER;

// ---- Clock state (written under the kernel lock, read lock-free) ----

constexpr uint64_t NS_PER_S = 1000000000u;

std::atomic<bool> clock_virtual{false};
std::atomic<platform_ticks_t> virtual_now{0};
// Real time: ticks of CLOCK_MONOTONIC since real_base, plus real_offset (time skipped
// forward while virtual time ran ahead).
std::atomic<uint64_t> real_base_ns{0};
std::atomic<platform_ticks_t> real_offset{0};

// A single real-time wait is capped so that deadlines far ahead never overflow the
// conversion to nanoseconds; the caller's loop simply waits again.
constexpr platform_ticks_t MAX_REAL_WAIT_TICKS = 3600ull * PLATFORM_CLOCK_HZ;

// A periodic timer further behind than this in real time (the host was suspended, say)
// skips the missed expiries instead of replaying them all at once.
constexpr platform_ticks_t MAX_TIMER_CATCH_UP_TICKS = PLATFORM_CLOCK_HZ;

// ---- Timer state (under the kernel lock) ----

platform_timer_t *timer_list;    // active timers, unordered: there are few
platform_timer_t *timer_running; // the timer whose expiry function runs now
pthread_t timer_thread;
bool timer_thread_started;

// ---- Thread start hand-over (under the kernel lock) ----

struct thread_start_t {
    platform_thread_entry_t entry;
    void *arg;
    bool taken;
};

thread_local char *tls_stack_limit = nullptr;
thread_local char *tls_stack_top = nullptr;

// ---- Threads kept in step with virtual time (under the kernel lock) ----
//
// Under virtual time the clock stands still while the board computes, as if its processor
// were infinitely fast: an advance first lets the firmware run until it waits, and then
// steps to each deadline of its timed waits as to a timer's expiry, letting it run again
// until it waits. So the firmware sees the very time it asked to wake at, however long the
// host takes to schedule it. A thread that does not come to wait (it computes for long, or
// blocks outside the kernel) is given up on after STEP_PATIENCE_NS of real time, and the
// clock moves on without waiting for it again in that advance.

// Threads that may be kept in step: the firmware's, and a test's few.
constexpr size_t MAX_STEPPED = 8;
// Generous for a loaded machine: the firmware normally waits again within microseconds.
constexpr uint64_t STEP_PATIENCE_NS = 2 * NS_PER_S;

struct stepped_t {
    platform_ticks_t deadline; // of the wait it is blocked in; PLATFORM_FOREVER when none
    bool used;
    bool waiting; // blocked in a kernel wait; false while the thread runs
};

stepped_t stepped[MAX_STEPPED];
thread_local stepped_t *tls_stepped = nullptr;
// Its destructor gives a thread's slot back when the thread ends.
pthread_key_t stepped_key;
pthread_once_t stepped_key_once = PTHREAD_ONCE_INIT;

uint64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * NS_PER_S + uint64_t(ts.tv_nsec);
}

platform_ticks_t real_ticks() {
    uint64_t base = real_base_ns.load(std::memory_order_relaxed);
    uint64_t now = monotonic_ns();
    if (base == 0) {
        // The first reading fixes the moment the board started; 1 keeps 0 meaning "unset".
        uint64_t expected = 0;
        uint64_t mine = now > 1 ? now - 1 : 1;
        base = real_base_ns.compare_exchange_strong(expected, mine) ? mine : expected;
    }
    uint64_t ns = now - base;
    return (ns / NS_PER_S) * PLATFORM_CLOCK_HZ + (ns % NS_PER_S) * PLATFORM_CLOCK_HZ / NS_PER_S;
}

platform_ticks_t clock_now() {
    if (clock_virtual.load(std::memory_order_acquire)) {
        return virtual_now.load(std::memory_order_acquire);
    }
    return real_ticks() + real_offset.load(std::memory_order_relaxed);
}

void kernel_signal_locked() { pthread_cond_broadcast(&kernel_changed); }

void release_stepped(void *slot) {
    pthread_mutex_lock(&kernel_lock);
    *static_cast<stepped_t *>(slot) = {PLATFORM_FOREVER, false, false};
    pthread_cond_broadcast(&kernel_changed); // an advance may be waiting for this thread
    pthread_mutex_unlock(&kernel_lock);
}

void make_stepped_key() {
    if (pthread_key_create(&stepped_key, release_stepped) != 0) {
        printk("platform: no key for threads kept in step\n");
    }
}

// The earliest deadline after now of a stepped thread's timed wait. (One at or before now
// is being woken already.)
platform_ticks_t earliest_stepped_after_locked(platform_ticks_t now) {
    platform_ticks_t best = PLATFORM_FOREVER;
    for (const stepped_t &s : stepped) {
        if (s.used && s.waiting && s.deadline > now && s.deadline < best) {
            best = s.deadline;
        }
    }
    return best;
}

// A stepped thread other than the caller that runs, or must run now because its wait's
// deadline has come.
bool stepped_running_locked() {
    platform_ticks_t now = clock_now();
    for (const stepped_t &s : stepped) {
        if (s.used && &s != tls_stepped && (!s.waiting || s.deadline <= now)) {
            return true;
        }
    }
    return false;
}

// Every public wait ends through here, with the kernel lock still held: a stepped thread
// runs again from now on. (Wake-ups that only lead to waiting again change nothing.)
void wait_done_locked() {
    if (tls_stepped != nullptr) {
        tls_stepped->waiting = false;
        tls_stepped->deadline = PLATFORM_FOREVER;
    }
}

// Waits (kernel lock held) for any change or until the deadline. False when the deadline
// has already passed; true after a wake-up, after which the caller re-examines its state.
bool kernel_wait_locked(platform_ticks_t deadline) {
    platform_ticks_t now = clock_now();
    if (now >= deadline) {
        return false;
    }
    if (stepped_t *me = tls_stepped; me != nullptr && (!me->waiting || me->deadline != deadline)) {
        me->waiting = true;
        me->deadline = deadline;
        if (clock_virtual.load(std::memory_order_acquire)) {
            kernel_signal_locked(); // an advance waiting for this thread may go on
        }
    }
    if (deadline == PLATFORM_FOREVER || clock_virtual.load(std::memory_order_acquire)) {
        // Virtual time moves only by platform_clock_advance, which broadcasts.
        pthread_cond_wait(&kernel_changed, &kernel_lock);
        return true;
    }
    platform_ticks_t wait = deadline - now;
    if (wait > MAX_REAL_WAIT_TICKS) {
        wait = MAX_REAL_WAIT_TICKS;
    }
    // Round up so that a wake-up never comes before the deadline's tick.
    uint64_t wait_ns = (wait * NS_PER_S + PLATFORM_CLOCK_HZ - 1) / PLATFORM_CLOCK_HZ;
    uint64_t until = monotonic_ns() + wait_ns;
    timespec ts;
    ts.tv_sec = time_t(until / NS_PER_S);
    ts.tv_nsec = long(until % NS_PER_S);
    pthread_cond_clockwait(&kernel_changed, &kernel_lock, CLOCK_MONOTONIC, &ts);
    return true;
}

platform_timer_t *earliest_timer_locked() {
    platform_timer_t *best = nullptr;
    for (platform_timer_t *t = timer_list; t != nullptr; t = t->next) {
        if (best == nullptr || t->due < best->due) {
            best = t;
        }
    }
    return best;
}

void unlink_timer_locked(platform_timer_t *timer) {
    for (platform_timer_t **p = &timer_list; *p != nullptr; p = &(*p)->next) {
        if (*p == timer) {
            *p = timer->next;
            break;
        }
    }
    timer->next = nullptr;
    timer->active = false;
}

bool on_timer_thread() { return timer_thread_started && pthread_equal(pthread_self(), timer_thread); }

// Nothing due at the current time and no expiry function running.
bool timers_settled_locked() {
    platform_timer_t *t = earliest_timer_locked();
    return timer_running == nullptr && (t == nullptr || t->due > clock_now());
}

// Waits until the timers due now have run and, while *patient, until the stepped threads
// wait (for at most STEP_PATIENCE_NS; after that *patient is cleared).
void settle_locked(bool *patient) {
    uint64_t give_up = monotonic_ns() + STEP_PATIENCE_NS;
    for (;;) {
        bool timers_busy = !timers_settled_locked();
        bool running = *patient && stepped_running_locked();
        if (!timers_busy && !running) {
            return;
        }
        if (!running) {
            pthread_cond_wait(&kernel_changed, &kernel_lock);
            continue;
        }
        if (monotonic_ns() >= give_up) {
            printk("platform: a thread kept in step with virtual time kept running; the clock moves on\n");
            *patient = false;
            continue;
        }
        timespec ts;
        ts.tv_sec = time_t(give_up / NS_PER_S);
        ts.tv_nsec = long(give_up % NS_PER_S);
        pthread_cond_clockwait(&kernel_changed, &kernel_lock, CLOCK_MONOTONIC, &ts);
    }
}

void *timer_thread_main(void *) {
    pthread_mutex_lock(&kernel_lock);
    for (;;) {
        platform_timer_t *t = earliest_timer_locked();
        platform_ticks_t now = clock_now();
        if (t == nullptr || t->due > now) {
            kernel_wait_locked(t != nullptr ? t->due : PLATFORM_FOREVER);
            continue;
        }
        if (t->period != 0) {
            t->due += t->period;
            if (!clock_virtual.load() && now > t->due && now - t->due > MAX_TIMER_CATCH_UP_TICKS) {
                t->due = now + t->period;
            }
        } else {
            unlink_timer_locked(t);
        }
        timer_running = t;
        platform_timer_fn_t fn = t->expiry;
        pthread_mutex_unlock(&kernel_lock);
        if (fn != nullptr) {
            fn(t);
        }
        pthread_mutex_lock(&kernel_lock);
        timer_running = nullptr;
        kernel_signal_locked();
    }
    return nullptr;
}

void ensure_timer_thread_locked() {
    if (timer_thread_started) {
        return;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&timer_thread, &attr, timer_thread_main, nullptr) != 0) {
        printk("platform: cannot start the timer thread\n");
    } else {
        pthread_setname_np(timer_thread, "timer");
        timer_thread_started = true;
    }
    pthread_attr_destroy(&attr);
}

void *thread_trampoline(void *p) {
    // The frame of this function is as near the top of the usable stack as code can know:
    // the C library keeps its thread record and thread-local data above it.
    tls_stack_top = static_cast<char *>(__builtin_frame_address(0));
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
    }
    tls_stack_limit = static_cast<char *>(addr);

    pthread_mutex_lock(&kernel_lock);
    thread_start_t *start = static_cast<thread_start_t *>(p);
    platform_thread_entry_t entry = start->entry;
    void *arg = start->arg;
    start->taken = true;
    kernel_signal_locked();
    pthread_mutex_unlock(&kernel_lock);

    entry(arg);
    return nullptr;
}

pthread_t *thread_handle(platform_thread_t *thread) { return reinterpret_cast<pthread_t *>(thread->opaque); }
pthread_mutex_t *mutex_handle(platform_mutex_t *mutex) { return reinterpret_cast<pthread_mutex_t *>(mutex->opaque); }

static_assert(sizeof(pthread_t) <= sizeof(platform_thread_t::opaque) && alignof(pthread_t) <= 8);
static_assert(sizeof(pthread_mutex_t) <= sizeof(platform_mutex_t::opaque) && alignof(pthread_mutex_t) <= 8);

} // namespace

// ---- Clock ----

platform_ticks_t platform_clock_ticks() { return clock_now(); }

platform_ticks_t platform_deadline_after(platform_ticks_t ticks) {
    platform_ticks_t now = clock_now();
    return ticks >= PLATFORM_FOREVER - now ? PLATFORM_FOREVER : now + ticks;
}

void platform_clock_set_virtual(bool on) {
    pthread_mutex_lock(&kernel_lock);
    if (on != clock_virtual.load()) {
        if (on) {
            virtual_now.store(clock_now());
            clock_virtual.store(true, std::memory_order_release);
        } else {
            platform_ticks_t frozen = virtual_now.load();
            platform_ticks_t real = real_ticks();
            if (frozen > real + real_offset.load()) {
                real_offset.store(frozen - real);
            }
            clock_virtual.store(false, std::memory_order_release);
        }
        kernel_signal_locked();
    }
    pthread_mutex_unlock(&kernel_lock);
}

bool platform_clock_is_virtual() { return clock_virtual.load(std::memory_order_acquire); }

void platform_clock_advance(platform_ticks_t ticks) {
    pthread_mutex_lock(&kernel_lock);
    if (!clock_virtual.load()) {
        pthread_mutex_unlock(&kernel_lock);
        return;
    }
    platform_ticks_t target = virtual_now.load();
    target = ticks >= PLATFORM_FOREVER - target ? PLATFORM_FOREVER - 1 : target + ticks;
    // The timer thread cannot wait for its own callbacks, nor for the threads they wake.
    bool wait_for_others = !on_timer_thread();
    bool patient = wait_for_others;
    if (wait_for_others) {
        settle_locked(&patient); // what the board was doing happens before the clock moves
    }
    for (;;) {
        platform_timer_t *t = earliest_timer_locked();
        platform_ticks_t now = virtual_now.load();
        platform_ticks_t step = (t != nullptr && t->due <= target) ? t->due : target;
        if (platform_ticks_t wake = earliest_stepped_after_locked(now); wait_for_others && wake < step) {
            step = wake;
        }
        if (step > now) {
            virtual_now.store(step, std::memory_order_release);
        }
        kernel_signal_locked();
        if (wait_for_others) {
            settle_locked(&patient);
        }
        if (!wait_for_others || virtual_now.load() >= target) {
            break;
        }
    }
    virtual_now.store(target, std::memory_order_release);
    kernel_signal_locked();
    pthread_mutex_unlock(&kernel_lock);
}

void platform_clock_keep_in_step() {
    pthread_mutex_lock(&kernel_lock);
    pthread_once(&stepped_key_once, make_stepped_key);
    for (stepped_t &s : stepped) {
        if (tls_stepped == nullptr && !s.used && pthread_setspecific(stepped_key, &s) == 0) {
            s = {PLATFORM_FOREVER, true, false};
            tls_stepped = &s;
        }
    }
    if (tls_stepped == nullptr) {
        printk("platform: no room to keep another thread in step with virtual time\n");
    }
    pthread_mutex_unlock(&kernel_lock);
}

void platform_sleep_until(platform_ticks_t deadline) {
    pthread_mutex_lock(&kernel_lock);
    while (kernel_wait_locked(deadline)) {
    }
    wait_done_locked();
    pthread_mutex_unlock(&kernel_lock);
}

// ---- Threads ----

bool platform_thread_create(platform_thread_t *thread, const char *name, platform_thread_entry_t entry, void *arg,
                            void *stack, size_t stack_size) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack != nullptr) {
        pthread_attr_setstack(&attr, stack, stack_size);
    } else {
        // The C library maps the stack with a guard page below it, so an overflow faults
        // instead of silently overwriting other memory.
        pthread_attr_setstacksize(&attr, stack_size);
    }
    thread_start_t start = {entry, arg, false};
    int rc = pthread_create(thread_handle(thread), &attr, thread_trampoline, &start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        printk("platform: cannot start thread %s: %s\n", name, strerror(rc));
        return false;
    }
    if (name != nullptr) {
        char short_name[16]; // the host's limit for thread names, with the terminator
        strncpy(short_name, name, sizeof(short_name) - 1);
        short_name[sizeof(short_name) - 1] = '\0';
        pthread_setname_np(*thread_handle(thread), short_name);
    }
    // The start record lives in this frame: wait until the thread has copied it.
    pthread_mutex_lock(&kernel_lock);
    while (!start.taken) {
        pthread_cond_wait(&kernel_changed, &kernel_lock);
    }
    pthread_mutex_unlock(&kernel_lock);
    return true;
}

void platform_thread_join(platform_thread_t *thread) { pthread_join(*thread_handle(thread), nullptr); }

void platform_thread_stack_bounds(char **limit, char **top) {
    if (tls_stack_top != nullptr) {
        *limit = tls_stack_limit;
        *top = tls_stack_top;
        return;
    }
    // A thread the platform did not start (the process's first thread, a test's thread).
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
    }
    *limit = static_cast<char *>(addr);
    *top = static_cast<char *>(addr) + size;
}

// ---- Recursive mutexes ----

void platform_mutex_init(platform_mutex_t *mutex) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex_handle(mutex), &attr);
    pthread_mutexattr_destroy(&attr);
}

void platform_mutex_lock(platform_mutex_t *mutex) { pthread_mutex_lock(mutex_handle(mutex)); }

bool platform_mutex_trylock(platform_mutex_t *mutex) { return pthread_mutex_trylock(mutex_handle(mutex)) == 0; }

void platform_mutex_unlock(platform_mutex_t *mutex) { pthread_mutex_unlock(mutex_handle(mutex)); }

// ---- Events ----

void platform_event_init(platform_event_t *event) {
    pthread_mutex_lock(&kernel_lock);
    event->bits = 0;
    pthread_mutex_unlock(&kernel_lock);
}

void platform_event_set(platform_event_t *event, uint32_t bits) {
    pthread_mutex_lock(&kernel_lock);
    event->bits |= bits;
    kernel_signal_locked();
    pthread_mutex_unlock(&kernel_lock);
}

void platform_event_clear(platform_event_t *event, uint32_t bits) {
    pthread_mutex_lock(&kernel_lock);
    event->bits &= ~bits;
    pthread_mutex_unlock(&kernel_lock);
}

uint32_t platform_event_wait_any(platform_event_t *event, uint32_t mask, bool clear, platform_ticks_t deadline) {
    pthread_mutex_lock(&kernel_lock);
    uint32_t got;
    for (;;) {
        got = event->bits & mask;
        if (got != 0 || !kernel_wait_locked(deadline)) {
            break;
        }
    }
    if (clear) {
        event->bits &= ~got;
    }
    wait_done_locked();
    pthread_mutex_unlock(&kernel_lock);
    return got;
}

// ---- Timers ----

void platform_timer_init(platform_timer_t *timer, platform_timer_fn_t expiry, void *user_data) {
    timer->expiry = expiry;
    timer->user_data = user_data;
    timer->due = 0;
    timer->period = 0;
    timer->next = nullptr;
    timer->active = false;
}

void platform_timer_start(platform_timer_t *timer, platform_ticks_t delay, platform_ticks_t period) {
    pthread_mutex_lock(&kernel_lock);
    ensure_timer_thread_locked();
    if (timer->active) {
        unlink_timer_locked(timer);
    }
    platform_ticks_t now = clock_now();
    timer->due = delay >= PLATFORM_FOREVER - now ? PLATFORM_FOREVER - 1 : now + delay;
    timer->period = period;
    timer->active = true;
    timer->next = timer_list;
    timer_list = timer;
    kernel_signal_locked();
    pthread_mutex_unlock(&kernel_lock);
}

void platform_timer_stop(platform_timer_t *timer) {
    pthread_mutex_lock(&kernel_lock);
    if (timer->active) {
        unlink_timer_locked(timer);
    }
    while (timer_running == timer && !on_timer_thread()) {
        pthread_cond_wait(&kernel_changed, &kernel_lock);
    }
    kernel_signal_locked();
    pthread_mutex_unlock(&kernel_lock);
}

// ---- Message queues ----

void platform_msgq_init(platform_msgq_t *queue, void *buffer, size_t item_size, size_t max_items) {
    pthread_mutex_lock(&kernel_lock);
    queue->buffer = static_cast<uint8_t *>(buffer);
    queue->item_size = item_size;
    queue->max_items = max_items;
    queue->head = 0;
    queue->used = 0;
    pthread_mutex_unlock(&kernel_lock);
}

bool platform_msgq_put(platform_msgq_t *queue, const void *item, platform_ticks_t deadline) {
    pthread_mutex_lock(&kernel_lock);
    bool room;
    for (;;) {
        room = queue->used < queue->max_items;
        if (room || !kernel_wait_locked(deadline)) {
            break;
        }
    }
    if (room) {
        size_t slot = (queue->head + queue->used) % queue->max_items;
        memcpy(queue->buffer + slot * queue->item_size, item, queue->item_size);
        queue->used++;
        kernel_signal_locked();
    }
    wait_done_locked();
    pthread_mutex_unlock(&kernel_lock);
    return room;
}

bool platform_msgq_get(platform_msgq_t *queue, void *item, platform_ticks_t deadline) {
    pthread_mutex_lock(&kernel_lock);
    bool have;
    for (;;) {
        have = queue->used > 0;
        if (have || !kernel_wait_locked(deadline)) {
            break;
        }
    }
    if (have) {
        memcpy(item, queue->buffer + queue->head * queue->item_size, queue->item_size);
        queue->head = (queue->head + 1) % queue->max_items;
        queue->used--;
        kernel_signal_locked();
    }
    wait_done_locked();
    pthread_mutex_unlock(&kernel_lock);
    return have;
}

size_t platform_msgq_num_used(platform_msgq_t *queue) {
    pthread_mutex_lock(&kernel_lock);
    size_t used = queue->used;
    pthread_mutex_unlock(&kernel_lock);
    return used;
}

void platform_msgq_purge(platform_msgq_t *queue) {
    pthread_mutex_lock(&kernel_lock);
    queue->head = 0;
    queue->used = 0;
    kernel_signal_locked();
    pthread_mutex_unlock(&kernel_lock);
}

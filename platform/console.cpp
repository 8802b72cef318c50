// The console on the host: raw-mode terminal handling, the reader thread and the writer thread.

#include "platform/console.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/system.h"

namespace {

// Input waiting for the firmware. A paste of a screenful fits; when full, the reader stops
// reading, so a piped input is never lost.
constexpr size_t RX_QUEUE_SIZE = 4096;
// Output waiting for the terminal: enough for bursts of traceback and listing output.
constexpr size_t TX_BUFFER_SIZE = 64 * 1024;
// Input is read in chunks of this size.
constexpr size_t READ_CHUNK = 256;
// How long stopping waits for buffered output to reach a slow terminal.
constexpr uint32_t STOP_FLUSH_MS = 500;

constexpr uint32_t RX_EVENT_DATA = 1;
constexpr uint32_t RX_EVENT_CLOSED = 2;

uint8_t rx_storage[RX_QUEUE_SIZE];
platform_msgq_t rx_queue;
platform_event_t rx_event;
std::atomic<bool> rx_closed{false};
std::atomic<platform_console_rx_hook_t> rx_hook{nullptr};

// Output ring, under tx_lock.
pthread_mutex_t tx_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t tx_changed = PTHREAD_COND_INITIALIZER;
uint8_t tx_ring[TX_BUFFER_SIZE];
size_t tx_head; // oldest byte
size_t tx_used;
bool tx_writing; // the writer holds bytes it took out of the ring

bool is_terminal;
struct termios saved_termios;
std::atomic<bool> termios_changed{false};
bool started;
platform_thread_t reader_thread;
platform_thread_t writer_thread;

void restore_terminal() {
    if (termios_changed.exchange(false)) {
        tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_termios);
    }
}

// A fatal signal must not leave the user's terminal in raw mode.
void on_fatal_signal(int sig) {
    restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

void console_shutdown_hook() { platform_console_stop(); }

// Ctrl-\ at the user's terminal switches the board off: Ctrl-C and Ctrl-D belong to the
// firmware's prompts, so the host needs a key of its own. Like pulling the plug, it loses
// drive writes the firmware has not committed yet.
constexpr uint8_t POWER_OFF_KEY = 0x1C;
constexpr char POWER_OFF_TEXT[] = "\r\n[board switched off]\r\n";

[[noreturn]] void power_off() {
    (void)platform_console_write(POWER_OFF_TEXT, sizeof(POWER_OFF_TEXT) - 1);
    printk("platform: switched off from the terminal\n");
    platform_shutdown(); // flushes the console and restores the terminal
    _exit(0);
}

void reader_main(void *) {
    uint8_t buf[READ_CHUNK];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; i++) {
            if (is_terminal && buf[i] == POWER_OFF_KEY) {
                power_off();
            }
            platform_console_rx_hook_t hook = rx_hook.load();
            if (hook != nullptr && hook(buf[i])) {
                continue;
            }
            // Waiting here pushes back on the input instead of dropping it.
            (void)platform_msgq_put(&rx_queue, &buf[i], PLATFORM_FOREVER);
            platform_event_set(&rx_event, RX_EVENT_DATA);
        }
    }
    rx_closed.store(true);
    platform_event_set(&rx_event, RX_EVENT_CLOSED);
}

void writer_main(void *) {
    uint8_t chunk[READ_CHUNK * 4];
    pthread_mutex_lock(&tx_lock);
    for (;;) {
        while (tx_used == 0) {
            pthread_cond_wait(&tx_changed, &tx_lock);
        }
        size_t n = 0;
        while (n < sizeof(chunk) && tx_used > 0) {
            chunk[n++] = tx_ring[tx_head];
            tx_head = (tx_head + 1) % TX_BUFFER_SIZE;
            tx_used--;
        }
        tx_writing = true;
        pthread_mutex_unlock(&tx_lock);
        size_t done = 0;
        while (done < n) {
            ssize_t w = write(STDOUT_FILENO, chunk + done, n - done);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                break; // nobody reads any more: the output is lost, as on a closed port
            }
            done += size_t(w);
        }
        pthread_mutex_lock(&tx_lock);
        tx_writing = false;
        pthread_cond_broadcast(&tx_changed);
    }
}

} // namespace

bool platform_console_start() {
    if (started) {
        return true;
    }
    platform_msgq_init(&rx_queue, rx_storage, 1, sizeof(rx_storage));
    platform_event_init(&rx_event);
    is_terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_termios) == 0;
    if (is_terminal) {
        struct termios raw = saved_termios;
        cfmakeraw(&raw);
        if (tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) == 0) {
            termios_changed.store(true);
            for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGABRT}) {
                signal(sig, on_fatal_signal);
            }
        }
    }
    if (!platform_at_shutdown(console_shutdown_hook)) {
        printk("console: no room for the shutdown hook\n");
    }
    // Writing to a reader that went away must end that write, not the board.
    signal(SIGPIPE, SIG_IGN);
    if (!platform_thread_create(&writer_thread, "console-out", writer_main, nullptr, nullptr, 64 * 1024) ||
        !platform_thread_create(&reader_thread, "console-in", reader_main, nullptr, nullptr, 64 * 1024)) {
        restore_terminal();
        return false;
    }
    started = true;
    return true;
}

void platform_console_stop() {
    if (started) {
        platform_console_flush(STOP_FLUSH_MS);
    }
    restore_terminal();
}

bool platform_console_is_terminal() { return is_terminal; }

size_t platform_console_write(const void *data, size_t len) {
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    pthread_mutex_lock(&tx_lock);
    size_t room = TX_BUFFER_SIZE - tx_used;
    size_t n = len < room ? len : room;
    for (size_t i = 0; i < n; i++) {
        tx_ring[(tx_head + tx_used) % TX_BUFFER_SIZE] = bytes[i];
        tx_used++;
    }
    pthread_cond_broadcast(&tx_changed);
    pthread_mutex_unlock(&tx_lock);
    return n;
}

void platform_console_flush(uint32_t timeout_ms) {
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += timeout_ms / 1000;
    until.tv_nsec += long(timeout_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&tx_lock);
    while (started && (tx_used > 0 || tx_writing)) {
        if (pthread_cond_clockwait(&tx_changed, &tx_lock, CLOCK_MONOTONIC, &until) == ETIMEDOUT) {
            break;
        }
    }
    pthread_mutex_unlock(&tx_lock);
}

int platform_console_read_byte(platform_ticks_t deadline) {
    for (;;) {
        uint8_t b;
        if (platform_msgq_get(&rx_queue, &b, 0)) {
            return b;
        }
        if (rx_closed.load()) {
            // The reader may have queued its last bytes just before closing.
            return platform_msgq_get(&rx_queue, &b, 0) ? b : PLATFORM_CONSOLE_CLOSED;
        }
        if (platform_event_wait_any(&rx_event, RX_EVENT_DATA | RX_EVENT_CLOSED, true, deadline) == 0) {
            return PLATFORM_CONSOLE_TIMEOUT;
        }
    }
}

size_t platform_console_rx_available() { return platform_msgq_num_used(&rx_queue); }

void platform_console_set_rx_hook(platform_console_rx_hook_t hook) { rx_hook.store(hook); }

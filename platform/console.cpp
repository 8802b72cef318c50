// The serial lines on the host: raw-mode terminal handling, pseudo-terminals, each line's reader and writer threads.

#include "platform/console.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include "platform/kernel.h"
#include "platform/log.h"
#include "platform/system.h"

namespace {

// Input waiting for the firmware's driver. A paste of a screenful fits; when full, the reader
// stops reading, so input is held back rather than lost.
constexpr size_t RX_QUEUE_SIZE = 4096;
// Output waiting for the peer: enough for bursts of traceback and listing output.
constexpr size_t TX_BUFFER_SIZE = 64 * 1024;
// Input is read in chunks of this size.
constexpr size_t READ_CHUNK = 256;
// How long stopping waits for buffered output to reach a slow peer.
constexpr uint32_t STOP_FLUSH_MS = 500;
// How often a pseudo-terminal with nobody attached is looked at again: the first key a new
// peer types waits at most this long.
constexpr long PEER_POLL_NS = 20 * 1000 * 1000;
// Room for a pseudo-terminal's path (/dev/pts/N) and for paths in the state directory.
constexpr size_t PTY_PATH_MAX = 64;
constexpr size_t STATE_PATH_MAX = 4200;
constexpr size_t THREAD_STACK_SIZE = 64 * 1024;

// The console's pseudo-terminal crosses a reset's re-execution as an open descriptor whose
// number travels in the environment; the new image takes it over and removes the variable.
constexpr const char *CONSOLE_PTY_FD_ENV = "TESSRA_CONSOLE_PTY_FD";

// One serial line. The receive queue and the peer flag are shared with the reader thread
// through the kernel's queue and atomics; the output ring is under tx_lock.
struct line_t {
    const char *name = nullptr;     // for the log
    const char *pty_file = nullptr; // its file in the state directory
    const char *pty_link = nullptr; // a symbolic link beside it, or null
    int in_fd = -1;
    int out_fd = -1;
    bool is_pty = false;
    std::atomic<bool> started{false}; // set once the threads run
    char pty_path[PTY_PATH_MAX] = {};

    uint8_t rx_storage[RX_QUEUE_SIZE] = {};
    platform_msgq_t rx_queue = {};
    std::atomic<platform_line_rx_notify_t> notify{nullptr};
    std::atomic<void *> notify_arg{nullptr};

    pthread_mutex_t tx_lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t tx_changed = PTHREAD_COND_INITIALIZER;
    uint8_t tx_ring[TX_BUFFER_SIZE] = {};
    size_t tx_head = 0; // oldest byte
    size_t tx_used = 0;
    bool tx_writing = false; // the writer holds bytes it took out of the ring

    platform_thread_t reader = {};
    platform_thread_t writer = {};
};

line_t lines[2];
platform_console_kind_t console_kind = platform_console_kind_t::STDIO;

bool is_terminal;
struct termios saved_termios;
std::atomic<bool> termios_changed{false};
bool shutdown_hooked;

line_t *line_of(platform_line_t id) { return id <= PLATFORM_LINE_DATA ? &lines[id] : nullptr; }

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

void sleep_ns(long ns) {
    timespec ts = {0, ns};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// ---- Published paths ----

bool state_path(char *buf, size_t size, const char *name) {
    return snprintf(buf, size, "%s/%s", platform_state_dir(), name) < int(size);
}

void withdraw(const char *name) {
    char path[STATE_PATH_MAX];
    if (name != nullptr && state_path(path, sizeof(path), name)) {
        (void)unlink(path);
    }
}

// Written beside and renamed into place, so a reader never sees half a path.
bool publish(const line_t *l) {
    char path[STATE_PATH_MAX];
    char tmp[STATE_PATH_MAX + 8];
    if (!state_path(path, sizeof(path), l->pty_file) ||
        snprintf(tmp, sizeof(tmp), "%s.new", path) >= int(sizeof(tmp))) {
        return false;
    }
    FILE *f = fopen(tmp, "w");
    if (f == nullptr) {
        return false;
    }
    bool ok = fprintf(f, "%s\n", l->pty_path) > 0;
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp, path) != 0) {
        (void)unlink(tmp);
        return false;
    }
    if (l->pty_link != nullptr && state_path(path, sizeof(path), l->pty_link) &&
        snprintf(tmp, sizeof(tmp), "%s.new", path) < int(sizeof(tmp))) {
        (void)unlink(tmp);
        if (symlink(l->pty_path, tmp) != 0 || rename(tmp, path) != 0) {
            (void)unlink(tmp); // the link is a convenience; the file is what counts
        }
    }
    return true;
}

// ---- Pseudo-terminals ----

// The slave side in raw mode: the bytes a peer sends reach the firmware as typed, and the
// firmware's output reaches the peer unconverted. The setting stays with the terminal when
// a peer closes it.
bool set_raw(const char *slave_path) {
    int fd = open(slave_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct termios t;
    bool ok = tcgetattr(fd, &t) == 0;
    if (ok) {
        cfmakeraw(&t);
        ok = tcsetattr(fd, TCSANOW, &t) == 0;
    }
    close(fd);
    return ok;
}

// A new pseudo-terminal's master, non-blocking, or -1.
int open_pty(bool keep_across_reset, char *path, size_t path_size) {
    int fd = posix_openpt(O_RDWR | O_NOCTTY | (keep_across_reset ? 0 : O_CLOEXEC));
    if (fd < 0) {
        return -1;
    }
    if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, path, path_size) != 0 || !set_raw(path) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The console's master left open by the image before a reset, or -1.
int inherited_console_pty(char *path, size_t path_size) {
    const char *text = getenv(CONSOLE_PTY_FD_ENV);
    if (text == nullptr) {
        return -1;
    }
    char *end;
    long fd = strtol(text, &end, 10);
    unsetenv(CONSOLE_PTY_FD_ENV);
    if (*text == '\0' || *end != '\0' || fd < 0 || fd > 65535 || ptsname_r(int(fd), path, path_size) != 0) {
        return -1;
    }
    return int(fd);
}

// Reads from a master into buf, waiting while no peer has the terminal open (the master
// then reads EIO or polls HUP). Returns the count read, or -1 when the master is unusable.
ssize_t pty_read(line_t *l, uint8_t *buf, size_t size) {
    for (;;) {
        pollfd p = {l->in_fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (p.revents & POLLNVAL) {
            return -1;
        }
        if (p.revents & POLLIN) {
            ssize_t n = read(l->in_fd, buf, size);
            if (n > 0) {
                return n;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (n < 0 && errno != EIO) {
                return -1;
            }
        }
        // Nobody attached: output still queued for the last peer is not for the next one.
        // Input is left alone: what a peer typed before leaving, or a new peer is typing
        // now, is read all the same.
        (void)tcflush(l->in_fd, TCOFLUSH);
        sleep_ns(PEER_POLL_NS);
    }
}

// Writes all of data to a master, or drops it when no peer has the terminal open.
void pty_write(line_t *l, const uint8_t *data, size_t n) {
    size_t done = 0;
    while (done < n) {
        pollfd p = {l->out_fd, POLLOUT, 0};
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            return;
        }
        ssize_t w = write(l->out_fd, data + done, n - done);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (w <= 0) {
            return;
        }
        done += size_t(w);
    }
}

// ---- Threads ----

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

void notify(line_t *l) {
    platform_line_rx_notify_t fn = l->notify.load(std::memory_order_acquire);
    if (fn != nullptr) {
        fn(l->notify_arg.load(std::memory_order_relaxed));
    }
}

void deliver(line_t *l, const uint8_t *buf, size_t n) {
    bool power_key = l == &lines[PLATFORM_LINE_CONSOLE] && is_terminal;
    for (size_t i = 0; i < n; i++) {
        if (power_key && buf[i] == POWER_OFF_KEY) {
            power_off();
        }
        if (!platform_msgq_put(&l->rx_queue, &buf[i], 0)) {
            notify(l); // the driver may make room now; otherwise wait until it does
            (void)platform_msgq_put(&l->rx_queue, &buf[i], PLATFORM_FOREVER);
        }
    }
    notify(l);
}

void reader_main(void *arg) {
    line_t *l = static_cast<line_t *>(arg);
    uint8_t buf[READ_CHUNK];
    for (;;) {
        ssize_t n = l->is_pty ? pty_read(l, buf, sizeof(buf)) : read(l->in_fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break; // the input ended: what was typed stays queued, nothing more comes
        }
        deliver(l, buf, size_t(n));
    }
    printk("console: input of the %s line ended\n", l->name);
}

void writer_main(void *arg) {
    line_t *l = static_cast<line_t *>(arg);
    uint8_t chunk[READ_CHUNK * 4];
    pthread_mutex_lock(&l->tx_lock);
    for (;;) {
        while (l->tx_used == 0) {
            pthread_cond_wait(&l->tx_changed, &l->tx_lock);
        }
        size_t n = 0;
        while (n < sizeof(chunk) && l->tx_used > 0) {
            chunk[n++] = l->tx_ring[l->tx_head];
            l->tx_head = (l->tx_head + 1) % TX_BUFFER_SIZE;
            l->tx_used--;
        }
        l->tx_writing = true;
        pthread_mutex_unlock(&l->tx_lock);
        if (l->is_pty) {
            pty_write(l, chunk, n);
        } else {
            size_t done = 0;
            while (done < n) {
                ssize_t w = write(l->out_fd, chunk + done, n - done);
                if (w < 0 && errno == EINTR) {
                    continue;
                }
                if (w <= 0) {
                    break; // nobody reads any more: the output is lost, as on a closed port
                }
                done += size_t(w);
            }
        }
        pthread_mutex_lock(&l->tx_lock);
        l->tx_writing = false;
        pthread_cond_broadcast(&l->tx_changed);
    }
}

// Sets up a line's receive queue and starts its threads over fds already open.
bool start_line(line_t *l) {
    platform_msgq_init(&l->rx_queue, l->rx_storage, 1, sizeof(l->rx_storage));
    if (!shutdown_hooked) {
        shutdown_hooked = platform_at_shutdown(console_shutdown_hook);
        if (!shutdown_hooked) {
            printk("console: no room for the shutdown hook\n");
        }
        // Writing to a reader that went away must end that write, not the board.
        signal(SIGPIPE, SIG_IGN);
    }
    if (!platform_thread_create(&l->writer, "line-out", writer_main, l, nullptr, THREAD_STACK_SIZE) ||
        !platform_thread_create(&l->reader, "line-in", reader_main, l, nullptr, THREAD_STACK_SIZE)) {
        return false;
    }
    l->started.store(true);
    return true;
}

void flush_line(line_t *l, uint32_t timeout_ms) {
    if (!l->started) {
        return;
    }
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += timeout_ms / 1000;
    until.tv_nsec += long(timeout_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&l->tx_lock);
    while (l->tx_used > 0 || l->tx_writing) {
        if (pthread_cond_clockwait(&l->tx_changed, &l->tx_lock, CLOCK_MONOTONIC, &until) == ETIMEDOUT) {
            break;
        }
    }
    pthread_mutex_unlock(&l->tx_lock);
}

bool start_console_pty(line_t *l) {
    int fd = inherited_console_pty(l->pty_path, sizeof(l->pty_path));
    if (fd < 0) {
        fd = open_pty(true, l->pty_path, sizeof(l->pty_path));
    }
    if (fd < 0) {
        printk("console: cannot open a pseudo-terminal: %s\n", strerror(errno));
        return false;
    }
    char number[16];
    snprintf(number, sizeof(number), "%d", fd);
    setenv(CONSOLE_PTY_FD_ENV, number, 1); // for the image after a reset
    l->in_fd = fd;
    l->out_fd = fd;
    l->is_pty = true;
    if (!publish(l)) {
        printk("console: cannot publish %s in the state directory\n", l->pty_file);
        return false;
    }
    printk("console: on %s\n", l->pty_path);
    fprintf(stderr, "tessra: console on %s\n", l->pty_path);
    return true;
}

} // namespace

// ---- The console ----

void platform_console_set_kind(platform_console_kind_t kind) { console_kind = kind; }

bool platform_console_start() {
    line_t *l = &lines[PLATFORM_LINE_CONSOLE];
    if (l->started.load()) {
        return true;
    }
    l->name = "console";
    l->pty_file = PLATFORM_CONSOLE_PTY_FILE;
    l->pty_link = PLATFORM_CONSOLE_PTY_LINK;
    // The data port of an earlier power-up is gone; only a later set-up publishes one.
    withdraw(PLATFORM_DATA_PTY_FILE);
    if (console_kind == platform_console_kind_t::PTY) {
        if (!start_console_pty(l)) {
            return false;
        }
    } else {
        withdraw(PLATFORM_CONSOLE_PTY_FILE);
        withdraw(PLATFORM_CONSOLE_PTY_LINK);
        l->in_fd = STDIN_FILENO;
        l->out_fd = STDOUT_FILENO;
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
    }
    if (!start_line(l)) {
        restore_terminal();
        return false;
    }
    return true;
}

void platform_console_stop() {
    for (line_t &l : lines) {
        flush_line(&l, STOP_FLUSH_MS);
        if (l.started && l.is_pty) {
            withdraw(l.pty_file);
            withdraw(l.pty_link);
        }
    }
    restore_terminal();
}

bool platform_console_is_terminal() { return is_terminal; }

size_t platform_console_write(const void *data, size_t len) {
    return platform_line_write(PLATFORM_LINE_CONSOLE, data, len);
}

void platform_console_flush(uint32_t timeout_ms) { flush_line(&lines[PLATFORM_LINE_CONSOLE], timeout_ms); }

// ---- The data port ----

bool platform_data_port_start() {
    line_t *l = &lines[PLATFORM_LINE_DATA];
    if (l->started) {
        return true;
    }
    l->name = "data";
    l->pty_file = PLATFORM_DATA_PTY_FILE;
    l->pty_link = nullptr;
    int fd = open_pty(false, l->pty_path, sizeof(l->pty_path));
    if (fd < 0) {
        printk("console: cannot open a pseudo-terminal for the data port: %s\n", strerror(errno));
        return false;
    }
    l->in_fd = fd;
    l->out_fd = fd;
    l->is_pty = true;
    if (!start_line(l)) {
        close(fd);
        return false;
    }
    if (!publish(l)) {
        printk("console: cannot publish %s in the state directory\n", l->pty_file);
    }
    printk("console: data port on %s\n", l->pty_path);
    return true;
}

// ---- Either line ----

size_t platform_line_write(platform_line_t id, const void *data, size_t len) {
    line_t *l = line_of(id);
    if (l == nullptr || !l->started) {
        return 0;
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    pthread_mutex_lock(&l->tx_lock);
    size_t room = TX_BUFFER_SIZE - l->tx_used;
    size_t n = len < room ? len : room;
    for (size_t i = 0; i < n; i++) {
        l->tx_ring[(l->tx_head + l->tx_used) % TX_BUFFER_SIZE] = bytes[i];
        l->tx_used++;
    }
    pthread_cond_broadcast(&l->tx_changed);
    pthread_mutex_unlock(&l->tx_lock);
    return n;
}

size_t platform_line_read(platform_line_t id, void *buf, size_t len) {
    line_t *l = line_of(id);
    if (l == nullptr || !l->started) {
        return 0;
    }
    uint8_t *bytes = static_cast<uint8_t *>(buf);
    size_t n = 0;
    while (n < len && platform_msgq_get(&l->rx_queue, &bytes[n], 0)) {
        n++;
    }
    return n;
}

size_t platform_line_rx_available(platform_line_t id) {
    line_t *l = line_of(id);
    return l != nullptr && l->started ? platform_msgq_num_used(&l->rx_queue) : 0;
}

void platform_line_set_rx_notify(platform_line_t id, platform_line_rx_notify_t fn, void *arg) {
    line_t *l = line_of(id);
    if (l == nullptr) {
        return;
    }
    l->notify_arg.store(arg, std::memory_order_relaxed);
    l->notify.store(fn, std::memory_order_release);
}

const char *platform_line_pty_path(platform_line_t id) {
    line_t *l = line_of(id);
    return l != nullptr && l->started && l->is_pty ? l->pty_path : nullptr;
}

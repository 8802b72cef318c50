// The control socket: its command parser and the thread that serves its clients.

#include "platform/control.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/gpio.h"
#include "platform/kernel.h"
#include "platform/log.h"
#include "platform/system.h"

namespace {

// ---- Replies ----

// Room for the longest reply line (a pin's description).
constexpr size_t REPLY_MAX = 160;
// Outside text quoted in an error is cut to this, so garbage never makes a long reply.
constexpr size_t QUOTE_MAX = 24;

void reply(const platform_control_out_t *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

void reply(const platform_control_out_t *out, const char *fmt, ...) {
    char text[REPLY_MAX];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof(text) - 1, fmt, ap);
    va_end(ap);
    size_t len = n < 0 ? 0 : size_t(n) < sizeof(text) - 1 ? size_t(n) : sizeof(text) - 2;
    text[len++] = '\n';
    out->write(out->ctx, text, len);
}

// A word of the client's as it may appear in a reply: printable, short.
struct quoted_t {
    char text[QUOTE_MAX + 4];
};

quoted_t quote(const char *word) {
    quoted_t q;
    size_t i = 0;
    for (; word[i] != '\0' && i < QUOTE_MAX; i++) {
        char c = word[i];
        q.text[i] = c > ' ' && c < 0x7F ? c : '?';
    }
    if (word[i] != '\0') {
        memcpy(q.text + i, "...", 3);
        i += 3;
    }
    q.text[i] = '\0';
    return q;
}

// ---- Words of a command ----

// The most words a command takes (its name and two arguments), and one more to notice extras.
constexpr size_t MAX_WORDS = 4;

struct words_t {
    const char *word[MAX_WORDS];
    size_t count;
};

// Splits the line in place at blanks; false when it has more words than any command takes.
bool split(char *line, words_t *w) {
    w->count = 0;
    char *p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t') {
            *p++ = '\0';
        }
        if (*p == '\0') {
            return true;
        }
        if (w->count == MAX_WORDS) {
            return false;
        }
        w->word[w->count++] = p;
        while (*p != '\0' && *p != ' ' && *p != '\t') {
            p++;
        }
    }
}

// A pin by its chip name, "P0_00" to "P0_31" and "P1_00" to "P1_15".
bool parse_pin(const char *name, const device **port, gpio_pin_t *pin) {
    if (name[0] != 'P' || (name[1] != '0' && name[1] != '1') || name[2] != '_' || name[3] < '0' || name[3] > '9' ||
        name[4] < '0' || name[4] > '9' || name[5] != '\0') {
        return false;
    }
    *port = name[1] == '0' ? &platform_gpio_port0 : &platform_gpio_port1;
    *pin = gpio_pin_t((name[3] - '0') * 10 + (name[4] - '0'));
    return *pin < (*port)->pin_count;
}

// A decimal count of milliseconds up to PLATFORM_CONTROL_ADVANCE_MAX_MS.
bool parse_ms(const char *text, uint64_t *ms) {
    uint64_t value = 0;
    if (*text == '\0') {
        return false;
    }
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        value = value * 10 + uint64_t(*p - '0');
        if (value > PLATFORM_CONTROL_ADVANCE_MAX_MS) {
            return false;
        }
    }
    *ms = value;
    return true;
}

uint64_t ticks_to_ms(platform_ticks_t ticks) {
    return ticks / PLATFORM_CLOCK_HZ * 1000 + ticks % PLATFORM_CLOCK_HZ * 1000 / PLATFORM_CLOCK_HZ;
}

const char *level_name(int level) { return level == PLATFORM_GPIO_FLOAT ? "float" : level != 0 ? "1" : "0"; }

// ---- Commands ----

using next_t = platform_control_next_t;

struct command_t {
    const char *name;
    const char *usage; // the arguments, as help shows them
    size_t min_args;
    size_t max_args;
    next_t (*run)(const words_t &w, const platform_control_out_t *out);
};

next_t run_help(const words_t &w, const platform_control_out_t *out);

next_t run_led(const words_t &w, const platform_control_out_t *out) {
    if (w.count == 2) {
        if (strcmp(w.word[1], "clear") != 0) {
            reply(out, "error usage: led [clear]");
            return next_t::CARRY_ON;
        }
        platform_status_led_history_clear();
        reply(out, "ok");
        return next_t::CARRY_ON;
    }
    platform_led_change_t changes[PLATFORM_STATUS_LED_HISTORY];
    size_t n = platform_status_led_history(changes, PLATFORM_STATUS_LED_HISTORY);
    for (size_t i = 0; i < n; i++) {
        reply(out, "%llu 0x%06x", static_cast<unsigned long long>(ticks_to_ms(changes[i].ticks)),
              unsigned(changes[i].lit ? PLATFORM_STATUS_LED_RGB : 0));
    }
    reply(out, "ok");
    return next_t::CARRY_ON;
}

next_t run_pin(const words_t &w, const platform_control_out_t *out) {
    const device *port;
    gpio_pin_t pin;
    if (!parse_pin(w.word[1], &port, &pin)) {
        reply(out, "error no pin %s", quote(w.word[1]).text);
        return next_t::CARRY_ON;
    }
    gpio_flags_t flags = platform_gpio_flags(port, pin);
    const char *dir = (flags & GPIO_OUTPUT) ? "output" : (flags & GPIO_INPUT) ? "input" : "none";
    const char *pull = (flags & GPIO_PULL_UP) ? "up" : (flags & GPIO_PULL_DOWN) ? "down" : "none";
    const char *mode = (flags & GPIO_OPEN_DRAIN) == GPIO_OPEN_DRAIN ? "open-drain" : "push-pull";
    reply(out, "level=%s dir=%s pull=%s mode=%s outside=%s flags=0x%08x", level_name(platform_gpio_level(port, pin)),
          dir, pull, mode, level_name(platform_gpio_outside(port, pin)), unsigned(flags));
    reply(out, "ok");
    return next_t::CARRY_ON;
}

next_t run_drive(const words_t &w, const platform_control_out_t *out) {
    const device *port;
    gpio_pin_t pin;
    if (!parse_pin(w.word[1], &port, &pin)) {
        reply(out, "error no pin %s", quote(w.word[1]).text);
        return next_t::CARRY_ON;
    }
    const char *level = w.word[2];
    if (strcmp(level, "0") == 0 || strcmp(level, "1") == 0) {
        platform_gpio_drive(port, pin, level[0] - '0');
    } else if (strcmp(level, "float") == 0) {
        platform_gpio_drive(port, pin, PLATFORM_GPIO_FLOAT);
    } else {
        reply(out, "error usage: drive PIN 0|1|float");
        return next_t::CARRY_ON;
    }
    reply(out, "ok");
    return next_t::CARRY_ON;
}

// The push-button switch joins P1_02 to ground while pressed.
constexpr gpio_pin_t SWITCH_PIN = 2; // of platform_gpio_port1

next_t press_or_release(const words_t &w, const platform_control_out_t *out, bool press) {
    const char *button = w.word[1];
    if (strcmp(button, "switch") == 0) {
        platform_gpio_drive(&platform_gpio_port1, SWITCH_PIN, press ? 0 : PLATFORM_GPIO_FLOAT);
    } else if (strcmp(button, "boot") == 0) {
        platform_set_boot_button(press);
    } else if (strcmp(button, "reset") == 0) {
        // The chip restarts at the press (the server answers); letting go changes nothing more.
        if (press) {
            return next_t::RESET;
        }
    } else {
        reply(out, "error no button %s (switch, boot, reset)", quote(button).text);
        return next_t::CARRY_ON;
    }
    reply(out, "ok");
    return next_t::CARRY_ON;
}

next_t run_press(const words_t &w, const platform_control_out_t *out) { return press_or_release(w, out, true); }

next_t run_release(const words_t &w, const platform_control_out_t *out) { return press_or_release(w, out, false); }

next_t run_clock(const words_t &, const platform_control_out_t *out) {
    platform_ticks_t ticks = platform_clock_ticks();
    reply(out, "ms=%llu ticks=%llu mode=%s", static_cast<unsigned long long>(ticks_to_ms(ticks)),
          static_cast<unsigned long long>(ticks), platform_clock_is_virtual() ? "virtual" : "real");
    reply(out, "ok");
    return next_t::CARRY_ON;
}

next_t run_virtual(const words_t &w, const platform_control_out_t *out) {
    if (strcmp(w.word[1], "on") != 0 && strcmp(w.word[1], "off") != 0) {
        reply(out, "error usage: virtual on|off");
        return next_t::CARRY_ON;
    }
    platform_clock_set_virtual(strcmp(w.word[1], "on") == 0);
    reply(out, "ok");
    return next_t::CARRY_ON;
}

next_t run_advance(const words_t &w, const platform_control_out_t *out) {
    uint64_t ms;
    if (!parse_ms(w.word[1], &ms)) {
        reply(out, "error usage: advance MS (a whole number up to %llu)",
              static_cast<unsigned long long>(PLATFORM_CONTROL_ADVANCE_MAX_MS));
        return next_t::CARRY_ON;
    }
    if (!platform_clock_is_virtual()) {
        reply(out, "error the clock is not virtual (virtual on)");
        return next_t::CARRY_ON;
    }
    // Rounded up, so that an edge due at the last millisecond is reached.
    platform_clock_advance((ms * PLATFORM_CLOCK_HZ + 999) / 1000);
    reply(out, "ok");
    return next_t::CARRY_ON;
}

next_t run_reset(const words_t &, const platform_control_out_t *) { return next_t::RESET; }

const command_t COMMANDS[] = {
    {"help", "", 0, 0, run_help},
    {"led", "[clear]", 0, 1, run_led},
    {"pin", "PIN", 1, 1, run_pin},
    {"drive", "PIN 0|1|float", 2, 2, run_drive},
    {"press", "switch|boot|reset", 1, 1, run_press},
    {"release", "switch|boot|reset", 1, 1, run_release},
    {"clock", "", 0, 0, run_clock},
    {"virtual", "on|off", 1, 1, run_virtual},
    {"advance", "MS", 1, 1, run_advance},
    {"reset", "", 0, 0, run_reset},
};

next_t run_help(const words_t &, const platform_control_out_t *out) {
    for (const command_t &c : COMMANDS) {
        reply(out, "%s%s%s", c.name, c.usage[0] != '\0' ? " " : "", c.usage);
    }
    reply(out, "ok");
    return next_t::CARRY_ON;
}

next_t run_line(char *line, const platform_control_out_t *out) {
    words_t w;
    if (!split(line, &w)) {
        reply(out, "error too many words");
        return next_t::CARRY_ON;
    }
    if (w.count == 0) {
        reply(out, "ok"); // every line is answered, so a client can always count on one reply
        return next_t::CARRY_ON;
    }
    for (const command_t &c : COMMANDS) {
        if (strcmp(w.word[0], c.name) != 0) {
            continue;
        }
        size_t args = w.count - 1;
        if (args < c.min_args || args > c.max_args) {
            reply(out, "error usage: %s%s%s", c.name, c.usage[0] != '\0' ? " " : "", c.usage);
            return next_t::CARRY_ON;
        }
        return c.run(w, out);
    }
    reply(out, "error unknown command %s (help lists them)", quote(w.word[0]).text);
    return next_t::CARRY_ON;
}

// ---- The server: socket, clients and its thread ----

// A few tools at once (a test, a person's shell); more are turned away.
constexpr size_t MAX_CLIENTS = 4;
// How long a reply may wait for a client that does not read before the client is dropped.
constexpr int WRITE_PATIENCE_MS = 5000;
constexpr size_t READ_CHUNK = 512;
// The thread's frames are small, except for the LED history copied for a reply.
constexpr size_t SERVER_STACK_SIZE = 256 * 1024;

struct client_t {
    int fd;
    bool failed; // a write failed: dropped once the current bytes are done
    platform_control_session_t session;
};

struct server_t {
    platform_thread_t thread;
    int listen_fd;
    int stop_pipe[2]; // a byte written here ends the thread
    client_t clients[MAX_CLIENTS];
    bool running;
    char socket_path[sizeof(sockaddr_un::sun_path)];
};

server_t server = {{}, -1, {-1, -1}, {}, false, {}};
std::atomic<bool> stopping;
thread_local bool on_server_thread = false;

void close_fd(int *fd) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

void client_write(void *ctx, const char *text, size_t len) {
    client_t *c = static_cast<client_t *>(ctx);
    while (len > 0 && !c->failed) {
        ssize_t n = send(c->fd, text, len, MSG_NOSIGNAL | MSG_DONTWAIT); // a vanished client must not end the board
        if (n > 0) {
            text += n;
            len -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        pollfd p = {c->fd, POLLOUT, 0};
        if (n < 0 && errno == EAGAIN && poll(&p, 1, WRITE_PATIENCE_MS) > 0 && (p.revents & POLLOUT) != 0) {
            continue;
        }
        c->failed = true;
    }
}

void drop_client(client_t *c) {
    close_fd(&c->fd);
    c->failed = false;
}

// Resets the board for a client that asked. The socket goes first, so that a client that
// reconnects on the answer reaches the restarted board, never the old one; then the board
// restarts (this thread's shutdown hook knows not to wait for itself).
[[noreturn]] void reset_board(client_t *c) {
    printk("control: reset\n");
    close_fd(&server.listen_fd);
    (void)unlink(server.socket_path);
    static constexpr char OK[] = "ok\n";
    client_write(c, OK, sizeof(OK) - 1);
    platform_reboot();
}

void serve_client(client_t *c) {
    uint8_t buf[READ_CHUNK];
    ssize_t n = recv(c->fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    if (n <= 0) {
        drop_client(c); // an unfinished line goes with it
        return;
    }
    platform_control_out_t out = {c, client_write};
    if (platform_control_feed(&c->session, buf, size_t(n), &out) == next_t::RESET) {
        reset_board(c);
    }
    if (c->failed) {
        drop_client(c);
    }
}

void accept_client() {
    int fd = accept4(server.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    for (client_t &c : server.clients) {
        if (c.fd < 0) {
            c.fd = fd;
            c.failed = false;
            platform_control_session_init(&c.session);
            return;
        }
    }
    static constexpr char TOO_MANY[] = "error too many clients\n";
    client_t turned_away = {fd, false, {}};
    client_write(&turned_away, TOO_MANY, sizeof(TOO_MANY) - 1);
    close(fd);
}

void server_thread_main(void *) {
    on_server_thread = true;
    while (!stopping.load()) {
        pollfd fds[2 + MAX_CLIENTS];
        fds[0] = {server.listen_fd, POLLIN, 0};
        fds[1] = {server.stop_pipe[0], POLLIN, 0};
        for (size_t i = 0; i < MAX_CLIENTS; i++) {
            fds[2 + i] = {server.clients[i].fd, POLLIN, 0}; // a negative fd (no client) is ignored
        }
        int n = poll(fds, 2 + MAX_CLIENTS, -1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || (fds[1].revents & POLLIN) != 0) {
            break;
        }
        for (size_t i = 0; i < MAX_CLIENTS; i++) {
            if (fds[2 + i].revents != 0 && server.clients[i].fd >= 0) {
                serve_client(&server.clients[i]);
            }
        }
        if ((fds[0].revents & POLLIN) != 0) {
            accept_client();
        }
    }
}

} // namespace

// ---- The parser ----

void platform_control_session_init(platform_control_session_t *session) {
    session->len = 0;
    session->overlong = false;
}

platform_control_next_t platform_control_feed(platform_control_session_t *session, const uint8_t *data, size_t len,
                                              const platform_control_out_t *out) {
    for (size_t i = 0; i < len; i++) {
        char c = char(data[i]);
        if (c != '\n') {
            if (session->len < sizeof(session->line) - 1) {
                session->line[session->len++] = c;
            } else {
                session->overlong = true;
            }
            continue;
        }
        bool overlong = session->overlong;
        size_t n = session->len;
        session->len = 0;
        session->overlong = false;
        if (overlong) {
            reply(out, "error line too long (at most %zu bytes)", sizeof(session->line) - 1);
            continue;
        }
        if (n > 0 && session->line[n - 1] == '\r') {
            n--;
        }
        session->line[n] = '\0';
        // A NUL inside the line ends it early: what follows is not part of any word.
        if (run_line(session->line, out) == next_t::RESET) {
            return next_t::RESET;
        }
    }
    return next_t::CARRY_ON;
}

// ---- The server ----

bool platform_control_start() {
    if (server.running) {
        return true;
    }
    for (client_t &c : server.clients) {
        c.fd = -1;
    }
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (snprintf(server.socket_path, sizeof(server.socket_path), "%s/%s", platform_state_dir(),
                 PLATFORM_CONTROL_SOCKET_NAME) >= int(sizeof(server.socket_path))) {
        printk("control: state directory path too long for a socket\n");
        return false;
    }
    memcpy(addr.sun_path, server.socket_path, sizeof(addr.sun_path));
    server.listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server.listen_fd < 0) {
        printk("control: no socket: %s\n", strerror(errno));
        return false;
    }
    (void)unlink(server.socket_path); // left behind by an earlier run of the board
    if (bind(server.listen_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
        listen(server.listen_fd, int(MAX_CLIENTS)) != 0 || pipe2(server.stop_pipe, O_CLOEXEC) != 0) {
        printk("control: cannot listen on %s: %s\n", server.socket_path, strerror(errno));
        close_fd(&server.listen_fd);
        return false;
    }
    stopping.store(false);
    if (!platform_thread_create(&server.thread, "control", server_thread_main, nullptr, nullptr, SERVER_STACK_SIZE)) {
        close_fd(&server.listen_fd);
        close_fd(&server.stop_pipe[0]);
        close_fd(&server.stop_pipe[1]);
        (void)unlink(server.socket_path);
        return false;
    }
    server.running = true;
    (void)platform_at_shutdown(platform_control_stop);
    printk("control: serving %s\n", server.socket_path);
    return true;
}

void platform_control_stop() {
    if (!server.running) {
        return;
    }
    server.running = false;
    if (!on_server_thread) {
        stopping.store(true);
        uint8_t byte = 1;
        (void)!write(server.stop_pipe[1], &byte, 1);
        platform_thread_join(&server.thread);
        close_fd(&server.stop_pipe[0]);
        close_fd(&server.stop_pipe[1]);
        for (client_t &c : server.clients) {
            close_fd(&c.fd);
        }
    }
    // On the server's own thread (a reset it serves) the process image is replaced next,
    // which closes every descriptor.
    close_fd(&server.listen_fd);
    (void)unlink(server.socket_path);
}

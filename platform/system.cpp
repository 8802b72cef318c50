// The board as a host process: arguments, state directory, shutdown hooks, reset by re-executing.

#include "platform/system.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/flash.h"
#include "platform/kernel.h"
#include "platform/log.h"

namespace {

// The saved word crosses the re-execution in the environment, which the new image reads
// once at start and removes, so a fresh start of the board (a power cycle) never sees it.
constexpr const char *SAVED_WORD_ENV = "TESSRA_SAVED_WORD";

// Room for the console, the drive and a few simulated devices.
constexpr size_t MAX_SHUTDOWN_HOOKS = 8;

// Long enough for any path a user passes with --state.
constexpr size_t STATE_DIR_MAX = 4096;

char **process_argv;
std::atomic<uint32_t> saved_word{0};
std::atomic<bool> boot_button{false};
char state_dir[STATE_DIR_MAX];

platform_shutdown_hook_t shutdown_hooks[MAX_SHUTDOWN_HOOKS];
std::atomic<size_t> shutdown_hook_count{0};
std::atomic<bool> shut_down{false};

// The signal a host tool sends for the flash counters; taken by a thread of its own, so no
// firmware thread ever runs a handler.
constexpr int STATS_SIGNAL = SIGUSR1;
constexpr size_t STATS_THREAD_STACK_SIZE = 64 * 1024;
platform_thread_t stats_thread;
std::atomic<bool> stats_started{false};

void stats_thread_main(void *) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, STATS_SIGNAL);
    for (;;) {
        int sig;
        if (sigwait(&set, &sig) == 0) {
            (void)platform_flash_write_stats();
        }
    }
}

void write_stats_at_shutdown() { (void)platform_flash_write_stats(); }

} // namespace

void platform_process_init(int argc, char **argv) {
    process_argv = argc > 0 ? argv : nullptr;
    const char *text = getenv(SAVED_WORD_ENV);
    if (text != nullptr) {
        char *end;
        unsigned long word = strtoul(text, &end, 16);
        if (*text != '\0' && *end == '\0') {
            saved_word.store(uint32_t(word));
        }
        unsetenv(SAVED_WORD_ENV);
    }
    if (stats_started.exchange(true)) {
        return;
    }
    // Blocked before any other thread starts, so every thread inherits the mask. The first
    // hook runs last at shutdown, once the drive's server has synced its last client.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, STATS_SIGNAL);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (!platform_thread_create(&stats_thread, "flash-stats", stats_thread_main, nullptr, nullptr,
                                STATS_THREAD_STACK_SIZE) ||
        !platform_at_shutdown(write_stats_at_shutdown)) {
        printk("platform: the flash counters cannot be asked for\n");
    }
}

void platform_set_state_dir(const char *path) {
    strncpy(state_dir, path, sizeof(state_dir) - 1);
    state_dir[sizeof(state_dir) - 1] = '\0';
}

const char *platform_state_dir() { return state_dir; }

bool platform_at_shutdown(platform_shutdown_hook_t hook) {
    size_t i = shutdown_hook_count.load();
    if (i == MAX_SHUTDOWN_HOOKS) {
        return false;
    }
    shutdown_hooks[i] = hook;
    shutdown_hook_count.store(i + 1);
    return true;
}

void platform_shutdown() {
    if (shut_down.exchange(true)) {
        return;
    }
    // Newest first, as later parts may rely on earlier ones.
    for (size_t i = shutdown_hook_count.load(); i > 0; i--) {
        shutdown_hooks[i - 1]();
    }
}

void platform_reboot() {
    printk("platform: reset\n");
    platform_shutdown();
    if (process_argv != nullptr) {
        char text[9]; // eight hex digits and the terminator
        snprintf(text, sizeof(text), "%08x", unsigned(saved_word.load()));
        setenv(SAVED_WORD_ENV, text, 1);
        execv("/proc/self/exe", process_argv);
        printk("platform: cannot restart the firmware: %s\n", strerror(errno));
    }
    _exit(1);
}

uint32_t platform_saved_word() { return saved_word.load(); }

void platform_set_saved_word(uint32_t word) { saved_word.store(word); }

bool platform_boot_button_pressed() { return boot_button.load(); }

void platform_set_boot_button(bool pressed) { boot_button.store(pressed); }

// The board program's process entry: options, the state directory, the log, the firmware thread.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "platform/console.h"
#include "platform/control.h"
#include "platform/kernel.h"
#include "platform/log.h"
#include "platform/run.h"
#include "platform/system.h"
#include "platform/usb_msc.h"

namespace {

constexpr const char *DEFAULT_STATE_DIR = "./tessra-board";
constexpr const char *LOG_FILE_NAME = "platform.log";
// Room for a state directory path and the names of the files inside it.
constexpr size_t PATH_BUFFER_SIZE = 4096;

void usage(const char *program) {
    fprintf(stderr,
            "usage: %s [--state DIR] [--console stdio|pty] [--drive-tcp PORT]\n"
            "       %s run [options] FILE.py [ARGS...]   (run --help for the options)\n"
            "  --state DIR   keep the board's flash, log and sockets in DIR (default %s/)\n"
            "  --console stdio|pty   the console on this terminal (the default), or on a\n"
            "                pseudo-terminal whose path is written to DIR/console.pty\n"
            "  --drive-tcp PORT   serve the USB drive over NBD on 127.0.0.1:PORT as well\n"
            "  --virtual-time   start with the clock stopped; it moves only when told to\n"
            "                through DIR/control.sock (for tests)\n",
            program, program, DEFAULT_STATE_DIR);
}

// mkdir -p: each missing component in turn.
bool make_directories(const char *path) {
    char buf[PATH_BUFFER_SIZE];
    size_t len = strlen(path);
    if (len == 0 || len >= sizeof(buf)) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(buf, path, len + 1);
    for (size_t i = 1; i <= len; i++) {
        if (buf[i] != '/' && buf[i] != '\0') {
            continue;
        }
        char saved = buf[i];
        buf[i] = '\0';
        if (mkdir(buf, 0755) != 0 && errno != EEXIST) {
            return false;
        }
        buf[i] = saved;
    }
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void firmware_thread_main(void *) {
    // Under virtual time the board's processor is infinitely fast. The control socket opens
    // only then, so that no advance of the clock can come before the firmware is in step;
    // the board runs without it, as it would without a test rig (the log says why).
    platform_clock_keep_in_step();
    (void)platform_control_start();
    tessra_main();
}

} // namespace

int main(int argc, char **argv) {
    // `tessra run FILE.py`: one script in a fresh VM, no board state.
    if (argc >= 2 && strcmp(argv[1], "run") == 0) {
        return platform_run_main(argc - 1, argv + 1);
    }
    const char *state = DEFAULT_STATE_DIR;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--state") == 0 && i + 1 < argc) {
            state = argv[++i];
        } else if (strncmp(argv[i], "--state=", 8) == 0) {
            state = argv[i] + 8;
        } else if (strcmp(argv[i], "--console") == 0 && i + 1 < argc) {
            const char *kind = argv[++i];
            if (strcmp(kind, "pty") == 0) {
                platform_console_set_kind(platform_console_kind_t::PTY);
            } else if (strcmp(kind, "stdio") == 0) {
                platform_console_set_kind(platform_console_kind_t::STDIO);
            } else {
                fprintf(stderr, "%s: bad console '%s' (stdio or pty)\n", argv[0], kind);
                return 2;
            }
        } else if (strcmp(argv[i], "--drive-tcp") == 0 && i + 1 < argc) {
            char *end = nullptr;
            long port = strtol(argv[++i], &end, 10);
            if (*end != '\0' || port <= 0 || port > 65535) {
                fprintf(stderr, "%s: bad port '%s'\n", argv[0], argv[i]);
                return 2;
            }
            platform_usb_msc_set_tcp_port(uint16_t(port));
        } else if (strcmp(argv[i], "--virtual-time") == 0) {
            platform_clock_set_virtual(true); // before anything reads the clock: time starts at 0
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(argv[0]);
            return 0;
        } else {
            fprintf(stderr, "%s: unknown argument '%s'\n", argv[0], argv[i]);
            usage(argv[0]);
            return 2;
        }
    }

    platform_process_init(argc, argv);
    if (!make_directories(state)) {
        fprintf(stderr, "%s: cannot create the state directory %s: %s\n", argv[0], state, strerror(errno));
        return 1;
    }
    platform_set_state_dir(state);
    char log_path[PATH_BUFFER_SIZE];
    if (snprintf(log_path, sizeof(log_path), "%s/%s", state, LOG_FILE_NAME) >= int(sizeof(log_path)) ||
        !platform_log_open(log_path)) {
        fprintf(stderr, "%s: cannot open the log in %s\n", argv[0], state);
        return 1;
    }
    printk("platform: board starting, state in %s\n", state);

    if (!platform_console_start()) {
        fprintf(stderr, "%s: cannot start the console\n", argv[0]);
        return 1;
    }
    platform_thread_t firmware;
    if (!platform_thread_create(&firmware, "firmware", firmware_thread_main, nullptr, nullptr,
                                PLATFORM_FIRMWARE_STACK_SIZE)) {
        platform_shutdown();
        fprintf(stderr, "%s: cannot start the firmware thread\n", argv[0]);
        return 1;
    }
    platform_thread_join(&firmware);
    printk("platform: firmware ended\n");
    platform_shutdown();
    platform_log_close();
    return 0;
}

// The run tool (`tessra run`): options, the host directory as the VM's root, output, Ctrl-C, the VM thread.
//
// One script runs in one VM set up as a run of the board sets it up: the board's C stack on a
// thread of its own, the first heap area and the frame stack taken from the port heap, the
// C-stack limit with the board's reserve. Nothing of the supervisor runs. The script's output
// goes to standard output exactly as the script wrote it (no CR is added before LF, as the
// console would), so a run compares byte for byte with another Python; tracebacks and other
// error text go to standard error with the console's CR LF line ends turned into LF.
// Standard input is the console's input (input(), sys.stdin).

#include "platform/run.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/disk_image.h"
#include "platform/kernel.h"
#include "platform/log.h"
#include "port/supervisor/port.h"
#include "py/builtinimport.h"
#include "py/gc.h"
#include "py/modio.h"
#include "py/persistentcode.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "shared/runtime/interrupt_char.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/serial.h"

namespace {

// Exit statuses of the tool itself.
constexpr int EXIT_UNCAUGHT = 1;
constexpr int EXIT_USAGE = 2;
// What a shell reports for a process ended by SIGINT; used when a second Ctrl-C finds the VM
// still not at a check point.
constexpr int EXIT_SECOND_INTERRUPT = 128 + SIGINT;
// Only the low 8 bits of an exit status reach the parent.
constexpr int EXIT_STATUS_MASK = 0xff;
// Standard output is written in blocks of this size (and at each line end on a terminal).
constexpr size_t STDOUT_BUFFER_SIZE = 4096;
// Largest size the options accept: the host gives the VM at most this much.
constexpr unsigned long long MAX_OPTION_SIZE = 1ull << 30;
// The interrupt thread only waits for signals.
constexpr size_t INTERRUPT_THREAD_STACK_SIZE = 64 * 1024;

struct run_options_t {
    size_t heap_size = ZO_DEFAULT_HEAP_START_SIZE;
    size_t pystack_size = ZO_DEFAULT_PYSTACK_SIZE;
    size_t port_heap_size = ZO_PORT_HEAP_SIZE;
    bool writable = false;
    bool compile_only = false;
    bool stats = false;
    const char *drive = nullptr; // a FAT image mounted as "/" instead of the directory
    const char *script = nullptr; // as given
    const char *code = nullptr;   // -c: program text instead of a script file
    int n_args = 0;               // the script's own arguments
    char **args = nullptr;
};

run_options_t options;
std::atomic<bool> run_active{false};
std::atomic<bool> vm_running{false};

// The host directory standing for "/", without a trailing slash ("" for the host's root).
char root_dir[PATH_MAX];
// The script's path inside the VM.
char vm_script_path[PATH_MAX];

int exit_status;

// ---- Output ----

struct out_stream_t {
    int fd;
    bool is_terminal;
    bool host_line_ends; // CR LF is written as LF
    bool pending_cr; // a CR held back in case an LF follows it
    size_t used;
    char buf[STDOUT_BUFFER_SIZE];
};

out_stream_t out_stdout{STDOUT_FILENO, false, false, false, 0, {}};
out_stream_t out_stderr{STDERR_FILENO, false, true, false, 0, {}};

void write_all(int fd, const char *data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return; // the reader went away: the rest is lost, as on a closed port
        }
        data += n;
        len -= size_t(n);
    }
}

void stream_flush(out_stream_t *s) {
    write_all(s->fd, s->buf, s->used);
    s->used = 0;
}

void stream_put(out_stream_t *s, char c) {
    if (s->used == sizeof(s->buf)) {
        stream_flush(s);
    }
    s->buf[s->used++] = c;
}

// With host line ends, CR LF becomes LF; a lone CR passes unchanged.
void stream_write(out_stream_t *s, const char *str, size_t len) {
    bool line_end = false;
    for (size_t i = 0; i < len; i++) {
        char c = str[i];
        if (!s->host_line_ends) {
            stream_put(s, c);
            line_end |= c == '\n';
            continue;
        }
        if (s->pending_cr) {
            s->pending_cr = false;
            if (c != '\n') {
                stream_put(s, '\r');
            }
        }
        if (c == '\r') {
            s->pending_cr = true;
            continue;
        }
        stream_put(s, c);
        line_end |= c == '\n';
    }
    if (line_end && s->is_terminal) {
        stream_flush(s);
    }
}

void stream_finish(out_stream_t *s) {
    if (s->pending_cr) {
        s->pending_cr = false;
        stream_put(s, '\r');
    }
    stream_flush(s);
}

// Error text goes straight out, after whatever output came before it.
void stderr_print_strn(void *, const char *str, size_t len) {
    stream_write(&out_stderr, str, len);
    stream_flush(&out_stdout);
    stream_flush(&out_stderr);
}

const zo_print_t stderr_print = {nullptr, stderr_print_strn};

// ---- The root directory ----

struct host_file_t {
    int fd;
};

int host_file_read(void *file, byte *buf, size_t len) {
    for (;;) {
        ssize_t n = read(static_cast<host_file_t *>(file)->fd, buf, len);
        if (n >= 0) {
            return int(n);
        }
        if (errno != EINTR) {
            return -ZO_EIO;
        }
    }
}

void host_file_close(void *file) {
    host_file_t *f = static_cast<host_file_t *>(file);
    close(f->fd);
    free(f);
}

const zo_reader_file_ops_t host_file_ops = {host_file_read, host_file_close};

// The host path of a VM path, confined to the root: a path that leaves it (through "..", a
// link) does not exist as far as the VM can tell.
bool host_path_of(const char *vm_path, char *out) {
    char joined[PATH_MAX];
    int n = snprintf(joined, sizeof(joined), "%s/%s", root_dir, vm_path[0] == '/' ? vm_path + 1 : vm_path);
    if (n < 0 || size_t(n) >= sizeof(joined) || realpath(joined, out) == nullptr) {
        return false;
    }
    size_t root_len = strlen(root_dir);
    return strncmp(out, root_dir, root_len) == 0 && (out[root_len] == '/' || out[root_len] == '\0');
}

// The reader's file hook until the virtual file system mounts the root.
void *host_file_open(qstr filename, const zo_reader_file_ops_t **ops) {
    char path[PATH_MAX];
    if (!host_path_of(qstr_str(filename), path)) {
        zo_raise_OSError(ZO_ENOENT);
    }
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        zo_raise_OSError(ZO_EISDIR);
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        zo_raise_OSError(errno == EACCES ? ZO_EACCES : ZO_ENOENT);
    }
    host_file_t *f = static_cast<host_file_t *>(malloc(sizeof(host_file_t)));
    if (f == nullptr) {
        close(fd);
        zo_raise_OSError(ZO_ENOMEM);
    }
    f->fd = fd;
    *ops = &host_file_ops;
    return f;
}

// The importer's view of the root: what a VM path names, confined like the files above.
zo_import_stat_t host_import_stat(const char *vm_path) {
    char path[PATH_MAX];
    struct stat st;
    if (!host_path_of(vm_path, path) || stat(path, &st) != 0) {
        return ZO_IMPORT_STAT_NO_EXIST;
    }
    if (S_ISDIR(st.st_mode)) {
        return ZO_IMPORT_STAT_DIR;
    }
    return S_ISREG(st.st_mode) ? ZO_IMPORT_STAT_FILE : ZO_IMPORT_STAT_NO_EXIST;
}

// ---- A disk image as the drive ----

// A blank image gets the board's drive size: 2 MiB of flash less its commit page.
constexpr uint32_t BLANK_DRIVE_BLOCKS = 3968;

zo_reader_file_open_fun_t drive_file_open;

// With a drive, the script itself still comes from the host; everything else from the drive.
void *drive_or_script_open(qstr filename, const zo_reader_file_ops_t **ops) {
    if (strcmp(qstr_str(filename), vm_script_path) == 0) {
        return host_file_open(filename, ops);
    }
    return drive_file_open(filename, ops);
}

void image_blockdev_init(fs_user_mount_t *vfs) {
    zo_vfs_blockdev_init_native(&vfs->blockdev, ZO_OBJ_FROM_PTR(vfs), disk_image_read_blocks,
                                disk_image_write_blocks, disk_image_ioctl);
}

// Mounts the image at "/" as the board mounts its drive (a blank one is made a fresh drive).
bool mount_drive() {
    if (!filesystem_init_with(image_blockdev_init, true, false)) {
        return false;
    }
    drive_file_open = zo_reader_file_open_hook;
    zo_reader_file_open_hook = drive_or_script_open;
    return true;
}

// ---- Ctrl-C ----

// SIGINT is blocked in every thread and taken here, so the VM thread never runs a handler.
void interrupt_thread_main(void *) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    for (;;) {
        int sig;
        if (sigwait(&set, &sig) != 0) {
            continue;
        }
        // The first interrupt is raised at the VM's next check; a second one while the first
        // is still waiting means the VM is stuck where it never checks.
        if (!vm_running.load() || zo_hal_is_interrupted()) {
            stream_finish(&out_stdout);
            _exit(EXIT_SECOND_INTERRUPT);
        }
        zo_sched_keyboard_interrupt();
    }
}

// ---- The VM ----

void add_sys_argv(const char *arg) {
    zo_obj_list_append(ZO_STATE_VM(zo_sys_argv_obj), zo_obj_new_str(arg, strlen(arg)));
}

void print_stats() {
    gc_info_t info;
    gc_info(&info);
    fprintf(stderr, "tessra-stats: heap_total=%u heap_used=%u heap_max_free_blocks=%u port_heap_used=%u\n",
            unsigned(info.total), unsigned(info.used), unsigned(info.max_free), unsigned(port_heap_get_used_size()));
}

// A compiled file (.zob) runs as the main module, as a source script would.
int run_compiled_file(const char *vm_path) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qstr file = qstr_from_str(vm_path);
        zo_compiled_module_t cm;
        cm.context = m_new<zo_module_context_t>(1);
        cm.context->module.base.type = &zo_type_module;
        cm.context->module.globals = zo_globals_get();
        cm.context->constants = zo_module_constants_t{};
        zo_raw_code_load_file(file, &cm);
        zo_store_global(ZO_QSTR___file__, ZO_OBJ_NEW_QSTR(file));
        zo_obj_t fun = zo_make_function_from_proto_fun(cm.rc, cm.context, nullptr);
        if (!options.compile_only) {
            zo_hal_set_interrupt_char(0x03); // Ctrl-C
            zo_call_function_0(fun);
            zo_hal_set_interrupt_char(-1);
            zo_handle_pending(true);
        }
        nlr_pop();
        return 0;
    }
    zo_hal_set_interrupt_char(-1);
    zo_handle_pending(false);
    zo_obj_t exc = ZO_OBJ_FROM_PTR(nlr.ret_val);
    if (zo_obj_exception_match(exc, ZO_OBJ_FROM_PTR(&zo_type_SystemExit))) {
        zo_obj_t value = zo_obj_exception_get_value(exc);
        if (value == zo_const_none) {
            return PYEXEC_EXIT_FORCED;
        }
        if (zo_obj_is_int(value)) {
            return PYEXEC_EXIT_FORCED | (int(zo_obj_int_get_truncated(value)) & EXIT_STATUS_MASK);
        }
        zo_obj_print_helper(&stderr_print, value, PRINT_STR);
        stderr_print_strn(nullptr, "\n", 1);
        return PYEXEC_EXIT_FORCED | 1;
    }
    zo_obj_print_exception(&stderr_print, exc);
    return PYEXEC_EXIT_EXCEPTION;
}

bool is_compiled_file(const char *path) {
    size_t len = strlen(path);
    return len > 4 && strcmp(path + len - 4, ".zob") == 0;
}

int exit_status_of(int code, const pyexec_result_t &result) {
    if (code == 0) {
        return 0;
    }
    if (code & PYEXEC_EXIT_FORCED) {
        return code & EXIT_STATUS_MASK;
    }
    (void)result;
    return EXIT_UNCAUGHT;
}

void vm_thread_main(void *) {
    (void)port_init();
    port_heap_init();

    zo_stack_ctrl_init();
    char *top = port_stack_get_top();
    char *limit = port_stack_get_limit();
    zo_stack_set_top(top);
    zo_stack_set_limit(size_t(top - limit) - ZO_CSTACK_RESERVE);

    void *pystack = port_malloc(options.pystack_size, false);
    void *heap = port_malloc(options.heap_size, false);
    if (pystack == nullptr || heap == nullptr) {
        fprintf(stderr, "tessra run: no room for a %u-byte heap and a %u-byte frame stack\n",
                unsigned(options.heap_size), unsigned(options.pystack_size));
        exit_status = EXIT_USAGE;
        return;
    }
    zo_pystack_init(pystack, static_cast<char *>(pystack) + options.pystack_size);
    gc_init(heap, static_cast<char *>(heap) + options.heap_size);

    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        stderr_print_strn(nullptr, "tessra run: the VM failed to start\n", 35);
        exit_status = EXIT_UNCAUGHT;
        gc_deinit();
        return;
    }
    zo_init();
    ZO_STATE_VM(vfs_readonly_root) = !options.writable;
    if (options.drive != nullptr && !mount_drive()) {
        nlr_pop();
        fprintf(stderr, "tessra run: '%s' holds no FAT volume and is not blank\n", options.drive);
        exit_status = EXIT_USAGE;
        zo_deinit();
        gc_deinit();
        return;
    }
    add_sys_argv(vm_script_path);
    for (int i = 0; i < options.n_args; i++) {
        add_sys_argv(options.args[i]);
    }
    nlr_pop();

    pyexec_error_print = &stderr_print;
    vm_running.store(true);
    pyexec_result_t result = {};
    unsigned flags = PYEXEC_FLAG_FROM_FILE | (options.compile_only ? unsigned(PYEXEC_FLAG_COMPILE_ONLY) : 0u);
    int code;
    if (options.code != nullptr) {
        vstr_t text;
        vstr_init_fixed_buf(&text, strlen(options.code) + 1, const_cast<char *>(options.code));
        text.len = text.alloc - 1;
        flags = (flags & ~unsigned(PYEXEC_FLAG_FROM_FILE)) | PYEXEC_FLAG_FROM_TEXT;
        code = parse_compile_execute(&text, ZO_PARSE_FILE_INPUT, flags, &result);
    } else if (is_compiled_file(vm_script_path)) {
        code = run_compiled_file(vm_script_path);
    } else {
        code = parse_compile_execute(vm_script_path, ZO_PARSE_FILE_INPUT, flags, &result);
    }
    vm_running.store(false);
    exit_status = exit_status_of(code, result);

    stream_finish(&out_stdout);
    if (options.stats) {
        print_stats();
    }
    zo_deinit();
    gc_deinit();
    port_free(heap);
    port_free(pystack);
}

// ---- Options ----

void usage() {
    fprintf(stderr,
            "usage: tessra run [options] FILE.py|FILE.zob [ARGS...]\n"
            "       tessra run [options] -c CODE [ARGS...]\n"
            "  --heap N        first GC heap area in bytes (default %u; K and M suffixes)\n"
            "  --pystack N     Python frame stack in bytes (default %u)\n"
            "  --port-heap N   port heap the heap grows from (default %u)\n"
            "  --write         let the script write to its directory (read-only otherwise)\n"
            "  --compile-only  parse and compile the file, do not run it\n"
            "  --stats         print heap figures to standard error at the end\n"
            "  --drive IMAGE   mount the FAT image IMAGE (made blank when missing) as / instead\n"
            "  -c CODE         run the program text CODE (the current directory is /)\n",
            unsigned(ZO_DEFAULT_HEAP_START_SIZE), unsigned(ZO_DEFAULT_PYSTACK_SIZE), unsigned(ZO_PORT_HEAP_SIZE));
}

// A size with an optional K or M suffix, at least min and at most MAX_OPTION_SIZE.
bool parse_size(const char *text, size_t min, size_t *out) {
    char *end;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno != 0 || end == text || text[0] == '-') {
        return false;
    }
    if (*end == 'K' || *end == 'k') {
        v *= 1024;
        end++;
    } else if (*end == 'M' || *end == 'm') {
        v *= 1024 * 1024;
        end++;
    }
    if (*end != '\0' || v < min || v > MAX_OPTION_SIZE) {
        return false;
    }
    *out = size_t(v);
    return true;
}

// Returns -1 when the options are good, else the exit status.
int parse_options(int argc, char **argv) {
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        const char *opt = argv[i];
        size_t *size_target = nullptr;
        size_t size_min = 0;
        if (strcmp(opt, "--heap") == 0) {
            size_target = &options.heap_size;
            size_min = ZO_DEFAULT_HEAP_START_SIZE; // the board's sizes are the smallest
        } else if (strcmp(opt, "--pystack") == 0) {
            size_target = &options.pystack_size;
            size_min = ZO_DEFAULT_PYSTACK_SIZE;
        } else if (strcmp(opt, "--port-heap") == 0) {
            size_target = &options.port_heap_size;
            size_min = ZO_PORT_HEAP_SIZE;
        } else if (strcmp(opt, "--write") == 0) {
            options.writable = true;
        } else if (strcmp(opt, "--compile-only") == 0) {
            options.compile_only = true;
        } else if (strcmp(opt, "--stats") == 0) {
            options.stats = true;
        } else if (strcmp(opt, "--drive") == 0) {
            if (i + 1 >= argc) {
                fprintf(stderr, "tessra run: --drive needs an image file\n");
                return EXIT_USAGE;
            }
            options.drive = argv[++i];
        } else if (strcmp(opt, "-c") == 0) {
            if (i + 1 >= argc) {
                fprintf(stderr, "tessra run: -c needs the program text\n");
                return EXIT_USAGE;
            }
            options.code = argv[++i];
            i++;
            break; // what follows are the program's own arguments
        } else if (strcmp(opt, "--help") == 0 || strcmp(opt, "-h") == 0) {
            usage();
            return 0;
        } else if (strcmp(opt, "--") == 0) {
            i++;
            break;
        } else {
            fprintf(stderr, "tessra run: unknown option '%s'\n", opt);
            usage();
            return EXIT_USAGE;
        }
        if (size_target != nullptr) {
            if (i + 1 >= argc || !parse_size(argv[i + 1], size_min, size_target)) {
                fprintf(stderr, "tessra run: %s needs a size of at least %u bytes\n", opt, unsigned(size_min));
                return EXIT_USAGE;
            }
            i++;
        }
    }
    if (options.code != nullptr) {
        options.n_args = argc - i;
        options.args = argv + i;
        return -1;
    }
    if (i >= argc) {
        usage();
        return EXIT_USAGE;
    }
    options.script = argv[i];
    options.n_args = argc - i - 1;
    options.args = argv + i + 1;
    return -1;
}

// The script's directory becomes "/" and the script "/NAME"; with -c the current directory
// is "/" and sys.argv[0] is "-c", as CPython has it.
bool set_up_root() {
    if (options.code != nullptr) {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof(cwd)) == nullptr) {
            fprintf(stderr, "tessra run: no current directory: %s\n", strerror(errno));
            return false;
        }
        snprintf(root_dir, sizeof(root_dir), "%s", strcmp(cwd, "/") == 0 ? "" : cwd);
        snprintf(vm_script_path, sizeof(vm_script_path), "-c");
        return true;
    }
    char script[PATH_MAX];
    if (realpath(options.script, script) == nullptr) {
        fprintf(stderr, "tessra run: cannot open '%s': %s\n", options.script, strerror(errno));
        return false;
    }
    char *slash = strrchr(script, '/');
    *slash = '\0';
    snprintf(root_dir, sizeof(root_dir), "%s", script);
    snprintf(vm_script_path, sizeof(vm_script_path), "/%s", slash + 1);
    return true;
}

} // namespace

namespace {

// Standard input as the console's receive side, so that input() and sys.stdin read it, typed
// as on a terminal: a line feed arrives as the Enter key's CR. Readers poll for a byte in a
// loop, so the poll waits briefly rather than spinning. The end of the input ends a last line
// that has no line end, then reads as Ctrl-D for good, the console's end-of-input key:
// input() raises EOFError and sys.stdin.read() returns.
constexpr int STDIN_POLL_MS = 1;
constexpr int ENTER_KEY = '\r';
constexpr int END_OF_INPUT_KEY = 0x04;
int stdin_read_ahead = -1; // the byte rx_available found, until read
bool stdin_ended;
bool stdin_mid_line; // bytes came after the last line end

uint32_t stdin_rx_available() {
    if (stdin_read_ahead >= 0 || stdin_ended) {
        return 1;
    }
    pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, STDIN_POLL_MS) <= 0) {
        return 0;
    }
    uint8_t c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) {
        stdin_mid_line = c != '\n';
        stdin_read_ahead = c == '\n' ? ENTER_KEY : c;
        return 1;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        stdin_ended = true;
        if (stdin_mid_line) {
            stdin_mid_line = false;
            stdin_read_ahead = ENTER_KEY;
        }
        return 1;
    }
    return 0;
}

int stdin_read() {
    if (stdin_rx_available() == 0) {
        return -1;
    }
    if (stdin_read_ahead < 0) {
        return END_OF_INPUT_KEY;
    }
    int c = stdin_read_ahead;
    stdin_read_ahead = -1;
    return c;
}

size_t stdin_port_write(const char *, size_t len) { return len; } // output takes the host output path
bool stdin_port_connected() { return true; }

const serial_port_t stdin_port = {stdin_port_write, stdin_rx_available, stdin_read, stdin_port_connected};

// The console's output during a run: standard output byte for byte, errors to standard error.
void run_host_output(int fd, const char *str, size_t len) {
    if (fd == 2) {
        stderr_print_strn(nullptr, str, len);
        return;
    }
    stream_write(&out_stdout, str, len);
}

} // namespace

bool platform_run_active() { return run_active.load(); }

bool platform_run_host_path(const char *vm_path, char *out) { return host_path_of(vm_path, out); }

int platform_run_main(int argc, char **argv) {
    int status = parse_options(argc, argv);
    if (status >= 0) {
        return status;
    }
    if (!set_up_root()) {
        return EXIT_USAGE;
    }
    if (options.drive != nullptr && !disk_image_open(options.drive, BLANK_DRIVE_BLOCKS)) {
        fprintf(stderr, "tessra run: cannot open the drive image '%s'\n", options.drive);
        return EXIT_USAGE;
    }
    // Diagnostic lines of the port are not the script's output.
    if (!platform_log_open("/dev/null")) {
        fprintf(stderr, "tessra run: cannot silence the platform log\n");
    }
    if (options.port_heap_size > ZO_PORT_HEAP_SIZE && !port_heap_set_region_size(options.port_heap_size)) {
        fprintf(stderr, "tessra run: no room for a %u-byte port heap\n", unsigned(options.port_heap_size));
        return EXIT_USAGE;
    }
    out_stdout.is_terminal = isatty(STDOUT_FILENO);
    out_stderr.is_terminal = isatty(STDERR_FILENO);
    zo_reader_file_open_hook = host_file_open;
    zo_import_stat_hook = host_import_stat;
    zo_io_open_hook = platform_run_open;
    run_active.store(true);
    serial_set_host_output(run_host_output);
    serial_set_console(&stdin_port);

    // Blocked before any thread starts, so every thread inherits the mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    platform_thread_t interrupt_thread;
    if (!platform_thread_create(&interrupt_thread, "run-sigint", interrupt_thread_main, nullptr, nullptr,
                                INTERRUPT_THREAD_STACK_SIZE)) {
        fprintf(stderr, "tessra run: cannot start the interrupt thread\n");
        return EXIT_USAGE;
    }
    platform_thread_t vm_thread;
    if (!platform_thread_create(&vm_thread, "firmware", vm_thread_main, nullptr, nullptr,
                                PLATFORM_FIRMWARE_STACK_SIZE)) {
        fprintf(stderr, "tessra run: cannot start the VM thread\n");
        return EXIT_USAGE;
    }
    platform_thread_join(&vm_thread);
    stream_finish(&out_stdout);
    stream_finish(&out_stderr);
    platform_log_close();
    disk_image_close();
    // The interrupt thread waits in sigwait for good: end the process without joining it.
    return exit_status;
}

// Host tool for the power-cut sweep: a board reduced to its drive that makes a used drive,
// records a host computer's writes, replays them or runs a Python program with power lost at
// a chosen flash operation, and checks what a later start-up finds.
//
//   power-cut-tool STATE_DIR [--no-ram-cache] COMMAND ARGS...
//     prepare             a fresh drive, then the edits on stdin, one a line:
//                           mkdir PATH | write PATH HOSTFILE | rm PATH
//     pad-journal FREE    fill the commit journal with torn records until FREE slots are left
//     serve LOG           serve the drive over NBD as the board does ("ready SOCKET" once
//                         serving) and log every host write and sync to LOG, until stdin ends
//     host LOG [CUT]      start up, then replay LOG through the disk driver
//     python FILE [CUT]   start up with the drive Python's, run the program FILE (a host file)
//                         as the run cycle runs code.py, then flush as the run cycle does
//     image               start up and write the volume to STATE_DIR/volume.img
//     check               image, then use the drive for a while; start up again and write
//                         STATE_DIR/after.img
//   --no-ram-cache keeps the block device in scratch-page mode, as when the port heap cannot
//   spare a page. CUT is --cut after|during external|internal N: power is lost after (or
//   half-way through) the Nth flash operation of that chip, counted from the end of start-up.
//
// With --then-check after CUT, the sequence runs in a process of its own and check follows
// once power is lost; "sequence status S" gives the sequence's exit status.
//
// Without CUT, host and python print "ops CHIP N..." for each chip: the operation numbers,
// counted the same way, of every program and erase, the ones a power cut can tell apart.
// Every command prints "violations N" (programs over programmed cells) at its end. Exit
// status 0, 1 on a failure (explained on stderr), 86 when power was cut.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "extmod/vfs_fat.h"
#include "platform/flash.h"
#include "platform/kernel.h"
#include "platform/log.h"
#include "platform/system.h"
#include "platform/usb_msc.h"
#include "port/supervisor/port.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/usb/usb_disk.h"

// Every program and erase of the block device and its journal passes through these two; the
// link wraps them (see CMakeLists.txt) so that the tool can note which operations change a chip.
// The names are the i386 build's mangled ones.
int real_area_write(const platform_flash_area_t *area, uint32_t offset, const void *src, size_t len) asm(
    "__real__Z25platform_flash_area_writePK21platform_flash_area_tjPKvj");
int real_area_erase(const platform_flash_area_t *area, uint32_t offset, size_t len) asm(
    "__real__Z25platform_flash_area_erasePK21platform_flash_area_tjj");
int wrapped_area_write(const platform_flash_area_t *area, uint32_t offset, const void *src, size_t len) asm(
    "__wrap__Z25platform_flash_area_writePK21platform_flash_area_tjPKvj");
int wrapped_area_erase(const platform_flash_area_t *area, uint32_t offset, size_t len) asm(
    "__wrap__Z25platform_flash_area_erasePK21platform_flash_area_tjj");

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr uint32_t SECTOR = 512;
// Commits made when the drive is used after a start-up: more than half the journal's 64
// records, so that the journal wraps whatever a cut left in it.
constexpr int USES_AFTER_START_UP = 40;
constexpr const char USE_FILE[] = "/after power returned.txt";

std::string state_dir;

// ---- Which operations change a chip ----

struct chip_t {
    const char *name;
    platform_flash_device_t *dev;
    uint32_t base; // the chip's operation count when the sequence began
    std::vector<uint32_t> changes;
};
chip_t chips[] = {{"external", &platform_flash_external, 0, {}}, {"internal", &platform_flash_internal, 0, {}}};
bool recording;

void note_change(const platform_flash_area_t *area) {
    if (!recording) {
        return;
    }
    for (chip_t &c : chips) {
        if (c.dev == area->device) {
            c.changes.push_back(platform_flash_op_count(c.dev) - c.base);
        }
    }
}

void start_recording() {
    for (chip_t &c : chips) {
        c.base = platform_flash_op_count(c.dev);
        c.changes.clear();
    }
    recording = true;
}

void print_changes() {
    recording = false;
    for (chip_t &c : chips) {
        printf("ops %s", c.name);
        for (uint32_t n : c.changes) {
            printf(" %u", unsigned(n));
        }
        printf("\n");
    }
}

uint32_t earlier_violations; // counted before the chips were last reopened

uint32_t violations() {
    return earlier_violations + platform_flash_strict_violations(&platform_flash_external) +
           platform_flash_strict_violations(&platform_flash_internal);
}

// ---- Start-up ----

// What the board does with its drive at start-up: the block device (which completes an
// interrupted commit) and the mount, formatting only a blank drive.
bool start_up() {
    supervisor_flash_init();
    if (!filesystem_init(true, false)) {
        fprintf(stderr, "start-up found no drive\n");
        return false;
    }
    return true;
}

// Power off and on again within the process: the chips are reopened, nothing is remembered.
bool restart() {
    earlier_violations = violations();
    port_internal_flash_forget();
    platform_flash_close_all();
    return start_up();
}

FATFS *volume() { return &filesystem_vellox()->fatfs; }

bool fail(const char *what, FRESULT res) {
    fprintf(stderr, "%s: FRESULT %d\n", what, int(res));
    return false;
}

bool write_file(const char *path, const std::string &data) {
    FIL fp;
    FRESULT res = f_open(volume(), &fp, path, FA_WRITE | FA_CREATE_ALWAYS);
    if (res != FR_OK) {
        return fail(path, res);
    }
    UINT n = 0;
    res = data.empty() ? FR_OK : f_write(&fp, data.data(), UINT(data.size()), &n);
    FRESULT closed = f_close(&fp);
    if (res != FR_OK || closed != FR_OK || n != data.size()) {
        return fail(path, res != FR_OK ? res : closed);
    }
    return true;
}

bool read_host_file(const char *path, std::string *out) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        perror(path);
        return false;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        out->append(buf, n);
    }
    fclose(f);
    return true;
}

// ---- Commands ----

bool prepare() {
    if (!start_up()) {
        return false;
    }
    char line[1024];
    while (fgets(line, sizeof(line), stdin) != nullptr) {
        line[strcspn(line, "\n")] = '\0';
        char *arg = strchr(line, ' ');
        if (arg == nullptr) {
            fprintf(stderr, "bad edit: %s\n", line);
            return false;
        }
        *arg++ = '\0';
        FRESULT res = FR_OK;
        if (strcmp(line, "mkdir") == 0) {
            res = f_mkdir(volume(), arg);
        } else if (strcmp(line, "rm") == 0) {
            res = f_unlink(volume(), arg);
        } else if (strcmp(line, "write") == 0) {
            char *host = strrchr(arg, ' '); // the drive's path may hold spaces, the host's not
            std::string data;
            if (host == nullptr) {
                fprintf(stderr, "write needs a host file\n");
                return false;
            }
            *host++ = '\0';
            if (!read_host_file(host, &data) || !write_file(arg, data)) {
                return false;
            }
        } else {
            fprintf(stderr, "unknown edit: %s\n", line);
            return false;
        }
        if (res != FR_OK) {
            return fail(arg, res);
        }
        supervisor_flash_flush(); // each edit committed, as the periodic flush would
    }
    filesystem_flush();
    return true;
}

bool pad_journal(uint32_t free_slots) {
    supervisor_flash_init(); // completes any commit the journal holds before it is padded
    const platform_flash_area_t *journal;
    if (platform_flash_area_open(PLATFORM_FLASH_AREA_JOURNAL, &journal) != 0) {
        fprintf(stderr, "no journal\n");
        return false;
    }
    // Records are 64 bytes; an all-zero slot is neither erased nor valid, as a torn record.
    constexpr uint32_t RECORD = 64;
    uint8_t slot[RECORD];
    const uint8_t zero[RECORD] = {};
    uint32_t slots = journal->size / RECORD;
    uint32_t used = 0;
    for (uint32_t at = 0; at < slots; at++) {
        if (platform_flash_area_read(journal, at * RECORD, slot, RECORD) != 0) {
            return false;
        }
        bool erased = true;
        for (uint8_t b : slot) {
            erased = erased && b == 0xFF;
        }
        if (erased && slots - at <= free_slots) {
            break;
        }
        if (erased && platform_flash_area_write(journal, at * RECORD, zero, RECORD) != 0) {
            return false;
        }
        used = at + 1;
    }
    printf("journal slots used %u of %u\n", unsigned(used), unsigned(slots));
    return true;
}

// ---- The host's writes ----

// The log: for each write 'W', the first sector and the count (little-endian 32-bit words),
// then the sectors; for each sync 'S'.
FILE *host_log;

int log_init(disk_info *) { return usb_disk()->ops->init(usb_disk()); }
int log_status(disk_info *) { return usb_disk()->ops->status(usb_disk()); }
int log_read(disk_info *, uint8_t *buf, uint32_t start, uint32_t count) {
    return usb_disk()->ops->read(usb_disk(), buf, start, count);
}
int log_write(disk_info *, const uint8_t *buf, uint32_t start, uint32_t count) {
    uint32_t head[2] = {start, count};
    fputc('W', host_log);
    fwrite(head, sizeof(head), 1, host_log);
    fwrite(buf, SECTOR, count, host_log);
    return usb_disk()->ops->write(usb_disk(), buf, start, count);
}
int log_ioctl(disk_info *, uint8_t cmd, void *buff) {
    if (cmd == DISK_IOCTL_CTRL_SYNC) {
        fputc('S', host_log);
        fflush(host_log);
    }
    return usb_disk()->ops->ioctl(usb_disk(), cmd, buff);
}

constexpr disk_operations log_ops = {log_init, log_status, log_read, log_write, log_ioctl};
disk_info log_disk = {"POWERCUT-LOG", &log_ops, nullptr};

void give_drive_to_host() {
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
}

bool serve(const char *log_path) {
    host_log = fopen(log_path, "wb");
    if (host_log == nullptr || !start_up()) {
        return false;
    }
    give_drive_to_host();
    if (disk_access_register(&log_disk) != 0 || !platform_usb_msc_start(log_disk.name)) {
        fprintf(stderr, "cannot serve the drive\n");
        return false;
    }
    printf("ready %s/%s\n", state_dir.c_str(), USB_MSC_SOCKET_NAME);
    fflush(stdout);
    char line[64];
    while (fgets(line, sizeof(line), stdin) != nullptr) {
    }
    platform_usb_msc_stop(); // syncs a client still connected
    fclose(host_log);
    filesystem_flush();
    return true;
}

bool replay_host(const std::string &log) {
    disk_info *disk = usb_disk();
    if (disk->ops->status(disk) != DISK_STATUS_OK) {
        fprintf(stderr, "the drive is not the host's\n");
        return false;
    }
    size_t at = 0;
    while (at < log.size()) {
        char kind = log[at++];
        if (kind == 'S') {
            if (disk->ops->ioctl(disk, DISK_IOCTL_CTRL_SYNC, nullptr) != 0) {
                fprintf(stderr, "sync failed\n");
                return false;
            }
            continue;
        }
        uint32_t head[2];
        if (kind != 'W' || log.size() - at < sizeof(head)) {
            fprintf(stderr, "bad log\n");
            return false;
        }
        memcpy(head, log.data() + at, sizeof(head));
        at += sizeof(head);
        if ((log.size() - at) / SECTOR < head[1]) {
            fprintf(stderr, "bad log\n");
            return false;
        }
        if (disk->ops->write(disk, reinterpret_cast<const uint8_t *>(log.data() + at), head[0], head[1]) != 0) {
            fprintf(stderr, "write of sector %u failed\n", unsigned(head[0]));
            return false;
        }
        at += size_t(head[1]) * SECTOR;
    }
    return true;
}

// ---- Python ----

void print_to_stderr(void *, const char *str, size_t len) { fwrite(str, 1, len, stderr); }
const zo_print_t stderr_printer = {nullptr, print_to_stderr};

// One run as the run cycle makes it: a fresh VM in the board's memory sizes, the drive
// flushed and its cache released at the end.
bool run_python(const std::string &code) {
    zo_stack_ctrl_init();
    char *top = port_stack_get_top();
    zo_stack_set_top(top);
    zo_stack_set_limit(size_t(top - port_stack_get_limit()) - ZO_CSTACK_RESERVE);
    void *pystack = port_malloc(ZO_DEFAULT_PYSTACK_SIZE, false);
    void *heap = port_malloc(ZO_DEFAULT_HEAP_START_SIZE, false);
    if (pystack == nullptr || heap == nullptr) {
        fprintf(stderr, "no room for the VM\n");
        return false;
    }
    zo_pystack_init(pystack, static_cast<char *>(pystack) + ZO_DEFAULT_PYSTACK_SIZE);
    gc_init(heap, static_cast<char *>(heap) + ZO_DEFAULT_HEAP_START_SIZE);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        fprintf(stderr, "the VM failed to start\n");
        return false;
    }
    zo_init();
    filesystem_setup_vm();
    nlr_pop();
    pyexec_error_print = &stderr_printer;
    vstr_t text;
    vstr_init_fixed_buf(&text, code.size() + 1, const_cast<char *>(code.c_str()));
    text.len = code.size();
    int result = parse_compile_execute(&text, ZO_PARSE_FILE_INPUT, PYEXEC_FLAG_FROM_TEXT, nullptr);
    filesystem_flush();
    filesystem_unmount_heap_volumes();
    zo_deinit();
    gc_deinit();
    port_free(heap);
    port_free(pystack);
    return result == 0;
}

// ---- Checking ----

// Right after a start-up the block device caches nothing, so the volume is the chip's first
// blocks as they stand (the drive's block 1 is the chip's block 0); read whole, they cost
// one read instead of one for each block.
bool save_volume(const char *name) {
    std::string path = state_dir + "/" + name;
    std::vector<uint8_t> blocks(size_t(supervisor_flash_get_block_count()) * SECTOR);
    if (supervisor_flash_is_dirty() || blocks.empty() ||
        platform_flash_read(&platform_flash_external, 0, blocks.data(), blocks.size()) != 0) {
        fprintf(stderr, "cannot read the volume\n");
        return false;
    }
    FILE *out = fopen(path.c_str(), "wb");
    bool ok = out != nullptr && fwrite(blocks.data(), blocks.size(), 1, out) == 1;
    if (out == nullptr || fclose(out) != 0 || !ok) {
        perror(path.c_str());
        return false;
    }
    return true;
}

// After a start-up the user goes on using the drive: a program rewrites a file and each
// change is committed. The last version must be there after the next start-up.
bool use_drive() {
    char text[32];
    for (int i = 0; i < USES_AFTER_START_UP; i++) {
        snprintf(text, sizeof(text), "use %d\n", i);
        if (!write_file(USE_FILE, text)) {
            return false;
        }
        supervisor_flash_flush();
        if (supervisor_flash_is_dirty()) {
            fprintf(stderr, "commit %d after start-up failed\n", i);
            return false;
        }
    }
    if (!restart()) {
        return false;
    }
    FIL fp;
    char got[32] = {};
    UINT n = 0;
    FRESULT res = f_open(volume(), &fp, USE_FILE, FA_READ);
    if (res == FR_OK) {
        res = f_read(&fp, got, sizeof(got) - 1, &n);
        f_close(&fp);
    }
    if (res != FR_OK || strcmp(got, text) != 0) {
        fprintf(stderr, "the drive lost a write made after start-up (read \"%s\")\n", got);
        return false;
    }
    return true;
}

bool check() {
    bool mounted = start_up();
    if (!save_volume("volume.img") || !mounted) {
        return false;
    }
    return use_drive() && save_volume("after.img");
}

// ---- The command line ----

struct command_t {
    int argc;
    char **argv;
    bool ram_cache;
    int status;
};

bool parse_cut(int argc, char **argv, int first) {
    if (argc == first) {
        return true;
    }
    if (argc != first + 4 || strcmp(argv[first], "--cut") != 0) {
        return false;
    }
    platform_flash_fault_t fault = strcmp(argv[first + 1], "after") == 0    ? platform_flash_fault_t::CUT_AFTER
                                   : strcmp(argv[first + 1], "during") == 0 ? platform_flash_fault_t::CUT_DURING
                                                                            : platform_flash_fault_t::NONE;
    platform_flash_device_t *dev = strcmp(argv[first + 2], "external") == 0   ? &platform_flash_external
                                   : strcmp(argv[first + 2], "internal") == 0 ? &platform_flash_internal
                                                                              : nullptr;
    long n = strtol(argv[first + 3], nullptr, 10);
    if (fault == platform_flash_fault_t::NONE || dev == nullptr || n < 1) {
        return false;
    }
    platform_flash_set_fault(dev, fault, uint32_t(n));
    return true;
}

// Runs a sequence after start-up: recorded when no cut is asked for.
template <typename Sequence>
int run_sequence(command_t *cmd, Sequence sequence) {
    if (!start_up()) {
        return EXIT_FAILED;
    }
    bool cut = cmd->argc > 4;
    if (!parse_cut(cmd->argc, cmd->argv, 4)) {
        return EXIT_USAGE;
    }
    if (!cut) {
        start_recording();
    }
    if (!sequence()) {
        return EXIT_FAILED;
    }
    if (!cut) {
        print_changes();
    }
    return 0;
}

int dispatch(command_t *cmd) {
    const char *name = cmd->argv[2];
    char **args = cmd->argv + 3;
    int nargs = cmd->argc - 3;
    if (strcmp(name, "prepare") == 0) {
        return prepare() ? 0 : EXIT_FAILED;
    }
    if (strcmp(name, "pad-journal") == 0 && nargs == 1) {
        return pad_journal(uint32_t(strtoul(args[0], nullptr, 10))) ? 0 : EXIT_FAILED;
    }
    if (strcmp(name, "serve") == 0 && nargs == 1) {
        return serve(args[0]) ? 0 : EXIT_FAILED;
    }
    if (strcmp(name, "image") == 0) {
        return start_up() && save_volume("volume.img") ? 0 : EXIT_FAILED;
    }
    if (strcmp(name, "check") == 0) {
        return check() ? 0 : EXIT_FAILED;
    }
    if ((strcmp(name, "host") == 0 || strcmp(name, "python") == 0) && nargs >= 1) {
        std::string input;
        if (!read_host_file(args[0], &input)) {
            return EXIT_FAILED;
        }
        if (name[0] == 'h') {
            return run_sequence(cmd, [&] {
                give_drive_to_host();
                return replay_host(input);
            });
        }
        return run_sequence(cmd, [&] {
            // As storage.remount("/", readonly=False) in boot.py leaves it.
            filesystem_set_internal_concurrent_write_protection(true);
            filesystem_set_internal_writable_by_usb(false);
            return run_python(input);
        });
    }
    return EXIT_USAGE;
}

void firmware_thread(void *arg) {
    command_t *cmd = static_cast<command_t *>(arg);
    port_heap_init();
    port_internal_flash_use_ram_cache(cmd->ram_cache);
    cmd->status = dispatch(cmd);
    printf("violations %u\n", unsigned(violations()));
}

int run_firmware(command_t *cmd) {
    platform_thread_t thread;
    if (!platform_thread_create(&thread, "firmware", firmware_thread, cmd, nullptr, PLATFORM_FIRMWARE_STACK_SIZE)) {
        fprintf(stderr, "cannot start the firmware thread\n");
        return EXIT_FAILED;
    }
    platform_thread_join(&thread);
    if (cmd->status == EXIT_USAGE) {
        fprintf(stderr, "usage: see the head of power_cut_tool.cpp\n");
    }
    return cmd->status;
}

// The sequence runs in a child that the power cut ends; the check then starts from nothing
// but the chips, as the board does after power returns, without a second program start.
int run_then_check(command_t *cmd) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return EXIT_FAILED;
    }
    if (pid == 0) {
        int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, STDOUT_FILENO); // the check's report is the parent's
        }
        int status = run_firmware(cmd);
        fflush(stdout);
        _exit(status);
    }
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) != pid) {
        perror("waitpid");
        return EXIT_FAILED;
    }
    printf("sequence status %d\n", WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus));
    char check_name[] = "check";
    char *check_argv[] = {cmd->argv[0], cmd->argv[1], check_name, nullptr};
    command_t check_cmd = {3, check_argv, true, EXIT_FAILED};
    return run_firmware(&check_cmd);
}

} // namespace

int wrapped_area_write(const platform_flash_area_t *area, uint32_t offset, const void *src, size_t len) {
    int err = real_area_write(area, offset, src, len);
    note_change(area);
    return err;
}

int wrapped_area_erase(const platform_flash_area_t *area, uint32_t offset, size_t len) {
    int err = real_area_erase(area, offset, len);
    note_change(area);
    return err;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s STATE_DIR COMMAND ARGS...\n", argv[0]);
        return EXIT_USAGE;
    }
    state_dir = argv[1];
    platform_set_state_dir(argv[1]);
    std::string log = state_dir + "/platform.log";
    if (!platform_log_open(log.c_str())) {
        return EXIT_FAILED;
    }
    command_t cmd = {argc, argv, true, EXIT_FAILED};
    if (argc > 3 && strcmp(argv[2], "--no-ram-cache") == 0) {
        cmd.ram_cache = false;
        memmove(argv + 2, argv + 3, sizeof(char *) * size_t(argc - 2)); // argv[argc] is null
        cmd.argc--;
    }
    bool then_check = cmd.argc > 3 && strcmp(argv[cmd.argc - 1], "--then-check") == 0;
    if (then_check) {
        argv[--cmd.argc] = nullptr;
    }
    int status = then_check ? run_then_check(&cmd) : run_firmware(&cmd);
    platform_log_close();
    return status;
}

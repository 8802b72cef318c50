// The run cycle: start-up, boot.py once, then the main script, its report, the blinking wait and the REPL, each in a fresh VM.

#include <cstring>

#include "extmod/vfs.h"
#include "lib/fat/fat.h"
#include "platform/system.h"
#include "port/supervisor/port.h"
#include "py/builtinimport.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "shared-module/os/__init__.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/run_cycle.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/usb/usb_disk.h"

// Hooks of other subsystems, used when they are linked.
extern void common_hal_mcu_processor_get_uid(uint8_t *raw_id) __attribute__((weak));
extern void reset_all_pins() __attribute__((weak));
extern void reset_displays() __attribute__((weak));
extern void common_hal_displayio_auto_primary_display() __attribute__((weak));
extern uint32_t maybe_refresh_epaperdisplay() __attribute__((weak));
extern void usb_init() __attribute__((weak));
extern void usb_set_defaults() __attribute__((weak));
extern void usb_setup_with_vm() __attribute__((weak));

// Lives in the port heap, so a choice made by one script outlasts its VM. run_code_py releases it
// with port_free once the outcome of a run matches none of its option bits; null means the default
// file names apply.
supervisor_next_code_info_t *next_code_configuration;
// Null when there is no traceback to show. The text sits in the port heap because the exception it
// describes goes away with the VM heap; cleanup_after_vm frees and replaces it.
char *prev_traceback_string;
uint8_t rgb_status_brightness = 255;

namespace {

constexpr char BOARD_ID[] = "vellox_nrf52840";
constexpr char LINE_CLEAR[] = "\x1b[2K\x1b[0G";
constexpr size_t UID_LENGTH = 8;
// The boot text is compared with the file through a buffer one byte longer than the text,
// so a longer file shows up as a longer read.
constexpr uint32_t BOOT_OUT_REWRITE_DELAY_MS = 1000; // lets a host settle before the drive changes
constexpr size_t BOOT_OUTPUT_RESERVE = 512;
// Used for the Python stack when the setting is absent, not positive, ignored in safe mode or too
// large to allocate; the heap default below follows the same rule.
constexpr size_t DEFAULT_PYSTACK_SIZE = 2048;
constexpr size_t DEFAULT_HEAP_SIZE = 8192;

// The blink pattern: blinks flashes of 100 ms in 400 ms slots, then 5 s dark.
constexpr uint32_t BLINK_SLOT_MS = 400;
constexpr uint32_t BLINK_ON_MS = 100;
constexpr uint32_t BLINK_PAUSE_MS = 5000;

const char *const BOOT_FILES[] = {"boot.py", "boot.txt"};
// Array order is priority: with both code.py and main.py on the drive, code.py runs and main.py is
// not looked at.
const char *const MAIN_FILES[] = {"code.txt", "code.py", "main.py", "main.txt"};
// Tried after MAIN_FILES has no match, to catch an editor that appended a second extension;
// run_code_py prints a warning when one of these ran.
const char *const DOUBLED_MAIN_FILES[] = {"code.txt.py", "code.py.txt", "code.txt.txt", "code.py.py",
                                          "main.txt.py", "main.py.txt", "main.txt.txt", "main.py.py"};
const char *const REPL_FILES[] = {"repl.py"};

// Outlives the VM: the return code picks the blink pattern and the next step after cleanup. The
// exception member points into the VM heap, so it is set to null after cleanup_after_vm.
pyexec_result_t _exec_result;
const char *_current_executing_filename;
volatile bool _vm_is_running;
void *_heap;
void *_pystack;
// The unscaled colour last asked for, not what the LED shows: it keeps its value through
// status_led_deinit so that status_led_init can bring it back.
uint32_t current_status_color;
bool status_led_initing;

void line_clear() { serial_write(LINE_CLEAR); }

// A printer straight to the console destinations (not captured into the boot text).
void serial_print_strn(void *, const char *str, size_t len) { serial_write_substring(str, uint32_t(len)); }

// ---- One VM ----

// A block of the size a setting asks for (not in safe mode), else of the default size.
void *allocate_memory(safe_mode_t safe_mode, const char *key, size_t default_size, size_t *size) {
    *size = default_size;
    zo_int_t value = 0;
    // A setting is ignored in safe mode, so a value that stops the VM from starting can still be
    // corrected from there. Zero and negative values count as unset, which also keeps the cast to
    // size_t from producing a huge size.
    if (safe_mode == SAFE_MODE_NONE && settings_get_int(key, &value) == SETTINGS_OK && value > 0) {
        *size = size_t(value);
    }
    void *block = port_malloc(*size, false);
    // A setting too large for the port heap falls back to the default: a heap setting of 100000
    // that cannot be met gives 8192, and *size is changed with it because the caller computes the
    // block's end from it. With the default already tried, the same request is not repeated.
    if (block == nullptr && *size != default_size) {
        *size = default_size;
        block = port_malloc(*size, false);
    }
    if (block == nullptr) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    return block;
}

void start_zo(safe_mode_t safe_mode) {
    zo_stack_ctrl_init();
    char *top = port_stack_get_top();
    char *limit = port_stack_get_limit();
    zo_stack_set_top(top);
    // The limit is the stack's full extent less a reserve, so the interpreter reports a stack
    // overflow while there is still room to handle it.
    zo_stack_set_limit(size_t(top - limit) - ZO_CSTACK_RESERVE);
    filesystem_flush();
    readline_init0();

    size_t size;
    // Both blocks come from the port heap and are owned by _pystack and _heap until
    // cleanup_after_vm frees them. They must be in place before zo_init, which builds the
    // interpreter state on top.
    _pystack = allocate_memory(safe_mode, "VELLOX_PYSTACK_SIZE", DEFAULT_PYSTACK_SIZE, &size);
    zo_pystack_init(_pystack, static_cast<char *>(_pystack) + size);
    _heap = allocate_memory(safe_mode, "VELLOX_HEAP_START_SIZE", DEFAULT_HEAP_SIZE, &size);
    gc_init(_heap, static_cast<char *>(_heap) + size);

    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        // The interpreter state itself did not fit: there is no VM to run anything in.
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    zo_init();
    filesystem_setup_vm();
    zo_obj_t path = ZO_STATE_VM(sys_mutable)[ZO_SYS_MUTABLE_PATH];
    // Emptied before filling, so the result is exactly these three entries. Imports search them in
    // order: a module in "/" hides one of the same name in "/lib".
    zo_obj_list_set_len(path, 0);
    zo_obj_list_append(path, ZO_OBJ_NEW_QSTR(ZO_QSTR_));
    zo_obj_list_append(path, ZO_OBJ_NEW_QSTR(ZO_QSTR__slash_));
    zo_obj_list_append(path, ZO_OBJ_NEW_QSTR(ZO_QSTR__slash_lib));
    zo_obj_list_set_len(ZO_STATE_VM(zo_sys_argv_obj), 0);
    if (filesystem_present()) {
        common_hal_os_chdir("/");
    }
    nlr_pop();
    // Set last, so vm_is_running() stays false until the interpreter state and the file system are
    // ready.
    _vm_is_running = true;
}

void count_bytes(void *data, const char *, size_t len) {
    size_t *count = static_cast<size_t *>(data);
    *count = zo_size_add(*count, len);
}

struct text_sink_t {
    char *buf;
    size_t len;
    // Text bytes the buffer may take. It excludes the terminating NUL, for which the owner keeps
    // one more byte.
    size_t alloc;
};

void append_bytes(void *data, const char *str, size_t len) {
    text_sink_t *sink = static_cast<text_sink_t *>(data);
    // len never exceeds alloc, so the subtraction cannot wrap; once the buffer is full, n is 0 and
    // further text is dropped.
    size_t room = sink->alloc - sink->len;
    size_t n = len < room ? len : room;
    memcpy(sink->buf + sink->len, str, n);
    sink->len += n;
}

// Keeps the exception's traceback text in the port heap, sized by a counting pass. Printing
// may run user code, which need not print the same twice: the second pass is cut to the
// size counted, and neither pass raises, so the block is never lost.
void keep_traceback(zo_obj_t exception) {
    size_t count = 0;
    zo_print_t counter = {&count, count_bytes};
    pyexec_print_exception(&counter, exception);
    // One byte more than counted, for the NUL. With 120 bytes counted the block has 121; if the
    // second pass prints 130, 120 are kept and the NUL lands at index 120.
    char *text = static_cast<char *>(port_malloc(zo_size_add(count, 1), false));
    // Without memory the traceback is simply not kept; the caller has already cleared the old one,
    // so no stale text is shown in its place.
    if (text == nullptr) {
        return;
    }
    text_sink_t sink = {text, 0, count};
    zo_print_t printer = {&sink, append_bytes};
    pyexec_print_exception(&printer, exception);
    text[sink.len] = '\0';
    prev_traceback_string = text;
}

void stop_zo() {
    _vm_is_running = false;
    filesystem_unmount_heap_volumes();
}

void cleanup_after_vm(zo_obj_t exception) {
    reset_port_early();
    // Three cases: the sentinel, passed after the REPL, leaves the last script's traceback alone;
    // null (no exception) or a reload request clears it; any other exception replaces it. This has
    // to come before gc_deinit, while the exception object still exists.
    if (exception != ZO_OBJ_SENTINEL) {
        port_free(prev_traceback_string);
        prev_traceback_string = nullptr;
        if (exception != ZO_OBJ_NULL && exception != ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_reload_exception))) {
            nlr_buf_t nlr;
            if (nlr_push(&nlr) == 0) { // printing a broken exception must not end the cycle
                keep_traceback(exception);
                nlr_pop();
            }
        }
    }
    if (reset_displays != nullptr) {
        reset_displays();
    }
    reset_port();
    filesystem_flush();
    stop_zo();
    background_callback_reset();
    qstr_reset();
    // The collector is shut down before the memory it manages is returned to the port heap.
    // Clearing both pointers keeps a later reader from using the freed blocks.
    gc_deinit();
    port_free(_heap);
    port_free(_pystack);
    _heap = nullptr;
    _pystack = nullptr;
    if (reset_all_pins != nullptr) {
        reset_all_pins();
    }
}

// ---- Running files ----

bool maybe_run_list(const char *const *filenames, size_t count) {
    // Cleared even when no file is found, so a missing script counts as a normal end with code 0
    // and an earlier run's error is not reported again.
    _exec_result.return_code = 0;
    _exec_result.exception = ZO_OBJ_NULL;
    _exec_result.exception_line = 0;
    const char *found = nullptr;
    for (size_t i = 0; i < count && found == nullptr; i++) {
        // A directory with a matching name does not count; the search moves on to the next name.
        if (zo_vfs_import_stat(filenames[i]) == ZO_IMPORT_STAT_FILE) {
            found = filenames[i];
        }
    }
    // Set before the status bar update so that the bar shows the script's name, and cleared after
    // the run for the same reason.
    _current_executing_filename = found;
    if (found == nullptr) {
        return false;
    }
    line_clear();
    // Through the captured path, so that boot_out.txt names the script it holds the output of.
    zo_hal_stdout_tx_str(found);
    zo_hal_stdout_tx_str(" output:\r\n");
    supervisor_status_bar_update();
    pyexec_file(found, &_exec_result);
    _current_executing_filename = nullptr;
    supervisor_status_bar_update();
    // Tells that a file was found and run, not that it succeeded; the outcome is in _exec_result.
    return true;
}

// Whether the boot text equals the bytes of /boot_out.txt.
bool boot_out_unchanged(fs_user_mount_t *vfs, const vstr_t *text) {
    // With a text of 100 bytes up to 101 are requested: a longer file gives 101 and a shorter one
    // fewer, so a count of exactly 100 proves equal length without asking for the file size.
    char *buf = static_cast<char *>(port_malloc(text->len + 1, false));
    if (buf == nullptr) {
        // Failing to allocate, open or read counts as changed, so in doubt the file is written
        // again.
        return false;
    }
    FIL file;
    bool same = false;
    if (f_open(&vfs->fatfs, &file, "/boot_out.txt", FA_READ) == FR_OK) {
        UINT got = 0;
        same = f_read(&file, buf, UINT(text->len + 1), &got) == FR_OK && got == text->len &&
               memcmp(buf, text->buf, text->len) == 0;
        f_close(&file);
    }
    port_free(buf);
    return same;
}

void write_boot_out(fs_user_mount_t *vfs, const vstr_t *text) {
    FIL file;
    if (f_open(&vfs->fatfs, &file, "/boot_out.txt", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return; // the board still runs; the file just stays as it was
    }
    UINT written = 0;
    (void)f_write(&file, text->buf, UINT(text->len), &written);
    // FatFs writes its cached data and the directory entry when the file is closed, so the close
    // precedes the flush of the file system.
    f_close(&file);
    filesystem_flush();
}

void print_boot_header() {
    zo_printf(&zo_plat_print, "%s\nBoard ID:%s\n", ZO_BUILD_IDENTIFICATION, BOARD_ID);
    // Zeroed because the identifier hook is weak: without it the line reads as sixteen zero
    // digits.
    uint8_t uid[UID_LENGTH] = {};
    if (common_hal_mcu_processor_get_uid != nullptr) {
        common_hal_mcu_processor_get_uid(uid);
    }
    zo_printf(&zo_plat_print, "UID:");
    for (uint8_t byte : uid) {
        zo_printf(&zo_plat_print, "%02X", byte);
    }
    zo_printf(&zo_plat_print, "\n");
    port_boot_info();
}

// The growable boot text; false when even its first block does not fit.
bool boot_text_init(vstr_t *text) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        // The caller then runs boot.py without capturing its output and leaves the existing
        // boot_out.txt untouched.
        return false;
    }
    vstr_init(text, BOOT_OUTPUT_RESERVE);
    nlr_pop();
    return true;
}

// A directory removed since it was chosen leaves the run at "/".
void chdir_quietly(const char *path) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        common_hal_os_chdir(path);
        nlr_pop();
    }
}

void run_boot_py(safe_mode_t safe_mode) {
    // The last start failed for lack of memory, and start_zo would ask for the same blocks and
    // reset again.
    if (safe_mode == SAFE_MODE_NO_HEAP) {
        return;
    }
    bool ok_to_run = filesystem_present() && safe_mode == SAFE_MODE_NONE && zo_vfs_mount_table() != nullptr;
    start_zo(safe_mode);
    // Defaults go in before the script runs, so that boot.py's own choices override them.
    if (usb_set_defaults != nullptr) {
        usb_set_defaults();
    }
    // When boot.py may not run, the VM is still started and cleaned up, but the boot text is
    // neither collected nor compared.
    if (ok_to_run) {
        supervisor_status_bar_suspend();
        vstr_t text;
        bool have_text = boot_text_init(&text);
        // From here console output is also gathered in text, header included. The pointer refers
        // to a local variable, so it must be null again before this block ends.
        boot_output = have_text ? &text : nullptr;
        fs_user_mount_t *vfs = filesystem_vellox();
        // Lifted for the whole block, so that both boot.py and write_boot_out can write the drive,
        // and restored at its end.
        filesystem_set_ignore_write_protection(vfs, true);
        print_boot_header();
        maybe_run_list(BOOT_FILES, ZO_ARRAY_SIZE(BOOT_FILES));
        boot_output = nullptr;
        supervisor_status_bar_resume();
        // An unchanged text skips both the delay and the write, so an ordinary start neither wears
        // the flash nor alters the drive under a host.
        if (have_text && !boot_out_unchanged(vfs, &text)) {
            zo_hal_delay_ms(BOOT_OUT_REWRITE_DELAY_MS);
            write_boot_out(vfs, &text);
        }
        filesystem_set_ignore_write_protection(vfs, false);
    }
    cleanup_after_vm(_exec_result.exception);
    _exec_result.exception = ZO_OBJ_NULL;
}

// ---- The wait after the main script ----

struct blink_t {
    uint32_t color;
    // Length of the flashing part: one 400 ms slot for each flash, so 800 ms for two.
    uint32_t blink_time;
    // Length of a whole round, flashes and pause: 5800 ms for two flashes.
    uint32_t total_time;
    uint32_t pattern_start;
    bool lit;
};

void led_off(blink_t *blink) {
    // Called on every dark pass of the wait, so the flag limits the LED writes to the moment the
    // light goes out. The colour is set to 0 first, or the next status_led_init would light the
    // old one again.
    if (blink->lit) {
        new_status_color(0);
        status_led_deinit();
        blink->lit = false;
    }
}

constexpr uint32_t NO_WAKE = UINT32_MAX;

// Moves the LED to where the pattern is now; returns the milliseconds to the next edge (0: none).
uint32_t blink_step(blink_t *blink) {
    uint32_t now = supervisor_ticks_ms32();
    // Unsigned subtraction gives the right elapsed time even when the millisecond counter wraps:
    // from 0xFFFFFF00 to 0x100 is 0x200, or 512 ms.
    uint32_t tick_diff = now - blink->pattern_start;
    if (tick_diff < blink->blink_time) {
        // For two flashes, 450 ms into the round is 50 ms into the second slot: lit, next edge in
        // 50 ms. At 620 ms the offset is 220: dark, next edge in 180 ms.
        uint32_t blink_diff = tick_diff % BLINK_SLOT_MS;
        if (blink_diff < BLINK_ON_MS) {
            if (!blink->lit) {
                status_led_init();
                new_status_color(blink->color);
                blink->lit = true;
            }
            return BLINK_ON_MS - blink_diff;
        }
        led_off(blink);
        return BLINK_SLOT_MS - blink_diff;
    }
    // At the very end the pattern starts over: waiting there for "later" would find no time
    // to sleep and spin until the clock ticks on (for ever under a stopped virtual clock).
    if (tick_diff >= blink->total_time) {
        blink->pattern_start = now;
        return 0;
    }
    led_off(blink);
    // The rest of the pause, equal to total_time less tick_diff: 1000 ms into a round of 5800
    // gives 4800. It is at least 1 here, so it cannot be mistaken for the 0 that means a restart.
    return blink->pattern_start + blink->total_time - now;
}

void print_press_any_key(safe_mode_t safe_mode) {
    line_clear();
    if (autoreload_is_enabled()) {
        serial_write_compressed(
            ZO_ERROR_TEXT("Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n"));
    } else {
        serial_write_compressed(ZO_ERROR_TEXT("Auto-reload is off.\r\n"));
    }
    if (safe_mode != SAFE_MODE_NONE) {
        serial_write_compressed(ZO_ERROR_TEXT("Running in safe mode! Not running saved code.\r\n"));
    }
    print_safe_mode_message(safe_mode);
    serial_write("\r\n");
    serial_write_compressed(ZO_ERROR_TEXT("Press any key to enter the REPL. Use CTRL-D to reload.\r\n"));
}

// Blinks and sleeps until a console byte or a reload ends the wait; *skip_repl says which.
void wait_for_key_or_reload(safe_mode_t safe_mode, blink_t *blink, bool *skip_repl, uint8_t *situation) {
    bool printed_press_any_key = false;
    // Starts non-zero so that the first pass without a pending reload tries a refresh. Once 0
    // comes back, the display is not asked again during this wait.
    uint32_t time_to_epaper_refresh = 1;
    for (;;) {
        background_callback_run_all();
        if (autoreload_ready()) {
            *situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
            // Consumes the request, so that the next run does not start with the same reload still
            // pending.
            autoreload_reset();
            *skip_repl = true;
            return;
        }
        bool connected = serial_connected();
        if (connected && serial_bytes_available() > 0 && !autoreload_pending()) {
            // The byte is used up here: the key that opens the REPL does not appear as its first
            // input. While a reload is pending no byte is read, so it stays available for the
            // script.
            char c = serial_read();
            // 0x04 is CTRL-D, which runs the code again instead of opening the REPL.
            if (c == 0x04) {
                supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
                *skip_repl = true;
            } else {
                *skip_repl = false;
            }
            return;
        }
        if (!connected) {
            // Forgotten on disconnect, so a console that connects later gets the message too.
            printed_press_any_key = false;
        } else if (!printed_press_any_key && !autoreload_pending()) {
            print_press_any_key(safe_mode);
            printed_press_any_key = true;
        }
        // Once a pass, not in a loop: a refresh that is not yet allowed cuts the sleep below instead.
        if (time_to_epaper_refresh != 0 && !autoreload_pending()) {
            time_to_epaper_refresh = maybe_refresh_epaperdisplay != nullptr ? maybe_refresh_epaperdisplay() : 0;
        }
        uint32_t wake = blink_step(blink);
        // The round has just restarted; another pass finds the first flash due and gets a real
        // time to sleep.
        if (wake == 0) {
            continue;
        }
        if (time_to_epaper_refresh != 0 && time_to_epaper_refresh < wake) {
            wake = time_to_epaper_refresh;
        }
        // Milliseconds to raw ticks, rounded up so the sleep never ends before the edge.
        port_interrupt_after_ticks(uint32_t((uint64_t(wake) * PORT_RAW_TICKS_PER_SECOND + 999) / 1000));
        // Another interrupt may end the sleep early. That is harmless, as the next pass works out
        // the pattern from the clock again.
        port_idle_until_interrupt();
    }
}

bool run_code_py(safe_mode_t safe_mode) {
    bool skip_repl = false;
    bool skip_wait = false;
    uint8_t next_code_options = 0;
    uint8_t situation = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;

    if (safe_mode == SAFE_MODE_NONE) {
        filesystem_flush();
    }
    // With a reload already pending the script is not started at all; control goes to the wait,
    // which ends as soon as autoreload_ready() agrees.
    if (safe_mode == SAFE_MODE_NONE && !autoreload_pending()) {
        start_zo(safe_mode);
        if (usb_setup_with_vm != nullptr) {
            usb_setup_with_vm();
        }
        bool found = false;
        if (next_code_configuration != nullptr) {
            // The bit protects a configuration for one run cycle. Clearing it before the script
            // starts means that afterwards a configuration still carrying it was set during this
            // run, and it is kept whatever the outcome.
            next_code_configuration->options &= ~SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
            // Copied because the script may replace the configuration while it runs; the reload
            // decision below belongs to the options this run started with.
            next_code_options = next_code_configuration->options;
            const char *name = next_code_configuration->filename;
            // An empty name carries options alone, and the default files are run.
            if (name[0] != '\0') {
                if (next_code_configuration->working_directory != nullptr) {
                    chdir_quietly(next_code_configuration->working_directory);
                }
                const char *one[] = {name};
                found = maybe_run_list(one, 1);
                if (!found) {
                    serial_write(name);
                    serial_write_compressed(ZO_ERROR_TEXT(" not found.\r\n"));
                }
            }
        }
        // Also reached when the chosen file does not exist, so a wrong name falls back to the
        // default script.
        if (!found) {
            found = maybe_run_list(MAIN_FILES, ZO_ARRAY_SIZE(MAIN_FILES));
        }
        if (!found && maybe_run_list(DOUBLED_MAIN_FILES, ZO_ARRAY_SIZE(DOUBLED_MAIN_FILES))) {
            serial_write_compressed(ZO_ERROR_TEXT("WARNING: Your code filename has two extensions\r\n"));
        }
        if ((_exec_result.return_code & PYEXEC_EXIT_RELOAD) && supervisor_get_run_reason() == RUN_REASON_AUTO_RELOAD) {
            serial_write_compressed(ZO_ERROR_TEXT("\r\nCode stopped by auto-reload. Reloading soon.\r\n"));
        } else {
            serial_write_compressed(ZO_ERROR_TEXT("\r\nCode done running.\r\n"));
        }
        _vm_is_running = false;
        cleanup_after_vm(_exec_result.exception);
        // The object went away with the VM heap. The return code stays valid and is used below.
        _exec_result.exception = ZO_OBJ_NULL;

        int code = _exec_result.return_code;
        if (code & PYEXEC_EXIT_RELOAD) {
            situation = SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
            // A reload asked for by other means starts over at once. An auto-reload still goes
            // through the wait, where autoreload_ready() decides when the changed files may be
            // run.
            skip_repl = skip_wait = supervisor_get_run_reason() != RUN_REASON_AUTO_RELOAD;
        } else if (code != 0) {
            situation = SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
            skip_repl = skip_wait = (next_code_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR) != 0;
        } else {
            situation = SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
            skip_repl = skip_wait = (next_code_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS) != 0;
        }
        // Tested last because it overrides the choices above: a forced exit goes straight to the
        // REPL without the blinking wait.
        if (code & PYEXEC_EXIT_FORCED) {
            skip_wait = true;
            skip_repl = false;
        }
    }

    blink_t blink = {};
    uint32_t blinks;
    // An exact comparison, so a code with further bits set does not count. Being first, an
    // exception's two flashes take precedence over the three of safe mode.
    if (_exec_result.return_code == PYEXEC_EXIT_EXCEPTION) {
        blink.color = STATUS_COLOR_EXCEPTION;
        blinks = 2;
    } else if (safe_mode != SAFE_MODE_NONE) {
        blink.color = STATUS_COLOR_SAFE_MODE;
        blinks = 3;
    } else {
        blink.color = STATUS_COLOR_ALL_DONE;
        blinks = 1;
    }
    blink.pattern_start = supervisor_ticks_ms32();
    blink.blink_time = BLINK_SLOT_MS * blinks;
    blink.total_time = blink.blink_time + BLINK_PAUSE_MS;
    if (!skip_wait) {
        wait_for_key_or_reload(safe_mode, &blink, &skip_repl, &situation);
    }

    // A configuration stays if it shares a bit with the outcome. One marked just sticky-on-success
    // is freed after an error, and the next run uses the default files. The test follows the wait
    // because a reload there adds its own bit to situation.
    if (next_code_configuration != nullptr && (next_code_configuration->options & situation) == 0) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }
    led_off(&blink);
    return skip_repl;
}

int run_repl(safe_mode_t safe_mode) {
    filesystem_flush();
    start_zo(safe_mode);
    if (usb_setup_with_vm != nullptr) {
        usb_setup_with_vm();
    }
    // Held until the REPL's VM has been cleaned up, so saving a file does not interrupt an
    // interactive session.
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    if (safe_mode == SAFE_MODE_NONE) {
        maybe_run_list(REPL_FILES, ZO_ARRAY_SIZE(REPL_FILES));
    }
    status_led_init();
    new_status_color(STATUS_COLOR_REPL);
    status_led_deinit();
    int exit_code;
    if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
        // Raw mode is spoken by programs, whose replies status bar text would corrupt.
        supervisor_status_bar_suspend();
        exit_code = pyexec_raw_repl();
        supervisor_status_bar_resume();
    } else {
        _current_executing_filename = "REPL";
        supervisor_status_bar_update();
        exit_code = pyexec_friendly_repl();
        _current_executing_filename = nullptr;
        supervisor_status_bar_update();
    }
    // The sentinel keeps the last script's traceback, so a visit to the REPL does not erase it.
    cleanup_after_vm(ZO_OBJ_SENTINEL);
    status_led_init();
    new_status_color(0);
    status_led_deinit();
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
    return exit_code;
}

} // namespace

// ---- Status LED ----

uint32_t status_color_scaled(uint32_t rgb, uint8_t brightness) {
    // Channels are scaled in place and masked to drop bits that fall into lower ones: 0x804020 at
    // brightness 128 gives 0x402010. The largest product, 0xFF0000 * 255, is 0xFE010000 and still
    // fits 32 bits.
    uint32_t red = ((rgb & 0xFF0000) * brightness / 255) & 0xFF0000;
    uint32_t green = ((rgb & 0xFF00) * brightness / 255) & 0xFF00;
    uint32_t blue = (rgb & 0xFF) * brightness / 255;
    return red | green | blue;
}

void new_status_color(uint32_t rgb) {
    // Compares the unscaled colour, so a change of rgb_status_brightness alone shows no effect
    // until another colour is set or status_led_init forces a write.
    if (rgb == current_status_color) {
        return;
    }
    current_status_color = rgb;
    if (status_led_set != nullptr) {
        status_led_set(status_color_scaled(rgb, rgb_status_brightness));
    }
}

void status_led_init() {
    // A nested call, made while the write below is in progress, returns without forcing a second
    // one.
    if (status_led_initing) {
        return;
    }
    status_led_initing = true;
    uint32_t rgb = current_status_color;
    current_status_color = 0x1000000; // no colour equals it, so the write below is forced
    new_status_color(rgb);
    status_led_initing = false;
}

// Releasing the pin turns the LED off.
void status_led_deinit() {
    if (status_led_set != nullptr) {
        status_led_set(0);
    }
}

bool vm_is_running() { return _vm_is_running; }

void supervisor_execution_status() {
    if (_current_executing_filename != nullptr) {
        serial_write(_current_executing_filename);
        return;
    }
    if ((_exec_result.return_code & PYEXEC_EXIT_EXCEPTION) && _exec_result.exception_line > 0 &&
        _exec_result.exception != ZO_OBJ_NULL) {
        zo_print_t print = {nullptr, serial_print_strn};
        zo_printf(&print, "%d@%s %q", _exec_result.exception_line, _exec_result.exception_filename,
                  zo_obj_get_type(_exec_result.exception)->name);
        return;
    }
    serial_write("Done");
}

void tessra_main() {
    set_safe_mode(port_init());
    if (reset_all_pins != nullptr) {
        reset_all_pins();
    }
    // Comes before anything that uses port_malloc, the VM's own memory included.
    port_heap_init();
    serial_early_init();
    line_clear();
    supervisor_status_bar_init();
    if (!filesystem_init(get_safe_mode() == SAFE_MODE_NONE, false)) {
        set_safe_mode(SAFE_MODE_NO_VELLOX);
    }
    // Asked only when nothing has already chosen safe mode, so an earlier reason is not
    // overwritten.
    if (get_safe_mode() == SAFE_MODE_NONE) {
        set_safe_mode(wait_for_safe_mode_reset());
    }
    reset_port();
    if (common_hal_displayio_auto_primary_display != nullptr) {
        common_hal_displayio_auto_primary_display();
    }
    line_clear();
    supervisor_set_run_reason(RUN_REASON_STARTUP);
    if (get_safe_mode() == SAFE_MODE_NONE) {
        autoreload_enable();
    }
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    run_boot_py(get_safe_mode());
    // USB comes up only now, so boot.py could still have changed its configuration.
    if (usb_init != nullptr) {
        usb_init();
    }
    usb_msc_start();
    serial_init();
    supervisor_status_bar_request_update(true);

    // These starting values send the first pass past the REPL and straight to the main script,
    // without announcing a soft reboot.
    int exit_code = PYEXEC_EXIT_FORCED;
    bool skip_repl = true;
    bool simulate_reset = true;
    for (;;) {
        if (!skip_repl) {
            exit_code = run_repl(get_safe_mode());
        }
        // exit_code changes only in run_repl. When run_code_py asks to skip the REPL, the old
        // value leads back here, and the script runs again after a "soft reboot" line.
        if (exit_code & (PYEXEC_EXIT_FORCED | PYEXEC_EXIT_RELOAD)) {
            if (!simulate_reset) {
                serial_write_compressed(ZO_ERROR_TEXT("soft reboot\r\n"));
            }
            simulate_reset = false;
            if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
                // A host in raw mode that reboots the VM gets a fresh raw REPL; the main script is
                // not run in between.
                skip_repl = false;
            } else {
                skip_repl = run_code_py(get_safe_mode());
            }
        } else if (exit_code != 0) {
            // Any other non-zero code ends the run cycle and returns to the caller.
            zo_deinit();
            return;
        } else {
            // Code 0 opens the REPL again in a new VM; run_repl reads pyexec_mode_kind afresh, so
            // a switch between raw and friendly mode takes effect there.
            skip_repl = false;
        }
    }
}

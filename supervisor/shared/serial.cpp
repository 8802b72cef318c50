// Console routing: the raw and cooked write paths, the mute switches, boot capture and console input.

#include "supervisor/shared/serial.h"

#include <cstring>

#include "py/runtime.h"
#include "port/supervisor/port.h"
#include "py/zoprint.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/usb/usb.h"

// What a read returns when no byte waits: the value of an idle serial line.
static constexpr char SERIAL_NO_BYTE = '\xff';
// Appended to the boot text when it would grow past BOOT_OUTPUT_MAX; a line feed follows it.
static constexpr char BOOT_TRUNCATED_NOTICE[] = "[truncated due to length]";

vstr_t *boot_output;

static bool _serial_console_write_disabled;
static bool _serial_display_write_disabled;
static bool _serial_console_early_inited;
static const serial_port_t *usb_console;
static serial_host_output_t host_output;

// ---- The port's console: the USB console's serial object ----

// Set by serial_init; the port below reaches it.
static usb_cdc_serial_obj_t *usb_console_serial;

static size_t usb_port_write(const char *data, size_t len) {
    int errcode;
    return common_hal_usb_cdc_serial_write(usb_console_serial, reinterpret_cast<const uint8_t *>(data), len, &errcode);
}

static uint32_t usb_port_rx_available() { return common_hal_usb_cdc_serial_get_in_waiting(usb_console_serial); }

static int usb_port_read() {
    uint8_t c;
    int errcode;
    return common_hal_usb_cdc_serial_read(usb_console_serial, &c, 1, &errcode) == 1 ? c : -1;
}

static bool usb_port_connected() { return common_hal_usb_cdc_serial_get_connected(usb_console_serial); }

static const serial_port_t usb_console_port = {usb_port_write, usb_port_rx_available, usb_port_read,
                                               usb_port_connected};

// ---- Helpers ----

static void boot_output_capture(const char *str, size_t len) {
    constexpr size_t notice_len = sizeof(BOOT_TRUNCATED_NOTICE) - 1;
    constexpr size_t limit = BOOT_OUTPUT_MAX - (notice_len + 1);
    size_t used = boot_output->len;
    if (used <= limit && len <= limit - used) {
        vstr_add_strn(boot_output, str, len);
        return;
    }
    if (used < limit) {
        vstr_add_strn(boot_output, str, limit - used);
    }
    vstr_add_strn(boot_output, BOOT_TRUNCATED_NOTICE, notice_len);
    vstr_add_byte(boot_output, '\n');
    boot_output = nullptr;
}

// Sends [start, i) and then CR LF for every bare line feed.
static void write_cooked(void (*write)(const char *, size_t), const char *str, size_t len) {
    size_t start = 0;
    for (size_t i = 0; i < len; i++) {
        if (str[i] == '\n' && (i == 0 || str[i - 1] != '\r')) {
            write(str + start, i - start);
            write("\r\n", 2);
            start = i + 1;
        }
    }
    write(str + start, len - start);
}

// ---- Output ----

void serial_set_host_output(serial_host_output_t out) { host_output = out; }

void zo_hal_stdout_tx_strn(const char *str, size_t len) {
    if (host_output != nullptr) {
        host_output(1, str, len);
        return;
    }
    if (boot_output != nullptr) {
        boot_output_capture(str, len);
    }
    (void)serial_write_substring(str, static_cast<uint32_t>(len));
}

void zo_hal_stdout_tx_str(const char *str) { zo_hal_stdout_tx_strn(str, strlen(str)); }

void zo_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    if (host_output != nullptr) {
        host_output(1, str, len);
        return;
    }
    write_cooked(zo_hal_stdout_tx_strn, str, len);
}

void zo_hal_stderr_tx_strn_cooked(const char *str, size_t len) {
    if (host_output != nullptr) {
        host_output(2, str, len);
        return;
    }
    zo_hal_stdout_tx_strn_cooked(str, len);
}

uint32_t serial_write(const char *text) { return serial_write_substring(text, static_cast<uint32_t>(strlen(text))); }

uint32_t serial_write_substring(const char *text, uint32_t length) {
    if (length == 0) {
        return 0;
    }
    uint32_t result = length;
    if (!_serial_display_write_disabled && supervisor_terminal_started != nullptr && supervisor_terminal_started()) {
        result = static_cast<uint32_t>(supervisor_terminal_write(text, length));
    }
    if (_serial_console_write_disabled) {
        return result;
    }
    // A console port the USB set-up did not present has no console object, so the choice
    // stored by usb_cdc (which takes effect only at the next set-up) is not asked here.
    if (usb_console != nullptr) {
        (void)usb_console->write(text, length);
    }
    return result;
}

bool serial_console_write_disable(bool disabled) {
    bool previous = _serial_console_write_disabled;
    _serial_console_write_disabled = disabled;
    return previous;
}

bool serial_display_write_disable(bool disabled) {
    bool previous = _serial_display_write_disabled;
    _serial_display_write_disabled = disabled;
    return previous;
}

void serial_write_compressed(zo_rom_error_text_t text) { zo_printf(&zo_sys_stdout_print, "%S", text); }

// ---- Input ----

uint32_t serial_bytes_available() { return usb_console != nullptr ? usb_console->rx_available() : 0; }

char serial_read() {
    if (usb_console == nullptr || usb_console->rx_available() == 0) {
        return SERIAL_NO_BYTE;
    }
    int c = usb_console->read();
    return c >= 0 ? static_cast<char>(c) : SERIAL_NO_BYTE;
}

bool serial_connected() {
    if (supervisor_terminal_started != nullptr && supervisor_terminal_started()) {
        return true;
    }
    return usb_console != nullptr && usb_console->connected();
}

int zo_hal_stdin_rx_chr() {
    for (;;) {
        background_callback_run_all();
        zo_handle_pending(true);
        if (serial_bytes_available() != 0) {
            return static_cast<uint8_t>(serial_read());
        }
        // A byte for the USB console wakes the main thread, as do a pending exception and new
        // background work, so the wait can idle instead of spinning; a test's console cannot.
        if (usb_console == &usb_console_port) {
            port_idle_until_interrupt();
        }
    }
}

uintptr_t zo_hal_stdio_poll(uintptr_t flags) {
    if ((flags & ZO_STREAM_POLL_RD) && serial_bytes_available() != 0) {
        return ZO_STREAM_POLL_RD;
    }
    return 0;
}

// ---- Set-up ----

void serial_set_console(const serial_port_t *port) { usb_console = port; }

void serial_early_init() {
    if (_serial_console_early_inited) {
        return;
    }
    // The board's and the port's early hooks have nothing to do on this board.
    _serial_console_early_inited = true;
}

void serial_init() {
    usb_console_serial = usb_cdc_serial_get_console();
    serial_set_console(usb_console_serial != nullptr ? &usb_console_port : nullptr);
}

// The run cycle's state kept across runs: the next-code configuration, the kept traceback, the status LED colour.
#pragma once

#include <cstdint>

// What runs after the current program; one port-heap block holding the record, the file name
// and (when given) the working directory.
struct supervisor_next_code_info_t {
    uint8_t options;
    const char *working_directory; // null when none was given
    const char *filename;          // never null; empty means the usual search
};

enum : uint8_t {
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS = 0x01,
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR = 0x02,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS = 0x04,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR = 0x08,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD = 0x10,
    SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET = 0x20,
};

extern supervisor_next_code_info_t *next_code_configuration;
// The traceback text of the last script that ended with an exception (port heap), or null.
extern char *prev_traceback_string;

// Status colours, 0xRRGGBB.
inline constexpr uint32_t STATUS_COLOR_ALL_DONE = 0x003000;
inline constexpr uint32_t STATUS_COLOR_EXCEPTION = 0x300000;
inline constexpr uint32_t STATUS_COLOR_SAFE_MODE = 0x303000;
inline constexpr uint32_t STATUS_COLOR_REPL = 0x303030;

extern uint8_t rgb_status_brightness;
// The colour scaled by the brightness, as the single-colour LED shows it.
uint32_t status_color_scaled(uint32_t rgb, uint8_t brightness);
void status_led_init();
void new_status_color(uint32_t rgb);
void status_led_deinit();
// The LED pin itself, provided by the pins code when linked: lit for any non-zero colour.
void status_led_set(uint32_t rgb) __attribute__((weak));

bool vm_is_running();

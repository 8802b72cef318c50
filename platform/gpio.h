// The GPIO controllers and the hardware-information source as the board's drivers offer them, with a test interface.
//
// A pin is a controller device plus a pin number. Each pin keeps its configuration flags,
// the value the firmware last set and, for tests and tools, a level driven from outside.
// The level a read sees follows from these the way the wire would: an output pushes its
// value, an open-drain output pulls low or lets go, an input sees the outside drive, else
// its pull, else reads 0. Error codes are negative board errno numbers.
//
// The board's status LED hangs on one of these lines, and the stand-in keeps the history of
// its light the way a meter on the LED would see it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel.h"

// ---- Devices ----

struct device {
    const char *name;
    uint8_t index; // the controller's slot in the pin state table
    uint8_t pin_count;
};

// The two controllers of the chip: 32 pins, then 16.
extern const device platform_gpio_port0;
extern const device platform_gpio_port1;

// The device of that devicetree name, or null.
const device *device_get_binding(const char *name);
bool device_is_ready(const device *dev);

// ---- GPIO driver operations ----

typedef uint8_t gpio_pin_t;
typedef uint32_t gpio_flags_t;

inline constexpr gpio_flags_t GPIO_ACTIVE_LOW = 0x1;
inline constexpr gpio_flags_t GPIO_OPEN_DRAIN = 0x6; // single-ended, low side
inline constexpr gpio_flags_t GPIO_PULL_UP = 0x10;
inline constexpr gpio_flags_t GPIO_PULL_DOWN = 0x20;
inline constexpr gpio_flags_t GPIO_INPUT = 0x10000;
inline constexpr gpio_flags_t GPIO_OUTPUT = 0x20000;

// Board errno numbers the drivers return (negated).
inline constexpr int PLATFORM_EIO = 5;
inline constexpr int PLATFORM_ENODEV = 19;
inline constexpr int PLATFORM_EINVAL = 22;
inline constexpr int PLATFORM_ENOTSUP = 134;

// 0 or a negative error: -EINVAL for a pin out of range or both pulls, -ENODEV for a
// controller that is not ready, or the error a test injected.
int gpio_pin_configure(const device *port, gpio_pin_t pin, gpio_flags_t flags);
// Sets the logical value (inverted on an active-low pin); 0 or a negative error.
int gpio_pin_set(const device *port, gpio_pin_t pin, int value);
// The logical value of the line (1 or 0), or a negative error.
int gpio_pin_get(const device *port, gpio_pin_t pin);

// ---- Hardware information ----

// Fills up to length bytes with the device identifier and returns how many, or a negative
// error. The host's identifier is 8 bytes fixed by the state directory, so one board
// directory keeps one identity across runs and resets.
int hwinfo_get_device_id(uint8_t *buffer, size_t length);

// ---- Test and tool interface ----

// What a pin drives: PLATFORM_GPIO_FLOAT when it does not.
inline constexpr int PLATFORM_GPIO_FLOAT = -1;

// Drives the line from outside at 0 or 1, or lets it go with PLATFORM_GPIO_FLOAT.
void platform_gpio_drive(const device *port, gpio_pin_t pin, int level);
// The physical level of the line (0, 1 or PLATFORM_GPIO_FLOAT), as a meter would read it.
int platform_gpio_level(const device *port, gpio_pin_t pin);
// The flags the pin was last configured with (0 before any configuration).
gpio_flags_t platform_gpio_flags(const device *port, gpio_pin_t pin);
// What the outside drives the line at: 0, 1 or PLATFORM_GPIO_FLOAT.
int platform_gpio_outside(const device *port, gpio_pin_t pin);
// Makes the next operations on the pin fail with -err (0 clears).
void platform_gpio_inject_error(const device *port, gpio_pin_t pin, int err);
// Marks a controller ready or not.
void platform_gpio_set_ready(const device *port, bool ready);
// Makes hwinfo_get_device_id fail with -err (0: normal) or return only short_length bytes.
void platform_hwinfo_inject(int err, size_t short_length);
// Every pin unconfigured and undriven, controllers ready, no injected faults, no LED
// history (a fresh board).
void platform_gpio_reset();

// ---- The status LED ----

// The single-colour (red) status LED on P1_09, lit while its line is high. Only its light is
// seen: the colour the firmware asks for is its own business and never reaches the pin.
inline constexpr gpio_pin_t PLATFORM_STATUS_LED_PIN = 9; // of platform_gpio_port1
inline constexpr uint32_t PLATFORM_STATUS_LED_RGB = 0xFF0000; // what a lit LED shows

// One change of the light: the kernel time it happened at and the light after it.
struct platform_led_change_t {
    platform_ticks_t ticks;
    bool lit;
};
// Changes kept; older ones are dropped. Minutes of the supervisor's slowest blink, and
// seconds of its fastest.
inline constexpr size_t PLATFORM_STATUS_LED_HISTORY = 256;
// Copies the changes recorded since the last clear, oldest first, at most max of them.
size_t platform_status_led_history(platform_led_change_t *out, size_t max);
void platform_status_led_history_clear();
bool platform_status_led_lit();

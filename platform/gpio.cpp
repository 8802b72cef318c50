// The GPIO stand-in (pin configurations, values and outside drive) and the hardware-information stand-in.
#include "platform/gpio.h"

#include <atomic>
#include <cstring>
#include <pthread.h>

#include "platform/system.h"

namespace {

constexpr size_t PORT_COUNT = 2;
constexpr size_t PORT_PINS = 32; // room per controller; the second uses 16

// Each field is its own atomic word: tests drive lines from their own threads while the
// firmware reads them, and a pin's state never needs two fields changed together.
struct pin_state_t {
    std::atomic<uint32_t> flags;
    std::atomic<int8_t> value;    // logical value last set
    std::atomic<int8_t> external; // outside drive plus one, 0 when floating (so zeroed state floats)
    std::atomic<int32_t> error;   // injected errno, 0 for none
};

pin_state_t pins[PORT_COUNT][PORT_PINS];
std::atomic<bool> port_not_ready[PORT_COUNT];
std::atomic<int> hwinfo_error{0};
std::atomic<size_t> hwinfo_short{0};

constexpr size_t UID_BYTES = 8;

// ---- The status LED's light (under led_lock) ----

// Changes of the LED's line and the record of its light happen together under this lock, so
// the history has the order in which the light changed, whichever threads changed it.
pthread_mutex_t led_lock = PTHREAD_MUTEX_INITIALIZER;
platform_led_change_t led_history[PLATFORM_STATUS_LED_HISTORY];
size_t led_changes;   // recorded since the last clear; the ring keeps the newest
bool led_lit;

pin_state_t *state_of(const device *port, gpio_pin_t pin) {
    if (port == nullptr || port->index >= PORT_COUNT || pin >= port->pin_count) {
        return nullptr;
    }
    return &pins[port->index][pin];
}

// The wire's level: a pushing output wins, else the outside drive, else the pull.
int line_level(const pin_state_t &s) {
    uint32_t flags = s.flags.load();
    bool active_low = (flags & GPIO_ACTIVE_LOW) != 0;
    if (flags & GPIO_OUTPUT) {
        int physical = s.value.load() ^ (active_low ? 1 : 0);
        bool open_drain = (flags & GPIO_OPEN_DRAIN) == GPIO_OPEN_DRAIN;
        if (!open_drain || physical == 0) {
            return physical;
        }
    }
    if (int external = s.external.load(); external != 0) {
        return external - 1;
    }
    if (flags & GPIO_PULL_UP) {
        return 1;
    }
    if (flags & GPIO_PULL_DOWN) {
        return 0;
    }
    return PLATFORM_GPIO_FLOAT;
}

pin_state_t &led_state() { return pins[platform_gpio_port1.index][PLATFORM_STATUS_LED_PIN]; }

// Applies a change to a pin; on the LED's pin, also notes a change of its light.
template <typename F> void change_pin(pin_state_t *s, F &&apply) {
    if (s != &led_state()) {
        apply();
        return;
    }
    pthread_mutex_lock(&led_lock);
    apply();
    bool lit = line_level(*s) == 1;
    if (lit != led_lit) {
        led_lit = lit;
        led_history[led_changes % PLATFORM_STATUS_LED_HISTORY] = {platform_clock_ticks(), lit};
        led_changes++;
    }
    pthread_mutex_unlock(&led_lock);
}

// 64-bit FNV-1a: any stable spread of the directory name will do.
uint64_t hash_text(const char *text) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const char *p = text; *p != '\0'; p++) {
        h = (h ^ static_cast<uint8_t>(*p)) * 0x100000001b3ULL;
    }
    return h;
}

} // namespace

const device platform_gpio_port0 = {"gpio@50000000", 0, 32};
const device platform_gpio_port1 = {"gpio@50000300", 1, 16};

// ---- Devices ----

const device *device_get_binding(const char *name) {
    for (const device *d : {&platform_gpio_port0, &platform_gpio_port1}) {
        if (name != nullptr && strcmp(d->name, name) == 0) {
            return d;
        }
    }
    return nullptr;
}

bool device_is_ready(const device *dev) {
    return dev != nullptr && dev->index < PORT_COUNT && !port_not_ready[dev->index].load();
}

// ---- GPIO driver operations ----

int gpio_pin_configure(const device *port, gpio_pin_t pin, gpio_flags_t flags) {
    pin_state_t *s = state_of(port, pin);
    if (s == nullptr || ((flags & GPIO_PULL_UP) && (flags & GPIO_PULL_DOWN))) {
        return -PLATFORM_EINVAL;
    }
    if (!device_is_ready(port)) {
        return -PLATFORM_ENODEV;
    }
    if (int err = s->error.load(); err != 0) {
        return -err;
    }
    change_pin(s, [&] { s->flags.store(flags); });
    return 0;
}

int gpio_pin_set(const device *port, gpio_pin_t pin, int value) {
    pin_state_t *s = state_of(port, pin);
    if (s == nullptr) {
        return -PLATFORM_EINVAL;
    }
    if (int err = s->error.load(); err != 0) {
        return -err;
    }
    change_pin(s, [&] { s->value.store(value != 0 ? 1 : 0); });
    return 0;
}

int gpio_pin_get(const device *port, gpio_pin_t pin) {
    pin_state_t *s = state_of(port, pin);
    if (s == nullptr) {
        return -PLATFORM_EINVAL;
    }
    if (int err = s->error.load(); err != 0) {
        return -err;
    }
    int level = line_level(*s);
    int physical = level == PLATFORM_GPIO_FLOAT ? 0 : level;
    return physical ^ ((s->flags.load() & GPIO_ACTIVE_LOW) ? 1 : 0);
}

// ---- Hardware information ----

int hwinfo_get_device_id(uint8_t *buffer, size_t length) {
    if (int err = hwinfo_error.load(); err != 0) {
        return -err;
    }
    uint64_t h = hash_text(platform_state_dir());
    size_t n = length < UID_BYTES ? length : UID_BYTES;
    if (size_t limit = hwinfo_short.load(); limit != 0 && limit < n) {
        n = limit;
    }
    for (size_t i = 0; i < n; i++) {
        buffer[i] = static_cast<uint8_t>(h >> (8 * i));
    }
    return static_cast<int>(n);
}

// ---- Test and tool interface ----

void platform_gpio_drive(const device *port, gpio_pin_t pin, int level) {
    if (pin_state_t *s = state_of(port, pin)) {
        int8_t external = static_cast<int8_t>(level == PLATFORM_GPIO_FLOAT ? 0 : (level != 0 ? 2 : 1));
        change_pin(s, [&] { s->external.store(external); });
    }
}

int platform_gpio_level(const device *port, gpio_pin_t pin) {
    pin_state_t *s = state_of(port, pin);
    return s == nullptr ? PLATFORM_GPIO_FLOAT : line_level(*s);
}

gpio_flags_t platform_gpio_flags(const device *port, gpio_pin_t pin) {
    pin_state_t *s = state_of(port, pin);
    return s == nullptr ? 0 : s->flags.load();
}

int platform_gpio_outside(const device *port, gpio_pin_t pin) {
    pin_state_t *s = state_of(port, pin);
    int external = s == nullptr ? 0 : s->external.load();
    return external == 0 ? PLATFORM_GPIO_FLOAT : external - 1;
}

void platform_gpio_inject_error(const device *port, gpio_pin_t pin, int err) {
    if (pin_state_t *s = state_of(port, pin)) {
        s->error.store(err);
    }
}

void platform_gpio_set_ready(const device *port, bool ready) {
    if (port != nullptr && port->index < PORT_COUNT) {
        port_not_ready[port->index].store(!ready);
    }
}

void platform_hwinfo_inject(int err, size_t short_length) {
    hwinfo_error.store(err);
    hwinfo_short.store(short_length);
}

void platform_gpio_reset() {
    pthread_mutex_lock(&led_lock);
    for (auto &port : pins) {
        for (pin_state_t &s : port) {
            s.flags.store(0);
            s.value.store(0);
            s.external.store(0);
            s.error.store(0);
        }
    }
    led_changes = 0;
    led_lit = false;
    pthread_mutex_unlock(&led_lock);
    for (auto &r : port_not_ready) {
        r.store(false);
    }
    platform_hwinfo_inject(0, 0);
}

// ---- The status LED ----

size_t platform_status_led_history(platform_led_change_t *out, size_t max) {
    pthread_mutex_lock(&led_lock);
    size_t kept = led_changes < PLATFORM_STATUS_LED_HISTORY ? led_changes : PLATFORM_STATUS_LED_HISTORY;
    size_t n = kept < max ? kept : max;
    size_t first = led_changes - kept;
    for (size_t i = 0; i < n; i++) {
        out[i] = led_history[(first + i) % PLATFORM_STATUS_LED_HISTORY];
    }
    pthread_mutex_unlock(&led_lock);
    return n;
}

void platform_status_led_history_clear() {
    pthread_mutex_lock(&led_lock);
    led_changes = 0;
    pthread_mutex_unlock(&led_lock);
}

bool platform_status_led_lit() {
    pthread_mutex_lock(&led_lock);
    bool lit = led_lit;
    pthread_mutex_unlock(&led_lock);
    return lit;
}

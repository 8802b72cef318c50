// The random generator: its state, seeding from the entropy source or the clock, and the
// draws built on its 32-bit outputs.
#include "shared-module/random/__init__.h"

#include <cstddef>

#include "port/supervisor/port.h"

// The os module's port function (the platform's secure random source). Weak: a build
// without it seeds from the clock instead.
bool common_hal_os_urandom(uint8_t *buffer, size_t length) __attribute__((weak));

// The initial pad doubles as the mark of a generator that was never seeded.
#define YASMARANG_UNSEEDED_PAD (0xEDA4BABAu)
#define YASMARANG_INITIAL_N (69u)
#define YASMARANG_INITIAL_D (233u)

// Lives until the next reset, across runs: a program that seeds gets the same sequence on
// every run, one that does not gets a fresh one.
static uint32_t yasmarang_pad = YASMARANG_UNSEEDED_PAD;
static uint32_t yasmarang_n = YASMARANG_INITIAL_N;
static uint32_t yasmarang_d = YASMARANG_INITIAL_D;
static uint8_t yasmarang_dat = 0;

static uint32_t rotl32(uint32_t v, unsigned n) { return (v << n) | (v >> (32 - n)); }

static uint32_t clock_ms() {
    return static_cast<uint32_t>(port_get_raw_ticks(nullptr) * 1000 / PORT_RAW_TICKS_PER_SECOND);
}

static uint32_t yasmarang() {
    if (yasmarang_pad == YASMARANG_UNSEEDED_PAD) {
        uint8_t bytes[4];
        if (common_hal_os_urandom != nullptr && common_hal_os_urandom(bytes, sizeof(bytes))) {
            yasmarang_pad = uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
                            (uint32_t{bytes[3]} << 24);
        } else {
            yasmarang_pad = clock_ms();
        }
    }
    uint32_t a = yasmarang_pad + yasmarang_n * yasmarang_d + yasmarang_dat;
    yasmarang_pad = rotl32(a, 3);
    yasmarang_n = yasmarang_pad | 2;
    yasmarang_d ^= rotl32(a, 2);
    yasmarang_dat = static_cast<uint8_t>(yasmarang_dat ^ (yasmarang_d >> 8) ^ yasmarang_pad ^ 1);
    return yasmarang_pad ^ (yasmarang_pad >> 18) ^ (yasmarang_d << 5) ^ (uint32_t{yasmarang_dat} << 1);
}

void shared_module_random_seed(uint32_t seed) {
    yasmarang_pad = seed;
    yasmarang_n = YASMARANG_INITIAL_N;
    yasmarang_d = YASMARANG_INITIAL_D;
    yasmarang_dat = 0;
}

uint32_t shared_module_random_getrandbits(uint8_t k) {
    if (k == 0) {
        return 0;
    }
    uint32_t mask = k >= 32 ? 0xFFFFFFFFu : (1u << k) - 1;
    return yasmarang() & mask;
}

int64_t shared_module_random_range_count(int64_t start, int64_t stop, int64_t step) {
    // Division truncates toward zero, as the rounding terms assume.
    if (step > 0) {
        return (stop - start + step - 1) / step;
    }
    return (stop - start + step + 1) / step;
}

int64_t shared_module_random_randrange(int64_t start, int64_t stop, int64_t step) {
    uint64_t count = static_cast<uint64_t>(shared_module_random_range_count(start, stop, step));
    // The smallest all-ones mask covering count - 1. Bounds are 32-bit, so a count is at most
    // 2^32 and one output always has bits enough (for 2^32 itself every output is in range).
    uint64_t mask = 1;
    while ((count & mask) < count) {
        mask = mask * 2 + 1;
    }
    uint64_t r;
    do {
        r = yasmarang() & mask;
    } while (r >= count);
    return start + step * static_cast<int64_t>(r);
}

zo_float_t shared_module_random_random() {
    // 23 random mantissa bits under the exponent of [1, 2), then shifted down to [0, 1).
    uint32_t bits = 0x3F800000u | (yasmarang() & 0x007FFFFFu);
    return __builtin_bit_cast(zo_float_t, bits) - 1.0f;
}

zo_float_t shared_module_random_uniform(zo_float_t a, zo_float_t b) {
    return a + (b - a) * shared_module_random_random();
}

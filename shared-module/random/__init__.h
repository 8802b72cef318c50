// The random module's generator: a small 32-bit generator with four words of state.
#pragma once

#include <cstdint>

#include "py/obj.h"

void shared_module_random_seed(uint32_t seed);
// k in 0..32 (the binding checks): the low k bits of the next output.
uint32_t shared_module_random_getrandbits(uint8_t k);
// How many values range(start, stop, step) holds, or a count <= 0 for none (step != 0).
// Bounds of 32 bits give counts and differences up to 2^32, hence the 64-bit arithmetic.
int64_t shared_module_random_range_count(int64_t start, int64_t stop, int64_t step);
// A value of range(start, stop, step), which must hold at least one (count > 0); the bounds
// are 32-bit values, so one output of the generator draws from any such range.
int64_t shared_module_random_randrange(int64_t start, int64_t stop, int64_t step);
// A single-precision value in [0, 1): 2^23 equally likely values.
zo_float_t shared_module_random_random();
zo_float_t shared_module_random_uniform(zo_float_t a, zo_float_t b);

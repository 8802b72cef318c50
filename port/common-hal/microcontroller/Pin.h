// The chip's pin objects: one constant per pin of the two GPIO controllers, and the pin module's table.
#pragma once

#include "platform/gpio.h"
#include "py/obj.h"

struct mcu_pin_obj_t {
    zo_obj_base_t base;
    const device *port;
    gpio_pin_t number;
};

extern const zo_obj_type_t mcu_pin_type;

#define TS_PIN_DECLARE(name) extern const mcu_pin_obj_t pin_##name
TS_PIN_DECLARE(P0_00); TS_PIN_DECLARE(P0_01); TS_PIN_DECLARE(P0_02); TS_PIN_DECLARE(P0_03);
TS_PIN_DECLARE(P0_04); TS_PIN_DECLARE(P0_05); TS_PIN_DECLARE(P0_06); TS_PIN_DECLARE(P0_07);
TS_PIN_DECLARE(P0_08); TS_PIN_DECLARE(P0_09); TS_PIN_DECLARE(P0_10); TS_PIN_DECLARE(P0_11);
TS_PIN_DECLARE(P0_12); TS_PIN_DECLARE(P0_13); TS_PIN_DECLARE(P0_14); TS_PIN_DECLARE(P0_15);
TS_PIN_DECLARE(P0_16); TS_PIN_DECLARE(P0_17); TS_PIN_DECLARE(P0_18); TS_PIN_DECLARE(P0_19);
TS_PIN_DECLARE(P0_20); TS_PIN_DECLARE(P0_21); TS_PIN_DECLARE(P0_22); TS_PIN_DECLARE(P0_23);
TS_PIN_DECLARE(P0_24); TS_PIN_DECLARE(P0_25); TS_PIN_DECLARE(P0_26); TS_PIN_DECLARE(P0_27);
TS_PIN_DECLARE(P0_28); TS_PIN_DECLARE(P0_29); TS_PIN_DECLARE(P0_30); TS_PIN_DECLARE(P0_31);
TS_PIN_DECLARE(P1_00); TS_PIN_DECLARE(P1_01); TS_PIN_DECLARE(P1_02); TS_PIN_DECLARE(P1_03);
TS_PIN_DECLARE(P1_04); TS_PIN_DECLARE(P1_05); TS_PIN_DECLARE(P1_06); TS_PIN_DECLARE(P1_07);
TS_PIN_DECLARE(P1_08); TS_PIN_DECLARE(P1_09); TS_PIN_DECLARE(P1_10); TS_PIN_DECLARE(P1_11);
TS_PIN_DECLARE(P1_12); TS_PIN_DECLARE(P1_13); TS_PIN_DECLARE(P1_14); TS_PIN_DECLARE(P1_15);
#undef TS_PIN_DECLARE

// microcontroller.pin: the 48 chip names in controller order.
extern const zo_obj_dict_t mcu_pin_globals;
extern const zo_obj_module_t mcu_pin_module;

// Pin ownership. This port does not track it: every pin counts as free, and claiming or
// resetting leaves the pin's configuration as the last driver set it, across runs too.
void claim_pin(const mcu_pin_obj_t *pin);
void reset_pin(const mcu_pin_obj_t *pin);
// Called by the run cycle between runs.
void reset_all_pins();

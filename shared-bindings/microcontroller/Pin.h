// microcontroller.Pin: the pin type's checks other drivers use, and ownership as the port offers it.
#pragma once

#include "port/common-hal/microcontroller/Pin.h"
#include "py/obj.h"

// The pin obj is, or the argument type error naming arg_name.
const mcu_pin_obj_t *validate_obj_is_pin(zo_obj_t obj, qstr arg_name);
// The same, also refusing a pin in use.
const mcu_pin_obj_t *validate_obj_is_free_pin(zo_obj_t obj, qstr arg_name);
// Null for None, else as validate_obj_is_free_pin.
const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(zo_obj_t obj, qstr arg_name);
// ValueError "<name> in use" for a non-null pin that is not free.
void assert_pin_free(const mcu_pin_obj_t *pin);

// The names a pin prints by: ("board", board name) when the board table holds it, else
// ("pin", chip name) with package "microcontroller". False only for an unknown object.
bool mcu_pin_name(const mcu_pin_obj_t *pin, qstr *module, qstr *name);

bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin);
void common_hal_reset_pin(const mcu_pin_obj_t *pin);
void common_hal_never_reset_pin(const mcu_pin_obj_t *pin);

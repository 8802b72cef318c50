// digitalio.DigitalInOut and its enumerations, with the helpers other drivers use to take a pin as a digital line.
#pragma once

#include "port/common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"

extern const zo_obj_type_t digitalio_digitalinout_type;
extern const zo_obj_type_t digitalio_direction_type;
extern const zo_obj_type_t digitalio_drive_mode_type;
extern const zo_obj_type_t digitalio_pull_type;
extern const ts_enum_obj_t digitalio_direction_INPUT_obj;
extern const ts_enum_obj_t digitalio_direction_OUTPUT_obj;
extern const ts_enum_obj_t digitalio_drive_mode_PUSH_PULL_obj;
extern const ts_enum_obj_t digitalio_drive_mode_OPEN_DRAIN_obj;
extern const ts_enum_obj_t digitalio_pull_UP_obj;
extern const ts_enum_obj_t digitalio_pull_DOWN_obj;
extern const zo_obj_module_t zo_module_digitalio;

// A free pin, or the argument errors naming "pin".
const mcu_pin_obj_t *common_hal_digitalio_validate_pin(zo_obj_t obj);
// Pull.UP, Pull.DOWN or None, else TypeError naming arg_name.
digitalio_pull_t validate_pull(zo_obj_t obj, qstr arg_name);
// A DigitalInOut made on the pin obj (None when allow_none and obj is None), in the port
// heap when use_port_allocation so it can outlive the VM; owns_pin says one was made.
zo_obj_t digitalinout_protocol_from_pin(zo_obj_t obj, qstr arg_name, bool allow_none, bool use_port_allocation,
                                        bool *owns_pin);

// digitalio.DigitalInOut: construction, the switch methods, the four properties and the pin-to-line helper.
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "py/map.h"

#include "port/supervisor/port.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"

// ---- Helpers ----

static void check_result(digitalinout_result_t result) {
    // Only these two results become exceptions; any other result returns quietly to the caller.
    if (result == DIGITALINOUT_PIN_BUSY) {
        zo_raise_ValueError_varg(ZO_ERROR_TEXT("%q in use"), ZO_QSTR_Pin);
    }
    if (result == DIGITALINOUT_INVALID_PULL) {
        zo_raise_ValueError_varg(ZO_ERROR_TEXT("Invalid %q"), ZO_QSTR_pull);
    }
}

// Gate for the methods and properties that need a working pin: it raises ValueError once the
// object has been deinitialised, so callers can use the returned pointer without testing it again.
static digitalio_digitalinout_obj_t *live_self(zo_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = ZO_OBJ_TO_PTR<digitalio_digitalinout_obj_t>(self_in);
    if (common_hal_digitalio_digitalinout_deinited(self)) {
        zo_raise_ValueError(ZO_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
    }
    return self;
}

// Compares by identity with the one OPEN_DRAIN object. Every other object, None and numbers
// included, gives push-pull, and nothing is raised.
static digitalio_drive_mode_t drive_mode_of(zo_obj_t obj) {
    return obj == ZO_OBJ_FROM_PTR(&digitalio_drive_mode_OPEN_DRAIN_obj) ? DRIVE_MODE_OPEN_DRAIN : DRIVE_MODE_PUSH_PULL;
}

const mcu_pin_obj_t *common_hal_digitalio_validate_pin(zo_obj_t obj) { return validate_obj_is_free_pin(obj, ZO_QSTR_pin); }

// The enumeration members are single static objects, so comparing addresses is enough. An integer
// equal to a member's value does not match and ends in the TypeError.
digitalio_pull_t validate_pull(zo_obj_t obj, qstr arg_name) {
    if (obj == ZO_OBJ_FROM_PTR(&digitalio_pull_UP_obj)) {
        return PULL_UP;
    }
    if (obj == ZO_OBJ_FROM_PTR(&digitalio_pull_DOWN_obj)) {
        return PULL_DOWN;
    }
    if (obj == zo_const_none) {
        return PULL_NONE;
    }
    zo_raise_TypeError_varg(ZO_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, ZO_QSTR_Pull, ZO_QSTR_None,
                            zo_obj_get_type_qstr(obj));
}

// ---- Construction and methods ----

static zo_obj_t digitalinout_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    // Exactly one positional argument, the pin, and no keywords.
    zo_arg_check_num(n_args, n_kw, 1, 1, false);
    // The pin is checked before the allocation, so a wrong or busy pin raises without creating an
    // object.
    const mcu_pin_obj_t *pin = common_hal_digitalio_validate_pin(args[0]);
    digitalio_digitalinout_obj_t *self = zo_obj_malloc<digitalio_digitalinout_obj_t>(type);
    (void)common_hal_digitalio_digitalinout_construct(self, pin); // a failure is not reported
    return ZO_OBJ_FROM_PTR(self);
}

static zo_obj_t digitalinout_deinit(zo_obj_t self_in) {
    // This does not go through live_self, so calling deinit again does not raise the
    // "deinitialized" error. That matters for a `with` block whose body has already called deinit.
    common_hal_digitalio_digitalinout_deinit(ZO_OBJ_TO_PTR<digitalio_digitalinout_obj_t>(self_in));
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_1(digitalinout_deinit_obj, digitalinout_deinit);

static zo_obj_t digitalinout_enter(zo_obj_t self_in) {
    (void)live_self(self_in);
    // Returning self is what binds the object to the name in `with DigitalInOut(pin) as d`.
    return self_in;
}
static ZO_DEFINE_CONST_FUN_OBJ_1(digitalinout_enter_obj, digitalinout_enter);

static zo_obj_t digitalinout_exit(size_t n_args, const zo_obj_t *args) {
    (void)n_args;
    // The exception details in args[1] to args[3] are ignored. The result is None, which is false,
    // so an exception raised in the `with` body carries on.
    return digitalinout_deinit(args[0]);
}
// Four arguments exactly: self and the three values that describe an exception.
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(digitalinout_exit_obj, 4, 4, digitalinout_exit);

// With no arguments the pin becomes a push-pull output driven low, from the defaults in the table.
static zo_obj_t digitalinout_switch_to_output(size_t n_args, const zo_obj_t *pos_args, zo_map_t *kw_args) {
    enum { ARG_value, ARG_drive_mode };
    static const zo_arg_t allowed[] = {
        {ZO_QSTR_value, ZO_ARG_BOOL, {.u_bool = false}},
        {ZO_QSTR_drive_mode, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_PTR(&digitalio_drive_mode_PUSH_PULL_obj)}},
    };
    // The object is checked before its arguments, so a deinitialised one raises that error even
    // when the arguments are wrong too.
    digitalio_digitalinout_obj_t *self = live_self(pos_args[0]);
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed)];
    zo_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZO_ARRAY_SIZE(allowed), allowed, vals);
    check_result(common_hal_digitalio_digitalinout_switch_to_output(self, vals[ARG_value].u_bool,
                                                                    drive_mode_of(vals[ARG_drive_mode].u_obj)));
    return zo_const_none;
}
// The minimum of 1 is self alone; both settings are optional.
static ZO_DEFINE_CONST_FUN_OBJ_KW(digitalinout_switch_to_output_obj, 1, digitalinout_switch_to_output);

static zo_obj_t digitalinout_switch_to_input(size_t n_args, const zo_obj_t *pos_args, zo_map_t *kw_args) {
    enum { ARG_pull };
    static const zo_arg_t allowed[] = {
        {ZO_QSTR_pull, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
    };
    digitalio_digitalinout_obj_t *self = live_self(pos_args[0]);
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed)];
    zo_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ZO_ARRAY_SIZE(allowed), allowed, vals);
    // validate_pull runs before the switch call, so a bad pull raises TypeError while the pin is
    // still in its earlier state.
    check_result(common_hal_digitalio_digitalinout_switch_to_input(self, validate_pull(vals[ARG_pull].u_obj, ZO_QSTR_pull)));
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_KW(digitalinout_switch_to_input_obj, 1, digitalinout_switch_to_input);

// ---- Properties ----

static zo_obj_t property_get(digitalio_digitalinout_obj_t *self, qstr attr) {
    // The direction decides which properties may be read: drive_mode needs an output and pull
    // needs an input, while direction and value work both ways.
    bool is_input = common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT;
    switch (attr) {
    case ZO_QSTR_direction:
        return is_input ? ZO_OBJ_FROM_PTR(&digitalio_direction_INPUT_obj) : ZO_OBJ_FROM_PTR(&digitalio_direction_OUTPUT_obj);
    case ZO_QSTR_value:
        return zo_obj_new_bool(common_hal_digitalio_digitalinout_get_value(self));
    case ZO_QSTR_drive_mode:
        if (is_input) {
            zo_raise_AttributeError(ZO_ERROR_TEXT("Drive mode not used when direction is input."));
        }
        return common_hal_digitalio_digitalinout_get_drive_mode(self) == DRIVE_MODE_OPEN_DRAIN
                   ? ZO_OBJ_FROM_PTR(&digitalio_drive_mode_OPEN_DRAIN_obj)
                   : ZO_OBJ_FROM_PTR(&digitalio_drive_mode_PUSH_PULL_obj);
    // Reaching default means pull only because digitalinout_attr lets just four names through. A
    // fifth name added there needs its own case here and in property_set.
    default: { // pull
        if (!is_input) {
            zo_raise_AttributeError(ZO_ERROR_TEXT("Pull not used when direction is output."));
        }
        digitalio_pull_t pull = common_hal_digitalio_digitalinout_get_pull(self);
        // PULL_NONE has no enumeration member, so it reads back as None, the same object
        // validate_pull accepts for it.
        return pull == PULL_UP     ? ZO_OBJ_FROM_PTR(&digitalio_pull_UP_obj)
               : pull == PULL_DOWN ? ZO_OBJ_FROM_PTR(&digitalio_pull_DOWN_obj)
                                   : zo_const_none;
    }
    }
}

static void property_set(digitalio_digitalinout_obj_t *self, qstr attr, zo_obj_t value) {
    bool is_input = common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT;
    switch (attr) {
    case ZO_QSTR_direction:
        // Assigning a direction is a full switch with default settings: INPUT asks for no pull,
        // OUTPUT for low and push-pull. The current direction is not looked at, so assigning
        // OUTPUT to a pin that is already a high output asks for low again.
        if (value == ZO_OBJ_FROM_PTR(&digitalio_direction_INPUT_obj)) {
            check_result(common_hal_digitalio_digitalinout_switch_to_input(self, PULL_NONE));
        } else if (value == ZO_OBJ_FROM_PTR(&digitalio_direction_OUTPUT_obj)) {
            check_result(common_hal_digitalio_digitalinout_switch_to_output(self, false, DRIVE_MODE_PUSH_PULL));
        } else {
            zo_raise_ValueError_varg(ZO_ERROR_TEXT("Invalid %q"), ZO_QSTR_direction);
        }
        return;
    case ZO_QSTR_value:
        if (is_input) {
            zo_raise_AttributeError(ZO_ERROR_TEXT("Cannot set value when direction is input."));
        }
        // Any Python object is accepted and reduced to its truth value: 5 drives high, 0 and None
        // drive low.
        common_hal_digitalio_digitalinout_set_value(self, zo_obj_is_true(value));
        return;
    case ZO_QSTR_drive_mode:
        if (is_input) {
            zo_raise_AttributeError(ZO_ERROR_TEXT("Drive mode not used when direction is input."));
        }
        // An unknown object does not raise here, as drive_mode_of turns it into push-pull.
        check_result(common_hal_digitalio_digitalinout_set_drive_mode(self, drive_mode_of(value)));
        return;
    default: // pull
        if (!is_input) {
            zo_raise_AttributeError(ZO_ERROR_TEXT("Pull not used when direction is output."));
        }
        check_result(common_hal_digitalio_digitalinout_set_pull(self, validate_pull(value, ZO_QSTR_pull)));
        return;
    }
}

static void digitalinout_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    // This filter lets only the four property names reach property_get and property_set.
    if (attr != ZO_QSTR_direction && attr != ZO_QSTR_value && attr != ZO_QSTR_drive_mode && attr != ZO_QSTR_pull) {
        dest[1] = ZO_OBJ_SENTINEL; // the methods are in the locals table
        return;
    }
    // An empty dest[0] marks a read. live_self comes first, so even reading the direction of a
    // deinitialised object raises.
    if (dest[0] == ZO_OBJ_NULL) {
        dest[0] = property_get(live_self(self_in), attr);
        return;
    }
    // dest[0] stays set, which tells the runtime that the request was not handled.
    if (dest[1] == ZO_OBJ_NULL) {
        return; // the properties cannot be deleted
    }
    property_set(live_self(self_in), attr, dest[1]);
    // Cleared only after property_set has returned, to report the store as done; if that call
    // raises, this line is not reached.
    dest[0] = ZO_OBJ_NULL;
}

static const zo_rom_map_elem_t digitalinout_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_deinit), ZO_ROM_PTR(&digitalinout_deinit_obj)},
    {ZO_ROM_QSTR(ZO_QSTR___enter__), ZO_ROM_PTR(&digitalinout_enter_obj)},
    {ZO_ROM_QSTR(ZO_QSTR___exit__), ZO_ROM_PTR(&digitalinout_exit_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_switch_to_output), ZO_ROM_PTR(&digitalinout_switch_to_output_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_switch_to_input), ZO_ROM_PTR(&digitalinout_switch_to_input_obj)},
};
static ZO_DEFINE_CONST_DICT(digitalinout_locals, digitalinout_locals_table);

ZO_DEFINE_CONST_OBJ_TYPE(digitalio_digitalinout_type, ZO_QSTR_DigitalInOut, ZO_TYPE_FLAG_NONE, make_new,
                         digitalinout_make_new, attr, digitalinout_attr, locals_dict, &digitalinout_locals);

// ---- The pin-to-line helper ----

zo_obj_t digitalinout_protocol_from_pin(zo_obj_t obj, qstr arg_name, bool allow_none, bool use_port_allocation,
                                        bool *owns_pin) {
    *owns_pin = false;
    // None is settled before the type check below, which would refuse it. owns_pin is then false,
    // so the caller has no line to release.
    if (allow_none && obj == zo_const_none) {
        return zo_const_none;
    }
    // Something that is not a pin, such as an existing DigitalInOut, ends in TypeError here.
    if (!zo_obj_is_type(obj, &mcu_pin_type)) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("'%q' object does not support '%q'"), zo_obj_get_type_qstr(obj),
                                ZO_QSTR_DigitalInOut);
    }
    // With allow_none set, None has already returned above, so either helper now gets a real pin
    // and its remaining job is to refuse one in use.
    const mcu_pin_obj_t *pin = allow_none ? validate_obj_is_free_pin_or_none(obj, arg_name)
                                          : validate_obj_is_free_pin(obj, arg_name);
    digitalio_digitalinout_obj_t *self;
    if (use_port_allocation) {
        // Raw port memory has no type or field values, so every field is filled in by hand below,
        // in the order the struct declares them. A field added to the struct has to be considered
        // there as well.
        self = static_cast<digitalio_digitalinout_obj_t *>(port_malloc(sizeof(digitalio_digitalinout_obj_t), false));
        if (self == nullptr) {
            zo_raise_ValueError_varg(ZO_ERROR_TEXT("%q init failed"), arg_name);
        }
        *self = {{&digitalio_digitalinout_type}, nullptr, DIRECTION_INPUT, false, DRIVE_MODE_PUSH_PULL, PULL_NONE};
    } else {
        self = zo_obj_malloc<digitalio_digitalinout_obj_t>(&digitalio_digitalinout_type);
    }
    *owns_pin = true;
    // owns_pin was set to true just before this call and goes back to false on failure, so the
    // caller never sees a claim on a line that was not made.
    if (common_hal_digitalio_digitalinout_construct(self, pin) != DIGITALINOUT_OK) {
        *owns_pin = false;
        // The collector does not manage port memory, and the raise below does not return, so the
        // block has to be freed first. An object on the collected heap can just be dropped.
        if (use_port_allocation) {
            port_free(self);
        }
        zo_raise_ValueError_varg(ZO_ERROR_TEXT("%q init failed"), arg_name);
    }
    return ZO_OBJ_FROM_PTR(self);
}

// The warnings module: the filter's actions and the module object.
#pragma once

#include <cstdint>

#include "py/obj.h"

// The one filter action, kept in the interpreter state (ZO_STATE_VM(warnings_action)).
enum warnings_action_t : uint8_t {
    WARNINGS_DEFAULT = 0,
    WARNINGS_ERROR = 1,
    WARNINGS_IGNORE = 2,
    WARNINGS_ALWAYS = 3,
    WARNINGS_MODULE = 4,
    WARNINGS_ONCE = 5,
};

// Sets the action and returns the previous one: the runtime silences warnings while it
// probes attributes for hasattr-style checks, then restores what the program chose.
warnings_action_t warnings_set_action(warnings_action_t action);
// Issues a warning of category (a subclass of Warning) with a str message.
void warnings_warn(const zo_obj_type_t *category, zo_obj_t message);

extern const zo_obj_module_t zo_module_warnings;

// The getpass module object, for the built-in module table.
#pragma once

#include "py/obj.h"

extern const zo_obj_module_t zo_module_getpass;

// The time module object and its struct_time type, for the built-in module table and for C code that makes dates.
#pragma once

#include "py/obj.h"
#include "shared/timeutils/timeutils.h"

extern const zo_obj_module_t zo_module_time;
extern const zo_obj_type_t struct_time_type;

// A struct_time of a date (tm_isdst -1: not known).
zo_obj_t struct_time_from_tm(const timeutils_struct_time_t *tm);

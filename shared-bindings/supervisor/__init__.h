// The supervisor module: its types (Runtime, RunReason, Status_Bar) and the module object.
#pragma once

#include "py/obj.h"

extern const zo_obj_type_t supervisor_runtime_type;
extern const zo_obj_type_t supervisor_run_reason_type;
extern const zo_obj_type_t supervisor_status_bar_type;
extern const zo_obj_module_t zo_module_supervisor;

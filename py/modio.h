// The io module and the built-in open(): how they reach whatever file system is attached.
#pragma once

#include "py/obj.h"

// open(file, mode="r", buffering=-1, encoding=None) as the file system provides it: returns
// the open file object or raises OSError. The file system layer sets the hook when it
// starts; until then open() raises OSError ENODEV.
typedef zo_obj_t (*zo_io_open_fun_t)(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args);
extern zo_io_open_fun_t zo_io_open_hook;

// The built-in open(), also io.open.
extern const zo_obj_fun_builtin_var_t zo_builtin_open_obj;

// The console's standard streams: sys.stdin, sys.stdout and sys.stderr.
#pragma once

#include "py/obj.h"

// One object per stream; fd is 0, 1 or 2.
struct zo_obj_stdio_t {
    zo_obj_base_t base;
    int fd;
};

extern const zo_obj_type_t zo_type_stdio;
extern const zo_obj_stdio_t zo_sys_stdin_obj;
extern const zo_obj_stdio_t zo_sys_stdout_obj;
extern const zo_obj_stdio_t zo_sys_stderr_obj;

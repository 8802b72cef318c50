// The `run` subcommand of the board program: one script in one fresh VM, without the supervisor.
#pragma once

#include "py/obj.h"

// argv[0] is "run"; the options and the script follow. Returns the process exit status:
// 0 after a normal end, 1 after an uncaught exception, the SystemExit value otherwise, 2 for
// a usage error.
int platform_run_main(int argc, char **argv);

// True while the run tool owns the process (its output goes to standard output, not to the
// console stand-in).
bool platform_run_active();

// The host path a VM path names under the run's root, confined to it: false for a path that
// does not exist or leaves the root (run_main.cpp).
bool platform_run_host_path(const char *vm_path, char *out);

// open() over the run's root (run_files.cpp), installed as the io open hook for the run.
zo_obj_t platform_run_open(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args);

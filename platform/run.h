// The `run` subcommand of the board program: one script in one fresh VM, without the supervisor.
#pragma once

// argv[0] is "run"; the options and the script follow. Returns the process exit status:
// 0 after a normal end, 1 after an uncaught exception, the SystemExit value otherwise, 2 for
// a usage error.
int platform_run_main(int argc, char **argv);

// True while the run tool owns the process (its output goes to standard output, not to the
// console stand-in).
bool platform_run_active();

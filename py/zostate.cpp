// The interpreter state: the one instance of the thread, VM and memory records.
#include "py/zostate.h"

// Zero at start-up (constant-initialised, no constructor runs); zo_init and gc_init fill it
// for each run.
constinit zo_state_ctx_t zo_state_ctx{};

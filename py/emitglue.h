// Glue between the compiler and the interpreter: raw-code records and the function objects
// made from them.
#pragma once

#include "py/bc.h"

// A raw code of kind ZO_CODE_RESERVED, to be filled when its scope has been emitted.
zo_raw_code_t *zo_emit_glue_new_raw_code();
// Fills rc with finished bytecode: fun_data (prelude and code, len bytes), the children
// it refers to and the generator/asynchronous bits taken from the scope flags.
void zo_emit_glue_assign_bytecode(zo_raw_code_t *rc, const byte *code, size_t len,
                                  const zo_raw_code_t *const *children, size_t n_children, uint16_t scope_flags);

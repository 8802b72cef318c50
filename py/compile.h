// The compiler: from a parse tree to the function object of a module.
#pragma once

#include "py/bc.h"
#include "py/parse.h"

// Compiles the tree (which is cleared, whatever happens) into a function running the
// module's top level with the globals current now. Raises SyntaxError on a compile error,
// with one traceback entry naming source_file, the line and the scope.
zo_obj_t zo_compile(zo_parse_tree_t *parse_tree, qstr source_file, bool is_repl);
// The same, giving the module context and the module's raw code instead of a function
// (for compiled-code files and for looking at the code).
zo_compiled_module_t zo_compile_to_raw_code(zo_parse_tree_t *parse_tree, qstr source_file, bool is_repl);

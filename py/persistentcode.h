// Compiled module files (.zob): the writer the cross compiler uses and the loader import uses.
//
// A file holds one compiled module: a 4-byte header, the module's qstr table (static
// interned strings by number, the others as text), its constant table, then the outer raw
// code and its children, each as the prelude-and-bytecode bytes the compiler emitted. Since
// the bytecode refers to names and constants only by index into the two tables, the code
// bytes are stored as they are. Every number is a varuint. The loader trusts nothing in the
// file: it checks every length, count, index and nesting depth as it reads, and verifies each
// function before anything of the file may run.
#pragma once

#include "py/bc.h"
#include "py/reader.h"
#include "py/zoprint.h"

// Header bytes.
inline constexpr byte ZO_PERSISTENT_MAGIC = 0x54;
inline constexpr byte ZO_PERSISTENT_FOREIGN_MAGIC = 0x4B; // files of the other tool family
inline constexpr byte ZO_PERSISTENT_VERSION = 6;
inline constexpr byte ZO_PERSISTENT_SUB_VERSION = 3;
// Bits in a small integer of this compiler; a file from one with more may hold constants
// that do not fit.
inline constexpr byte ZO_PERSISTENT_SMALL_INT_BITS = 31;

// Kinds of the constant-table entries.
enum zo_persistent_obj_kind_t : byte {
    ZO_PERSISTENT_OBJ_FUN_TABLE = 0, // never accepted
    ZO_PERSISTENT_OBJ_NONE = 1,
    ZO_PERSISTENT_OBJ_FALSE = 2,
    ZO_PERSISTENT_OBJ_TRUE = 3,
    ZO_PERSISTENT_OBJ_ELLIPSIS = 4,
    ZO_PERSISTENT_OBJ_STR = 5,
    ZO_PERSISTENT_OBJ_BYTES = 6,
    ZO_PERSISTENT_OBJ_INT = 7,
    ZO_PERSISTENT_OBJ_FLOAT = 8,
    ZO_PERSISTENT_OBJ_COMPLEX = 9,
    ZO_PERSISTENT_OBJ_TUPLE = 10,
};

// Reads a compiled file from reader (closed when loading ends, normally or by an exception)
// into cm->context, whose tables are set, and sets cm->rc to the module's raw code. Raises
// ValueError "incompatible .zob file" (or the foreign-file and native-code texts) for any
// malformed file; nothing of the file has run or can run unchecked.
void zo_raw_code_load(zo_reader_t *reader, zo_compiled_module_t *cm);
void zo_raw_code_load_file(qstr filename, zo_compiled_module_t *cm);

// Writes the compiled module as a .zob file through print. Raises ValueError for a constant
// the format cannot hold.
void zo_raw_code_save(const zo_compiled_module_t *cm, const zo_print_t *print);

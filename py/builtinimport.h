// Module import from the file system, and the small interface through which it sees files.
//
// The importer knows the volume only through two things: zo_import_stat, which says whether
// a path names a file, a directory or nothing, and the reader's file hook
// (zo_reader_file_open_hook, py/reader.h), which opens a file for the lexer or the
// compiled-file loader. Whoever provides the file system sets both hooks when it starts:
// the virtual file system on the board, the run tool over a host directory.
#pragma once

#include "py/obj.h"

enum zo_import_stat_t : uint8_t {
    ZO_IMPORT_STAT_NO_EXIST = 0,
    ZO_IMPORT_STAT_DIR = 1,
    ZO_IMPORT_STAT_FILE = 2,
};

// What the path (NUL-terminated, absolute or relative to the current directory) names.
// Must not raise: a path that cannot be looked at does not exist.
typedef zo_import_stat_t (*zo_import_stat_fun_t)(const char *path);

// Null until a file system is attached; every path then does not exist.
extern zo_import_stat_fun_t zo_import_stat_hook;

zo_import_stat_t zo_import_stat(const char *path);

// Import paths are assembled in a buffer of this size on the machine stack; a longer path
// raises ImportError instead of being cut.
inline constexpr size_t ZO_IMPORT_PATH_MAX = 96;

// The module registered in sys.modules under the full dotted name, or a new one with
// __name__ set, registered there. Its object has room for a module context's tables, so a
// compiled file can be loaded with it as the context.
zo_obj_t zo_obj_new_module(qstr module_name);

// __import__ without the replacement check: name (dotted), the importer's globals (for a
// relative import; null for the current ones), the from-list and the level. Returns the
// top-level module when fromlist is null, None or empty, else the innermost.
zo_obj_t zo_import_module(qstr name, zo_obj_dict_t *globals, zo_obj_t fromlist, zo_int_t level);

// The importer: finding modules on sys.path, packages, relative names, and loading source or compiled files.
//
// A dotted name is imported one level at a time from the outermost: each level is taken from
// sys.modules, from the built-in tables or from the file system (below sys.path for the top
// level, below the outer package's __path__ for the others). A module is in sys.modules from
// the moment it is created until its code has run; if running it raises, it is removed again,
// so a later import tries afresh.
#include "py/builtinimport.h"

#include <cstring>

#include "py/builtin.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objstr.h"
#include "py/persistentcode.h"
#include "py/runtime.h"

zo_import_stat_fun_t zo_import_stat_hook = nullptr;

namespace {

// A path under construction, always NUL-terminated; too long a path is an ImportError
// rather than a cut or an overrun.
struct import_path_t {
    char buf[ZO_IMPORT_PATH_MAX];
    size_t len;
};

// What a checked path turned out to be.
enum found_kind_t : uint8_t {
    FOUND_NOTHING,
    FOUND_FILE,      // path holds the .py or .zob file
    FOUND_PACKAGE,   // path holds the directory; init_len > 0 when it has an __init__ file
    FOUND_NAMESPACE, // path holds the directory, which has no __init__ file
};

struct found_t {
    found_kind_t kind;
    size_t dir_len; // the directory's length in path, for a package
};

} // namespace

// ---- Helpers: paths ----

[[noreturn]] static void raise_no_module(qstr name) {
    nlr_raise(zo_obj_new_exception_msg_varg(&zo_type_ImportError, ZO_ERROR_TEXT("no module named '%q'"), name));
}

static void path_append(import_path_t *path, const char *data, size_t len) {
    if (len >= sizeof(path->buf) - path->len) {
        zo_raise_msg(&zo_type_ImportError, ZO_ERROR_TEXT("import path too long"));
    }
    memcpy(path->buf + path->len, data, len);
    path->len += len;
    path->buf[path->len] = '\0';
}

static void path_append_qstr(import_path_t *path, qstr q) {
    size_t len;
    const byte *data = qstr_data(q, &len);
    path_append(path, reinterpret_cast<const char *>(data), len);
}

static void path_truncate(import_path_t *path, size_t len) {
    path->len = len;
    path->buf[len] = '\0';
}

// Tries path + ".py", then path + ".zob": the source wins when both exist. Leaves the file's
// name in path when one exists, else path as it was.
static bool find_module_file(import_path_t *path) {
    size_t base = path->len;
    path_append(path, ".py", 3);
    if (zo_import_stat(path->buf) == ZO_IMPORT_STAT_FILE) {
        return true;
    }
    path_truncate(path, base);
    path_append(path, ".zob", 4);
    if (zo_import_stat(path->buf) == ZO_IMPORT_STAT_FILE) {
        return true;
    }
    path_truncate(path, base);
    return false;
}

// What path names: a package directory (with or without __init__), a module file, or nothing.
static found_t check_path(import_path_t *path) {
    found_t found = {FOUND_NOTHING, 0};
    if (zo_import_stat(path->buf) != ZO_IMPORT_STAT_DIR) {
        found.kind = find_module_file(path) ? FOUND_FILE : FOUND_NOTHING;
        return found;
    }
    size_t dir_len = path->len;
    path_append(path, "/__init__", 9);
    if (find_module_file(path)) {
        found.kind = FOUND_PACKAGE;
        found.dir_len = dir_len;
        return found;
    }
    path_truncate(path, dir_len);
    // A module file beside a directory without __init__ wins over the namespace package.
    if (find_module_file(path)) {
        found.kind = FOUND_FILE;
        return found;
    }
    found.kind = FOUND_NAMESPACE;
    found.dir_len = dir_len;
    return found;
}

// ---- Helpers: loading ----

static bool path_is_compiled(const import_path_t *path) {
    return path->len >= 4 && memcmp(path->buf + path->len - 4, ".zob", 4) == 0;
}

static void restore_globals_locals(nlr_jump_callback_node_t *node) {
    auto *ctx = reinterpret_cast<nlr_jump_callback_node_globals_locals_t *>(node);
    zo_globals_set(static_cast<zo_obj_dict_t *>(ctx->globals));
    zo_locals_set(static_cast<zo_obj_dict_t *>(ctx->locals));
}

// Runs the module file at path with the module's dict as globals and locals.
static void load_module_file(zo_obj_t module, const import_path_t *path) {
    zo_obj_module_t *mod = ZO_OBJ_TO_PTR<zo_obj_module_t>(module);
    qstr file = qstr_from_strn(path->buf, path->len);
    zo_obj_t globals = ZO_OBJ_FROM_PTR(mod->globals);
    zo_obj_dict_store(globals, ZO_OBJ_NEW_QSTR(ZO_QSTR___file__), ZO_OBJ_NEW_QSTR(file));
    if (!path_is_compiled(path)) {
        zo_lexer_t *lex = zo_lexer_new_from_file(file);
        zo_parse_compile_execute(lex, ZO_PARSE_FILE_INPUT, mod->globals, mod->globals);
        return;
    }
    // The module object is the module context of its compiled file.
    zo_compiled_module_t cm;
    cm.context = reinterpret_cast<zo_module_context_t *>(mod);
    cm.rc = nullptr;
    zo_raw_code_load_file(file, &cm);
    zo_obj_t fun = zo_make_function_from_proto_fun(cm.rc, cm.context, nullptr);

    nlr_jump_callback_node_globals_locals_t ctx;
    ctx.globals = zo_globals_get();
    ctx.locals = zo_locals_get();
    nlr_push_jump_callback(&ctx.callback, restore_globals_locals);
    zo_globals_set(mod->globals);
    zo_locals_set(mod->globals);
    zo_call_function_0(fun);
    nlr_pop_jump_callback(true);
}

static void forget_module(nlr_jump_callback_node_t *node) {
    auto *ctx = reinterpret_cast<nlr_jump_callback_node_call_function_1_t *>(node);
    zo_obj_t key = ZO_OBJ_NEW_QSTR(reinterpret_cast<uintptr_t>(ctx->arg));
    zo_map_lookup(&ZO_STATE_VM(zo_loaded_modules_dict).map, key, ZO_MAP_LOOKUP_REMOVE_IF_FOUND);
}

// Creates the module full_name from what check_path found at path and runs its code; it
// leaves sys.modules again if that raises.
static zo_obj_t load_found(qstr full_name, import_path_t *path, found_t found) {
    zo_obj_t module = zo_obj_new_module(full_name);
    nlr_jump_callback_node_call_function_1_t ctx;
    ctx.func = nullptr;
    ctx.arg = reinterpret_cast<void *>(static_cast<uintptr_t>(full_name));
    nlr_push_jump_callback(&ctx.callback, forget_module);

    if (found.kind == FOUND_FILE) {
        load_module_file(module, path);
    } else {
        zo_obj_t globals = ZO_OBJ_FROM_PTR(ZO_OBJ_TO_PTR<zo_obj_module_t>(module)->globals);
        qstr dir = qstr_from_strn(path->buf, found.dir_len);
        zo_obj_dict_store(globals, ZO_OBJ_NEW_QSTR(ZO_QSTR___path__), ZO_OBJ_NEW_QSTR(dir));
        if (found.kind == FOUND_PACKAGE) {
            load_module_file(module, path);
        }
    }
    nlr_pop_jump_callback(false);
    gc_collect(); // what the compiler left behind goes before the next module loads
    return module;
}

// ---- Helpers: names ----

static zo_map_elem_t *dict_lookup(zo_obj_dict_t *dict, qstr q) {
    return zo_map_lookup(&dict->map, ZO_OBJ_NEW_QSTR(q), ZO_MAP_LOOKUP);
}

// The absolute name of a relative import of name at level from the module whose globals
// are given.
static qstr resolve_relative(qstr name, zo_obj_dict_t *globals, zo_int_t level) {
    zo_map_elem_t *this_name = globals == nullptr ? nullptr : dict_lookup(globals, ZO_QSTR___name__);
    if (this_name == nullptr || !zo_obj_is_str(this_name->value)) {
        zo_raise_msg(&zo_type_ImportError, ZO_ERROR_TEXT("can't perform relative import"));
    }
    size_t base_len;
    const byte *base = zo_str_data_len(this_name->value, &base_len);
    if (dict_lookup(globals, ZO_QSTR___path__) != nullptr) {
        --level; // a package's own name is the first level
    }
    for (; level > 0; --level) {
        while (base_len > 0 && base[base_len - 1] != '.') {
            --base_len;
        }
        if (base_len == 0) {
            zo_raise_msg(&zo_type_ImportError, ZO_ERROR_TEXT("can't perform relative import"));
        }
        --base_len; // the dot
    }
    if (base_len == 0) {
        zo_raise_msg(&zo_type_ImportError, ZO_ERROR_TEXT("can't perform relative import"));
    }
    size_t name_len = qstr_len(name);
    size_t total = zo_size_add(base_len, name_len == 0 ? 0 : zo_size_add(name_len, 1));
    char *buf = static_cast<char *>(zo_pystack_alloc(total));
    memcpy(buf, base, base_len);
    if (name_len > 0) {
        buf[base_len] = '.';
        memcpy(buf + base_len + 1, qstr_str(name), name_len);
    }
    qstr full = qstr_from_strn(buf, total);
    zo_pystack_free(buf);
    return full;
}

static bool sys_path_is_empty() {
    size_t n;
    zo_obj_t *items;
    zo_obj_get_array(ZO_STATE_VM(sys_mutable)[ZO_SYS_MUTABLE_PATH], &n, &items);
    return n == 0;
}

// A top-level module: built in, on sys.path, or an extensible built-in.
static zo_obj_t import_top_level(qstr full_name) {
    zo_obj_t module = zo_module_get_builtin(full_name, false);
    if (module != ZO_OBJ_NULL) {
        return module;
    }
    size_t n;
    zo_obj_t *entries;
    zo_obj_get_array(ZO_STATE_VM(sys_mutable)[ZO_SYS_MUTABLE_PATH], &n, &entries);
    for (size_t i = 0; i < n; ++i) {
        if (!zo_obj_is_str(entries[i])) {
            continue; // CPython skips entries that are not text too
        }
        import_path_t path;
        path_truncate(&path, 0);
        size_t len;
        const byte *entry = zo_str_data_len(entries[i], &len);
        if (len > 0) {
            path_append(&path, reinterpret_cast<const char *>(entry), len);
            if (entry[len - 1] != '/') {
                path_append(&path, "/", 1);
            }
        }
        path_append_qstr(&path, full_name);
        found_t found = check_path(&path);
        if (found.kind != FOUND_NOTHING) {
            return load_found(full_name, &path, found);
        }
    }
    module = zo_module_get_builtin(full_name, true);
    if (module == ZO_OBJ_NULL) {
        raise_no_module(full_name);
    }
    return module;
}

// Level level_name below the module outer, whose full name is full_name.
static zo_obj_t import_below(zo_obj_t outer, qstr full_name, qstr level_name) {
    zo_obj_module_t *outer_mod = ZO_OBJ_TO_PTR<zo_obj_module_t>(outer);
    if (outer_mod->globals->map.is_fixed) {
        // a built-in package holds its submodules, or lists them by dotted name
        zo_map_elem_t *elem = dict_lookup(outer_mod->globals, level_name);
        if (elem != nullptr && zo_obj_is_type(elem->value, &zo_type_module)) {
            return elem->value;
        }
        zo_obj_t module = zo_module_get_builtin(full_name, false);
        if (module != ZO_OBJ_NULL) {
            return module;
        }
    }
    zo_map_elem_t *outer_path = dict_lookup(outer_mod->globals, ZO_QSTR___path__);
    if (outer_path == nullptr || !zo_obj_is_str(outer_path->value)) {
        raise_no_module(full_name);
    }
    import_path_t path;
    path_truncate(&path, 0);
    size_t len;
    const byte *dir = zo_str_data_len(outer_path->value, &len);
    path_append(&path, reinterpret_cast<const char *>(dir), len);
    path_append(&path, "/", 1);
    path_append_qstr(&path, level_name);
    found_t found = check_path(&path);
    if (found.kind == FOUND_NOTHING) {
        raise_no_module(full_name);
    }
    zo_obj_t module = load_found(full_name, &path, found);
    // the outer package holds its submodule under the level name
    zo_obj_dict_store(ZO_OBJ_FROM_PTR(outer_mod->globals), ZO_OBJ_NEW_QSTR(level_name), module);
    return module;
}

// ---- Functions other files call ----

zo_import_stat_t zo_import_stat(const char *path) {
    if (zo_import_stat_hook == nullptr) {
        return ZO_IMPORT_STAT_NO_EXIST;
    }
    return zo_import_stat_hook(path);
}

zo_obj_t zo_obj_new_module(qstr module_name) {
    zo_map_t *loaded = &ZO_STATE_VM(zo_loaded_modules_dict).map;
    zo_map_elem_t *elem = zo_map_lookup(loaded, ZO_OBJ_NEW_QSTR(module_name), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (elem->value != ZO_OBJ_NULL) {
        return elem->value;
    }
    // Room for the constant tables: a compiled file loads with the module as its context.
    zo_module_context_t *context = zo_obj_malloc<zo_module_context_t>(&zo_type_module);
    context->constants = zo_module_constants_t{};
    context->module.globals = ZO_OBJ_TO_PTR<zo_obj_dict_t>(zo_obj_new_dict(1));
    zo_obj_dict_store(ZO_OBJ_FROM_PTR(context->module.globals), ZO_OBJ_NEW_QSTR(ZO_QSTR___name__),
                      ZO_OBJ_NEW_QSTR(module_name));
    elem->value = ZO_OBJ_FROM_PTR(context);
    return elem->value;
}

zo_obj_t zo_import_module(qstr name, zo_obj_dict_t *globals, zo_obj_t fromlist, zo_int_t level) {
    if (level < 0) {
        zo_raise_ValueError(ZO_ERROR_TEXT_NULL);
    }
    if (level > 0) {
        name = resolve_relative(name, globals != nullptr ? globals : zo_globals_get(), level);
    }
    size_t len;
    const byte *data = qstr_data(name, &len);
    if (len == 0) {
        zo_raise_ValueError(ZO_ERROR_TEXT_NULL);
    }
    // An empty sys.path means the built-in modules only, whatever was loaded before.
    bool use_loaded = !sys_path_is_empty();
    zo_obj_t top = ZO_OBJ_NULL;
    zo_obj_t module = ZO_OBJ_NULL;
    size_t level_start = 0;
    for (size_t i = 0; i <= len; ++i) {
        if (i < len && data[i] != '.') {
            continue;
        }
        if (i == level_start) {
            raise_no_module(name); // an empty component: "a..b", ".a" or "a."
        }
        qstr full_name = i == len ? name : qstr_from_strn(reinterpret_cast<const char *>(data), i);
        zo_map_elem_t *loaded = use_loaded ? zo_map_lookup(&ZO_STATE_VM(zo_loaded_modules_dict).map,
                                                           ZO_OBJ_NEW_QSTR(full_name), ZO_MAP_LOOKUP)
                                           : nullptr;
        if (loaded != nullptr) {
            module = loaded->value;
        } else if (module == ZO_OBJ_NULL) {
            module = import_top_level(full_name);
        } else {
            qstr level_name = qstr_from_strn(reinterpret_cast<const char *>(data) + level_start, i - level_start);
            module = import_below(module, full_name, level_name);
        }
        if (top == ZO_OBJ_NULL) {
            top = module;
        }
        level_start = i + 1;
    }
    bool want_top = fromlist == ZO_OBJ_NULL || fromlist == zo_const_none || !zo_obj_is_true(fromlist);
    return want_top ? top : module;
}

// __import__(name, globals=None, locals=None, fromlist=None, level=0)
static zo_obj_t builtin___import__(size_t n_args, const zo_obj_t *args) {
    zo_obj_dict_t *globals = nullptr;
    if (n_args > 1 && args[1] != zo_const_none) {
        if (!zo_obj_is_type(args[1], &zo_type_dict)) {
            zo_raise_TypeError(ZO_ERROR_TEXT_NULL);
        }
        globals = ZO_OBJ_TO_PTR<zo_obj_dict_t>(args[1]);
    }
    zo_obj_t fromlist = n_args > 3 ? args[3] : zo_const_none;
    zo_int_t level = n_args > 4 ? zo_obj_get_int(args[4]) : 0;
    return zo_import_module(zo_obj_str_get_qstr(args[0]), globals, fromlist, level);
}
ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zo_builtin___import___obj, 1, 5, builtin___import__);

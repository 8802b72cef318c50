// Scopes of a compilation: the identifiers of every module, class, function, lambda and
// comprehension, and how each one is reached (by name, as a global, a fast local or a cell).
//
// The scope pass adds every identifier a scope loads, stores, deletes or declares; once all
// scopes are known, names read in an inner function and bound in an enclosing one become
// free variables there and cells in the binding scope. The code passes then only look up
// what the scope pass decided.
#pragma once

#include "py/bc.h"
#include "py/parse.h"

enum scope_kind_t : uint8_t {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2, // this and above are function-like
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
};

enum id_info_kind_t : uint8_t {
    ID_INFO_KIND_UNDECIDED = 0,
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1,
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2, // assigned at module or class level: by name
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3,
    ID_INFO_KIND_LOCAL = 4,
    ID_INFO_KIND_CELL = 5, // a local that an inner function closes over
    ID_INFO_KIND_FREE = 6, // a cell of an enclosing function
};

enum : uint8_t {
    ID_FLAG_IS_PARAM = 0x01,
    ID_FLAG_IS_STAR_PARAM = 0x02,
    ID_FLAG_IS_DBL_STAR_PARAM = 0x04,
};

struct id_info_t {
    uint8_t kind;
    uint8_t flags;
    uint16_t local_num;
    qstr qst;
};

struct scope_t {
    scope_kind_t kind;
    scope_t *parent;
    scope_t *next; // all scopes of a compilation, in creation order
    zo_parse_node_t pn;
    zo_raw_code_t *raw_code;
    qstr simple_name;
    uint16_t scope_flags; // ZO_SCOPE_FLAG_* of py/bc.h
    uint16_t emit_options;
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;
    uint16_t exc_stack_size;
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
};

inline bool scope_is_function_like(const scope_t *scope) { return scope->kind >= SCOPE_LAMBDA; }

// A new scope for the parse node pn (a funcdef, classdef, lambdef or comprehension node,
// or the module's root); allocates its raw code.
scope_t *scope_new(scope_kind_t kind, zo_parse_node_t pn, uint16_t emit_options);
void scope_free(scope_t *scope);
// The identifier qst of the scope; a new one gets kind and *added is set.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind, bool *added = nullptr);
id_info_t *scope_find(scope_t *scope, qstr qst); // null when absent
id_info_t *scope_find_global(scope_t *scope, qstr qst); // in the module scope
// Makes id (an identifier of scope) free if an enclosing function binds its name, turning
// the binding into a cell and passing it down through every scope in between.
void scope_check_to_close_over(scope_t *scope, id_info_t *id);

// Scope records and the lookup, addition and closing-over of their identifiers.
#include "py/scope.h"

#include "py/emitglue.h"
#include "py/misc.h"
#include "py/runtime.h"

// The identifier array starts small (most scopes use few names) and grows in steps.
constexpr size_t ID_INFO_ALLOC_INIT = 4;
constexpr size_t ID_INFO_ALLOC_STEP = 6;
// Counts live in 16-bit fields of the scope record.
constexpr size_t ID_INFO_MAX = 0xffff;

static const qstr scope_simple_name_table[] = {
    ZO_QSTR__lt_module_gt_, ZO_QSTRnull, ZO_QSTR__lt_lambda_gt_, ZO_QSTR__lt_listcomp_gt_,
    ZO_QSTR__lt_dictcomp_gt_, ZO_QSTR__lt_setcomp_gt_, ZO_QSTR__lt_genexpr_gt_, ZO_QSTRnull,
};

scope_t *scope_new(scope_kind_t kind, zo_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = m_new<scope_t>(1);
    *scope = scope_t{};
    scope->kind = kind;
    scope->pn = pn;
    if (kind == SCOPE_FUNCTION || kind == SCOPE_CLASS) {
        // funcdef and classdef hold their NAME first
        scope->simple_name = static_cast<qstr>(zo_parse_node_leaf_arg(zo_parse_node_struct(pn)->nodes[0]));
    } else {
        scope->simple_name = scope_simple_name_table[kind];
    }
    scope->raw_code = zo_emit_glue_new_raw_code();
    scope->emit_options = emit_options;
    scope->id_info_alloc = ID_INFO_ALLOC_INIT;
    scope->id_info = m_new<id_info_t>(ID_INFO_ALLOC_INIT);
    return scope;
}

void scope_free(scope_t *scope) {
    m_del(scope->id_info);
    m_del(scope);
}

id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; i++) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind, bool *added) {
    if (added != nullptr) {
        *added = false;
    }
    id_info_t *id = scope_find(scope, qst);
    if (id != nullptr) {
        return id;
    }
    if (scope->id_info_len >= scope->id_info_alloc) {
        size_t new_alloc = scope->id_info_alloc + ID_INFO_ALLOC_STEP;
        if (new_alloc > ID_INFO_MAX) {
            zo_raise_msg(&zo_type_SyntaxError, ZO_ERROR_TEXT("too many names in one scope"));
        }
        scope->id_info = m_renew(scope->id_info, new_alloc);
        scope->id_info_alloc = static_cast<uint16_t>(new_alloc);
    }
    id = &scope->id_info[scope->id_info_len++];
    id->kind = kind;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    if (added != nullptr) {
        *added = true;
    }
    return id;
}

id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != nullptr) {
        scope = scope->parent;
    }
    return scope_find(scope, qst);
}

void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    // Find the nearest enclosing function that binds the name; the module never counts,
    // its names are reached as globals.
    scope_t *binder = nullptr;
    for (scope_t *s = scope->parent; s != nullptr && s->parent != nullptr; s = s->parent) {
        id_info_t *id2 = scope_find(s, id->qst);
        if (id2 == nullptr) {
            continue;
        }
        if (id2->kind == ID_INFO_KIND_LOCAL || id2->kind == ID_INFO_KIND_CELL || id2->kind == ID_INFO_KIND_FREE) {
            binder = s;
        }
        break; // any other kind ends the walk unchanged
    }
    if (binder == nullptr) {
        return;
    }
    id->kind = ID_INFO_KIND_FREE;
    for (scope_t *s = scope->parent;; s = s->parent) {
        id_info_t *id2 = scope_find_or_add_id(s, id->qst, ID_INFO_KIND_FREE);
        if (id2->kind == ID_INFO_KIND_LOCAL) {
            id2->kind = ID_INFO_KIND_CELL;
        } else if (id2->kind != ID_INFO_KIND_CELL) {
            id2->kind = ID_INFO_KIND_FREE; // undecided, or a scope between: it passes the cell on
        }
        if (s == binder) {
            break;
        }
    }
}

// The compiler: walks the parse tree of every scope, classifies identifiers and drives the
// bytecode emitter, producing the module's function object.
//
// Each scope is compiled four times by the same code: the scope pass only records which
// names are loaded, stored and declared (and finds nested scopes, appending them to the
// scope list); the three code passes emit. Labels are numbered afresh in every pass, in
// the same order, so a label means the same place in every pass. A compile error does not
// stop the walk: the first one is kept, with the line of its node, and compilation stops
// at the end of the scope.
#include "py/compile.h"

#include "py/emit.h"
#include "py/emitglue.h"
#include "py/runtime.h"

// Labels are 16-bit with bit 15 marking a break out of a for loop, and all ones meaning
// that no loop is open; the highest usable label is just below bit 15.
constexpr size_t LABEL_MAX = 0x7ffe;
// A break label with bit 15 set is at most 0x7ffe | 0x8000 = 0xfffe, so it can't be taken for this
// value. That is why LABEL_MAX stops one short of 0x7fff: that label with bit 15 set would be
// 0xffff and read as no loop at all.
constexpr uint16_t LABEL_NONE = 0xffff;
// call_function packs n_pos | n_kw << 8, unpack_ex n_left | n_right << 8.
constexpr size_t CALL_ARGS_MAX = 0xff;
// The star bitmap of a call is a small integer: 30 usable bits.
constexpr size_t STAR_ARGS_MAX_POS = 30;
// The positional defaults of every function live in a 16-bit counter.
constexpr size_t PARAMS_MAX = 0xffff;

// Working state of one compilation, shared by its scopes and passes. compile_scope resets the
// per-scope part (labels, exception levels, async depth); the scope list, the first error and the
// emitter's tables last for the whole module. It starts zeroed, so a null scope_head or emit tells
// the clean-up in zo_compile_to_raw_code that the thing was not made.
struct compiler_t {
    // Makes compile_expr_stmt pass the value of a bare module-level expression to __repl_print__
    // instead of dropping it.
    uint8_t is_repl;
    uint8_t pass; // pass_kind_t
    // True once a * has been met in the parameter list being walked; plain parameters after it are
    // keyword-only. Two separate walks use it: the defaults, in the enclosing scope, and the
    // parameters themselves, at the start of the new scope's scope pass.
    uint8_t have_star;
    zo_obj_t compile_error; // the first SyntaxError, or null
    // Zero means no line has been recorded; zo_compile_to_raw_code then falls back to the line of
    // the scope's own node.
    size_t compile_error_line;
    // The next label to hand out in the current pass. At the end of the scope pass it equals the
    // number of labels the scope uses, and compile_run keeps the largest of these for the emitter.
    size_t next_label;
    // Defaults met so far in the parameter list being compiled, keyword-only ones here and
    // positional ones in the next field. Zero here also means that the dict of keyword defaults
    // has not been started on the stack.
    uint16_t num_dict_params;
    uint16_t num_default_params;
    // Where break and continue go in the innermost open loop, or LABEL_NONE outside loops. A loop
    // over an iterator sets bit 15 in the break label kept here, so the place itself is marked
    // with the loop's own local copy, which lacks the bit.
    uint16_t break_label;
    uint16_t continue_label;
    // Exception blocks open at this point of the walk. Its distance from the next field, which
    // holds the level at which the innermost loop began, is the number of blocks a break or
    // continue has to unwind.
    uint16_t cur_except_level;
    uint16_t break_continue_except_level;
    uint16_t async_with_depth; // names the hidden locals of nested async with blocks
    // The module's scope comes first and nested scopes follow in the order they were found, so a
    // parent stands before its children. compile_run and scope_compute_things both depend on that
    // order.
    scope_t *scope_head;
    scope_t *scope_cur;
    // Null until the scope passes have ended without an error.
    emit_t *emit;
    zo_emit_common_t emit_common;
};

// The ways to visit a target. x[i] += 1 uses its target twice but must evaluate x and i once:
// ASSIGN_AUG_LOAD evaluates them and leaves them on the stack below the old value, and
// ASSIGN_AUG_STORE consumes what was left there without evaluating again. ASSIGN_STORE does both
// steps for a plain assignment, whose value is already on the stack.
enum assign_kind_t { ASSIGN_STORE, ASSIGN_AUG_LOAD, ASSIGN_AUG_STORE };

typedef void (*compile_function_t)(compiler_t *, zo_parse_node_struct_t *);

static void compile_node(compiler_t *comp, zo_parse_node_t pn);
static void compile_trailer_paren_helper(compiler_t *comp, zo_parse_node_t pn_arglist, bool is_method_call,
                                         size_t n_positional_extra);

// Both macros emit nothing in the scope pass, and the arguments are not evaluated then either.
// Work that has to happen in every pass, such as taking a label or recording a name, must
// therefore stand outside them. The test relies on ZO_PASS_SCOPE being the lowest pass value.
#define EMIT(fun) \
    do { \
        if (comp->pass > ZO_PASS_SCOPE) zo_emit_bc_##fun(comp->emit); \
    } while (0)
#define EMIT_ARG(fun, ...) \
    do { \
        if (comp->pass > ZO_PASS_SCOPE) zo_emit_bc_##fun(comp->emit, __VA_ARGS__); \
    } while (0)

// ---- Helpers: errors, labels, nodes ----

static size_t pns_num(const zo_parse_node_struct_t *pns) { return zo_parse_node_struct_num_nodes(pns); }
static size_t pns_kind(const zo_parse_node_struct_t *pns) { return zo_parse_node_struct_kind(pns); }
static zo_parse_node_struct_t *as_struct(zo_parse_node_t pn) { return zo_parse_node_struct(pn); }
static qstr id_qstr(zo_parse_node_t pn) { return static_cast<qstr>(zo_parse_node_leaf_arg(pn)); }

// The line is written once and kept. Leaves carry no source line, so an error reported on a bare
// name or number leaves it at zero.
static void compile_error_set_line(compiler_t *comp, zo_parse_node_t pn) {
    if (comp->compile_error_line == 0 && zo_parse_node_is_struct(pn)) {
        comp->compile_error_line = as_struct(pn)->source_line;
    }
}

// Records the error and returns normally; nothing is raised here. The caller has to return or
// break by itself, and the stack count may then be out of step, which does no harm because
// compile_run gives up the module once compile_error is set.
static void compile_syntax_error(compiler_t *comp, zo_parse_node_t pn, zo_rom_error_text_t msg) {
    if (comp->compile_error != ZO_OBJ_NULL) {
        return; // the first error is the one reported
    }
    comp->compile_error = zo_obj_new_exception_msg(&zo_type_SyntaxError, msg);
    compile_error_set_line(comp, pn);
}

// Labels are taken in the scope pass as well, although nothing is emitted there, so a call must
// not depend on the pass: one label more or less would shift all later ones in the scope. When the
// numbers run out, 0 is returned merely to let the walk finish.
static uint16_t comp_next_label(compiler_t *comp) {
    if (comp->next_label > LABEL_MAX) {
        compile_syntax_error(comp, comp->scope_cur->pn, ZO_ERROR_TEXT("too many labels in one function"));
        return 0;
    }
    return static_cast<uint16_t>(comp->next_label++);
}

// Opens one exception block and keeps the deepest level reached in exc_stack_size. A try in a with
// in another try reaches 3, and the function then needs room for three entries.
static void compile_increase_except_level(compiler_t *comp) {
    comp->cur_except_level += 1;
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

// Closing a block also emits its end_finally, so the two can't get out of step. Each increase
// needs one matching call; even the early error return in compile_try_except makes it.
static void compile_decrease_except_level(compiler_t *comp) {
    zo_assert(comp->cur_except_level > 0);
    comp->cur_except_level -= 1;
    EMIT(end_finally);
}

static scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, zo_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = scope_new(kind, pn, emit_options);
    // The module's scope is linked while scope_cur is null and so has no parent;
    // compile_declare_global finds the module by walking up until it meets that null.
    scope->parent = comp->scope_cur;
    scope->next = nullptr;
    scope_t *s = comp->scope_head;
    if (s == nullptr) {
        comp->scope_head = scope;
    } else {
        // New scopes go to the tail because compile_run is walking this very list during the scope
        // pass: a scope put before the current one would not be visited.
        while (s->next != nullptr) {
            s = s->next;
        }
        s->next = scope;
    }
    return scope;
}

// ---- Names ----

static void compile_load_id(compiler_t *comp, qstr qst) {
    // The scope pass records that the name is used, leaving its kind open to later stores and
    // declarations; the code passes pick the operation from the kind that was settled in the end.
    // Emitting in the first pass would be too early, since a name read on one line may turn out to
    // be a local by an assignment further down.
    if (comp->pass == ZO_PASS_SCOPE) {
        zo_emit_common_get_id_for_load(comp->scope_cur, qst);
    } else {
        zo_emit_common_id_op(comp->emit, comp->scope_cur, qst, ZO_ID_OP_LOAD);
    }
}

static void compile_store_id(compiler_t *comp, qstr qst) {
    if (comp->pass == ZO_PASS_SCOPE) {
        zo_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        zo_emit_common_id_op(comp->emit, comp->scope_cur, qst, ZO_ID_OP_STORE);
    }
}

// Deleting counts as a modification just like storing, so in a function `del x` makes x a local of
// that function unless it was declared otherwise.
static void compile_delete_id(compiler_t *comp, qstr qst) {
    if (comp->pass == ZO_PASS_SCOPE) {
        zo_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        zo_emit_common_id_op(comp->emit, comp->scope_cur, qst, ZO_ID_OP_DELETE);
    }
}

static void compile_declare_global(compiler_t *comp, zo_parse_node_t pn, id_info_t *id_info) {
    // Undecided means the entry was added by this declaration; a repeated `global x` finds the
    // explicit kind and passes too. Another kind shows that the name was already used in the
    // scope, as in `x = 1` followed by `global x`, and that is an error.
    if (id_info->kind != ID_INFO_KIND_UNDECIDED && id_info->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, ZO_ERROR_TEXT("identifier redefined as global"));
        return;
    }
    id_info->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    // the module uses the global form for it too
    scope_t *module = comp->scope_cur;
    while (module->parent != nullptr) {
        module = module->parent;
    }
    // The name may be new to the module, for example when a function alone ever assigns it, so the
    // entry is added there if it is missing.
    id_info_t *gid = scope_find_or_add_id(module, id_info->qst, ID_INFO_KIND_GLOBAL_EXPLICIT);
    gid->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
}

static void compile_declare_nonlocal(compiler_t *comp, zo_parse_node_t pn, id_info_t *id_info) {
    // A repeated nonlocal of the same name is harmless: the first one has already bound it to an
    // outer variable.
    if (id_info->kind == ID_INFO_KIND_FREE) {
        return;
    }
    if (id_info->kind != ID_INFO_KIND_UNDECIDED) {
        compile_syntax_error(comp, pn, ZO_ERROR_TEXT("identifier redefined as nonlocal"));
        return;
    }
    // Looks for a binding in the enclosing scopes and turns the entry into a free variable when
    // there is one. A kind that is still not free afterwards means that no enclosing function
    // binds the name.
    scope_check_to_close_over(comp->scope_cur, id_info);
    if (id_info->kind != ID_INFO_KIND_FREE) {
        compile_syntax_error(comp, pn, ZO_ERROR_TEXT("no binding for nonlocal found"));
    }
}

static void compile_declare_global_or_nonlocal(compiler_t *comp, zo_parse_node_t pn, bool is_global) {
    // Declarations emit no code. They do their work in the scope pass, and the later passes find
    // the settled kind in the identifier table.
    if (comp->pass != ZO_PASS_SCOPE) {
        return;
    }
    zo_parse_node_struct_t *pns = as_struct(pn);
    if (!is_global && comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, pn, ZO_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    zo_parse_node_t *nodes;
    size_t n = zo_parse_node_extract_list(&pns->nodes[0], ZO_RULE_name_list, &nodes);
    for (size_t i = 0; i < n; i++) {
        // The kind given here applies to a new entry; a name seen earlier in the scope keeps its
        // own kind, which is how the two helpers detect a declaration that comes too late.
        id_info_t *id = scope_find_or_add_id(comp->scope_cur, id_qstr(nodes[i]), ID_INFO_KIND_UNDECIDED);
        if (is_global) {
            compile_declare_global(comp, pn, id);
        } else {
            compile_declare_nonlocal(comp, pn, id);
        }
    }
}

// ---- Generic node walks ----

static void compile_generic_all_nodes(compiler_t *comp, zo_parse_node_struct_t *pns) {
    for (size_t i = 0; i < pns_num(pns); i++) {
        compile_node(comp, pns->nodes[i]);
    }
}

// The children are evaluated left to right and then packed, so the first one lies deepest on the
// stack.
static void compile_generic_tuple(compiler_t *comp, zo_parse_node_struct_t *pns) {
    compile_generic_all_nodes(comp, pns);
    EMIT_ARG(build, pns_num(pns), ZO_EMIT_BUILD_TUPLE);
}

static void compile_pass_stmt(compiler_t *, zo_parse_node_struct_t *) {}

// ---- Conditions ----

static void c_if_cond(compiler_t *comp, zo_parse_node_t pn, bool jump_if, uint16_t label) {
    // Jumps to label when the truth of pn equals jump_if and falls through otherwise, with nothing
    // left on the stack in both cases. Working on jumps rather than values lets and, or and not be
    // compiled without creating a bool.
    zo_cstack_check();
    // A constant condition becomes an unconditional jump or no code at all. This is also what
    // makes the test at the foot of `while True` a plain jump back.
    if (zo_parse_node_is_const_false(pn)) {
        if (!jump_if) {
            EMIT_ARG(jump, label);
        }
        return;
    }
    if (zo_parse_node_is_const_true(pn)) {
        if (jump_if) {
            EMIT_ARG(jump, label);
        }
        return;
    }
    if (zo_parse_node_is_struct(pn)) {
        zo_parse_node_struct_t *pns = as_struct(pn);
        size_t n = pns_num(pns);
        size_t kind = pns_kind(pns);
        if (kind == ZO_RULE_or_test || kind == ZO_RULE_and_test) {
            // or jumps on the first true operand, and on the first false one
            bool is_or = kind == ZO_RULE_or_test;
            // When the wanted result is the one that cuts the evaluation short, each operand can
            // jump straight to label. For `if a or b` with a jump on true, a true a goes to label
            // at once, and so does a true b.
            if (jump_if == is_or) {
                for (size_t i = 0; i < n; i++) {
                    c_if_cond(comp, pns->nodes[i], jump_if, label);
                }
            } else {
                // Here an early result means not jumping, so the operands before the last one jump
                // past the end. `a or b` with a jump on false: a true goes to l2, otherwise b
                // false goes to label, and l2 follows directly, so a true a falls through.
                uint16_t l2 = comp_next_label(comp);
                for (size_t i = 0; i + 1 < n; i++) {
                    c_if_cond(comp, pns->nodes[i], !jump_if, l2);
                }
                c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
                EMIT_ARG(label_assign, l2);
            }
            return;
        }
        // `not` just turns the wanted truth value round and emits nothing itself; `if not a` and
        // `if a` differ only in the sense of the jump.
        if (kind == ZO_RULE_not_test_2) {
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    compile_node(comp, pn);
    EMIT_ARG(pop_jump_if, jump_if, label);
}

// ---- Assignment targets ----

static void c_assign(compiler_t *comp, zo_parse_node_t pn, assign_kind_t kind);

static void c_assign_atom_expr(compiler_t *comp, zo_parse_node_struct_t *pns, assign_kind_t kind) {
    // pns is atom_expr_normal: the base, then a trailer or a list of trailers
    zo_parse_node_t pn_last;
    // For the store half of an augmented assignment the base, the inner trailers and the index are
    // still on the stack from the load half; compiling them again would run calls such as f() in
    // `f().x += 1` twice.
    if (kind != ASSIGN_AUG_STORE) {
        compile_node(comp, pns->nodes[0]);
    }
    if (zo_parse_node_is_struct_kind(pns->nodes[1], ZO_RULE_atom_expr_trailers)) {
        zo_parse_node_struct_t *pns1 = as_struct(pns->nodes[1]);
        size_t n = pns_num(pns1);
        if (kind != ASSIGN_AUG_STORE) {
            // Trailers before the last one are ordinary loads. In `a.b[i].c = v`, a, .b and [i]
            // are evaluated and .c alone is the store.
            for (size_t i = 0; i + 1 < n; i++) {
                compile_node(comp, pns1->nodes[i]);
            }
        }
        pn_last = pns1->nodes[n - 1];
    } else {
        pn_last = pns->nodes[1];
    }
    if (zo_parse_node_is_struct_kind(pn_last, ZO_RULE_trailer_bracket)) {
        zo_parse_node_struct_t *pnt = as_struct(pn_last);
        if (kind == ASSIGN_AUG_STORE) {
            // The stack holds base, index, result here, and the store wants result, base, index.
            // One rot_three moves the result below the other two.
            EMIT(rot_three);
            EMIT_ARG(subscr, ZO_EMIT_SUBSCR_STORE);
        } else {
            compile_node(comp, pnt->nodes[0]);
            if (kind == ASSIGN_AUG_LOAD) {
                // Copies base and index, so the load uses up one pair and leaves the other for the
                // store: base, index, base, index becomes base, index, old value.
                EMIT(dup_top_two);
                EMIT_ARG(subscr, ZO_EMIT_SUBSCR_LOAD);
            } else {
                EMIT_ARG(subscr, ZO_EMIT_SUBSCR_STORE);
            }
        }
        return;
    }
    if (zo_parse_node_is_struct_kind(pn_last, ZO_RULE_trailer_period)) {
        qstr attr = id_qstr(as_struct(pn_last)->nodes[0]);
        if (kind == ASSIGN_AUG_LOAD) {
            // The copy of the object is consumed by the load, leaving object and old value. After
            // the operation the stack is object, result, and the rot_two below puts the object on
            // top, where the attribute store expects it.
            EMIT(dup_top);
            EMIT_ARG(attr, attr, ZO_EMIT_ATTR_LOAD);
        } else {
            if (kind == ASSIGN_AUG_STORE) {
                EMIT(rot_two);
            }
            EMIT_ARG(attr, attr, ZO_EMIT_ATTR_STORE);
        }
        return;
    }
    compile_syntax_error(comp, pn_last, ZO_ERROR_TEXT("can't assign to expression"));
}

static void c_assign_tuple(compiler_t *comp, size_t num, zo_parse_node_t *nodes) {
    // The largest size_t stands for no starred target. It can't equal a real index, so the
    // comparison in the store loop needs no extra flag.
    size_t have_star_index = static_cast<size_t>(-1);
    for (size_t i = 0; i < num; i++) {
        if (zo_parse_node_is_struct_kind(nodes[i], ZO_RULE_star_expr)) {
            if (have_star_index != static_cast<size_t>(-1)) {
                compile_syntax_error(comp, nodes[i], ZO_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
            have_star_index = i;
        }
    }
    if (have_star_index != static_cast<size_t>(-1)) {
        size_t n_right = num - have_star_index - 1;
        // Each count gets one byte in the packed argument. `a, *b, c = x` has one target on each
        // side, giving 1 | 1 << 8 = 0x101; 256 targets on one side would spill into the other byte
        // or beyond.
        if (have_star_index > CALL_ARGS_MAX || n_right > CALL_ARGS_MAX) {
            compile_syntax_error(comp, nodes[0], ZO_ERROR_TEXT("too many targets around *x in assignment"));
            return;
        }
        EMIT_ARG(unpack_ex, have_star_index, n_right);
    } else {
        EMIT_ARG(unpack_sequence, num);
    }
    // Targets are stored from left to right, so the unpack operation has to leave the first value
    // on top of the stack.
    for (size_t i = 0; i < num; i++) {
        if (i == have_star_index) {
            // The star itself is no target: its child takes the list of left-over values.
            // compile_star_expr, which reports an error, is thus reached just for stars outside
            // assignments.
            c_assign(comp, as_struct(nodes[i])->nodes[0], ASSIGN_STORE);
        } else {
            c_assign(comp, nodes[i], ASSIGN_STORE);
        }
    }
}

// Stores the value on top of the stack into pn, or does one half of an augmented assignment.
// Nested patterns such as `(a, (b, c)) = x` come back here through c_assign_tuple, hence the check
// of the machine stack.
static void c_assign(compiler_t *comp, zo_parse_node_t pn, assign_kind_t assign_kind) {
    zo_cstack_check();
    if (zo_parse_node_is_id(pn)) {
        qstr qst = id_qstr(pn);
        // The load half of `x += 1` reads the name and the store half writes it. In a function the
        // write marks x as local for the whole body, so the read refers to the local as well.
        if (assign_kind == ASSIGN_AUG_LOAD) {
            compile_load_id(comp, qst);
        } else {
            compile_store_id(comp, qst);
        }
        return;
    }
    if (!zo_parse_node_is_struct(pn)) {
        compile_syntax_error(comp, pn, ZO_ERROR_TEXT("can't assign to expression"));
        return;
    }
    zo_parse_node_struct_t *pns = as_struct(pn);
    switch (pns_kind(pns)) {
        case ZO_RULE_atom_expr_normal:
            c_assign_atom_expr(comp, pns, assign_kind);
            return;
        case ZO_RULE_testlist_star_expr:
        case ZO_RULE_exprlist:
            // A tuple or list has no single old value to load, so `a, b += c` ends in the error at
            // the bottom. The same test guards the bracketed forms.
            if (assign_kind != ASSIGN_STORE) {
                break;
            }
            c_assign_tuple(comp, pns_num(pns), pns->nodes);
            return;
        case ZO_RULE_atom_paren:
        case ZO_RULE_atom_bracket: {
            if (assign_kind != ASSIGN_STORE) {
                break;
            }
            zo_parse_node_t inner = pns->nodes[0];
            if (zo_parse_node_is_null(inner)) {
                c_assign_tuple(comp, 0, nullptr); // () = x and [] = x unpack nothing
                return;
            }
            if (zo_parse_node_is_struct_kind(inner, ZO_RULE_testlist_comp)) {
                zo_parse_node_struct_t *p2 = as_struct(inner);
                // A list of exactly two children whose second is a comp_for is a comprehension and
                // not a pair of targets. The same shape test is used wherever testlist_comp is
                // handled.
                if (pns_num(p2) == 2 && zo_parse_node_is_struct_kind(p2->nodes[1], ZO_RULE_comp_for)) {
                    break; // a comprehension
                }
                c_assign_tuple(comp, pns_num(p2), p2->nodes);
                return;
            }
            // [x] = y: a list of one target (a parenthesised target never gets here)
            c_assign_tuple(comp, 1, &pns->nodes[0]);
            return;
        }
        default:
            break;
    }
    compile_syntax_error(comp, pn, ZO_ERROR_TEXT("can't assign to expression"));
}

// ---- Functions, lambdas and classes ----

// Loads the cells the new scope closes over and makes the function or closure. The
// defaults (tuple and dict), if any, are already on the stack.
static void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults,
                                     size_t n_kw_defaults) {
    this_scope->num_def_pos_args = static_cast<uint16_t>(n_pos_defaults);
    size_t nfree = 0;
    if (comp->pass > ZO_PASS_SCOPE) {
        scope_t *parent = comp->scope_cur;
        // The order of these two loops is a contract with scope_compute_things, which numbers the
        // free variables of the new scope by the same walk over the parent's cells and free
        // variables. Cells pushed in another order would reach the wrong variables without an
        // error.
        for (size_t i = 0; i < parent->id_info_len; i++) {
            id_info_t *id = &parent->id_info[i];
            if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            for (size_t j = 0; j < this_scope->id_info_len; j++) {
                id_info_t *id2 = &this_scope->id_info[j];
                if (id2->kind == ID_INFO_KIND_FREE && id->qst == id2->qst) {
                    // the cell object itself, not its content
                    EMIT_ARG(load_local, id->qst, id->local_num, ZO_EMIT_IDOP_LOCAL_FAST);
                    nfree += 1;
                }
            }
        }
    }
    // Without captured variables a plain function is enough. Otherwise the nfree cells lie on top
    // of the defaults and are packed into the closure; in the scope pass nfree stays 0, and the
    // macros emit nothing anyway.
    if (nfree == 0) {
        EMIT_ARG(make_function, this_scope, n_pos_defaults, n_kw_defaults);
    } else {
        EMIT_ARG(make_closure, this_scope, nfree, n_pos_defaults, n_kw_defaults);
    }
}

// One parameter of a def or lambda, in the enclosing scope: evaluates its default.
static void compile_funcdef_lambdef_param(compiler_t *comp, zo_parse_node_t pn) {
    // Positional defaults are left on the stack one by one for compile_funcdef_lambdef to pack,
    // while keyword-only ones go straight into a dict. A parameter without a default emits no
    // code.
    zo_parse_node_t pn_name = pn;
    zo_parse_node_t pn_default = ZO_PARSE_NODE_NULL;
    if (zo_parse_node_is_struct(pn)) {
        zo_parse_node_struct_t *pns = as_struct(pn);
        size_t kind = pns_kind(pns);
        if (kind == ZO_RULE_typedargslist_star || kind == ZO_RULE_varargslist_star) {
            comp->have_star = true;
            // positional defaults are complete: they go into one tuple before any
            // keyword-only default
            return;
        }
        if (kind == ZO_RULE_typedargslist_dbl_star || kind == ZO_RULE_varargslist_dbl_star) {
            return;
        }
        pn_name = pns->nodes[0];
        if (kind == ZO_RULE_typedargslist_name) {
            pn_default = pns->nodes[2]; // the annotation (nodes[1]) is never evaluated
        } else {
            pn_default = pns->nodes[1];
        }
    }
    if (zo_parse_node_is_null(pn_default)) {
        // After a star the order is free: `def f(*, a=1, b)` is valid, whereas `def f(a=1, b)` is
        // not, because positional defaults belong to the last parameters.
        if (!comp->have_star && comp->num_default_params != 0) {
            compile_syntax_error(comp, pn, ZO_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    if (comp->have_star) {
        // a keyword-only default: into the dict, keyed by the parameter's name
        if (comp->num_dict_params == 0) {
            // The function object is made from two values, the tuple and then the dict, so with
            // keyword-only defaults alone a null has to fill the tuple's place first. For `def
            // f(*, c=2)` the stack becomes null, {c: 2}.
            if (comp->num_default_params == 0) {
                EMIT(load_null); // no positional defaults
            }
            EMIT_ARG(build, 0, ZO_EMIT_BUILD_MAP);
        }
        comp->num_dict_params += 1;
        // store_map takes the value below its key and leaves the dict in place, ready for the next
        // pair.
        compile_node(comp, pn_default);
        EMIT_ARG(load_const_str, id_qstr(pn_name));
        EMIT(store_map);
    } else {
        if (comp->num_default_params >= PARAMS_MAX) {
            compile_syntax_error(comp, pn, ZO_ERROR_TEXT("too many args"));
            return;
        }
        comp->num_default_params += 1;
        compile_node(comp, pn_default);
    }
}

// The parameters of a def or lambda in the enclosing scope, then the function object.
static void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, zo_parse_node_t pn_params, size_t pn_list_kind) {
    // A default may itself hold a lambda with defaults, as in `def f(g=lambda x=1: x, y=2)`. The
    // inner list counts from zero, and the saved values let the outer count go on afterwards.
    uint8_t old_have_star = comp->have_star;
    uint16_t old_num_dict_params = comp->num_dict_params;
    uint16_t old_num_default_params = comp->num_default_params;
    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;

    zo_parse_node_t *nodes;
    size_t n = zo_parse_node_extract_list(&pn_params, pn_list_kind, &nodes);
    for (size_t i = 0; i < n; i++) {
        // a star ends the positional defaults: collect them before keyword defaults come
        if (zo_parse_node_is_struct(nodes[i])) {
            size_t k = pns_kind(as_struct(nodes[i]));
            if ((k == ZO_RULE_typedargslist_star || k == ZO_RULE_varargslist_star) && !comp->have_star &&
                comp->num_default_params > 0) {
                // In `def f(a, b=1, *, c=2)` the value 1 must be packed when the star is met,
                // because the dict for c has to lie above the finished tuple. The result on the
                // stack is (1,), {c: 2}, with counts 1 and 1.
                EMIT_ARG(build, comp->num_default_params, ZO_EMIT_BUILD_TUPLE);
                comp->have_star = true;
                continue;
            }
        }
        compile_funcdef_lambdef_param(comp, nodes[i]);
    }
    // After an error the counts may not match what was pushed, so the function object is skipped.
    // The saved fields below are restored all the same.
    if (comp->compile_error == ZO_OBJ_NULL) {
        // No star was met, so the positional defaults are still separate values. `def f(a, b=1,
        // c=2)` packs two values here and then gets a null in place of the dict.
        if (!comp->have_star && comp->num_default_params > 0) {
            EMIT_ARG(build, comp->num_default_params, ZO_EMIT_BUILD_TUPLE);
        }
        if (comp->num_default_params > 0 && comp->num_dict_params == 0) {
            EMIT(load_null); // no keyword-only defaults
        }
        close_over_variables_etc(comp, scope, comp->num_default_params, comp->num_dict_params);
    }

    comp->have_star = old_have_star;
    comp->num_dict_params = old_num_dict_params;
    comp->num_default_params = old_num_default_params;
}

// A def in the enclosing scope: leaves the function on the stack, returns its name.
static qstr compile_funcdef_helper(compiler_t *comp, zo_parse_node_struct_t *pns, uint16_t emit_options) {
    // The scope is created once, in the enclosing scope's scope pass, and its pointer is parked in
    // a slot of the parse node. The code passes read it back from there, so they must visit
    // exactly the nodes that the scope pass visited: a def skipped then has no scope to find.
    if (comp->pass == ZO_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_FUNCTION, reinterpret_cast<zo_parse_node_t>(pns), emit_options);
        pns->nodes[4] = reinterpret_cast<zo_parse_node_t>(s);
    }
    scope_t *fscope = reinterpret_cast<scope_t *>(pns->nodes[4]);
    compile_funcdef_lambdef(comp, fscope, pns->nodes[1], ZO_RULE_typedargslist);
    return fscope->simple_name;
}

static qstr compile_classdef_helper(compiler_t *comp, zo_parse_node_struct_t *pns, uint16_t emit_options) {
    // Same scheme as for functions, with the class node's own spare slot, nodes[3].
    if (comp->pass == ZO_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_CLASS, reinterpret_cast<zo_parse_node_t>(pns), emit_options);
        pns->nodes[3] = reinterpret_cast<zo_parse_node_t>(s);
    }
    scope_t *cscope = reinterpret_cast<scope_t *>(pns->nodes[3]);
    // The class is built by an ordinary call: the builder is loaded, then the body as a function
    // and the class name as its first two arguments, then the bases. `class C(A, B, k=v)` ends as
    // a call with 4 positional arguments and 1 keyword.
    EMIT(load_build_class);
    close_over_variables_etc(comp, cscope, 0, 0);
    EMIT_ARG(load_const_str, cscope->simple_name);

    // the bases and keywords are an ordinary argument list after the two leading values
    zo_parse_node_t pn_args = pns->nodes[1];
    compile_trailer_paren_helper(comp, pn_args, false, 2);
    return cscope->simple_name;
}

static void compile_funcdef(compiler_t *comp, zo_parse_node_struct_t *pns) {
    // The helper leaves the function on the stack, and the store below binds it like an assignment
    // would. compile_decorated uses the helper alone, because there the decorators must run before
    // the name is bound.
    qstr fname = compile_funcdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, fname);
}

static void compile_classdef(compiler_t *comp, zo_parse_node_struct_t *pns) {
    qstr cname = compile_classdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, cname);
}

static void compile_lambdef(compiler_t *comp, zo_parse_node_struct_t *pns) {
    // The same parking of the scope as in compile_funcdef_helper, in nodes[2]. A lambda has no
    // name to bind, so the function simply stays on the stack as the value of the expression.
    if (comp->pass == ZO_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_LAMBDA, reinterpret_cast<zo_parse_node_t>(pns),
                                        comp->scope_cur->emit_options);
        pns->nodes[2] = reinterpret_cast<zo_parse_node_t>(s);
    }
    scope_t *lscope = reinterpret_cast<scope_t *>(pns->nodes[2]);
    compile_funcdef_lambdef(comp, lscope, pns->nodes[0], ZO_RULE_varargslist);
}

// A decorator naming zorvan.<name>: true (and *emit_options set) for the bytecode emitter.
static bool compile_built_in_decorator(compiler_t *comp, size_t n, zo_parse_node_t *name_nodes, uint16_t *emit_options) {
    // A decorator whose first part is this name is handled entirely at compile time: it emits
    // neither a load nor a call, and compile_decorated leaves it out of the count of calls to
    // make.
    if (id_qstr(name_nodes[0]) != ZO_QSTR_zorvan) {
        return false;
    }
    if (n != 2) {
        compile_syntax_error(comp, ZO_PARSE_NODE_NULL, ZO_ERROR_TEXT("invalid zorvan decorator"));
        return true;
    }
    if (id_qstr(name_nodes[1]) == ZO_QSTR_bytecode) {
        *emit_options = ZO_EMIT_OPT_BYTECODE;
    } else {
        compile_syntax_error(comp, ZO_PARSE_NODE_NULL, ZO_ERROR_TEXT("invalid zorvan decorator"));
    }
    return true;
}

static void compile_decorated(compiler_t *comp, zo_parse_node_struct_t *pns) {
    // Decorators are evaluated from top to bottom and stay on the stack below the function. With
    // @a above @b the stack is a, b, f; the first call at the end makes b(f) and the second passes
    // that result to a.
    zo_parse_node_t *nodes;
    size_t n = zo_parse_node_extract_list(&pns->nodes[0], ZO_RULE_decorators, &nodes);
    uint16_t emit_options = comp->scope_cur->emit_options;
    size_t num_non_built_in = 0;
    for (size_t i = 0; i < n; i++) {
        zo_parse_node_struct_t *pns_dec = as_struct(nodes[i]); // decorator: dotted_name [trailer_paren]
        zo_parse_node_t *name_nodes;
        size_t name_len = zo_parse_node_extract_list(&pns_dec->nodes[0], ZO_RULE_dotted_name, &name_nodes);
        if (compile_built_in_decorator(comp, name_len, name_nodes, &emit_options)) {
            compile_error_set_line(comp, nodes[i]);
            continue;
        }
        num_non_built_in++;
        compile_load_id(comp, id_qstr(name_nodes[0]));
        for (size_t j = 1; j < name_len; j++) {
            EMIT_ARG(attr, id_qstr(name_nodes[j]), ZO_EMIT_ATTR_LOAD);
        }
        // `@d(1)` calls d here with its own arguments, and what that returns is the decorator that
        // later receives the function.
        if (!zo_parse_node_is_null(pns_dec->nodes[1])) {
            compile_node(comp, pns_dec->nodes[1]); // the call
        }
    }

    zo_parse_node_t pn_body = pns->nodes[1];
    qstr body_name = 0;
    if (zo_parse_node_is_struct_kind(pn_body, ZO_RULE_funcdef)) {
        body_name = compile_funcdef_helper(comp, as_struct(pn_body), emit_options);
    } else if (zo_parse_node_is_struct_kind(pn_body, ZO_RULE_classdef)) {
        body_name = compile_classdef_helper(comp, as_struct(pn_body), emit_options);
    } else {
        // async_funcdef: 'async' funcdef
        zo_parse_node_struct_t *pns_fn = as_struct(as_struct(pn_body)->nodes[0]);
        body_name = compile_funcdef_helper(comp, pns_fn, emit_options);
        scope_t *fscope = reinterpret_cast<scope_t *>(pns_fn->nodes[4]);
        // The flags are in time although the helper has already run: in the scope pass it just
        // links the new scope, whose body is walked later, and that is when compile_async_stmt
        // looks at the async flag.
        fscope->scope_flags |= ZO_SCOPE_FLAG_GENERATOR | ZO_SCOPE_FLAG_ASYNC;
    }
    // innermost decorator first
    for (size_t i = 0; i < num_non_built_in; i++) {
        EMIT_ARG(call_function, 1, 0, 0);
    }
    compile_store_id(comp, body_name);
}

// ---- Simple statements ----

static void c_del_stmt(compiler_t *comp, zo_parse_node_t pn);

static void c_del_list(compiler_t *comp, size_t n, zo_parse_node_t *nodes) {
    for (size_t i = 0; i < n; i++) {
        c_del_stmt(comp, nodes[i]);
    }
}

static void c_del_stmt(compiler_t *comp, zo_parse_node_t pn) {
    zo_cstack_check();
    if (zo_parse_node_is_id(pn)) {
        compile_delete_id(comp, id_qstr(pn));
        return;
    }
    if (zo_parse_node_is_struct(pn)) {
        zo_parse_node_struct_t *pns = as_struct(pn);
        switch (pns_kind(pns)) {
            case ZO_RULE_atom_expr_normal: {
                // As with assignment, all but the last trailer are loads: `del a.b[i]` loads a.b,
                // evaluates i and deletes that one item.
                compile_node(comp, pns->nodes[0]);
                zo_parse_node_t pn_last;
                if (zo_parse_node_is_struct_kind(pns->nodes[1], ZO_RULE_atom_expr_trailers)) {
                    zo_parse_node_struct_t *pns1 = as_struct(pns->nodes[1]);
                    size_t n = pns_num(pns1);
                    for (size_t i = 0; i + 1 < n; i++) {
                        compile_node(comp, pns1->nodes[i]);
                    }
                    pn_last = pns1->nodes[n - 1];
                } else {
                    pn_last = pns->nodes[1];
                }
                if (zo_parse_node_is_struct_kind(pn_last, ZO_RULE_trailer_bracket)) {
                    compile_node(comp, as_struct(pn_last)->nodes[0]);
                    EMIT_ARG(subscr, ZO_EMIT_SUBSCR_DELETE);
                    return;
                }
                if (zo_parse_node_is_struct_kind(pn_last, ZO_RULE_trailer_period)) {
                    EMIT_ARG(attr, id_qstr(as_struct(pn_last)->nodes[0]), ZO_EMIT_ATTR_DELETE);
                    return;
                }
                break;
            }
            case ZO_RULE_exprlist:
                c_del_list(comp, pns_num(pns), pns->nodes);
                return;
            case ZO_RULE_atom_paren:
            case ZO_RULE_atom_bracket: {
                zo_parse_node_t inner = pns->nodes[0];
                if (zo_parse_node_is_null(inner)) {
                    break;
                }
                if (zo_parse_node_is_struct_kind(inner, ZO_RULE_testlist_comp)) {
                    zo_parse_node_struct_t *p2 = as_struct(inner);
                    if (pns_num(p2) == 2 && zo_parse_node_is_struct_kind(p2->nodes[1], ZO_RULE_comp_for)) {
                        break;
                    }
                    c_del_list(comp, pns_num(p2), p2->nodes);
                    return;
                }
                // A single target in brackets is deleted as if the brackets were not there.
                c_del_stmt(comp, inner);
                return;
            }
            default:
                break;
        }
    }
    compile_syntax_error(comp, pn, ZO_ERROR_TEXT("can't delete expression"));
}

static void compile_del_stmt(compiler_t *comp, zo_parse_node_struct_t *pns) { c_del_stmt(comp, pns->nodes[0]); }

static void compile_break_continue_stmt(compiler_t *comp, zo_parse_node_struct_t *pns) {
    uint16_t label = pns_kind(pns) == ZO_RULE_break_stmt ? comp->break_label : comp->continue_label;
    if (label == LABEL_NONE) {
        compile_syntax_error(comp, reinterpret_cast<zo_parse_node_t>(pns),
                             ZO_ERROR_TEXT("'break'/'continue' outside loop"));
        return;
    }
    // The count says how many exception blocks lie between the statement and its loop. With a loop
    // that began at level 1 and a break inside a with in its body, at level 2, one block is
    // unwound, so that with's exit code runs and the try around the loop stays open.
    EMIT_ARG(unwind_jump, label, comp->cur_except_level - comp->break_continue_except_level);
}

static void compile_return_stmt(compiler_t *comp, zo_parse_node_struct_t *pns) {
    // Lambdas, comprehensions, classes and the module return through code that compile_scope adds
    // itself, so the statement is accepted in a def alone.
    if (comp->scope_cur->kind != SCOPE_FUNCTION) {
        compile_syntax_error(comp, reinterpret_cast<zo_parse_node_t>(pns), ZO_ERROR_TEXT("'return' outside function"));
        return;
    }
    if (zo_parse_node_is_null(pns->nodes[0])) {
        EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    EMIT(return_value);
}

static void compile_yield_stmt(compiler_t *comp, zo_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    // A yield leaves the value sent into the generator on the stack; as a statement nobody wants
    // it.
    EMIT(pop_top);
}

static void compile_raise_stmt(compiler_t *comp, zo_parse_node_struct_t *pns) {
    zo_parse_node_t arg = pns->nodes[0];
    if (zo_parse_node_is_null(arg)) {
        // The argument is the number of values on the stack: 0 for a bare raise, 1 for `raise e`,
        // 2 for `raise e from c`.
        EMIT_ARG(raise_varargs, 0);
    } else if (zo_parse_node_is_struct_kind(arg, ZO_RULE_raise_stmt_arg)) {
        zo_parse_node_struct_t *p2 = as_struct(arg);
        compile_node(comp, p2->nodes[0]);
        compile_node(comp, p2->nodes[1]);
        EMIT_ARG(raise_varargs, 2);
    } else {
        compile_node(comp, arg);
        EMIT_ARG(raise_varargs, 1);
    }
}

// Imports the module named by pn (a NAME or a dotted_name); *q_base gets its first part.
static void do_import_name(compiler_t *comp, zo_parse_node_t pn, qstr *q_base) {
    // Expects the level and the from-list on the stack. The last argument of the import operation
    // selects its form: 0 imports a module, 1 takes a name out of it, 2 takes them all.
    if (zo_parse_node_is_id(pn)) {
        *q_base = id_qstr(pn);
        EMIT_ARG(import, *q_base, 0);
        return;
    }
    // `from . import x` names no module, just a level, so the empty name is imported;
    // resolve_relative in the importer turns that into the name of the package itself.
    if (zo_parse_node_is_null(pn)) {
        *q_base = ZO_QSTR_;
        EMIT_ARG(import, ZO_QSTR_, 0);
        return;
    }
    zo_parse_node_struct_t *pns = as_struct(pn);
    size_t n = pns_num(pns);
    *q_base = id_qstr(pns->nodes[0]);
    qstr q_full = 0;
    // The dotted name is joined and interned in the code passes alone. The scope pass needs
    // nothing but the first part, which the caller binds, and EMIT_ARG does not look at q_full
    // there.
    if (comp->pass > ZO_PASS_SCOPE) {
        vstr_t vstr;
        vstr_init(&vstr, 16);
        for (size_t i = 0; i < n; i++) {
            if (i > 0) {
                vstr_add_byte(&vstr, '.');
            }
            size_t len;
            const byte *data = qstr_data(id_qstr(pns->nodes[i]), &len);
            vstr_add_strn(&vstr, reinterpret_cast<const char *>(data), len);
        }
        q_full = qstr_from_strn(vstr_str(&vstr), vstr_len(&vstr));
        vstr_clear(&vstr);
    }
    EMIT_ARG(import, q_full, 0);
}

static void compile_dotted_as_name(compiler_t *comp, zo_parse_node_t pn) {
    // None as the from-list makes zo_import_module return the outermost module. `import a.b.c`
    // therefore binds a, which is the name do_import_name hands back in q_base.
    EMIT_ARG(load_const_small_int, 0);            // level
    EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE); // from-list
    qstr q_base;
    if (zo_parse_node_is_struct_kind(pn, ZO_RULE_dotted_as_name)) {
        zo_parse_node_struct_t *pns = as_struct(pn);
        do_import_name(comp, pns->nodes[0], &q_base);
        // import a.b.c as n: n is the innermost module
        if (zo_parse_node_is_struct_kind(pns->nodes[0], ZO_RULE_dotted_name)) {
            zo_parse_node_struct_t *pd = as_struct(pns->nodes[0]);
            // The import left a on the stack, so for `import a.b.c as n` the attributes b and then
            // c are loaded to reach the module that n should hold.
            for (size_t i = 1; i < pns_num(pd); i++) {
                EMIT_ARG(attr, id_qstr(pd->nodes[i]), ZO_EMIT_ATTR_LOAD);
            }
        }
        compile_store_id(comp, id_qstr(pns->nodes[1]));
    } else {
        do_import_name(comp, pn, &q_base);
        compile_store_id(comp, q_base);
    }
}

static void compile_import_name(compiler_t *comp, zo_parse_node_struct_t *pns) {
    zo_parse_node_t *nodes;
    size_t n = zo_parse_node_extract_list(&pns->nodes[0], ZO_RULE_dotted_as_names, &nodes);
    for (size_t i = 0; i < n; i++) {
        compile_dotted_as_name(comp, nodes[i]);
    }
}

static size_t import_level_of(zo_parse_node_t pn) {
    // The lexer joins three dots into one token, so `from .... import x` arrives as an ellipsis
    // and a period and adds up to 3 + 1 = 4.
    if (zo_parse_node_is_token(pn, ZO_TOKEN_ELLIPSIS)) {
        return 3;
    }
    if (zo_parse_node_is_token(pn, ZO_TOKEN_DEL_PERIOD)) {
        return 1;
    }
    size_t level = 0;
    zo_parse_node_struct_t *pns = as_struct(pn); // one_or_more_period_or_ellipsis
    for (size_t i = 0; i < pns_num(pns); i++) {
        level += import_level_of(pns->nodes[i]);
    }
    return level;
}

static void compile_import_from(compiler_t *comp, zo_parse_node_struct_t *pns) {
    zo_parse_node_t pn_source = pns->nodes[0];
    size_t level = 0;
    // The source has three shapes: dots with a name (`from .a import x`), dots alone (`from .
    // import x`), and a plain name, which keeps level 0. Dots alone leave a null node, for which
    // do_import_name imports the empty name.
    if (zo_parse_node_is_struct_kind(pn_source, ZO_RULE_import_from_2b)) {
        zo_parse_node_struct_t *p2 = as_struct(pn_source);
        level = import_level_of(p2->nodes[0]);
        pn_source = p2->nodes[1];
    } else if (zo_parse_node_is_token(pn_source, ZO_TOKEN_DEL_PERIOD) ||
               zo_parse_node_is_token(pn_source, ZO_TOKEN_ELLIPSIS) ||
               zo_parse_node_is_struct_kind(pn_source, ZO_RULE_one_or_more_period_or_ellipsis)) {
        level = import_level_of(pn_source);
        pn_source = ZO_PARSE_NODE_NULL;
    }

    if (zo_parse_node_is_token(pns->nodes[1], ZO_TOKEN_OP_STAR)) {
        // The names that a star import binds are unknown at compile time, so they can't be given
        // numbered local slots in a function.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, reinterpret_cast<zo_parse_node_t>(pns),
                                 ZO_ERROR_TEXT("import * not at module level"));
            return;
        }
        EMIT_ARG(load_const_small_int, static_cast<zo_int_t>(level));
        EMIT_ARG(load_const_str, ZO_QSTR__star_);
        EMIT_ARG(build, 1, ZO_EMIT_BUILD_TUPLE);
        qstr dummy;
        do_import_name(comp, pn_source, &dummy);
        // This form uses up the module, so unlike the path below there is no pop_top to follow.
        EMIT_ARG(import, ZO_QSTRnull, 2);
        return;
    }

    EMIT_ARG(load_const_small_int, static_cast<zo_int_t>(level));
    zo_parse_node_t *nodes;
    size_t n = zo_parse_node_extract_list(&pns->nodes[1], ZO_RULE_import_as_names, &nodes);
    for (size_t i = 0; i < n; i++) {
        // The from-list holds the original names; the names given with `as` matter just for the
        // stores below. A non-empty list also makes the importer return the innermost module, the
        // one the names are taken from.
        EMIT_ARG(load_const_str, id_qstr(as_struct(nodes[i])->nodes[0]));
    }
    EMIT_ARG(build, n, ZO_EMIT_BUILD_TUPLE);
    qstr dummy;
    do_import_name(comp, pn_source, &dummy);
    for (size_t i = 0; i < n; i++) {
        zo_parse_node_struct_t *pn_as = as_struct(nodes[i]); // import_as_name: NAME [as NAME]
        qstr name = id_qstr(pn_as->nodes[0]);
        // Each name is taken from the module while the module stays on the stack; the pop_top
        // after the loop removes it.
        EMIT_ARG(import, name, 1);
        compile_store_id(comp, zo_parse_node_is_null(pn_as->nodes[1]) ? name : id_qstr(pn_as->nodes[1]));
    }
    EMIT(pop_top);
}

static void compile_global_stmt(compiler_t *comp, zo_parse_node_struct_t *pns) {
    compile_declare_global_or_nonlocal(comp, reinterpret_cast<zo_parse_node_t>(pns), true);
}

static void compile_nonlocal_stmt(compiler_t *comp, zo_parse_node_struct_t *pns) {
    compile_declare_global_or_nonlocal(comp, reinterpret_cast<zo_parse_node_t>(pns), false);
}

static void compile_assert_stmt(compiler_t *comp, zo_parse_node_struct_t *pns) {
    // With optimisation on, the statement is skipped in the scope pass too, so names that occur
    // nowhere but in asserts are not recorded and no label is taken. The setting has to stay the
    // same for all passes of a module.
    if (ZO_STATE_VM(zo_optimise_value) != 0) {
        return;
    }
    uint16_t l_end = comp_next_label(comp);
    c_if_cond(comp, pns->nodes[0], true, l_end);
    compile_load_id(comp, ZO_QSTR_AssertionError);
    // Without a message the class itself is raised; with one it is called first, so that the
    // message becomes its argument.
    if (!zo_parse_node_is_null(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        EMIT_ARG(call_function, 1, 0, 0);
    }
    EMIT_ARG(raise_varargs, 1);
    EMIT_ARG(label_assign, l_end);
}

// ---- Compound statements ----

static void compile_if_stmt(compiler_t *comp, zo_parse_node_struct_t *pns) {
    uint16_t l_end = comp_next_label(comp);

    // The parts skipped for a constant condition are skipped in all passes alike. That matters
    // because scopes of nested functions are created in the scope pass: walking a skipped block
    // later would find no scope in its nodes.
    if (zo_parse_node_is_const_true(pns->nodes[0])) {
        compile_node(comp, pns->nodes[1]); // only the block; elif and else are unreachable
        EMIT_ARG(label_assign, l_end);
        return;
    }
    if (!zo_parse_node_is_const_false(pns->nodes[0])) {
        uint16_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pns->nodes[0], false, l_fail);
        compile_node(comp, pns->nodes[1]);
        // The jump over the remaining branches is left out when there are none, since l_fail and
        // l_end are then the same place.
        if (!zo_parse_node_is_null(pns->nodes[2]) || !zo_parse_node_is_null(pns->nodes[3])) {
            EMIT_ARG(jump, l_end);
        }
        EMIT_ARG(label_assign, l_fail);
    }

    zo_parse_node_t *elifs;
    size_t n_elif = zo_parse_node_extract_list(&pns->nodes[2], ZO_RULE_if_stmt_elif_list, &elifs);
    for (size_t i = 0; i < n_elif; i++) {
        zo_parse_node_struct_t *pns_elif = as_struct(elifs[i]);
        // A constant true elif ends the chain: it acts as the else, and later branches can't be
        // reached.
        if (zo_parse_node_is_const_true(pns_elif->nodes[0])) {
            compile_node(comp, pns_elif->nodes[1]);
            EMIT_ARG(label_assign, l_end);
            return;
        }
        if (zo_parse_node_is_const_false(pns_elif->nodes[0])) {
            continue;
        }
        uint16_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pns_elif->nodes[0], false, l_fail);
        compile_node(comp, pns_elif->nodes[1]);
        EMIT_ARG(jump, l_end);
        EMIT_ARG(label_assign, l_fail);
    }
    compile_node(comp, pns->nodes[3]);
    EMIT_ARG(label_assign, l_end);
}

// Opens a loop: saves the surrounding loop's targets, takes two labels and notes the exception
// level at which the loop starts. It declares local variables, so it fits once into a function,
// and END_BREAK_CONTINUE_BLOCK reads them back in the same function.
#define START_BREAK_CONTINUE_BLOCK \
    uint16_t old_break_label = comp->break_label; \
    uint16_t old_continue_label = comp->continue_label; \
    uint16_t old_break_continue_except_level = comp->break_continue_except_level; \
    uint16_t break_label = comp_next_label(comp); \
    uint16_t continue_label = comp_next_label(comp); \
    comp->break_label = break_label; \
    comp->continue_label = continue_label; \
    comp->break_continue_except_level = comp->cur_except_level;

// Has to come before the else clause is compiled: a break written in the else belongs to the loop
// outside this one.
#define END_BREAK_CONTINUE_BLOCK \
    comp->break_label = old_break_label; \
    comp->continue_label = old_continue_label; \
    comp->break_continue_except_level = old_break_continue_except_level;

static void compile_while_stmt(compiler_t *comp, zo_parse_node_struct_t *pns) {
    START_BREAK_CONTINUE_BLOCK

    if (!zo_parse_node_is_const_false(pns->nodes[0])) {
        uint16_t top_label = comp_next_label(comp);
        // The test stands at the foot of the loop, so each round costs one conditional jump; the
        // loop is entered by jumping down to it. With a constant true condition that first jump is
        // not needed.
        if (!zo_parse_node_is_const_true(pns->nodes[0])) {
            EMIT_ARG(jump, continue_label);
        }
        EMIT_ARG(label_assign, top_label);
        compile_node(comp, pns->nodes[1]);
        EMIT_ARG(label_assign, continue_label);
        // Control jumps back on a true condition and falls into the else clause on a false one. A
        // break goes to break_label, behind the else.
        c_if_cond(comp, pns->nodes[0], true, top_label);
    }

    END_BREAK_CONTINUE_BLOCK

    compile_node(comp, pns->nodes[2]); // else
    EMIT_ARG(label_assign, break_label);
}

// for x in range(start, end, step) as a counting loop without an iterator object. The
// counter (and the end, unless it is a small-integer constant) stays on the stack.
static void compile_for_stmt_optimised_range(compiler_t *comp, zo_parse_node_t pn_var, zo_parse_node_t pn_start,
                                             zo_parse_node_t pn_end, zo_parse_node_t pn_step, zo_parse_node_t pn_body,
                                             zo_parse_node_t pn_else) {
    START_BREAK_CONTINUE_BLOCK

    uint16_t top_label = comp_next_label(comp);
    uint16_t entry_label = comp_next_label(comp);
    uint16_t done_label = comp_next_label(comp);
    // A small-integer constant is cheap to load again each round. Another end expression must be
    // evaluated once, as range() would do, so its value is kept below the counter.
    bool end_on_stack = !zo_parse_node_is_small_int(pn_end);
    int n_kept = end_on_stack ? 2 : 1;

    if (end_on_stack) {
        compile_node(comp, pn_end);
    }
    compile_node(comp, pn_start);
    EMIT_ARG(jump, entry_label);
    EMIT_ARG(label_assign, top_label);
    // The loop variable gets a copy and the counter stays on the stack. Assigning to the variable
    // in the body therefore does not change the number of rounds, and after `for i in range(3)` i
    // is 2 and not 3.
    EMIT(dup_top);
    c_assign(comp, pn_var, ASSIGN_STORE);
    compile_node(comp, pn_body);
    EMIT_ARG(label_assign, continue_label);
    compile_node(comp, pn_step);
    EMIT_ARG(binary_op, ZO_BINARY_OP_INPLACE_ADD);
    EMIT_ARG(label_assign, entry_label);
    if (end_on_stack) {
        // For `range(2, n)` the stack goes from n, 2 to n, 2, n, 2 and after rot_two to n, 2, 2,
        // n, so the comparison is 2 < n and uses up just the copies.
        EMIT(dup_top_two);
        EMIT(rot_two); // counter below end
    } else {
        EMIT(dup_top);
        compile_node(comp, pn_end);
    }
    // A negative step counts down, so the loop goes on while the counter is above the end:
    // range(3, 0, -1) gives 3, 2, 1. The step is a non-zero small integer by the check in
    // for_stmt_range_args.
    EMIT_ARG(binary_op, zo_parse_node_leaf_small_int(pn_step) > 0 ? ZO_BINARY_OP_LESS : ZO_BINARY_OP_MORE);
    EMIT_ARG(pop_jump_if, true, top_label);

    END_BREAK_CONTINUE_BLOCK

    // normal exit: drop the loop state and run else; break drops it and skips else
    for (int i = 0; i < n_kept; i++) {
        EMIT(pop_top);
    }
    compile_node(comp, pn_else);
    EMIT_ARG(jump, done_label);
    EMIT_ARG(label_assign, break_label);
    // The code above has already dropped the loop state in the emitter's count, but a break
    // arrives with it still on the stack. The count is raised to match before the same values are
    // popped on this path.
    EMIT_ARG(adjust_stack_size, n_kept);
    for (int i = 0; i < n_kept; i++) {
        EMIT(pop_top);
    }
    EMIT_ARG(label_assign, done_label);
}

static bool for_stmt_range_args(zo_parse_node_struct_t *pns, zo_parse_node_t *start, zo_parse_node_t *end,
                                zo_parse_node_t *step) {
    // Decides whether the loop can be a counting loop: a plain name as its variable, and a call of
    // the name range with one to three ordinary arguments. A false result has emitted nothing, so
    // the caller is free to compile the general form.
    if (!zo_parse_node_is_id(pns->nodes[0]) || !zo_parse_node_is_struct_kind(pns->nodes[1], ZO_RULE_atom_expr_normal)) {
        return false;
    }
    zo_parse_node_struct_t *pns_it = as_struct(pns->nodes[1]);
    if (!zo_parse_node_is_id(pns_it->nodes[0]) || id_qstr(pns_it->nodes[0]) != ZO_QSTR_range ||
        !zo_parse_node_is_struct_kind(pns_it->nodes[1], ZO_RULE_trailer_paren)) {
        return false;
    }
    zo_parse_node_t pn_args = as_struct(pns_it->nodes[1])->nodes[0];
    zo_parse_node_t *args;
    size_t n = zo_parse_node_extract_list(&pn_args, ZO_RULE_arglist, &args);
    if (n < 1 || n > 3) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        // Starred, keyword and generator arguments are left to the general loop, because their
        // number or meaning is not known from the source.
        if (zo_parse_node_is_struct_kind(args[i], ZO_RULE_arglist_star) ||
            zo_parse_node_is_struct_kind(args[i], ZO_RULE_arglist_dbl_star) ||
            zo_parse_node_is_struct_kind(args[i], ZO_RULE_argument)) {
            return false;
        }
    }
    *start = zo_parse_node_new_small_int(0);
    *step = zo_parse_node_new_small_int(1);
    if (n == 1) {
        *end = args[0];
    } else {
        *start = args[0];
        *end = args[1];
        if (n == 3) {
            *step = args[2];
            // The sign of the step picks the comparison, so it must be known at compile time. A
            // zero step goes to the general loop, where the call of range itself deals with it.
            if (!zo_parse_node_is_small_int(*step) || zo_parse_node_leaf_small_int(*step) == 0) {
                return false;
            }
        }
    }
    return true;
}

static void compile_for_stmt(compiler_t *comp, zo_parse_node_struct_t *pns) {
    zo_parse_node_t pn_start, pn_end, pn_step;
    if (for_stmt_range_args(pns, &pn_start, &pn_end, &pn_step)) {
        compile_for_stmt_optimised_range(comp, pns->nodes[0], pn_start, pn_end, pn_step, pns->nodes[2], pns->nodes[3]);
        return;
    }

    START_BREAK_CONTINUE_BLOCK
    comp->break_label |= ZO_EMIT_BREAK_FROM_FOR;

    // The iterator stays on the stack for the whole loop. for_iter pushes the next item or, when
    // there are no more, goes to pop_label and from there into the else clause; a break jumps past
    // both.
    uint16_t pop_label = comp_next_label(comp);
    compile_node(comp, pns->nodes[1]);
    EMIT_ARG(get_iter, true);
    EMIT_ARG(label_assign, continue_label);
    EMIT_ARG(for_iter, pop_label);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(jump, continue_label);
    EMIT_ARG(label_assign, pop_label);
    EMIT(for_iter_end);

    END_BREAK_CONTINUE_BLOCK

    compile_node(comp, pns->nodes[3]); // else
    EMIT_ARG(label_assign, break_label);
}

// Room an unwinding jump or return needs when it enters a finally handler.
static void reserve_finally_state(compiler_t *comp) {
    // Raises and lowers the count by the same amount, which leaves the depth unchanged but makes
    // the recorded maximum include the three extra slots.
    EMIT_ARG(adjust_stack_size, 3);
    EMIT_ARG(adjust_stack_size, -3);
}

static void compile_try_except(compiler_t *comp, zo_parse_node_t pn_body, size_t n_except, zo_parse_node_t *pn_excepts,
                               zo_parse_node_t pn_else) {
    // Four places matter: l1 starts the handlers, success_label the else clause, l2 the end, and
    // each clause has its own label to skip to the next one. The exception level stays raised over
    // the body and the handlers, so a break in either unwinds the block.
    uint16_t l1 = comp_next_label(comp);
    uint16_t success_label = comp_next_label(comp);

    EMIT_ARG(setup_block, l1, ZO_EMIT_SETUP_BLOCK_EXCEPT);
    compile_increase_except_level(comp);
    compile_node(comp, pn_body);
    EMIT_ARG(pop_except_jump, success_label, false);

    EMIT_ARG(label_assign, l1);
    EMIT(start_except_handler); // the exception is on the stack
    uint16_t l2 = comp_next_label(comp);

    for (size_t i = 0; i < n_except; i++) {
        zo_parse_node_struct_t *pns_except = as_struct(pn_excepts[i]); // try_stmt_except
        qstr qstr_exception_local = 0;
        uint16_t end_finally_label = comp_next_label(comp);

        zo_parse_node_t pn_exc = pns_except->nodes[0];
        if (zo_parse_node_is_null(pn_exc)) {
            // A bare except catches whatever reaches it, so a clause after it could not run.
            if (i + 1 != n_except) {
                compile_syntax_error(comp, pn_excepts[i], ZO_ERROR_TEXT("default 'except' must be last"));
                compile_decrease_except_level(comp);
                return;
            }
        } else {
            zo_parse_node_t pn_exc_type = pn_exc;
            if (zo_parse_node_is_struct_kind(pn_exc, ZO_RULE_try_stmt_as_name)) {
                zo_parse_node_struct_t *pns_as = as_struct(pn_exc);
                pn_exc_type = pns_as->nodes[0];
                qstr_exception_local = id_qstr(pns_as->nodes[1]);
            }
            // The match uses up a copy, so the exception is still on the stack for the next clause
            // if this type does not fit.
            EMIT(dup_top);
            compile_node(comp, pn_exc_type);
            EMIT_ARG(binary_op, ZO_BINARY_OP_EXCEPTION_MATCH);
            EMIT_ARG(pop_jump_if, false, end_finally_label);
        }

        if (qstr_exception_local == 0) {
            EMIT(pop_top);
        } else {
            compile_store_id(comp, qstr_exception_local);
        }

        // with "as e" the clause runs inside a finally that unbinds e however it ends
        uint16_t l3 = 0;
        if (qstr_exception_local != 0) {
            l3 = comp_next_label(comp);
            EMIT_ARG(setup_block, l3, ZO_EMIT_SETUP_BLOCK_FINALLY);
            compile_increase_except_level(comp);
        }
        compile_node(comp, pns_except->nodes[1]);
        if (qstr_exception_local != 0) {
            EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
            EMIT_ARG(label_assign, l3);
            reserve_finally_state(comp);
            EMIT_ARG(adjust_stack_size, 1); // a pending return value may sit below
            // The name is set to None before it is deleted, since the clause may have deleted it
            // itself and deleting an unbound name raises.
            EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
            compile_store_id(comp, qstr_exception_local);
            compile_delete_id(comp, qstr_exception_local);
            EMIT_ARG(adjust_stack_size, -1);
            compile_decrease_except_level(comp);
        }
        // A clause that ran to its end leaves the handler and jumps to l2, past the else clause,
        // which is meant for a body without exceptions.
        EMIT_ARG(pop_except_jump, l2, true);
        EMIT_ARG(label_assign, end_finally_label);
        EMIT_ARG(adjust_stack_size, 1); // the exception again, for the next clause
    }

    compile_decrease_except_level(comp); // no clause matched: re-raise
    EMIT(end_except_handler);

    // The else clause stands outside the block, so an exception raised in it is not caught by the
    // clauses above.
    EMIT_ARG(label_assign, success_label);
    compile_node(comp, pn_else);
    EMIT_ARG(label_assign, l2);
}

static void compile_try_finally(compiler_t *comp, zo_parse_node_t pn_body, size_t n_except, zo_parse_node_t *pn_except,
                                zo_parse_node_t pn_else, zo_parse_node_t pn_finally) {
    uint16_t l_finally_block = comp_next_label(comp);
    // With except clauses the whole try/except is nested inside the finally block, so the finally
    // part also runs when a handler or the else clause raises.
    EMIT_ARG(setup_block, l_finally_block, ZO_EMIT_SETUP_BLOCK_FINALLY);
    compile_increase_except_level(comp);
    if (n_except == 0) {
        compile_node(comp, pn_body);
    } else {
        compile_try_except(comp, pn_body, n_except, pn_except, pn_else);
    }
    // On the normal way in, None takes the place where an exception would lie; the end_finally
    // emitted by compile_decrease_except_level finds it and simply goes on.
    EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
    EMIT_ARG(label_assign, l_finally_block);
    reserve_finally_state(comp);
    compile_node(comp, pn_finally);
    compile_decrease_except_level(comp);
}

static void compile_try_stmt(compiler_t *comp, zo_parse_node_struct_t *pns) {
    zo_parse_node_t pn2 = pns->nodes[1];
    // The tail of the statement has three shapes: a finally alone, except clauses followed by an
    // else or a finally, and except clauses alone. The first two have rules of their own, and the
    // last is what remains.
    if (zo_parse_node_is_struct_kind(pn2, ZO_RULE_try_stmt_finally)) {
        compile_try_finally(comp, pns->nodes[0], 0, nullptr, ZO_PARSE_NODE_NULL, as_struct(pn2)->nodes[0]);
        return;
    }
    if (zo_parse_node_is_struct_kind(pn2, ZO_RULE_try_stmt_except_and_more)) {
        zo_parse_node_struct_t *p2 = as_struct(pn2);
        zo_parse_node_t *excepts;
        size_t n = zo_parse_node_extract_list(&p2->nodes[0], ZO_RULE_try_stmt_except_list, &excepts);
        if (zo_parse_node_is_null(p2->nodes[2])) {
            compile_try_except(comp, pns->nodes[0], n, excepts, p2->nodes[1]);
        } else {
            compile_try_finally(comp, pns->nodes[0], n, excepts, p2->nodes[1], as_struct(p2->nodes[2])->nodes[0]);
        }
        return;
    }
    // a single except clause and nothing more
    zo_parse_node_t *excepts;
    size_t n = zo_parse_node_extract_list(&pns->nodes[1], ZO_RULE_try_stmt_except_list, &excepts);
    compile_try_except(comp, pns->nodes[0], n, excepts, ZO_PARSE_NODE_NULL);
}

static void compile_with_stmt_helper(compiler_t *comp, size_t n, zo_parse_node_t *nodes, zo_parse_node_t body) {
    // `with a as x, b: body` is compiled as `with a as x:` around `with b: body`. Each level
    // handles nodes[0] and recurses with the rest, so the managers are left in reverse order of
    // entry.
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    uint16_t l_end = comp_next_label(comp);
    if (zo_parse_node_is_struct_kind(nodes[0], ZO_RULE_with_item)) {
        zo_parse_node_struct_t *pns = as_struct(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        EMIT_ARG(setup_block, l_end, ZO_EMIT_SETUP_BLOCK_WITH);
        // The setup leaves the result of entering the manager on the stack. It goes to the target,
        // or is dropped in the branch below when no `as` was given.
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        EMIT_ARG(setup_block, l_end, ZO_EMIT_SETUP_BLOCK_WITH);
        EMIT(pop_top);
    }
    compile_increase_except_level(comp);
    compile_with_stmt_helper(comp, n - 1, nodes + 1, body);
    EMIT_ARG(with_cleanup, l_end);
    reserve_finally_state(comp);
    compile_decrease_except_level(comp);
}

static void compile_with_stmt(compiler_t *comp, zo_parse_node_struct_t *pns) {
    zo_parse_node_t *nodes;
    size_t n = zo_parse_node_extract_list(&pns->nodes[0], ZO_RULE_with_stmt_list, &nodes);
    compile_with_stmt_helper(comp, n, nodes, pns->nodes[1]);
}

// ---- Asynchronous statements ----

// await of the object on the stack: obj.__await__(), then delegate to it.
static void compile_await_object(compiler_t *comp) {
    EMIT_ARG(load_method, ZO_QSTR___await__, false);
    EMIT_ARG(call_method, 0, 0, 0);
    // Delegation needs a first value to send into the awaitable, and None starts it. `yield from`
    // in compile_yield_expr prepares the stack in the same way.
    EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
    EMIT_ARG(yield, true);
}

// A hidden local of the current function, named so that no Python name can clash.
static qstr compile_hidden_local(compiler_t *comp, char tag) {
    char buf[16];
    // Digits are written lowest first, which still gives each depth its own name: depth 0 yields
    // <m0>, depth 12 yields <m21>. The depth starts at 0 in every pass and is counted up and down
    // in step with the nesting, so a block gets the same name each time.
    size_t depth = comp->async_with_depth;
    size_t len = 0;
    buf[len++] = '<';
    buf[len++] = tag;
    do {
        buf[len++] = static_cast<char>('0' + depth % 10);
        depth /= 10;
    } while (depth != 0 && len < sizeof(buf) - 1);
    buf[len++] = '>';
    qstr qst = qstr_from_strn(buf, len);
    // Recording a modification makes the name a real local of the function, so later passes find a
    // slot for it like for a variable of the program.
    if (comp->pass == ZO_PASS_SCOPE) {
        zo_emit_common_get_id_for_modification(comp->scope_cur, qst);
    }
    return qst;
}

static void compile_async_with_stmt_helper(compiler_t *comp, size_t n, zo_parse_node_t *nodes, zo_parse_node_t body) {
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    // The context manager lives in a hidden local: the finally part must reach it whatever
    // state an unwinding jump or return has left on the stack. It is set to None once
    // __aexit__ has been called, so that it is never called twice.
    qstr q_cm = compile_hidden_local(comp, 'm');
    qstr q_exc = compile_hidden_local(comp, 'e');
    comp->async_with_depth += 1;

    zo_parse_node_t pn_target = ZO_PARSE_NODE_NULL;
    if (zo_parse_node_is_struct_kind(nodes[0], ZO_RULE_with_item)) {
        zo_parse_node_struct_t *pns = as_struct(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        pn_target = pns->nodes[1];
    } else {
        compile_node(comp, nodes[0]);
    }
    compile_store_id(comp, q_cm);
    compile_load_id(comp, q_cm);
    // __aenter__ is awaited before the exception blocks are set up, so if it raises, __aexit__ is
    // not called.
    EMIT_ARG(load_method, ZO_QSTR___aenter__, false);
    EMIT_ARG(call_method, 0, 0, 0);
    compile_await_object(comp);
    if (zo_parse_node_is_null(pn_target)) {
        EMIT(pop_top);
    } else {
        c_assign(comp, pn_target, ASSIGN_STORE);
    }

    uint16_t l_finally = comp_next_label(comp);
    uint16_t l_except = comp_next_label(comp);
    uint16_t l_normal = comp_next_label(comp);
    uint16_t l_reraise = comp_next_label(comp);
    uint16_t l_done = comp_next_label(comp);

    // Two blocks surround the body. The inner one catches exceptions and passes them to __aexit__;
    // the outer one is a finally that also runs for a return, break or continue leaving the body,
    // which the inner one would not see.
    EMIT_ARG(setup_block, l_finally, ZO_EMIT_SETUP_BLOCK_FINALLY);
    compile_increase_except_level(comp);
    EMIT_ARG(setup_block, l_except, ZO_EMIT_SETUP_BLOCK_EXCEPT);
    compile_increase_except_level(comp);
    compile_async_with_stmt_helper(comp, n - 1, nodes + 1, body);
    EMIT_ARG(pop_except_jump, l_normal, false);

    // an exception: await cm.__aexit__(type(e), e, None); a true result swallows it
    EMIT_ARG(label_assign, l_except);
    EMIT(start_except_handler);
    EMIT(dup_top);
    compile_store_id(comp, q_exc);
    compile_load_id(comp, q_cm);
    EMIT_ARG(load_method, ZO_QSTR___aexit__, false);
    // The method is already on the stack, so the local can be cleared before the call. If
    // __aexit__ itself raises, the finally part finds None and does not call it a second time.
    EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
    compile_store_id(comp, q_cm);
    compile_load_id(comp, q_exc);
    EMIT_ARG(attr, ZO_QSTR___class__, ZO_EMIT_ATTR_LOAD);
    compile_load_id(comp, q_exc);
    EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
    EMIT_ARG(call_method, 3, 0, 0);
    compile_await_object(comp);
    // Clearing the hidden local drops the reference to the exception, which would otherwise live
    // until the function ends.
    EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
    compile_store_id(comp, q_exc);
    EMIT_ARG(pop_jump_if, false, l_reraise);
    // A true result drops the exception and joins the normal end. The manager's local is None by
    // then, so the finally part below calls nothing.
    EMIT(pop_top);
    EMIT_ARG(pop_except_jump, l_normal, true);
    EMIT_ARG(label_assign, l_reraise);
    EMIT_ARG(adjust_stack_size, 1);
    compile_decrease_except_level(comp); // end_finally re-raises it
    EMIT(end_except_handler);

    // normal end, a swallowed exception, or an unwinding jump or return
    EMIT_ARG(label_assign, l_normal);
    EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
    EMIT_ARG(label_assign, l_finally);
    reserve_finally_state(comp);
    // None means the exception path has already called __aexit__. Otherwise the body ended
    // normally or is being left by a jump, and __aexit__ gets None three times.
    compile_load_id(comp, q_cm);
    EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
    EMIT_ARG(binary_op, ZO_BINARY_OP_IS);
    EMIT_ARG(pop_jump_if, true, l_done);
    compile_load_id(comp, q_cm);
    EMIT_ARG(load_method, ZO_QSTR___aexit__, false);
    EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
    compile_store_id(comp, q_cm);
    EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
    EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
    EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
    EMIT_ARG(call_method, 3, 0, 0);
    compile_await_object(comp);
    EMIT(pop_top);
    EMIT_ARG(label_assign, l_done);
    compile_decrease_except_level(comp);
    comp->async_with_depth -= 1;
}

static void compile_async_for_stmt(compiler_t *comp, zo_parse_node_struct_t *pns) {
    // the asynchronous iterator stays on the stack (one slot) for the whole loop
    compile_node(comp, pns->nodes[1]);
    EMIT_ARG(load_method, ZO_QSTR___aiter__, false);
    EMIT_ARG(call_method, 0, 0, 0);

    START_BREAK_CONTINUE_BLOCK
    uint16_t l_except = comp_next_label(comp);
    uint16_t l_body = comp_next_label(comp);
    uint16_t l_end = comp_next_label(comp);
    uint16_t l_reraise = comp_next_label(comp);

    EMIT_ARG(label_assign, continue_label);
    // The block covers just the call and await of __anext__ and is closed before the body runs, so
    // a StopAsyncIteration raised by the body is not mistaken for the end of the loop.
    EMIT_ARG(setup_block, l_except, ZO_EMIT_SETUP_BLOCK_EXCEPT);
    compile_increase_except_level(comp);
    EMIT(dup_top);
    EMIT_ARG(load_method, ZO_QSTR___anext__, false);
    EMIT_ARG(call_method, 0, 0, 0);
    compile_await_object(comp);
    EMIT_ARG(pop_except_jump, l_body, false);

    // StopAsyncIteration ends the loop; anything else propagates
    EMIT_ARG(label_assign, l_except);
    EMIT(start_except_handler);
    EMIT(dup_top);
    // Loaded as a global directly, so a local variable of the same name can't change how the loop
    // ends.
    EMIT_ARG(load_global, ZO_QSTR_StopAsyncIteration, ZO_EMIT_IDOP_GLOBAL_GLOBAL);
    EMIT_ARG(binary_op, ZO_BINARY_OP_EXCEPTION_MATCH);
    EMIT_ARG(pop_jump_if, false, l_reraise);
    EMIT(pop_top);
    EMIT_ARG(pop_except_jump, l_end, true);
    EMIT_ARG(label_assign, l_reraise);
    EMIT_ARG(adjust_stack_size, 1);
    compile_decrease_except_level(comp);
    EMIT(end_except_handler);
    // The end_finally above always re-raises (it holds the exception), but its fall-through
    // edge must still land where the depth fits, or the verifier rejects the function.
    EMIT_ARG(jump, l_end);

    EMIT_ARG(label_assign, l_body);
    EMIT_ARG(adjust_stack_size, -1); // the except handler's count left: one value came
    EMIT_ARG(adjust_stack_size, 1);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(jump, continue_label);

    END_BREAK_CONTINUE_BLOCK

    EMIT_ARG(label_assign, l_end);
    EMIT(pop_top); // the iterator
    // The else clause belongs to the normal end. A break comes in at break_label with the iterator
    // still on the stack, so the count is raised again there before the iterator is popped on that
    // path.
    compile_node(comp, pns->nodes[3]);
    uint16_t l_after = comp_next_label(comp);
    EMIT_ARG(jump, l_after);
    EMIT_ARG(label_assign, break_label);
    EMIT_ARG(adjust_stack_size, 1);
    EMIT(pop_top);
    EMIT_ARG(label_assign, l_after);
}

static void compile_async_stmt(compiler_t *comp, zo_parse_node_struct_t *pns) {
    zo_parse_node_t pn = pns->nodes[0];
    if (zo_parse_node_is_struct_kind(pn, ZO_RULE_funcdef)) {
        zo_parse_node_struct_t *pns_fn = as_struct(pn);
        // The def is compiled like any other and its scope flagged afterwards. In the scope pass
        // that scope's body has not been walked yet, so the check below sees the flag when it gets
        // to an async for or with inside it.
        compile_funcdef(comp, pns_fn);
        scope_t *fscope = reinterpret_cast<scope_t *>(pns_fn->nodes[4]);
        fscope->scope_flags |= ZO_SCOPE_FLAG_GENERATOR | ZO_SCOPE_FLAG_ASYNC;
        return;
    }
    if (comp->scope_cur->kind != SCOPE_FUNCTION || !(comp->scope_cur->scope_flags & ZO_SCOPE_FLAG_ASYNC)) {
        compile_syntax_error(comp, pn, ZO_ERROR_TEXT("async for/with outside async function"));
        return;
    }
    zo_parse_node_struct_t *pns2 = as_struct(pn);
    if (pns_kind(pns2) == ZO_RULE_for_stmt) {
        compile_async_for_stmt(comp, pns2);
    } else {
        zo_parse_node_t *nodes;
        size_t n = zo_parse_node_extract_list(&pns2->nodes[0], ZO_RULE_with_stmt_list, &nodes);
        compile_async_with_stmt_helper(comp, n, nodes, pns2->nodes[1]);
    }
}

// ---- Expression statements ----

static bool node_is_const_statement(zo_parse_node_t pn) {
    return zo_parse_node_is_small_int(pn) || zo_parse_node_leaf_kind(pn) == ZO_PARSE_NODE_STRING ||
           (zo_parse_node_is_leaf(pn) && zo_parse_node_leaf_kind(pn) == ZO_PARSE_NODE_TOKEN) ||
           zo_parse_node_is_struct_kind(pn, ZO_RULE_const_object);
}

static void compile_expr_stmt(compiler_t *comp, zo_parse_node_struct_t *pns) {
    zo_parse_node_t pn_lhs = pns->nodes[0];
    zo_parse_node_t pn_rhs = pns->nodes[1];
    // A null right side marks a bare expression. The other shapes are an annotation, an augmented
    // assignment, a chain of targets, and lastly a single target.
    if (zo_parse_node_is_null(pn_rhs)) {
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            // The function goes on the stack before the value because a call expects it below its
            // arguments.
            EMIT_ARG(load_global, ZO_QSTR___repl_print__, ZO_EMIT_IDOP_GLOBAL_GLOBAL);
            compile_node(comp, pn_lhs);
            EMIT_ARG(call_function, 1, 0, 0);
            EMIT(pop_top);
        } else if (!zo_parse_node_is_id(pn_lhs) && node_is_const_statement(pn_lhs)) {
            // a lone constant does nothing
        } else {
            compile_node(comp, pn_lhs);
            EMIT(pop_top);
        }
        return;
    }
    if (zo_parse_node_is_struct_kind(pn_rhs, ZO_RULE_annassign)) {
        zo_parse_node_struct_t *pns_ann = as_struct(pn_rhs);
        if (zo_parse_node_is_null(pns_ann->nodes[1])) {
            // x: T declares x a local of a function; nothing runs
            if (comp->pass == ZO_PASS_SCOPE && zo_parse_node_is_id(pn_lhs) && scope_is_function_like(comp->scope_cur)) {
                zo_emit_common_get_id_for_modification(comp->scope_cur, id_qstr(pn_lhs));
            }
        } else {
            compile_node(comp, pns_ann->nodes[1]);
            c_assign(comp, pn_lhs, ASSIGN_STORE);
        }
        return;
    }
    if (zo_parse_node_is_struct_kind(pn_rhs, ZO_RULE_expr_stmt_augassign)) {
        zo_parse_node_struct_t *pns_aug = as_struct(pn_rhs);
        size_t tok = zo_parse_node_leaf_arg(pns_aug->nodes[0]);
        // the augmented tokens run in the order of the in-place operations
        zo_binary_op_t op = static_cast<zo_binary_op_t>(ZO_BINARY_OP_INPLACE_OR + (tok - ZO_TOKEN_DEL_PIPE_EQUAL));
        // For `x += e` the stack goes from the old value to old value and e, then to the result.
        // An attribute or item target keeps its object, and the index if there is one, below all
        // of these until the store half takes them.
        c_assign(comp, pn_lhs, ASSIGN_AUG_LOAD);
        compile_node(comp, pns_aug->nodes[1]);
        EMIT_ARG(binary_op, op);
        c_assign(comp, pn_lhs, ASSIGN_AUG_STORE);
        return;
    }
    if (zo_parse_node_is_struct_kind(pn_rhs, ZO_RULE_expr_stmt_assign_list)) {
        // a = b = ... = e: e once, stored left to right
        zo_parse_node_struct_t *pns_list = as_struct(pn_rhs);
        // The list holds the further targets and last the value: for `a = b = e` it is b, e, with
        // a in pn_lhs. Here rhs is 1; e is copied and stored into a, then the remaining value goes
        // into b.
        size_t rhs = pns_num(pns_list) - 1;
        compile_node(comp, pns_list->nodes[rhs]);
        for (size_t i = 0; i <= rhs; i++) {
            if (i < rhs) {
                EMIT(dup_top);
            }
            c_assign(comp, i == 0 ? pn_lhs : pns_list->nodes[i - 1], ASSIGN_STORE);
        }
        return;
    }
    // a single target
    if (zo_parse_node_is_struct_kind(pn_lhs, ZO_RULE_testlist_star_expr) &&
        zo_parse_node_is_struct_kind(pn_rhs, ZO_RULE_testlist_star_expr) && pns_num(as_struct(pn_lhs)) == 2 &&
        pns_num(as_struct(pn_rhs)) == 2) {
        zo_parse_node_struct_t *l = as_struct(pn_lhs);
        zo_parse_node_struct_t *r = as_struct(pn_rhs);
        bool plain = true;
        // A starred element would need unpacking, so it goes through the general path at the end.
        for (size_t i = 0; i < 2; i++) {
            if (zo_parse_node_is_struct_kind(l->nodes[i], ZO_RULE_star_expr) ||
                zo_parse_node_is_struct_kind(r->nodes[i], ZO_RULE_star_expr)) {
                plain = false;
            }
        }
        if (plain) {
            // a, b = c, d without a tuple
            compile_node(comp, r->nodes[0]);
            compile_node(comp, r->nodes[1]);
            // With c and d on the stack d is on top; after the swap c is stored into a first and d
            // into b. Both right sides are read before either store, so `a, b = b, a` swaps
            // correctly.
            EMIT(rot_two);
            c_assign(comp, l->nodes[0], ASSIGN_STORE);
            c_assign(comp, l->nodes[1], ASSIGN_STORE);
            return;
        }
    }
    compile_node(comp, pn_rhs);
    c_assign(comp, pn_lhs, ASSIGN_STORE);
}

// ---- Expressions ----

static void compile_namedexpr_helper(compiler_t *comp, zo_parse_node_t pn_name, zo_parse_node_t pn_expr) {
    if (!zo_parse_node_is_id(pn_name)) {
        compile_syntax_error(comp, pn_name, ZO_ERROR_TEXT("can't assign to expression"));
        return;
    }
    qstr target = id_qstr(pn_name);
    // The comparison relies on the four comprehension kinds standing next to each other in
    // scope_kind_t, from SCOPE_LIST_COMP to SCOPE_GEN_EXPR.
    if (comp->pass == ZO_PASS_SCOPE && comp->scope_cur->kind >= SCOPE_LIST_COMP && comp->scope_cur->kind <= SCOPE_GEN_EXPR) {
        // inside a comprehension the name belongs to the enclosing scope
        scope_t *parent = comp->scope_cur->parent;
        id_info_t *id_parent = scope_find(parent, target);
        id_info_t *id = scope_find_or_add_id(comp->scope_cur, target, ID_INFO_KIND_UNDECIDED);
        if (parent->kind == SCOPE_MODULE || parent->kind == SCOPE_CLASS ||
            (id_parent != nullptr && id_parent->kind == ID_INFO_KIND_GLOBAL_EXPLICIT)) {
            // The names of a module are reached as globals and not through cells, so a
            // comprehension at module level writes a global.
            compile_declare_global(comp, pn_name, id);
        } else {
            // bind it in the enclosing function so that nonlocal finds it there
            zo_emit_common_get_id_for_modification(parent, target);
            compile_declare_nonlocal(comp, pn_name, id);
        }
    }
    compile_node(comp, pn_expr);
    // The store uses up one copy and the other stays as the value of the expression.
    EMIT(dup_top);
    compile_store_id(comp, target);
}

static void compile_namedexpr(compiler_t *comp, zo_parse_node_struct_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

static void compile_test_if_expr(compiler_t *comp, zo_parse_node_struct_t *pns) {
    zo_parse_node_struct_t *pns_test_if_else = as_struct(pns->nodes[1]); // test_if_else: cond, else
    uint16_t l_fail = comp_next_label(comp);
    uint16_t l_end = comp_next_label(comp);
    // The condition is evaluated first although it stands in the middle: `x if c else y` tests c,
    // then computes either x or y.
    c_if_cond(comp, pns_test_if_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(jump, l_end);
    EMIT_ARG(label_assign, l_fail);
    EMIT_ARG(adjust_stack_size, -1); // the other branch's value
    compile_node(comp, pns_test_if_else->nodes[1]);
    EMIT_ARG(label_assign, l_end);
}

static void compile_or_and_test(compiler_t *comp, zo_parse_node_struct_t *pns) {
    // The operands are kept as values here, since `a or b` yields an operand and not a bool. An
    // operand that decides the result stays on the stack while control jumps to l_end; otherwise
    // it is popped and the next one is computed, so one value remains either way.
    bool cond = pns_kind(pns) == ZO_RULE_or_test;
    uint16_t l_end = comp_next_label(comp);
    size_t n = pns_num(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        if (i + 1 < n) {
            EMIT_ARG(jump_if_or_pop, cond, l_end);
        }
    }
    EMIT_ARG(label_assign, l_end);
}

static void compile_not_test_2(compiler_t *comp, zo_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(unary_op, ZO_UNARY_OP_NOT);
}

static zo_binary_op_t comparison_op(zo_parse_node_t pn) {
    if (zo_parse_node_is_leaf(pn)) {
        size_t tok = zo_parse_node_leaf_arg(pn);
        if (tok == ZO_TOKEN_KW_IN) {
            return ZO_BINARY_OP_IN;
        }
        // The comparison tokens are in the same order as the operations from ZO_BINARY_OP_LESS on,
        // so the distance from the first token picks the operation. A change to one list has to be
        // made in the other too. `in` is a keyword token and is handled apart.
        return static_cast<zo_binary_op_t>(ZO_BINARY_OP_LESS + (tok - ZO_TOKEN_OP_LESS));
    }
    zo_parse_node_struct_t *pns = as_struct(pn);
    if (pns_kind(pns) == ZO_RULE_comp_op_not_in) {
        return ZO_BINARY_OP_NOT_IN;
    }
    // comp_op_is: a child means "is not"
    return zo_parse_node_is_null(pns->nodes[0]) ? ZO_BINARY_OP_IS : ZO_BINARY_OP_IS_NOT;
}

static void compile_comparison(compiler_t *comp, zo_parse_node_struct_t *pns) {
    size_t num_nodes = pns_num(pns);
    compile_node(comp, pns->nodes[0]);
    // The nodes alternate operand and operator: `a < b` has 3 and `a < b < c` has 5. Just the
    // longer form needs a middle operand kept and a label for an early false.
    bool multi = num_nodes > 3;
    uint16_t l_fail = 0;
    if (multi) {
        l_fail = comp_next_label(comp);
    }
    for (size_t i = 1; i + 1 < num_nodes; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        if (i + 2 < num_nodes) {
            // In `a < b < c` the stack a, b becomes a, b, b and then b, a, b. The comparison uses
            // up a and b, and the lower b waits for the comparison with c, so b is evaluated once.
            EMIT(dup_top);
            EMIT(rot_three);
        }
        EMIT_ARG(binary_op, comparison_op(pns->nodes[i]));
        if (i + 2 < num_nodes) {
            EMIT_ARG(jump_if_or_pop, false, l_fail);
        }
    }
    if (multi) {
        uint16_t l_end = comp_next_label(comp);
        // A chain that runs to its end has just the last result on the stack. An early false comes
        // to l_fail with the kept operand still below the result, and the swap and pop there
        // remove it, so both ways end with one value.
        EMIT_ARG(jump, l_end);
        EMIT_ARG(label_assign, l_fail);
        EMIT_ARG(adjust_stack_size, 1); // the middle operand kept for the next comparison
        EMIT(rot_two);
        EMIT(pop_top);
        EMIT_ARG(label_assign, l_end);
    }
}

static void compile_star_expr(compiler_t *comp, zo_parse_node_struct_t *pns) {
    compile_syntax_error(comp, reinterpret_cast<zo_parse_node_t>(pns), ZO_ERROR_TEXT("*x must be assignment target"));
}

static void compile_binary_op(compiler_t *comp, zo_parse_node_struct_t *pns) {
    // | ^ & lists hold only operands; the others alternate operand and operator token
    size_t kind = pns_kind(pns);
    size_t n = pns_num(pns);
    compile_node(comp, pns->nodes[0]);
    // Operators of one level are applied from left to right. `a | b | c` has just operands, and
    // its operator is known from the rule.
    if (kind == ZO_RULE_expr || kind == ZO_RULE_xor_expr || kind == ZO_RULE_and_expr) {
        zo_binary_op_t op = kind == ZO_RULE_expr ? ZO_BINARY_OP_OR : kind == ZO_RULE_xor_expr ? ZO_BINARY_OP_XOR
                                                                                              : ZO_BINARY_OP_AND;
        for (size_t i = 1; i < n; i++) {
            compile_node(comp, pns->nodes[i]);
            EMIT_ARG(binary_op, op);
        }
        return;
    }
    // `a - b + c` is stored as a, -, b, +, c: i is 1 and then 3, the operand at i + 1 is computed
    // and combined with the result so far. The operator tokens follow the order of the operations,
    // so one distance maps them all.
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        size_t tok = zo_parse_node_leaf_arg(pns->nodes[i]);
        EMIT_ARG(binary_op, static_cast<zo_binary_op_t>(ZO_BINARY_OP_OR + (tok - ZO_TOKEN_OP_PIPE)));
    }
}

static void compile_factor_2(compiler_t *comp, zo_parse_node_struct_t *pns) {
    // The operator is the first child and the operand the second, but the operand has to be on the
    // stack before the operation runs.
    compile_node(comp, pns->nodes[1]);
    size_t tok = zo_parse_node_leaf_arg(pns->nodes[0]);
    zo_unary_op_t op = tok == ZO_TOKEN_OP_PLUS    ? ZO_UNARY_OP_POSITIVE
                       : tok == ZO_TOKEN_OP_MINUS ? ZO_UNARY_OP_NEGATIVE
                                                  : ZO_UNARY_OP_INVERT;
    EMIT_ARG(unary_op, op);
}

static void compile_power(compiler_t *comp, zo_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    compile_node(comp, pns->nodes[1]);
    EMIT_ARG(binary_op, ZO_BINARY_OP_POWER);
}

static void compile_trailer_paren_helper(compiler_t *comp, zo_parse_node_t pn_arglist, bool is_method_call,
                                         size_t n_positional_extra) {
    // These fields describe the parameter list being compiled, and a call can occur inside a
    // default value, so the outer list's state is put back after the arguments.
    uint16_t old_have_star = comp->have_star;
    uint16_t old_num_dict_params = comp->num_dict_params;
    uint16_t old_num_default_params = comp->num_default_params;
    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;

    zo_parse_node_t *args;
    size_t n_args = zo_parse_node_extract_list(&pn_arglist, ZO_RULE_arglist, &args);
    // The count starts with values the caller has already pushed, such as the body function and
    // the name for a class, so limits and star positions include them.
    size_t n_positional = n_positional_extra;
    size_t n_keyword = 0;
    size_t star_flags = 0;
    zo_uint_t star_args = 0;
    for (size_t i = 0; i < n_args; i++) {
        zo_parse_node_t arg = args[i];
        bool normal = true;
        if (zo_parse_node_is_struct(arg)) {
            zo_parse_node_struct_t *pns_arg = as_struct(arg);
            size_t kind = pns_kind(pns_arg);
            if (kind == ZO_RULE_arglist_star) {
                normal = false;
                if (star_flags & ZO_EMIT_STAR_FLAG_DOUBLE) {
                    compile_syntax_error(comp, arg, ZO_ERROR_TEXT("* arg after **"));
                    break;
                }
                if (n_keyword > 0) {
                    // the starred values would land among the keyword pairs
                    compile_syntax_error(comp, arg, ZO_ERROR_TEXT("positional arg after keyword arg"));
                    break;
                }
                // The bitmap has one bit per position, so just positions 0 to 29 can hold a
                // starred argument; plain arguments may go on beyond that.
                if (n_positional >= STAR_ARGS_MAX_POS) {
                    compile_syntax_error(comp, arg, ZO_ERROR_TEXT("too many args"));
                    break;
                }
                star_flags |= ZO_EMIT_STAR_FLAG_SINGLE;
                // Bit n marks positional argument n as one to be spread out. f(a, *b) gives binary
                // 10 = 2; `class C(*bases)` has two values in front, so its star is at position 2
                // and gives 4.
                star_args |= static_cast<zo_uint_t>(1) << n_positional;
                compile_node(comp, pns_arg->nodes[0]);
                n_positional++;
            } else if (kind == ZO_RULE_arglist_dbl_star) {
                normal = false;
                star_flags |= ZO_EMIT_STAR_FLAG_DOUBLE;
                EMIT(load_null); // a ** mapping is a keyword pair without a name
                compile_node(comp, pns_arg->nodes[0]);
                n_keyword++;
            } else if (kind == ZO_RULE_argument) {
                zo_parse_node_t pn1 = pns_arg->nodes[1];
                if (zo_parse_node_is_struct_kind(pn1, ZO_RULE_comp_for)) {
                    // f(x for x in y): an ordinary argument
                } else if (zo_parse_node_is_struct_kind(pn1, ZO_RULE_argument_3)) {
                    // f(x := e)
                    normal = false;
                    // Positional arguments lie below the keyword pairs on the stack, so one that
                    // comes after a pair could not be counted with the others. The same two checks
                    // guard the starred and the ordinary arguments.
                    if (star_flags & ZO_EMIT_STAR_FLAG_DOUBLE) {
                        compile_syntax_error(comp, arg, ZO_ERROR_TEXT("positional arg after **"));
                        break;
                    }
                    if (n_keyword > 0) {
                        compile_syntax_error(comp, arg, ZO_ERROR_TEXT("positional arg after keyword arg"));
                        break;
                    }
                    compile_namedexpr_helper(comp, pns_arg->nodes[0], as_struct(pn1)->nodes[0]);
                    n_positional++;
                } else {
                    normal = false;
                    if (!zo_parse_node_is_id(pns_arg->nodes[0])) {
                        compile_syntax_error(comp, arg, ZO_ERROR_TEXT("LHS of keyword arg must be an id"));
                        break;
                    }
                    // A keyword argument takes two stack slots, name and value, but counts once in
                    // n_keyword.
                    EMIT_ARG(load_const_str, id_qstr(pns_arg->nodes[0]));
                    compile_node(comp, pn1);
                    n_keyword++;
                }
            }
        }
        if (normal) {
            if (star_flags & ZO_EMIT_STAR_FLAG_DOUBLE) {
                compile_syntax_error(comp, arg, ZO_ERROR_TEXT("positional arg after **"));
                break;
            }
            if (n_keyword > 0) {
                compile_syntax_error(comp, arg, ZO_ERROR_TEXT("positional arg after keyword arg"));
                break;
            }
            compile_node(comp, arg);
            n_positional++;
        }
        // Checked after each argument, so a count reaches 256 at most before the loop stops; 255
        // is the largest that fits its byte.
        if (n_positional > CALL_ARGS_MAX || n_keyword > CALL_ARGS_MAX) {
            compile_syntax_error(comp, arg, ZO_ERROR_TEXT("too many args"));
            break;
        }
    }

    comp->have_star = old_have_star;
    comp->num_dict_params = old_num_dict_params;
    comp->num_default_params = old_num_default_params;
    if (comp->compile_error != ZO_OBJ_NULL) {
        return; // the stack bookkeeping no longer matters: no code is made
    }

    if (star_flags != 0) {
        // The bitmap goes on top of the arguments, and just when star_flags tells the call to
        // expect it.
        EMIT_ARG(load_const_small_int, static_cast<zo_int_t>(star_args));
    }
    if (is_method_call) {
        EMIT_ARG(call_method, n_positional, n_keyword, star_flags);
    } else {
        EMIT_ARG(call_function, n_positional, n_keyword, star_flags);
    }
}

// A call of the object on top of the stack. Method calls written as obj.name(...) do not come
// through here: compile_atom_expr_normal handles the two trailers as a pair.
static void compile_trailer_paren(compiler_t *comp, zo_parse_node_struct_t *pns) {
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
}

static void compile_trailer_bracket(compiler_t *comp, zo_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(subscr, ZO_EMIT_SUBSCR_LOAD);
}

static void compile_trailer_period(compiler_t *comp, zo_parse_node_struct_t *pns) {
    EMIT_ARG(attr, id_qstr(pns->nodes[0]), ZO_EMIT_ATTR_LOAD);
}

// OrderedDict({k: v, ...}): the ordered dict first, then the pairs in source order.
static bool compile_ordereddict_display(compiler_t *comp, zo_parse_node_t pn_base, zo_parse_node_t pn_trailer) {
    // Until the shape is known to fit in full, nothing is emitted, so a false result lets the
    // caller compile the expression in the ordinary way.
    if (!zo_parse_node_is_id(pn_base) || id_qstr(pn_base) != ZO_QSTR_OrderedDict ||
        !zo_parse_node_is_struct_kind(pn_trailer, ZO_RULE_trailer_paren)) {
        return false;
    }
    zo_parse_node_t pn_arg = as_struct(pn_trailer)->nodes[0];
    if (!zo_parse_node_is_struct_kind(pn_arg, ZO_RULE_atom_brace)) {
        return false;
    }
    zo_parse_node_t pn_inner = as_struct(pn_arg)->nodes[0];
    zo_parse_node_t first;
    zo_parse_node_t *rest = nullptr;
    size_t n_rest = 0;
    if (zo_parse_node_is_struct_kind(pn_inner, ZO_RULE_dictorsetmaker_item)) {
        first = pn_inner;
    } else if (zo_parse_node_is_struct_kind(pn_inner, ZO_RULE_dictorsetmaker)) {
        zo_parse_node_struct_t *pns = as_struct(pn_inner);
        if (!zo_parse_node_is_struct_kind(pns->nodes[0], ZO_RULE_dictorsetmaker_item) ||
            !zo_parse_node_is_struct_kind(pns->nodes[1], ZO_RULE_dictorsetmaker_list)) {
            return false;
        }
        first = pns->nodes[0];
        n_rest = zo_parse_node_extract_list(&as_struct(pns->nodes[1])->nodes[0], ZO_RULE_dictorsetmaker_list2, &rest);
        // All pairs are checked before the first one is compiled; a single entry that is not key:
        // value, or a comprehension, sends the whole display to the ordinary path and its error
        // messages.
        for (size_t i = 0; i < n_rest; i++) {
            if (!zo_parse_node_is_struct_kind(rest[i], ZO_RULE_dictorsetmaker_item)) {
                return false;
            }
        }
    } else {
        return false;
    }
    // The pairs go straight into the ordered dict and not through a plain dict first, so their
    // order in the source is kept.
    compile_load_id(comp, ZO_QSTR_OrderedDict);
    EMIT_ARG(call_function, 0, 0, 0);
    for (size_t i = 0; i <= n_rest; i++) {
        zo_parse_node_struct_t *item = as_struct(i == 0 ? first : rest[i - 1]);
        compile_node(comp, item->nodes[1]);
        compile_node(comp, item->nodes[0]);
        EMIT(store_map);
    }
    return true;
}

static void compile_atom_expr_normal(compiler_t *comp, zo_parse_node_struct_t *pns) {
    zo_parse_node_t *trailers;
    size_t num_trail = zo_parse_node_extract_list(&pns->nodes[1], ZO_RULE_atom_expr_trailers, &trailers);
    size_t i = 0;

    // Just the form without arguments, written in a def, gets this treatment; super(C, self) is an
    // ordinary call.
    if (zo_parse_node_is_id(pns->nodes[0]) && id_qstr(pns->nodes[0]) == ZO_QSTR_super &&
        comp->scope_cur->kind == SCOPE_FUNCTION && zo_parse_node_is_struct_kind(trailers[0], ZO_RULE_trailer_paren) &&
        zo_parse_node_is_null(as_struct(trailers[0])->nodes[0])) {
        // super(): the class cell and the first parameter
        qstr self_qst = 0;
        for (size_t j = 0; j < comp->scope_cur->id_info_len; j++) {
            if (comp->scope_cur->id_info[j].flags & ID_FLAG_IS_PARAM) {
                self_qst = comp->scope_cur->id_info[j].qst;
                break;
            }
        }
        if (self_qst == 0) {
            compile_syntax_error(comp, trailers[0], ZO_ERROR_TEXT("super() can't find self"));
            return;
        }
        compile_load_id(comp, ZO_QSTR_super);
        // Loading __class__ in the method makes it a free variable bound to the entry that
        // compile_scope adds to the class scope. That entry becomes a cell, and the class body
        // returns the cell so that it can be filled with the finished class.
        compile_load_id(comp, ZO_QSTR___class__);
        compile_load_id(comp, self_qst);
        if (num_trail >= 3 && zo_parse_node_is_struct_kind(trailers[1], ZO_RULE_trailer_period) &&
            zo_parse_node_is_struct_kind(trailers[2], ZO_RULE_trailer_paren)) {
            // super().name(...) is folded into one lookup with the three values on the stack, so
            // no super object is created. The three trailers are used up, hence i = 3; in the
            // other branch super() is called and just its own parentheses are done.
            EMIT_ARG(load_method, id_qstr(as_struct(trailers[1])->nodes[0]), true);
            compile_trailer_paren_helper(comp, as_struct(trailers[2])->nodes[0], true, 0);
            i = 3;
        } else {
            EMIT_ARG(call_function, 2, 0, 0);
            i = 1;
        }
    } else if (num_trail == 1 && compile_ordereddict_display(comp, pns->nodes[0], trailers[0])) {
        return;
    } else {
        compile_node(comp, pns->nodes[0]);
    }

    for (; i < num_trail; i++) {
        // The lookup and the call are compiled as a pair, and i moves past both. A `.name` without
        // parentheses after it stays an ordinary attribute load.
        if (i + 1 < num_trail && zo_parse_node_is_struct_kind(trailers[i], ZO_RULE_trailer_period) &&
            zo_parse_node_is_struct_kind(trailers[i + 1], ZO_RULE_trailer_paren)) {
            // obj.name(...) without a bound-method object
            EMIT_ARG(load_method, id_qstr(as_struct(trailers[i])->nodes[0]), false);
            compile_trailer_paren_helper(comp, as_struct(trailers[i + 1])->nodes[0], true, 0);
            i++;
        } else {
            compile_node(comp, trailers[i]);
        }
    }
}

static void compile_atom_expr_await(compiler_t *comp, zo_parse_node_struct_t *pns) {
    // Await suspends the function, so the scope must be one that can become a generator; the flag
    // set at the end marks it as such.
    if (!scope_is_function_like(comp->scope_cur)) {
        compile_syntax_error(comp, reinterpret_cast<zo_parse_node_t>(pns), ZO_ERROR_TEXT("'await' outside function"));
        return;
    }
    if (zo_parse_node_is_null(pns->nodes[1])) {
        compile_node(comp, pns->nodes[0]);
    } else {
        // await applies to the whole atom with its trailers
        zo_parse_node_t *trailers;
        size_t num_trail = zo_parse_node_extract_list(&pns->nodes[1], ZO_RULE_atom_expr_trailers, &trailers);
        compile_node(comp, pns->nodes[0]);
        for (size_t i = 0; i < num_trail; i++) {
            if (i + 1 < num_trail && zo_parse_node_is_struct_kind(trailers[i], ZO_RULE_trailer_period) &&
                zo_parse_node_is_struct_kind(trailers[i + 1], ZO_RULE_trailer_paren)) {
                EMIT_ARG(load_method, id_qstr(as_struct(trailers[i])->nodes[0]), false);
                compile_trailer_paren_helper(comp, as_struct(trailers[i + 1])->nodes[0], true, 0);
                i++;
            } else {
                compile_node(comp, trailers[i]);
            }
        }
    }
    compile_await_object(comp);
    if (comp->pass == ZO_PASS_SCOPE) {
        comp->scope_cur->scope_flags |= ZO_SCOPE_FLAG_GENERATOR;
    }
}

// ---- Comprehensions ----

static void compile_comprehension(compiler_t *comp, zo_parse_node_struct_t *pns, scope_kind_t kind) {
    // pns holds the element and the outermost comp_for
    zo_parse_node_struct_t *pns_comp_for = as_struct(pns->nodes[1]);
    // The scope is parked in nodes[3] of the comp_for, where compile_scope and the later passes
    // expect nothing else.
    if (comp->pass == ZO_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, kind, reinterpret_cast<zo_parse_node_t>(pns), comp->scope_cur->emit_options);
        pns_comp_for->nodes[3] = reinterpret_cast<zo_parse_node_t>(s);
    }
    scope_t *this_scope = reinterpret_cast<scope_t *>(pns_comp_for->nodes[3]);
    close_over_variables_etc(comp, this_scope, 0, 0);
    // The comprehension is a function of one argument that is called at once, so its loop
    // variables do not leak into this scope. The outermost iterable is evaluated out here, while
    // the inner ones are evaluated inside.
    compile_node(comp, pns_comp_for->nodes[1]); // the outermost iterable, in this scope
    if (kind == SCOPE_GEN_EXPR) {
        // A generator's body does not start until the first item is asked for. Taking the iterator
        // here makes an object that can't be iterated raise where the expression stands.
        EMIT_ARG(get_iter, false);
    }
    EMIT_ARG(call_function, 1, 0, 0);
}

static void compile_scope_comp_iter(compiler_t *comp, zo_parse_node_struct_t *pns_comp_for, zo_parse_node_t pn_inner_expr,
                                    size_t for_depth) {
    zo_cstack_check();
    // One call compiles one `for` with the conditions that follow it. A false condition jumps to
    // l_top for the next item, and a nested for recurses and takes over the rest of the chain.
    uint16_t l_top = comp_next_label(comp);
    uint16_t l_end = comp_next_label(comp);
    EMIT_ARG(label_assign, l_top);
    EMIT_ARG(for_iter, l_end);
    c_assign(comp, pns_comp_for->nodes[0], ASSIGN_STORE);
    zo_parse_node_t pn_iter = pns_comp_for->nodes[2];

    for (;;) {
        if (zo_parse_node_is_null(pn_iter)) {
            // the innermost part: the element
            compile_node(comp, pn_inner_expr);
            if (comp->scope_cur->kind == SCOPE_GEN_EXPR) {
                EMIT_ARG(yield, false);
                EMIT(pop_top);
            } else {
                // The second argument says how far down the container lies: one slot for itself
                // and four for each open iterator. With a single for that is 4 * 0 + 5 = 5, inside
                // a second one 9.
                EMIT_ARG(store_comp, comp->scope_cur->kind, 4 * for_depth + 5);
            }
            break;
        }
        zo_parse_node_struct_t *pns_iter = as_struct(pn_iter);
        if (pns_kind(pns_iter) == ZO_RULE_comp_if) {
            // A condition is no loop, so the walk moves on to the part after it. `for x in a if p
            // if q` tests p, then q, both jumping to the same l_top.
            c_if_cond(comp, pns_iter->nodes[0], false, l_top);
            pn_iter = pns_iter->nodes[1];
            continue;
        }
        // a nested for
        compile_node(comp, pns_iter->nodes[1]);
        EMIT_ARG(get_iter, true);
        compile_scope_comp_iter(comp, pns_iter, pn_inner_expr, for_depth + 1);
        break;
    }
    EMIT_ARG(jump, l_top);
    EMIT_ARG(label_assign, l_end);
    EMIT(for_iter_end);
}

// ---- Atoms and displays ----

static void compile_atom_paren(compiler_t *comp, zo_parse_node_struct_t *pns) {
    // Empty parentheses are the empty tuple. The two other shapes share one rule and are told
    // apart by the comp_for in second place: a generator, or the elements of a tuple.
    if (zo_parse_node_is_null(pns->nodes[0])) {
        EMIT_ARG(build, 0, ZO_EMIT_BUILD_TUPLE);
        return;
    }
    zo_parse_node_struct_t *pns_tl = as_struct(pns->nodes[0]); // testlist_comp
    if (pns_num(pns_tl) == 2 && zo_parse_node_is_struct_kind(pns_tl->nodes[1], ZO_RULE_comp_for)) {
        compile_comprehension(comp, pns_tl, SCOPE_GEN_EXPR);
        return;
    }
    compile_generic_tuple(comp, pns_tl);
}

static void compile_atom_bracket(compiler_t *comp, zo_parse_node_struct_t *pns) {
    zo_parse_node_t inner = pns->nodes[0];
    if (zo_parse_node_is_null(inner)) {
        EMIT_ARG(build, 0, ZO_EMIT_BUILD_LIST);
        return;
    }
    if (zo_parse_node_is_struct_kind(inner, ZO_RULE_testlist_comp)) {
        zo_parse_node_struct_t *pns2 = as_struct(inner);
        if (pns_num(pns2) == 2 && zo_parse_node_is_struct_kind(pns2->nodes[1], ZO_RULE_comp_for)) {
            compile_comprehension(comp, pns2, SCOPE_LIST_COMP);
            return;
        }
        // A list display evaluates its elements from left to right and builds the list at the end.
        // A single element has no testlist_comp around it and is handled after this branch.
        compile_generic_all_nodes(comp, pns2);
        EMIT_ARG(build, pns_num(pns2), ZO_EMIT_BUILD_LIST);
        return;
    }
    compile_node(comp, inner);
    EMIT_ARG(build, 1, ZO_EMIT_BUILD_LIST);
}

static void compile_atom_brace(compiler_t *comp, zo_parse_node_struct_t *pns) {
    zo_parse_node_t pn = pns->nodes[0];
    if (zo_parse_node_is_null(pn)) {
        EMIT_ARG(build, 0, ZO_EMIT_BUILD_MAP);
        return;
    }
    // A display with one entry is stored without the dictorsetmaker around it, so the first item
    // may be pn itself, with no further entries.
    zo_parse_node_t first = pn;
    zo_parse_node_t *rest = nullptr;
    size_t n_rest = 0;
    if (zo_parse_node_is_struct_kind(pn, ZO_RULE_dictorsetmaker)) {
        zo_parse_node_struct_t *pns1 = as_struct(pn);
        first = pns1->nodes[0];
        if (zo_parse_node_is_struct_kind(pns1->nodes[1], ZO_RULE_comp_for)) {
            bool is_dict = zo_parse_node_is_struct_kind(first, ZO_RULE_dictorsetmaker_item);
            compile_comprehension(comp, pns1, is_dict ? SCOPE_DICT_COMP : SCOPE_SET_COMP);
            return;
        }
        n_rest = zo_parse_node_extract_list(&as_struct(pns1->nodes[1])->nodes[0], ZO_RULE_dictorsetmaker_list2, &rest);
    }
    bool is_dict = zo_parse_node_is_struct_kind(first, ZO_RULE_dictorsetmaker_item);
    // The first entry decides between dict and set, and the others have to agree: {1: 2, 3} fails
    // at its second item. The dict is created first, with the number of pairs, and filled pair by
    // pair; a set is built at the end from the values on the stack.
    size_t n = n_rest + 1;
    if (is_dict) {
        EMIT_ARG(build, n, ZO_EMIT_BUILD_MAP);
    }
    for (size_t i = 0; i < n; i++) {
        zo_parse_node_t item = i == 0 ? first : rest[i - 1];
        bool item_is_pair = zo_parse_node_is_struct_kind(item, ZO_RULE_dictorsetmaker_item);
        if (item_is_pair != is_dict) {
            compile_syntax_error(comp, item,
                                 is_dict ? ZO_ERROR_TEXT("expecting key:value for dict")
                                         : ZO_ERROR_TEXT("expecting just a value for set"));
            return;
        }
        if (is_dict) {
            zo_parse_node_struct_t *pair = as_struct(item);
            compile_node(comp, pair->nodes[1]); // the value before its key
            compile_node(comp, pair->nodes[0]);
            EMIT(store_map);
        } else {
            compile_node(comp, item);
        }
    }
    if (!is_dict) {
        EMIT_ARG(build, n, ZO_EMIT_BUILD_SET);
    }
}

static void compile_dictorsetmaker_item(compiler_t *comp, zo_parse_node_struct_t *pns) {
    // the element of a dict comprehension: the value, then the key, as store_comp wants
    compile_node(comp, pns->nodes[1]);
    compile_node(comp, pns->nodes[0]);
}

static void compile_subscript(compiler_t *comp, zo_parse_node_t pn) {
    // a[x:y] and a[x:y:z]: pn is subscript_2 (start with a tail) or subscript_3 (no start)
    zo_parse_node_t pn_tail;
    if (zo_parse_node_is_struct_kind(pn, ZO_RULE_subscript_2)) {
        zo_parse_node_struct_t *pns = as_struct(pn);
        compile_node(comp, pns->nodes[0]);
        pn_tail = pns->nodes[1]; // a subscript_3
    } else {
        // A missing start, as in a[:b], is pushed as None, so that the slice gets its start in the
        // first place whichever parts were written.
        EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
        pn_tail = pn;
    }
    // What follows the first colon tells the form: nothing, a second colon right away, a stop with
    // a second colon, or a stop alone. With an empty step, as in a[x:y:], the slice is built from
    // two values as if the second colon were absent.
    zo_parse_node_t pn_after_colon = as_struct(pn_tail)->nodes[0];
    if (zo_parse_node_is_null(pn_after_colon)) {
        EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE); // x[a:]
        EMIT_ARG(build, 2, ZO_EMIT_BUILD_SLICE);
        return;
    }
    if (zo_parse_node_is_struct_kind(pn_after_colon, ZO_RULE_subscript_3c)) {
        // x[a::z] or x[a::]
        EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
        zo_parse_node_t pn_step = as_struct(pn_after_colon)->nodes[0];
        if (zo_parse_node_is_null(pn_step)) {
            EMIT_ARG(build, 2, ZO_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, pn_step);
            EMIT_ARG(build, 3, ZO_EMIT_BUILD_SLICE);
        }
        return;
    }
    if (zo_parse_node_is_struct_kind(pn_after_colon, ZO_RULE_subscript_3d)) {
        // x[a:b:z] or x[a:b:]
        zo_parse_node_struct_t *pns_d = as_struct(pn_after_colon);
        compile_node(comp, pns_d->nodes[0]);
        zo_parse_node_t pn_step = as_struct(pns_d->nodes[1])->nodes[0]; // sliceop: ':' [test]
        if (zo_parse_node_is_null(pn_step)) {
            EMIT_ARG(build, 2, ZO_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, pn_step);
            EMIT_ARG(build, 3, ZO_EMIT_BUILD_SLICE);
        }
        return;
    }
    compile_node(comp, pn_after_colon); // x[a:b]
    EMIT_ARG(build, 2, ZO_EMIT_BUILD_SLICE);
}

static void compile_subscript_rule(compiler_t *comp, zo_parse_node_struct_t *pns) {
    compile_subscript(comp, reinterpret_cast<zo_parse_node_t>(pns));
}

static void compile_yield_expr(compiler_t *comp, zo_parse_node_struct_t *pns) {
    if (!scope_is_function_like(comp->scope_cur)) {
        compile_syntax_error(comp, reinterpret_cast<zo_parse_node_t>(pns), ZO_ERROR_TEXT("'yield' outside function"));
        return;
    }
    // The flag has to be set in the scope pass, before code is made, because the way the function
    // starts and returns depends on it; a yield in the last line makes the whole function a
    // generator.
    if (comp->pass == ZO_PASS_SCOPE) {
        comp->scope_cur->scope_flags |= ZO_SCOPE_FLAG_GENERATOR;
    }
    zo_parse_node_t arg = pns->nodes[0];
    if (zo_parse_node_is_null(arg)) {
        EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
        EMIT_ARG(yield, false);
    } else if (zo_parse_node_is_struct_kind(arg, ZO_RULE_yield_arg_from)) {
        if (comp->scope_cur->scope_flags & ZO_SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, reinterpret_cast<zo_parse_node_t>(pns),
                                 ZO_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(comp, as_struct(arg)->nodes[0]);
        // Delegation works on an iterator, with None as the first value to send into it. The value
        // of the `yield from` expression is left on the stack.
        EMIT_ARG(get_iter, false);
        EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
        EMIT_ARG(yield, true);
    } else {
        compile_node(comp, arg);
        EMIT_ARG(yield, false);
    }
}

static void compile_const_object(compiler_t *comp, zo_parse_node_struct_t *pns) {
    // The parser keeps the finished object's pointer in the child itself, so it is cast back and
    // not compiled as a node.
    EMIT_ARG(load_const_obj, reinterpret_cast<zo_obj_t>(pns->nodes[0]));
}

// Rules 0..58, by number.
static const compile_function_t compile_function[] = {
    compile_generic_all_nodes,   // file_input
    compile_generic_all_nodes,   // file_input_2
    compile_decorated,           // decorated
    compile_funcdef,             // funcdef
    compile_generic_all_nodes,   // simple_stmt_2
    compile_expr_stmt,           // expr_stmt
    compile_generic_tuple,       // testlist_star_expr
    compile_del_stmt,            // del_stmt
    compile_pass_stmt,           // pass_stmt
    compile_break_continue_stmt, // break_stmt
    compile_break_continue_stmt, // continue_stmt
    compile_return_stmt,         // return_stmt
    compile_yield_stmt,          // yield_stmt
    compile_raise_stmt,          // raise_stmt
    compile_import_name,         // import_name
    compile_import_from,         // import_from
    compile_global_stmt,         // global_stmt
    compile_nonlocal_stmt,       // nonlocal_stmt
    compile_assert_stmt,         // assert_stmt
    compile_async_stmt,          // async_stmt
    compile_if_stmt,             // if_stmt
    compile_while_stmt,          // while_stmt
    compile_for_stmt,            // for_stmt
    compile_try_stmt,            // try_stmt
    compile_with_stmt,           // with_stmt
    compile_generic_all_nodes,   // suite_block_stmts
    compile_namedexpr,           // namedexpr_test
    compile_test_if_expr,        // test_if_expr
    compile_lambdef,             // lambdef
    compile_lambdef,             // lambdef_nocond
    compile_or_and_test,         // or_test
    compile_or_and_test,         // and_test
    compile_not_test_2,          // not_test_2
    compile_comparison,          // comparison
    compile_star_expr,           // star_expr
    compile_binary_op,           // expr
    compile_binary_op,           // xor_expr
    compile_binary_op,           // and_expr
    compile_binary_op,           // shift_expr
    compile_binary_op,           // arith_expr
    compile_binary_op,           // term
    compile_factor_2,            // factor_2
    compile_power,               // power
    compile_atom_expr_await,     // atom_expr_await
    compile_atom_expr_normal,    // atom_expr_normal
    compile_atom_paren,          // atom_paren
    compile_atom_bracket,        // atom_bracket
    compile_atom_brace,          // atom_brace
    compile_trailer_paren,       // trailer_paren
    compile_trailer_bracket,     // trailer_bracket
    compile_trailer_period,      // trailer_period
    compile_generic_tuple,       // subscriptlist
    compile_subscript_rule,      // subscript_2
    compile_subscript_rule,      // subscript_3
    compile_generic_tuple,       // testlist
    compile_dictorsetmaker_item, // dictorsetmaker_item
    compile_classdef,            // classdef
    compile_yield_expr,          // yield_expr
    compile_const_object,        // const_object
};
// The table is indexed by rule number without names, so a rule added in the middle would shift all
// handlers after it. The first check catches a wrong length, the second a change of order near the
// end.
static_assert(ZO_ARRAY_SIZE(compile_function) == ZO_RULE_const_object + 1, "one entry per dispatched rule");
static_assert(ZO_RULE_classdef == 56 && ZO_RULE_yield_expr == 57, "dispatch table in rule order");

static void compile_node(compiler_t *comp, zo_parse_node_t pn) {
    // the walk recurses on the machine stack: deep nesting must end in an orderly error
    zo_cstack_check();
    // Optional parts of a statement, such as a missing else, are null nodes. Accepting them here
    // spares the callers a test.
    if (zo_parse_node_is_null(pn)) {
        return;
    }
    if (zo_parse_node_is_small_int(pn)) {
        zo_int_t arg = zo_parse_node_leaf_small_int(pn);
        EMIT_ARG(load_const_small_int, arg);
        return;
    }
    if (zo_parse_node_is_leaf(pn)) {
        uintptr_t arg = zo_parse_node_leaf_arg(pn);
        switch (zo_parse_node_leaf_kind(pn)) {
            case ZO_PARSE_NODE_ID:
                compile_load_id(comp, static_cast<qstr>(arg));
                break;
            case ZO_PARSE_NODE_STRING:
                EMIT_ARG(load_const_str, static_cast<qstr>(arg));
                break;
            default:
                if (arg == ZO_TOKEN_NEWLINE) {
                    break; // a blank line
                }
                // What remains are tokens that stand for values, such as None, True, False and
                // `...`.
                EMIT_ARG(load_const_tok, static_cast<zo_token_kind_t>(arg));
                break;
        }
        return;
    }
    zo_parse_node_struct_t *pns = as_struct(pn);
    // The line is passed on before the node's code, so code emitted for the node is counted to its
    // line until a nested node sets another.
    EMIT_ARG(set_source_line, pns->source_line);
    size_t kind = pns_kind(pns);
    if (kind < ZO_ARRAY_SIZE(compile_function)) {
        compile_function[kind](comp, pns);
    } else if (kind == ZO_RULE_eval_input) {
        compile_node(comp, pns->nodes[0]);
    } else if (kind == ZO_RULE_argument && zo_parse_node_is_struct_kind(pns->nodes[1], ZO_RULE_comp_for)) {
        // f(x for x in y): the argument has the shape of a parenthesised generator
        compile_comprehension(comp, pns, SCOPE_GEN_EXPR);
    } else {
        // a shape the parser never builds in an expression position
        compile_syntax_error(comp, pn, ZO_ERROR_TEXT("invalid syntax"));
    }
}

// ---- Parameters (scope pass, in the new scope) ----

static void compile_scope_func_lambda_param(compiler_t *comp, zo_parse_node_t pn, size_t pn_name, size_t pn_star,
                                            size_t pn_dbl_star) {
    (void)pn_name;
    // comp->have_star tracks * in this parameter list
    qstr param_name = ZO_QSTRnull;
    uint8_t param_flag = ID_FLAG_IS_PARAM;
    if (zo_parse_node_is_id(pn)) {
        param_name = id_qstr(pn);
        // A plain parameter counts as positional until a star has been seen. In `def f(a, *, b)` a
        // raises num_pos_args and b num_kwonly_args.
        if (comp->have_star) {
            comp->scope_cur->num_kwonly_args += 1;
        } else {
            comp->scope_cur->num_pos_args += 1;
        }
    } else {
        zo_parse_node_struct_t *pns = as_struct(pn);
        size_t kind = pns_kind(pns);
        if (kind == pn_star) {
            if (comp->have_star) {
                compile_syntax_error(comp, pn, ZO_ERROR_TEXT("invalid syntax"));
                return;
            }
            comp->have_star = true;
            zo_parse_node_t pn_n = pns->nodes[0];
            // The bare star names no variable and adds no identifier; its one effect is have_star,
            // which makes the parameters after it keyword-only.
            if (zo_parse_node_is_null(pn_n)) {
                return; // a bare *: keyword-only parameters follow
            }
            if (zo_parse_node_is_struct(pn_n)) {
                pn_n = as_struct(pn_n)->nodes[0]; // tfpdef: NAME with annotation
            }
            param_name = id_qstr(pn_n);
            param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_STAR_PARAM;
            comp->scope_cur->scope_flags |= ZO_SCOPE_FLAG_VARARGS;
        } else if (kind == pn_dbl_star) {
            param_name = id_qstr(pns->nodes[0]);
            param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_DBL_STAR_PARAM;
            comp->scope_cur->scope_flags |= ZO_SCOPE_FLAG_VARKEYWORDS;
        } else {
            // a name with annotation and/or default
            param_name = id_qstr(pns->nodes[0]);
            // A def's parameter has an annotation between its name and its default, a lambda's has
            // none, so the default sits one place later in the first case.
            zo_parse_node_t pn_default = kind == ZO_RULE_typedargslist_name ? pns->nodes[2] : pns->nodes[1];
            if (comp->have_star) {
                comp->scope_cur->num_kwonly_args += 1;
                // Just records that a keyword-only default exists. Its value is computed in the
                // enclosing scope by compile_funcdef_lambdef_param.
                if (!zo_parse_node_is_null(pn_default)) {
                    comp->scope_cur->scope_flags |= ZO_SCOPE_FLAG_DEFKWARGS;
                }
            } else {
                comp->scope_cur->num_pos_args += 1;
            }
        }
    }
    // The **kw parameter itself passes this test, because its own flag value differs from the
    // plain one.
    if (comp->scope_cur->scope_flags & ZO_SCOPE_FLAG_VARKEYWORDS && param_flag == ID_FLAG_IS_PARAM) {
        compile_syntax_error(comp, pn, ZO_ERROR_TEXT("invalid syntax")); // anything after **kw
        return;
    }
    bool added;
    // Parameters are the first names entered into a function's scope, so an entry that is already
    // there can just be an earlier parameter: `def f(a, a)` is refused.
    id_info_t *id = scope_find_or_add_id(comp->scope_cur, param_name, ID_INFO_KIND_UNDECIDED, &added);
    if (!added) {
        compile_syntax_error(comp, pn, ZO_ERROR_TEXT("argument name reused"));
        return;
    }
    id->kind = ID_INFO_KIND_LOCAL;
    id->flags = param_flag;
}

static void compile_scope_params(compiler_t *comp, zo_parse_node_t pn_params, size_t list_rule, size_t name_rule,
                                 size_t star_rule, size_t dbl_star_rule) {
    // Needs no saving as in compile_funcdef_lambdef: it runs at the start of a scope pass, when no
    // other parameter list is open.
    comp->have_star = false;
    zo_parse_node_t *nodes;
    size_t n = zo_parse_node_extract_list(&pn_params, list_rule, &nodes);
    bool seen_dbl_star = false;
    for (size_t i = 0; i < n; i++) {
        // The plain parameters after ** are caught in the helper as well, but a second ** or a *
        // after it is recognised here alone.
        if (seen_dbl_star) {
            compile_syntax_error(comp, nodes[i], ZO_ERROR_TEXT("invalid syntax"));
            return;
        }
        compile_scope_func_lambda_param(comp, nodes[i], name_rule, star_rule, dbl_star_rule);
        if (zo_parse_node_is_struct_kind(nodes[i], dbl_star_rule)) {
            seen_dbl_star = true;
        }
    }
}

// ---- Scopes ----

static void compile_scope(compiler_t *comp, scope_t *scope, pass_kind_t pass) {
    // Each pass starts from the same state, so labels, levels and hidden names come out alike in
    // every one. Something added to compiler_t that the walk changes within a scope has to be
    // reset here too.
    comp->pass = pass;
    comp->scope_cur = scope;
    comp->next_label = 0;
    comp->break_label = LABEL_NONE;
    comp->continue_label = LABEL_NONE;
    comp->cur_except_level = 0;
    comp->break_continue_except_level = 0;
    comp->async_with_depth = 0;
    if (pass > ZO_PASS_SCOPE) {
        zo_emit_bc_start_pass(comp->emit, pass, scope);
    }
    if (pass == ZO_PASS_SCOPE) {
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
    }

    zo_parse_node_t pn = scope->pn;
    if (scope->kind == SCOPE_MODULE) {
        if (zo_parse_node_is_struct_kind(pn, ZO_RULE_eval_input)) {
            // An eval input returns the value of its expression, whereas a module runs its
            // statements and returns None.
            compile_node(comp, as_struct(pn)->nodes[0]);
            EMIT(return_value);
        } else {
            compile_node(comp, pn);
            EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
            EMIT(return_value);
        }
    } else if (scope->kind == SCOPE_FUNCTION) {
        zo_parse_node_struct_t *pns = as_struct(pn);
        if (pass == ZO_PASS_SCOPE) {
            compile_scope_params(comp, pns->nodes[1], ZO_RULE_typedargslist, ZO_RULE_typedargslist_name,
                                 ZO_RULE_typedargslist_star, ZO_RULE_typedargslist_dbl_star);
        }
        compile_node(comp, pns->nodes[3]); // the body; the return annotation is ignored
        // Ends a body that runs off its last line. It is emitted without checking whether the body
        // already ends in a return, in which case it is not reached.
        EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
        EMIT(return_value);
    } else if (scope->kind == SCOPE_LAMBDA) {
        zo_parse_node_struct_t *pns = as_struct(pn);
        if (pass == ZO_PASS_SCOPE) {
            compile_scope_params(comp, pns->nodes[0], ZO_RULE_varargslist, ZO_RULE_varargslist_name,
                                 ZO_RULE_varargslist_star, ZO_RULE_varargslist_dbl_star);
        }
        compile_node(comp, pns->nodes[1]);
        // `lambda: (yield)` is a generator: what it delivers goes out through the yield, and its
        // own final value is replaced by None.
        if (scope->scope_flags & ZO_SCOPE_FLAG_GENERATOR) {
            EMIT(pop_top);
            EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
        }
        EMIT(return_value);
    } else if (scope->kind == SCOPE_CLASS) {
        zo_parse_node_struct_t *pns = as_struct(pn);
        if (pass == ZO_PASS_SCOPE) {
            bool added;
            // Entered in advance so that a method using super() or __class__ finds a binding in
            // the class scope to close over. If none does, the entry stays a plain local and gets
            // no slot in scope_compute_things.
            id_info_t *id = scope_find_or_add_id(scope, ZO_QSTR___class__, ID_INFO_KIND_LOCAL, &added);
            if (added) {
                id->kind = ID_INFO_KIND_LOCAL;
            }
        }
        EMIT_ARG(set_source_line, pns->source_line);
        // The module's __name__ is read when the class body runs and stored as the class attribute
        // __module__, before the body, which may overwrite it.
        compile_load_id(comp, ZO_QSTR___name__);
        compile_store_id(comp, ZO_QSTR___module__);
        EMIT_ARG(load_const_str, scope->simple_name);
        compile_store_id(comp, ZO_QSTR___qualname__);
        compile_node(comp, pns->nodes[2]); // the body
        id_info_t *id = scope_find(scope, ZO_QSTR___class__);
        if (pass > ZO_PASS_SCOPE && id != nullptr && id->kind == ID_INFO_KIND_CELL) {
            // the cell itself, for the class builder to fill
            EMIT_ARG(load_local, ZO_QSTR___class__, id->local_num, ZO_EMIT_IDOP_LOCAL_FAST);
        } else {
            EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
        }
        EMIT(return_value);
    } else {
        // comprehensions: the node holds the element and the outermost comp_for
        zo_parse_node_struct_t *pns = as_struct(pn);
        zo_parse_node_struct_t *pns_comp_for = as_struct(pns->nodes[1]);
        if (pass == ZO_PASS_SCOPE) {
            // one positional parameter with an empty name: the iterable (or iterator)
            id_info_t *id = scope_find_or_add_id(scope, ZO_QSTR_, ID_INFO_KIND_LOCAL);
            id->kind = ID_INFO_KIND_LOCAL;
            id->flags = ID_FLAG_IS_PARAM;
            scope->num_pos_args = 1;
        }
        if (scope->kind == SCOPE_GEN_EXPR) {
            // the four iterator slots by hand around the received iterator
            EMIT(load_null);
            compile_load_id(comp, ZO_QSTR_);
            EMIT(load_null);
            EMIT(load_null);
        } else {
            EMIT_ARG(build, 0, scope->kind == SCOPE_LIST_COMP ? ZO_EMIT_BUILD_LIST
                                : scope->kind == SCOPE_DICT_COMP ? ZO_EMIT_BUILD_MAP
                                                                 : ZO_EMIT_BUILD_SET);
            compile_load_id(comp, ZO_QSTR_);
            EMIT_ARG(get_iter, true);
        }
        compile_scope_comp_iter(comp, pns_comp_for, pns->nodes[0], 0);
        if (scope->kind == SCOPE_GEN_EXPR) {
            EMIT_ARG(load_const_tok, ZO_TOKEN_KW_NONE);
        }
        EMIT(return_value);
    }
}

// Numbers the locals, cells and free variables of a scope after the scope pass.
static void scope_compute_things(scope_t *scope) {
    // *args goes after the keyword-only parameters: swap it with the last plain parameter
    // that follows it
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (!(id->flags & ID_FLAG_IS_STAR_PARAM)) {
            continue;
        }
        // For `def f(a, *args, b, c)` the table a, args, b, c becomes a, c, b, args, giving slots
        // 0 to 3 in that order. A **kw parameter has another flag value, so it is not swapped and
        // stays behind *args.
        size_t last = i;
        for (size_t j = i + 1; j < scope->id_info_len; j++) {
            id_info_t *id2 = &scope->id_info[j];
            if (id2->flags == ID_FLAG_IS_PARAM) {
                last = j;
            }
        }
        if (last != i) {
            id_info_t tmp = scope->id_info[i];
            scope->id_info[i] = scope->id_info[last];
            scope->id_info[last] = tmp;
        }
        break;
    }

    scope->num_locals = 0;
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (scope->kind == SCOPE_CLASS && id->qst == ZO_QSTR___class__) {
            continue; // a cell only when a method uses it; numbered below then
        }
        // In function-like scopes a name still implicit at this point was found in no enclosing
        // function, so it can be treated as a global from here on. Module and class scopes keep
        // the implicit kind.
        if (scope_is_function_like(scope) && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        // A captured parameter is a cell by kind but keeps a number in the parameter range,
        // because that is where the caller puts its value. The second loop gives the other cells
        // the numbers that follow.
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = scope->num_locals++;
        }
    }
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = scope->num_locals++;
        }
    }

    // free variables come first, in the order of the parent's cells and free variables
    if (scope->parent != nullptr) {
        size_t num_free = 0;
        for (size_t i = 0; i < scope->parent->id_info_len; i++) {
            id_info_t *id = &scope->parent->id_info[i];
            if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            for (size_t j = 0; j < scope->id_info_len; j++) {
                id_info_t *id2 = &scope->id_info[j];
                if (id2->kind == ID_INFO_KIND_FREE && id->qst == id2->qst) {
                    // Must match the walk in close_over_variables_etc, which pushes the cells:
                    // number k here belongs to the k-th cell pushed there.
                    id2->local_num = static_cast<uint16_t>(num_free++);
                }
            }
        }
        if (num_free > 0) {
            // All other slots move up to make room in front. With two free variables, a parameter
            // at 0 moves to 2, and num_pos_args grows by two because the closure passes its cells
            // as leading positional arguments.
            for (size_t i = 0; i < scope->id_info_len; i++) {
                id_info_t *id = &scope->id_info[i];
                if (id->kind != ID_INFO_KIND_FREE || (id->flags & ID_FLAG_IS_PARAM)) {
                    id->local_num = static_cast<uint16_t>(id->local_num + num_free);
                }
            }
            scope->num_pos_args = static_cast<uint16_t>(scope->num_pos_args + num_free);
            scope->num_locals = static_cast<uint16_t>(scope->num_locals + num_free);
        }
    }
}

// The module's tables: each qstr at its index, then the constants, in one block.
static void compile_fill_context(compiler_t *comp, zo_module_context_t *context) {
    zo_map_t *qm = &comp->emit_common.qstr_map;
    // Names are mapped to their indexes, so the count of entries is also the length of the table,
    // and the loop below turns the mapping round.
    size_t n_qstr = qm->used;
    size_t n_obj;
    zo_obj_t *objs;
    zo_obj_list_get(comp->emit_common.const_obj_list, &n_obj, &objs);
    // both counts are 16-bit in the module context
    if (n_qstr > 0xffff || n_obj > 0xffff) {
        zo_raise_msg(&zo_type_RuntimeError, ZO_ERROR_TEXT("too many names or constants in one module"));
    }
    // The name table is rounded up so that the objects behind it are aligned. With 4-byte objects,
    // 3 names take 6 bytes and the constants start at offset 8. The size helpers guard the sums
    // against overflow.
    size_t qbytes = ZO_ALIGN_UP(zo_size_mul(n_qstr, sizeof(uint16_t)), sizeof(zo_obj_t));
    byte *tables = static_cast<byte *>(m_malloc(zo_size_add(qbytes, zo_size_mul(n_obj, sizeof(zo_obj_t)))));
    uint16_t *qtab = reinterpret_cast<uint16_t *>(tables);
    for (size_t i = 0; i < qm->alloc; i++) {
        if (zo_map_slot_is_filled(qm, i)) {
            // The map keeps both numbers as small integers: the key is the name and the value its
            // index. Each index was given out once, so no entry of the table is left unset or
            // written twice.
            qtab[ZO_OBJ_SMALL_INT_VALUE(qm->table[i].value)] = static_cast<uint16_t>(ZO_OBJ_SMALL_INT_VALUE(qm->table[i].key));
        }
    }
    zo_obj_t *otab = reinterpret_cast<zo_obj_t *>(tables + qbytes);
    for (size_t i = 0; i < n_obj; i++) {
        otab[i] = objs[i];
    }
    // Both tables lie in one block, so neither can be freed or resized on its own.
    context->constants.qstr_table = qtab;
    context->constants.obj_table = otab;
    context->constants.n_qstr = static_cast<uint16_t>(n_qstr);
    context->constants.n_obj = static_cast<uint16_t>(n_obj);
}

static void compile_run(compiler_t *comp) {
    size_t max_num_labels = 0;
    // the scope pass; nested scopes are appended while earlier ones are compiled
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == ZO_OBJ_NULL; s = s->next) {
        compile_scope(comp, s, ZO_PASS_SCOPE);
        // Looks for implicit globals that are in fact variables of an enclosing function. The
        // parent's scope pass is finished by now, since it stands earlier in the list, so even a
        // variable assigned after the inner def is found.
        for (size_t i = 0; i < s->id_info_len; i++) {
            id_info_t *id = &s->id_info[i];
            if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                scope_check_to_close_over(s, id);
            }
        }
        // The emitter is given the largest count, so one label table serves all scopes in turn.
        if (comp->next_label > max_num_labels) {
            max_num_labels = comp->next_label;
        }
    }
    if (comp->compile_error != ZO_OBJ_NULL) {
        return;
    }
    // A separate loop, since a variable becomes a cell when an inner scope asks for it, and that
    // is known after the last scope pass. Parents go first: the swap for *args changes the order
    // of their table, and the children number their free variables by that order.
    for (scope_t *s = comp->scope_head; s != nullptr; s = s->next) {
        scope_compute_things(s);
    }

    comp->emit = emit_bc_new(&comp->emit_common);
    emit_bc_set_max_num_labels(comp->emit, max_num_labels);
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == ZO_OBJ_NULL; s = s->next) {
        // The three code passes run for one scope before the next begins. Each must make the same
        // decisions as the one before, because a later pass relies on what an earlier one
        // measured.
        compile_scope(comp, s, ZO_PASS_STACK_SIZE);
        zo_emit_bc_end_pass(comp->emit);
        if (comp->compile_error != ZO_OBJ_NULL) {
            break;
        }
        compile_scope(comp, s, ZO_PASS_CODE_SIZE);
        zo_emit_bc_end_pass(comp->emit);
        // Repeated until the emitter reports that the code is final, so the walk has to be
        // repeatable: it must not alter the parse tree or the identifiers after the scope pass.
        do {
            compile_scope(comp, s, ZO_PASS_EMIT);
        } while (!zo_emit_bc_end_pass(comp->emit));
    }
}

#if ZO_VERIFY_COMPILED_CODE
// The test builds hold the compiler to the same checks a compiled file from the drive meets.
static void verify_compiled(const zo_raw_code_t *rc, const zo_module_constants_t *constants) {
    const char *why = zo_bytecode_verify(rc, constants);
    if (why != nullptr) {
        zo_internal_error(why);
    }
    for (size_t i = 0; i < rc->n_children; ++i) {
        verify_compiled(rc->children[i], constants);
    }
}
#endif

// Consumes the tree: it is cleared on success and on failure, so the caller must not use it
// afterwards. On success the returned context and raw code are independent of the tree and the
// scopes.
zo_compiled_module_t zo_compile_to_raw_code(zo_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    zo_module_context_t *context = m_new<zo_module_context_t>(1);
    context->module.base.type = &zo_type_module;
    // The module is tied to the globals current at this moment, so zo_parse_compile_execute sets
    // them before it compiles. A code object from compile() run under other globals gets a new
    // context in code_execute.
    context->module.globals = zo_globals_get();
    context->constants = zo_module_constants_t{};

    compiler_t comp_state = {};
    compiler_t *comp = &comp_state;
    comp->is_repl = is_repl;
    comp->break_label = LABEL_NONE;
    comp->continue_label = LABEL_NONE;

    // Anything raised inside (memory, recursion depth, bytecode overflow) must still free
    // the scopes and the tree, so the passes run under a handler.
    nlr_buf_t nlr;
    zo_obj_t raised = ZO_OBJ_NULL;
    if (nlr_push(&nlr) == 0) {
        zo_emit_common_init(&comp->emit_common, source_file);
        comp->scope_cur = nullptr;
        // scope_cur is null here, which gives the module scope its null parent.
        scope_new_and_link(comp, SCOPE_MODULE, parse_tree->root, ZO_EMIT_OPT_NONE);
        compile_run(comp);
        if (comp->compile_error == ZO_OBJ_NULL) {
            // Done after all scopes are compiled, since each may still add names and constants,
            // and inside the handler, since it allocates and can raise.
            compile_fill_context(comp, context);
        }
        nlr_pop();
    } else {
        // The exception is kept instead of being passed on at once, so that the clean-up below
        // runs on this path too.
        raised = static_cast<zo_obj_t>(nlr.ret_val);
    }

    if (comp->compile_error != ZO_OBJ_NULL && raised == ZO_OBJ_NULL) {
        // the traceback names the scope being compiled when the error was found
        scope_t *s = comp->scope_cur != nullptr ? comp->scope_cur : comp->scope_head;
        size_t line = comp->compile_error_line;
        // An error on a leaf has no line of its own. The line on which the function or class
        // starts is then the closest one known.
        if (line == 0 && s != nullptr && zo_parse_node_is_struct(s->pn)) {
            line = as_struct(s->pn)->source_line;
        }
        zo_obj_exception_add_traceback(comp->compile_error, source_file, line,
                                       s != nullptr ? s->simple_name : ZO_QSTRnull);
    }

    if (comp->emit != nullptr) {
        emit_bc_free(comp->emit);
    }
    zo_emit_common_free(&comp->emit_common);
    // Fetched before the loop below frees the scope that holds it. The raw code of nested
    // functions hangs from the module's as its children, so this one pointer leads to them all.
    zo_raw_code_t *module_rc = comp->scope_head != nullptr ? comp->scope_head->raw_code : nullptr;
    zo_parse_tree_clear(parse_tree);
    for (scope_t *s = comp->scope_head; s != nullptr;) {
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }

    // Raising has to wait until here, since it leaves the function and would skip the clean-up. An
    // exception such as running out of memory takes precedence over a recorded syntax error.
    if (raised != ZO_OBJ_NULL) {
        nlr_raise(raised);
    }
    if (comp->compile_error != ZO_OBJ_NULL) {
        nlr_raise(comp->compile_error);
    }
#if ZO_VERIFY_COMPILED_CODE
    verify_compiled(module_rc, &context->constants);
#endif
    zo_compiled_module_t cm;
    cm.context = context;
    cm.rc = module_rc;
    return cm;
}

// Gives a function without arguments that runs the module when called. Callers that want to keep
// or rerun the code, as compile() does, use zo_compile_to_raw_code and make the function
// themselves.
zo_obj_t zo_compile(zo_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    zo_compiled_module_t cm = zo_compile_to_raw_code(parse_tree, source_file, is_repl);
    return zo_make_function_from_proto_fun(cm.rc, cm.context, nullptr);
}

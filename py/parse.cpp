// Parser: the table-driven loop that turns tokens into the parse tree, folding constants on the way.
//
// The grammar lives in three tables generated from py/grammar.h. One loop walks them with
// an explicit rule stack (which rule, which element next) and a result stack (the nodes
// made so far), so nesting costs heap entries, never machine stack. A rule only ever fails
// before it has consumed a token: a sequence that fails after its first element is a
// syntax error, not a failure. So no token is ever given back, and a failed rule leaves
// nothing on the result stack.
//
// While nodes are built, constant expressions are folded, `NAME = const(value)` records
// compile-time constants, tuples of constants become one constant object, lone constant
// statements (doc strings) vanish and parentheses around a single expression are dropped.
#include "py/parse.h"

#include "py/map.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

// ---- Grammar tables ----

enum : uint8_t {
    RULE_ACT_ARG_MASK = 0x0f,
    RULE_ACT_KIND_MASK = 0x30,
    RULE_ACT_OR = 0x10,
    RULE_ACT_AND = 0x20,
    RULE_ACT_LIST = 0x30,
    RULE_ACT_ALLOW_IDENT = 0x40,
    RULE_ACT_ADD_BLANK = 0x80,
};
enum : uint16_t {
    RULE_ARG_KIND_MASK = 0xf000,
    RULE_ARG_ARG_MASK = 0x0fff,
    RULE_ARG_TOK = 0x1000,
    RULE_ARG_RULE = 0x2000,
    RULE_ARG_OPT_RULE = 0x3000,
};
// List forms, in the low bits of a list rule's action.
enum : uint8_t {
    LIST_SEPARATED = 1,
    LIST_ONE_OR_MORE = 2,
    LIST_WITH_END = 3,
};

const uint16_t *rule_args(size_t rule_id) {
    return &zo_rule_arg_table[zo_rule_arg_offset_table[rule_id] + (rule_id >= ZO_RULE_HIGH_FROM ? 256 : 0)];
}

// ---- Limits ----

// Initial sizes; the parser halves them when the heap cannot give that much.
constexpr size_t RULE_STACK_INIT = 64;
constexpr size_t RESULT_STACK_INIT = 32;
constexpr size_t STACK_INIT_MIN = 2;
constexpr size_t STACK_GROW = 16;
// Depth limit of the rule stack (8 bytes an entry). A level of brackets takes 16 entries, a
// nested block 6 and a unary operator 2, so this admits some 120 nested brackets or 340
// nested blocks, far beyond real code. It keeps a hostile input from taking the heap, and
// bounds the depth of the tree, which the compiler walks recursively on the machine stack.
constexpr size_t RULE_STACK_MAX = 2048;
// The rule stack keeps the source line in 24 bits.
constexpr size_t RULE_LINE_MAX = 0xffffff;
// A chunk holds at least this much: small enough that a short input wastes nothing.
constexpr size_t CHUNK_MIN = 16;
// Integer results of folding are capped: beyond this many bytes the operation is left to
// run time, so that `2 ** 10 ** 7` cannot make the compiler compute and keep a huge number.
constexpr size_t FOLD_MAX_BYTES = 256;
// A struct node keeps its child count above 8 bits of rule number.
constexpr size_t STRUCT_MAX_NODES = 0xffffff;
// Short strings are always interned: they are likely names, and share one copy.
constexpr size_t INTERN_ALWAYS_MAX_LEN = 10;

struct rule_stack_t {
    uint32_t src_line_rule; // source line in the low 24 bits, rule number in the top 8
    uint32_t arg_i;         // the next element to try
};

struct parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    zo_parse_node_t *result_stack;

    zo_lexer_t *lexer;
    zo_parse_tree_t tree;
    zo_parse_chunk_t *cur_chunk;
    zo_map_t consts; // name qstr -> value of NAME = const(value)
    zo_parse_input_kind_t input_kind;
};

// Modules whose integer attributes fold at compile time (`errno.ENOENT`).
struct const_module_t {
    uint16_t name;
    const zo_obj_module_t *module;
};
const const_module_t const_modules[] = {
    {ZO_QSTR_errno, &zo_module_errno},
};

// ---- Errors ----

[[noreturn]] void raise_with_line(zo_obj_t exc, zo_lexer_t *lex, size_t line) {
    zo_obj_exception_add_traceback(exc, lex->source_name, line, ZO_QSTRnull);
    nlr_raise(exc);
}

[[noreturn]] void raise_syntax_error(parser_t *p) {
    zo_lexer_t *lex = p->lexer;
    zo_obj_t exc;
    switch (lex->tok_kind) {
        case ZO_TOKEN_INDENT:
            exc = zo_obj_new_exception_msg(&zo_type_IndentationError, ZO_ERROR_TEXT("unexpected indent"));
            break;
        case ZO_TOKEN_DEDENT_MISMATCH:
            exc = zo_obj_new_exception_msg(&zo_type_IndentationError,
                                           ZO_ERROR_TEXT("unindent doesn't match any outer indent level"));
            break;
        case ZO_TOKEN_MALFORMED_FSTRING:
            exc = zo_obj_new_exception_msg(&zo_type_SyntaxError, ZO_ERROR_TEXT("malformed f-string"));
            break;
        default:
            exc = zo_obj_new_exception_msg(&zo_type_SyntaxError, ZO_ERROR_TEXT("invalid syntax"));
            break;
    }
    // A bad dedent is found at the end of the line before it; the fault is in the line
    // the lexer has moved on to.
    raise_with_line(exc, lex, lex->tok_kind == ZO_TOKEN_DEDENT_MISMATCH ? lex->line : lex->tok_line);
}

// ---- Stacks ----

// Allocates a stack of init entries, halving on failure; null if even the minimum fails.
template <typename T> T *alloc_stack(size_t *alloc, size_t init) {
    for (size_t n = init; n >= STACK_INIT_MIN; n /= 2) {
        T *s = m_new_maybe<T>(n);
        if (s != nullptr) {
            *alloc = n;
            return s;
        }
    }
    return nullptr;
}

void push_rule(parser_t *p, size_t src_line, size_t rule_id, size_t arg_i) {
    if (p->rule_stack_top >= p->rule_stack_alloc) {
        if (p->rule_stack_alloc >= RULE_STACK_MAX) {
            zo_obj_t exc = zo_obj_new_exception_msg(&zo_type_RuntimeError, ZO_ERROR_TEXT("maximum recursion depth exceeded"));
            raise_with_line(exc, p->lexer, p->lexer->tok_line);
        }
        p->rule_stack = m_renew(p->rule_stack, p->rule_stack_alloc + STACK_GROW);
        p->rule_stack_alloc += STACK_GROW;
    }
    if (src_line > RULE_LINE_MAX) {
        src_line = RULE_LINE_MAX;
    }
    rule_stack_t *r = &p->rule_stack[p->rule_stack_top++];
    r->src_line_rule = static_cast<uint32_t>(src_line | (rule_id << 24));
    r->arg_i = static_cast<uint32_t>(arg_i);
}

void pop_rule(parser_t *p, size_t *rule_id, size_t *arg_i, size_t *src_line) {
    rule_stack_t *r = &p->rule_stack[--p->rule_stack_top];
    *rule_id = r->src_line_rule >> 24;
    *src_line = r->src_line_rule & RULE_LINE_MAX;
    *arg_i = r->arg_i;
}

// The rule `depth` entries below the top of the rule stack (1 is the top), or a number no
// rule has when the stack is not that deep.
size_t peek_rule(const parser_t *p, size_t depth) {
    if (p->rule_stack_top < depth) {
        return ZO_RULE_NUMBER_OF;
    }
    return p->rule_stack[p->rule_stack_top - depth].src_line_rule >> 24;
}

void push_result_node(parser_t *p, zo_parse_node_t pn) {
    if (p->result_stack_top >= p->result_stack_alloc) {
        p->result_stack = m_renew(p->result_stack, zo_size_add(p->result_stack_alloc, STACK_GROW));
        p->result_stack_alloc += STACK_GROW;
    }
    p->result_stack[p->result_stack_top++] = pn;
}

zo_parse_node_t pop_result(parser_t *p) { return p->result_stack[--p->result_stack_top]; }

// pos 0 is the top of the result stack.
zo_parse_node_t peek_result(const parser_t *p, size_t pos) { return p->result_stack[p->result_stack_top - 1 - pos]; }

// ---- Chunks ----

void finish_chunk(parser_t *p) {
    zo_parse_chunk_t *chunk = p->cur_chunk;
    if (chunk == nullptr) {
        return;
    }
    size_t used = chunk->union_.used;
    if (used < chunk->alloc) {
        // shrinking in place cannot move the nodes; if it fails the spare room is harmless
        (void)m_realloc_maybe(chunk, sizeof(zo_parse_chunk_t) + used, false);
        chunk->alloc = used;
    }
    chunk->union_.next = p->tree.chunk;
    p->tree.chunk = chunk;
    p->cur_chunk = nullptr;
}

void *parser_alloc(parser_t *p, size_t num_bytes) {
    zo_parse_chunk_t *chunk = p->cur_chunk;
    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        // Grow in place only: nodes already handed out must not move.
        size_t grown = zo_size_add(sizeof(zo_parse_chunk_t), zo_size_add(chunk->alloc, num_bytes));
        if (m_realloc_maybe(chunk, grown, false) != nullptr) {
            chunk->alloc += num_bytes;
        } else {
            finish_chunk(p);
            chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = num_bytes > CHUNK_MIN ? num_bytes : CHUNK_MIN;
        chunk = static_cast<zo_parse_chunk_t *>(m_malloc(zo_size_add(sizeof(zo_parse_chunk_t), alloc)));
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        p->cur_chunk = chunk;
    }
    byte *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

size_t struct_node_size(size_t num_nodes) {
    return zo_size_array(sizeof(zo_parse_node_struct_t), num_nodes, sizeof(zo_parse_node_t));
}

// Gives back the room of pn when it is the newest allocation of the current chunk.
bool reclaim_node(parser_t *p, zo_parse_node_t pn) {
    zo_parse_chunk_t *chunk = p->cur_chunk;
    if (!zo_parse_node_is_struct(pn) || chunk == nullptr) {
        return false;
    }
    const zo_parse_node_struct_t *pns = zo_parse_node_struct(pn);
    size_t size = struct_node_size(zo_parse_node_struct_num_nodes(pns));
    const byte *at = reinterpret_cast<const byte *>(pns);
    if (at + size != chunk->data + chunk->union_.used) {
        return false;
    }
    chunk->union_.used -= size;
    return true;
}

zo_parse_node_struct_t *new_struct_node(parser_t *p, size_t src_line, size_t rule_id, size_t num_nodes) {
    if (num_nodes > STRUCT_MAX_NODES) {
        m_malloc_fail(SIZE_MAX);
    }
    auto *pns = static_cast<zo_parse_node_struct_t *>(parser_alloc(p, struct_node_size(num_nodes)));
    pns->source_line = static_cast<uint32_t>(src_line);
    pns->kind_num_nodes = static_cast<uint32_t>(rule_id | (num_nodes << 8));
    return pns;
}

zo_parse_node_t make_node_const_object(parser_t *p, size_t src_line, zo_obj_t obj) {
    zo_parse_node_struct_t *pns = new_struct_node(p, src_line, ZO_RULE_const_object, 1);
    pns->nodes[0] = reinterpret_cast<zo_parse_node_t>(obj);
    return reinterpret_cast<zo_parse_node_t>(pns);
}

// A node for a value: a leaf where the value has one, else a const_object node.
zo_parse_node_t make_node_from_obj(parser_t *p, size_t src_line, zo_obj_t obj) {
    if (zo_obj_is_small_int(obj)) {
        return zo_parse_node_new_small_int(ZO_OBJ_SMALL_INT_VALUE(obj));
    }
    if (zo_obj_is_qstr(obj)) {
        return zo_parse_node_new_leaf(ZO_PARSE_NODE_STRING, ZO_OBJ_QSTR_VALUE(obj));
    }
    if (obj == zo_const_none) {
        return zo_parse_node_new_leaf(ZO_PARSE_NODE_TOKEN, ZO_TOKEN_KW_NONE);
    }
    if (obj == zo_const_false) {
        return zo_parse_node_new_leaf(ZO_PARSE_NODE_TOKEN, ZO_TOKEN_KW_FALSE);
    }
    if (obj == zo_const_true) {
        return zo_parse_node_new_leaf(ZO_PARSE_NODE_TOKEN, ZO_TOKEN_KW_TRUE);
    }
    if (obj == ZO_OBJ_FROM_PTR(&zo_const_ellipsis_obj)) {
        return zo_parse_node_new_leaf(ZO_PARSE_NODE_TOKEN, ZO_TOKEN_ELLIPSIS);
    }
    return make_node_const_object(p, src_line, obj);
}

// ---- Tokens to nodes ----

// Source text that is not UTF-8 would make names and strings the string type cannot hold.
void check_utf8(parser_t *p) {
    vstr_t *v = &p->lexer->vstr;
    if (!utf8_check(reinterpret_cast<const byte *>(v->buf), v->len)) {
        raise_syntax_error(p);
    }
}

void push_result_token(parser_t *p, size_t rule_id) {
    zo_lexer_t *lex = p->lexer;
    const char *text = lex->vstr.buf;
    size_t len = lex->vstr.len;
    zo_parse_node_t pn;
    switch (lex->tok_kind) {
        case ZO_TOKEN_NAME: {
            check_utf8(p);
            qstr id = qstr_from_strn(text, len);
            pn = zo_parse_node_new_leaf(ZO_PARSE_NODE_ID, id);
            if (rule_id == ZO_RULE_atom) {
                zo_map_elem_t *elem = zo_map_lookup(&p->consts, ZO_OBJ_NEW_QSTR(id), ZO_MAP_LOOKUP);
                if (elem != nullptr) {
                    pn = make_node_from_obj(p, lex->tok_line, elem->value);
                }
            }
            break;
        }
        case ZO_TOKEN_INTEGER:
            pn = make_node_from_obj(p, lex->tok_line, zo_parse_num_integer(text, len, 0, lex));
            break;
        case ZO_TOKEN_FLOAT_OR_IMAG:
            pn = make_node_const_object(p, lex->tok_line, zo_parse_num_decimal(text, len, true, false, lex));
            break;
        case ZO_TOKEN_STRING: {
            check_utf8(p);
            // Long strings are interned only if they already are, so long doc strings and
            // messages never fill the interned-string pool.
            qstr q = len <= INTERN_ALWAYS_MAX_LEN ? qstr_from_strn(text, len) : qstr_find_strn(text, len);
            if (q != ZO_QSTRnull) {
                pn = zo_parse_node_new_leaf(ZO_PARSE_NODE_STRING, q);
            } else {
                zo_obj_t s = zo_obj_new_str_copy(&zo_type_str, reinterpret_cast<const byte *>(text), len);
                pn = make_node_const_object(p, lex->tok_line, s);
            }
            break;
        }
        case ZO_TOKEN_BYTES:
            pn = make_node_const_object(p, lex->tok_line, zo_obj_new_bytes(reinterpret_cast<const byte *>(text), len));
            break;
        default:
            pn = zo_parse_node_new_leaf(ZO_PARSE_NODE_TOKEN, lex->tok_kind);
            break;
    }
    push_result_node(p, pn);
}

// ---- Folding ----

// A number operand of folding: a small integer, or a constant int or float.
bool get_number(zo_parse_node_t pn, zo_obj_t *o) {
    if (zo_parse_node_is_small_int(pn)) {
        *o = ZO_OBJ_NEW_SMALL_INT(zo_parse_node_leaf_small_int(pn));
        return true;
    }
    if (zo_parse_node_is_struct_kind(pn, ZO_RULE_const_object)) {
        zo_obj_t v = reinterpret_cast<zo_obj_t>(zo_parse_node_struct(pn)->nodes[0]);
        if (zo_obj_is_int(v) || zo_obj_is_float(v)) {
            *o = v;
            return true;
        }
    }
    return false;
}

// Runs one operation of folding; false when it raises or gives something not to fold, in
// which case the expression is left for run time (where the error then happens).
bool fold_binary_op(zo_binary_op_t op, zo_obj_t lhs, zo_obj_t rhs, zo_obj_t *res) {
    if (zo_obj_int_result_too_big(op, lhs, rhs, FOLD_MAX_BYTES)) {
        return false;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        return false;
    }
    zo_obj_t r = zo_binary_op(op, lhs, rhs);
    nlr_pop();
    if (r == ZO_OBJ_NULL || (!zo_obj_is_int(r) && !zo_obj_is_float(r))) {
        return false; // complex results stay unfolded
    }
    *res = r;
    return true;
}

bool fold_unary_op(zo_unary_op_t op, zo_obj_t arg, zo_obj_t *res) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        return false;
    }
    zo_obj_t r = zo_unary_op(op, arg);
    nlr_pop();
    if (r == ZO_OBJ_NULL) {
        return false;
    }
    *res = r;
    return true;
}

// Folds the operands of a binary-operator list rule; the operators are token leaves
// between the operands unless the rule has a single fixed operator.
bool fold_operator_list(parser_t *p, size_t rule_id, size_t num_args, zo_obj_t *res) {
    zo_binary_op_t fixed_op;
    bool has_op_nodes = false;
    switch (rule_id) {
        case ZO_RULE_expr:
            fixed_op = ZO_BINARY_OP_OR;
            break;
        case ZO_RULE_xor_expr:
            fixed_op = ZO_BINARY_OP_XOR;
            break;
        case ZO_RULE_and_expr:
            fixed_op = ZO_BINARY_OP_AND;
            break;
        default:
            fixed_op = ZO_BINARY_OP_OR;
            has_op_nodes = true;
            break;
    }
    size_t step = has_op_nodes ? 2 : 1;
    // check every operand first: nothing is computed for an expression that cannot fold
    zo_obj_t v = ZO_OBJ_NULL;
    for (size_t i = 0; i < num_args; i += step) {
        if (!get_number(peek_result(p, i), &v)) {
            return false;
        }
    }
    zo_obj_t acc = ZO_OBJ_NULL;
    get_number(peek_result(p, num_args - 1), &acc);
    for (size_t i = num_args - 1; i >= step; i -= step) {
        zo_binary_op_t op = fixed_op;
        if (has_op_nodes) {
            // the operator token kinds run in the order of the binary-operation codes
            size_t tok = zo_parse_node_leaf_arg(peek_result(p, i - 1));
            op = static_cast<zo_binary_op_t>(tok - ZO_TOKEN_OP_PIPE + ZO_BINARY_OP_OR);
        }
        get_number(peek_result(p, i - step), &v);
        if (!fold_binary_op(op, acc, v, &acc)) {
            return false;
        }
    }
    *res = acc;
    return true;
}

// `name.attr` of a constant module with an integer attribute.
bool fold_module_attr(const parser_t *p, zo_obj_t *res) {
    zo_parse_node_t pn_name = peek_result(p, 1);
    zo_parse_node_t pn_trailer = peek_result(p, 0);
    if (!zo_parse_node_is_id(pn_name) || !zo_parse_node_is_struct_kind(pn_trailer, ZO_RULE_trailer_period)) {
        return false;
    }
    qstr name = zo_parse_node_leaf_arg(pn_name);
    for (const const_module_t &m : const_modules) {
        if (m.name != name) {
            continue;
        }
        zo_parse_node_t pn_attr = zo_parse_node_struct(pn_trailer)->nodes[0];
        zo_map_elem_t *elem = zo_map_lookup(&m.module->globals->map,
                                            ZO_OBJ_NEW_QSTR(zo_parse_node_leaf_arg(pn_attr)), ZO_MAP_LOOKUP);
        if (elem != nullptr && zo_obj_is_int(elem->value)) {
            *res = elem->value;
            return true;
        }
    }
    return false;
}

// Folds the node about to be built from the top num_args results; on success the operands
// are replaced by the folded node.
bool fold_constants(parser_t *p, size_t src_line, size_t rule_id, size_t num_args) {
    zo_obj_t res;
    zo_parse_node_t pn_res;
    switch (rule_id) {
        case ZO_RULE_expr:
        case ZO_RULE_xor_expr:
        case ZO_RULE_and_expr:
        case ZO_RULE_shift_expr:
        case ZO_RULE_arith_expr:
        case ZO_RULE_term:
            if (!fold_operator_list(p, rule_id, num_args, &res)) {
                return false;
            }
            break;
        case ZO_RULE_power: {
            zo_obj_t base, exp;
            if (num_args != 2 || !get_number(peek_result(p, 1), &base) || !get_number(peek_result(p, 0), &exp) ||
                !fold_binary_op(ZO_BINARY_OP_POWER, base, exp, &res)) {
                return false;
            }
            break;
        }
        case ZO_RULE_factor_2: {
            zo_obj_t arg;
            if (num_args != 2 || !get_number(peek_result(p, 0), &arg)) {
                return false;
            }
            zo_parse_node_t pn_op = peek_result(p, 1);
            zo_unary_op_t op;
            if (zo_parse_node_is_token(pn_op, ZO_TOKEN_OP_PLUS)) {
                op = ZO_UNARY_OP_POSITIVE;
            } else if (zo_parse_node_is_token(pn_op, ZO_TOKEN_OP_MINUS)) {
                op = ZO_UNARY_OP_NEGATIVE;
            } else if (zo_obj_is_int(arg)) {
                op = ZO_UNARY_OP_INVERT;
            } else {
                return false; // ~ of a float
            }
            if (!fold_unary_op(op, arg, &res)) {
                return false;
            }
            break;
        }
        case ZO_RULE_not_test_2: {
            zo_parse_node_t pn = peek_result(p, 0);
            if (zo_parse_node_is_const_false(pn)) {
                pn_res = zo_parse_node_new_leaf(ZO_PARSE_NODE_TOKEN, ZO_TOKEN_KW_TRUE);
            } else if (zo_parse_node_is_const_true(pn)) {
                pn_res = zo_parse_node_new_leaf(ZO_PARSE_NODE_TOKEN, ZO_TOKEN_KW_FALSE);
            } else {
                return false;
            }
            p->result_stack_top -= num_args;
            push_result_node(p, pn_res);
            return true;
        }
        case ZO_RULE_atom_expr_normal:
            if (num_args != 2 || !fold_module_attr(p, &res)) {
                return false;
            }
            break;
        default:
            return false;
    }
    // The operands are dropped before the result's node is made (a folded big number takes
    // the room of the operands' nodes when they were the newest).
    for (size_t i = 0; i < num_args; ++i) {
        reclaim_node(p, pop_result(p));
    }
    pn_res = make_node_from_obj(p, src_line, res);
    push_result_node(p, pn_res);
    return true;
}

// `or` and `and` chains: constant operands that decide nothing go, a deciding one ends the
// chain. The last operand always stays. Returns the number of operands left.
size_t fold_logical(parser_t *p, size_t rule_id, size_t num_args) {
    bool is_or = rule_id == ZO_RULE_or_test;
    zo_parse_node_t *args = &p->result_stack[p->result_stack_top - num_args];
    size_t n = 0;
    for (size_t i = 0; i < num_args; ++i) {
        zo_parse_node_t pn = args[i];
        if (i + 1 < num_args) {
            bool decides = is_or ? zo_parse_node_is_const_true(pn) : zo_parse_node_is_const_false(pn);
            bool neutral = is_or ? zo_parse_node_is_const_false(pn) : zo_parse_node_is_const_true(pn);
            if (neutral) {
                continue;
            }
            args[n++] = pn;
            if (decides) {
                break;
            }
        } else {
            args[n++] = pn;
        }
    }
    p->result_stack_top -= num_args - n;
    return n;
}

// Tuples whose items are all constants become one constant object.
bool fold_tuple(parser_t *p, size_t src_line, size_t rule_id, size_t num_args) {
    size_t enclosing_to_remove = 0;
    switch (rule_id) {
        case ZO_RULE_testlist_comp: // (x,)
            if (peek_rule(p, 1) != ZO_RULE_atom_paren) {
                return false;
            }
            break;
        case ZO_RULE_testlist_comp_3c: // (x, y, ...)
            if (peek_rule(p, 1) != ZO_RULE_testlist_comp_3b || peek_rule(p, 2) != ZO_RULE_testlist_comp ||
                peek_rule(p, 3) != ZO_RULE_atom_paren) {
                return false;
            }
            enclosing_to_remove = 2;
            break;
        case ZO_RULE_testlist_star_expr:
        case ZO_RULE_testlist:
        case ZO_RULE_subscriptlist:
            break;
        default:
            return false;
    }
    for (size_t i = 0; i < num_args; ++i) {
        if (!zo_parse_node_is_const(peek_result(p, i))) {
            return false;
        }
    }
    // The items become their values in place, so the tuple is made straight from the
    // stack; item nodes at the end of the chunk give their room back on the way (nothing
    // else refers to them).
    zo_parse_node_t *items = &p->result_stack[p->result_stack_top - num_args];
    bool reclaiming = true;
    for (size_t i = num_args; i-- > 0;) {
        zo_parse_node_t pn = items[i];
        zo_obj_t v = zo_parse_node_convert_to_obj(pn);
        if (reclaiming) {
            reclaiming = reclaim_node(p, pn);
        }
        items[i] = reinterpret_cast<zo_parse_node_t>(v);
    }
    zo_obj_t tuple = zo_obj_new_tuple(num_args, reinterpret_cast<zo_obj_t *>(items));
    p->result_stack_top -= num_args;
    p->rule_stack_top -= enclosing_to_remove;
    push_result_node(p, make_node_const_object(p, src_line, tuple));
    return true;
}

// `NAME = const(value)`: records the constant; returns true when the statement is gone.
// Raises "not a constant" when the argument is not one.
bool handle_const_assign(parser_t *p) {
    zo_parse_node_t pn_name = peek_result(p, 1);
    zo_parse_node_t pn_value = peek_result(p, 0);
    if (!zo_parse_node_is_id(pn_name) || !zo_parse_node_is_struct_kind(pn_value, ZO_RULE_atom_expr_normal)) {
        return false;
    }
    zo_parse_node_struct_t *pns = zo_parse_node_struct(pn_value);
    if (zo_parse_node_struct_num_nodes(pns) != 2 ||
        pns->nodes[0] != zo_parse_node_new_leaf(ZO_PARSE_NODE_ID, ZO_QSTR_const) ||
        !zo_parse_node_is_struct_kind(pns->nodes[1], ZO_RULE_trailer_paren)) {
        return false;
    }
    zo_parse_node_t pn_arg = zo_parse_node_struct(pns->nodes[1])->nodes[0];
    if (!zo_parse_node_is_const(pn_arg)) {
        zo_obj_t exc = zo_obj_new_exception_msg(&zo_type_SyntaxError, ZO_ERROR_TEXT("not a constant"));
        raise_with_line(exc, p->lexer, pns->source_line);
    }
    qstr name = zo_parse_node_leaf_arg(pn_name);
    zo_obj_t value = zo_parse_node_convert_to_obj(pn_arg);
    zo_map_lookup(&p->consts, ZO_OBJ_NEW_QSTR(name), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    if (qstr_str(name)[0] == '_') {
        // private: nothing is stored at run time
        p->result_stack_top -= 2;
        push_result_node(p, reinterpret_cast<zo_parse_node_t>(new_struct_node(p, pns->source_line, ZO_RULE_pass_stmt, 0)));
        return true;
    }
    p->result_stack[p->result_stack_top - 1] = pn_arg;
    return false;
}

// Builds the node of a completed rule from the top num_args results, with the rewrites.
void push_result_rule(parser_t *p, size_t src_line, size_t rule_id, size_t num_args) {
    switch (rule_id) {
        case ZO_RULE_atom_paren: {
            zo_parse_node_t pn = peek_result(p, 0);
            if (!zo_parse_node_is_null(pn) && !zo_parse_node_is_struct_kind(pn, ZO_RULE_testlist_comp)) {
                return; // (expr) is expr
            }
            break;
        }
        case ZO_RULE_testlist_comp: {
            // always two children: the first item and what follows it
            zo_parse_node_t pn = peek_result(p, 0);
            if (zo_parse_node_is_struct_kind(pn, ZO_RULE_testlist_comp_3b)) {
                pop_result(p); // x, : the node of the trailing comma goes
                num_args = 1;
            } else if (zo_parse_node_is_struct_kind(pn, ZO_RULE_testlist_comp_3c)) {
                // the items node already holds the first item: it becomes the result
                p->result_stack_top -= 2;
                zo_parse_node_struct_t *pns = zo_parse_node_struct(pn);
                pns->kind_num_nodes = static_cast<uint32_t>((pns->kind_num_nodes & ~0xffu) | ZO_RULE_testlist_comp);
                push_result_node(p, pn);
                return;
            }
            break;
        }
        case ZO_RULE_testlist_comp_3c:
            // takes the first item of the enclosing testlist_comp, just below its own items
            ++num_args;
            break;
        case ZO_RULE_or_test:
        case ZO_RULE_and_test:
            num_args = fold_logical(p, rule_id, num_args);
            if (num_args == 1) {
                return;
            }
            break;
        case ZO_RULE_expr_stmt:
            if (zo_parse_node_is_null(peek_result(p, 0))) {
                zo_parse_node_t pn = peek_result(p, 1);
                bool lone_const = (zo_parse_node_is_leaf(pn) && !zo_parse_node_is_id(pn)) ||
                                  zo_parse_node_is_struct_kind(pn, ZO_RULE_const_object);
                if (lone_const && p->input_kind != ZO_PARSE_SINGLE_INPUT) {
                    p->result_stack_top -= 2;
                    reclaim_node(p, pn);
                    push_result_node(p, reinterpret_cast<zo_parse_node_t>(new_struct_node(p, src_line, ZO_RULE_pass_stmt, 0)));
                    return;
                }
            } else if (handle_const_assign(p)) {
                return;
            }
            break;
        default:
            break;
    }

    if (fold_constants(p, src_line, rule_id, num_args) || fold_tuple(p, src_line, rule_id, num_args)) {
        return;
    }

    zo_parse_node_struct_t *pns = new_struct_node(p, src_line, rule_id, num_args);
    for (size_t i = num_args; i-- > 0;) {
        pns->nodes[i] = pop_result(p);
    }
    zo_parse_node_t pn = reinterpret_cast<zo_parse_node_t>(pns);
    push_result_node(p, pn);
    if (rule_id == ZO_RULE_testlist_comp_3c) {
        push_result_node(p, pn); // stands in for the taken first item
    }
}

// ---- The loop ----

// Continues an alternative rule at element i; false when no alternative is left.
bool parse_or(parser_t *p, size_t rule_id, size_t i, size_t src_line) {
    zo_lexer_t *lex = p->lexer;
    const uint16_t *args = rule_args(rule_id);
    size_t n = zo_rule_act_table[rule_id] & RULE_ACT_ARG_MASK;
    for (; i < n; ++i) {
        uint16_t a = args[i];
        if ((a & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
            if (lex->tok_kind == (a & RULE_ARG_ARG_MASK)) {
                push_result_token(p, rule_id);
                zo_lexer_to_next(lex);
                return true;
            }
        } else {
            if (i + 1 < n) {
                push_rule(p, src_line, rule_id, i + 1);
            }
            push_rule(p, lex->tok_line, a & RULE_ARG_ARG_MASK, 0);
            return true;
        }
    }
    return false;
}

enum step_t : uint8_t {
    STEP_PUSHED, // a child rule was pushed, or the rule is complete
    STEP_FAILED, // the rule does not match here (nothing consumed)
};

step_t parse_and(parser_t *p, size_t rule_id, size_t i, size_t src_line, bool child_failed) {
    zo_lexer_t *lex = p->lexer;
    const uint8_t act = zo_rule_act_table[rule_id];
    const uint16_t *args = rule_args(rule_id);
    size_t n = act & RULE_ACT_ARG_MASK;
    if (child_failed) {
        if ((args[i - 1] & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
            push_result_node(p, ZO_PARSE_NODE_NULL);
        } else if (i == 1) {
            return STEP_FAILED;
        } else {
            raise_syntax_error(p);
        }
    }
    for (; i < n; ++i) {
        uint16_t a = args[i];
        if ((a & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
            if (lex->tok_kind != (a & RULE_ARG_ARG_MASK)) {
                if (i == 0) {
                    return STEP_FAILED;
                }
                raise_syntax_error(p);
            }
            if (lex->tok_kind == ZO_TOKEN_NAME) {
                push_result_token(p, rule_id);
            }
            zo_lexer_to_next(lex);
        } else {
            push_rule(p, src_line, rule_id, i + 1);
            push_rule(p, lex->tok_line, a & RULE_ARG_ARG_MASK, 0);
            return STEP_PUSHED;
        }
    }

    // Complete: rule elements left one node each, NAME tokens one, other tokens none.
    size_t num_args = 0;
    for (size_t j = 0; j < n; ++j) {
        if ((args[j] & RULE_ARG_KIND_MASK) != RULE_ARG_TOK || (args[j] & RULE_ARG_ARG_MASK) == ZO_TOKEN_NAME) {
            ++num_args;
        }
    }
    size_t num_not_null = 0;
    zo_parse_node_t pn_not_null = ZO_PARSE_NODE_NULL;
    for (size_t j = 0; j < num_args; ++j) {
        zo_parse_node_t pn = peek_result(p, j);
        if (!zo_parse_node_is_null(pn)) {
            ++num_not_null;
            pn_not_null = pn;
        }
    }
    if ((act & RULE_ACT_ALLOW_IDENT) && num_not_null == 1) {
        p->result_stack_top -= num_args;
        push_result_node(p, pn_not_null);
    } else {
        if (act & RULE_ACT_ADD_BLANK) {
            push_result_node(p, ZO_PARSE_NODE_NULL);
            ++num_args;
        }
        push_result_rule(p, src_line, rule_id, num_args);
    }
    return STEP_PUSHED;
}

// `steps` counts the items and separators done; for a separated list even steps are items.
step_t parse_list(parser_t *p, size_t rule_id, size_t steps, size_t src_line, bool child_failed) {
    zo_lexer_t *lex = p->lexer;
    const uint8_t form = zo_rule_act_table[rule_id] & RULE_ACT_ARG_MASK;
    const uint16_t *args = rule_args(rule_id);
    const bool one_or_more = form == LIST_ONE_OR_MORE;
    bool failed = false;
    if (child_failed) {
        --steps; // the step whose rule failed
        failed = true;
    }
    while (!failed) {
        bool is_sep = !one_or_more && (steps & 1) != 0;
        uint16_t a = args[is_sep ? 1 : 0];
        if ((a & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
            if (lex->tok_kind != (a & RULE_ARG_ARG_MASK)) {
                failed = true;
                break;
            }
            if (!is_sep) {
                push_result_token(p, rule_id);
            }
            zo_lexer_to_next(lex);
            ++steps;
        } else {
            push_rule(p, src_line, rule_id, steps + 1);
            push_rule(p, lex->tok_line, a & RULE_ARG_ARG_MASK, 0);
            return STEP_PUSHED;
        }
    }

    // The step `steps` did not match: decide whether that ends the list or fails it.
    if (steps == 0) {
        return STEP_FAILED;
    }
    bool is_sep = !one_or_more && (steps & 1) != 0;
    if (!is_sep && form == LIST_SEPARATED) {
        raise_syntax_error(p); // a separator must be followed by an item
    }
    bool trailing_sep = !one_or_more && (steps & 1) == 0;
    size_t num_items = one_or_more ? steps : (steps + 1) / 2;
    size_t num_seps = one_or_more ? 0 : steps / 2;
    bool sep_is_node = !one_or_more && (args[1] & RULE_ARG_KIND_MASK) != RULE_ARG_TOK;
    size_t num_args = num_items + (sep_is_node ? num_seps : 0);
    // One item alone stays as it is; but the items of (a, b) always make a node, since it
    // takes the first item of its enclosing rule.
    if (num_args == 1 && !trailing_sep && rule_id != ZO_RULE_testlist_comp_3c) {
        return STEP_PUSHED;
    }
    push_result_rule(p, src_line, rule_id, num_args);
    return STEP_PUSHED;
}

void free_lexer_callback(nlr_jump_callback_node_t *node) {
    auto *ctx = reinterpret_cast<nlr_jump_callback_node_call_function_1_t *>(node);
    ctx->func(ctx->arg);
}

void free_lexer(void *lex) { zo_lexer_free(static_cast<zo_lexer_t *>(lex)); }

} // namespace

// ---- Constants of the tree ----

bool zo_parse_node_is_const(zo_parse_node_t pn) {
    if (zo_parse_node_is_small_int(pn)) {
        return true;
    }
    if (zo_parse_node_is_leaf(pn)) {
        switch (zo_parse_node_leaf_kind(pn)) {
            case ZO_PARSE_NODE_STRING:
                return true;
            case ZO_PARSE_NODE_TOKEN: {
                uintptr_t tok = zo_parse_node_leaf_arg(pn);
                return tok == ZO_TOKEN_ELLIPSIS || tok == ZO_TOKEN_KW_FALSE || tok == ZO_TOKEN_KW_NONE ||
                       tok == ZO_TOKEN_KW_TRUE;
            }
            default:
                return false;
        }
    }
    if (zo_parse_node_is_struct_kind(pn, ZO_RULE_const_object)) {
        return true;
    }
    // () is an atom_paren node whose one child is null
    return zo_parse_node_is_struct_kind(pn, ZO_RULE_atom_paren) &&
           zo_parse_node_is_null(zo_parse_node_struct(pn)->nodes[0]);
}

zo_obj_t zo_parse_node_convert_to_obj(zo_parse_node_t pn) {
    if (zo_parse_node_is_small_int(pn)) {
        return ZO_OBJ_NEW_SMALL_INT(zo_parse_node_leaf_small_int(pn));
    }
    if (zo_parse_node_is_leaf(pn)) {
        if (zo_parse_node_leaf_kind(pn) == ZO_PARSE_NODE_STRING) {
            return ZO_OBJ_NEW_QSTR(zo_parse_node_leaf_arg(pn));
        }
        switch (zo_parse_node_leaf_arg(pn)) {
            case ZO_TOKEN_KW_FALSE:
                return zo_const_false;
            case ZO_TOKEN_KW_TRUE:
                return zo_const_true;
            case ZO_TOKEN_ELLIPSIS:
                return ZO_OBJ_FROM_PTR(&zo_const_ellipsis_obj);
            default:
                return zo_const_none;
        }
    }
    if (zo_parse_node_is_struct_kind(pn, ZO_RULE_const_object)) {
        return reinterpret_cast<zo_obj_t>(zo_parse_node_struct(pn)->nodes[0]);
    }
    return zo_const_empty_tuple;
}

bool zo_parse_node_is_const_false(zo_parse_node_t pn) {
    return zo_parse_node_is_const(pn) && !zo_obj_is_true(zo_parse_node_convert_to_obj(pn));
}

bool zo_parse_node_is_const_true(zo_parse_node_t pn) {
    return zo_parse_node_is_const(pn) && zo_obj_is_true(zo_parse_node_convert_to_obj(pn));
}

bool zo_parse_node_get_int_maybe(zo_parse_node_t pn, zo_obj_t *o) {
    if (zo_parse_node_is_small_int(pn)) {
        *o = ZO_OBJ_NEW_SMALL_INT(zo_parse_node_leaf_small_int(pn));
        return true;
    }
    if (zo_parse_node_is_struct_kind(pn, ZO_RULE_const_object)) {
        zo_obj_t v = reinterpret_cast<zo_obj_t>(zo_parse_node_struct(pn)->nodes[0]);
        if (zo_obj_is_int(v)) {
            *o = v;
            return true;
        }
    }
    return false;
}

size_t zo_parse_node_extract_list(zo_parse_node_t *pn, size_t rule, zo_parse_node_t **nodes) {
    if (zo_parse_node_is_null(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (zo_parse_node_is_struct_kind(*pn, rule)) {
        zo_parse_node_struct_t *pns = zo_parse_node_struct(*pn);
        *nodes = pns->nodes;
        return zo_parse_node_struct_num_nodes(pns);
    }
    *nodes = pn;
    return 1;
}

// ---- Parsing ----

zo_parse_tree_t zo_parse(zo_lexer_t *lex, zo_parse_input_kind_t input_kind) {
    // The lexer is freed however the parse ends.
    nlr_jump_callback_node_call_function_1_t lexer_free_ctx;
    lexer_free_ctx.func = free_lexer;
    lexer_free_ctx.arg = lex;
    nlr_push_jump_callback(&lexer_free_ctx.callback, free_lexer_callback);

    parser_t parser = {};
    parser_t *p = &parser;
    p->lexer = lex;
    p->input_kind = input_kind;
    p->rule_stack = alloc_stack<rule_stack_t>(&p->rule_stack_alloc, RULE_STACK_INIT);
    p->result_stack = alloc_stack<zo_parse_node_t>(&p->result_stack_alloc, RESULT_STACK_INIT);
    if (p->rule_stack == nullptr || p->result_stack == nullptr) {
        zo_raise_msg(&zo_type_MemoryError, ZO_ERROR_TEXT("Unable to init parser"));
    }
    zo_map_init(&p->consts, 0);

    size_t start_rule;
    switch (input_kind) {
        case ZO_PARSE_SINGLE_INPUT:
            start_rule = ZO_RULE_single_input;
            break;
        case ZO_PARSE_EVAL_INPUT:
            start_rule = ZO_RULE_eval_input;
            break;
        default:
            start_rule = ZO_RULE_file_input;
            break;
    }
    push_rule(p, lex->tok_line, start_rule, 0);

    // backtrack: the rule just finished failed, so the one below continues accordingly.
    bool backtrack = false;
    while (p->rule_stack_top > 0) {
        size_t rule_id, arg_i, src_line;
        pop_rule(p, &rule_id, &arg_i, &src_line);
        switch (zo_rule_act_table[rule_id] & RULE_ACT_KIND_MASK) {
            case RULE_ACT_OR:
                if (arg_i > 0 && !backtrack) {
                    break; // the alternative tried last matched: so did this rule
                }
                backtrack = !parse_or(p, rule_id, arg_i, src_line);
                break;
            case RULE_ACT_AND:
                backtrack = parse_and(p, rule_id, arg_i, src_line, backtrack) == STEP_FAILED;
                break;
            case RULE_ACT_LIST:
                backtrack = parse_list(p, rule_id, arg_i, src_line, backtrack) == STEP_FAILED;
                break;
            default:
                zo_internal_error("parse: rule without elements");
        }
    }

    if (backtrack || lex->tok_kind != ZO_TOKEN_END || p->result_stack_top != 1) {
        raise_syntax_error(p);
    }

    p->tree.root = pop_result(p);
    finish_chunk(p);
    zo_parse_tree_t tree = p->tree;
    m_del(p->rule_stack);
    m_del(p->result_stack);
    zo_map_deinit(&p->consts);
    nlr_pop_jump_callback(true); // frees the lexer
    return tree;
}

void zo_parse_tree_clear(zo_parse_tree_t *tree) {
    zo_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        zo_parse_chunk_t *next = chunk->union_.next;
        m_free(chunk);
        chunk = next;
    }
    tree->chunk = nullptr;
}

// Parser: turns the lexer's tokens into the compact parse tree the compiler reads.
//
// A parse node is one machine word. Its low bits say what it holds:
//
//   0                   the null node (an optional element that is absent)
//   ...xxxx1            a small integer, the same word as the small-integer value word
//   q<<4 | 0x2          an identifier: qstr q
//   q<<4 | 0x6          an interned string literal: qstr q (the same word as a qstr value)
//   k<<4 | 0xA          a token of kind k that survives into the tree (None, True, False,
//                       ..., operators inside lists such as the '+' of a+b)
//   ...xxx00            a pointer to a struct node
//
// A struct node records the source line, the rule that made it and its children. Nodes are
// carved from chunks on the collected heap; a tree is its root plus the list of chunks. The
// rule const_object is special: its one child is a value word (zo_obj_t), not a parse node,
// and holds big integers, floats, complex numbers, bytes, long strings and folded tuples.
//
// Tree shapes the compiler should know: a list of one item without a trailing separator is
// that item alone (so the root of file input may be a single statement, and
// zo_parse_node_extract_list treats both alike); the root of eval input is an eval_input
// node (expression, eval_input_2) since the lexer always ends the text with a newline; a
// blank line in single input and a leading blank line of a file are the token leaf
// NEWLINE; an empty file is a file_input node with one null child; a doc string or other
// lone constant statement of file or eval input is a pass_stmt node with no children; the
// empty tuple () is an atom_paren node whose one child is null, other parentheses around
// one expression are gone, and (a, b) is atom_paren(testlist_comp(a, b)).
#pragma once

#include "py/lexer.h"
#include "py/obj.h"

#include "genhdr/grammar.generated.h"

typedef uintptr_t zo_parse_node_t;

enum : zo_parse_node_t {
    ZO_PARSE_NODE_NULL = 0,
    ZO_PARSE_NODE_SMALL_INT = 0x1,
    ZO_PARSE_NODE_ID = 0x02,
    ZO_PARSE_NODE_STRING = 0x06,
    ZO_PARSE_NODE_TOKEN = 0x0a,
};

struct zo_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes; // rule number in the low 8 bits, child count above
    zo_parse_node_t nodes[];
};
static_assert(sizeof(zo_parse_node_struct_t) == 8, "a struct node is two words and its children");

// ---- Node tests and accessors ----

inline bool zo_parse_node_is_null(zo_parse_node_t pn) { return pn == ZO_PARSE_NODE_NULL; }
inline bool zo_parse_node_is_small_int(zo_parse_node_t pn) { return (pn & 1) != 0; }
inline bool zo_parse_node_is_id(zo_parse_node_t pn) { return (pn & 0x0f) == ZO_PARSE_NODE_ID; }
inline bool zo_parse_node_is_leaf(zo_parse_node_t pn) { return (pn & 3) != 0; }
inline bool zo_parse_node_is_struct(zo_parse_node_t pn) { return pn != ZO_PARSE_NODE_NULL && (pn & 3) == 0; }
// ZO_PARSE_NODE_ID, _STRING or _TOKEN of a leaf that is not a small integer
inline zo_parse_node_t zo_parse_node_leaf_kind(zo_parse_node_t pn) { return pn & 0x0f; }
inline uintptr_t zo_parse_node_leaf_arg(zo_parse_node_t pn) { return pn >> 4; }
inline zo_int_t zo_parse_node_leaf_small_int(zo_parse_node_t pn) { return static_cast<zo_int_t>(pn) >> 1; }
inline zo_parse_node_t zo_parse_node_new_leaf(zo_parse_node_t kind, uintptr_t arg) { return kind | (arg << 4); }
inline zo_parse_node_t zo_parse_node_new_small_int(zo_int_t v) {
    return (static_cast<zo_parse_node_t>(v) << 1) | ZO_PARSE_NODE_SMALL_INT;
}
inline bool zo_parse_node_is_token(zo_parse_node_t pn, zo_token_kind_t tok) {
    return pn == zo_parse_node_new_leaf(ZO_PARSE_NODE_TOKEN, tok);
}

inline zo_parse_node_struct_t *zo_parse_node_struct(zo_parse_node_t pn) {
    return reinterpret_cast<zo_parse_node_struct_t *>(pn);
}
inline size_t zo_parse_node_struct_kind(const zo_parse_node_struct_t *pns) { return pns->kind_num_nodes & 0xff; }
inline size_t zo_parse_node_struct_num_nodes(const zo_parse_node_struct_t *pns) { return pns->kind_num_nodes >> 8; }
inline bool zo_parse_node_is_struct_kind(zo_parse_node_t pn, size_t rule) {
    return zo_parse_node_is_struct(pn) && zo_parse_node_struct_kind(zo_parse_node_struct(pn)) == rule;
}

// ---- Constants ----

// Small integers, string leaves, the tokens ..., False, None, True, const_object nodes and
// the empty tuple ().
bool zo_parse_node_is_const(zo_parse_node_t pn);
// The value of a constant node (the caller checked zo_parse_node_is_const).
zo_obj_t zo_parse_node_convert_to_obj(zo_parse_node_t pn);
// True when pn is a constant whose truth value is false (respectively true).
bool zo_parse_node_is_const_false(zo_parse_node_t pn);
bool zo_parse_node_is_const_true(zo_parse_node_t pn);
// True when pn is an integer constant (small or big); *o gets its value.
bool zo_parse_node_get_int_maybe(zo_parse_node_t pn, zo_obj_t *o);
// The children of a struct node of the given rule; null gives 0 nodes, anything else is a
// list of one: *nodes points at pn itself, which the caller must keep in memory.
size_t zo_parse_node_extract_list(zo_parse_node_t *pn, size_t rule, zo_parse_node_t **nodes);

// ---- Trees ----

// A chunk of struct nodes. While it is the parser's current chunk, `used_or_next` counts
// the bytes in use; once finished it is shrunk to that size and links to the next chunk.
struct zo_parse_chunk_t {
    size_t alloc;
    union {
        size_t used;
        zo_parse_chunk_t *next;
    } union_;
    byte data[];
};

struct zo_parse_tree_t {
    zo_parse_node_t root;
    zo_parse_chunk_t *chunk;
};

enum zo_parse_input_kind_t : uint8_t {
    ZO_PARSE_SINGLE_INPUT = 0, // one REPL statement
    ZO_PARSE_FILE_INPUT = 1,   // a module
    ZO_PARSE_EVAL_INPUT = 2,   // an expression
};

// Parses the whole input. Takes ownership of the lexer: it is freed when parsing ends,
// normally or by an exception (SyntaxError, IndentationError, MemoryError, RuntimeError
// for nesting beyond the parser's depth limit). The tree belongs to the caller, who hands
// it to the compiler (which clears it) or clears it with zo_parse_tree_clear.
zo_parse_tree_t zo_parse(zo_lexer_t *lex, zo_parse_input_kind_t input_kind);
// Frees every chunk; the tree is then empty.
void zo_parse_tree_clear(zo_parse_tree_t *tree);

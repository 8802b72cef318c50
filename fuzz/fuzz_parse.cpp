// Fuzz target of the parser: arbitrary bytes are lexed and parsed under an exception handler.
//
// Bad input must end in a tree or an orderly exception, never in a crash or a hang. The
// exceptions that may leave the parser are SyntaxError and IndentationError (bad input),
// MemoryError (a tree that does not fit the heap), RuntimeError (nesting beyond the parser's
// depth limit, or a name too long to intern) and NotImplementedError (a \N{...} escape).
// Anything else stops the run, as does a tree holding a node no rule could have made.
#include <cstddef>
#include <cstdint>

#include "py/gc.h"
#include "py/parse.h"
#include "py/runtime.h"

// The board's heap is 8 KiB; a little more lets inputs reach the chunk and stack growth
// paths before MemoryError ends them.
#define FUZZ_HEAP_SIZE (64 * 1024)
// Room for the walk of a tree's nodes (no recursion: a tree may be deep).
#define FUZZ_WALK_MAX (4096)

alignas(16) static byte fuzz_heap[FUZZ_HEAP_SIZE];
static zo_parse_node_t walk_stack[FUZZ_WALK_MAX];

// Every struct node has a rule number of the grammar; const_object nodes have one child.
static void check_tree(zo_parse_node_t root) {
    size_t top = 0;
    walk_stack[top++] = root;
    while (top > 0) {
        zo_parse_node_t pn = walk_stack[--top];
        if (!zo_parse_node_is_struct(pn)) {
            continue;
        }
        zo_parse_node_struct_t *pns = zo_parse_node_struct(pn);
        size_t kind = zo_parse_node_struct_kind(pns);
        size_t n = zo_parse_node_struct_num_nodes(pns);
        if (kind >= ZO_RULE_NUMBER_OF || (kind == ZO_RULE_const_object && n != 1)) {
            __builtin_trap();
        }
        if (kind == ZO_RULE_const_object) {
            continue; // the child is a value, not a node
        }
        for (size_t i = 0; i < n && top < FUZZ_WALK_MAX; ++i) {
            walk_stack[top++] = pns->nodes[i];
        }
    }
}

static bool orderly(const zo_obj_type_t *type) {
    return type == &zo_type_SyntaxError || type == &zo_type_IndentationError || type == &zo_type_MemoryError ||
           type == &zo_type_RuntimeError || type == &zo_type_NotImplementedError;
}

// Kept apart from the entry point, whose frame is the top of the scanned stack: pointers
// held here lie below it and are seen by the collector.
__attribute__((noinline)) static void parse_input(const uint8_t *data, size_t size, zo_parse_input_kind_t kind) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_lexer_t *lex = zo_lexer_new_from_str_len(ZO_QSTRnull, reinterpret_cast<const char *>(data), size, 0);
        zo_parse_tree_t tree = zo_parse(lex, kind);
        check_tree(tree.root);
        zo_parse_tree_clear(&tree);
        nlr_pop();
    } else if (!orderly(static_cast<zo_obj_base_t *>(nlr.ret_val)->type)) {
        __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zo_stack_ctrl_init();
    gc_init(fuzz_heap, fuzz_heap + sizeof(fuzz_heap));
    zo_init();
    // The first byte picks the input kind, so all three start rules are explored.
    zo_parse_input_kind_t kind = ZO_PARSE_FILE_INPUT;
    if (size > 0) {
        kind = static_cast<zo_parse_input_kind_t>(data[0] % 3);
        ++data;
        --size;
    }
    parse_input(data, size, kind);
    gc_deinit();
    return 0;
}

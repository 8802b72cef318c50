// The prompt's continuation rule and tab completion of names.
#include "py/repl.h"

#include <cstring>

#include "py/builtin.h"
#include "py/runtime.h"
#include "py/zostate.h"

// The candidate listing: names start at multiples of this column...
static constexpr size_t LIST_COLUMN_WIDTH = 16;
// ...at least this far after the previous name...
static constexpr size_t LIST_MIN_GAP = 2;
// ...and a name that would end past this column starts a new line.
static constexpr size_t LIST_LINE_WIDTH = 64;
// Qstr 0 is null and 1 the empty string: neither is a name.
static constexpr qstr FIRST_NAME_QSTR = 2;

static const char IMPORT_WORD[] = "import ";
static constexpr size_t IMPORT_WORD_LEN = sizeof(IMPORT_WORD) - 1;

// Words that open a compound statement, whose body the prompt reads until an empty line.
static const char *const COMPOUND_KEYWORDS[] = {"if", "while", "for", "try", "with", "def", "class", "async"};

enum quote_state_t : uint8_t {
    QUOTE_NONE = 0,
    QUOTE_SINGLE = 1,
    QUOTE_DOUBLE = 2,
    QUOTE_TRIPLE_SINGLE = 3,
    QUOTE_TRIPLE_DOUBLE = 4,
};

// ---- Helpers: continuation ----

static bool is_id_char(char c) { return unichar_isalnum(static_cast<byte>(c)) || c == '_' || (c & 0x80) != 0; }

static bool starts_compound_statement(const char *input) {
    if (input[0] == '@') {
        return true;
    }
    for (const char *word : COMPOUND_KEYWORDS) {
        size_t n = strlen(word);
        if (strncmp(input, word, n) == 0 && !is_id_char(input[n])) {
            return true;
        }
    }
    return false;
}

// ---- Helpers: completion ----

static bool is_word_char(char c) { return unichar_isalnum(static_cast<byte>(c)) || c == '_' || c == '.'; }

static qstr last_qstr() {
    const qstr_pool_t *pool = ZO_STATE_VM(last_pool);
    return pool->total_prev_len + pool->len;
}

static bool builtin_module_exists(qstr q) {
    const zo_map_t *const tables[] = {&zo_builtin_module_map, &zo_builtin_extensible_module_map};
    for (const zo_map_t *table : tables) {
        zo_map_elem_t *elem = zo_map_lookup(const_cast<zo_map_t *>(table), ZO_OBJ_NEW_QSTR(q), ZO_MAP_LOOKUP);
        if (elem != nullptr && elem->value != ZO_OBJ_NULL) {
            return true; // a null value is a module left out of this image
        }
    }
    return false;
}

// Whether obj has the attribute q; none stands for "the built-in modules".
static bool has_candidate(zo_obj_t obj, qstr q) {
    if (obj == zo_const_none) {
        return builtin_module_exists(q);
    }
    zo_obj_t dest[2];
    zo_load_method_protected(obj, q, dest, true);
    if (dest[0] == ZO_OBJ_NULL && obj == ZO_OBJ_FROM_PTR(&zo_module___main__)) {
        // A bare name at the prompt also resolves to a built-in.
        zo_load_method_protected(ZO_OBJ_FROM_PTR(&zo_module_builtins), q, dest, true);
    }
    return dest[0] != ZO_OBJ_NULL;
}

// qstr q as a candidate for prefix: it starts with it (an empty prefix shows no private names).
static bool matches_prefix(qstr q, const char *prefix, size_t prefix_len, const byte **data, size_t *len) {
    *data = qstr_data(q, len);
    if (*len < prefix_len || memcmp(*data, prefix, prefix_len) != 0) {
        return false;
    }
    return prefix_len > 0 || (*len > 0 && (*data)[0] != '_');
}

// Finds candidates in q_first..q_last; returns their count and sets the first one and the
// length their texts share.
static size_t find_candidates(zo_obj_t obj, const char *prefix, size_t prefix_len, qstr *first, size_t *common_len) {
    size_t n = 0;
    const byte *first_data = nullptr;
    qstr top = last_qstr();
    for (qstr q = FIRST_NAME_QSTR; q < top; ++q) {
        const byte *data;
        size_t len;
        if (!matches_prefix(q, prefix, prefix_len, &data, &len) || !has_candidate(obj, q)) {
            continue;
        }
        if (n == 0) {
            *first = q;
            first_data = data;
            *common_len = len;
        } else {
            size_t k = prefix_len;
            while (k < *common_len && k < len && data[k] == first_data[k]) {
                ++k;
            }
            *common_len = k;
        }
        ++n;
    }
    return n;
}

static void print_candidates(zo_obj_t obj, const char *prefix, size_t prefix_len, const zo_print_t *print) {
    zo_print_str(print, "\n");
    size_t col = 0;
    qstr top = last_qstr();
    for (qstr q = FIRST_NAME_QSTR; q < top; ++q) {
        const byte *data;
        size_t len;
        if (!matches_prefix(q, prefix, prefix_len, &data, &len) || !has_candidate(obj, q)) {
            continue;
        }
        if (col > 0) {
            size_t gap = LIST_COLUMN_WIDTH - col % LIST_COLUMN_WIDTH;
            if (gap < LIST_MIN_GAP) {
                gap += LIST_COLUMN_WIDTH;
            }
            if (col + gap + len > LIST_LINE_WIDTH) {
                zo_print_str(print, "\n");
                col = 0;
            } else {
                for (size_t i = 0; i < gap; ++i) {
                    zo_print_str(print, " ");
                }
                col += gap;
            }
        }
        zo_print_strn(print, reinterpret_cast<const char *>(data), len, 0, 0, 0);
        col += len;
    }
    zo_print_str(print, "\n");
}

// ---- Functions other files call ----

bool zo_repl_continue_with_input(const char *input) {
    if (input[0] == '\0') {
        return false;
    }
    bool compound = starts_compound_statement(input);

    quote_state_t quote = QUOTE_NONE;
    int n_paren = 0, n_bracket = 0, n_brace = 0;
    bool ends_in_comment = false;
    const char *i = input;
    for (; *i != '\0'; ++i) {
        char c = *i;
        ends_in_comment = false;
        if (quote == QUOTE_NONE && c == '#') {
            // A comment hides brackets, quotes and a trailing backslash up to its line end.
            while (i[1] != '\0' && i[1] != '\n') {
                ++i;
            }
            ends_in_comment = i[1] == '\0';
            continue;
        }
        if (c == '\'' || c == '"') {
            quote_state_t single = c == '\'' ? QUOTE_SINGLE : QUOTE_DOUBLE;
            quote_state_t triple = c == '\'' ? QUOTE_TRIPLE_SINGLE : QUOTE_TRIPLE_DOUBLE;
            bool three = i[1] == c && i[2] == c;
            if (quote == QUOTE_NONE) {
                quote = three ? triple : single;
                i += three ? 2 : 0;
            } else if (quote == single) {
                quote = QUOTE_NONE;
            } else if (quote == triple && three) {
                quote = QUOTE_NONE;
                i += 2;
            }
        } else if (c == '\\' && quote != QUOTE_NONE && (i[1] == '\'' || i[1] == '"' || i[1] == '\\')) {
            ++i;
        } else if (quote == QUOTE_NONE) {
            switch (c) {
                case '(': ++n_paren; break;
                case ')': --n_paren; break;
                case '[': ++n_bracket; break;
                case ']': --n_bracket; break;
                case '{': ++n_brace; break;
                case '}': --n_brace; break;
                default: break;
            }
        }
    }
    char last = i[-1];

    if (quote == QUOTE_TRIPLE_SINGLE || quote == QUOTE_TRIPLE_DOUBLE) {
        return true;
    }
    if ((n_paren > 0 || n_bracket > 0 || n_brace > 0) && quote == QUOTE_NONE) {
        return true;
    }
    if (last == '\\' && !ends_in_comment) {
        return true;
    }
    return compound && last != '\n';
}

size_t zo_repl_autocomplete(const char *str, size_t len, const zo_print_t *print, const char **compl_str) {
    const char *top = str + len;
    const char *word = top;
    while (word > str && is_word_char(word[-1])) {
        --word;
    }

    // Walk the dotted components from __main__; an unknown one ends the completion.
    zo_obj_t obj = ZO_OBJ_FROM_PTR(&zo_module___main__);
    const char *component = word;
    for (const char *p = word; p < top; ++p) {
        if (*p != '.') {
            continue;
        }
        qstr q = qstr_find_strn(component, static_cast<size_t>(p - component));
        if (q == ZO_QSTRnull) {
            return 0;
        }
        zo_obj_t dest[2];
        zo_load_method_protected(obj, q, dest, true);
        if (dest[0] == ZO_OBJ_NULL) {
            return 0;
        }
        obj = dest[0];
        component = p + 1;
    }
    const char *prefix = component;
    size_t prefix_len = static_cast<size_t>(top - prefix);

    if (len > IMPORT_WORD_LEN - 1 && strncmp(str, IMPORT_WORD, IMPORT_WORD_LEN) == 0) {
        obj = zo_const_none; // module names, not attributes
    }

    qstr first = ZO_QSTRnull;
    size_t common_len = 0;
    size_t n = find_candidates(obj, prefix, prefix_len, &first, &common_len);
    if (n == 0) {
        size_t word_len = static_cast<size_t>(top - word);
        if (word == str && word_len >= 1 && word_len < IMPORT_WORD_LEN && strncmp(word, IMPORT_WORD, word_len) == 0) {
            *compl_str = IMPORT_WORD + word_len;
            return IMPORT_WORD_LEN - word_len;
        }
        return 0;
    }
    if (n == 1 || common_len > prefix_len) {
        *compl_str = qstr_str(first) + prefix_len;
        return common_len - prefix_len;
    }
    print_candidates(obj, prefix, prefix_len, print);
    return ZO_REPL_AUTOCOMPLETE_LISTED;
}

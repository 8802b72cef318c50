// Lexer: source bytes to tokens, with indentation, literal joining and f-string rewriting.
#include "py/lexer.h"

#include "py/runtime.h"

// The end of input as a character: the reader's end value, never a byte.
#define ZO_LEXER_EOF (static_cast<unichar>(ZO_READER_EOF))

// Room of the indentation stack: ten levels cover nearly every program without growing;
// deeper code grows it a few levels at a time.
#define ZO_LEXER_INDENT_LEVELS_INIT (10)
#define ZO_LEXER_INDENT_LEVELS_GROW (8)
// Token text buffer: enough for nearly every name and number without growing.
#define ZO_LEXER_VSTR_INIT (32)
// Tab stops every 8 columns, as terminals and Python's own tokenizer have them.
#define ZO_LEXER_TAB_WIDTH (8)
// Indentation columns are kept as 16-bit counts.
#define ZO_LEXER_INDENT_MAX (0xffff)

// The compiler maps operator tokens to operation codes by offset.
static_assert(ZO_TOKEN_OP_NOT_EQUAL - ZO_TOKEN_OP_LESS == ZO_BINARY_OP_NOT_EQUAL - ZO_BINARY_OP_LESS);
static_assert(ZO_TOKEN_OP_DBL_STAR - ZO_TOKEN_OP_PIPE == ZO_BINARY_OP_POWER - ZO_BINARY_OP_OR);
static_assert(ZO_TOKEN_DEL_DBL_STAR_EQUAL - ZO_TOKEN_DEL_PIPE_EQUAL ==
              ZO_BINARY_OP_INPLACE_POWER - ZO_BINARY_OP_INPLACE_OR);

// ---- Tables ----

// Sorted by byte value: the search stops at the first entry above the name. Entry i is
// token kind ZO_TOKEN_KW_FALSE + i.
static constexpr const char *tok_kw[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await",
    "break", "class", "continue", "def", "del", "elif", "else", "except", "finally",
    "for", "from", "global", "if", "import", "in", "is", "lambda", "nonlocal", "not",
    "or", "pass", "raise", "return", "try", "while", "with", "yield",
};
static_assert(ZO_ARRAY_SIZE(tok_kw) == ZO_TOKEN_KW_YIELD - ZO_TOKEN_KW_FALSE + 1);

// All operators in one string. A plain character starts an operator; a following pair
// "e x" means: optionally x, and stop if it matched; "c x": optionally x, and go on to
// the next pair only if it matched. Every character and every pair takes one index into
// tok_enc_kind. '!' and '.' are handled before the table is searched.
static constexpr char tok_enc[] = "()[]{},;~:e=<e=c<e=>e=c>e=*e=c*e=+e=-e=e>&e=|e=/e=c/e=%e=^e=@e==e=";

static constexpr uint8_t tok_enc_kind[] = {
    ZO_TOKEN_DEL_PAREN_OPEN, ZO_TOKEN_DEL_PAREN_CLOSE,
    ZO_TOKEN_DEL_BRACKET_OPEN, ZO_TOKEN_DEL_BRACKET_CLOSE,
    ZO_TOKEN_DEL_BRACE_OPEN, ZO_TOKEN_DEL_BRACE_CLOSE,
    ZO_TOKEN_DEL_COMMA, ZO_TOKEN_DEL_SEMICOLON, ZO_TOKEN_OP_TILDE,
    ZO_TOKEN_DEL_COLON, ZO_TOKEN_OP_ASSIGN,
    ZO_TOKEN_OP_LESS, ZO_TOKEN_OP_LESS_EQUAL, ZO_TOKEN_OP_DBL_LESS, ZO_TOKEN_DEL_DBL_LESS_EQUAL,
    ZO_TOKEN_OP_MORE, ZO_TOKEN_OP_MORE_EQUAL, ZO_TOKEN_OP_DBL_MORE, ZO_TOKEN_DEL_DBL_MORE_EQUAL,
    ZO_TOKEN_OP_STAR, ZO_TOKEN_DEL_STAR_EQUAL, ZO_TOKEN_OP_DBL_STAR, ZO_TOKEN_DEL_DBL_STAR_EQUAL,
    ZO_TOKEN_OP_PLUS, ZO_TOKEN_DEL_PLUS_EQUAL,
    ZO_TOKEN_OP_MINUS, ZO_TOKEN_DEL_MINUS_EQUAL, ZO_TOKEN_DEL_MINUS_MORE,
    ZO_TOKEN_OP_AMPERSAND, ZO_TOKEN_DEL_AMPERSAND_EQUAL,
    ZO_TOKEN_OP_PIPE, ZO_TOKEN_DEL_PIPE_EQUAL,
    ZO_TOKEN_OP_SLASH, ZO_TOKEN_DEL_SLASH_EQUAL, ZO_TOKEN_OP_DBL_SLASH, ZO_TOKEN_DEL_DBL_SLASH_EQUAL,
    ZO_TOKEN_OP_PERCENT, ZO_TOKEN_DEL_PERCENT_EQUAL,
    ZO_TOKEN_OP_CARET, ZO_TOKEN_DEL_CARET_EQUAL,
    ZO_TOKEN_OP_AT, ZO_TOKEN_DEL_AT_EQUAL,
    ZO_TOKEN_DEL_EQUAL, ZO_TOKEN_OP_DBL_EQUAL,
};

static constexpr size_t tok_enc_count() {
    size_t n = 0;
    for (size_t i = 0; tok_enc[i] != '\0'; i += (tok_enc[i] == 'e' || tok_enc[i] == 'c') ? 2 : 1) {
        ++n;
    }
    return n;
}
static_assert(tok_enc_count() == ZO_ARRAY_SIZE(tok_enc_kind), "one kind per operator and pair");

// ---- Character tests ----

static bool is_ascii_letter(unichar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static bool is_ascii_digit(unichar c) { return c >= '0' && c <= '9'; }
static bool is_quote(unichar c) { return c == '\'' || c == '"'; }
// Bytes of UTF-8 sequences are taken into names as they are (and checked at the end).
static bool is_non_ascii(unichar c) { return c >= 0x80 && c != ZO_LEXER_EOF; }
static bool is_name_start(unichar c) { return is_ascii_letter(c) || c == '_' || is_non_ascii(c); }
static bool is_name_char(unichar c) { return is_name_start(c) || is_ascii_digit(c); }
// White space between tokens, as Python's own tokenizer has it; a vertical tab is not.
static bool is_blank(unichar c) { return c == ' ' || c == '\t' || c == '\f'; }
static int hex_value(unichar c) {
    if (is_ascii_digit(c)) {
        return static_cast<int>(c - '0');
    }
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        return static_cast<int>((c | 0x20) - 'a' + 10);
    }
    return -1;
}

// ---- Reading characters ----

static bool is_replaying(const zo_lexer_t *lex) { return lex->fstring_args_idx != 0; }

// The next byte of the current source; a replay gives 0 once its text is exhausted.
static unichar read_source(zo_lexer_t *lex) {
    if (is_replaying(lex)) {
        if (lex->fstring_args_idx < lex->fstring_args_end) {
            return static_cast<byte>(lex->fstring_args.buf[lex->fstring_args_idx++]);
        }
        return 0;
    }
    return static_cast<unichar>(lex->reader.readbyte(lex->reader.data));
}

static void next_char(zo_lexer_t *lex) {
    // Replayed argument text has no place in the file: the position stays on the
    // character after the f-string, where the source resumes.
    if (!is_replaying(lex)) {
        if (lex->chr0 == '\n') {
            ++lex->line;
            lex->column = 1;
        } else if (lex->chr0 == '\t') {
            lex->column = ((lex->column - 1) / ZO_LEXER_TAB_WIDTH + 1) * ZO_LEXER_TAB_WIDTH + 1;
        } else {
            ++lex->column;
        }
    }

    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;
    lex->chr2 = read_source(lex);

    // Every character passes through chr1: CR LF and a lone CR both become one LF.
    if (lex->chr1 == '\r') {
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = read_source(lex);
        }
    }

    // The text always ends with a newline. A zero chr1 is the empty look-ahead before the
    // first byte, so an empty text stays empty.
    if (lex->chr2 == ZO_LEXER_EOF && lex->chr1 != ZO_LEXER_EOF && lex->chr1 != '\n' && lex->chr1 != 0) {
        lex->chr2 = '\n';
    }
}

// Returns true when stopped at a newline that ends a logical line.
static bool skip_whitespace(zo_lexer_t *lex, bool stop_at_newline) {
    for (;;) {
        unichar c = lex->chr0;
        if (c == '\n') {
            if (stop_at_newline && lex->nested_bracket_level <= 0) {
                return true;
            }
            next_char(lex);
        } else if (is_blank(c)) {
            next_char(lex);
        } else if (c == '#') {
            // The newline is left for the loop. A NUL ends the comment too: in a replay it
            // is the end of the text, in a file it becomes an error token.
            while (lex->chr0 != '\n' && lex->chr0 != ZO_LEXER_EOF && lex->chr0 != 0) {
                next_char(lex);
            }
        } else if (c == '\\' && lex->chr1 == '\n') {
            next_char(lex);
            next_char(lex);
        } else {
            return false;
        }
    }
}

// ---- F-string argument replay ----

static void reverse_bytes(char *a, char *b) { // reverses [a, b)
    while (a < b && a < --b) {
        char t = *a;
        *a++ = *b;
        *b = t;
    }
}

// Arguments of an f-string met while replaying are collected beyond the end of the text
// being replayed; this moves them in front of the unread text, so they follow the string
// token as its own .format(...) call, and rereads the look-ahead from there.
static void splice_nested_args(zo_lexer_t *lex) {
    // The look-ahead holds the last bytes read from the text (zeros once it is used up).
    size_t held = (lex->chr0 != 0) + (lex->chr1 != 0) + (lex->chr2 != 0);
    char *buf = lex->fstring_args.buf;
    size_t unread = lex->fstring_args_idx - held;
    size_t end = lex->fstring_args_end;
    size_t len = lex->fstring_args.len;
    reverse_bytes(buf + unread, buf + end);
    reverse_bytes(buf + end, buf + len);
    reverse_bytes(buf + unread, buf + len);
    lex->fstring_args_end = len;
    lex->fstring_args_idx = unread;
    lex->chr0 = read_source(lex);
    lex->chr1 = read_source(lex);
    lex->chr2 = read_source(lex);
}

static void start_replay(zo_lexer_t *lex) {
    vstr_add_byte(&lex->fstring_args, ')');
    if (is_replaying(lex)) {
        splice_nested_args(lex);
        return;
    }
    lex->chr0_saved = lex->chr0;
    lex->chr1_saved = lex->chr1;
    lex->chr2_saved = lex->chr2;
    lex->fstring_args_end = lex->fstring_args.len;
    lex->fstring_args_idx = 0;
    // ".format(" and ")" guarantee at least three bytes
    const char *buf = lex->fstring_args.buf;
    lex->chr0 = static_cast<byte>(buf[0]);
    lex->chr1 = static_cast<byte>(buf[1]);
    lex->chr2 = static_cast<byte>(buf[2]);
    lex->fstring_args_idx = 3;
}

static void end_replay(zo_lexer_t *lex) {
    lex->chr0 = lex->chr0_saved;
    lex->chr1 = lex->chr1_saved;
    lex->chr2 = lex->chr2_saved;
    vstr_reset(&lex->fstring_args);
    lex->fstring_args_idx = 0;
    lex->fstring_args_end = 0;
}

// ---- String and bytes literals ----

// In a token that has f-string parts the text goes through the format method, so a brace
// that is not a field delimiter is doubled.

// Adds a byte of source text as it is.
static void add_literal_byte(zo_lexer_t *lex, unichar c, bool escape_braces) {
    if (escape_braces && (c == '{' || c == '}')) {
        vstr_add_byte(&lex->vstr, static_cast<byte>(c));
    }
    vstr_add_byte(&lex->vstr, static_cast<byte>(c));
}

// Adds the value of an escape: a code point (as UTF-8) in str, a byte in bytes.
static void add_literal_char(zo_lexer_t *lex, unichar c, bool is_bytes, bool escape_braces) {
    if (is_bytes || c < 0x80) {
        add_literal_byte(lex, c, escape_braces && !is_bytes);
        return;
    }
    vstr_add_char(&lex->vstr, c);
}

// Literals before the first f-string part of a token were added as they are; their braces
// must be doubled now that the whole text goes through the format method.
static void escape_braces_so_far(zo_lexer_t *lex) {
    vstr_t *v = &lex->vstr;
    size_t n = 0;
    for (size_t i = 0; i < v->len; ++i) {
        n += (v->buf[i] == '{' || v->buf[i] == '}');
    }
    if (n == 0) {
        return;
    }
    size_t old_len = v->len;
    vstr_add_len(v, n);
    char *buf = v->buf;
    size_t j = old_len + n;
    for (size_t i = old_len; i-- > 0;) {
        buf[--j] = buf[i];
        if (buf[i] == '{' || buf[i] == '}') {
            buf[--j] = buf[i];
        }
    }
}

enum literal_status_t : uint8_t {
    LITERAL_OK,
    LITERAL_BAD_CONTENT, // the literal goes on to its end, the token becomes INVALID
    LITERAL_UNCLOSED,
    LITERAL_BAD_FIELD,
    LITERAL_BAD_BYTE,
};

// Reads n hex digits into *value; false if fewer are there (the non-digit is left).
static bool read_hex_digits(zo_lexer_t *lex, size_t n, unichar *value) {
    unichar v = 0;
    for (size_t i = 0; i < n; ++i) {
        int d = hex_value(lex->chr0);
        if (d < 0) {
            return false;
        }
        v = (v << 4) | static_cast<unichar>(d); // at most 8 digits: fits 32 bits
        next_char(lex);
    }
    *value = v;
    return true;
}

// chr0 is the character after a backslash in a literal that is not raw.
static literal_status_t lex_escape(zo_lexer_t *lex, bool is_bytes, bool is_fstring, bool escape_braces) {
    unichar c = lex->chr0;
    unichar code;
    switch (c) {
        case ZO_LEXER_EOF:
        case 0:
            vstr_add_byte(&lex->vstr, '\\');
            return LITERAL_OK; // the literal loop reports the end or the bad byte
        case '\n':
            next_char(lex);
            return LITERAL_OK;
        case '\\':
        case '\'':
        case '"':
            code = c;
            break;
        case 'a': code = 0x07; break;
        case 'b': code = 0x08; break;
        case 't': code = 0x09; break;
        case 'n': code = 0x0a; break;
        case 'v': code = 0x0b; break;
        case 'f': code = 0x0c; break;
        case 'r': code = 0x0d; break;
        case 'x':
            next_char(lex);
            if (!read_hex_digits(lex, 2, &code)) {
                return LITERAL_BAD_CONTENT;
            }
            add_literal_char(lex, code, is_bytes, escape_braces);
            return LITERAL_OK;
        case 'u':
        case 'U':
            if (is_bytes) {
                vstr_add_byte(&lex->vstr, '\\');
                return LITERAL_OK; // not an escape in bytes: the letter follows as text
            }
            next_char(lex);
            if (!read_hex_digits(lex, c == 'u' ? 4 : 8, &code)) {
                return LITERAL_BAD_CONTENT;
            }
            // Text is kept as UTF-8, which has no form for a lone surrogate.
            if (code >= 0x110000 || (code >= 0xd800 && code <= 0xdfff)) {
                return LITERAL_BAD_CONTENT;
            }
            add_literal_char(lex, code, is_bytes, escape_braces);
            return LITERAL_OK;
        case 'N':
            if (is_bytes) {
                vstr_add_byte(&lex->vstr, '\\');
                return LITERAL_OK;
            }
            zo_raise_NotImplementedError(ZO_ERROR_TEXT("unicode name escapes"));
        default:
            if (c >= '0' && c <= '7') {
                code = c - '0';
                next_char(lex);
                for (int i = 0; i < 2 && lex->chr0 >= '0' && lex->chr0 <= '7'; ++i) {
                    code = code * 8 + (lex->chr0 - '0');
                    next_char(lex);
                }
                if (is_bytes && code > 0xff) {
                    return LITERAL_BAD_CONTENT;
                }
                add_literal_char(lex, code, is_bytes, escape_braces);
                return LITERAL_OK;
            }
            // Not an escape: the backslash stays. A brace after it is still a delimiter
            // in an f-string, so it is left for the literal loop.
            vstr_add_byte(&lex->vstr, '\\');
            if (!(is_fstring && (c == '{' || c == '}'))) {
                vstr_add_byte(&lex->vstr, static_cast<byte>(c));
                next_char(lex);
            }
            return LITERAL_OK;
    }
    next_char(lex);
    add_literal_char(lex, code, is_bytes, escape_braces);
    return LITERAL_OK;
}

// Copies the expression of a replacement field to the argument text; chr0 is the first
// character after its '{'. The field ends, outside brackets and inner strings, at ':',
// '}', or a conversion "!r"/"!s" followed by one of them; what follows is left for the
// literal loop. False when the field can never be completed: the literal or the input
// ends inside it, or it holds a stray bracket, a comment, a backslash, or no expression.
static bool lex_fstring_field(zo_lexer_t *lex, unichar quote, bool triple) {
    vstr_t *args = &lex->fstring_args;
    vstr_add_byte(args, '(');
    size_t expr_start = args->len;
    size_t depth = 0;
    unichar inner_quote = 0; // quote of a string literal inside the expression
    for (;;) {
        unichar c = lex->chr0;
        if (c == ZO_LEXER_EOF || c == 0 || (c == '\n' && !triple)) {
            return false;
        }
        if (c == quote && (!triple || (lex->chr1 == quote && lex->chr2 == quote))) {
            return false; // the literal itself would end here
        }
        if (inner_quote != 0) {
            if (c == inner_quote) {
                inner_quote = 0;
            }
        } else if (is_quote(c)) {
            inner_quote = c;
        } else if (c == '#' || c == '\\') {
            return false;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (depth == 0 && (c == '}' || c == ':')) {
            break;
        } else if (depth == 0 && c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's') &&
                   (lex->chr2 == ':' || lex->chr2 == '}')) {
            break;
        } else if (c == ')' || c == ']' || c == '}') {
            if (depth == 0) {
                return false;
            }
            --depth;
        }
        vstr_add_byte(args, static_cast<byte>(c));
        next_char(lex);
    }

    // "{expr=}" also puts the expression, as written, into the text.
    size_t end = args->len;
    while (end > expr_start && (is_blank(args->buf[end - 1]) || args->buf[end - 1] == '\n')) {
        --end;
    }
    bool debug = end > expr_start && args->buf[end - 1] == '=' &&
                 (end - 1 == expr_start || strchr("=!<>", args->buf[end - 2]) == nullptr);
    if (debug) {
        for (size_t i = expr_start; i < args->len; ++i) {
            add_literal_byte(lex, static_cast<byte>(args->buf[i]), true);
        }
        args->len = end - 1;
    }
    bool empty = true;
    for (size_t i = expr_start; i < args->len; ++i) {
        if (!is_blank(args->buf[i]) && args->buf[i] != '\n') {
            empty = false;
            break;
        }
    }
    if (empty) {
        return false;
    }
    vstr_add_str(args, "),");
    vstr_add_byte(&lex->vstr, '{');
    if (debug && lex->chr0 == '}') {
        vstr_add_str(&lex->vstr, "!r"); // a bare "=" shows the repr, as in Python
    }
    return true;
}

// Prefix letters before a quote: lower case only, "u" alone, two letters as br/rb/fr/rf.
static size_t string_prefix_len(const zo_lexer_t *lex) {
    unichar c0 = lex->chr0, c1 = lex->chr1, c2 = lex->chr2;
    if (is_quote(c0)) {
        return 0;
    }
    if ((c0 == 'b' || c0 == 'f' || c0 == 'r' || c0 == 'u') && is_quote(c1)) {
        return 1;
    }
    if (((c0 == 'b' && c1 == 'r') || (c0 == 'r' && c1 == 'b') || (c0 == 'f' && c1 == 'r') ||
         (c0 == 'r' && c1 == 'f')) &&
        is_quote(c2)) {
        return 2;
    }
    return SIZE_MAX;
}

static bool is_string_start(const zo_lexer_t *lex) { return string_prefix_len(lex) != SIZE_MAX; }

// Reads one literal (prefix included) into vstr.
static literal_status_t lex_one_literal(zo_lexer_t *lex, bool is_bytes, bool is_raw, bool is_fstring,
                                        bool escape_braces, size_t args_base) {
    unichar quote = lex->chr0;
    next_char(lex);
    size_t n_closing = 1;
    if (lex->chr0 == quote && lex->chr1 == quote) {
        next_char(lex);
        next_char(lex);
        n_closing = 3;
    }
    if (is_fstring && lex->fstring_args.len == args_base) {
        vstr_add_str(&lex->fstring_args, ".format("); // adjacent f-strings share one call
    }

    literal_status_t status = LITERAL_OK;
    size_t n_closing_seen = 0;
    while (n_closing_seen < n_closing) {
        unichar c = lex->chr0;
        if (c == quote) {
            ++n_closing_seen;
            vstr_add_byte(&lex->vstr, static_cast<byte>(c));
            next_char(lex);
            continue;
        }
        n_closing_seen = 0;
        if (c == ZO_LEXER_EOF || (c == '\n' && n_closing == 1)) {
            return LITERAL_UNCLOSED;
        }
        if (c == 0) {
            return LITERAL_BAD_BYTE; // also the end of a replayed text: never read past it
        }
        if (is_fstring && c == '{') {
            if (lex->chr1 == '{') {
                vstr_add_str(&lex->vstr, "{{");
                next_char(lex);
                next_char(lex);
            } else {
                next_char(lex);
                if (!lex_fstring_field(lex, quote, n_closing == 3)) {
                    return LITERAL_BAD_FIELD;
                }
            }
        } else if (c == '\\') {
            next_char(lex);
            if (is_raw) {
                // The backslash stays and the next character is plain text, so an
                // escaped quote does not end the literal; a brace still delimits a field.
                vstr_add_byte(&lex->vstr, '\\');
                unichar n = lex->chr0;
                if (n != ZO_LEXER_EOF && n != 0 && !(is_fstring && (n == '{' || n == '}'))) {
                    if (is_bytes && n >= 0x80) {
                        status = LITERAL_BAD_CONTENT;
                    }
                    add_literal_byte(lex, n, escape_braces && !is_bytes);
                    next_char(lex);
                }
            } else {
                literal_status_t s = lex_escape(lex, is_bytes, is_fstring, escape_braces);
                if (s != LITERAL_OK) {
                    status = s;
                }
            }
        } else {
            // Source bytes go in as they are; braces of an f-string part are delimiters.
            // Bytes literals hold ASCII text only, as in Python.
            if (is_bytes && c >= 0x80) {
                status = LITERAL_BAD_CONTENT;
            }
            add_literal_byte(lex, c, escape_braces && !is_fstring && !is_bytes);
            next_char(lex);
        }
    }
    vstr_cut_tail_bytes(&lex->vstr, n_closing);
    return status;
}

// One token of adjacent literals of one kind (str or bytes), joined in vstr.
static void lex_strings(zo_lexer_t *lex) {
    size_t args_base = is_replaying(lex) ? lex->fstring_args_end : 0;
    bool first = true;
    bool has_fstring = false;
    literal_status_t status = LITERAL_OK;
    do {
        size_t n_prefix = string_prefix_len(lex);
        bool is_bytes = false, is_raw = false, is_fstring = false;
        for (size_t i = 0; i < n_prefix; ++i) {
            unichar p = i == 0 ? lex->chr0 : lex->chr1;
            is_bytes |= p == 'b';
            is_raw |= p == 'r';
            is_fstring |= p == 'f';
        }
        zo_token_kind_t kind = is_bytes ? ZO_TOKEN_BYTES : ZO_TOKEN_STRING;
        if (first) {
            lex->tok_kind = kind;
            first = false;
        } else if (kind != lex->tok_kind) {
            break; // str next to bytes: the literal becomes the next token
        }
        for (size_t i = 0; i < n_prefix; ++i) {
            next_char(lex);
        }
        if (is_fstring && !has_fstring) {
            escape_braces_so_far(lex);
            has_fstring = true;
        }
        literal_status_t s = lex_one_literal(lex, is_bytes, is_raw, is_fstring, has_fstring, args_base);
        if (s != LITERAL_OK) {
            status = s;
            if (s != LITERAL_BAD_CONTENT) {
                break;
            }
        }
        // Literals join across lines only inside brackets.
        skip_whitespace(lex, true);
    } while (is_string_start(lex));

    if (status == LITERAL_OK && lex->tok_kind == ZO_TOKEN_STRING &&
        !utf8_check(reinterpret_cast<const byte *>(lex->vstr.buf), lex->vstr.len)) {
        status = LITERAL_BAD_BYTE;
    }
    switch (status) {
        case LITERAL_OK:
            break;
        case LITERAL_UNCLOSED:
            lex->tok_kind = ZO_TOKEN_LONELY_STRING_OPEN;
            break;
        case LITERAL_BAD_FIELD:
            lex->tok_kind = ZO_TOKEN_MALFORMED_FSTRING;
            break;
        case LITERAL_BAD_CONTENT:
        case LITERAL_BAD_BYTE:
            lex->tok_kind = ZO_TOKEN_INVALID;
            break;
    }
    if (status != LITERAL_OK) {
        lex->fstring_args.len = args_base; // nothing of a broken token is replayed
        return;
    }
    if (lex->fstring_args.len > args_base) {
        start_replay(lex);
    }
}

// ---- Names, numbers, operators ----

// Compares a keyword with the name in vstr, as strcmp would.
// One pass, no library calls: every name of the source comes through here.
static int compare_keyword(const char *kw, const vstr_t *name) {
    const byte *a = reinterpret_cast<const byte *>(kw);
    const byte *b = reinterpret_cast<const byte *>(name->buf);
    for (size_t i = 0;; ++i) {
        if (a[i] == 0) {
            return i < name->len ? -1 : 0;
        }
        if (i == name->len) {
            return 1;
        }
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
}

static void lex_name(zo_lexer_t *lex) {
    do {
        vstr_add_byte(&lex->vstr, static_cast<byte>(lex->chr0));
        next_char(lex);
    } while (is_name_char(lex->chr0));

    if (!utf8_check(reinterpret_cast<const byte *>(lex->vstr.buf), lex->vstr.len)) {
        lex->tok_kind = ZO_TOKEN_INVALID;
        return;
    }
    lex->tok_kind = ZO_TOKEN_NAME;
    for (size_t i = 0; i < ZO_ARRAY_SIZE(tok_kw); ++i) {
        int c = compare_keyword(tok_kw[i], &lex->vstr);
        if (c == 0) {
            lex->tok_kind = static_cast<zo_token_kind_t>(ZO_TOKEN_KW_FALSE + i);
            if (lex->tok_kind == ZO_TOKEN_KW___DEBUG__) {
                lex->tok_kind = ZO_STATE_VM(zo_optimise_value) == 0 ? ZO_TOKEN_KW_TRUE : ZO_TOKEN_KW_FALSE;
            }
            break;
        }
        if (c > 0) {
            break;
        }
    }
}

// The text only: checking it is left to number parsing in the parser.
static void lex_number(zo_lexer_t *lex) {
    lex->tok_kind = lex->chr0 == '.' ? ZO_TOKEN_FLOAT_OR_IMAG : ZO_TOKEN_INTEGER;
    // 0b, 0o, 0x: an integer whose e and E are digits
    bool forced_int = lex->chr0 == '0' && strchr("bBoOxX", static_cast<int>(lex->chr1)) != nullptr && lex->chr1 != 0;
    vstr_add_byte(&lex->vstr, static_cast<byte>(lex->chr0));
    next_char(lex);
    for (;;) {
        unichar c = lex->chr0;
        if (!forced_int && (c == 'e' || c == 'E')) {
            lex->tok_kind = ZO_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            if (lex->chr0 == '+' || lex->chr0 == '-') {
                vstr_add_byte(&lex->vstr, static_cast<byte>(lex->chr0));
                next_char(lex);
            }
        } else if (is_ascii_letter(c) || is_ascii_digit(c) || c == '.') {
            if (!forced_int && (c == '.' || c == 'j' || c == 'J')) {
                lex->tok_kind = ZO_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, static_cast<byte>(c));
            next_char(lex);
        } else if (c == '_') {
            next_char(lex);
        } else {
            break;
        }
    }
}

static void lex_operator(zo_lexer_t *lex) {
    unichar c = lex->chr0;
    if (c == '!') {
        next_char(lex);
        if (lex->chr0 == '=') {
            next_char(lex);
            lex->tok_kind = ZO_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = ZO_TOKEN_INVALID;
        }
        return;
    }
    if (c == '.') {
        next_char(lex);
        if (lex->chr0 == '.' && lex->chr1 == '.') {
            next_char(lex);
            next_char(lex);
            lex->tok_kind = ZO_TOKEN_ELLIPSIS;
        } else {
            lex->tok_kind = ZO_TOKEN_DEL_PERIOD;
        }
        return;
    }

    // Find the operator's first character; pair markers are never operator characters.
    const char *t = tok_enc;
    size_t idx = 0;
    while (*t != '\0' && static_cast<unichar>(static_cast<byte>(*t)) != c) {
        t += (*t == 'e' || *t == 'c') ? 2 : 1;
        ++idx;
    }
    if (*t == '\0' || c == 'e' || c == 'c') {
        next_char(lex); // a character that no token allows
        lex->tok_kind = ZO_TOKEN_INVALID;
        return;
    }
    next_char(lex);
    ++t;
    size_t kind_idx = idx++;
    while (*t == 'e' || *t == 'c') {
        bool matched = lex->chr0 == static_cast<byte>(t[1]);
        if (matched) {
            next_char(lex);
            kind_idx = idx;
        }
        if (matched == (*t == 'e')) {
            break; // "e" stops on a match, "c" stops without one
        }
        t += 2;
        ++idx;
    }
    lex->tok_kind = static_cast<zo_token_kind_t>(tok_enc_kind[kind_idx]);
    if (lex->tok_kind == ZO_TOKEN_DEL_PAREN_OPEN || lex->tok_kind == ZO_TOKEN_DEL_BRACKET_OPEN ||
        lex->tok_kind == ZO_TOKEN_DEL_BRACE_OPEN) {
        ++lex->nested_bracket_level;
    } else if (lex->tok_kind == ZO_TOKEN_DEL_PAREN_CLOSE || lex->tok_kind == ZO_TOKEN_DEL_BRACKET_CLOSE ||
               lex->tok_kind == ZO_TOKEN_DEL_BRACE_CLOSE) {
        --lex->nested_bracket_level;
    }
}

// ---- Indentation ----

static void indent_push(zo_lexer_t *lex, size_t n) {
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        size_t alloc = zo_size_add(lex->alloc_indent_level, ZO_LEXER_INDENT_LEVELS_GROW);
        lex->indent_level = m_renew<uint16_t>(lex->indent_level, alloc);
        lex->alloc_indent_level = alloc;
    }
    lex->indent_level[lex->num_indent_level++] = static_cast<uint16_t>(n);
}

static size_t indent_top(const zo_lexer_t *lex) { return lex->indent_level[lex->num_indent_level - 1]; }

// chr0 is the first character of a logical line after the NEWLINE token.
static void lex_newline(zo_lexer_t *lex) {
    skip_whitespace(lex, false); // blank lines and comment lines vanish
    lex->tok_kind = ZO_TOKEN_NEWLINE;
    size_t n = lex->column - 1;
    if (n > ZO_LEXER_INDENT_MAX) {
        lex->tok_kind = ZO_TOKEN_INVALID; // deeper than the stack can record
        return;
    }
    size_t top = indent_top(lex);
    if (n > top) {
        indent_push(lex, n);
        ++lex->emit_dent;
    } else if (n < top) {
        while (n < indent_top(lex)) {
            --lex->num_indent_level; // level 0 is never popped: n >= 0
            --lex->emit_dent;
        }
        if (n != indent_top(lex)) {
            lex->tok_kind = ZO_TOKEN_DEDENT_MISMATCH;
        }
    }
}

// ---- Public interface ----

void zo_lexer_to_next(zo_lexer_t *lex) {
    vstr_reset(&lex->vstr);
    bool had_newline = skip_whitespace(lex, true);
    if (!had_newline && is_replaying(lex) && lex->chr0 == 0) {
        end_replay(lex);
        had_newline = skip_whitespace(lex, true);
    }

    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    if (lex->emit_dent < 0) {
        lex->tok_kind = ZO_TOKEN_DEDENT;
        ++lex->emit_dent;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = ZO_TOKEN_INDENT;
        --lex->emit_dent;
    } else if (had_newline) {
        lex_newline(lex);
    } else if (lex->chr0 == ZO_LEXER_EOF) {
        lex->tok_kind = ZO_TOKEN_END;
    } else if (is_string_start(lex)) {
        lex_strings(lex);
    } else if (is_name_start(lex->chr0)) {
        lex_name(lex);
    } else if (is_ascii_digit(lex->chr0) || (lex->chr0 == '.' && is_ascii_digit(lex->chr1))) {
        lex_number(lex);
    } else {
        lex_operator(lex);
    }
}

zo_lexer_t *zo_lexer_new(qstr source_name, zo_reader_t reader) {
    zo_lexer_t *lex = m_new_maybe<zo_lexer_t>(1);
    if (lex == nullptr) {
        reader.close(reader.data); // the lexer owns the reader, even when it cannot be made
        m_malloc_fail(sizeof(zo_lexer_t));
    }
    lex->source_name = source_name;
    lex->reader = reader;

    // Anything below may raise (memory, the reader, a \N escape): free what was made.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        zo_lexer_free(lex);
        nlr_jump(nlr.ret_val);
    }
    lex->line = 1;
    lex->column = static_cast<size_t>(-2); // three reads bring it to 1
    lex->alloc_indent_level = ZO_LEXER_INDENT_LEVELS_INIT;
    lex->indent_level = m_new<uint16_t>(ZO_LEXER_INDENT_LEVELS_INIT);
    lex->num_indent_level = 1;
    lex->indent_level[0] = 0;
    vstr_init(&lex->vstr, ZO_LEXER_VSTR_INIT);
    vstr_init(&lex->fstring_args, 0);

    next_char(lex);
    next_char(lex);
    next_char(lex);
    zo_lexer_to_next(lex);
    // A first line that is indented fails as "unexpected indent".
    if (lex->tok_column != 1 && lex->tok_kind != ZO_TOKEN_NEWLINE) {
        lex->tok_kind = ZO_TOKEN_INDENT;
    }
    nlr_pop();
    return lex;
}

zo_lexer_t *zo_lexer_new_from_str_len(qstr source_name, const char *str, size_t len, size_t free_len) {
    zo_reader_t reader;
    zo_reader_new_mem(&reader, reinterpret_cast<const byte *>(str), len, free_len);
    return zo_lexer_new(source_name, reader);
}

zo_lexer_t *zo_lexer_new_from_file(qstr filename) {
    zo_reader_t reader;
    zo_reader_new_file(&reader, filename);
    return zo_lexer_new(filename, reader);
}

void zo_lexer_free(zo_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    lex->reader.close(lex->reader.data);
    // A lexer whose making failed half way has null buffers: nothing to free there.
    if (lex->vstr.buf != nullptr) {
        vstr_clear(&lex->vstr);
    }
    if (lex->fstring_args.buf != nullptr) {
        vstr_clear(&lex->fstring_args);
    }
    if (lex->indent_level != nullptr) {
        m_del(lex->indent_level);
    }
    m_del(lex);
}

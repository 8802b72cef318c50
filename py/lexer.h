// Lexer: turns source bytes into Python tokens, one at a time, on demand of the parser.
//
// The lexer looks three characters ahead (chr0 is the current one) and never holds more
// of the source than that, so a file is read straight from its reader. It tracks the
// indentation stack and emits INDENT and DEDENT tokens, joins adjacent string literals in
// its one text buffer, and rewrites an f-string as a plain string followed by the tokens
// of a call of its format method: f'a{x!r:>4}b' is lexed as 'a{!r:>4}b'.format((x),).
// The expressions of the fields are collected while the literal is read and replayed as
// if they were source text, with the position frozen at the end of the literal.
//
// Bad input never raises: it ends in an error token (INVALID, DEDENT_MISMATCH,
// LONELY_STRING_OPEN, MALFORMED_FSTRING) that the parser turns into the SyntaxError or
// IndentationError. Only memory exhaustion, a failing reader and the unsupported \N{...}
// escape raise.
#pragma once

#include "py/obj.h"
#include "py/reader.h"

// Token kinds. The numbering is shared with the parser's grammar tables; the operator
// groups are in the order of the runtime's binary-operation codes, so the compiler maps a
// token to an operation by an offset.
enum zo_token_kind_t : uint8_t {
    ZO_TOKEN_END,
    ZO_TOKEN_INVALID,
    ZO_TOKEN_DEDENT_MISMATCH,
    ZO_TOKEN_LONELY_STRING_OPEN,
    ZO_TOKEN_MALFORMED_FSTRING,

    ZO_TOKEN_NEWLINE,
    ZO_TOKEN_INDENT,
    ZO_TOKEN_DEDENT,

    ZO_TOKEN_NAME,
    ZO_TOKEN_INTEGER,
    ZO_TOKEN_FLOAT_OR_IMAG,
    ZO_TOKEN_STRING,
    ZO_TOKEN_BYTES,

    ZO_TOKEN_ELLIPSIS,

    ZO_TOKEN_KW_FALSE,
    ZO_TOKEN_KW_NONE,
    ZO_TOKEN_KW_TRUE,
    ZO_TOKEN_KW___DEBUG__,
    ZO_TOKEN_KW_AND,
    ZO_TOKEN_KW_AS,
    ZO_TOKEN_KW_ASSERT,
    ZO_TOKEN_KW_ASYNC,
    ZO_TOKEN_KW_AWAIT,
    ZO_TOKEN_KW_BREAK,
    ZO_TOKEN_KW_CLASS,
    ZO_TOKEN_KW_CONTINUE,
    ZO_TOKEN_KW_DEF,
    ZO_TOKEN_KW_DEL,
    ZO_TOKEN_KW_ELIF,
    ZO_TOKEN_KW_ELSE,
    ZO_TOKEN_KW_EXCEPT,
    ZO_TOKEN_KW_FINALLY,
    ZO_TOKEN_KW_FOR,
    ZO_TOKEN_KW_FROM,
    ZO_TOKEN_KW_GLOBAL,
    ZO_TOKEN_KW_IF,
    ZO_TOKEN_KW_IMPORT,
    ZO_TOKEN_KW_IN,
    ZO_TOKEN_KW_IS,
    ZO_TOKEN_KW_LAMBDA,
    ZO_TOKEN_KW_NONLOCAL,
    ZO_TOKEN_KW_NOT,
    ZO_TOKEN_KW_OR,
    ZO_TOKEN_KW_PASS,
    ZO_TOKEN_KW_RAISE,
    ZO_TOKEN_KW_RETURN,
    ZO_TOKEN_KW_TRY,
    ZO_TOKEN_KW_WHILE,
    ZO_TOKEN_KW_WITH,
    ZO_TOKEN_KW_YIELD,

    ZO_TOKEN_OP_ASSIGN, // :=
    ZO_TOKEN_OP_TILDE,

    // in the order of ZO_BINARY_OP_LESS ... ZO_BINARY_OP_NOT_EQUAL
    ZO_TOKEN_OP_LESS,
    ZO_TOKEN_OP_MORE,
    ZO_TOKEN_OP_DBL_EQUAL,
    ZO_TOKEN_OP_LESS_EQUAL,
    ZO_TOKEN_OP_MORE_EQUAL,
    ZO_TOKEN_OP_NOT_EQUAL,

    // in the order of ZO_BINARY_OP_OR ... ZO_BINARY_OP_POWER
    ZO_TOKEN_OP_PIPE,
    ZO_TOKEN_OP_CARET,
    ZO_TOKEN_OP_AMPERSAND,
    ZO_TOKEN_OP_DBL_LESS,
    ZO_TOKEN_OP_DBL_MORE,
    ZO_TOKEN_OP_PLUS,
    ZO_TOKEN_OP_MINUS,
    ZO_TOKEN_OP_STAR,
    ZO_TOKEN_OP_AT,
    ZO_TOKEN_OP_DBL_SLASH,
    ZO_TOKEN_OP_SLASH,
    ZO_TOKEN_OP_PERCENT,
    ZO_TOKEN_OP_DBL_STAR,

    // in the order of ZO_BINARY_OP_INPLACE_OR ... ZO_BINARY_OP_INPLACE_POWER
    ZO_TOKEN_DEL_PIPE_EQUAL,
    ZO_TOKEN_DEL_CARET_EQUAL,
    ZO_TOKEN_DEL_AMPERSAND_EQUAL,
    ZO_TOKEN_DEL_DBL_LESS_EQUAL,
    ZO_TOKEN_DEL_DBL_MORE_EQUAL,
    ZO_TOKEN_DEL_PLUS_EQUAL,
    ZO_TOKEN_DEL_MINUS_EQUAL,
    ZO_TOKEN_DEL_STAR_EQUAL,
    ZO_TOKEN_DEL_AT_EQUAL,
    ZO_TOKEN_DEL_DBL_SLASH_EQUAL,
    ZO_TOKEN_DEL_SLASH_EQUAL,
    ZO_TOKEN_DEL_PERCENT_EQUAL,
    ZO_TOKEN_DEL_DBL_STAR_EQUAL,

    ZO_TOKEN_DEL_PAREN_OPEN,
    ZO_TOKEN_DEL_PAREN_CLOSE,
    ZO_TOKEN_DEL_BRACKET_OPEN,
    ZO_TOKEN_DEL_BRACKET_CLOSE,
    ZO_TOKEN_DEL_BRACE_OPEN,
    ZO_TOKEN_DEL_BRACE_CLOSE,

    ZO_TOKEN_DEL_COMMA,
    ZO_TOKEN_DEL_COLON,
    ZO_TOKEN_DEL_PERIOD,
    ZO_TOKEN_DEL_SEMICOLON,
    ZO_TOKEN_DEL_EQUAL,
    ZO_TOKEN_DEL_MINUS_MORE,

    ZO_TOKEN_NUMBER_OF,
};

// The parser's tables and compiled files depend on these numbers.
static_assert(ZO_TOKEN_ELLIPSIS == 13);
static_assert(ZO_TOKEN_KW_FALSE == 14 && ZO_TOKEN_KW_YIELD == 49);
static_assert(ZO_TOKEN_OP_ASSIGN == 50 && ZO_TOKEN_OP_LESS == 52 && ZO_TOKEN_OP_PIPE == 58);
static_assert(ZO_TOKEN_DEL_PIPE_EQUAL == 71 && ZO_TOKEN_DEL_PAREN_OPEN == 84);
static_assert(ZO_TOKEN_DEL_COMMA == 90 && ZO_TOKEN_DEL_MINUS_MORE == 95 && ZO_TOKEN_NUMBER_OF == 96);

// The state of one lexer, on the collected heap. Positions count from 1.
struct zo_lexer_t {
    qstr source_name; // for error messages
    zo_reader_t reader;

    unichar chr0, chr1, chr2;                   // current character and two of look-ahead
    unichar chr0_saved, chr1_saved, chr2_saved; // set aside while f-string arguments replay

    size_t line, column; // position of chr0 (frozen while f-string arguments replay)

    zo_int_t emit_dent;            // INDENT (> 0) or DEDENT (< 0) tokens still to emit
    zo_int_t nested_bracket_level; // open ( [ {: newlines inside do not end the line

    size_t alloc_indent_level;
    size_t num_indent_level;
    uint16_t *indent_level; // the indentation stack: column counts, innermost last

    size_t tok_line, tok_column; // position of the current token
    zo_token_kind_t tok_kind;
    vstr_t vstr; // text of the current token: name, number text, decoded literal

    // Argument text of f-strings: collected while the literal is read, then replayed from
    // index fstring_args_idx (non-zero while replaying) up to fstring_args_end. The
    // arguments of an f-string met during the replay are collected beyond the end and
    // spliced in at the read position.
    vstr_t fstring_args;
    size_t fstring_args_idx;
    size_t fstring_args_end;
};

// Takes ownership of the reader; the lexer is positioned on its first token.
zo_lexer_t *zo_lexer_new(qstr source_name, zo_reader_t reader);
// A lexer over len bytes at str; free_len as for zo_reader_new_mem.
zo_lexer_t *zo_lexer_new_from_str_len(qstr source_name, const char *str, size_t len, size_t free_len);
// A lexer over the named file, which is also the source name.
zo_lexer_t *zo_lexer_new_from_file(qstr filename);
// Closes the reader and frees everything; a null lexer is ignored.
void zo_lexer_free(zo_lexer_t *lex);
// Advances to the next token: tok_kind, tok_line, tok_column and vstr describe it.
void zo_lexer_to_next(zo_lexer_t *lex);

// Line editor: reads one line for the interactive prompt, with editing, history and completion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"

// What readline and readline_process_char return.
enum : int {
    READLINE_NEED_MORE = -1, // readline_process_char only: the line is not finished
    READLINE_ENTER = 0,      // the line is complete, without its line end
    READLINE_CTRL_A = 1,     // the control keys below only when nothing was typed in this call
    READLINE_CTRL_B = 2,
    READLINE_CTRL_C = 3, // at any time
    READLINE_CTRL_D = 4,
    READLINE_CTRL_E = 5,
};

// Escape parser states.
enum : int {
    ESEQ_NONE = 0,
    ESEQ_ESC = 1,
    ESEQ_ESC_BRACKET = 2,
    ESEQ_ESC_BRACKET_DIGIT = 3,
    ESEQ_ESC_O = 4,
};

// Bits of auto_indent_state.
enum : uint8_t {
    INDENT_AUTO_ON = 0x01,       // automatic indentation active for this statement
    INDENT_JUST_INSERTED = 0x02, // the editor has just inserted indentation
};

// The editor state, re-initialised by every call; only auto_indent_state carries across the
// lines of one statement.
struct readline_t {
    vstr_t *line;
    size_t orig_line_len; // editing never goes left of this
    int escape_seq;
    int hist_cur; // history entry shown, -1 for none
    size_t cursor_pos; // byte offset in line
    uint8_t utf8_cont_chars; // continuation bytes received for the character being typed
    char escape_seq_buf[1];
    uint8_t auto_indent_state;
    const char *prompt;
    bool utf8_partial; // a lead byte waits at cursor_pos for its continuation bytes
};

// Reads one line, appending it to line (whose earlier contents stay untouched).
int readline(vstr_t *line, const char *prompt);
void readline_init(vstr_t *line, const char *prompt);
int readline_process_char(int c);
// Stores text (NUL-terminated) as the newest history entry.
void readline_push_history(const char *text);
// Clears the history (every VM start).
void readline_init0();

// Line editor: keys, escape sequences, redrawing on a VT100 terminal, history and auto-indent.
//
// The editor keeps the screen in step with the buffer by counting columns in characters: a
// UTF-8 continuation byte takes no column. Every edit is drawn as "move back, rewrite the tail
// from the cursor, move back to the cursor", so nothing but the cursor's column needs tracking.

#include "shared/readline/readline.h"

#include <cstring>

#include "py/repl.h"
#include "py/zoprint.h"
#include "py/zostate.h"
#include "supervisor/shared/serial.h"

// Up to this many columns a run of backspaces is shorter than the escape sequence.
static constexpr size_t CURSOR_BACKSPACE_MAX = 4;
// One level of indentation.
static constexpr char INDENT[] = "    ";
static constexpr size_t INDENT_LEN = sizeof(INDENT) - 1;
// Typed after an automatic indentation, a space removes all of it but one space.
static constexpr size_t INDENT_SPACE_CUT = INDENT_LEN - 1;

static constexpr int CHAR_CTRL_A = 0x01;
static constexpr int CHAR_CTRL_B = 0x02;
static constexpr int CHAR_CTRL_C = 0x03;
static constexpr int CHAR_CTRL_D = 0x04;
static constexpr int CHAR_CTRL_E = 0x05;
static constexpr int CHAR_BS = 0x08;
static constexpr int CHAR_TAB = 0x09;
static constexpr int CHAR_CTRL_K = 0x0b;
static constexpr int CHAR_CTRL_L = 0x0c;
static constexpr int CHAR_CR = 0x0d;
static constexpr int CHAR_CTRL_U = 0x15;
static constexpr int CHAR_CTRL_W = 0x17;
static constexpr int CHAR_ESC = 0x1b;
static constexpr int CHAR_DEL = 0x7f;

static readline_t rl;

// ---- Terminal output ----

static void out_strn(const char *s, size_t len) {
    if (len > 0) {
        zo_hal_stdout_tx_strn(s, len);
    }
}

static void out_str(const char *s) { out_strn(s, strlen(s)); }

static void move_cursor_back(size_t n) {
    if (n == 0) {
        return;
    }
    if (n <= CURSOR_BACKSPACE_MAX) {
        out_strn("\b\b\b\b", n);
        return;
    }
    // ESC "[" digits "D": a size_t has at most 20 decimal digits.
    char seq[2 + 20 + 1];
    char *p = seq + sizeof(seq);
    *--p = 'D';
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    *--p = '[';
    *--p = '\x1b';
    out_strn(p, static_cast<size_t>(seq + sizeof(seq) - p));
}

static void erase_line_from_cursor() { out_str("\x1b[K"); }

// ---- Buffer helpers ----

static bool is_cont_byte(byte b) { return (b & 0xc0) == 0x80; }

// Characters (columns) in line[start, end).
static size_t char_count(size_t start, size_t end) {
    size_t n = 0;
    for (size_t i = start; i < end; i++) {
        n += !is_cont_byte(static_cast<byte>(rl.line->buf[i]));
    }
    return n;
}

// Continuation bytes a lead byte announces.
static size_t utf8_needed(byte lead) {
    if (lead >= 0xc0 && lead <= 0xdf) {
        return 1;
    }
    if (lead >= 0xe0 && lead <= 0xef) {
        return 2;
    }
    if (lead >= 0xf0 && lead <= 0xf7) {
        return 3;
    }
    return 0;
}

static void insert_bytes(size_t pos, const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) {
        vstr_ins_byte(rl.line, pos + i, static_cast<byte>(s[i]));
    }
}

// Rewrites the tail from the cursor, then leaves the cursor step_forward bytes further on.
// shrunk: the line now shows fewer characters than before, so the old tail must be erased.
static void redraw_from_cursor(bool shrunk, size_t step_forward) {
    if (shrunk) {
        erase_line_from_cursor();
    }
    size_t len = rl.line->len;
    out_strn(rl.line->buf + rl.cursor_pos, len - rl.cursor_pos);
    move_cursor_back(char_count(rl.cursor_pos + step_forward, len));
    rl.cursor_pos += step_forward;
}

// Moves the cursor to byte offset pos, left of it.
static void step_back_to(size_t pos) {
    move_cursor_back(char_count(pos, rl.cursor_pos));
    rl.cursor_pos = pos;
}

// Writes the bytes up to pos over what the screen shows, right of the cursor.
static void step_forward_to(size_t pos) {
    out_strn(rl.line->buf + rl.cursor_pos, pos - rl.cursor_pos);
    rl.cursor_pos = pos;
}

// Drops the lead and continuation bytes of a character still being typed: a byte that cannot
// continue it has arrived, so the character will never be complete.
static void drop_partial_char() {
    if (!rl.utf8_partial) {
        return;
    }
    vstr_cut_out_bytes(rl.line, rl.cursor_pos, 1 + rl.utf8_cont_chars);
    rl.utf8_partial = false;
    rl.utf8_cont_chars = 0;
}

// Removes line[start, end) with the cursor at end and redraws.
static void delete_before_cursor(size_t start) {
    size_t end = rl.cursor_pos;
    step_back_to(start);
    vstr_cut_out_bytes(rl.line, start, end - start);
    redraw_from_cursor(true, 0);
}

// ---- Keys ----

static void key_home() { step_back_to(rl.orig_line_len); }

static void key_end() { step_forward_to(rl.line->len); }

static void key_backspace() {
    if (rl.cursor_pos <= rl.orig_line_len) {
        return;
    }
    // Inside leading indentation a backspace removes a whole level.
    size_t spaces = 0;
    bool only_spaces = true;
    for (size_t i = rl.orig_line_len; i < rl.cursor_pos; i++) {
        if (rl.line->buf[i] != ' ') {
            only_spaces = false;
            break;
        }
        spaces++;
    }
    size_t n = only_spaces && spaces >= INDENT_LEN ? INDENT_LEN : 1;
    size_t start = rl.cursor_pos - n;
    while (start > rl.orig_line_len && is_cont_byte(static_cast<byte>(rl.line->buf[start]))) {
        start--;
    }
    size_t end = rl.cursor_pos;
    move_cursor_back(n);
    vstr_cut_out_bytes(rl.line, start, end - start);
    rl.cursor_pos = start;
    redraw_from_cursor(true, 0);
}

static void key_delete() {
    size_t len = rl.line->len;
    if (rl.cursor_pos >= len) {
        return;
    }
    size_t end = rl.cursor_pos + 1;
    while (end < len && is_cont_byte(static_cast<byte>(rl.line->buf[end]))) {
        end++;
    }
    vstr_cut_out_bytes(rl.line, rl.cursor_pos, end - rl.cursor_pos);
    redraw_from_cursor(true, 0);
}

static void key_kill_to_end() {
    if (rl.cursor_pos >= rl.line->len) {
        return;
    }
    rl.line->len = rl.cursor_pos;
    erase_line_from_cursor();
}

static void key_kill_word() {
    size_t start = rl.cursor_pos;
    while (start > rl.orig_line_len && rl.line->buf[start - 1] == ' ') {
        start--;
    }
    while (start > rl.orig_line_len && rl.line->buf[start - 1] != ' ') {
        start--;
    }
    if (start < rl.cursor_pos) {
        delete_before_cursor(start);
    }
}

// Shows history entry hist_cur (or nothing for -1) as the typed text.
static void show_history() {
    size_t old_chars = char_count(rl.orig_line_len, rl.line->len);
    step_back_to(rl.orig_line_len);
    rl.line->len = rl.orig_line_len;
    size_t n = 0;
    if (rl.hist_cur >= 0) {
        const char *entry = static_cast<const char *>(ZO_STATE_VM(readline_hist)[rl.hist_cur]);
        n = strlen(entry);
        vstr_add_strn(rl.line, entry, n);
    }
    redraw_from_cursor(char_count(rl.orig_line_len, rl.line->len) < old_chars, n);
}

static void key_up() {
    if (rl.hist_cur >= ZO_READLINE_HIST_SIZE - 1 || ZO_STATE_VM(readline_hist)[rl.hist_cur + 1] == nullptr) {
        return;
    }
    rl.hist_cur++;
    show_history();
}

static void key_down() {
    if (rl.hist_cur < 0) {
        return;
    }
    rl.hist_cur--;
    show_history();
}

// Redraws the prompt and the line after something else was printed over them.
static void redraw_line() {
    out_str(rl.prompt);
    out_strn(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
    redraw_from_cursor(false, 0);
}

static void key_tab() {
    if (rl.auto_indent_state & INDENT_JUST_INSERTED) {
        rl.auto_indent_state = 0;
        return;
    }
    // With no byte before the cursor (the very start of the buffer) the cursor is at the
    // start of a line, where a Tab indents.
    bool complete = rl.line->len == 0 ||
                    (rl.cursor_pos > 0 && !unichar_isspace(static_cast<byte>(rl.line->buf[rl.cursor_pos - 1])));
    if (!complete) {
        insert_bytes(rl.cursor_pos, INDENT, INDENT_LEN);
        redraw_from_cursor(false, INDENT_LEN);
        return;
    }
    const char *completion = nullptr;
    size_t n = zo_repl_autocomplete(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len, &zo_plat_print,
                                    &completion);
    if (n == 0) {
        return;
    }
    if (n == ZO_REPL_AUTOCOMPLETE_LISTED) {
        redraw_line();
        return;
    }
    insert_bytes(rl.cursor_pos, completion, n);
    redraw_from_cursor(false, n);
}

static void key_insert(byte c) {
    if (is_cont_byte(c)) {
        if (!rl.utf8_partial) {
            return; // a continuation byte without a lead byte: not a character
        }
        rl.utf8_cont_chars++;
    } else {
        drop_partial_char();
        rl.utf8_cont_chars = 0;
    }
    vstr_ins_byte(rl.line, rl.cursor_pos + rl.utf8_cont_chars, c);
    size_t needed = utf8_needed(static_cast<byte>(rl.line->buf[rl.cursor_pos]));
    if (rl.utf8_cont_chars < needed) {
        rl.utf8_partial = true; // nothing drawn: the cursor stays before the partial character
        return;
    }
    rl.utf8_partial = false;
    size_t char_len = 1 + rl.utf8_cont_chars;
    rl.utf8_cont_chars = 0;
    redraw_from_cursor(false, char_len);
}

// The byte after ESC "[" (or after ESC "[" digit, when it is "~").
static void escape_bracket(int c) {
    switch (c) {
        case 'A':
            key_up();
            break;
        case 'B':
            key_down();
            break;
        case 'C':
            if (rl.cursor_pos < rl.line->len) {
                step_forward_to(rl.cursor_pos + 1);
            }
            break;
        case 'D':
            if (rl.cursor_pos > rl.orig_line_len) {
                step_back_to(rl.cursor_pos - 1);
            }
            break;
        case 'H':
            key_home();
            break;
        case 'F':
            key_end();
            break;
        default:
            break;
    }
}

static void escape_digit_tilde() {
    switch (rl.escape_seq_buf[0]) {
        case '1':
        case '7':
            key_home();
            break;
        case '4':
        case '8':
            key_end();
            break;
        case '3':
            key_delete();
            break;
        default:
            break;
    }
}

// One byte while an escape sequence is open.
static void process_escape(int c) {
    switch (rl.escape_seq) {
        case ESEQ_ESC:
            rl.escape_seq = c == '[' ? ESEQ_ESC_BRACKET : c == 'O' ? ESEQ_ESC_O : ESEQ_NONE;
            return;
        case ESEQ_ESC_BRACKET:
            if (c >= '0' && c <= '9') {
                rl.escape_seq_buf[0] = static_cast<char>(c);
                rl.escape_seq = ESEQ_ESC_BRACKET_DIGIT;
                return;
            }
            escape_bracket(c);
            break;
        case ESEQ_ESC_BRACKET_DIGIT:
            if (c == '~') {
                escape_digit_tilde();
            }
            break;
        case ESEQ_ESC_O:
            if (c == 'H') {
                key_home();
            } else if (c == 'F') {
                key_end();
            }
            break;
        default:
            break;
    }
    rl.escape_seq = ESEQ_NONE;
}

// Indents a continuation line as the line before it asks.
static void readline_auto_indent() {
    if (!(rl.auto_indent_state & INDENT_AUTO_ON)) {
        return;
    }
    const char *buf = rl.line->buf;
    size_t len = rl.line->len;
    if (len <= 1 || buf[len - 1] != '\n') {
        return;
    }
    size_t prev_end = len - 1;
    size_t prev_start = prev_end;
    while (prev_start > 0 && buf[prev_start - 1] != '\n') {
        prev_start--;
    }
    size_t spaces = 0;
    while (prev_start + spaces < prev_end && buf[prev_start + spaces] == ' ') {
        spaces++;
    }
    if (prev_start + spaces == prev_end && prev_start > 0) {
        // The previous line is blank; a blank line before it as well ends the indentation.
        size_t before_end = prev_start - 1;
        size_t i = before_end;
        while (i > 0 && buf[i - 1] == ' ') {
            i--;
        }
        if (i == 0 || buf[i - 1] == '\n') {
            return;
        }
    }
    size_t levels = spaces / INDENT_LEN + (prev_end > prev_start && buf[prev_end - 1] == ':');
    for (size_t i = 0; i < levels; i++) {
        vstr_add_strn(rl.line, INDENT, INDENT_LEN);
        out_strn(INDENT, INDENT_LEN);
        rl.cursor_pos += INDENT_LEN;
        rl.auto_indent_state |= INDENT_JUST_INSERTED;
    }
}

// ---- Functions other files call ----

void readline_init0() {
    for (zo_obj_t &entry : ZO_STATE_VM(readline_hist)) {
        entry = nullptr;
    }
}

void readline_push_history(const char *text) {
    size_t len = strlen(text);
    zo_obj_t *hist = ZO_STATE_VM(readline_hist);
    if (len == 0 || (hist[0] != nullptr && strcmp(static_cast<const char *>(hist[0]), text) == 0)) {
        return;
    }
    char *copy = static_cast<char *>(m_malloc_maybe(zo_size_add(len, 1)));
    if (copy == nullptr) {
        return; // no room: the line is simply not remembered
    }
    memcpy(copy, text, len + 1);
    for (size_t i = ZO_READLINE_HIST_SIZE - 1; i > 0; i--) {
        hist[i] = hist[i - 1];
    }
    hist[0] = copy;
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    rl.orig_line_len = line->len;
    rl.cursor_pos = line->len;
    rl.escape_seq = ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.utf8_cont_chars = 0;
    rl.utf8_partial = false;
    rl.prompt = prompt;
    out_str(prompt);
    if (line->len == 0) {
        rl.auto_indent_state = INDENT_AUTO_ON;
    }
    // Only indentation inserted in this call may be taken back by a space.
    rl.auto_indent_state &= ~INDENT_JUST_INSERTED;
    readline_auto_indent();
}

int readline_process_char(int c) {
    if (rl.escape_seq != ESEQ_NONE) {
        process_escape(c);
        rl.auto_indent_state &= ~INDENT_JUST_INSERTED;
        return READLINE_NEED_MORE;
    }
    bool typed = rl.line->len > rl.orig_line_len;
    if (c >= CHAR_CTRL_A && c <= CHAR_CTRL_E && !typed) {
        return c;
    }
    if (c >= 0x20 && c != CHAR_DEL) {
        if (c == ' ' && (rl.auto_indent_state & INDENT_JUST_INSERTED) &&
            rl.line->len - rl.orig_line_len >= INDENT_SPACE_CUT) {
            rl.auto_indent_state = 0;
            rl.line->len -= INDENT_SPACE_CUT;
            step_back_to(rl.cursor_pos - INDENT_SPACE_CUT);
            return READLINE_NEED_MORE;
        }
        key_insert(static_cast<byte>(c));
        if (!rl.utf8_partial) {
            rl.auto_indent_state &= ~INDENT_JUST_INSERTED;
        }
        return READLINE_NEED_MORE;
    }
    // A control byte ends any character being typed.
    drop_partial_char();
    switch (c) {
        case CHAR_CTRL_A:
            key_home();
            break;
        case CHAR_CTRL_C:
            return READLINE_CTRL_C;
        case CHAR_CTRL_E:
            key_end();
            break;
        case CHAR_BS:
        case CHAR_DEL:
            key_backspace();
            break;
        case CHAR_TAB:
            key_tab();
            break;
        case CHAR_CTRL_K:
            key_kill_to_end();
            break;
        case CHAR_CTRL_L:
            out_str("\x1b[;H\x1b[2J");
            redraw_line();
            break;
        case CHAR_CR: {
            out_str("\r\n");
            vstr_null_terminated_str(rl.line);
            readline_push_history(rl.line->buf + rl.orig_line_len);
            return READLINE_ENTER;
        }
        case CHAR_CTRL_U:
            if (rl.cursor_pos > rl.orig_line_len) {
                delete_before_cursor(rl.orig_line_len);
            }
            break;
        case CHAR_CTRL_W:
            key_kill_word();
            break;
        case CHAR_ESC:
            rl.escape_seq = ESEQ_ESC;
            break;
        default:
            break; // other control bytes (Ctrl-B and Ctrl-D with text typed, LF, ...) do nothing
    }
    rl.auto_indent_state &= ~INDENT_JUST_INSERTED;
    return READLINE_NEED_MORE;
}

int readline(vstr_t *line, const char *prompt) {
    readline_init(line, prompt);
    for (;;) {
        int r = readline_process_char(zo_hal_stdin_rx_chr());
        if (r != READLINE_NEED_MORE) {
            return r;
        }
    }
}

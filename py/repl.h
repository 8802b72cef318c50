// Helpers of the interactive prompt: when a typed line needs more lines, and tab completion.
#pragma once

#include "py/misc.h"
#include "py/zoprint.h"

// True when the prompt must ask for another line before compiling input (the lines typed
// so far, joined by newlines): an open bracket or triple-quoted string, a trailing
// backslash, or a compound statement not yet ended by an empty line.
bool zo_repl_continue_with_input(const char *input);

// What zo_repl_autocomplete returns after printing a list of candidates.
inline constexpr size_t ZO_REPL_AUTOCOMPLETE_LISTED = ~static_cast<size_t>(0);

// Completes the last word of the line str[0..len). Returns the number of characters to
// insert, with *compl_str pointing at them; 0 when there is nothing to complete; or
// ZO_REPL_AUTOCOMPLETE_LISTED when it printed the candidates on print (the caller redraws the
// prompt and the line). Never raises.
size_t zo_repl_autocomplete(const char *str, size_t len, const zo_print_t *print, const char **compl_str);

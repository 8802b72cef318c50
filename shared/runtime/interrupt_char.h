// The interrupt character: the console byte that becomes a KeyboardInterrupt while code runs.
#pragma once

// The byte the console receive path turns into a keyboard-interrupt request, or -1 for none
// (at a prompt Ctrl-C must reach the line editor as an ordinary byte).
extern int zo_interrupt_char;

void zo_hal_set_interrupt_char(int c);
// True when an exception is waiting to be raised at the interpreter's next check.
bool zo_hal_is_interrupted();

// The platform log: printk's diagnostic lines, kept apart from the console.
#pragma once

// Formats like printf and appends to the log. Safe from any thread; a line longer than the
// formatting buffer is cut.
void printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Sends printk to a file (appended to, created if missing); false if it cannot be opened,
// in which case lines keep going to standard error.
[[nodiscard]] bool platform_log_open(const char *path);
void platform_log_close();

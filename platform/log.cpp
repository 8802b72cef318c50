// The platform log on the host: a file in the board's state directory, or standard error.

#include "platform/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Longer lines are cut: the log is for short diagnostics, and formatting must not allocate.
constexpr size_t PRINTK_BUFFER_SIZE = 512;

// -1: standard error.
std::atomic<int> log_fd{-1};

void write_all(int fd, const char *data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0) {
            return; // nowhere to report a failing log
        }
        data += n;
        len -= size_t(n);
    }
}

} // namespace

void printk(const char *fmt, ...) {
    char buf[PRINTK_BUFFER_SIZE];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    if (n < 0) {
        return;
    }
    size_t len = size_t(n) < sizeof(buf) ? size_t(n) : sizeof(buf) - 1;
    int fd = log_fd.load();
    // One write per line: with O_APPEND, lines of different threads never interleave.
    write_all(fd >= 0 ? fd : STDERR_FILENO, buf, len);
}

bool platform_log_open(const char *path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    int old = log_fd.exchange(fd);
    if (old >= 0) {
        close(old);
    }
    return true;
}

void platform_log_close() {
    int old = log_fd.exchange(-1);
    if (old >= 0) {
        close(old);
    }
}

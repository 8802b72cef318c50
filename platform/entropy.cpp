// The secure random source on the host: the kernel's random generator.

#include "platform/entropy.h"

#include <cerrno>
#include <sys/random.h>

int sys_csrand_get(void *dst, size_t len) {
    char *p = static_cast<char *>(dst);
    while (len > 0) {
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -errno;
        }
        p += n;
        len -= size_t(n);
    }
    return 0;
}

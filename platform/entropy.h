// The cryptographically secure random source, as the board's entropy driver offers it.
#pragma once

#include <cstddef>

// Fills len bytes at dst; 0 on success, a negative errno when the source fails.
int sys_csrand_get(void *dst, size_t len);

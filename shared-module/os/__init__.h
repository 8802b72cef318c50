// The os module's operations after argument parsing: absolute paths, the current directory and the path calls forwarded to volumes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// path made absolute against the current directory, with ".." folded (a new heap string).
const char *common_hal_os_path_abspath(const char *path);
void common_hal_os_chdir(const char *path);
zo_obj_t common_hal_os_getcwd();
zo_obj_t common_hal_os_getenv(const char *key, zo_obj_t default_val);
zo_obj_t common_hal_os_listdir(const char *path);
void common_hal_os_mkdir(const char *path);
void common_hal_os_remove(const char *path);
void common_hal_os_rename(const char *old_path, const char *new_path);
void common_hal_os_rmdir(const char *path);
zo_obj_t common_hal_os_stat(const char *path);
zo_obj_t common_hal_os_statvfs(const char *path);
void common_hal_os_utime(const char *path, zo_obj_t times);
void common_hal_os_sync();
// False when the random source fails.
bool common_hal_os_urandom(uint8_t *buffer, size_t length);

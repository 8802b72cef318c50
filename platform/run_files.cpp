// open() for `tessra run`: files of the host directory that stands for "/", as Python file objects.
//
// Paths are confined to the run's root exactly as the importer's are (a path that leaves it
// through ".." or a link does not exist), and nothing is writable unless the run was started
// with --write. The objects behave as the drive's files do: FileIO for binary modes,
// TextIOWrapper for text, the generic stream methods, closed by the collector when dropped.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/run.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/zoprint.h"

namespace {

struct run_file_obj_t {
    zo_obj_base_t base;
    int fd; // -1 once closed
};

// The system's errno for a host one.
int vm_errno_of(int host_errno) {
    switch (host_errno) {
        case ENOENT:
        case ENOTDIR:
        case ELOOP:
            return ZO_ENOENT;
        case EACCES:
        case EPERM:
            return ZO_EACCES;
        case EEXIST:
            return ZO_EEXIST;
        case EISDIR:
            return ZO_EISDIR;
        case ENOSPC:
            return ZO_ENOSPC;
        case EROFS:
            return ZO_EROFS;
        case EINVAL:
            return ZO_EINVAL;
        default:
            return ZO_EIO;
    }
}

run_file_obj_t *as_file(zo_obj_t o) { return ZO_OBJ_TO_PTR<run_file_obj_t>(o); }

zo_uint_t file_read(zo_obj_t self_in, void *buf, zo_uint_t size, int *errcode) {
    run_file_obj_t *self = as_file(self_in);
    if (self->fd < 0) {
        zo_raise_ValueError(ZO_ERROR_TEXT("I/O operation on closed file"));
    }
    for (;;) {
        ssize_t n = read(self->fd, buf, size);
        if (n >= 0) {
            return zo_uint_t(n);
        }
        if (errno != EINTR) {
            *errcode = vm_errno_of(errno);
            return ZO_STREAM_ERROR;
        }
    }
}

zo_uint_t file_write(zo_obj_t self_in, const void *buf, zo_uint_t size, int *errcode) {
    run_file_obj_t *self = as_file(self_in);
    if (self->fd < 0) {
        zo_raise_ValueError(ZO_ERROR_TEXT("I/O operation on closed file"));
    }
    for (;;) {
        ssize_t n = write(self->fd, buf, size);
        if (n >= 0) {
            if (zo_uint_t(n) < size) {
                *errcode = ZO_ENOSPC; // as the drive reports a short write
                return ZO_STREAM_ERROR;
            }
            return zo_uint_t(n);
        }
        if (errno != EINTR) {
            *errcode = errno == EBADF ? ZO_EBADF : vm_errno_of(errno); // EBADF: not opened for writing
            return ZO_STREAM_ERROR;
        }
    }
}

zo_uint_t file_ioctl(zo_obj_t self_in, zo_uint_t request, uintptr_t arg, int *errcode) {
    run_file_obj_t *self = as_file(self_in);
    if (request == ZO_STREAM_CLOSE) {
        if (self->fd >= 0) {
            close(self->fd);
            self->fd = -1;
        }
        return 0; // closing twice succeeds
    }
    if (self->fd < 0) {
        zo_raise_ValueError(ZO_ERROR_TEXT("I/O operation on closed file"));
    }
    if (request == ZO_STREAM_FLUSH) {
        return 0; // every write already went to the host
    }
    if (request == ZO_STREAM_SEEK) {
        zo_stream_seek_t *seek = reinterpret_cast<zo_stream_seek_t *>(arg);
        int whence = seek->whence == 1 ? SEEK_CUR : seek->whence == 2 ? SEEK_END : SEEK_SET;
        if (seek->whence < 0 || seek->whence > 2) {
            seek->offset = 0; // any other whence leaves the position where it is
            whence = SEEK_CUR;
        }
        off_t pos = lseek(self->fd, off_t(seek->offset), whence);
        if (pos < 0 && whence != SEEK_SET) {
            pos = lseek(self->fd, 0, SEEK_SET); // before the start: the start, as on the drive
        }
        if (pos < 0 || pos > off_t(INTPTR_MAX)) {
            *errcode = pos < 0 ? vm_errno_of(errno) : ZO_EINVAL;
            return ZO_STREAM_ERROR;
        }
        seek->offset = zo_off_t(pos);
        return 0;
    }
    *errcode = ZO_EINVAL;
    return ZO_STREAM_ERROR;
}

zo_obj_t file_del(zo_obj_t self_in) {
    int errcode = 0;
    (void)file_ioctl(self_in, ZO_STREAM_CLOSE, 0, &errcode);
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_1(file_del_obj, file_del);

void file_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    zo_printf(print, "<io.%q %p>", zo_obj_get_type_qstr(self_in), self_in);
}

const zo_rom_map_elem_t file_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_read), ZO_ROM_PTR(&zo_stream_read_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_readinto), ZO_ROM_PTR(&zo_stream_readinto_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_readline), ZO_ROM_PTR(&zo_stream_unbuffered_readline_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_readlines), ZO_ROM_PTR(&zo_stream_unbuffered_readlines_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_write), ZO_ROM_PTR(&zo_stream_write_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_flush), ZO_ROM_PTR(&zo_stream_flush_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_close), ZO_ROM_PTR(&zo_stream_close_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_seek), ZO_ROM_PTR(&zo_stream_seek_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_tell), ZO_ROM_PTR(&zo_stream_tell_obj)},
    {ZO_ROM_QSTR(ZO_QSTR___del__), ZO_ROM_PTR(&file_del_obj)},
    {ZO_ROM_QSTR(ZO_QSTR___enter__), ZO_ROM_PTR(&zo_stream___enter___obj)},
    {ZO_ROM_QSTR(ZO_QSTR___exit__), ZO_ROM_PTR(&zo_stream___exit___obj)},
};
ZO_DEFINE_CONST_DICT(file_locals_dict, file_locals_table);

const zo_stream_p_t fileio_stream_p = {ZO_QSTR_stream, file_read, file_write, file_ioctl, 0, 0, 0, 0};
const zo_stream_p_t textio_stream_p = {ZO_QSTR_stream, file_read, file_write, file_ioctl, 1, 0, 0, 0};

ZO_DEFINE_CONST_OBJ_TYPE(run_type_fileio, ZO_QSTR_FileIO, ZO_TYPE_FLAG_ITER_STREAM, print, file_print, iter,
                         zo_stream_unbuffered_iter, protocol, &fileio_stream_p, locals_dict, &file_locals_dict);
ZO_DEFINE_CONST_OBJ_TYPE(run_type_textio, ZO_QSTR_TextIOWrapper, ZO_TYPE_FLAG_ITER_STREAM, print, file_print, iter,
                         zo_stream_unbuffered_iter, protocol, &textio_stream_p, locals_dict, &file_locals_dict);

// The host open() flags of a mode string: exactly one of r w x a, at most one of b t, at
// most one +; anything else is an invalid mode.
int open_flags_of(const char *mode, bool *binary) {
    int access = 0, kind = 0, plus = 0, flags = 0;
    *binary = false;
    for (const char *m = mode; *m != '\0'; ++m) {
        switch (*m) {
            case 'r':
                flags = 0;
                ++access;
                break;
            case 'w':
                flags = O_CREAT | O_TRUNC;
                ++access;
                break;
            case 'x':
                flags = O_CREAT | O_EXCL;
                ++access;
                break;
            case 'a':
                flags = O_CREAT | O_APPEND;
                ++access;
                break;
            case 'b':
                *binary = true;
                ++kind;
                break;
            case 't':
                ++kind;
                break;
            case '+':
                ++plus;
                break;
            default:
                zo_arg_error_invalid(ZO_QSTR_mode);
        }
    }
    if (access != 1 || kind > 1 || plus > 1) {
        zo_arg_error_invalid(ZO_QSTR_mode);
    }
    if (plus) {
        return flags | O_RDWR;
    }
    return flags | (mode[strcspn(mode, "wxa")] != '\0' ? O_WRONLY : O_RDONLY);
}

// The host path for a file that may not exist yet: its directory must lie inside the root
// and its last part must be a plain name.
bool host_path_for_create(const char *vm_path, char *out) {
    char dir[PATH_MAX];
    const char *slash = strrchr(vm_path, '/');
    const char *name = slash == nullptr ? vm_path : slash + 1;
    size_t dir_len = slash == nullptr ? 0 : size_t(slash - vm_path);
    if (dir_len >= sizeof(dir) || name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        return false;
    }
    memcpy(dir, vm_path, dir_len);
    dir[dir_len] = '\0';
    char host_dir[PATH_MAX];
    if (!platform_run_host_path(dir_len == 0 && slash != nullptr ? "/" : dir, host_dir)) {
        return false;
    }
    int n = snprintf(out, PATH_MAX, "%s/%s", host_dir, name);
    return n > 0 && n < PATH_MAX;
}

} // namespace

zo_obj_t platform_run_open(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    static const zo_arg_t allowed[] = {
        {ZO_QSTR_file, ZO_ARG_OBJ | ZO_ARG_REQUIRED, {.u_obj = ZO_OBJ_NULL}},
        {ZO_QSTR_mode, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_QSTR(ZO_QSTR_r)}},
        {ZO_QSTR_buffering, ZO_ARG_INT, {.u_int = -1}},
        {ZO_QSTR_encoding, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed)];
    zo_arg_parse_all(n_args, args, kw_args, ZO_ARRAY_SIZE(allowed), allowed, vals);
    zo_obj_t file = vals[0].u_obj;
    size_t path_len;
    const char *path = zo_obj_str_get_data(file, &path_len);
    if (memchr(path, '\0', path_len) != nullptr) {
        zo_raise_ValueError(ZO_ERROR_TEXT("embedded null character")); // it would cut the path short
    }
    bool binary;
    int flags = open_flags_of(zo_obj_str_get_str(vals[1].u_obj), &binary);
    if ((flags & (O_WRONLY | O_RDWR)) && ZO_STATE_VM(vfs_readonly_root)) {
        zo_raise_OSError_errno_str(ZO_EROFS, file); // before anything is touched
    }
    char host[PATH_MAX];
    bool found = platform_run_host_path(path, host);
    if (!found) {
        if (!(flags & O_CREAT) || !host_path_for_create(path, host)) {
            zo_raise_OSError_errno_str(ZO_ENOENT, file);
        }
    }
    struct stat st;
    if (found && stat(host, &st) == 0 && S_ISDIR(st.st_mode)) {
        zo_raise_OSError_errno_str(ZO_EISDIR, file);
    }
    // The object first, so a failed allocation cannot leak an open descriptor.
    run_file_obj_t *self = zo_obj_malloc_with_finaliser<run_file_obj_t>(binary ? &run_type_fileio : &run_type_textio);
    self->fd = -1;
    // A link created after the check above must not lead out of the root.
    int fd = open(host, flags | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        zo_raise_OSError_errno_str(vm_errno_of(errno), file);
    }
    self->fd = fd;
    return ZO_OBJ_FROM_PTR(self);
}

// Open files of a FAT volume: the mode rules, the stream functions over FIL, and the FileIO and TextIOWrapper types.

#include <cstring>

#include "extmod/vfs_fat.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/zoprint.h"
#include "supervisor/shared/filesystem.h"

namespace {

// Opens a path on a mounted FAT volume and hands back an object whose reads, writes, seeks,
// flushes and closes go through the stream functions to the FAT layer's FIL. Opening turns the
// mode text into FAT flags, checks the right to write, then fills a finalisable record; a plain
// read also tries for a cluster map. The open flag ties the paths together: it is set once f_open
// succeeds and cleared before f_close, so the finaliser closes just what is still open. FAT
// results leave as errno values.
struct fat_file_obj_t {
    zo_obj_base_t base;
    zo_obj_t vfs; // keeps the volume record (which fp points into) alive
    bool open;
    FIL fp;
};

fat_file_obj_t *as_file(zo_obj_t o) { return ZO_OBJ_TO_PTR<fat_file_obj_t>(o); }

// A short count is not an error: with 10 bytes left, a request for 64 returns 10, and at the end
// of the file the result is 0.
zo_uint_t file_read(zo_obj_t self_in, void *buf, zo_uint_t size, int *errcode) {
    fat_file_obj_t *self = as_file(self_in);
    UINT n = 0;
    FRESULT res = f_read(&self->fp, buf, size, &n);
    if (res != FR_OK) {
        *errcode = zo_vfs_fat_errno_of(res);
        return ZO_STREAM_ERROR;
    }
    return n;
}

zo_uint_t file_write(zo_obj_t self_in, const void *buf, zo_uint_t size, int *errcode) {
    fat_file_obj_t *self = as_file(self_in);
    UINT n = 0;
    FRESULT res = f_write(&self->fp, buf, size, &n);
    if (res != FR_OK) {
        *errcode = zo_vfs_fat_errno_of(res);
        return ZO_STREAM_ERROR;
    }
    // f_write reports a full volume as FR_OK with a short count, so the count has to be checked as
    // well. The bytes that fitted are already in the file and the position has moved past them,
    // yet the caller gets only the error.
    if (n != size) {
        *errcode = ZO_ENOSPC; // the volume is full
        return ZO_STREAM_ERROR;
    }
    return n;
}

zo_uint_t file_ioctl(zo_obj_t self_in, zo_uint_t request, uintptr_t arg, int *errcode) {
    fat_file_obj_t *self = as_file(self_in);
    if (request == ZO_STREAM_CLOSE) {
        if (self->open) {
            // Cleared before f_close, so a second close, or the finaliser after an explicit close,
            // returns 0 without touching fp again, even when this f_close fails.
            self->open = false;
            FRESULT res = f_close(&self->fp);
            if (res != FR_OK) {
                *errcode = zo_vfs_fat_errno_of(res);
                return ZO_STREAM_ERROR;
            }
        }
        return 0;
    }
    if (request == ZO_STREAM_SEEK) {
        zo_stream_seek_t *s = reinterpret_cast<zo_stream_seek_t *>(arg);
        FSIZE_t pos = f_tell(&self->fp);
        bool move = true;
        switch (s->whence) {
            case 0:
                pos = FSIZE_t(s->offset < 0 ? 0 : s->offset);
                break;
            case 1:
                // FSIZE_t is unsigned, so going back past the start must be caught before the sum.
                // From position 10, offset -4 wraps in the addition and gives 6, while -20 is held
                // at 0.
                pos = s->offset < 0 && FSIZE_t(-s->offset) > pos ? 0 : pos + FSIZE_t(s->offset);
                break;
            case 2:
                pos = s->offset < 0 && FSIZE_t(-s->offset) > f_size(&self->fp) ? 0 : f_size(&self->fp) + FSIZE_t(s->offset);
                break;
            default:
                move = false; // an unknown whence only reports the position
                break;
        }
        if (move) {
            FRESULT res = f_lseek(&self->fp, pos);
            if (res != FR_OK) {
                *errcode = zo_vfs_fat_errno_of(res);
                return ZO_STREAM_ERROR;
            }
        }
        // The offset field carries the answer back. It is read from the file rather than copied
        // from pos, since f_lseek may stop short of the request, as it does at the end of a
        // read-only file.
        s->offset = zo_off_t(f_tell(&self->fp));
        return 0;
    }
    if (request == ZO_STREAM_FLUSH) {
        // Writes out cached data and the directory entry while the file stays open.
        FRESULT res = f_sync(&self->fp);
        if (res != FR_OK) {
            *errcode = zo_vfs_fat_errno_of(res);
            return ZO_STREAM_ERROR;
        }
        return 0;
    }
    *errcode = ZO_EINVAL;
    return ZO_STREAM_ERROR;
}

void file_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t) {
    zo_printf(print, "<io.%q %p>", zo_obj_get_type(self_in)->name, ZO_OBJ_TO_PTR<void>(self_in));
}

// FAT open flags of a mode string; raises the invalid-argument error for `mode`.
BYTE parse_mode(const char *mode, bool *binary) {
    // Letters may come in any order: "rb+" and "r+b" both give FA_READ | FA_WRITE with binary set.
    // Without b or t the file is text.
    BYTE flags = 0;
    int kinds = 0, bt = 0, plus = 0;
    *binary = false;
    for (const char *p = mode; *p != 0; p++) {
        switch (*p) {
            case 'r': flags |= FA_READ; kinds++; break;
            case 'w': flags |= FA_WRITE | FA_CREATE_ALWAYS; kinds++; break;
            case 'x': flags |= FA_WRITE | FA_CREATE_NEW; kinds++; break;
            case 'a': flags |= FA_WRITE | FA_OPEN_ALWAYS; kinds++; break;
            case '+': flags |= FA_READ | FA_WRITE; plus++; break;
            case 'b': *binary = true; bt++; break;
            case 't': *binary = false; bt++; break;
            default: zo_arg_error_invalid(ZO_QSTR_mode);
        }
    }
    // Exactly one of r, w, x and a is required, so "" and "rw" are refused, as are "rbt" and
    // "r++".
    if (kinds != 1 || bt > 1 || plus > 1) {
        zo_arg_error_invalid(ZO_QSTR_mode);
    }
    return flags;
}

// A read-only file gets a cluster map for fast seeks when the heap has room; without one it
// seeks by walking the chain.
void try_fast_seek(fat_file_obj_t *f) {
    DWORD probe[2] = {2, 0};
    f->fp.cltbl = probe; // a too-small map: the layer reports the words a full one needs
    FRESULT res = f_lseek(&f->fp, CREATE_LINKMAP);
    // The probe lives on this stack frame, so the pointer to it must be gone before any return.
    f->fp.cltbl = nullptr;
    // FR_OK means the two-word probe was already enough; other results besides the expected
    // shortage leave the file without a map.
    if (res != FR_NOT_ENOUGH_CORE && res != FR_OK) {
        return;
    }
    size_t n = probe[0];
    DWORD *map = static_cast<DWORD *>(m_malloc_maybe(zo_size_mul(zo_size_add(n, 1), 8)));
    if (map == nullptr) {
        return;
    }
    // The first word tells the layer the map's capacity in words and must match the allocation.
    // For n = 4 that is 40 bytes and 10 words of four bytes.
    map[0] = DWORD(zo_size_mul(zo_size_add(n, 1), 2));
    f->fp.cltbl = map;
    if (f_lseek(&f->fp, CREATE_LINKMAP) != FR_OK) {
        // Detached before it is freed, so later seeks walk the chain instead of reading freed
        // memory.
        f->fp.cltbl = nullptr;
        m_free(map);
    }
}

// Shared by both file types. Close doubles as __del__, which is how a dropped file gets closed by
// the collector.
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
    {ZO_ROM_QSTR(ZO_QSTR___del__), ZO_ROM_PTR(&zo_stream_close_obj)},
    {ZO_ROM_QSTR(ZO_QSTR___enter__), ZO_ROM_PTR(&zo_stream___enter___obj)},
    {ZO_ROM_QSTR(ZO_QSTR___exit__), ZO_ROM_PTR(&zo_stream___exit___obj)},
};
ZO_DEFINE_CONST_DICT(file_locals_dict, file_locals_table);

const zo_stream_p_t fileio_stream_p = {ZO_QSTR_stream, file_read, file_write, file_ioctl, 0, 0, 0, 0};
// Differs from the binary protocol only in the fifth field; the same functions serve both, so no
// newline is translated here.
const zo_stream_p_t textio_stream_p = {ZO_QSTR_stream, file_read, file_write, file_ioctl, 1, 0, 0, 0};

} // namespace

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_vfs_fat_fileio, ZO_QSTR_FileIO, ZO_TYPE_FLAG_ITER_STREAM, print, file_print, iter,
                         zo_stream_unbuffered_iter, protocol, &fileio_stream_p, locals_dict, &file_locals_dict);
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_vfs_fat_textio, ZO_QSTR_TextIOWrapper, ZO_TYPE_FLAG_ITER_STREAM, print, file_print,
                         iter, zo_stream_unbuffered_iter, protocol, &textio_stream_p, locals_dict, &file_locals_dict);

zo_obj_t zo_vfs_fat_file_open(fs_user_mount_t *vfs, zo_obj_t path, zo_obj_t mode_in) {
    bool binary;
    const char *mode_text = zo_obj_str_get_str(mode_in);
    BYTE flags = parse_mode(mode_text, &binary);
    // Checked before f_open, because w would already have emptied an existing file. "r+" counts as
    // writing too.
    if ((flags & FA_WRITE) && !filesystem_is_writable_by_python(vfs)) {
        zo_raise_OSError(ZO_EROFS);
    }
    fat_file_obj_t *f = static_cast<fat_file_obj_t *>(
        zo_obj_malloc_with_finaliser_helper(sizeof(fat_file_obj_t), binary ? &zo_type_vfs_fat_fileio : &zo_type_vfs_fat_textio));
    f->vfs = ZO_OBJ_FROM_PTR(vfs);
    // Must be set before anything below can raise or collect: the finaliser reads it, and fp is
    // not yet an open file.
    f->open = false;
    memset(&f->fp, 0, sizeof(f->fp));
    const char *path_text = zo_obj_str_get_str(path);
    // The call may run twice on the same fp. Collecting helps because finalising dropped file
    // objects closes them and so releases their locks.
    FRESULT res = zo_vfs_fat_retry_locked([&] { return f_open(&vfs->fatfs, &f->fp, path_text, flags); });
    if (res != FR_OK) {
        m_free(f);
        zo_raise_OSError_errno_str(zo_vfs_fat_errno_of(res), path);
    }
    f->open = true;
    if (mode_text[0] == 'a') {
        res = f_lseek(&f->fp, f_size(&f->fp));
        if (res != FR_OK) {
            // Cleared first, so the finaliser does not close fp a second time after the raise.
            f->open = false;
            (void)f_close(&f->fp);
            zo_raise_OSError_fresult(res);
        }
    } else if (flags == FA_READ) {
        try_fast_seek(f);
    }
    return ZO_OBJ_FROM_PTR(f);
}

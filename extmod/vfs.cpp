// The virtual file system: path lookup over the mount table, forwarded calls, open(), unmount, and the importer's and reader's views of files.

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/modio.h"
#include "py/objstr.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/stream.h"

// The SD card module's chance to mount a card at its first use; absent without one.
extern void automount_sd_card() __attribute__((weak));

namespace {

// Directory bit in the first item of a stat tuple, tested by stat_of_obj.
constexpr zo_int_t STAT_MODE_DIR = 0x4000;

// Keeps the caller's path type: bytes stay bytes on the way to the volume, anything else becomes
// str. The length is measured from the pointer given, which may lie inside the caller's own text,
// as "/a" does inside "/sd/a".
zo_obj_t new_path_like(zo_obj_t like, const char *path) {
    const zo_obj_type_t *type = zo_obj_is_type(like, &zo_type_bytes) ? &zo_type_bytes : &zo_type_str;
    return zo_obj_new_str_copy(type, reinterpret_cast<const byte *>(path), strlen(path));
}

const char *path_text(zo_obj_t path) {
    if (zo_obj_is_type(path, &zo_type_bytes)) {
        return zo_obj_str_get_data(path, nullptr); // bytes objects keep a terminator too
    }
    return zo_obj_str_get_str(path);
}

// ---- The reader's file operations over a stream object ----

int reader_read(void *file, byte *buf, size_t len) {
    // One int carries both outcomes for the reader: a byte count of zero or more, or the errno
    // negated, so error 5 comes back as -5.
    zo_obj_t stream = static_cast<zo_obj_t>(file);
    int err = 0;
    zo_uint_t n = zo_get_stream(stream)->read(stream, buf, len, &err);
    return n == ZO_STREAM_ERROR ? -err : int(n);
}

void reader_close(void *file) { zo_stream_close(static_cast<zo_obj_t>(file)); }

const zo_reader_file_ops_t reader_file_ops = {reader_read, reader_close};

// Opens through zo_vfs_open, so the reader follows the same mount lookup as open() and a failed
// lookup raises here. The file object itself serves as the handle that reader_read and
// reader_close cast back.
void *reader_open(qstr filename, const zo_reader_file_ops_t **ops) {
    zo_obj_t args[2] = {ZO_OBJ_NEW_QSTR(filename), ZO_OBJ_NEW_QSTR(ZO_QSTR_rb)};
    zo_obj_t file = zo_vfs_open(2, args, nullptr);
    *ops = &reader_file_ops;
    return static_cast<void *>(file);
}

// Asks a volume through its Python-visible stat method. Whatever that method raises is caught and
// reported as a missing path, so the caller gets an answer and not an exception.
zo_import_stat_t stat_of_obj(zo_obj_t volume, const char *path) {
    zo_obj_t stat = ZO_OBJ_NULL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_obj_t dest[3];
        zo_load_method(volume, ZO_QSTR_stat, dest);
        dest[2] = zo_obj_new_str(path, strlen(path));
        stat = zo_call_method_n_kw(1, 0, dest);
        nlr_pop();
    } else {
        return ZO_IMPORT_STAT_NO_EXIST;
    }
    // The volume can be any object, so the shape of its answer is checked before the first item is
    // read as a mode.
    if (!zo_obj_is_type(stat, &zo_type_tuple)) {
        return ZO_IMPORT_STAT_NO_EXIST;
    }
    size_t n;
    zo_obj_t *items;
    zo_obj_tuple_get(stat, &n, &items);
    if (n == 0 || !zo_obj_is_small_int(items[0])) {
        return ZO_IMPORT_STAT_NO_EXIST;
    }
    return (ZO_OBJ_SMALL_INT_VALUE(items[0]) & STAT_MODE_DIR) ? ZO_IMPORT_STAT_DIR : ZO_IMPORT_STAT_FILE;
}

} // namespace

// Walks the mount table from the head, and the first match wins. The path handed back points into
// the caller's text or at a constant, so it is valid no longer than path is.
zo_vfs_mount_t *zo_vfs_lookup_path(const char *path, const char **path_out) {
    const char *p = path;
    if (*p != '/') {
        if (zo_vfs_cur() != ZO_VFS_ROOT) {
            *path_out = path; // the volume resolves it against its own current directory
            return zo_vfs_cur();
        }
    } else {
        ++p;
    }
    // Only "/" and the empty path get here with nothing left, and they name the virtual root even
    // when a volume is mounted at "/".
    if (*p == '\0') {
        return ZO_VFS_ROOT;
    }
    // The weak symbol's address is null without the module. The call comes before the walk so that
    // a card mounted by it can be found by this same lookup.
    if (automount_sd_card != nullptr) {
        automount_sd_card();
    }
    for (zo_vfs_mount_t *vfs = zo_vfs_mount_table(); vfs != nullptr; vfs = vfs->next) {
        // The entry at "/" matches everything, which works only because it is last. Stepping p
        // back restores the leading slash of an absolute path; a relative one is passed on
        // unchanged.
        if (vfs->len == 1) {
            *path_out = p == path ? path : p - 1;
            return vfs;
        }
        // The length leaves out the leading slash, as p does. For a mount at "/sd" and the path
        // "/sd/a", len is 2, p[2] is a slash and the rest is "/a". "/sdcard" passes strncmp too,
        // but p[2] is 'c', so the walk goes on.
        size_t len = vfs->len - 1;
        if (strncmp(p, vfs->str + 1, len) == 0) {
            if (p[len] == '/') {
                *path_out = p + len;
                return vfs;
            }
            if (p[len] == '\0') {
                *path_out = "/";
                return vfs;
            }
        }
    }
    return ZO_VFS_NONE;
}

zo_obj_t zo_vfs_proxy_call(zo_vfs_mount_t *vfs, qstr meth, size_t n_args, const zo_obj_t *args) {
    if (vfs == ZO_VFS_NONE) {
        zo_raise_OSError(ZO_ENODEV);
    }
    if (vfs == ZO_VFS_ROOT) {
        zo_raise_OSError(ZO_EPERM);
    }
    // Method, self and at most three arguments: the volumes' methods take no more.
    constexpr size_t MAX_PROXY_ARGS = 3;
    zo_assert(n_args <= MAX_PROXY_ARGS);
    zo_obj_t dest[2 + MAX_PROXY_ARGS];
    // Fills the first two slots with method and self; the arguments follow from slot 2.
    zo_load_method(vfs->obj, meth, dest);
    for (size_t i = 0; i < n_args; i++) {
        dest[2 + i] = args[i];
    }
    return zo_call_method_n_kw(n_args, 0, dest);
}

zo_obj_t zo_vfs_open(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    enum { ARG_file, ARG_mode, ARG_buffering, ARG_encoding };
    static const zo_arg_t allowed_args[] = {
        {ZO_QSTR_file, ZO_ARG_OBJ | ZO_ARG_REQUIRED, {.u_rom_obj = ZO_ROM_NONE}},
        {ZO_QSTR_mode, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_QSTR(ZO_QSTR_r)}},
        {ZO_QSTR_buffering, ZO_ARG_INT, {.u_int = -1}},
        {ZO_QSTR_encoding, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed_args)];
    zo_arg_parse_all(n_args, args, kw_args, ZO_ARRAY_SIZE(allowed_args), allowed_args, vals);
    zo_obj_t file = vals[ARG_file].u_obj;
    const char *path_under;
    zo_vfs_mount_t *vfs = zo_vfs_lookup_path(path_text(file), &path_under);
    // Only the path and the mode reach the volume. buffering and encoding are accepted for the
    // call's signature and then dropped.
    zo_obj_t call_args[2] = {new_path_like(file, path_under), vals[ARG_mode].u_obj};
    return zo_vfs_proxy_call(vfs, ZO_QSTR_open, 2, call_args);
}

void zo_vfs_umount(zo_obj_t mount) {
    zo_vfs_mount_t **link = &zo_vfs_mount_table();
    bool by_path = zo_obj_is_str(mount);
    size_t len = 0;
    const char *path = by_path ? zo_obj_str_get_data(mount, &len) : nullptr;
    // Walks the links and not the entries, so the head and a middle entry are unlinked by the same
    // assignment. A path must equal the whole mount path; any other object is compared by
    // identity.
    for (; *link != nullptr; link = &(*link)->next) {
        zo_vfs_mount_t *vfs = *link;
        if (by_path ? vfs->len == len && memcmp(vfs->str, path, len) == 0 : vfs->obj == mount) {
            break;
        }
    }
    zo_vfs_mount_t *vfs = *link;
    if (vfs == nullptr) {
        zo_raise_OSError(ZO_EINVAL);
    }
    *link = vfs->next;
    // The current volume must not stay on an entry that has left the table, so relative paths fall
    // back to the virtual root.
    if (zo_vfs_cur() == vfs) {
        zo_vfs_cur() = ZO_VFS_ROOT;
    }
    // The volume's own umount runs last, when lookups can no longer reach this entry.
    zo_obj_t dest[2];
    zo_load_method(vfs->obj, ZO_QSTR_umount, dest);
    (void)zo_call_method_n_kw(0, 0, dest);
}

zo_import_stat_t zo_vfs_import_stat(const char *path) {
    const char *path_under;
    zo_vfs_mount_t *vfs = zo_vfs_lookup_path(path, &path_under);
    if (vfs == ZO_VFS_ROOT || vfs == ZO_VFS_NONE) {
        return ZO_IMPORT_STAT_NO_EXIST;
    }
    // FAT volumes are asked directly in C++, without a method call or a result tuple; other
    // volumes go through their stat method.
    if (zo_obj_is_type(vfs->obj, &zo_fat_vfs_type)) {
        return zo_vfs_fat_import_stat(ZO_OBJ_TO_PTR<fs_user_mount_t>(vfs->obj), path_under);
    }
    return stat_of_obj(vfs->obj, path_under);
}

void zo_vfs_attach_hooks() {
    zo_io_open_hook = zo_vfs_open;
    zo_reader_file_open_hook = reader_open;
    zo_import_stat_hook = zo_vfs_import_stat;
}

// The virtual file system: the mount table, the path-to-volume rule, calls forwarded to volumes, open and import over them.
//
// Mount points form a singly linked list headed in the interpreter state. Entries are put at
// the head, so the internal drive's static entry at "/" is always the last and a mount at
// "/sd" hides the drive's own /sd folder. A lookup answers an entry, the virtual root (the
// path "/" itself, which is no volume) or nothing-mounted; the two sentinels are pointer
// values no entry can have.
#pragma once

#include <cstddef>

#include "py/builtinimport.h"
#include "py/obj.h"
#include "py/zostate.h"

struct zo_vfs_mount_t {
    const char *str; // absolute mount path, "/" for the root volume
    size_t len;
    zo_obj_t obj;    // the volume object
    zo_vfs_mount_t *next;
};

#define ZO_VFS_ROOT (static_cast<zo_vfs_mount_t *>(nullptr))
#define ZO_VFS_NONE (reinterpret_cast<zo_vfs_mount_t *>(uintptr_t(1)))

inline zo_vfs_mount_t *&zo_vfs_mount_table() { return *reinterpret_cast<zo_vfs_mount_t **>(&ZO_STATE_VM(vfs_mount_table)); }
inline zo_vfs_mount_t *&zo_vfs_cur() { return *reinterpret_cast<zo_vfs_mount_t **>(&ZO_STATE_VM(vfs_cur)); }

// The entry holding path and, in *path_out, the path under its mount point.
zo_vfs_mount_t *zo_vfs_lookup_path(const char *path, const char **path_out);
// Calls the volume's method meth with the arguments; ENODEV for nothing-mounted, EPERM for
// the virtual root.
zo_obj_t zo_vfs_proxy_call(zo_vfs_mount_t *vfs, qstr meth, size_t n_args, const zo_obj_t *args);
// The built-in open(file, mode="r", buffering=-1, encoding=None).
zo_obj_t zo_vfs_open(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args);
// mount: a path (matched exactly) or a volume object; EINVAL when it matches no entry.
void zo_vfs_umount(zo_obj_t mount);
zo_import_stat_t zo_vfs_import_stat(const char *path);
// Points open(), the source reader and the importer at the mount table.
void zo_vfs_attach_hooks();

// The os module's path handling over the mount table: making paths absolute, the virtual root's answers, forwarding to volumes.

#include "shared-module/os/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "platform/entropy.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/settings.h"

namespace {

constexpr zo_int_t STAT_MODE_DIR = 0x4000;
// statvfs of a virtual root with nothing mounted at "/": the longest name it would take.
constexpr zo_int_t ROOT_NAME_MAX = 96;
// os.getenv collects a value in a buffer that starts this large and grows.
constexpr size_t GETENV_INITIAL_SIZE = 64;
constexpr size_t STAT_FIELDS = 10;

zo_obj_t str_of(const char *s) { return zo_obj_new_str(s, strlen(s)); }

const char *cwd_text() {
    if (ZO_STATE_VM(cur_dir) == ZO_OBJ_NULL) {
        ZO_STATE_VM(cur_dir) = ZO_OBJ_NEW_QSTR(ZO_QSTR__slash_);
    }
    return zo_obj_str_get_str(ZO_STATE_VM(cur_dir));
}

bool has_dotdot(const char *s) {
    for (const char *p = strstr(s, "/.."); p != nullptr; p = strstr(p + 1, "/..")) {
        if (p[3] == '\0' || p[3] == '/') {
            return true;
        }
    }
    return false;
}

// Folds "." and ".." components in place; s starts with "/". ".." never climbs above "/".
void fold(char *s) {
    size_t o = 1;
    size_t i = 1;
    for (;;) {
        size_t start = i;
        while (s[i] != '\0' && s[i] != '/') {
            i++;
        }
        size_t clen = i - start;
        bool end = s[i] == '\0';
        if (clen == 1 && s[start] == '.') {
            // dropped with its separator
        } else if (clen == 2 && s[start] == '.' && s[start + 1] == '.') {
            if (o > 1) {
                o--; // onto the separator that ended the previous component
                while (s[o - 1] != '/') {
                    o--;
                }
            }
        } else {
            memmove(s + o, s + start, clen);
            o += clen;
            if (!end) {
                s[o++] = '/';
            }
        }
        if (end) {
            break;
        }
        i++;
    }
    s[o] = '\0';
}

// The entry of the volume mounted at "/", or null.
zo_vfs_mount_t *root_mount() {
    for (zo_vfs_mount_t *vfs = zo_vfs_mount_table(); vfs != nullptr; vfs = vfs->next) {
        if (vfs->len == 1) {
            return vfs;
        }
    }
    return nullptr;
}

// Lookup of an absolute path: the entry, and in *path_obj the path under the mount as a
// new string (None for the virtual root and nothing-mounted). A directory lookup drops
// trailing separators, keeping at least one character.
zo_vfs_mount_t *lookup(const char *path, zo_obj_t *path_obj, bool dir) {
    const char *under;
    zo_vfs_mount_t *vfs = zo_vfs_lookup_path(path, &under);
    if (vfs == ZO_VFS_ROOT || vfs == ZO_VFS_NONE) {
        *path_obj = zo_const_none;
        return vfs;
    }
    size_t len = strlen(under);
    if (dir) {
        while (len > 1 && under[len - 1] == '/') {
            len--;
        }
    }
    *path_obj = zo_obj_new_str(under, len);
    return vfs;
}

zo_obj_t call1(const char *path, qstr meth, bool dir) {
    zo_obj_t path_obj;
    zo_vfs_mount_t *vfs = lookup(common_hal_os_path_abspath(path), &path_obj, dir);
    return zo_vfs_proxy_call(vfs, meth, 1, &path_obj);
}

} // namespace

const char *common_hal_os_path_abspath(const char *path) {
    const char *base = path[0] == '/' ? "" : cwd_text();
    size_t base_len = strlen(base);
    size_t path_len = strlen(path);
    char *buf = static_cast<char *>(m_malloc_without_collect(zo_size_add(zo_size_add(base_len, path_len), 2)));
    memcpy(buf, base, base_len);
    size_t n = base_len;
    if (n > 0 && buf[n - 1] != '/') {
        buf[n++] = '/';
    }
    memcpy(buf + n, path, path_len + 1);
    if (has_dotdot(buf)) {
        fold(buf);
    }
    return buf;
}

void common_hal_os_chdir(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    ZO_STATE_VM(cur_dir) = str_of(abs); // kept even when the volume refuses below
    zo_obj_t path_obj;
    zo_vfs_mount_t *vfs = lookup(abs, &path_obj, true);
    zo_vfs_cur() = vfs;
    if (vfs == ZO_VFS_ROOT) {
        zo_vfs_mount_t *root = root_mount();
        if (root == nullptr) {
            return;
        }
        zo_obj_t slash = ZO_OBJ_NEW_QSTR(ZO_QSTR__slash_);
        zo_vfs_proxy_call(root, ZO_QSTR_chdir, 1, &slash);
        return;
    }
    zo_vfs_proxy_call(vfs, ZO_QSTR_chdir, 1, &path_obj);
}

zo_obj_t common_hal_os_getcwd() { return str_of(cwd_text()); }

zo_obj_t common_hal_os_getenv(const char *key, zo_obj_t default_val) {
    vstr_t vstr;
    vstr_init(&vstr, GETENV_INITIAL_SIZE);
    if (settings_get_raw_vstr(key, &vstr) != SETTINGS_OK) {
        vstr_clear(&vstr);
        return default_val;
    }
    return zo_obj_new_str_from_vstr(&vstr);
}

zo_obj_t common_hal_os_listdir(const char *path) {
    zo_obj_t path_obj;
    zo_vfs_mount_t *vfs = lookup(common_hal_os_path_abspath(path), &path_obj, true);
    if (vfs == ZO_VFS_ROOT) {
        vfs = root_mount();
        path_obj = ZO_OBJ_NEW_QSTR(ZO_QSTR__slash_);
        if (vfs == nullptr) {
            vfs = ZO_VFS_NONE;
        }
    }
    zo_obj_t iter = zo_vfs_proxy_call(vfs, ZO_QSTR_ilistdir, 1, &path_obj);
    zo_obj_t list = zo_obj_new_list(0, nullptr);
    for (zo_obj_t item; (item = zo_iternext(iter)) != ZO_OBJ_STOP_ITERATION;) {
        size_t n;
        zo_obj_t *items;
        zo_obj_tuple_get(item, &n, &items);
        zo_obj_list_append(list, items[0]);
        background_callback_run_all(); // a long listing must not starve USB and display work
    }
    return list;
}

void common_hal_os_mkdir(const char *path) {
    zo_obj_t path_obj;
    zo_vfs_mount_t *vfs = lookup(common_hal_os_path_abspath(path), &path_obj, true);
    if (vfs == ZO_VFS_ROOT || (vfs != ZO_VFS_NONE && strcmp(zo_obj_str_get_str(path_obj), "/") == 0)) {
        zo_raise_OSError(ZO_EEXIST);
    }
    zo_vfs_proxy_call(vfs, ZO_QSTR_mkdir, 1, &path_obj);
}

void common_hal_os_remove(const char *path) { call1(path, ZO_QSTR_remove, false); }
void common_hal_os_rmdir(const char *path) { call1(path, ZO_QSTR_rmdir, true); }

// Both paths are made absolute first: a relative path handed to a volume would be resolved
// against that volume's own current directory, where ".." stops at the volume's root
// instead of reaching the volume above it, and the same-volume test would be meaningless.
void common_hal_os_rename(const char *old_path, const char *new_path) {
    zo_obj_t args[2];
    zo_vfs_mount_t *old_vfs = lookup(common_hal_os_path_abspath(old_path), &args[0], false);
    zo_vfs_mount_t *new_vfs = lookup(common_hal_os_path_abspath(new_path), &args[1], false);
    if (old_vfs != new_vfs) {
        zo_raise_OSError(ZO_EPERM);
    }
    zo_vfs_proxy_call(old_vfs, ZO_QSTR_rename, 2, args);
}

zo_obj_t common_hal_os_stat(const char *path) {
    zo_obj_t path_obj;
    zo_vfs_mount_t *vfs = lookup(common_hal_os_path_abspath(path), &path_obj, false);
    if (vfs == ZO_VFS_ROOT) {
        zo_obj_t items[STAT_FIELDS];
        items[0] = ZO_OBJ_NEW_SMALL_INT(STAT_MODE_DIR);
        for (size_t i = 1; i < STAT_FIELDS; i++) {
            items[i] = ZO_OBJ_NEW_SMALL_INT(0);
        }
        return zo_obj_new_tuple(STAT_FIELDS, items);
    }
    return zo_vfs_proxy_call(vfs, ZO_QSTR_stat, 1, &path_obj);
}

zo_obj_t common_hal_os_statvfs(const char *path) {
    zo_obj_t path_obj;
    zo_vfs_mount_t *vfs = lookup(common_hal_os_path_abspath(path), &path_obj, false);
    if (vfs == ZO_VFS_ROOT) {
        vfs = root_mount();
        if (vfs == nullptr) {
            zo_obj_t items[STAT_FIELDS];
            for (size_t i = 0; i < STAT_FIELDS - 1; i++) {
                items[i] = ZO_OBJ_NEW_SMALL_INT(0);
            }
            items[STAT_FIELDS - 1] = ZO_OBJ_NEW_SMALL_INT(ROOT_NAME_MAX);
            return zo_obj_new_tuple(STAT_FIELDS, items);
        }
        path_obj = ZO_OBJ_NEW_QSTR(ZO_QSTR__slash_);
    }
    return zo_vfs_proxy_call(vfs, ZO_QSTR_statvfs, 1, &path_obj);
}

void common_hal_os_utime(const char *path, zo_obj_t times) {
    zo_obj_t args[2];
    zo_vfs_mount_t *vfs = lookup(common_hal_os_path_abspath(path), &args[0], false);
    args[1] = times;
    zo_vfs_proxy_call(vfs, ZO_QSTR_utime, 2, args);
}

void common_hal_os_sync() {
    for (zo_vfs_mount_t *vfs = zo_vfs_mount_table(); vfs != nullptr; vfs = vfs->next) {
        if (zo_obj_is_type(vfs->obj, &zo_fat_vfs_type)) {
            (void)zo_vfs_fat_diskio.ioctl(ZO_OBJ_TO_PTR<void>(vfs->obj), CTRL_SYNC, nullptr);
        }
    }
}

bool common_hal_os_urandom(uint8_t *buffer, size_t length) { return sys_csrand_get(buffer, length) == 0; }

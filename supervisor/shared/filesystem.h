// The internal drive's file system: mounting or creating it at start-up, the periodic flush, write ownership, timestamps.
#pragma once

#include <cstdint>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"

// Fills a mount record's adapter for the drive's block device (default: the flash device).
typedef void (*filesystem_blockdev_init_fn_t)(fs_user_mount_t *vfs);

// Mounts the internal drive at "/", creating a fresh volume when it is blank and
// create_allowed (or always with force_create). False leaves the drive absent.
bool filesystem_init(bool create_allowed, bool force_create);
// The same over another block device standing for the drive (the run tool's disk image).
bool filesystem_init_with(filesystem_blockdev_init_fn_t blockdev_init, bool create_allowed, bool force_create);

// At the start of every run: the mount table holds just the drive (when present), which is
// also the current volume, and open(), the reader and the importer go through it.
void filesystem_setup_vm();
// At the end of a run: unmounts every volume made on the heap; the root becomes current.
void filesystem_unmount_heap_volumes();

void filesystem_flush();
void filesystem_tick();
void filesystem_background();
bool filesystem_present();
fs_user_mount_t *filesystem_vellox();
// The record holding path, with *path_under_mount set; null when nothing is mounted there.
fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount);

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable);
void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection);
void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore_write_protection);
void filesystem_set_internal_writable_by_usb(bool usb_writable);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);
bool filesystem_is_writable_by_python(const fs_user_mount_t *vfs);
bool filesystem_is_writable_by_usb(const fs_user_mount_t *vfs);

bool blockdev_lock(fs_user_mount_t *vfs);
void blockdev_unlock(fs_user_mount_t *vfs);

// FAT date-time of new and changed entries; the volume serial number of a new volume.
uint32_t get_fattime();
uint32_t make_volid();

// Fills the mount record for the flash block device (native functions, self the record).
void supervisor_flash_init_vfs(fs_user_mount_t *vfs);

// The interval of the periodic flush, in ticks.
inline constexpr uint32_t FILESYSTEM_FLUSH_INTERVAL = 1000;

// The USB drive's disk driver: the internal drive's sectors as the host computer reads and writes them.
//
// The mass-storage front end (the USB class on the board, the NBD server on the host) calls
// the driver's status, read, write and ioctl from its own thread while Python runs on the
// main thread. The driver claims the drive for the host on the first status query that
// finds it writable by USB, refuses writes while Python owns it, keeps the mounted
// volume's sector window in step with host writes, holds auto-reload off from a host write
// until the host's sync, and at that sync triggers it when file contents changed.
#pragma once

#include "extmod/vfs_fat.h"
#include "platform/usb_msc.h"

// The name the driver is registered under (the drive's label).
inline constexpr const char USB_DISK_NAME[] = "VELLOX";

// The driver's disk record.
disk_info *usb_disk();
// Registers the driver with the disk-access registry; false when that fails (it prints why).
bool usb_disk_register();
// Registers the driver and starts the mass-storage front end; the board goes on without a
// drive when either fails.
void usb_msc_start();

// Serves vfs (null: the internal drive) from a fresh start: the drive unclaimed and no
// content written. For tests and host tools that stand their own volume in.
void usb_disk_use_drive(fs_user_mount_t *vfs);

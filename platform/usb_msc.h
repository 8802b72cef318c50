// The disk-access registry and the USB mass-storage stand-in: the drive served to the host computer over NBD.
//
// On the board the USB stack's mass-storage class finds its disk by name in the disk-access
// registry and calls the disk's status, read, write and ioctl from its own thread. On the
// host the same disk is served over the Network Block Device protocol (newstyle, fixed
// handshake, simple replies) from a thread of its own, on a Unix socket in the state
// directory and optionally on 127.0.0.1:PORT, to one client at a time. The disk's status is
// asked before every request, so a drive that Python owns refuses writes with EPERM while
// reads go on; NBD flush is the host's sync, and a client that leaves without one gets it
// all the same.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Disk access ----

// Status answers.
enum : int {
    DISK_STATUS_OK = 0,
    DISK_STATUS_UNINIT = 1,
    DISK_STATUS_NOMEDIA = 2,
    DISK_STATUS_WR_PROTECT = 4,
};

// ioctl commands.
enum : uint8_t {
    DISK_IOCTL_GET_SECTOR_COUNT = 1, // uint32_t
    DISK_IOCTL_GET_SECTOR_SIZE = 2,  // uint32_t
    DISK_IOCTL_GET_ERASE_BLOCK_SZ = 4,
    DISK_IOCTL_CTRL_SYNC = 5,
};

struct disk_info;

// Results are 0 or a negative errno; status answers a DISK_STATUS_ value.
struct disk_operations {
    int (*init)(disk_info *disk);
    int (*status)(disk_info *disk);
    int (*read)(disk_info *disk, uint8_t *buf, uint32_t start_sector, uint32_t count);
    int (*write)(disk_info *disk, const uint8_t *buf, uint32_t start_sector, uint32_t count);
    int (*ioctl)(disk_info *disk, uint8_t cmd, void *buff);
};

struct disk_info {
    const char *name;
    const disk_operations *ops;
    disk_info *next; // registry-owned
};

// Adds the disk (the record must live as long as the program); at start-up, before any
// disk is served. 0, or -EALREADY when a disk of that name is registered.
int disk_access_register(disk_info *disk);
// The registered disk of that name, or null.
disk_info *disk_access_find(const char *name);

// ---- The mass-storage stand-in ----

// The sector size the drive is served in.
inline constexpr uint32_t USB_MSC_SECTOR_SIZE = 512;
// File name of the Unix socket in the state directory.
inline constexpr const char USB_MSC_SOCKET_NAME[] = "drive.nbd";

// A TCP port on 127.0.0.1 to serve on as well (0: none). Before platform_usb_msc_start.
void platform_usb_msc_set_tcp_port(uint16_t port);
// Calls the named disk's init and starts serving it on its own thread. False when the disk is not registered
// or no socket could be opened (the reason is logged).
bool platform_usb_msc_start(const char *disk_name);
// Stops serving and waits for the thread; a connected client is synced and dropped.
void platform_usb_msc_stop();

// ---- The protocol, over any byte stream (the server's sockets, tests, the fuzzer) ----

// Reads exactly len bytes (false at the end of the stream or on an error); writes all of
// them (false on an error).
struct platform_nbd_io_t {
    void *ctx;
    bool (*read)(void *ctx, void *buf, size_t len);
    bool (*write)(void *ctx, const void *buf, size_t len);
};

// Runs one client's session to its end: handshake, option haggling, transmission. Bad
// client bytes end the session with a protocol error, never anything worse. Writes not yet
// synced when the session ends are synced.
void platform_nbd_serve(const platform_nbd_io_t *io, disk_info *disk);

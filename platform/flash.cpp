// Flash devices and fixed areas on the host: each chip a file in the state directory, with NOR rules, counters and faults.

#include "platform/flash.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/system.h"

// The physical erase sector of both chips.
constexpr uint32_t CHIP_SECTOR_SIZE = 4096;
// The page the external chip's driver reports: the chip's 64 KiB block erase.
constexpr uint32_t EXTERNAL_PAGE_SIZE = 65536;
constexpr uint32_t EXTERNAL_SIZE = 2 * 1024 * 1024;
constexpr uint32_t INTERNAL_SIZE = 1024 * 1024;
constexpr uint32_t EXTERNAL_SECTORS = EXTERNAL_SIZE / CHIP_SECTOR_SIZE;
constexpr uint32_t INTERNAL_SECTORS = INTERNAL_SIZE / CHIP_SECTOR_SIZE;
// Counters are kept per erase unit; test layouts erase in units of at least this.
constexpr uint32_t MIN_ERASE_UNIT = 256;
// 2 MiB over 256 bytes gives 8192 counters per kind of operation, enough for the larger chip at
// the smallest erase unit, so a new layout never needs a larger array.
constexpr uint32_t MAX_COUNTED_SECTORS = EXTERNAL_SIZE / MIN_ERASE_UNIT;
// Bytes moved per system call when making or checking an image.
constexpr size_t IO_CHUNK = 4096;
// Room for the state directory and a file name.
constexpr size_t PATH_MAX_LEN = 4096;
constexpr uint8_t ERASED = 0xFF;

// One chip: its description, its reported layout and the state of its open image. The two objects
// below are filled by position, so the order of the fields matters. Image state, counters and
// fault are used under flash_lock; the layout queries read their fields without it, so the layout
// must be settled before threads share the device.
struct platform_flash_device_t {
    const char *name;
    const char *file_name; // in the state directory
    uint32_t size;
    // Reported page layout: first_count pages of first_size, then rest_size pages.
    uint32_t first_size;
    // When these pages reach the end of the device the layout is uniform and rest_size plays no
    // part.
    uint32_t first_count;
    uint32_t rest_size;
    // erase_unit is recomputed by platform_flash_set_layout; the erase checks and the counter
    // indexes both divide by it.
    platform_flash_parameters_t params;
    bool strict;
    // state of the open image
    int fd; // -1 closed; 0 is never ours (standard input)
    // Remembers a failed open, so later operations fail at once without another attempt or log
    // line. platform_flash_close_all clears it.
    bool failed_open;
    uint32_t ops;
    uint32_t violations;
    platform_flash_fault_t fault;
    // An absolute operation number, compared with ops; it means nothing while fault is NONE.
    uint32_t fault_at;
    platform_flash_stats_t stats;
    // Indexed by the value of platform_flash_op_t, then by offset / erase_unit. A new kind of
    // operation would need another row.
    uint32_t counts[3][MAX_COUNTED_SECTORS];
};

// 2 MiB in 64 KiB pages gives 32 reported pages, while erases work in 4 KiB units, 16 to a page.
platform_flash_device_t platform_flash_external = {
    "qspi-nor", "external-flash.bin", EXTERNAL_SIZE, EXTERNAL_PAGE_SIZE, EXTERNAL_SIZE / EXTERNAL_PAGE_SIZE,
    EXTERNAL_PAGE_SIZE, {4, CHIP_SECTOR_SIZE, ERASED}, true, -1, false, 0, 0,
    platform_flash_fault_t::NONE, 0, {}, {}};
// Pages and erase units are the same size here: 256 of 4 KiB each.
platform_flash_device_t platform_flash_internal = {
    "internal-flash", "internal-flash.bin", INTERNAL_SIZE, CHIP_SECTOR_SIZE, INTERNAL_SECTORS,
    CHIP_SECTOR_SIZE, {4, CHIP_SECTOR_SIZE, ERASED}, true, -1, false, 0, 0,
    platform_flash_fault_t::NONE, 0, {}, {}};

static_assert(EXTERNAL_SECTORS <= MAX_COUNTED_SECTORS && INTERNAL_SECTORS <= MAX_COUNTED_SECTORS);

namespace {

// The internal flash's fixed partitions cover all of it, which is why the drive lives on
// the external chip.
const platform_flash_area_t fixed_areas[] = {
    {0, 0x00000, 0x0C000, &platform_flash_internal, "boot"},
    {1, 0x0C000, 0xE6000, &platform_flash_internal, "image"},
    {PLATFORM_FLASH_AREA_NVM, 0xF2000, 0x2000, &platform_flash_internal, "nvm"},
    {PLATFORM_FLASH_AREA_JOURNAL, 0xF4000, 0x1000, &platform_flash_internal, "journal"},
    {5, 0xF5000, 0x0B000, &platform_flash_internal, "settings"},
};
static_assert(0xF5000 + 0x0B000 == INTERNAL_SIZE, "the fixed areas cover the internal flash");

platform_flash_device_t *const all_devices[] = {&platform_flash_external, &platform_flash_internal};

// One lock for every device: operations are short and the counters are shared state.
pthread_mutex_t flash_lock = PTHREAD_MUTEX_INITIALIZER;

// Holds flash_lock for a scope, so every early return releases it. The lock is not recursive: a
// function holding it must not call another that takes it, which is why the helpers below take
// none and rely on their caller.
struct lock_guard {
    lock_guard() { pthread_mutex_lock(&flash_lock); }
    ~lock_guard() { pthread_mutex_unlock(&flash_lock); }
};

// The public calls take const devices, yet reading one opens its file and raises its counters. The
// cast is valid because both device objects are defined non-const.
platform_flash_device_t *mut(const platform_flash_device_t *dev) { return const_cast<platform_flash_device_t *>(dev); }

// Writes all of len or reports failure, carrying on after short writes and signals. A result of 0
// counts as failure, otherwise the loop could spin without progress. On failure an earlier part
// may already be in the file.
bool full_pwrite(int fd, const void *buf, size_t len, off_t at) {
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    while (len > 0) {
        ssize_t n = pwrite(fd, p, len, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= size_t(n);
        at += n;
    }
    return true;
}

// Reads all of len or reports failure. Reaching the end of the file is a failure too: open_image
// has filled the image to full size, so that means the file shrank afterwards.
bool full_pread(int fd, void *buf, size_t len, off_t at) {
    uint8_t *p = static_cast<uint8_t *>(buf);
    while (len > 0) {
        ssize_t n = pread(fd, p, len, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= size_t(n);
        at += n;
    }
    return true;
}

// Opens the image, making it (or the missing tail of a short one) erased. A longer file is
// used as it is: its first bytes are the chip, nothing of it is thrown away.
bool open_image(platform_flash_device_t *dev) {
    // Makes the call cheap once open, so each operation can begin with it and no separate setup
    // step is needed.
    if (dev->fd >= 0) {
        return true;
    }
    if (dev->failed_open) {
        return false;
    }
    const char *dir = platform_state_dir();
    char path[PATH_MAX_LEN];
    // snprintf returns the length it wanted, so a result at or above the buffer size means the
    // path was cut off and could name another file.
    if (dir[0] == '\0' || snprintf(path, sizeof(path), "%s/%s", dir, dev->file_name) >= int(sizeof(path))) {
        dev->failed_open = true;
        printk("flash: no state directory for %s\n", dev->name);
        return false;
    }
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        printk("flash: cannot open %s: %s\n", path, strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        dev->failed_open = true;
        return false;
    }
    if (st.st_size < off_t(dev->size)) {
        // Written out byte by byte, never a sparse file that would read as zeros.
        uint8_t erased[IO_CHUNK];
        memset(erased, ERASED, sizeof(erased));
        // Starts at the old end, so existing bytes stay. For a 5000-byte file and a 2 MiB chip it
        // writes 510 chunks of 4096 bytes and a last one of 3192.
        for (off_t at = st.st_size; at < off_t(dev->size);) {
            size_t n = size_t(off_t(dev->size) - at) < sizeof(erased) ? size_t(off_t(dev->size) - at) : sizeof(erased);
            if (!full_pwrite(fd, erased, n, at)) {
                printk("flash: cannot fill %s: %s\n", path, strerror(errno));
                close(fd);
                dev->failed_open = true;
                return false;
            }
            at += off_t(n);
        }
        // st still holds the size from before the fill, so a newly made file, of size 0, brings no
        // message.
        if (st.st_size != 0) {
            printk("flash: %s was short (%ld bytes); the rest reads erased\n", path, long(st.st_size));
        }
    }
    // Stored only once the image has its full size; no operation can reach a partly filled file
    // through this device.
    dev->fd = fd;
    return true;
}

// Adds one to each erase unit the range touches, however few bytes of it. With 4096-byte units,
// 200 bytes at offset 4000 end at byte 4199 and so count in units 0 and 1. len must not be 0,
// since len - 1 would wrap; the callers check that.
void count(platform_flash_device_t *dev, platform_flash_op_t op, uint32_t offset, size_t len) {
    uint32_t unit = dev->params.erase_unit;
    uint32_t last = uint32_t((offset + len - 1) / unit);
    for (uint32_t s = offset / unit; s <= last && s < MAX_COUNTED_SECTORS; s++) {
        dev->counts[size_t(op)][s]++;
    }
}

// Compares len with the room left instead of adding, so a huge len cannot wrap past the check. An
// empty range at the very end is accepted.
bool in_range(const platform_flash_device_t *dev, uint32_t offset, size_t len) {
    return offset <= dev->size && len <= dev->size - offset;
}

// Numbers the operation and applies an armed fault. Returns the fault that hits it.
platform_flash_fault_t next_op(platform_flash_device_t *dev) {
    // Raised before the comparison, so numbering starts at 1. Callers come here after their range
    // check and open_image, so a call refused by either uses up no number, while one that fails
    // later does.
    dev->ops++;
    if (dev->fault != platform_flash_fault_t::NONE && dev->ops == dev->fault_at) {
        platform_flash_fault_t f = dev->fault;
        // Disarmed before it is returned, so a fault hits a single operation and a retry after
        // FAIL can succeed.
        dev->fault = platform_flash_fault_t::NONE;
        return f;
    }
    return platform_flash_fault_t::NONE;
}

// _exit skips exit handlers and stdio flushing. Data already handed to pwrite stays with the host
// kernel, so the next process finds the image as it stood at the cut.
[[noreturn]] void power_cut() { _exit(PLATFORM_FLASH_POWER_CUT_STATUS); }

} // namespace

// ---- Devices ----

bool platform_flash_device_is_ready(const platform_flash_device_t *dev) {
    lock_guard lock;
    return open_image(mut(dev));
}

const char *platform_flash_device_name(const platform_flash_device_t *dev) { return dev->name; }
bool platform_flash_device_has_api(const platform_flash_device_t *) { return true; }
uint32_t platform_flash_device_size(const platform_flash_device_t *dev) { return dev->size; }

size_t platform_flash_get_page_count(const platform_flash_device_t *dev) {
    // With 16 pages of 4096 and then pages of 65536 on the 2 MiB chip, the first part is 65536
    // bytes and the remaining 2031616 make 31 pages, 47 in all. Rounding up counts a partial last
    // page.
    uint32_t first_bytes = dev->first_size * dev->first_count;
    if (first_bytes >= dev->size) {
        return dev->size / dev->first_size;
    }
    uint32_t rest = dev->size - first_bytes;
    return dev->first_count + (rest + dev->rest_size - 1) / dev->rest_size;
}

int platform_flash_get_page_info_by_idx(const platform_flash_device_t *dev, uint32_t index,
                                        platform_flash_page_info_t *info) {
    if (index >= platform_flash_get_page_count(dev)) {
        return -EINVAL;
    }
    info->index = index;
    if (index < dev->first_count) {
        info->start_offset = index * dev->first_size;
        info->size = dev->first_size;
        return 0;
    }
    info->start_offset = dev->first_count * dev->first_size + (index - dev->first_count) * dev->rest_size;
    uint32_t left = dev->size - info->start_offset;
    // Clips the last page to the end of the device, matching the rounding up in
    // platform_flash_get_page_count.
    info->size = left < dev->rest_size ? left : dev->rest_size;
    return 0;
}

int platform_flash_get_page_info_by_offs(const platform_flash_device_t *dev, uint32_t offset,
                                         platform_flash_page_info_t *info) {
    if (offset >= dev->size) {
        return -EINVAL;
    }
    uint32_t first_bytes = dev->first_size * dev->first_count;
    // With 16 pages of 4096 before pages of 65536, offset 70000 lies 4464 bytes into the second
    // part, giving index 16 + 0, the page that starts at 65536.
    uint32_t index = offset < first_bytes ? offset / dev->first_size
                                          : dev->first_count + (offset - first_bytes) / dev->rest_size;
    return platform_flash_get_page_info_by_idx(dev, index, info);
}

const platform_flash_parameters_t *platform_flash_get_parameters(const platform_flash_device_t *dev) {
    return &dev->params;
}

int platform_flash_read(const platform_flash_device_t *cdev, uint32_t offset, void *dest, size_t len) {
    lock_guard lock;
    platform_flash_device_t *dev = mut(cdev);
    if (!in_range(dev, offset, len)) {
        return -EINVAL;
    }
    if (!open_image(dev)) {
        return -ENODEV;
    }
    // Taken after the checks and before any byte moves, so FAIL leaves dest untouched.
    platform_flash_fault_t fault = next_op(dev);
    if (fault == platform_flash_fault_t::FAIL) {
        return -EIO;
    }
    // A read changes nothing on the chip, so a cut during it needs no half transfer.
    if (fault == platform_flash_fault_t::CUT_DURING) {
        power_cut();
    }
    if (len > 0 && !full_pread(dev->fd, dest, len, off_t(offset))) {
        return -EIO;
    }
    // Statistics count finished reads only; a failed one still has its operation number.
    dev->stats.reads++;
    dev->stats.bytes_read += len;
    if (len > 0) {
        count(dev, platform_flash_op_t::READ, offset, len);
    }
    // Comes last, once the work is done. The statistics in memory are lost with the process unless
    // they were written out before.
    if (fault == platform_flash_fault_t::CUT_AFTER) {
        power_cut();
    }
    return 0;
}

int platform_flash_write(const platform_flash_device_t *cdev, uint32_t offset, const void *src, size_t len) {
    lock_guard lock;
    platform_flash_device_t *dev = mut(cdev);
    if (!in_range(dev, offset, len)) {
        return -EINVAL;
    }
    if (!open_image(dev)) {
        return -ENODEV;
    }
    platform_flash_fault_t fault = next_op(dev);
    if (fault == platform_flash_fault_t::FAIL) {
        return -EIO;
    }
    const uint8_t *in = static_cast<const uint8_t *>(src);
    // A torn program reaches only its first half.
    size_t reach = fault == platform_flash_fault_t::CUT_DURING ? len / 2 : len;
    uint8_t cells[IO_CHUNK];
    for (size_t done = 0; done < reach;) {
        size_t n = reach - done < sizeof(cells) ? reach - done : sizeof(cells);
        off_t at = off_t(offset) + off_t(done);
        // The old cells are needed both for the strict check and to combine with the new data, so
        // each chunk is read, changed in memory and written back.
        if (!full_pread(dev->fd, cells, n, at)) {
            return -EIO;
        }
        // Checked chunk by chunk before anything of the chunk is written; a refused program
        // may leave earlier chunks programmed, as a chip stopped mid-way would.
        for (size_t i = 0; i < n; i++) {
            uint8_t want = in[done + i];
            // Writing 0xFF over a programmed cell passes, which lets a caller pad around data
            // already there. Any other value is refused on such a cell, even the same value again.
            if (dev->strict && want != ERASED && cells[i] != ERASED) {
                dev->violations++;
                printk("flash: %s: program over programmed cell at 0x%lx\n", dev->name,
                       (unsigned long)(at + off_t(i)));
                return -EINVAL;
            }
            // Outside strict mode 0x0F over 0xF0 leaves 0x00, as no bit can return to 1 without an
            // erase. In strict mode one side is always 0xFF here, so the result is simply the
            // other.
            cells[i] &= want; // programming only clears bits
        }
        if (!full_pwrite(dev->fd, cells, n, at)) {
            return -EIO;
        }
        done += n;
    }
    // The cut waits until the first half is in the file, so a restart meets a torn program.
    if (fault == platform_flash_fault_t::CUT_DURING) {
        power_cut();
    }
    dev->stats.programs++;
    dev->stats.bytes_programmed += len;
    if (len > 0) {
        count(dev, platform_flash_op_t::PROGRAM, offset, len);
    }
    if (fault == platform_flash_fault_t::CUT_AFTER) {
        power_cut();
    }
    return 0;
}

int platform_flash_erase(const platform_flash_device_t *cdev, uint32_t offset, size_t len) {
    lock_guard lock;
    platform_flash_device_t *dev = mut(cdev);
    uint32_t unit = dev->params.erase_unit;
    // Both ends must lie on erase units, because a partial unit would wipe neighbouring data the
    // caller did not name. A length of 0 passes and still takes an operation number.
    if (!in_range(dev, offset, len) || offset % unit != 0 || len % unit != 0) {
        return -EINVAL;
    }
    if (!open_image(dev)) {
        return -ENODEV;
    }
    platform_flash_fault_t fault = next_op(dev);
    if (fault == platform_flash_fault_t::FAIL) {
        return -EIO;
    }
    // Half the bytes, not half the units: a cut while erasing one 4096-byte sector leaves its
    // first 2048 bytes erased and the rest as they were.
    size_t reach = fault == platform_flash_fault_t::CUT_DURING ? len / 2 : len;
    uint8_t erased[IO_CHUNK];
    memset(erased, ERASED, sizeof(erased));
    for (size_t done = 0; done < reach;) {
        size_t n = reach - done < sizeof(erased) ? reach - done : sizeof(erased);
        if (!full_pwrite(dev->fd, erased, n, off_t(offset) + off_t(done))) {
            return -EIO;
        }
        done += n;
    }
    if (fault == platform_flash_fault_t::CUT_DURING) {
        power_cut();
    }
    dev->stats.sector_erases += len / unit;
    if (len > 0) {
        count(dev, platform_flash_op_t::ERASE, offset, len);
    }
    if (fault == platform_flash_fault_t::CUT_AFTER) {
        power_cut();
    }
    return 0;
}

// ---- Fixed areas ----

void platform_flash_area_foreach(platform_flash_area_cb_t cb, void *user_data) {
    // Runs in table order without holding flash_lock, so the callback may itself read or write
    // flash.
    for (const platform_flash_area_t &a : fixed_areas) {
        cb(&a, user_data);
    }
}

int platform_flash_area_open(uint8_t id, const platform_flash_area_t **area) {
    // Searched by id because ids are not table positions: there is no area 2, and id 3 sits in the
    // third entry. The pointer handed out refers to the constant table and stays valid for the
    // whole run.
    for (const platform_flash_area_t &a : fixed_areas) {
        if (a.id == id) {
            *area = &a;
            return 0;
        }
    }
    return -ENOENT;
}

const char *platform_flash_area_label(const platform_flash_area_t *area) { return area->label; }

const platform_flash_device_t *platform_flash_area_get_device(const platform_flash_area_t *area) {
    return area->device;
}

// Walks the area page by page using the device's reported layout. The nvm area, 0x2000 bytes at
// 0xF2000 with 4 KiB pages, gives two sectors at area offsets 0 and 0x1000.
int platform_flash_area_get_sectors(uint8_t id, uint32_t *count, platform_flash_sector_t *sectors) {
    const platform_flash_area_t *area;
    if (platform_flash_area_open(id, &area) != 0) {
        return -ENOENT;
    }
    uint32_t room = *count;
    uint32_t filled = 0;
    for (uint32_t at = 0; at < area->size; filled++) {
        platform_flash_page_info_t page;
        if (platform_flash_get_page_info_by_offs(area->device, area->offset + at, &page) != 0) {
            return -EINVAL;
        }
        // Tested before the store, so sectors is never written past the caller's room. An area
        // that fits exactly leaves the loop first and succeeds.
        if (filled == room) {
            *count = filled;
            return -ENOMEM;
        }
        uint32_t end = page.start_offset + page.size - area->offset;
        sectors[filled].offset = at;
        // A page may run beyond the area, so the sector is cut at the area's end. Starting from at
        // also drops any part of the page that lies before the area.
        sectors[filled].size = (end < area->size ? end : area->size) - at;
        at += sectors[filled].size;
    }
    *count = filled;
    return 0;
}

// The device check alone would let a range run into the next area. In the 0x2000-byte nvm area,
// offset 0x1FF0 leaves room for 0x10 bytes, so 0x20 is refused although the journal follows on the
// same chip.
static bool area_range(const platform_flash_area_t *area, uint32_t offset, size_t len) {
    return offset <= area->size && len <= area->size - offset;
}

int platform_flash_area_read(const platform_flash_area_t *area, uint32_t offset, void *dest, size_t len) {
    return area_range(area, offset, len) ? platform_flash_read(area->device, area->offset + offset, dest, len) : -EINVAL;
}

int platform_flash_area_write(const platform_flash_area_t *area, uint32_t offset, const void *src, size_t len) {
    return area_range(area, offset, len) ? platform_flash_write(area->device, area->offset + offset, src, len)
                                         : -EINVAL;
}

int platform_flash_area_erase(const platform_flash_area_t *area, uint32_t offset, size_t len) {
    // Alignment is checked by the device on the absolute offset. The fixed areas start on 4 KiB
    // boundaries, so an aligned offset within an area stays aligned.
    return area_range(area, offset, len) ? platform_flash_erase(area->device, area->offset + offset, len) : -EINVAL;
}

// ---- Host controls ----

void platform_flash_close_all() {
    lock_guard lock;
    for (platform_flash_device_t *dev : all_devices) {
        if (dev->fd >= 0) {
            close(dev->fd);
        }
        dev->fd = -1;
        dev->failed_open = false;
        dev->ops = 0;
        dev->violations = 0;
        dev->fault = platform_flash_fault_t::NONE;
        dev->stats = {};
        memset(dev->counts, 0, sizeof(dev->counts));
    }
}

void platform_flash_set_strict(platform_flash_device_t *dev, bool strict) {
    lock_guard lock;
    dev->strict = strict;
}

uint32_t platform_flash_strict_violations(const platform_flash_device_t *dev) {
    lock_guard lock;
    return dev->violations;
}

platform_flash_stats_t platform_flash_get_stats(const platform_flash_device_t *dev) {
    lock_guard lock;
    return dev->stats;
}

uint32_t platform_flash_sector_count(const platform_flash_device_t *dev, platform_flash_op_t op, uint32_t sector) {
    lock_guard lock;
    // A sector index beyond the array reads as 0 instead of reaching outside it.
    return sector < MAX_COUNTED_SECTORS ? dev->counts[size_t(op)][sector] : 0;
}

namespace {

// Text gathered in a small buffer and written out as it fills.
struct stats_writer_t {
    int fd;
    bool ok;
    off_t at; // bytes already in the file
    size_t used;
    char buf[1024];
};

void spill(stats_writer_t *w) {
    // Once ok is false it stays false and nothing more is written, so callers can keep emitting
    // and test the result once at the end.
    w->ok = w->ok && full_pwrite(w->fd, w->buf, w->used, w->at);
    w->at += off_t(w->used);
    w->used = 0;
}

void emit(stats_writer_t *w, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void emit(stats_writer_t *w, const char *fmt, ...) {
    char piece[128];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(piece, sizeof(piece), fmt, ap);
    va_end(ap);
    // A piece that does not fit would break the JSON, so it fails the whole snapshot instead of
    // being cut off.
    if (n < 0 || size_t(n) >= sizeof(piece)) {
        w->ok = false;
        return;
    }
    // A piece is at most 127 characters and the buffer holds 1024, so after a spill it always
    // fits.
    if (w->used + size_t(n) > sizeof(w->buf)) {
        spill(w);
    }
    memcpy(w->buf + w->used, piece, size_t(n));
    w->used += size_t(n);
}

// Reads the fields directly because the caller already holds flash_lock; platform_flash_get_stats
// would try to take it again.
void emit_device(stats_writer_t *w, const platform_flash_device_t *dev) {
    const platform_flash_stats_t &st = dev->stats;
    emit(w, "\"%s\": {\"reads\": %llu, \"programs\": %llu, \"sector_erases\": %llu, ", dev->name,
         (unsigned long long)st.reads, (unsigned long long)st.programs, (unsigned long long)st.sector_erases);
    emit(w, "\"bytes_read\": %llu, \"bytes_programmed\": %llu, \"erase_unit\": %u, \"sectors\": {",
         (unsigned long long)st.bytes_read, (unsigned long long)st.bytes_programmed, unsigned(dev->params.erase_unit));
    const char *sep = "";
    uint32_t units = dev->size / dev->params.erase_unit;
    for (uint32_t s = 0; s < units && s < MAX_COUNTED_SECTORS; s++) {
        uint32_t r = dev->counts[size_t(platform_flash_op_t::READ)][s];
        uint32_t p = dev->counts[size_t(platform_flash_op_t::PROGRAM)][s];
        uint32_t e = dev->counts[size_t(platform_flash_op_t::ERASE)][s];
        // Untouched units are left out to keep the file small, so a reader takes a missing index
        // as three zeros. The separator starts empty, so no comma comes before the first entry
        // written.
        if (r != 0 || p != 0 || e != 0) {
            emit(w, "%s\"%u\": [%u, %u, %u]", sep, unsigned(s), unsigned(r), unsigned(p), unsigned(e));
            sep = ", ";
        }
    }
    emit(w, "}}");
}

} // namespace

bool platform_flash_write_stats() {
    const char *dir = platform_state_dir();
    char path[PATH_MAX_LEN];
    char temp[PATH_MAX_LEN];
    // The temporary file sits in the same directory as the final one, so the rename stays within
    // one file system and replaces the old file in a single step.
    if (dir[0] == '\0' ||
        snprintf(path, sizeof(path), "%s/%s", dir, PLATFORM_FLASH_STATS_FILE) >= int(sizeof(path)) ||
        snprintf(temp, sizeof(temp), "%s/%s.new", dir, PLATFORM_FLASH_STATS_FILE) >= int(sizeof(temp))) {
        return false;
    }
    // Held throughout: the snapshot is of one moment, and two writers (a signal and the
    // shutdown) never share the temporary file.
    lock_guard lock;
    stats_writer_t w = {open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), true, 0, 0, {}};
    if (w.fd < 0) {
        printk("flash: cannot write %s: %s\n", temp, strerror(errno));
        return false;
    }
    emit(&w, "{");
    const char *sep = "";
    for (const platform_flash_device_t *dev : all_devices) {
        emit(&w, "%s", sep);
        emit_device(&w, dev);
        sep = ", ";
    }
    emit(&w, "}\n");
    // Writes what is still in the buffer; without it the end of the JSON would be missing.
    spill(&w);
    // close comes first in the condition so that the descriptor is released even when a write has
    // failed, and an error it reports also keeps the old file in place.
    bool ok = close(w.fd) == 0 && w.ok;
    if (!ok || rename(temp, path) != 0) {
        printk("flash: cannot write %s\n", path);
        (void)unlink(temp);
        return false;
    }
    return true;
}

// Leaves the operation number, the violations and any armed fault alone, so a test can clear its
// totals without moving a planned fault.
void platform_flash_reset_stats(platform_flash_device_t *dev) {
    lock_guard lock;
    dev->stats = {};
    memset(dev->counts, 0, sizeof(dev->counts));
}

uint32_t platform_flash_op_count(const platform_flash_device_t *dev) {
    lock_guard lock;
    return dev->ops;
}

void platform_flash_set_fault(platform_flash_device_t *dev, platform_flash_fault_t fault, uint32_t n) {
    lock_guard lock;
    dev->fault = fault;
    // Counted from the present operation: after 5 operations, n = 1 hits number 6. Arming again
    // replaces the earlier fault, and NONE cancels it.
    dev->fault_at = dev->ops + n;
}

void platform_flash_set_layout(platform_flash_device_t *dev, uint32_t first_size, uint32_t first_count,
                               uint32_t rest_size) {
    lock_guard lock;
    dev->first_size = first_size;
    dev->first_count = first_count;
    dev->rest_size = rest_size;
    // Takes the smallest of 4096 and both page sizes: (65536, 32, 65536) gives 4096, and (512, 8,
    // 4096) gives 512. Counts already gathered are not converted to a new unit.
    uint32_t unit = CHIP_SECTOR_SIZE;
    unit = first_size < unit ? first_size : unit;
    unit = rest_size < unit ? rest_size : unit;
    // The lower bound keeps each unit of the chip within the counter array.
    dev->params.erase_unit = unit < MIN_ERASE_UNIT ? MIN_ERASE_UNIT : unit;
}

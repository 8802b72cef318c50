// Flash devices and fixed flash areas: layout queries, read, program, erase; on the host, chips kept as files.
//
// The board has two flash devices. The external 2 MiB NOR chip holds the drive; its driver
// reports a uniform layout of 64 KiB pages, while the chip itself erases 4 KiB sectors.
// The internal 1 MiB flash is cut into fixed areas (the firmware image, the non-volatile
// memory area Python sees as `nvm`, the block device's commit journal); it erases 4 KiB pages.
//
// On the host each device is a file in the board's state directory, made fully erased (0xFF)
// when missing and opened on first use. The NOR rules are enforced: an erase covers whole
// sectors, programming only clears bits, and in strict mode (the default) programming a
// cell that is already programmed (not 0xFF) without an erase in between is refused and
// logged. Programming 0xFF leaves a cell as it is, so it does not count as programming.
//
// For tests and benchmarks every device counts its reads, programs and erases per sector,
// and can be told to fail its Nth operation or to lose power after (or during) it. A power
// cut ends the process at once with _exit, flushing nothing, as the board would stop.
//
// Results are 0 or a negative errno, as the board's drivers give them.
#pragma once

#include <cstddef>
#include <cstdint>

struct platform_flash_device_t; // one per chip; its contents are the platform's own

extern platform_flash_device_t platform_flash_external; // the 2 MiB NOR chip of the drive
extern platform_flash_device_t platform_flash_internal; // the microcontroller's own flash

// ---- Devices ----

struct platform_flash_page_info_t {
    uint32_t start_offset;
    uint32_t size;
    uint32_t index;
};

struct platform_flash_parameters_t {
    uint32_t write_block_size; // the smallest unit programmed
    uint32_t erase_unit;       // the smallest unit the chip erases (may be below the page size)
    uint8_t erase_value;
};

// False when the device's backing file cannot be opened or made.
bool platform_flash_device_is_ready(const platform_flash_device_t *dev);
const char *platform_flash_device_name(const platform_flash_device_t *dev);
// Whether the device has a driver interface (every device here has).
bool platform_flash_device_has_api(const platform_flash_device_t *dev);
uint32_t platform_flash_device_size(const platform_flash_device_t *dev);

size_t platform_flash_get_page_count(const platform_flash_device_t *dev);
int platform_flash_get_page_info_by_idx(const platform_flash_device_t *dev, uint32_t index,
                                        platform_flash_page_info_t *info);
int platform_flash_get_page_info_by_offs(const platform_flash_device_t *dev, uint32_t offset,
                                         platform_flash_page_info_t *info);
const platform_flash_parameters_t *platform_flash_get_parameters(const platform_flash_device_t *dev);

// Ranges must lie inside the device. Erase ranges must start and end on erase units.
[[nodiscard]] int platform_flash_read(const platform_flash_device_t *dev, uint32_t offset, void *dest, size_t len);
[[nodiscard]] int platform_flash_write(const platform_flash_device_t *dev, uint32_t offset, const void *src,
                                       size_t len);
[[nodiscard]] int platform_flash_erase(const platform_flash_device_t *dev, uint32_t offset, size_t len);

// ---- Fixed areas ----

struct platform_flash_area_t {
    uint8_t id;
    uint32_t offset; // within the device
    uint32_t size;
    const platform_flash_device_t *device;
    const char *label; // null for an unlabelled area
};

struct platform_flash_sector_t {
    uint32_t offset; // within the area
    uint32_t size;
};

// Fixed area ids the firmware opens.
inline constexpr uint8_t PLATFORM_FLASH_AREA_NVM = 3;
inline constexpr uint8_t PLATFORM_FLASH_AREA_JOURNAL = 4;

typedef void (*platform_flash_area_cb_t)(const platform_flash_area_t *area, void *user_data);
void platform_flash_area_foreach(platform_flash_area_cb_t cb, void *user_data);
// -ENOENT when there is no area of that id.
int platform_flash_area_open(uint8_t id, const platform_flash_area_t **area);
const char *platform_flash_area_label(const platform_flash_area_t *area);
const platform_flash_device_t *platform_flash_area_get_device(const platform_flash_area_t *area);
// Fills up to *count erase sectors of the area; *count becomes the number filled. -ENOMEM
// when the area has more sectors than there was room for.
int platform_flash_area_get_sectors(uint8_t id, uint32_t *count, platform_flash_sector_t *sectors);
// Offsets within the area; ranges outside it are refused with -EINVAL.
[[nodiscard]] int platform_flash_area_read(const platform_flash_area_t *area, uint32_t offset, void *dest, size_t len);
[[nodiscard]] int platform_flash_area_write(const platform_flash_area_t *area, uint32_t offset, const void *src,
                                            size_t len);
[[nodiscard]] int platform_flash_area_erase(const platform_flash_area_t *area, uint32_t offset, size_t len);

// ---- Host controls for tests, benchmarks and the board program ----

// Closes every backing file, forgets counters and faults and clears strict-mode errors: the
// next operation reopens from the state directory, as after a power cycle.
void platform_flash_close_all();

// Refusing a second program of a cell (default on).
void platform_flash_set_strict(platform_flash_device_t *dev, bool strict);
// Programs refused for programming a programmed cell, since the device was opened.
uint32_t platform_flash_strict_violations(const platform_flash_device_t *dev);

enum class platform_flash_op_t : uint8_t { READ, PROGRAM, ERASE };

struct platform_flash_stats_t {
    uint64_t reads;
    uint64_t programs;
    uint64_t sector_erases; // in erase units: erasing 64 KiB of 4 KiB sectors counts 16
    uint64_t bytes_read;
    uint64_t bytes_programmed;
};
platform_flash_stats_t platform_flash_get_stats(const platform_flash_device_t *dev);
// Operations of one kind that touched the given erase sector (index = offset / erase unit).
uint32_t platform_flash_sector_count(const platform_flash_device_t *dev, platform_flash_op_t op, uint32_t sector);
void platform_flash_reset_stats(platform_flash_device_t *dev);

// The counters of both chips, for host tools that watch a running board from outside: the
// file `flash-stats` in the state directory, one JSON object keyed by device name, each with
// the totals above, "erase_unit", and "sectors": for each erase sector touched, by index,
// [reads, programs, erases]. The file is replaced whole, so a reader never sees half of
// one. False when there is no state directory or the file cannot be written (logged).
inline constexpr const char PLATFORM_FLASH_STATS_FILE[] = "flash-stats";
bool platform_flash_write_stats();

// Every operation (read, program or erase) is numbered from 1 since the device was opened.
uint32_t platform_flash_op_count(const platform_flash_device_t *dev);

enum class platform_flash_fault_t : uint8_t {
    NONE,
    FAIL,       // the operation does nothing and reports -EIO (once)
    CUT_AFTER,  // the operation completes, then power is lost
    CUT_DURING, // the first half of the operation's bytes reach the chip, then power is lost
};
// Arms a fault for operation number op_count() + n (n ≥ 1). One fault per device.
void platform_flash_set_fault(platform_flash_device_t *dev, platform_flash_fault_t fault, uint32_t n);

// The exit status of a process that lost power: distinct from crashes and ordinary failures
// so that a test can tell a planned cut from a fault.
inline constexpr int PLATFORM_FLASH_POWER_CUT_STATUS = 86;

// Test layouts: the device reports first_count pages of first_size bytes, then pages of
// rest_size up to its end, and erases in units of min(4096, first_size, rest_size). Sizes
// must be powers of two of at least 256 dividing the device. Called before the device is
// first used; the board's layout is (65536, 32, 65536) for the external chip.
void platform_flash_set_layout(platform_flash_device_t *dev, uint32_t first_size, uint32_t first_count,
                               uint32_t rest_size);

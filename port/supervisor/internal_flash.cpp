// The flash block device's port half: device choice and geometry, the one-page write-back cache, power-safe commits.
//
// NOR flash erases whole pages (64 KiB here) but the file system writes 512-byte blocks, so
// the blocks of one page are collected before the page is rewritten. A write to a block that
// is still erased on flash is programmed straight away. Any other write makes the block's page
// the current page: its blocks are edited in a RAM copy (cache mode) or, when the port heap
// cannot spare a page, staged directly in the scratch page, the last page of the device,
// which is kept out of the block range (scratch mode). A commit (a write to another page, the
// periodic flush, an explicit flush) writes the edited page back.
//
// Commits never leave a page half old and half new, nor blank, whatever moment power is lost:
// the chip erases in smaller units (4 KiB sectors) than pages, and a commit
//   1. stages the new contents of every sector that changes in a slot of the scratch page,
//   2. appends a record to the commit journal (a sector of the internal flash) naming the
//      page, the staged sectors, where they sit and a checksum of their contents,
//   3. erases and programs the changed sectors of the page,
//   4. retires the record by clearing its last word.
// At start-up a live (unretired) record whose staged copy checks out is replayed: every
// staged sector that differs from the page is rewritten. Cut power before step 2 and the page
// is untouched; after it, the replay completes the commit. The journal lives apart from the
// scratch page because a fully changed page fills all of it. Only sectors that really change
// are rewritten, and slots rotate through the scratch page, so staging spreads its wear.
//
// Row flags keep, per block of the current page, whether its contents are in the cache (or
// the scratch page) rather than only on flash, whether it was written since the last commit,
// and whether it was found all erased (so the commit does not program it back).

#include "supervisor/shared/flash.h"

#include <cerrno>
#include <cstring>

#include "platform/flash.h"
#include "platform/kernel.h"
#include "platform/log.h"
#include "port/supervisor/port.h"
#include "py/misc.h"

namespace {

// A filesystem smaller than this is not worth having.
constexpr uint32_t MIN_UNIFORM_REGION = 65536;
// Areas list at most this many sectors in the start-up diagnostics.
constexpr uint32_t MAX_AREA_SECTORS_SHOWN = 10;
// A commit stages at most this many erase units of one page: the record's unit mask is this
// many bits, and 4 KiB units of 64 KiB pages need 16.
constexpr uint32_t MAX_UNITS_PER_PAGE = 128;

enum : uint8_t {
    ROW_LOADED = 1,
    ROW_DIRTY = 2,
    ROW_ERASED = 4,
};
constexpr uint8_t ROW_WRITTEN = ROW_LOADED | ROW_DIRTY;

// The devices the drive may live on, in order of preference.
const platform_flash_device_t *const flashes[] = {&platform_flash_external};
constexpr size_t vellox_flash_device_count = sizeof(flashes) / sizeof(flashes[0]);

// ---- Commit journal record ----

// "FJR1": a journal record.
constexpr uint32_t JOURNAL_MAGIC = 0x31524A46;
constexpr uint32_t JOURNAL_LIVE = 0xFFFFFFFF; // the retired word before it is cleared

struct journal_record_t {
    uint32_t magic;
    uint32_t seq;
    uint32_t page;      // offset of the page within the area
    uint32_t unit_size; // bytes per staged unit
    uint16_t rotation;  // unit u of the page is staged in scratch slot (u + rotation) % units per page
    uint16_t unit_count;
    uint8_t mask[MAX_UNITS_PER_PAGE / 8]; // the staged units
    uint32_t data_crc;                    // CRC-32 of the staged units, in unit order
    uint32_t header_crc;                  // CRC-32 of every field above
    uint8_t reserved[16];
    uint32_t retired; // JOURNAL_LIVE until the commit is complete
};
static_assert(sizeof(journal_record_t) == 64, "journal records are 64 bytes on flash");
constexpr size_t JOURNAL_HEADER_BYTES = offsetof(journal_record_t, header_crc);

// ---- State (guarded by _mutex) ----

const platform_flash_area_t *filesystem_area;
platform_flash_area_t _dynamic_area;
uint32_t _page_size;
uint32_t _blocks_per_page;
uint32_t _page_mask;
uint32_t _scratch_page_address;
int32_t _current_page_address;
uint8_t *_row_flags;
uint8_t **flash_cache_table;
uint8_t _erase_value;
platform_mutex_t _mutex;
bool _mutex_ready;
bool _ram_cache_allowed = true;

uint32_t _unit_size; // erase unit used by commits
uint32_t _units_per_page;
uint32_t _blocks_per_unit;
uint32_t _rotation; // the scratch slot the next commit starts at

const platform_flash_area_t *_journal; // null: commits are not power-safe
uint32_t _journal_next;                // offset of the next free record
uint32_t _journal_seq;
int32_t _journal_live; // offset of the live record, or -1

// ---- Checksums ----

constexpr uint32_t crc_nibble(uint32_t n) {
    uint32_t c = n;
    for (int k = 0; k < 4; k++) {
        c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return c;
}
constexpr uint32_t CRC_TABLE[16] = {
    crc_nibble(0), crc_nibble(1), crc_nibble(2),  crc_nibble(3),  crc_nibble(4),  crc_nibble(5),
    crc_nibble(6), crc_nibble(7), crc_nibble(8),  crc_nibble(9),  crc_nibble(10), crc_nibble(11),
    crc_nibble(12), crc_nibble(13), crc_nibble(14), crc_nibble(15),
};

// Running CRC-32 (start and finish with ~0).
uint32_t crc_update(uint32_t crc, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        crc = (crc >> 4) ^ CRC_TABLE[crc & 0xF];
        crc = (crc >> 4) ^ CRC_TABLE[crc & 0xF];
    }
    return crc;
}

// ---- Raw flash access ----

bool flash_read(uint32_t address, void *dest, size_t len) {
    int err = platform_flash_area_read(filesystem_area, address, dest, len);
    if (err != 0) {
        printk("flash read failed: %d\n", err);
        printk("  address %x length %d\n", unsigned(address), int(len));
        return false;
    }
    return true;
}

bool flash_write(uint32_t address, const void *src, size_t len) {
    int err = platform_flash_area_write(filesystem_area, address, src, len);
    if (err != 0) {
        printk("flash write failed: %d\n", err);
        printk("  address %x length %d\n", unsigned(address), int(len));
        return false;
    }
    return true;
}

bool flash_erase(uint32_t address, size_t len) {
    int err = platform_flash_area_erase(filesystem_area, address, len);
    if (err != 0) {
        printk("Erase of %d failed: %d\n", int(address), err);
        return false;
    }
    return true;
}

bool buffer_erased(const uint8_t *p, size_t len) {
    for (size_t i = 0; i < len; i++) {
        if (p[i] != _erase_value) {
            return false;
        }
    }
    return true;
}

// The block on flash holds only the erase value. A failed read counts as not erased.
bool block_erased(uint32_t address) {
    uint8_t buf[FILESYSTEM_BLOCK_SIZE];
    // The first word settles most blocks without reading the rest.
    if (!flash_read(address, buf, 4) || !buffer_erased(buf, 4)) {
        return false;
    }
    return flash_read(address, buf, sizeof(buf)) && buffer_erased(buf, sizeof(buf));
}

bool unit_erased(uint32_t address) {
    for (uint32_t b = 0; b < _blocks_per_unit; b++) {
        if (!block_erased(address + b * FILESYSTEM_BLOCK_SIZE)) {
            return false;
        }
    }
    return true;
}

// Reading first is cheaper than an erase and spares the chip's endurance.
bool erase_unit_if_needed(uint32_t address) { return unit_erased(address) || flash_erase(address, _unit_size); }

// Programs a block unless it is all erase value (an erased cell needs no programming).
bool program_block(uint32_t address, const uint8_t *src) {
    return buffer_erased(src, FILESYSTEM_BLOCK_SIZE) || flash_write(address, src, FILESYSTEM_BLOCK_SIZE);
}

bool copy_block(uint32_t from, uint32_t to) {
    uint8_t buf[FILESYSTEM_BLOCK_SIZE];
    return flash_read(from, buf, sizeof(buf)) && program_block(to, buf);
}

uint32_t scratch_slot(uint32_t unit, uint32_t rotation) {
    return _scratch_page_address + ((unit + rotation) % _units_per_page) * _unit_size;
}

bool unit_listed(const uint8_t *mask, uint32_t unit) { return (mask[unit / 8] >> (unit % 8)) & 1; }
void list_unit(uint8_t *mask, uint32_t unit) { mask[unit / 8] |= uint8_t(1u << (unit % 8)); }

// ---- Commit journal ----

bool record_valid(const journal_record_t &r) {
    return r.magic == JOURNAL_MAGIC && r.header_crc == ~crc_update(~0u, reinterpret_cast<const uint8_t *>(&r),
                                                                     JOURNAL_HEADER_BYTES);
}

bool record_erased(const journal_record_t &r) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&r);
    for (size_t i = 0; i < sizeof(r); i++) {
        if (p[i] != 0xFF) {
            return false;
        }
    }
    return true;
}

// Finds the newest record and the first free slot after it. A slot that is neither erased
// nor valid is a record torn by a power cut: its commit never touched the page.
void journal_scan() {
    _journal_next = 0;
    _journal_seq = 0;
    _journal_live = -1;
    int32_t newest = -1;
    for (uint32_t at = 0; at + sizeof(journal_record_t) <= _journal->size; at += sizeof(journal_record_t)) {
        journal_record_t r;
        if (platform_flash_area_read(_journal, at, &r, sizeof(r)) != 0) {
            break;
        }
        if (record_erased(r)) {
            // Slots past the first erased one are erased too, unless power was lost while
            // the journal was being erased: then records survive further on and a later
            // append would program over them. Erasing the whole journal at the next append
            // clears them; nothing is live by then.
            for (uint32_t later = at + sizeof(journal_record_t); later + sizeof(journal_record_t) <= _journal->size;
                 later += sizeof(journal_record_t)) {
                if (platform_flash_area_read(_journal, later, &r, sizeof(r)) != 0 || !record_erased(r)) {
                    _journal_next = _journal->size;
                    break;
                }
            }
            break;
        }
        _journal_next = at + sizeof(journal_record_t);
        if (record_valid(r) && (newest < 0 || int32_t(r.seq - _journal_seq) > 0)) {
            newest = int32_t(at);
            _journal_seq = r.seq;
            _journal_live = r.retired == JOURNAL_LIVE ? int32_t(at) : -1;
        }
    }
}

bool journal_append(journal_record_t *r) {
    if (_journal_next + sizeof(journal_record_t) > _journal->size) {
        // Full. No record is live when a new one is written, so nothing is lost by the erase.
        if (platform_flash_area_erase(_journal, 0, _journal->size) != 0) {
            printk("flash journal erase failed\n");
            return false;
        }
        _journal_next = 0;
    }
    r->magic = JOURNAL_MAGIC;
    r->seq = ++_journal_seq;
    r->header_crc = ~crc_update(~0u, reinterpret_cast<const uint8_t *>(r), JOURNAL_HEADER_BYTES);
    memset(r->reserved, 0xFF, sizeof(r->reserved));
    r->retired = JOURNAL_LIVE;
    uint32_t at = _journal_next;
    _journal_next += sizeof(journal_record_t); // a failed program may still have left bits behind
    if (platform_flash_area_write(_journal, at, r, sizeof(*r)) != 0) {
        printk("flash journal write failed\n");
        return false;
    }
    _journal_live = int32_t(at);
    return true;
}

// A retire that fails leaves an older record live; the next record, newer, supersedes it,
// and replaying it would only rewrite what the page already holds.
void journal_retire() {
    uint32_t zero = 0;
    if (_journal_live >= 0 &&
        platform_flash_area_write(_journal, uint32_t(_journal_live) + offsetof(journal_record_t, retired), &zero,
                                  sizeof(zero)) != 0) {
        printk("flash journal retire failed\n");
    }
    _journal_live = -1;
}

// Completes the live commit from its staged copy. False leaves it live for another attempt.
bool journal_replay() {
    if (_journal_live < 0) {
        return true;
    }
    journal_record_t r;
    if (platform_flash_area_read(_journal, uint32_t(_journal_live), &r, sizeof(r)) != 0) {
        return false;
    }
    if (r.unit_size != _unit_size || r.page % _page_size != 0 || r.page >= _scratch_page_address) {
        printk("flash journal record for another geometry ignored\n");
        journal_retire();
        return true;
    }
    uint8_t buf[FILESYSTEM_BLOCK_SIZE];
    uint32_t crc = ~0u;
    for (uint32_t u = 0; u < _units_per_page; u++) {
        if (!unit_listed(r.mask, u)) {
            continue;
        }
        for (uint32_t b = 0; b < _blocks_per_unit; b++) {
            if (!flash_read(scratch_slot(u, r.rotation) + b * FILESYSTEM_BLOCK_SIZE, buf, sizeof(buf))) {
                return false;
            }
            crc = crc_update(crc, buf, sizeof(buf));
        }
    }
    if (~crc != r.data_crc) {
        // The staged copy was overwritten after its record was superseded or left live by a
        // failed retire: the page already holds that commit.
        printk("flash journal: staged copy of page %d does not match, not replayed\n", int(r.page));
        journal_retire();
        return true;
    }
    for (uint32_t u = 0; u < _units_per_page; u++) {
        if (!unit_listed(r.mask, u)) {
            continue;
        }
        uint32_t from = scratch_slot(u, r.rotation);
        uint32_t to = r.page + u * _unit_size;
        bool same = true;
        uint8_t other[FILESYSTEM_BLOCK_SIZE];
        for (uint32_t b = 0; b < _blocks_per_unit && same; b++) {
            uint32_t off = b * FILESYSTEM_BLOCK_SIZE;
            if (!flash_read(from + off, buf, sizeof(buf)) || !flash_read(to + off, other, sizeof(other))) {
                return false;
            }
            same = memcmp(buf, other, sizeof(buf)) == 0;
        }
        if (same) {
            continue;
        }
        if (!flash_erase(to, _unit_size)) {
            return false;
        }
        for (uint32_t b = 0; b < _blocks_per_unit; b++) {
            if (!copy_block(from + b * FILESYSTEM_BLOCK_SIZE, to + b * FILESYSTEM_BLOCK_SIZE)) {
                return false;
            }
        }
    }
    printk("flash journal: completed the commit of page %d\n", int(r.page));
    journal_retire();
    return true;
}

// ---- The RAM cache ----

void release_ram_cache() {
    if (flash_cache_table != nullptr) {
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            port_free(flash_cache_table[i]);
        }
        port_free(flash_cache_table);
        flash_cache_table = nullptr;
    }
    _current_page_address = -1;
    memset(_row_flags, 0, _blocks_per_page);
}

// Falls back to scratch mode when the port heap cannot spare the page.
void allocate_ram_cache() {
    if (!_ram_cache_allowed) {
        return;
    }
    flash_cache_table =
        static_cast<uint8_t **>(port_malloc(zo_size_mul(_blocks_per_page, sizeof(uint8_t *)), false));
    if (flash_cache_table == nullptr) {
        printk("Unable to allocate ram cache table\n");
        return;
    }
    memset(flash_cache_table, 0, _blocks_per_page * sizeof(uint8_t *));
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        flash_cache_table[i] = static_cast<uint8_t *>(port_malloc(FILESYSTEM_BLOCK_SIZE, false));
        if (flash_cache_table[i] == nullptr) {
            printk("Unable to allocate ram cache pages\n");
            release_ram_cache();
            return;
        }
    }
}

// ---- Commits ----

// Writes the staged units of the journal record just appended (or, without a journal, the
// changed units directly) into the page. src(unit, block) gives a block's new contents in
// buf. On failure a live record is replayed, so the page ends whole one way or the other.
template <typename Source>
bool write_units(uint32_t page, const uint8_t *mask, Source src) {
    bool ok = true;
    uint8_t buf[FILESYSTEM_BLOCK_SIZE];
    for (uint32_t u = 0; u < _units_per_page && ok; u++) {
        if (!unit_listed(mask, u)) {
            continue;
        }
        uint32_t to = page + u * _unit_size;
        ok = flash_erase(to, _unit_size);
        for (uint32_t b = 0; b < _blocks_per_unit && ok; b++) {
            ok = src(u, b, buf) && program_block(to + b * FILESYSTEM_BLOCK_SIZE, buf);
        }
    }
    if (_journal == nullptr) {
        return ok;
    }
    if (!ok) {
        return journal_replay();
    }
    journal_retire();
    return true;
}

bool page_dirty() {
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (_row_flags[i] & ROW_DIRTY) {
            return true;
        }
    }
    return false;
}

void clear_dirty() {
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        _row_flags[i] &= uint8_t(~ROW_DIRTY);
    }
}

// A record left live by a failed commit must be completed before the scratch page is reused.
bool scratch_free() { return _journal == nullptr || journal_replay(); }

bool commit_cached_page() {
    if (_current_page_address < 0 || !page_dirty()) {
        return true;
    }
    uint32_t page = uint32_t(_current_page_address);
    // Load what was never written; a failed read abandons the commit before anything is erased.
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_LOADED)) {
            if (!flash_read(page + i * FILESYSTEM_BLOCK_SIZE, flash_cache_table[i], FILESYSTEM_BLOCK_SIZE)) {
                return false;
            }
            _row_flags[i] |= ROW_LOADED;
        }
        if (buffer_erased(flash_cache_table[i], FILESYSTEM_BLOCK_SIZE)) {
            _row_flags[i] |= ROW_ERASED;
        } else {
            _row_flags[i] &= uint8_t(~ROW_ERASED);
        }
    }
    // Only units whose written blocks differ from flash are rewritten. A unit whose changes
    // all land on erased blocks is programmed in place first, with no erase and no staging:
    // an erased block holds no file data, so a cut there loses nothing that was saved, and
    // the erases a file copy into free space costs fall to those of its FAT and directory.
    journal_record_t r = {};
    uint8_t buf[FILESYSTEM_BLOCK_SIZE];
    for (uint32_t u = 0; u < _units_per_page; u++) {
        bool changed = false;
        bool fill_only = true;
        for (uint32_t b = 0; b < _blocks_per_unit && fill_only; b++) {
            uint32_t i = u * _blocks_per_unit + b;
            if (_row_flags[i] & ROW_DIRTY) {
                if (!flash_read(page + i * FILESYSTEM_BLOCK_SIZE, buf, sizeof(buf))) {
                    return false;
                }
                if (memcmp(buf, flash_cache_table[i], sizeof(buf)) != 0) {
                    changed = true;
                    fill_only = buffer_erased(buf, sizeof(buf));
                }
            }
        }
        if (!changed) {
            continue;
        }
        if (!fill_only) {
            list_unit(r.mask, u);
            r.unit_count++;
            continue;
        }
        for (uint32_t b = 0; b < _blocks_per_unit; b++) {
            uint32_t i = u * _blocks_per_unit + b;
            uint32_t to = page + i * FILESYSTEM_BLOCK_SIZE;
            if (!(_row_flags[i] & ROW_DIRTY)) {
                continue;
            }
            if (!flash_read(to, buf, sizeof(buf))) {
                return false;
            }
            if (buffer_erased(buf, sizeof(buf)) && !program_block(to, flash_cache_table[i])) {
                return false;
            }
        }
    }
    if (r.unit_count == 0) {
        clear_dirty();
        return true;
    }
    if (_journal != nullptr) {
        if (!scratch_free()) {
            return false;
        }
        r.page = page;
        r.unit_size = _unit_size;
        r.rotation = uint16_t(_rotation);
        uint32_t crc = ~0u;
        for (uint32_t u = 0; u < _units_per_page; u++) {
            if (!unit_listed(r.mask, u)) {
                continue;
            }
            uint32_t slot = scratch_slot(u, _rotation);
            if (!erase_unit_if_needed(slot)) {
                return false;
            }
            for (uint32_t b = 0; b < _blocks_per_unit; b++) {
                const uint8_t *data = flash_cache_table[u * _blocks_per_unit + b];
                if (!program_block(slot + b * FILESYSTEM_BLOCK_SIZE, data)) {
                    return false;
                }
                crc = crc_update(crc, data, FILESYSTEM_BLOCK_SIZE);
            }
        }
        r.data_crc = ~crc;
        if (!journal_append(&r)) {
            return false;
        }
        _rotation = (_rotation + r.unit_count) % _units_per_page;
    }
    bool ok = write_units(page, r.mask, [](uint32_t u, uint32_t b, uint8_t *out) {
        memcpy(out, flash_cache_table[u * _blocks_per_unit + b], FILESYSTEM_BLOCK_SIZE);
        return true;
    });
    if (ok) {
        clear_dirty();
    }
    return ok;
}

// Scratch mode: a page's edits are staged in the scratch page at their own positions
// (rotation 0). A cycle starts with every slot erased.
bool begin_scratch_cycle(uint32_t page) {
    _current_page_address = -1;
    memset(_row_flags, 0, _blocks_per_page);
    if (!scratch_free()) {
        return false;
    }
    for (uint32_t u = 0; u < _units_per_page; u++) {
        if (!erase_unit_if_needed(scratch_slot(u, 0))) {
            return false;
        }
    }
    _current_page_address = int32_t(page);
    return true;
}

// Completes the staged units from the page, then writes them back; the cycle ends (no page
// is current) when the commit succeeds.
bool commit_scratch_page() {
    if (_current_page_address < 0) {
        return true;
    }
    uint32_t page = uint32_t(_current_page_address);
    journal_record_t r = {};
    for (uint32_t u = 0; u < _units_per_page; u++) {
        for (uint32_t b = 0; b < _blocks_per_unit; b++) {
            if (_row_flags[u * _blocks_per_unit + b] & ROW_DIRTY) {
                list_unit(r.mask, u);
                r.unit_count++;
                break;
            }
        }
    }
    if (r.unit_count == 0) {
        _current_page_address = -1;
        memset(_row_flags, 0, _blocks_per_page);
        return true;
    }
    // Copied blocks are marked loaded so that a retry after a failure does not program them twice.
    for (uint32_t u = 0; u < _units_per_page; u++) {
        if (!unit_listed(r.mask, u)) {
            continue;
        }
        for (uint32_t b = 0; b < _blocks_per_unit; b++) {
            uint32_t i = u * _blocks_per_unit + b;
            if (!(_row_flags[i] & ROW_LOADED)) {
                uint32_t off = i * FILESYSTEM_BLOCK_SIZE;
                if (!copy_block(page + off, _scratch_page_address + off)) {
                    return false;
                }
                _row_flags[i] |= ROW_LOADED;
            }
        }
    }
    uint8_t buf[FILESYSTEM_BLOCK_SIZE];
    if (_journal != nullptr) {
        uint32_t crc = ~0u;
        for (uint32_t u = 0; u < _units_per_page; u++) {
            if (!unit_listed(r.mask, u)) {
                continue;
            }
            for (uint32_t b = 0; b < _blocks_per_unit; b++) {
                if (!flash_read(scratch_slot(u, 0) + b * FILESYSTEM_BLOCK_SIZE, buf, sizeof(buf))) {
                    return false;
                }
                crc = crc_update(crc, buf, sizeof(buf));
            }
        }
        r.page = page;
        r.unit_size = _unit_size;
        r.rotation = 0;
        r.data_crc = ~crc;
        if (!journal_append(&r)) {
            return false;
        }
    }
    bool ok = write_units(page, r.mask, [](uint32_t u, uint32_t b, uint8_t *out) {
        return flash_read(scratch_slot(u, 0) + b * FILESYSTEM_BLOCK_SIZE, out, FILESYSTEM_BLOCK_SIZE);
    });
    if (ok) {
        _current_page_address = -1;
        memset(_row_flags, 0, _blocks_per_page);
    }
    return ok;
}

bool flush_keep_cache(bool keep) {
    if (flash_cache_table == nullptr) {
        return commit_scratch_page();
    }
    bool ok = commit_cached_page();
    if (!ok) {
        // Freeing the cache now would lose the page's edits; they wait for the next flush.
        printk("flash commit failed; cache kept\n");
        return false;
    }
    if (!keep) {
        release_ram_cache();
    }
    return true;
}

// Algorithms of set-up, step 2: list the fixed areas and note the devices they cover.
struct area_visit_t {
    uint8_t covered[vellox_flash_device_count];
};

void visit_area(const platform_flash_area_t *area, void *user_data) {
    area_visit_t *visit = static_cast<area_visit_t *>(user_data);
    const char *label = platform_flash_area_label(area);
    const platform_flash_device_t *dev = platform_flash_area_get_device(area);
    printk("%s %p %d dev %p\n", label != nullptr ? label : "-", static_cast<const void *>(area), int(area->id),
           static_cast<const void *>(dev));
    for (size_t i = 0; i < vellox_flash_device_count; i++) {
        if (flashes[i] == dev) {
            visit->covered[i] = 1;
        }
    }
    platform_flash_sector_t sectors[MAX_AREA_SECTORS_SHOWN];
    uint32_t count = MAX_AREA_SECTORS_SHOWN;
    int err = platform_flash_area_get_sectors(area->id, &count, sectors);
    if (err != 0 && err != -ENOMEM) { // more sectors than are shown
        printk("Unable to get sectors\n");
        return;
    }
    for (uint32_t i = 0; i < count; i++) {
        printk("  0x%lx 0x%x\n", (unsigned long)sectors[i].offset, unsigned(sectors[i].size));
    }
}

bool choose_device() {
    area_visit_t visit = {};
    platform_flash_area_foreach(visit_area, &visit);
    for (size_t i = 0; i < vellox_flash_device_count; i++) {
        const platform_flash_device_t *dev = flashes[i];
        printk("flash %p %s\n", static_cast<const void *>(dev), platform_flash_device_name(dev));
        if (!platform_flash_device_is_ready(dev)) {
            printk("  not ready\n");
            continue;
        }
        if (visit.covered[i]) {
            printk("  covered by flash area\n");
            continue;
        }
        if (!platform_flash_device_has_api(dev)) {
            printk("  no api\n");
            continue;
        }
        size_t page_count = platform_flash_get_page_count(dev);
        printk("  %d pages\n", int(page_count));
        if (page_count == 0) {
            continue;
        }
        platform_flash_page_info_t first, last;
        if (platform_flash_get_page_info_by_idx(dev, 0, &first) != 0 ||
            platform_flash_get_page_info_by_idx(dev, uint32_t(page_count - 1), &last) != 0) {
            continue;
        }
        printk("  page 0: %lx %x\n", (unsigned long)first.start_offset, unsigned(first.size));
        printk("  page %d: %lx %x\n", int(page_count - 1), (unsigned long)last.start_offset, unsigned(last.size));
        // Every page is compared: equal first and last pages do not make the pages between
        // them equal, and a drive laid over pages of another size would be erased wrongly.
        size_t uniform = page_count;
        for (size_t p = 1; p < page_count; p++) {
            platform_flash_page_info_t info;
            if (platform_flash_get_page_info_by_idx(dev, uint32_t(p), &info) != 0 || info.size != first.size) {
                uniform = p;
                break;
            }
        }
        size_t region = zo_size_mul(uniform, first.size);
        if (region < MIN_UNIFORM_REGION) {
            printk("Uniform region too small\n");
            continue;
        }
        printk("  %d uniform pages\n", int(uniform));
        _page_size = first.size;
        _dynamic_area = {0, 0, uint32_t(region), dev, nullptr};
        filesystem_area = &_dynamic_area;
        printk("setup flash\n");
        return true;
    }
    return false;
}

// The commit unit: the chip's erase unit when it divides the page into whole blocks, else
// the page.
void choose_commit_unit() {
    uint32_t unit = platform_flash_get_parameters(filesystem_area->device)->erase_unit;
    if (unit < FILESYSTEM_BLOCK_SIZE || unit > _page_size || _page_size % unit != 0) {
        unit = _page_size;
    }
    while (_page_size / unit > MAX_UNITS_PER_PAGE) {
        unit *= 2;
    }
    _unit_size = unit;
    _units_per_page = _page_size / unit;
    _blocks_per_unit = unit / FILESYSTEM_BLOCK_SIZE;
    _rotation = 0;
}

void open_journal() {
    _journal = nullptr;
    _journal_live = -1;
    const platform_flash_area_t *area;
    if (platform_flash_area_open(PLATFORM_FLASH_AREA_JOURNAL, &area) != 0 ||
        area->size < sizeof(journal_record_t) || !platform_flash_device_is_ready(area->device)) {
        printk("no flash journal: commits are not power-safe\n");
        return;
    }
    _journal = area;
    journal_scan();
    if (!journal_replay()) {
        printk("flash journal: replay failed, retried at the next commit\n");
    }
}

} // namespace

// ---- Port half ----

void supervisor_flash_init() {
    if (filesystem_area != nullptr) {
        return;
    }
    if (!_mutex_ready) {
        platform_mutex_init(&_mutex);
        _mutex_ready = true;
    }
    printk("hello from flash init\n");
    if (!choose_device()) {
        printk("no flash found for filesystem\n");
        return;
    }
    platform_mutex_lock(&_mutex);
    _erase_value = platform_flash_get_parameters(filesystem_area->device)->erase_value;
    platform_flash_page_info_t first, last;
    if (platform_flash_get_page_info_by_offs(filesystem_area->device, filesystem_area->offset, &first) != 0 ||
        platform_flash_get_page_info_by_offs(filesystem_area->device,
                                             filesystem_area->offset + filesystem_area->size - FILESYSTEM_BLOCK_SIZE,
                                             &last) != 0) {
        filesystem_area = nullptr;
        platform_mutex_unlock(&_mutex);
        return;
    }
    _page_size = first.size < FILESYSTEM_BLOCK_SIZE ? FILESYSTEM_BLOCK_SIZE : first.size;
    _blocks_per_page = _page_size / FILESYSTEM_BLOCK_SIZE;
    _page_mask = ~(_page_size - 1); // the two's complement negation of a power of two
    printk("  erase page size %d\n", int(_page_size));
    printk("  blocks per page %d\n", int(_blocks_per_page));
    _row_flags = static_cast<uint8_t *>(port_malloc(_blocks_per_page, false));
    if (_row_flags == nullptr) {
        printk("Unable to allocate row flags (%d bytes)\n", int(_blocks_per_page));
        filesystem_area = nullptr;
        platform_mutex_unlock(&_mutex);
        return;
    }
    memset(_row_flags, 0, _blocks_per_page);
    _scratch_page_address = (last.start_offset & _page_mask) - filesystem_area->offset;
    _current_page_address = -1;
    choose_commit_unit();
    open_journal();
    platform_mutex_unlock(&_mutex);
}

uint32_t supervisor_flash_get_block_size() { return FILESYSTEM_BLOCK_SIZE; }

uint32_t supervisor_flash_get_block_count() {
    return filesystem_area == nullptr ? 0 : _scratch_page_address / FILESYSTEM_BLOCK_SIZE;
}

zo_uint_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks) {
    if (filesystem_area == nullptr) {
        return 1;
    }
    platform_mutex_lock(&_mutex);
    uint32_t count = supervisor_flash_get_block_count();
    for (uint32_t n = 0; n < num_blocks; n++, dest += FILESYSTEM_BLOCK_SIZE) {
        uint32_t a = block + n;
        bool ok = a >= block && a < count; // a wrapped block number is past the end too
        if (ok) {
            uint32_t address = a * FILESYSTEM_BLOCK_SIZE;
            uint32_t page = address & _page_mask;
            uint32_t index = (address - page) / FILESYSTEM_BLOCK_SIZE;
            if (int32_t(page) == _current_page_address && (_row_flags[index] & ROW_LOADED)) {
                if (flash_cache_table != nullptr) {
                    memcpy(dest, flash_cache_table[index], FILESYSTEM_BLOCK_SIZE);
                } else {
                    ok = flash_read(_scratch_page_address + (address - page), dest, FILESYSTEM_BLOCK_SIZE);
                }
            } else {
                ok = flash_read(address, dest, FILESYSTEM_BLOCK_SIZE);
            }
        }
        if (!ok) {
            platform_mutex_unlock(&_mutex);
            printk("error reading block %04d\n", int(a));
            return 1;
        }
    }
    platform_mutex_unlock(&_mutex);
    return 0;
}

zo_uint_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks) {
    if (filesystem_area == nullptr) {
        return 1;
    }
    platform_mutex_lock(&_mutex);
    uint32_t count = supervisor_flash_get_block_count();
    for (uint32_t n = 0; n < num_blocks; n++, src += FILESYSTEM_BLOCK_SIZE) {
        uint32_t a = block + n;
        bool ok = a >= block && a < count;
        if (ok) {
            uint32_t address = a * FILESYSTEM_BLOCK_SIZE;
            uint32_t page = address & _page_mask;
            uint32_t index = (address - page) / FILESYSTEM_BLOCK_SIZE;
            if (int32_t(page) != _current_page_address) {
                if (block_erased(address)) {
                    if (flash_write(address, src, FILESYSTEM_BLOCK_SIZE)) {
                        continue;
                    }
                    ok = false;
                }
                // Commit the old page here rather than through the shared flush, which
                // would also end the file system's dirty state and with it the periodic
                // flush the new page needs. A failed commit keeps the old page current,
                // so its edits are not dropped.
                if (ok && _current_page_address >= 0) {
                    ok = flush_keep_cache(true);
                }
                if (ok) {
                    if (flash_cache_table == nullptr) {
                        allocate_ram_cache();
                        _current_page_address = -1;
                        memset(_row_flags, 0, _blocks_per_page);
                    }
                    if (flash_cache_table != nullptr) {
                        _current_page_address = int32_t(page);
                        memset(_row_flags, 0, _blocks_per_page);
                    } else {
                        ok = begin_scratch_cycle(page);
                    }
                }
            }
            if (ok && flash_cache_table != nullptr) {
                memcpy(flash_cache_table[index], src, FILESYSTEM_BLOCK_SIZE);
                _row_flags[index] = ROW_WRITTEN;
            } else if (ok) {
                // A scratch position is programmed once per cycle: a block written again
                // (or a page written after its commit) starts a new cycle first.
                if (_row_flags[index] != 0) {
                    ok = commit_scratch_page() && begin_scratch_cycle(page);
                }
                ok = ok && flash_write(_scratch_page_address + (address - page), src, FILESYSTEM_BLOCK_SIZE);
                if (ok) {
                    _row_flags[index] = ROW_WRITTEN;
                }
            }
        }
        if (!ok) {
            printk("error writing block %04d\n", int(a));
            platform_mutex_unlock(&_mutex);
            return 1;
        }
    }
    platform_mutex_unlock(&_mutex);
    return 0;
}

bool port_internal_flash_flush() {
    if (filesystem_area == nullptr) {
        return true; // nothing is cached without a device
    }
    platform_mutex_lock(&_mutex);
    bool ok = flush_keep_cache(true);
    platform_mutex_unlock(&_mutex);
    return ok;
}

void supervisor_flash_release_cache() {
    if (filesystem_area == nullptr) {
        return;
    }
    platform_mutex_lock(&_mutex);
    (void)flush_keep_cache(false);
    platform_mutex_unlock(&_mutex);
}

void port_internal_flash_lock() {
    if (_mutex_ready) {
        platform_mutex_lock(&_mutex);
    }
}

void port_internal_flash_unlock() {
    if (_mutex_ready) {
        platform_mutex_unlock(&_mutex);
    }
}

void port_internal_flash_use_ram_cache(bool use) {
    if (_mutex_ready) {
        platform_mutex_lock(&_mutex);
    }
    _ram_cache_allowed = use;
    if (_mutex_ready) {
        platform_mutex_unlock(&_mutex);
    }
}

void port_internal_flash_forget() {
    if (filesystem_area == nullptr) {
        return;
    }
    platform_mutex_lock(&_mutex);
    if (flash_cache_table != nullptr) {
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            port_free(flash_cache_table[i]);
        }
        port_free(flash_cache_table);
        flash_cache_table = nullptr;
    }
    port_free(_row_flags);
    _row_flags = nullptr;
    _current_page_address = -1;
    _journal = nullptr;
    filesystem_area = nullptr;
    platform_mutex_unlock(&_mutex);
}

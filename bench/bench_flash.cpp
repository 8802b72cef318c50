// Benchmark of the flash block device: erases and bytes programmed per sequential write, against what the data needs.
//
// Writes 1 KiB, 64 KiB and 1 MiB sequentially from block 1 through the device as the file
// system sees it, then flushes, twice per size: onto a fresh (erased) chip, where the data
// needs no erase at all, and over data already there, where it needs at least one 4 KiB
// sector erase per sector it covers. Prints the sector erases and bytes programmed on the
// external chip (staging in the scratch page and the commit journal included), the minimum,
// the erases that hit page 0 (boot sector, FAT and root directory of the volume), and the
// throughput. Exits non-zero if the data does not read back.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/flash.h"
#include "platform/system.h"
#include "port/supervisor/port.h"
#include "supervisor/shared/flash.h"

namespace {

constexpr uint32_t BLOCK = FILESYSTEM_BLOCK_SIZE;
constexpr uint32_t SECTOR = 4096;
constexpr uint32_t SECTORS_PER_PAGE = 16;
// The sizes of the figures: a small file, one erase page, half the drive.
constexpr uint32_t SIZES[] = {1024, 64 * 1024, 1024 * 1024};
// Writes the file system would issue: up to 8 blocks at once (a 4 KiB cluster).
constexpr uint32_t BLOCKS_PER_CALL = 8;

uint8_t data[1024 * 1024];
uint8_t back[1024 * 1024];

void fill(uint32_t seed) {
    uint32_t x = seed;
    for (uint8_t &b : data) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
}

bool run(const char *name, uint32_t bytes, bool overwrite) {
    platform_flash_reset_stats(&platform_flash_external);
    platform_flash_reset_stats(&platform_flash_internal);
    fill(bytes + (overwrite ? 1 : 0));
    uint32_t blocks = bytes / BLOCK;
    auto start = std::chrono::steady_clock::now();
    for (uint32_t b = 0; b < blocks; b += BLOCKS_PER_CALL) {
        uint32_t n = blocks - b < BLOCKS_PER_CALL ? blocks - b : BLOCKS_PER_CALL;
        if (flash_write_blocks(nullptr, data + b * BLOCK, 1 + b, n) != 0) {
            return false;
        }
    }
    supervisor_flash_flush();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    platform_flash_stats_t ext = platform_flash_get_stats(&platform_flash_external);
    platform_flash_stats_t in = platform_flash_get_stats(&platform_flash_internal);
    uint32_t page0 = 0;
    for (uint32_t s = 0; s < SECTORS_PER_PAGE; s++) {
        page0 += platform_flash_sector_count(&platform_flash_external, platform_flash_op_t::ERASE, s);
    }
    // The data starts at flash block 0, so it covers whole sectors from the first.
    uint32_t min_erases = overwrite ? (bytes + SECTOR - 1) / SECTOR : 0;
    const char *kind = overwrite ? "overwrite" : "fresh";
    printf("flash_%s_%s_sector_erases: %llu sectors\n", kind, name, (unsigned long long)ext.sector_erases);
    printf("flash_%s_%s_min_sector_erases: %u sectors\n", kind, name, min_erases);
    printf("flash_%s_%s_bytes_programmed: %llu bytes\n", kind, name, (unsigned long long)ext.bytes_programmed);
    printf("flash_%s_%s_min_bytes_programmed: %u bytes\n", kind, name, bytes);
    printf("flash_%s_%s_journal_bytes_programmed: %llu bytes\n", kind, name, (unsigned long long)in.bytes_programmed);
    printf("flash_%s_%s_page0_sector_erases: %u sectors\n", kind, name, page0);
    printf("flash_%s_%s_throughput: %.1f MB/s\n", kind, name, bytes / seconds / 1e6);
    if (supervisor_flash_read_blocks(back, 0, blocks) != 0 || memcmp(back, data, bytes) != 0) {
        fprintf(stderr, "bench_flash: %s %s did not read back\n", kind, name);
        return false;
    }
    return true;
}

} // namespace

int main() {
    char tmpl[] = "/tmp/tessra-bench-flash-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    std::string dir = tmpl;
    port_heap_init();
    platform_set_state_dir(tmpl);
    const char *names[] = {"1k", "64k", "1m"};
    bool ok = true;
    for (size_t i = 0; i < 3 && ok; i++) {
        port_internal_flash_forget();
        platform_flash_close_all();
        unlink((dir + "/external-flash.bin").c_str());
        unlink((dir + "/internal-flash.bin").c_str());
        supervisor_flash_init();
        ok = run(names[i], SIZES[i], false) && run(names[i], SIZES[i], true);
    }
    supervisor_flash_release_cache();
    port_internal_flash_forget();
    platform_flash_close_all();
    unlink((dir + "/external-flash.bin").c_str());
    unlink((dir + "/internal-flash.bin").c_str());
    rmdir(tmpl);
    return ok ? 0 : 1;
}

// Fuzz target of the FAT layer: a mutated volume image is mounted, listed, read and written.
//
// The drive's contents come from the USB host and from SD cards, so no volume may crash the
// layer, make it loop for ever or reach outside the medium: every operation must end with
// a result code. The image is the input itself, in sectors; the medium refuses transfers
// beyond it and the sanitizers catch any other stray access.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/fat/fat.h"

namespace {

struct Image {
    BYTE *data;
    LBA_t sectors;
};

DSTATUS img_status(void *) { return 0; }
DRESULT img_read(void *drv, BYTE *buff, LBA_t sector, UINT count) {
    auto *img = static_cast<Image *>(drv);
    if (sector >= img->sectors || count > img->sectors - sector) {
        return RES_ERROR;
    }
    memcpy(buff, img->data + static_cast<size_t>(sector) * FF_SS, static_cast<size_t>(count) * FF_SS);
    return RES_OK;
}
DRESULT img_write(void *drv, const BYTE *buff, LBA_t sector, UINT count) {
    auto *img = static_cast<Image *>(drv);
    if (sector >= img->sectors || count > img->sectors - sector) {
        return RES_ERROR;
    }
    memcpy(img->data + static_cast<size_t>(sector) * FF_SS, buff, static_cast<size_t>(count) * FF_SS);
    return RES_OK;
}
DRESULT img_ioctl(void *drv, BYTE cmd, void *buff) {
    if (cmd == GET_SECTOR_COUNT) {
        *static_cast<LBA_t *>(buff) = static_cast<Image *>(drv)->sectors;
    }
    return RES_OK;
}
const fat_diskio_t image_io = {img_status, img_status, img_read, img_write, img_ioctl, nullptr, nullptr};

// Entries visited per run: enough to reach deep structures, few enough to stay fast.
constexpr int MAX_VISITS = 2000;
constexpr int MAX_DEPTH = 8;

FATFS fs;
FIL fil;
FILINFO fno;
BYTE buf[1536];
int visits;

void walk(char *path, size_t len, int depth) {
    FF_DIR dir;
    if (depth > MAX_DEPTH || f_opendir(&fs, &dir, len ? path : "/") != FR_OK) {
        return;
    }
    while (visits++ < MAX_VISITS && f_readdir(&dir, &fno) == FR_OK && fno.fname[0]) {
        size_t n = strlen(fno.fname);
        if (len + 1 + n + 1 > 512) {
            continue;
        }
        path[len] = '/';
        memcpy(path + len + 1, fno.fname, n + 1);
        if (fno.fattrib & AM_DIR) {
            walk(path, len + 1 + n, depth + 1);
        } else if (f_open(&fs, &fil, path, FA_READ | FA_WRITE) == FR_OK) {
            UINT br, bw;
            for (int i = 0; i < 64 && f_read(&fil, buf, sizeof(buf), &br) == FR_OK && br; i++) {
            }
            f_lseek(&fil, 700);
            f_write(&fil, buf, 600, &bw);
            f_truncate(&fil);
            f_close(&fil);
        }
        path[len] = 0;
    }
    f_closedir(&dir);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < FF_SS || size > 4u * 1024 * 1024) {
        return 0;
    }
    Image img;
    img.sectors = static_cast<LBA_t>(size / FF_SS);
    img.data = static_cast<BYTE *>(malloc(static_cast<size_t>(img.sectors) * FF_SS)); // exact size
    memcpy(img.data, data, static_cast<size_t>(img.sectors) * FF_SS);
    memset(&fs, 0, sizeof(fs));
    fs.diskio = &image_io;
    fs.drv = &img;
    fs.part = data[size - 1] % 3; // the trailing byte picks where to look for the volume
    if (f_mount(&fs) == FR_OK) {
        static char path[512];
        path[0] = 0;
        visits = 0;
        walk(path, 0, 0);
        DWORD nfree;
        char label[12];
        f_getfree(&fs, &nfree);
        f_getlabel(&fs, label, nullptr);
        f_mkdir(&fs, "/new dir");
        UINT bw;
        if (f_open(&fs, &fil, "/new dir/a long file name.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
            f_write(&fil, buf, sizeof(buf), &bw);
            f_close(&fil);
        }
        f_rename(&fs, "/new dir", "/renamed");
        f_unlink(&fs, "/renamed/a long file name.txt");
        f_unlink(&fs, "/renamed");
        f_setlabel(&fs, "FUZZ");
        f_chdir(&fs, "/renamed");
        f_getcwd(&fs, path, sizeof(path));
        f_unmount(&fs);
    }
    free(img.data);
    return 0;
}

// Host tool over the FAT layer: formats, lists, reads and writes volumes in image files, so
// that tests can check the layer against other FAT implementations.
//
//   fat-tool [--part N] IMAGE COMMAND ARGS...
//     mkfs [OPT [AU]]     format (OPT: f_mkfs option bits, default 0x0F; AU: cluster bytes)
//     tree                every file and directory: "D path" or "F path size"
//     ls PATH             one directory: "D name" or "F name size"
//     read PATH           the file's bytes on stdout
//     write PATH          stdin into the file (created or replaced)
//     append PATH         stdin at the end of the file
//     mkdir PATH | rm PATH | rename OLD NEW | stat PATH | free | label [NEW]
// Exit status 0 on success; on failure the FRESULT name on stderr and status 1.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/fat/fat.h"

namespace {

// Shared by all the disk callbacks below, which ignore their context argument. main opens it and
// works out image_sectors before its first FAT call, so this tool handles one image per run.
FILE *image;
LBA_t image_sectors;

// Always reports a ready, writable disk. It fills both the initialise and the status slot of
// image_io, since main has already opened the image.
DSTATUS img_status(void *) { return 0; }
DRESULT img_read(void *, BYTE *buff, LBA_t sector, UINT count) {
    // The bound is tested by subtraction so that sector + count cannot wrap; the first test keeps
    // the subtraction from going below zero. With 100 sectors, a request for 3 from sector 98 is
    // refused because 3 > 2.
    if (sector >= image_sectors || count > image_sectors - sector) {
        return RES_PARERR;
    }
    // Widening to off_t before the multiplication computes the byte offset in the file's own
    // offset type. Items are whole sectors, so a short read shows up as a count mismatch.
    if (fseeko(image, static_cast<off_t>(sector) * FF_SS, SEEK_SET) != 0 ||
        fread(buff, FF_SS, count, image) != count) {
        return RES_ERROR;
    }
    return RES_OK;
}
DRESULT img_write(void *, const BYTE *buff, LBA_t sector, UINT count) {
    if (sector >= image_sectors || count > image_sectors - sector) {
        return RES_PARERR;
    }
    // The seek is needed even for consecutive sectors: C requires a positioning call when an
    // update stream turns from reading to writing or back.
    if (fseeko(image, static_cast<off_t>(sector) * FF_SS, SEEK_SET) != 0 ||
        fwrite(buff, FF_SS, count, image) != count) {
        return RES_ERROR;
    }
    return RES_OK;
}
DRESULT img_ioctl(void *, BYTE cmd, void *buff) {
    switch (cmd) {
    case CTRL_SYNC:
        // Writes may still sit in the stdio buffer; this hands them to the operating system.
        return fflush(image) == 0 ? RES_OK : RES_ERROR;
    case GET_SECTOR_COUNT:
        *static_cast<LBA_t *>(buff) = image_sectors;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<WORD *>(buff) = FF_SS;
        return RES_OK;
    // The erase block size in sectors; 1 means that formatting has no alignment to respect.
    case GET_BLOCK_SIZE:
        *static_cast<DWORD *>(buff) = 1;
        return RES_OK;
    }
    return RES_PARERR;
}
// A constant clock gives repeated runs the same stamps. The high half 0x4921 packs year 36 from
// 1980, month 9, day 1; the low half 0x8571 packs 16 h, 43 min and 17 two-second units.
DWORD img_time(void *) { return 0x49218571; } // 2016-09-01 16:43:34, as the board stamps files

const fat_diskio_t image_io = {img_status, img_status, img_read, img_write, img_ioctl, img_time, nullptr};

// Indexed by FRESULT value, so the order must follow the enumeration, from FR_OK at 0 to
// FR_INVALID_PARAMETER at 19.
const char *const result_names[] = {
    "FR_OK", "FR_DISK_ERR", "FR_INT_ERR", "FR_NOT_READY", "FR_NO_FILE", "FR_NO_PATH",
    "FR_INVALID_NAME", "FR_DENIED", "FR_EXIST", "FR_INVALID_OBJECT", "FR_WRITE_PROTECTED",
    "FR_INVALID_DRIVE", "FR_NOT_ENABLED", "FR_NO_FILESYSTEM", "FR_MKFS_ABORTED", "FR_TIMEOUT",
    "FR_LOCKED", "FR_NOT_ENOUGH_CORE", "FR_TOO_MANY_OPEN_FILES", "FR_INVALID_PARAMETER"};

int fail(FRESULT res) {
    fprintf(stderr, "%s\n", res >= 0 && res <= FR_INVALID_PARAMETER ? result_names[res] : "?");
    return 1;
}

// Walks depth first. The root is passed as an empty string so that children become "/a" and then
// "/a/b", without a doubled slash.
FRESULT tree(FATFS *fs, const std::string &path) {
    FF_DIR dir;
    FRESULT res = f_opendir(fs, &dir, path.empty() ? "/" : path.c_str());
    if (res != FR_OK) {
        return res;
    }
    // One record serves every recursion level and a nested call overwrites it. That works because
    // the name is copied into child first, and after the recursion the loop reads a new entry
    // before looking at it again.
    static FILINFO fno;
    for (;;) {
        res = f_readdir(&dir, &fno);
        // An empty name marks the end of the directory, with res still FR_OK.
        if (res != FR_OK || fno.fname[0] == 0) {
            break;
        }
        std::string child = path + "/" + fno.fname;
        if (fno.fattrib & AM_DIR) {
            printf("D %s\n", child.c_str());
            // the listing resumes after the subtree: close and reopen around it
            FRESULT sub = tree(fs, child);
            if (sub != FR_OK) {
                f_closedir(&dir);
                return sub;
            }
        } else {
            printf("F %s %llu\n", child.c_str(), static_cast<unsigned long long>(fno.fsize));
        }
    }
    f_closedir(&dir);
    return res;
}

FRESULT copy_in(FATFS *fs, const char *path, BYTE mode) {
    static FIL fp;
    FRESULT res = f_open(fs, &fp, path, mode);
    if (res != FR_OK) {
        return res;
    }
    static BYTE buf[8192];
    size_t n;
    // res is tested first, so no more input is consumed once a write has failed.
    while (res == FR_OK && (n = fread(buf, 1, sizeof(buf), stdin)) > 0) {
        UINT bw;
        res = f_write(&fp, buf, static_cast<UINT>(n), &bw);
        // f_write reports a full volume as FR_OK with a short count, for instance 4096 of 8192
        // bytes, so it has to be turned into an error here.
        if (res == FR_OK && bw < n) {
            res = FR_DENIED; // volume full
        }
    }
    // Closing writes out cached data and the directory entry, so its result matters too; an
    // earlier write error takes precedence.
    FRESULT cres = f_close(&fp);
    return res != FR_OK ? res : cres;
}

FRESULT copy_out(FATFS *fs, const char *path) {
    static FIL fp;
    FRESULT res = f_open(fs, &fp, path, FA_READ);
    if (res != FR_OK) {
        return res;
    }
    static BYTE buf[8192];
    UINT br;
    // A read of zero bytes ends the file: 10000 bytes arrive as 8192, 1808 and 0.
    while ((res = f_read(&fp, buf, sizeof(buf), &br)) == FR_OK && br > 0) {
        fwrite(buf, 1, br, stdout);
    }
    f_close(&fp);
    return res;
}

} // namespace

int main(int argc, char **argv) {
    int a = 1;
    BYTE part = 0;
    if (a + 1 < argc && strcmp(argv[a], "--part") == 0) {
        part = static_cast<BYTE>(atoi(argv[a + 1]));
        a += 2;
    }
    if (argc - a < 2) {
        fprintf(stderr, "usage: fat-tool [--part N] IMAGE COMMAND ARGS...\n");
        return 2;
    }
    const char *cmd = argv[a + 1];
    char **args = argv + a + 2;
    int nargs = argc - a - 2;
    // This mode neither creates nor truncates, so the image must already exist at its intended
    // size, even for mkfs.
    image = fopen(argv[a], "r+b");
    if (image == nullptr) {
        fprintf(stderr, "%s: %s\n", argv[a], strerror(errno));
        return 2;
    }
    fseeko(image, 0, SEEK_END);
    // A trailing piece shorter than a sector is left out.
    image_sectors = static_cast<LBA_t>(ftello(image) / FF_SS);

    static FATFS fs;
    fs.diskio = &image_io;
    fs.part = part;
    FRESULT res;
    // Handled before the mount, because a blank image has no volume to mount yet.
    if (strcmp(cmd, "mkfs") == 0) {
        static BYTE work[FF_SS];
        // Base 0 accepts decimal as well as 0x-prefixed hex.
        BYTE opt = nargs > 0 ? static_cast<BYTE>(strtoul(args[0], nullptr, 0)) : FM_ANY | FM_SFD;
        // Zero leaves the cluster size to f_mkfs.
        DWORD au = nargs > 1 ? static_cast<DWORD>(strtoul(args[1], nullptr, 0)) : 0;
        res = f_mkfs(&fs, opt, au, work, sizeof(work));
        fclose(image);
        return res == FR_OK ? 0 : fail(res);
    }
    res = f_mount(&fs);
    if (res != FR_OK) {
        return fail(res);
    }
    // Must run before args is indexed; it ends the process with the usage status 2 rather than
    // returning.
    auto need = [&](int n) {
        if (nargs < n) {
            fprintf(stderr, "%s needs %d argument(s)\n", cmd, n);
            exit(2);
        }
    };
    if (strcmp(cmd, "tree") == 0) {
        res = tree(&fs, "");
    } else if (strcmp(cmd, "ls") == 0) {
        need(1);
        FF_DIR dir;
        static FILINFO fno;
        res = f_opendir(&fs, &dir, args[0]);
        while (res == FR_OK && (res = f_readdir(&dir, &fno)) == FR_OK && fno.fname[0]) {
            if (fno.fattrib & AM_DIR) {
                printf("D %s\n", fno.fname);
            } else {
                printf("F %s %llu\n", fno.fname, static_cast<unsigned long long>(fno.fsize));
            }
        }
        f_closedir(&dir);
    } else if (strcmp(cmd, "read") == 0) {
        need(1);
        res = copy_out(&fs, args[0]);
    } else if (strcmp(cmd, "write") == 0) {
        need(1);
        res = copy_in(&fs, args[0], FA_WRITE | FA_CREATE_ALWAYS);
    } else if (strcmp(cmd, "append") == 0) {
        need(1);
        // FA_OPEN_APPEND also creates a missing file.
        res = copy_in(&fs, args[0], FA_WRITE | FA_OPEN_APPEND);
    } else if (strcmp(cmd, "mkdir") == 0) {
        need(1);
        res = f_mkdir(&fs, args[0]);
    } else if (strcmp(cmd, "rm") == 0) {
        need(1);
        res = f_unlink(&fs, args[0]);
    } else if (strcmp(cmd, "rename") == 0) {
        need(2);
        res = f_rename(&fs, args[0], args[1]);
    } else if (strcmp(cmd, "stat") == 0) {
        need(1);
        static FILINFO fno;
        res = f_stat(&fs, args[0], &fno);
        if (res == FR_OK) {
            // Date and time are printed as raw packed FAT words; a file written by this tool shows
            // 4921 8571.
            printf("%s %s %llu %04x %04x %02x\n", (fno.fattrib & AM_DIR) ? "D" : "F", fno.fname,
                   static_cast<unsigned long long>(fno.fsize), fno.fdate, fno.ftime, fno.fattrib);
        }
    } else if (strcmp(cmd, "free") == 0) {
        DWORD nfree;
        res = f_getfree(&fs, &nfree);
        if (res == FR_OK) {
            // Counts are in clusters. FAT entries 0 and 1 are reserved, hence the 2 taken off the
            // total; free bytes are nfree * csize * FF_SS.
            printf("%u %u %u %u\n", static_cast<unsigned>(nfree), static_cast<unsigned>(fs.n_fatent - 2),
                   static_cast<unsigned>(fs.csize), static_cast<unsigned>(fs.fs_type));
        }
    } else if (strcmp(cmd, "label") == 0) {
        if (nargs > 0) {
            res = f_setlabel(&fs, args[0]);
        } else {
            // Room for the 11 characters of a FAT label and the terminator.
            char label[12];
            DWORD vsn;
            res = f_getlabel(&fs, label, &vsn);
            if (res == FR_OK) {
                printf("%s\n%08X\n", label, static_cast<unsigned>(vsn));
            }
        }
    } else {
        fprintf(stderr, "unknown command %s\n", cmd);
        return 2;
    }
    fclose(image);
    return res == FR_OK ? 0 : fail(res);
}

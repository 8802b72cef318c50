// Formatting: lays out a new FAT12, FAT16 or FAT32 volume on a medium or one partition of it.
//
// The layout is fixed so that the same medium always gets the same volume: one FAT, 512
// root entries (128 on tiny volumes), a cluster size chosen from the volume size, and the
// FAT type that the resulting cluster count calls for. Nothing is written until the layout
// is known to fit.
#include <cstring>

#include "lib/fat/fat.h"

// Cluster counts separating the FAT types, as FAT readers decide them.
#define FAT12_MAX_CLUSTERS 4084u
#define FAT16_MAX_CLUSTERS 65524u
#define FAT32_MAX_CLUSTERS 0x0FFFFFF5u
// A volume must be larger than this to hold a boot sector, a FAT, a root directory and a
// few clusters.
#define MIN_VOLUME_SECTORS 21u
// Without a partition table given, the volume starts at the traditional first-track offset.
#define NEW_PARTITION_START 63u
// Largest cluster FAT allows (64 KiB) and the largest allocation unit asked for (16 MiB).
#define FAT_MAX_CLUSTER_SECTORS 128u
#define MAX_AU_BYTES (16u * 1024 * 1024)
// Geometry written into the boot sector for programs that still read it.
#define SECTORS_PER_TRACK 63u
#define HEADS 255u
// FAT16 clusters are not grown past 32 KiB before FAT32 is tried: larger clusters waste
// space and some readers refuse them.
#define FAT16_PREFERRED_MAX_CLUSTER 64u

static void st_word(BYTE *p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
static void st_dword(BYTE *p, DWORD v) {
    st_word(p, static_cast<WORD>(v));
    st_word(p + 2, static_cast<WORD>(v >> 16));
}
static DWORD ld_dword(const BYTE *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24;
}

static FRESULT put_sector(FATFS *fs, const BYTE *buf, LBA_t sect) {
    DRESULT r = fs->diskio->write(fs->drv, buf, sect, 1);
    return r == RES_OK ? FR_OK : r == RES_WRPRT ? FR_WRITE_PROTECTED : FR_DISK_ERR;
}

static FRESULT zero_sectors(FATFS *fs, BYTE *buf, LBA_t sect, DWORD n) {
    memset(buf, 0, FF_SS);
    for (DWORD i = 0; i < n; i++) {
        FRESULT res = put_sector(fs, buf, sect + i);
        if (res != FR_OK) {
            return res;
        }
    }
    return FR_OK;
}

// Cylinder-head-sector form of lba for a partition entry, clamped as is customary.
static void put_chs(BYTE *p, DWORD lba) {
    DWORD cyl = lba / (HEADS * SECTORS_PER_TRACK);
    DWORD head = (lba / SECTORS_PER_TRACK) % HEADS;
    DWORD sec = lba % SECTORS_PER_TRACK + 1;
    if (cyl > 1023) {
        cyl = 1023;
        head = 254;
        sec = 63;
    }
    p[0] = static_cast<BYTE>(head);
    p[1] = static_cast<BYTE>(sec | ((cyl >> 2) & 0xC0));
    p[2] = static_cast<BYTE>(cyl);
}

// Starting cluster size (sectors) from a table of volume sizes: one doubling for each step
// that the volume reaches.
static DWORD default_au(DWORD sz_vol, DWORD unit, const WORD *steps, UINT nsteps) {
    DWORD n = sz_vol / unit, pau = 1;
    for (UINT i = 0; i < nsteps && steps[i] <= n; i++) {
        pau <<= 1;
    }
    return pau;
}

FRESULT f_mkfs(FATFS *fs, BYTE opt, DWORD au, void *work, UINT len) {
    static const WORD fat16_steps[] = {1, 4, 16, 64, 256, 512}; // units of 4,096 sectors
    static const WORD fat32_steps[] = {1, 2, 4, 8, 16, 32};     // units of 131,072 sectors

    if (fs == nullptr || fs->diskio == nullptr) {
        return FR_INVALID_OBJECT;
    }
    f_unmount(fs); // whatever was mounted is gone, with the files open on it
    DSTATUS st = fs->diskio->initialize ? fs->diskio->initialize(fs->drv)
                 : fs->diskio->status   ? fs->diskio->status(fs->drv)
                                        : 0;
    if (st & (STA_NOINIT | STA_NODISK)) {
        return FR_NOT_READY;
    }
    if (st & STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    if (au != 0 && (au < FF_SS || au > MAX_AU_BYTES || (au & (au - 1)))) {
        return FR_INVALID_PARAMETER;
    }
    if (work == nullptr || len < FF_SS) {
        return FR_NOT_ENOUGH_CORE;
    }
    BYTE *buf = static_cast<BYTE *>(work);
    DWORD sz_au = au / FF_SS;

    // exFAT is not built: it is dropped from a wider choice, and refused when asked alone.
    BYTE types = opt & (FM_FAT | FM_FAT32);
    if (types == 0) {
        return FR_INVALID_PARAMETER;
    }
    if (sz_au > FAT_MAX_CLUSTER_SECTORS) {
        return FR_INVALID_PARAMETER;
    }

    // Where the volume goes.
    LBA_t media_sectors = 0;
    bool have_count = fs->diskio->ioctl &&
                      fs->diskio->ioctl(fs->drv, GET_SECTOR_COUNT, &media_sectors) == RES_OK;
    LBA_t b_vol, sz_vol;
    if (fs->part != 0) {
        if (fs->part > 4) {
            return FR_INVALID_DRIVE;
        }
        if (fs->diskio->read(fs->drv, buf, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        const BYTE *pte = buf + 446 + (fs->part - 1) * 16;
        if (buf[510] != 0x55 || buf[511] != 0xAA || pte[4] == 0) {
            return FR_MKFS_ABORTED;
        }
        b_vol = ld_dword(pte + 8);
        sz_vol = ld_dword(pte + 12);
        if (b_vol == 0 || (have_count && (b_vol > media_sectors || sz_vol > media_sectors - b_vol))) {
            return FR_MKFS_ABORTED; // the table describes space the medium does not have
        }
    } else {
        if (!have_count) {
            return FR_DISK_ERR;
        }
        if (opt & FM_SFD) {
            b_vol = 0;
            sz_vol = media_sectors;
        } else {
            if (media_sectors < NEW_PARTITION_START) {
                return FR_MKFS_ABORTED;
            }
            b_vol = NEW_PARTITION_START;
            sz_vol = media_sectors - NEW_PARTITION_START;
        }
    }
    if (sz_vol <= MIN_VOLUME_SECTORS) {
        return FR_MKFS_ABORTED;
    }

    // The layout: try cluster sizes until the count fits the type.
    bool fat32 = (types & FM_FAT32) && !(types & FM_FAT);
    bool auto_au = sz_au == 0;
    bool force_fat16_size = false;
    const UINT n_fats = 1;
    UINT n_root = (sz_vol <= 256) ? 128 : 512;
    DWORD pau = sz_au, sz_fat, sz_rsv, sz_dir, n_clst;
    BYTE fs_type;
    for (;;) {
        if (pau == 0) {
            pau = fat32 ? default_au(sz_vol, 0x20000, fat32_steps, 6)
                        : default_au(sz_vol, 0x1000, fat16_steps, 6);
        }
        QWORD pre = sz_vol / pau; // a count before the FAT is taken out: sizes the FAT
        bool fat12_size = false;
        if (fat32) {
            sz_fat = static_cast<DWORD>((pre * 4 + 8 + FF_SS - 1) / FF_SS);
            sz_rsv = 32;
            sz_dir = 0;
        } else {
            fat12_size = pre <= FAT12_MAX_CLUSTERS && !force_fat16_size;
            QWORD bytes = fat12_size ? (pre * 3 + 1) / 2 + 3 : pre * 2 + 4;
            sz_fat = static_cast<DWORD>((bytes + FF_SS - 1) / FF_SS);
            sz_rsv = 1;
            sz_dir = n_root * 32 / FF_SS;
        }
        QWORD sys = static_cast<QWORD>(sz_rsv) + static_cast<QWORD>(sz_fat) * n_fats + sz_dir;
        if (sys + pau > sz_vol) {
            return FR_MKFS_ABORTED;
        }
        n_clst = static_cast<DWORD>((sz_vol - sys) / pau);
        if (fat32) {
            if (n_clst <= FAT16_MAX_CLUSTERS) {
                if (auto_au && pau > 1) {
                    pau /= 2; // FAT32 needs more clusters
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
            if (n_clst > FAT32_MAX_CLUSTERS) {
                if (auto_au && pau < FAT_MAX_CLUSTER_SECTORS) {
                    pau *= 2;
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
            fs_type = FS_FAT32;
            break;
        }
        if (n_clst > FAT16_MAX_CLUSTERS) {
            if (auto_au && pau < FAT16_PREFERRED_MAX_CLUSTER) {
                pau *= 2;
                continue;
            }
            if (types & FM_FAT32) {
                fat32 = true;
                pau = sz_au;
                continue;
            }
            if (auto_au && pau < FAT_MAX_CLUSTER_SECTORS) {
                pau *= 2;
                continue;
            }
            return FR_MKFS_ABORTED;
        }
        if (n_clst > FAT12_MAX_CLUSTERS && fat12_size) {
            force_fat16_size = true; // the count came out FAT16: size the FAT for it
            continue;
        }
        // a FAT sized for FAT16 but a FAT12 count is merely larger than needed
        fs_type = n_clst <= FAT12_MAX_CLUSTERS ? FS_FAT12 : FS_FAT16;
        break;
    }
    LBA_t b_fat = b_vol + sz_rsv;
    LBA_t b_dir = b_fat + sz_fat * n_fats;
    LBA_t b_data = b_dir + sz_dir;

    // Boot sector.
    DWORD tm = fs->diskio->fattime ? fs->diskio->fattime(fs->drv) : 0x00210000u;
    DWORD volid = fs->diskio->volid ? fs->diskio->volid(fs->drv) : tm ^ 0x5A5AA5A5u;
    memset(buf, 0, FF_SS);
    memcpy(buf, "\xEB\xFE\x90" "MSDOS5.0", 11);
    st_word(buf + 11, FF_SS);
    buf[13] = static_cast<BYTE>(pau);
    st_word(buf + 14, static_cast<WORD>(sz_rsv));
    buf[16] = n_fats;
    st_word(buf + 17, static_cast<WORD>(fs_type == FS_FAT32 ? 0 : n_root));
    if (sz_vol < 0x10000) {
        st_word(buf + 19, static_cast<WORD>(sz_vol));
    } else {
        st_dword(buf + 32, sz_vol);
    }
    buf[21] = 0xF8;
    st_word(buf + 24, SECTORS_PER_TRACK);
    st_word(buf + 26, HEADS);
    st_dword(buf + 28, b_vol);
    if (fs_type == FS_FAT32) {
        st_dword(buf + 36, sz_fat);
        st_dword(buf + 44, 2); // root directory cluster
        st_word(buf + 48, 1);  // FSInfo sector
        st_word(buf + 50, 6);  // backup boot sector
        buf[64] = 0x80;
        buf[66] = 0x29;
        st_dword(buf + 67, volid);
        memcpy(buf + 71, "NO NAME    FAT32   ", 19);
    } else {
        st_word(buf + 22, static_cast<WORD>(sz_fat));
        buf[36] = 0x80;
        buf[38] = 0x29;
        st_dword(buf + 39, volid);
        memcpy(buf + 43, "NO NAME    FAT     ", 19);
    }
    buf[510] = 0x55;
    buf[511] = 0xAA;

    FRESULT res;
    if (fs_type == FS_FAT32) {
        // the boot sector is still needed: clear the reserved area with a second pass
        BYTE boot[FF_SS];
        memcpy(boot, buf, FF_SS);
        if ((res = zero_sectors(fs, buf, b_vol, sz_rsv)) != FR_OK) {
            return res;
        }
        memcpy(buf, boot, FF_SS);
        if ((res = put_sector(fs, buf, b_vol)) != FR_OK || (res = put_sector(fs, buf, b_vol + 6)) != FR_OK) {
            return res;
        }
        memset(buf, 0, FF_SS);
        st_dword(buf + 0, 0x41615252);
        st_dword(buf + 484, 0x61417272);
        st_dword(buf + 488, n_clst - 1); // cluster 2 holds the root
        st_dword(buf + 492, 2);
        st_dword(buf + 508, 0xAA550000);
        if ((res = put_sector(fs, buf, b_vol + 1)) != FR_OK || (res = put_sector(fs, buf, b_vol + 7)) != FR_OK) {
            return res;
        }
    } else if ((res = put_sector(fs, buf, b_vol)) != FR_OK) {
        return res;
    }

    // FATs: the reserved entries (media byte, end marks), the root's cluster on FAT32.
    for (UINT i = 0; i < n_fats; i++) {
        LBA_t sect = b_fat + i * sz_fat;
        memset(buf, 0, FF_SS);
        if (fs_type == FS_FAT32) {
            st_dword(buf + 0, 0x0FFFFFF8);
            st_dword(buf + 4, 0x0FFFFFFF);
            st_dword(buf + 8, 0x0FFFFFFF);
        } else if (fs_type == FS_FAT16) {
            st_dword(buf + 0, 0xFFFFFFF8);
        } else {
            st_dword(buf + 0, 0x00FFFFF8);
        }
        if ((res = put_sector(fs, buf, sect)) != FR_OK ||
            (res = zero_sectors(fs, buf, sect + 1, sz_fat - 1)) != FR_OK) {
            return res;
        }
    }
    // Root directory: the fixed area, or cluster 2.
    if ((res = zero_sectors(fs, buf, fs_type == FS_FAT32 ? b_data : b_dir,
                            fs_type == FS_FAT32 ? pau : sz_dir)) != FR_OK) {
        return res;
    }

    // Partition table.
    BYTE sys_id = fs_type == FS_FAT32 ? 0x0C
                  : fs_type == FS_FAT12 ? 0x01
                  : sz_vol < 0x10000 ? 0x04
                                     : 0x06;
    if (fs->part != 0) {
        if (fs->diskio->read(fs->drv, buf, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        buf[446 + (fs->part - 1) * 16 + 4] = sys_id;
        if ((res = put_sector(fs, buf, 0)) != FR_OK) {
            return res;
        }
    } else if (!(opt & FM_SFD)) {
        memset(buf, 0, FF_SS);
        BYTE *pte = buf + 446;
        put_chs(pte + 1, b_vol);
        pte[4] = sys_id;
        put_chs(pte + 5, b_vol + sz_vol - 1);
        st_dword(pte + 8, b_vol);
        st_dword(pte + 12, sz_vol);
        buf[510] = 0x55;
        buf[511] = 0xAA;
        if ((res = put_sector(fs, buf, 0)) != FR_OK) {
            return res;
        }
    }
    if (fs->diskio->ioctl && fs->diskio->ioctl(fs->drv, CTRL_SYNC, nullptr) != RES_OK) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}

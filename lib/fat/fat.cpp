// FAT volumes: mounting, the sector window, cluster chains, directories, long names, files.
//
// Everything on the medium is reached through the volume's one-sector window. A sector is
// loaded with move_window, which first writes back the sector it replaces if the window was
// changed; changes are marked by setting wflag. With two FATs every FAT sector written is
// also written to the second copy.
//
// The volume is outside input: every cluster number read from the FAT or a directory entry
// is checked against the volume before use, directory walks stop after the largest
// directory the format allows, and chain walks are bounded by file sizes, so a corrupt
// volume gives FR_INT_ERR rather than a crash or an endless loop.
//
// Sharing control: a table of open files and directories (keyed by the position of their
// directory entry) lets many readers share a file but refuses a second writer, and refuses
// to delete, rename or truncate-by-create a file that is open, which would otherwise leave
// two owners of the same clusters.
#include "lib/fat/fat.h"

#include <cstring>

// The largest directory the format allows: 65,536 entries of 32 bytes.
#define MAX_DIR_BYTES (65536u * 32u)
// Cluster counts that separate the FAT types (fewer than 4,085 clusters is FAT12, fewer
// than 65,525 is FAT16), as every other FAT reader decides.
#define FAT12_MAX_CLUSTERS 4084u
#define FAT16_MAX_CLUSTERS 65524u
#define FAT32_MAX_CLUSTERS 0x0FFFFFF5u
#define SZDIRE 32u
// Long-name entries needed for the longest name: 13 UTF-16 units per entry.
#define MAX_LFN_ENTRIES ((FF_MAX_LFN + 12) / 13)
#define NO_SECTOR 0xFFFFFFFFu
#define UNKNOWN 0xFFFFFFFFu
// get_fat results besides a cluster value
#define CLUST_INT_ERR 1u
#define CLUST_DISK_ERR 0xFFFFFFFFu
// Modified-since-sync flag in FIL.flag, beside the open-mode bits.
#define FA_MODIFIED 0x40
// A file position beyond which FAT cannot store data.
#define MAX_FILE_SIZE 0xFFFFFFFFull
// A timestamp for media without a clock: 1980-01-01 00:00:00.
#define DEFAULT_FATTIME 0x00210000u

// Directory entry fields
#define DIR_Name 0
#define DIR_Attr 11
#define DIR_NTres 12
#define DIR_CrtTime 14
#define DIR_CrtDate 16
#define DIR_LstAccDate 18
#define DIR_FstClusHI 20
#define DIR_ModTime 22
#define DIR_ModDate 24
#define DIR_FstClusLO 26
#define DIR_FileSize 28
#define LDIR_Ord 0
#define LDIR_Attr 11
#define LDIR_Type 12
#define LDIR_Chksum 13
#define LDIR_FstClusLO 26
#define LLEF 0x40  // last long-name entry flag in LDIR_Ord
#define DDEM 0xE5  // deleted entry mark
#define RDDEM 0x05 // a name starting with 0xE5 is stored with 0x05

// Name-status flags in fn[11]
#define NS_LOSS 0x01   // the short name lost information: needs a numeric tail
#define NS_LFN 0x02    // a long-name entry is needed
#define NS_LAST 0x04   // last segment of the path
#define NS_BODY 0x08   // body all lower case (same bit as in DIR_NTres)
#define NS_EXT 0x10    // extension all lower case
#define NS_DOT 0x20    // "." or ".."
#define NS_NONAME 0x80 // no segment: the path names its starting directory

static WCHAR lfn_buffer[FF_MAX_LFN + 1]; // shared by all volumes: calls must not overlap
static WORD mount_counter;

// ---- Byte order ---------------------------------------------------------------------------

static WORD ld_word(const BYTE *p) { return static_cast<WORD>(p[0] | p[1] << 8); }
static DWORD ld_dword(const BYTE *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24;
}
static void st_word(BYTE *p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
static void st_dword(BYTE *p, DWORD v) {
    st_word(p, static_cast<WORD>(v));
    st_word(p + 2, static_cast<WORD>(v >> 16));
}

// ---- Media --------------------------------------------------------------------------------

static FRESULT disk_result(DRESULT r) {
    return r == RES_OK ? FR_OK : r == RES_WRPRT ? FR_WRITE_PROTECTED : FR_DISK_ERR;
}
static FRESULT disk_read(FATFS *fs, BYTE *buff, LBA_t sect, UINT count) {
    return disk_result(fs->diskio->read(fs->drv, buff, sect, count));
}
static FRESULT disk_write(FATFS *fs, const BYTE *buff, LBA_t sect, UINT count) {
    return disk_result(fs->diskio->write(fs->drv, buff, sect, count));
}
static DWORD now(FATFS *fs) {
    return fs->diskio->fattime ? fs->diskio->fattime(fs->drv) : DEFAULT_FATTIME;
}
// Modifying calls re-check the medium: whether Python may write it can change at any time.
static FRESULT check_writable(FATFS *fs) {
    DSTATUS st = fs->diskio->status ? fs->diskio->status(fs->drv) : 0;
    if (st & STA_NOINIT) {
        return FR_NOT_READY;
    }
    return (st & STA_PROTECT) ? FR_WRITE_PROTECTED : FR_OK;
}

// ---- The window ---------------------------------------------------------------------------

static FRESULT sync_window(FATFS *fs) {
    if (!fs->wflag) {
        return FR_OK;
    }
    FRESULT res = disk_write(fs, fs->win, fs->winsect, 1);
    if (res != FR_OK) {
        return res;
    }
    fs->wflag = 0;
    if (fs->n_fats == 2 && fs->winsect - fs->fatbase < fs->fsize) {
        // the mirror copy is best effort: the first FAT is the one every reader uses
        (void)disk_write(fs, fs->win, fs->winsect + fs->fsize, 1);
    }
    return FR_OK;
}

static FRESULT move_window(FATFS *fs, LBA_t sect) {
    if (sect == fs->winsect) {
        return FR_OK;
    }
    if (sect - fs->volbase >= fs->volsize) {
        return FR_INT_ERR; // a computed sector outside the volume: corrupt structure
    }
    FRESULT res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    res = disk_read(fs, fs->win, sect, 1);
    if (res != FR_OK) {
        fs->winsect = NO_SECTOR; // the window's contents are undefined now
        return res;
    }
    fs->winsect = sect;
    return FR_OK;
}

// Writes the volume's pending state: the window, the FSInfo sector, the medium's cache.
static FRESULT sync_fs(FATFS *fs) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag && fs->fsi_sector) {
        BYTE *w = fs->win;
        memset(w, 0, FF_SS);
        st_dword(w + 0, 0x41615252);
        st_dword(w + 484, 0x61417272);
        st_dword(w + 488, fs->free_clst);
        st_dword(w + 492, fs->last_clst);
        st_dword(w + 508, 0xAA550000);
        fs->winsect = fs->fsi_sector;
        res = disk_write(fs, w, fs->winsect, 1);
        if (res != FR_OK) {
            fs->winsect = NO_SECTOR;
            return res;
        }
        fs->fsi_flag = 0;
    }
    if (fs->diskio->ioctl && fs->diskio->ioctl(fs->drv, CTRL_SYNC, nullptr) != RES_OK) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}

// A multi-sector transfer that bypassed the window: keep the window and the medium agreeing.
static void window_after_write(FATFS *fs, LBA_t sect, UINT count, const BYTE *buff) {
    if (fs->winsect - sect < count) {
        memcpy(fs->win, buff + (fs->winsect - sect) * FF_SS, FF_SS);
        fs->wflag = 0; // the medium now holds what the window holds
    }
}
static void window_after_read(FATFS *fs, LBA_t sect, UINT count, BYTE *buff) {
    if (fs->wflag && fs->winsect - sect < count) {
        memcpy(buff + (fs->winsect - sect) * FF_SS, fs->win, FF_SS); // newer than the medium
    }
}

// ---- The FAT ------------------------------------------------------------------------------

static LBA_t clst2sect(FATFS *fs, DWORD clst) {
    clst -= 2;
    if (clst >= fs->n_fatent - 2) {
        return 0;
    }
    return fs->database + static_cast<LBA_t>(fs->csize) * clst;
}

static bool valid_cluster(FATFS *fs, DWORD clst) { return clst >= 2 && clst < fs->n_fatent; }

// The FAT entry of clst: a cluster number, a value >= n_fatent for the end of the chain,
// 0 for free, CLUST_INT_ERR for a bad argument, CLUST_DISK_ERR for a medium error.
static DWORD get_fat(FATFS *fs, DWORD clst) {
    if (!valid_cluster(fs, clst)) {
        return CLUST_INT_ERR;
    }
    DWORD val;
    switch (fs->fs_type) {
    case FS_FAT12: {
        UINT bc = clst + clst / 2;
        if (move_window(fs, fs->fatbase + bc / FF_SS) != FR_OK) {
            return CLUST_DISK_ERR;
        }
        UINT lo = fs->win[bc++ % FF_SS];
        if (move_window(fs, fs->fatbase + bc / FF_SS) != FR_OK) {
            return CLUST_DISK_ERR;
        }
        UINT w = lo | fs->win[bc % FF_SS] << 8;
        val = (clst & 1) ? w >> 4 : w & 0xFFF;
        if (val >= 0xFF7) {
            val = 0x0FFFFFFF; // bad-cluster marks and end marks both end the chain
        }
        break;
    }
    case FS_FAT16:
        if (move_window(fs, fs->fatbase + clst / (FF_SS / 2)) != FR_OK) {
            return CLUST_DISK_ERR;
        }
        val = ld_word(fs->win + clst * 2 % FF_SS);
        if (val >= 0xFFF7) {
            val = 0x0FFFFFFF;
        }
        break;
    default:
        if (move_window(fs, fs->fatbase + clst / (FF_SS / 4)) != FR_OK) {
            return CLUST_DISK_ERR;
        }
        val = ld_dword(fs->win + clst * 4 % FF_SS) & 0x0FFFFFFF;
        break;
    }
    if (val == 1) {
        return CLUST_INT_ERR; // reserved value: never a link
    }
    return val;
}

static FRESULT put_fat(FATFS *fs, DWORD clst, DWORD val) {
    if (!valid_cluster(fs, clst)) {
        return FR_INT_ERR;
    }
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        UINT bc = clst + clst / 2;
        if ((res = move_window(fs, fs->fatbase + bc / FF_SS)) != FR_OK) {
            return res;
        }
        BYTE *p = fs->win + bc++ % FF_SS;
        *p = (clst & 1) ? static_cast<BYTE>((*p & 0x0F) | (val << 4)) : static_cast<BYTE>(val);
        fs->wflag = 1;
        if ((res = move_window(fs, fs->fatbase + bc / FF_SS)) != FR_OK) {
            return res;
        }
        p = fs->win + bc % FF_SS;
        *p = (clst & 1) ? static_cast<BYTE>(val >> 4)
                        : static_cast<BYTE>((*p & 0xF0) | ((val >> 8) & 0x0F));
        break;
    }
    case FS_FAT16:
        if ((res = move_window(fs, fs->fatbase + clst / (FF_SS / 2))) != FR_OK) {
            return res;
        }
        st_word(fs->win + clst * 2 % FF_SS, static_cast<WORD>(val));
        break;
    default: {
        if ((res = move_window(fs, fs->fatbase + clst / (FF_SS / 4))) != FR_OK) {
            return res;
        }
        BYTE *p = fs->win + clst * 4 % FF_SS;
        st_dword(p, (val & 0x0FFFFFFF) | (ld_dword(p) & 0xF0000000)); // top bits are reserved
        break;
    }
    }
    fs->wflag = 1;
    return FR_OK;
}

static void count_freed(FATFS *fs, int delta) {
    if (fs->free_clst <= fs->n_fatent - 2) {
        fs->free_clst += delta;
    }
    fs->fsi_flag = 1;
}

// Frees the chain starting at clst; with pclst, that cluster becomes the chain's new end.
static FRESULT remove_chain(FATFS *fs, DWORD clst, DWORD pclst) {
    if (!valid_cluster(fs, clst)) {
        return FR_INT_ERR;
    }
    FRESULT res;
    if (pclst && (res = put_fat(fs, pclst, 0x0FFFFFFF)) != FR_OK) {
        return res;
    }
    // Each step frees the cluster it leaves, so a looping chain ends when it comes back
    // to a cluster already freed.
    do {
        DWORD nxt = get_fat(fs, clst);
        if (nxt == 0) {
            break;
        }
        if (nxt == CLUST_INT_ERR) {
            return FR_INT_ERR;
        }
        if (nxt == CLUST_DISK_ERR) {
            return FR_DISK_ERR;
        }
        if ((res = put_fat(fs, clst, 0)) != FR_OK) {
            return res;
        }
        count_freed(fs, 1);
        clst = nxt;
    } while (clst < fs->n_fatent);
    return FR_OK;
}

// Extends the chain ending at clst (0: starts a new chain). Returns the new cluster, or the
// existing next one when clst is not the end; 0 when the volume is full, CLUST_INT_ERR or
// CLUST_DISK_ERR on error.
static DWORD create_chain(FATFS *fs, DWORD clst) {
    DWORD scl;
    if (clst == 0) {
        scl = fs->last_clst;
        if (!valid_cluster(fs, scl)) {
            scl = 1;
        }
    } else {
        DWORD cs = get_fat(fs, clst);
        if (cs == CLUST_INT_ERR || cs == CLUST_DISK_ERR) {
            return cs;
        }
        if (cs == 0) {
            return CLUST_INT_ERR; // a chain running into a free cluster is corrupt
        }
        if (cs < fs->n_fatent) {
            return cs;
        }
        scl = clst;
    }
    if (fs->free_clst == 0) {
        return 0;
    }
    DWORD ncl = scl;
    for (;;) {
        ncl++;
        if (ncl >= fs->n_fatent) {
            ncl = 2;
            if (scl < 2) {
                scl = 2; // a search from the start stops when it wraps
            }
        }
        DWORD cs = get_fat(fs, ncl);
        if (cs == 0) {
            break;
        }
        if (cs == CLUST_DISK_ERR) {
            return cs;
        }
        if (ncl == scl) {
            return 0;
        }
    }
    if (put_fat(fs, ncl, 0x0FFFFFFF) != FR_OK || (clst && put_fat(fs, clst, ncl) != FR_OK)) {
        return CLUST_DISK_ERR;
    }
    fs->last_clst = ncl;
    count_freed(fs, -1);
    return ncl;
}

// Zeroes a new directory cluster; the window ends up holding its first sector.
static FRESULT dir_clear(FATFS *fs, DWORD clst) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    LBA_t sect = clst2sect(fs, clst);
    if (sect == 0) {
        return FR_INT_ERR;
    }
    memset(fs->win, 0, FF_SS);
    fs->winsect = sect;
    for (UINT n = 1; n < fs->csize; n++) {
        if ((res = disk_write(fs, fs->win, sect + n, 1)) != FR_OK) {
            return res;
        }
    }
    fs->wflag = 1;
    return FR_OK;
}

// ---- Sharing control ----------------------------------------------------------------------

struct lock_slot_t {
    FATFS *fs;
    WORD id;    // mount id: a slot of an older mount is free
    WORD ctr;   // readers, or LOCK_WRITER; 0 free
    DWORD clu;  // directory holding the entry
    DWORD ofs;  // the entry's offset in it
};
#define LOCK_WRITER 0x100
enum lock_access_t { ACC_READ, ACC_WRITE, ACC_REMOVE };

static lock_slot_t lock_table[FF_FS_LOCK];

// Slots are released by close, and all of a volume's by mounting or unmounting it; a slot
// never looks into its volume record, which may be gone.
static bool slot_live(const lock_slot_t &s) { return s.ctr != 0; }

static void release_locks(const FATFS *fs) {
    for (lock_slot_t &s : lock_table) {
        if (s.fs == fs) {
            s.ctr = 0;
        }
    }
}

static int find_lock(const FF_DIR *dp) {
    for (int i = 0; i < FF_FS_LOCK; i++) {
        const lock_slot_t &s = lock_table[i];
        if (slot_live(s) && s.fs == dp->obj.fs && s.id == dp->obj.fs->id && s.clu == dp->obj.sclust &&
            s.ofs == dp->dptr) {
            return i;
        }
    }
    return -1;
}

static FRESULT chk_lock(const FF_DIR *dp, lock_access_t acc) {
    int i = find_lock(dp);
    if (i >= 0) {
        return (acc != ACC_READ || lock_table[i].ctr == LOCK_WRITER) ? FR_LOCKED : FR_OK;
    }
    if (acc == ACC_REMOVE) {
        return FR_OK;
    }
    for (const lock_slot_t &s : lock_table) {
        if (!slot_live(s)) {
            return FR_OK;
        }
    }
    return FR_TOO_MANY_OPEN_FILES;
}

// Registers an open object after chk_lock allowed it; returns the slot + 1.
static BYTE inc_lock(const FF_DIR *dp, bool write) {
    int i = find_lock(dp);
    if (i < 0) {
        for (i = 0; i < FF_FS_LOCK && slot_live(lock_table[i]); i++) {
        }
        if (i == FF_FS_LOCK) {
            return 0;
        }
        lock_table[i] = {dp->obj.fs, dp->obj.fs->id, 0, dp->obj.sclust, dp->dptr};
    }
    lock_table[i].ctr = write ? LOCK_WRITER : lock_table[i].ctr + 1;
    return static_cast<BYTE>(i + 1);
}

static void dec_lock(FFOBJID *obj) {
    if (obj->lockid == 0 || obj->lockid > FF_FS_LOCK) {
        return;
    }
    lock_slot_t &s = lock_table[obj->lockid - 1];
    if (s.fs == obj->fs && s.id == obj->id && s.ctr) {
        s.ctr = (s.ctr == LOCK_WRITER) ? 0 : s.ctr - 1;
    }
    obj->lockid = 0;
}

// ---- Directory walking --------------------------------------------------------------------

static DWORD ld_clust(FATFS *fs, const BYTE *dir) {
    DWORD cl = ld_word(dir + DIR_FstClusLO);
    if (fs->fs_type == FS_FAT32) {
        cl |= static_cast<DWORD>(ld_word(dir + DIR_FstClusHI)) << 16;
    }
    return cl;
}
// Start cluster of the directory an entry describes; the root is always 0, however stored.
static DWORD dir_start(FATFS *fs, const BYTE *dir) {
    DWORD cl = ld_clust(fs, dir);
    return (fs->fs_type == FS_FAT32 && cl == fs->dirbase) ? 0 : cl;
}
static void st_clust(FATFS *fs, BYTE *dir, DWORD cl) {
    st_word(dir + DIR_FstClusLO, static_cast<WORD>(cl));
    if (fs->fs_type == FS_FAT32) {
        st_word(dir + DIR_FstClusHI, static_cast<WORD>(cl >> 16));
    }
}

// Positions dp at byte offset ofs of its directory.
static FRESULT dir_sdi(FF_DIR *dp, DWORD ofs) {
    FATFS *fs = dp->obj.fs;
    if (ofs >= MAX_DIR_BYTES || ofs % SZDIRE) {
        return FR_INT_ERR;
    }
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    if (clst == 0 && fs->fs_type == FS_FAT32) {
        clst = fs->dirbase;
    }
    if (clst == 0) { // fixed root directory of FAT12/16
        if (ofs / SZDIRE >= fs->n_rootdir) {
            return FR_INT_ERR;
        }
        dp->sect = fs->dirbase;
    } else {
        if (!valid_cluster(fs, clst)) {
            return FR_INT_ERR;
        }
        DWORD csz = static_cast<DWORD>(fs->csize) * FF_SS;
        while (ofs >= csz) {
            clst = get_fat(fs, clst);
            if (clst == CLUST_DISK_ERR) {
                return FR_DISK_ERR;
            }
            if (!valid_cluster(fs, clst)) {
                return FR_INT_ERR;
            }
            ofs -= csz;
        }
        dp->sect = clst2sect(fs, clst);
    }
    dp->clust = clst;
    if (dp->sect == 0) {
        return FR_INT_ERR;
    }
    dp->sect += ofs / FF_SS;
    dp->dir = fs->win + ofs % FF_SS;
    return FR_OK;
}

// Moves dp to the next entry; with stretch, grows the directory by a cleared cluster at its
// end. FR_NO_FILE at the end (and then dp->sect is 0); FR_DENIED when it cannot grow.
static FRESULT dir_next(FF_DIR *dp, bool stretch) {
    FATFS *fs = dp->obj.fs;
    DWORD ofs = dp->dptr + SZDIRE;
    if (dp->sect == 0 || ofs >= MAX_DIR_BYTES) {
        dp->sect = 0;
        return FR_NO_FILE;
    }
    if (ofs % FF_SS == 0) {
        dp->sect++;
        if (dp->clust == 0) {
            if (ofs / SZDIRE >= fs->n_rootdir) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
        } else if ((ofs / FF_SS) % fs->csize == 0) {
            DWORD clst = get_fat(fs, dp->clust);
            if (clst == CLUST_DISK_ERR) {
                return FR_DISK_ERR;
            }
            if (clst < 2) {
                return FR_INT_ERR;
            }
            if (clst >= fs->n_fatent) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                clst = create_chain(fs, dp->clust);
                if (clst == 0) {
                    return FR_DENIED;
                }
                if (clst == CLUST_INT_ERR) {
                    return FR_INT_ERR;
                }
                if (clst == CLUST_DISK_ERR) {
                    return FR_DISK_ERR;
                }
                FRESULT res = dir_clear(fs, clst);
                if (res != FR_OK) {
                    return res;
                }
            }
            dp->clust = clst;
            dp->sect = clst2sect(fs, clst);
        }
    }
    dp->dptr = ofs;
    dp->dir = fs->win + ofs % FF_SS;
    return FR_OK;
}

// Finds n consecutive free entries; dp ends on the last of them.
static FRESULT dir_alloc(FF_DIR *dp, UINT n) {
    FRESULT res = dir_sdi(dp, 0);
    UINT found = 0;
    while (res == FR_OK) {
        res = move_window(dp->obj.fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        if (dp->dir[DIR_Name] == DDEM || dp->dir[DIR_Name] == 0) {
            if (++found == n) {
                return FR_OK;
            }
        } else {
            found = 0;
        }
        res = dir_next(dp, true);
    }
    return res == FR_NO_FILE ? FR_DENIED : res;
}

// ---- Long names ---------------------------------------------------------------------------

// Positions of the 13 UTF-16 units in a long-name entry.
static const BYTE lfn_offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

static BYTE sum_sfn(const BYTE *dir) {
    BYTE sum = 0;
    for (UINT n = 0; n < 11; n++) {
        sum = static_cast<BYTE>(((sum & 1) << 7) + (sum >> 1) + dir[n]);
    }
    return sum;
}

// Does this long-name entry match its part of lfn (case-insensitively)?
static bool cmp_lfn(const WCHAR *lfn, const BYTE *dir) {
    if (ld_word(dir + LDIR_FstClusLO) != 0) {
        return false;
    }
    UINT i = ((dir[LDIR_Ord] & 0x3F) - 1) * 13;
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WCHAR uc = ld_word(dir + lfn_offsets[s]);
        if (wc != 0) {
            if (i > FF_MAX_LFN || ff_wtoupper(uc) != ff_wtoupper(lfn[i])) {
                return false;
            }
            i++;
            wc = uc;
        } else if (uc != 0xFFFF) {
            return false; // padding after the terminator must be 0xFFFF
        }
    }
    if ((dir[LDIR_Ord] & LLEF) && wc && lfn[i] != 0) {
        return false; // the name goes on beyond the last entry
    }
    return true;
}

// Copies this long-name entry's part into lfn; false if it does not fit.
static bool pick_lfn(WCHAR *lfn, const BYTE *dir) {
    if (ld_word(dir + LDIR_FstClusLO) != 0) {
        return false;
    }
    UINT i = ((dir[LDIR_Ord] & 0x3F) - 1) * 13;
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WCHAR uc = ld_word(dir + lfn_offsets[s]);
        if (wc != 0) {
            if (i > FF_MAX_LFN || (i == FF_MAX_LFN && uc != 0)) {
                return false;
            }
            lfn[i++] = wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    if ((dir[LDIR_Ord] & LLEF) && wc != 0) {
        if (i > FF_MAX_LFN) {
            return false;
        }
        lfn[i] = 0;
    }
    return true;
}

static void put_lfn(const WCHAR *lfn, BYTE *dir, BYTE ord, BYTE sum) {
    dir[LDIR_Chksum] = sum;
    dir[LDIR_Attr] = AM_LFN;
    dir[LDIR_Type] = 0;
    st_word(dir + LDIR_FstClusLO, 0);
    UINT i = (ord - 1) * 13;
    WCHAR wc = 0;
    for (UINT s = 0; s < 13; s++) {
        if (wc != 0xFFFF) {
            wc = lfn[i++];
        }
        st_word(dir + lfn_offsets[s], wc);
        if (wc == 0) {
            wc = 0xFFFF; // padding after the terminator
        }
    }
    if (wc == 0xFFFF || lfn[i] == 0) {
        ord |= LLEF;
    }
    dir[LDIR_Ord] = ord;
}

static UINT lfn_len(const WCHAR *lfn) {
    UINT n = 0;
    while (lfn[n]) {
        n++;
    }
    return n;
}

// A numbered short name: the basis with "~N" (N = seq) in place of its end. Past the first
// few, the number mixes in a hash of the long name so that a directory of similar names
// does not need ever longer searches.
static void gen_numname(BYTE *dst, const BYTE *src, const WCHAR *lfn, UINT seq) {
    memcpy(dst, src, 11);
    if (seq > 5) {
        DWORD h = seq;
        for (UINT i = 0; lfn[i]; i++) {
            h = (h << 5) + (h >> 27) + lfn[i]; // spread the name over the number
        }
        seq = (h & 0xFFFF) * 16 + seq % 16; // at most 7 digits
    }
    BYTE ns[8];
    UINT i = 7;
    do {
        ns[i--] = static_cast<BYTE>('0' + seq % 10);
        seq /= 10;
    } while (seq && i > 0);
    ns[i] = '~';
    UINT j = 0;
    while (j < i && dst[j] != ' ') {
        j++;
    }
    for (; j < 8; j++) {
        dst[j] = (i < 8) ? ns[i++] : ' ';
    }
}

// ---- Names --------------------------------------------------------------------------------

static bool refused_in_any_name(BYTE c) {
    return c < 0x20 || c == 0x7F || (c && strchr("\"*:<>?|", c));
}

// Fills the short name (11 bytes) from [s, s+n) of the long name: upper case, code page 437,
// at most max bytes; records losses and the case found.
static void sfn_part(const WCHAR *s, UINT n, BYTE *out, UINT max, BYTE *ns, BYTE lower_flag) {
    UINT o = 0;
    bool upper = false, lower = false;
    for (UINT i = 0; i < n; i++) {
        WCHAR wc = s[i];
        if (wc == ' ' || wc == '.') {
            *ns |= NS_LOSS | NS_LFN;
            continue;
        }
        if (o >= max) {
            *ns |= NS_LOSS | NS_LFN;
            break;
        }
        WCHAR up = ff_wtoupper(wc);
        if (up != wc) {
            lower = true;
        } else if (ff_wtolower(wc) != wc) {
            upper = true;
        }
        BYTE c = ff_uni2oem(up);
        if (c == 0 || strchr("+,;=[]", c)) {
            c = '_';
            *ns |= NS_LOSS | NS_LFN;
        }
        out[o++] = c;
    }
    if (upper && lower) {
        *ns |= NS_LFN;
    } else if (lower) {
        *ns |= lower_flag;
    }
}

// Takes one segment of *path into the long-name buffer and dp->fn and advances *path.
static FRESULT create_name(FF_DIR *dp, const TCHAR **path) {
    WCHAR *lfn = dp->obj.fs->lfnbuf;
    const BYTE *p = reinterpret_cast<const BYTE *>(*path);
    UINT di = 0;
    while (*p && *p != '/' && *p != '\\') {
        BYTE c = *p++;
        if (refused_in_any_name(c) || di >= FF_MAX_LFN) {
            return FR_INVALID_NAME;
        }
        lfn[di++] = ff_oem2uni(c);
    }
    while (*p == '/' || *p == '\\') {
        p++;
    }
    *path = reinterpret_cast<const TCHAR *>(p);
    BYTE ns = *p ? 0 : NS_LAST;
    BYTE *fn = dp->fn;
    memset(fn, ' ', 11);
    if ((di == 1 && lfn[0] == '.') || (di == 2 && lfn[0] == '.' && lfn[1] == '.')) {
        lfn[di] = 0;
        memset(fn, '.', di);
        fn[11] = ns | NS_DOT;
        return FR_OK;
    }
    while (di && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) {
        di--; // trailing spaces and dots are not part of a name
    }
    lfn[di] = 0;
    if (di == 0) {
        return FR_INVALID_NAME;
    }
    UINT si = 0;
    while (lfn[si] == ' ' || lfn[si] == '.') {
        si++;
    }
    if (si) {
        ns |= NS_LOSS | NS_LFN;
    }
    UINT dot = di; // the extension's dot, if it comes after the first real character
    while (dot > si && lfn[dot - 1] != '.') {
        dot--;
    }
    UINT body_end = (dot > si) ? dot - 1 : di;
    sfn_part(lfn + si, body_end - si, fn, 8, &ns, NS_BODY);
    if (dot > si) {
        sfn_part(lfn + dot, di - dot, fn + 8, 3, &ns, NS_EXT);
    }
    if (fn[0] == DDEM) {
        fn[0] = RDDEM;
    }
    if (ns & NS_LFN) {
        ns &= ~(NS_BODY | NS_EXT);
    }
    fn[11] = ns;
    return FR_OK;
}

// Looks up dp->fn / the long-name buffer in dp's directory.
static FRESULT dir_find(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) {
        return res;
    }
    // ord follows a long name matching the one looked for; vord only checks that the
    // long-name entries form a whole name for the short entry that ends them.
    BYTE ord = 0xFF, vord = 0xFF, sum = 0xFF;
    dp->blk_ofs = UNKNOWN;
    do {
        if ((res = move_window(fs, dp->sect)) != FR_OK) {
            break;
        }
        const BYTE *dir = dp->dir;
        BYTE c = dir[DIR_Name];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        BYTE a = dir[DIR_Attr] & 0x3F;
        if (c == DDEM || ((a & AM_VOL) && a != AM_LFN)) {
            ord = vord = 0xFF;
            dp->blk_ofs = UNKNOWN;
        } else if (a == AM_LFN) {
            if (c & LLEF) {
                sum = dir[LDIR_Chksum];
                c &= ~LLEF;
                ord = vord = c;
                dp->blk_ofs = dp->dptr;
            }
            bool part_ok = c >= 1 && c <= MAX_LFN_ENTRIES && sum == dir[LDIR_Chksum] &&
                           ld_word(dir + LDIR_FstClusLO) == 0;
            vord = (part_ok && c == vord) ? static_cast<BYTE>(vord - 1) : 0xFF;
            ord = (part_ok && c == ord && cmp_lfn(fs->lfnbuf, dir)) ? static_cast<BYTE>(ord - 1) : 0xFF;
        } else {
            bool lfn_whole = vord == 0 && sum == sum_sfn(dir);
            if (!lfn_whole) {
                dp->blk_ofs = UNKNOWN;
            }
            if (lfn_whole && ord == 0) {
                break; // long name matched
            }
            if (!(dp->fn[11] & NS_LOSS) && memcmp(dir, dp->fn, 11) == 0) {
                break; // short name matched
            }
            ord = vord = 0xFF;
            dp->blk_ofs = UNKNOWN;
        }
        res = dir_next(dp, false);
    } while (res == FR_OK);
    return res;
}

// Reads the next entry in use: a volume label when vol, else a file or directory other
// than "." and "..". The long name, if any, is left in the buffer (empty when none).
static FRESULT dir_read(FF_DIR *dp, bool vol) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = FR_NO_FILE;
    BYTE ord = 0xFF, sum = 0xFF;
    while (dp->sect) {
        if ((res = move_window(fs, dp->sect)) != FR_OK) {
            break;
        }
        const BYTE *dir = dp->dir;
        BYTE c = dir[DIR_Name];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        BYTE a = dir[DIR_Attr] & 0x3F;
        if (c == DDEM || c == '.' || (a != AM_LFN && ((a & AM_VOL) != 0) != vol)) {
            ord = 0xFF;
        } else if (a == AM_LFN) {
            if (c & LLEF) {
                sum = dir[LDIR_Chksum];
                c &= ~LLEF;
                ord = c;
                dp->blk_ofs = dp->dptr;
            }
            ord = (c == ord && c >= 1 && c <= MAX_LFN_ENTRIES && sum == dir[LDIR_Chksum] &&
                   pick_lfn(fs->lfnbuf, dir))
                      ? static_cast<BYTE>(ord - 1)
                      : 0xFF;
        } else {
            if (ord != 0 || sum != sum_sfn(dir)) {
                fs->lfnbuf[0] = 0;
                dp->blk_ofs = UNKNOWN;
            }
            return FR_OK;
        }
        res = dir_next(dp, false);
        if (res != FR_OK) {
            break;
        }
    }
    dp->sect = 0;
    return res;
}

// Writes a new entry for dp->fn and the long name, with a numeric tail when needed.
static FRESULT dir_register(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    BYTE *fn = dp->fn;
    if (fn[11] & (NS_DOT | NS_NONAME)) {
        return FR_INVALID_NAME;
    }
    WCHAR *lfn = fs->lfnbuf;
    UINT len = lfn_len(lfn);
    FRESULT res;
    if (fn[11] & NS_LOSS) {
        BYTE sn[12];
        memcpy(sn, fn, 12);
        // Tails 1-5 plain, then hashed: a hundred tries find a free name in any directory
        // that is not made to defeat the hash.
        UINT n;
        for (n = 1; n < 100; n++) {
            gen_numname(fn, sn, lfn, n);
            fn[11] = 0; // compare short names only
            res = dir_find(dp);
            if (res != FR_OK) {
                break;
            }
        }
        if (n == 100) {
            return FR_DENIED;
        }
        if (res != FR_NO_FILE) {
            return res;
        }
        fn[11] = sn[11];
    }
    UINT nent = (fn[11] & NS_LFN) ? (len + 12) / 13 + 1 : 1;
    res = dir_alloc(dp, nent);
    if (res != FR_OK) {
        return res;
    }
    if (--nent) {
        res = dir_sdi(dp, dp->dptr - nent * SZDIRE);
        if (res != FR_OK) {
            return res;
        }
        BYTE sum = sum_sfn(fn);
        do {
            if ((res = move_window(fs, dp->sect)) != FR_OK) {
                return res;
            }
            put_lfn(lfn, dp->dir, static_cast<BYTE>(nent), sum);
            fs->wflag = 1;
            res = dir_next(dp, false);
        } while (res == FR_OK && --nent);
        if (res != FR_OK) {
            return res;
        }
    }
    if ((res = move_window(fs, dp->sect)) != FR_OK) {
        return res;
    }
    memset(dp->dir, 0, SZDIRE);
    memcpy(dp->dir + DIR_Name, fn, 11);
    dp->dir[DIR_NTres] = fn[11] & (NS_BODY | NS_EXT);
    fs->wflag = 1;
    return FR_OK;
}

// Marks the entry at dp and its long-name entries deleted.
static FRESULT dir_remove(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    DWORD last = dp->dptr;
    FRESULT res = (dp->blk_ofs == UNKNOWN) ? FR_OK : dir_sdi(dp, dp->blk_ofs);
    while (res == FR_OK) {
        if ((res = move_window(fs, dp->sect)) != FR_OK) {
            break;
        }
        dp->dir[DIR_Name] = DDEM;
        fs->wflag = 1;
        if (dp->dptr >= last) {
            break;
        }
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

static void put_sfn(const BYTE *dir, TCHAR *out, bool use_case) {
    UINT j = 0;
    for (UINT i = 0; i < 11; i++) {
        BYTE c = dir[i];
        if (c == ' ') {
            continue;
        }
        if (c == RDDEM) {
            c = DDEM;
        }
        if (i == 8) {
            out[j++] = '.';
        }
        if (use_case && (dir[DIR_NTres] & (i < 8 ? NS_BODY : NS_EXT))) {
            BYTE l = ff_uni2oem(ff_wtolower(ff_oem2uni(c)));
            if (l) {
                c = l;
            }
        }
        out[j++] = static_cast<TCHAR>(c);
    }
    out[j] = 0;
}

// After a lookup the long-name buffer holds the name as asked for; this puts back the name
// as stored (its case may differ). dp stays at its entry.
static FRESULT load_lfn(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    fs->lfnbuf[0] = 0;
    if (dp->blk_ofs == UNKNOWN) {
        return FR_OK;
    }
    FF_DIR t = *dp;
    FRESULT res = dir_sdi(&t, dp->blk_ofs);
    while (res == FR_OK && t.dptr < dp->dptr) {
        if ((res = move_window(fs, t.sect)) != FR_OK) {
            return res;
        }
        if (!pick_lfn(fs->lfnbuf, t.dir)) {
            fs->lfnbuf[0] = 0;
            dp->blk_ofs = UNKNOWN;
            break;
        }
        res = dir_next(&t, false);
    }
    if (res != FR_OK) {
        return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    return move_window(fs, dp->sect);
}

static void get_fileinfo(FF_DIR *dp, FILINFO *fno) {
    FATFS *fs = dp->obj.fs;
    const BYTE *dir = dp->dir;
    fno->fname[0] = 0;
    if (dp->blk_ofs != UNKNOWN && fs->lfnbuf[0]) {
        UINT j = 0;
        for (UINT i = 0; fs->lfnbuf[i]; i++) {
            BYTE c = ff_uni2oem(fs->lfnbuf[i]);
            if (c == 0 || j >= FF_MAX_LFN) {
                j = 0; // not expressible in the code page: show the short name
                break;
            }
            fno->fname[j++] = static_cast<TCHAR>(c);
        }
        fno->fname[j] = 0;
    }
    put_sfn(dir, fno->altname, false);
    if (fno->fname[0] == 0) {
        put_sfn(dir, fno->fname, true);
    }
    fno->fattrib = dir[DIR_Attr] & 0x3F;
    fno->fsize = ld_dword(dir + DIR_FileSize);
    fno->ftime = ld_word(dir + DIR_ModTime);
    fno->fdate = ld_word(dir + DIR_ModDate);
}

// Follows path from the root or the current directory. On FR_OK, dp is at the entry of the
// last segment, or (fn[11] has NS_NONAME) the path named its starting directory, which is
// then dp->obj.sclust.
static FRESULT follow_path(FF_DIR *dp, const TCHAR *path) {
    FATFS *fs = dp->obj.fs;
    if (*path == '/' || *path == '\\') {
        while (*path == '/' || *path == '\\') {
            path++;
        }
        dp->obj.sclust = 0;
    } else {
        dp->obj.sclust = fs->cdir;
    }
    dp->blk_ofs = UNKNOWN;
    if (*path == 0) {
        dp->fn[11] = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    for (;;) {
        FRESULT res = create_name(dp, &path);
        if (res != FR_OK) {
            return res;
        }
        BYTE ns = dp->fn[11];
        res = dir_find(dp);
        if (res != FR_OK) {
            if (res == FR_NO_FILE) {
                if (ns & NS_DOT) { // "." and ".." of the root
                    if (!(ns & NS_LAST)) {
                        continue;
                    }
                    dp->fn[11] = NS_NONAME;
                    return dir_sdi(dp, 0);
                }
                if (!(ns & NS_LAST)) {
                    res = FR_NO_PATH;
                }
            }
            return res;
        }
        if (ns & NS_LAST) {
            if (ns & NS_DOT) { // "x/." or "x/..": the directory itself
                dp->obj.sclust = dir_start(fs, dp->dir);
                dp->fn[11] = NS_NONAME;
                return dir_sdi(dp, 0);
            }
            return FR_OK;
        }
        if (!(dp->dir[DIR_Attr] & AM_DIR)) {
            return FR_NO_PATH;
        }
        dp->obj.sclust = dir_start(fs, dp->dir);
    }
}

static FRESULT check_mounted(FATFS *fs) {
    if (fs == nullptr || fs->diskio == nullptr) {
        return FR_INVALID_OBJECT;
    }
    if (fs->fs_type == 0) {
        return FR_NOT_ENABLED;
    }
    fs->lfnbuf = lfn_buffer;
    return FR_OK;
}

static FRESULT validate(FFOBJID *obj, FATFS **rfs) {
    if (obj == nullptr || obj->fs == nullptr || obj->fs->fs_type == 0 || obj->id != obj->fs->id) {
        *rfs = nullptr;
        return FR_INVALID_OBJECT;
    }
    *rfs = obj->fs;
    (*rfs)->lfnbuf = lfn_buffer;
    return FR_OK;
}

static void init_dir(FF_DIR *dj, FATFS *fs) {
    memset(dj, 0, sizeof(*dj));
    dj->obj.fs = fs;
    dj->obj.id = fs->id;
}

// ---- Mounting -----------------------------------------------------------------------------

enum { BS_FAT, BS_OTHER, BS_NONE, BS_DISK_ERR };

// What sector sect holds: a FAT boot sector, another sector with the boot signature (a
// partition table), nothing recognisable, or it could not be read.
static int check_fs(FATFS *fs, LBA_t sect) {
    fs->wflag = 0;
    fs->winsect = NO_SECTOR;
    if (move_window(fs, sect) != FR_OK) {
        return BS_DISK_ERR;
    }
    const BYTE *b = fs->win;
    if (ld_word(b + 510) != 0xAA55) {
        return BS_NONE;
    }
    BYTE spc = b[13];
    if ((b[0] == 0xEB || b[0] == 0xE9 || b[0] == 0xE8) && ld_word(b + 11) == FF_SS && spc &&
        (spc & (spc - 1)) == 0 && ld_word(b + 14) != 0 && (b[16] == 1 || b[16] == 2)) {
        return BS_FAT;
    }
    return BS_OTHER;
}

static FRESULT mount_volume(FATFS *fs) {
    // while searching, any sector may be read
    fs->volbase = 0;
    fs->volsize = 0xFFFFFFFF;
    LBA_t bsect = 0;
    int fmt;
    if (fs->part == 0) {
        fmt = check_fs(fs, 0);
        if (fmt == BS_OTHER) {
            bsect = ld_dword(fs->win + 446 + 8);
            fmt = (fs->win[446 + 4] && bsect) ? check_fs(fs, bsect) : BS_NONE;
        }
    } else if (fs->part <= 4) {
        fmt = check_fs(fs, 0);
        if (fmt != BS_DISK_ERR) {
            if (ld_word(fs->win + 510) != 0xAA55) {
                return FR_NO_FILESYSTEM;
            }
            const BYTE *pte = fs->win + 446 + (fs->part - 1) * 16;
            bsect = ld_dword(pte + 8);
            fmt = (pte[4] && bsect) ? check_fs(fs, bsect) : BS_NONE;
        }
    } else {
        return FR_INVALID_DRIVE;
    }
    if (fmt == BS_DISK_ERR) {
        return FR_DISK_ERR;
    }
    if (fmt != BS_FAT) {
        return FR_NO_FILESYSTEM;
    }

    const BYTE *b = fs->win;
    DWORD fasize = ld_word(b + 22);
    bool fat32_layout = fasize == 0;
    if (fat32_layout) {
        fasize = ld_dword(b + 36);
    }
    BYTE n_fats = b[16];
    WORD csize = b[13];
    WORD n_rootdir = ld_word(b + 17);
    DWORD tsect = ld_word(b + 19);
    if (tsect == 0) {
        tsect = ld_dword(b + 32);
    }
    WORD nrsv = ld_word(b + 14);
    if (fasize == 0 || n_rootdir % (FF_SS / SZDIRE)) {
        return FR_NO_FILESYSTEM;
    }
    // 64-bit sums: every field is outside input
    QWORD sysect = nrsv + static_cast<QWORD>(fasize) * n_fats + n_rootdir / (FF_SS / SZDIRE);
    if (tsect < sysect || static_cast<QWORD>(bsect) + tsect > 0xFFFFFFFFull) {
        return FR_NO_FILESYSTEM;
    }
    DWORD nclst = static_cast<DWORD>((tsect - sysect) / csize);
    BYTE type;
    if (fat32_layout) {
        if (n_rootdir != 0 || ld_word(b + 42) != 0 || nclst > FAT32_MAX_CLUSTERS) {
            return FR_NO_FILESYSTEM;
        }
        type = FS_FAT32;
    } else if (nclst <= FAT12_MAX_CLUSTERS) {
        type = FS_FAT12;
    } else if (nclst <= FAT16_MAX_CLUSTERS) {
        type = FS_FAT16;
    } else {
        return FR_NO_FILESYSTEM;
    }
    if (nclst == 0) {
        return FR_NO_FILESYSTEM;
    }
    DWORD n_fatent = nclst + 2;
    QWORD szbfat = type == FS_FAT32   ? n_fatent * 4ull
                   : type == FS_FAT16 ? n_fatent * 2ull
                                      : n_fatent * 3ull / 2 + (n_fatent & 1);
    if (fasize < (szbfat + FF_SS - 1) / FF_SS) {
        return FR_NO_FILESYSTEM;
    }
    fs->volbase = bsect;
    fs->volsize = tsect;
    fs->n_fats = n_fats;
    fs->csize = csize;
    fs->n_rootdir = n_rootdir;
    fs->n_fatent = n_fatent;
    fs->fsize = fasize;
    fs->fatbase = bsect + nrsv;
    fs->database = bsect + static_cast<LBA_t>(sysect);
    fs->last_clst = fs->free_clst = UNKNOWN;
    fs->fsi_flag = 0;
    fs->fsi_sector = 0;
    fs->cdir = 0;
    if (type == FS_FAT32) {
        fs->dirbase = ld_dword(b + 44);
        if (!valid_cluster(fs, fs->dirbase)) {
            return FR_NO_FILESYSTEM;
        }
        WORD fsi = ld_word(b + 48);
        if (fsi >= 1 && fsi < nrsv) {
            fs->fsi_sector = bsect + fsi;
            if (move_window(fs, fs->fsi_sector) == FR_OK && ld_dword(fs->win) == 0x41615252 &&
                ld_dword(fs->win + 484) == 0x61417272 && ld_dword(fs->win + 508) == 0xAA550000) {
                DWORD fcl = ld_dword(fs->win + 488), ncl = ld_dword(fs->win + 492);
                if (fcl <= nclst) {
                    fs->free_clst = fcl;
                }
                if (valid_cluster(fs, ncl)) {
                    fs->last_clst = ncl;
                }
            }
        }
    } else {
        if (n_rootdir == 0) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = fs->fatbase + fasize * n_fats;
    }
    fs->fs_type = type;
    return FR_OK;
}

// ---- Operations: volume -------------------------------------------------------------------

FRESULT f_mount(FATFS *fs) {
    if (fs == nullptr || fs->diskio == nullptr) {
        return FR_INVALID_OBJECT;
    }
    if (fs->fs_type != 0) {
        (void)sync_window(fs); // a remount keeps what the old mount had not yet written
    }
    release_locks(fs);
    fs->fs_type = 0;
    fs->wflag = 0;
    fs->winsect = NO_SECTOR;
    fs->lfnbuf = lfn_buffer;
    if (++mount_counter == 0) {
        mount_counter = 1;
    }
    fs->id = mount_counter;
    DSTATUS st = fs->diskio->initialize ? fs->diskio->initialize(fs->drv) : 0;
    if (st & (STA_NOINIT | STA_NODISK)) {
        return FR_NOT_READY;
    }
    FRESULT res = mount_volume(fs);
    if (res != FR_OK) {
        fs->fs_type = 0;
    }
    return res;
}

void f_unmount(FATFS *fs) {
    if (fs) {
        release_locks(fs);
        fs->fs_type = 0;
        fs->winsect = NO_SECTOR;
        fs->wflag = 0;
    }
}

void fat_window_patch(FATFS *fs, LBA_t sector, UINT count, const BYTE *buff) {
    if (fs == nullptr || fs->fs_type == 0) {
        return;
    }
    if (fs->winsect - sector < count) {
        memcpy(fs->win, buff + (fs->winsect - sector) * FF_SS, FF_SS);
        fs->wflag = 0; // whatever the window held is superseded by the host's data
    }
    LBA_t fat_end = fs->fatbase + fs->fsize * fs->n_fats;
    if (sector < fat_end && sector + count > fs->fatbase) {
        fs->free_clst = UNKNOWN;
        fs->last_clst = UNKNOWN;
    }
}

FRESULT f_getfree(FATFS *fs, DWORD *nclst) {
    FRESULT res = check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    if (fs->free_clst > fs->n_fatent - 2) {
        DWORD n = 0;
        for (DWORD clst = 2; clst < fs->n_fatent; clst++) {
            DWORD v = get_fat(fs, clst);
            if (v == CLUST_DISK_ERR) {
                return FR_DISK_ERR;
            }
            if (v == 0) {
                n++;
            }
        }
        fs->free_clst = n;
        fs->fsi_flag = 1;
    }
    *nclst = fs->free_clst;
    return FR_OK;
}

FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn) {
    FRESULT res = check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    if (label) {
        FF_DIR dj;
        init_dir(&dj, fs);
        res = dir_sdi(&dj, 0);
        if (res == FR_OK) {
            res = dir_read(&dj, true);
        }
        label[0] = 0;
        if (res == FR_OK) {
            UINT n = 11;
            memcpy(label, dj.dir, 11);
            if (static_cast<BYTE>(label[0]) == RDDEM) {
                label[0] = static_cast<TCHAR>(DDEM);
            }
            while (n && label[n - 1] == ' ') {
                n--;
            }
            label[n] = 0;
        } else if (res == FR_NO_FILE) {
            res = FR_OK;
        }
        if (res != FR_OK) {
            return res;
        }
    }
    if (vsn) {
        if ((res = move_window(fs, fs->volbase)) != FR_OK) {
            return res;
        }
        *vsn = ld_dword(fs->win + (fs->fs_type == FS_FAT32 ? 67 : 39));
    }
    return FR_OK;
}

FRESULT f_setlabel(FATFS *fs, const TCHAR *label) {
    FRESULT res = check_mounted(fs);
    if (res != FR_OK || (res = check_writable(fs)) != FR_OK) {
        return res;
    }
    BYTE name[11];
    memset(name, ' ', 11);
    UINT n = 0;
    for (const BYTE *p = reinterpret_cast<const BYTE *>(label); *p >= 0x20; p++) {
        BYTE c = *p;
        if (c == 0x7F || strchr("+.,;=[]/\\\"*:<>?|", c) || n >= 11) {
            return FR_INVALID_NAME;
        }
        WCHAR up = ff_wtoupper(ff_oem2uni(c));
        BYTE uc = ff_uni2oem(up);
        if (uc == 0) {
            return FR_INVALID_NAME; // its capital has no code-page form
        }
        name[n++] = uc;
    }
    while (n && name[n - 1] == ' ') {
        n--;
    }
    if (n && name[0] == DDEM) {
        return FR_INVALID_NAME;
    }
    FF_DIR dj;
    init_dir(&dj, fs);
    res = dir_sdi(&dj, 0);
    if (res == FR_OK) {
        res = dir_read(&dj, true);
    }
    if (res == FR_OK) {
        if (n) {
            memcpy(dj.dir, name, 11);
        } else {
            dj.dir[DIR_Name] = DDEM;
        }
        fs->wflag = 1;
    } else if (res == FR_NO_FILE) {
        res = FR_OK;
        if (n) {
            res = dir_alloc(&dj, 1);
            if (res == FR_OK) {
                memset(dj.dir, 0, SZDIRE);
                memcpy(dj.dir, name, 11);
                dj.dir[DIR_Attr] = AM_VOL;
                st_dword(dj.dir + DIR_ModTime, now(fs));
                fs->wflag = 1;
            }
        }
    }
    // The boot sector keeps a copy of the label (and FAT32 a backup of the boot sector);
    // checkers flag a copy that disagrees with the directory.
    LBA_t boot = fs->volbase;
    for (UINT copy = 0; res == FR_OK && copy < (fs->fs_type == FS_FAT32 ? 2u : 1u); copy++) {
        if ((res = move_window(fs, boot + copy * 6)) != FR_OK) {
            break;
        }
        if (ld_word(fs->win + 510) == 0xAA55 && fs->win[fs->fs_type == FS_FAT32 ? 66 : 38] == 0x29) {
            memcpy(fs->win + (fs->fs_type == FS_FAT32 ? 71 : 43), n ? name : (const BYTE *)"NO NAME    ", 11);
            fs->wflag = 1;
        }
    }
    if (res == FR_OK) {
        res = sync_fs(fs);
    }
    return res;
}

// ---- Operations: files --------------------------------------------------------------------

FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode) {
    if (fp == nullptr) {
        return FR_INVALID_OBJECT;
    }
    fp->obj.fs = nullptr;
    FRESULT res = check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    if ((mode & (FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS)) &&
        (res = check_writable(fs)) != FR_OK) {
        return res;
    }
    FF_DIR dj;
    init_dir(&dj, fs);
    res = follow_path(&dj, path);
    if (res == FR_OK && (dj.fn[11] & NS_NONAME)) {
        res = FR_INVALID_NAME; // the path names a directory
    }
    if (res == FR_OK) {
        res = chk_lock(&dj, (mode & ~FA_READ) ? ACC_WRITE : ACC_READ);
    }
    bool created = false;
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if (res == FR_NO_FILE) {
            res = chk_lock(&dj, ACC_WRITE);
            if (res == FR_OK) {
                res = dir_register(&dj);
            }
            created = true;
            mode |= FA_CREATE_ALWAYS;
        } else if (res == FR_OK) {
            if (dj.dir[DIR_Attr] & (AM_RDO | AM_DIR)) {
                res = FR_DENIED;
            } else if (mode & FA_CREATE_NEW) {
                res = FR_EXIST;
            }
        }
        if (res == FR_OK && (mode & FA_CREATE_ALWAYS)) {
            DWORD tm = now(fs);
            BYTE *dir = dj.dir;
            if (created) {
                st_dword(dir + DIR_CrtTime, tm);
            }
            st_dword(dir + DIR_ModTime, tm);
            dir[DIR_Attr] = AM_ARC;
            DWORD cl = ld_clust(fs, dir);
            st_clust(fs, dir, 0);
            st_dword(dir + DIR_FileSize, 0);
            fs->wflag = 1;
            if (cl) {
                LBA_t dsc = fs->winsect;
                res = remove_chain(fs, cl, 0);
                if (res == FR_OK) {
                    fs->last_clst = cl - 1; // reuse the freed clusters first
                    res = move_window(fs, dsc);
                }
            }
        }
    } else if (res == FR_OK) {
        if (dj.dir[DIR_Attr] & AM_DIR) {
            res = FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (dj.dir[DIR_Attr] & AM_RDO)) {
            res = FR_DENIED;
        }
    }
    if (res != FR_OK) {
        return res;
    }
    if (mode & FA_CREATE_ALWAYS) {
        mode |= FA_MODIFIED;
    }
    fp->dir_sect = fs->winsect;
    fp->dir_ptr = dj.dir;
    fp->obj.lockid = inc_lock(&dj, (mode & ~FA_READ) != 0);
    if (fp->obj.lockid == 0) {
        return FR_INT_ERR;
    }
    fp->obj.fs = fs;
    fp->obj.id = fs->id;
    fp->obj.attr = dj.dir[DIR_Attr];
    fp->obj.stat = 0;
    fp->obj.sclust = ld_clust(fs, dj.dir);
    fp->obj.objsize = ld_dword(dj.dir + DIR_FileSize);
    fp->flag = mode;
    fp->err = 0;
    fp->fptr = 0;
    fp->clust = 0;
    fp->sect = 0;
    fp->cltbl = nullptr;
    if (fp->obj.sclust == 1 || fp->obj.sclust >= fs->n_fatent) {
        dec_lock(&fp->obj);
        fp->obj.fs = nullptr;
        return FR_INT_ERR; // the entry points outside the volume
    }
    if ((mode & FA_OPEN_APPEND) == FA_OPEN_APPEND) {
        res = f_lseek(fp, fp->obj.objsize);
        if (res != FR_OK) {
            dec_lock(&fp->obj);
            fp->obj.fs = nullptr;
        }
    }
    return res;
}

static FSIZE_t cluster_bytes(FATFS *fs) { return static_cast<FSIZE_t>(fs->csize) * FF_SS; }

// Cluster holding file offset ofs, from the fast-seek map; 0 when the map does not cover it.
static DWORD clmt_clust(FIL *fp, FSIZE_t ofs) {
    DWORD cl = static_cast<DWORD>(ofs / cluster_bytes(fp->obj.fs));
    const DWORD *tbl = fp->cltbl + 1;
    const DWORD *end = fp->cltbl + fp->cltbl[0];
    while (tbl + 1 < end) {
        DWORD ncl = *tbl++;
        if (ncl == 0) {
            return 0;
        }
        if (cl < ncl) {
            return cl + *tbl;
        }
        cl -= ncl;
        tbl++;
    }
    return 0;
}

static FRESULT abort_file(FIL *fp, FRESULT res) {
    fp->err = static_cast<BYTE>(res);
    return res;
}

FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br) {
    FATFS *fs;
    *br = 0;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return static_cast<FRESULT>(fp->err);
    }
    if (!(fp->flag & FA_READ)) {
        return FR_DENIED;
    }
    BYTE *rbuff = static_cast<BYTE *>(buff);
    if (fp->fptr >= fp->obj.objsize) {
        return FR_OK;
    }
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if (btr > remain) {
        btr = static_cast<UINT>(remain);
    }
    while (btr) {
        UINT rcnt;
        if (fp->fptr % FF_SS == 0) {
            UINT csect = static_cast<UINT>((fp->fptr / FF_SS) & (fs->csize - 1));
            if (csect == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                } else if (fp->cltbl) {
                    clst = clmt_clust(fp, fp->fptr);
                } else {
                    clst = get_fat(fs, fp->clust);
                }
                if (clst == CLUST_DISK_ERR) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                if (!valid_cluster(fs, clst)) {
                    return abort_file(fp, FR_INT_ERR); // chain shorter than the size
                }
                fp->clust = clst;
            }
            LBA_t sect = clst2sect(fs, fp->clust);
            if (sect == 0) {
                return abort_file(fp, FR_INT_ERR);
            }
            sect += csect;
            UINT cc = btr / FF_SS;
            if (cc) {
                if (csect + cc > fs->csize) {
                    cc = fs->csize - csect;
                }
                if ((res = disk_read(fs, rbuff, sect, cc)) != FR_OK) {
                    return abort_file(fp, res);
                }
                window_after_read(fs, sect, cc, rbuff);
                rcnt = FF_SS * cc;
                fp->sect = sect + cc - 1;
                fp->fptr += rcnt;
                rbuff += rcnt;
                btr -= rcnt;
                *br += rcnt;
                continue;
            }
            fp->sect = sect;
        }
        if ((res = move_window(fs, fp->sect)) != FR_OK) {
            return abort_file(fp, res);
        }
        UINT ofs = static_cast<UINT>(fp->fptr % FF_SS);
        rcnt = FF_SS - ofs;
        if (rcnt > btr) {
            rcnt = btr;
        }
        memcpy(rbuff, fs->win + ofs, rcnt);
        fp->fptr += rcnt;
        rbuff += rcnt;
        btr -= rcnt;
        *br += rcnt;
    }
    return FR_OK;
}

static const BYTE zero_sector[FF_SS] = {};

// The write loop proper: fptr must not be beyond the end of the file.
static FRESULT write_at(FIL *fp, FATFS *fs, const BYTE *wbuff, UINT btw, UINT *bw, bool zeros) {
    FRESULT res;
    while (btw) {
        UINT wcnt;
        if (fp->fptr % FF_SS == 0) {
            UINT csect = static_cast<UINT>((fp->fptr / FF_SS) & (fs->csize - 1));
            if (csect == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                    if (clst == 0) {
                        clst = create_chain(fs, 0);
                    }
                } else {
                    clst = create_chain(fs, fp->clust);
                }
                if (clst == 0) {
                    break; // the volume is full: a short write
                }
                if (clst == CLUST_INT_ERR) {
                    return abort_file(fp, FR_INT_ERR);
                }
                if (clst == CLUST_DISK_ERR) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                fp->clust = clst;
                if (fp->obj.sclust == 0) {
                    fp->obj.sclust = clst;
                }
            }
            LBA_t sect = clst2sect(fs, fp->clust);
            if (sect == 0) {
                return abort_file(fp, FR_INT_ERR);
            }
            sect += csect;
            UINT cc = btw / FF_SS;
            if (cc && !zeros) {
                if (csect + cc > fs->csize) {
                    cc = fs->csize - csect;
                }
                if ((res = disk_write(fs, wbuff, sect, cc)) != FR_OK) {
                    return abort_file(fp, res);
                }
                window_after_write(fs, sect, cc, wbuff);
                wcnt = FF_SS * cc;
                fp->sect = sect + cc - 1;
                fp->fptr += wcnt;
                wbuff += wcnt;
                btw -= wcnt;
                *bw += wcnt;
                if (fp->fptr > fp->obj.objsize) {
                    fp->obj.objsize = fp->fptr;
                }
                continue;
            }
            if (fp->fptr >= fp->obj.objsize) {
                // nothing of the file is in this sector yet: no need to read it
                if ((res = sync_window(fs)) != FR_OK) {
                    return abort_file(fp, res);
                }
                memset(fs->win, 0, FF_SS);
                fs->winsect = sect;
            }
            fp->sect = sect;
        }
        if ((res = move_window(fs, fp->sect)) != FR_OK) {
            return abort_file(fp, res);
        }
        UINT ofs = static_cast<UINT>(fp->fptr % FF_SS);
        wcnt = FF_SS - ofs;
        if (wcnt > btw) {
            wcnt = btw;
        }
        memcpy(fs->win + ofs, zeros ? zero_sector : wbuff, wcnt);
        fs->wflag = 1;
        fp->fptr += wcnt;
        if (!zeros) {
            wbuff += wcnt;
        }
        btw -= wcnt;
        *bw += wcnt;
        if (fp->fptr > fp->obj.objsize) {
            fp->obj.objsize = fp->fptr;
        }
    }
    return FR_OK;
}

FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw) {
    FATFS *fs;
    *bw = 0;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return static_cast<FRESULT>(fp->err);
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    fp->cltbl = nullptr; // the map describes the chain as it was: do not trust it past a write
    if (fp->fptr > fp->obj.objsize) {
        // a seek went past the end: the gap reads as zeros, as files elsewhere behave
        FSIZE_t target = fp->fptr;
        if ((res = f_lseek(fp, fp->obj.objsize)) != FR_OK) {
            return res;
        }
        fp->flag |= FA_MODIFIED;
        UINT gap_done = 0;
        FSIZE_t gap = target - fp->fptr;
        res = write_at(fp, fs, nullptr, static_cast<UINT>(gap), &gap_done, true);
        if (res != FR_OK || gap_done < gap) {
            return res;
        }
    }
    if (fp->fptr + btw > MAX_FILE_SIZE) {
        btw = static_cast<UINT>(MAX_FILE_SIZE - fp->fptr);
    }
    if (btw) {
        fp->flag |= FA_MODIFIED;
    }
    return write_at(fp, fs, static_cast<const BYTE *>(buff), btw, bw, false);
}

FRESULT f_sync(FIL *fp) {
    FATFS *fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) {
        return res;
    }
    if (!(fp->flag & FA_MODIFIED)) {
        return FR_OK;
    }
    if ((res = move_window(fs, fp->dir_sect)) != FR_OK) {
        return res;
    }
    BYTE *dir = fp->dir_ptr;
    DWORD tm = now(fs);
    dir[DIR_Attr] |= AM_ARC;
    st_clust(fs, dir, fp->obj.sclust);
    st_dword(dir + DIR_FileSize, static_cast<DWORD>(fp->obj.objsize));
    st_dword(dir + DIR_ModTime, tm);
    st_word(dir + DIR_LstAccDate, static_cast<WORD>(tm >> 16));
    fs->wflag = 1;
    res = sync_fs(fs);
    if (res == FR_OK) {
        fp->flag &= ~FA_MODIFIED;
    }
    return res;
}

FRESULT f_close(FIL *fp) {
    FRESULT res = f_sync(fp);
    if (res == FR_OK || res == FR_INVALID_OBJECT) {
        if (fp && fp->obj.fs) {
            dec_lock(&fp->obj);
            fp->obj.fs = nullptr;
            res = FR_OK;
        }
    }
    return res;
}

static FRESULT create_linkmap(FIL *fp, FATFS *fs) {
    DWORD *tbl = fp->cltbl + 1;
    DWORD tlen = fp->cltbl[0], ulen = 2;
    DWORD cl = fp->obj.sclust;
    // the walk is bounded by the clusters the size needs, even on a looping chain
    FSIZE_t nclusters = (fp->obj.objsize + cluster_bytes(fs) - 1) / cluster_bytes(fs);
    if (cl != 0 && nclusters) {
        do {
            DWORD tcl = cl, ncl = 0;
            DWORD pcl;
            do {
                pcl = cl;
                ncl++;
                nclusters--;
                if (nclusters == 0) {
                    break;
                }
                cl = get_fat(fs, cl);
                if (cl == CLUST_DISK_ERR) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                if (!valid_cluster(fs, cl)) {
                    return abort_file(fp, FR_INT_ERR);
                }
            } while (cl == pcl + 1);
            ulen += 2;
            if (ulen <= tlen) {
                *tbl++ = ncl;
                *tbl++ = tcl;
            }
        } while (nclusters);
    }
    if (ulen > tlen) {
        fp->cltbl[0] = ulen;
        return FR_NOT_ENOUGH_CORE;
    }
    *tbl = 0;
    fp->cltbl[0] = ulen;
    return FR_OK;
}

FRESULT f_lseek(FIL *fp, FSIZE_t ofs) {
    FATFS *fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return static_cast<FRESULT>(fp->err);
    }
    if (ofs == CREATE_LINKMAP) {
        if (fp->cltbl == nullptr || fp->cltbl[0] < 2) {
            return FR_INVALID_PARAMETER;
        }
        return create_linkmap(fp, fs);
    }
    FSIZE_t target = ofs;
    if (ofs > fp->obj.objsize) {
        if (!(fp->flag & FA_WRITE)) {
            target = ofs = fp->obj.objsize;
        } else {
            if (ofs > MAX_FILE_SIZE) {
                return FR_INVALID_PARAMETER;
            }
            ofs = fp->obj.objsize; // the chain is walked to the end; a write fills the gap
        }
    }
    FSIZE_t bcs = cluster_bytes(fs);
    if (fp->cltbl && ofs > 0) {
        DWORD clst = clmt_clust(fp, ofs - 1);
        if (clst == 0) {
            return abort_file(fp, FR_INT_ERR);
        }
        fp->clust = clst;
        fp->fptr = ofs;
        if (ofs % FF_SS) {
            LBA_t sect = clst2sect(fs, clst);
            if (sect == 0) {
                return abort_file(fp, FR_INT_ERR);
            }
            fp->sect = sect + static_cast<LBA_t>(((ofs - 1) / FF_SS) & (fs->csize - 1));
        }
        fp->fptr = target;
        return FR_OK;
    }
    FSIZE_t ifptr = fp->fptr;
    fp->fptr = 0;
    DWORD clst = 0;
    if (ofs > 0) {
        if (ifptr > 0 && ifptr <= fp->obj.objsize && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {
            fp->fptr = (ifptr - 1) & ~(bcs - 1); // forward within the chain: start where we are
            ofs -= fp->fptr;
            clst = fp->clust;
        } else {
            clst = fp->obj.sclust;
        }
        if (clst != 0) {
            while (ofs > bcs) {
                ofs -= bcs;
                fp->fptr += bcs;
                clst = get_fat(fs, clst);
                if (clst == CLUST_DISK_ERR) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                if (!valid_cluster(fs, clst)) {
                    return abort_file(fp, FR_INT_ERR);
                }
            }
            fp->fptr += ofs;
            if (ofs % FF_SS) {
                LBA_t sect = clst2sect(fs, clst);
                if (sect == 0) {
                    return abort_file(fp, FR_INT_ERR);
                }
                fp->sect = sect + static_cast<LBA_t>(ofs / FF_SS);
            }
        } else {
            fp->fptr = 0; // no clusters: only position 0 is real
        }
    }
    fp->clust = clst;
    fp->fptr = target;
    return FR_OK;
}

FRESULT f_truncate(FIL *fp) {
    FATFS *fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return static_cast<FRESULT>(fp->err);
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    if (fp->fptr >= fp->obj.objsize) {
        return FR_OK;
    }
    if (fp->fptr == 0) {
        res = remove_chain(fs, fp->obj.sclust, 0);
        fp->obj.sclust = 0;
    } else {
        DWORD ncl = get_fat(fs, fp->clust);
        if (ncl == CLUST_DISK_ERR) {
            res = FR_DISK_ERR;
        } else if (ncl == CLUST_INT_ERR || ncl == 0) {
            res = FR_INT_ERR;
        } else if (ncl < fs->n_fatent) {
            res = remove_chain(fs, ncl, fp->clust);
        }
    }
    fp->obj.objsize = fp->fptr;
    fp->flag |= FA_MODIFIED;
    fp->cltbl = nullptr;
    return res == FR_OK ? FR_OK : abort_file(fp, res);
}

// ---- Operations: directories --------------------------------------------------------------

FRESULT f_opendir(FATFS *fs, FF_DIR *dp, const TCHAR *path) {
    if (dp == nullptr) {
        return FR_INVALID_OBJECT;
    }
    FRESULT res = check_mounted(fs);
    if (res != FR_OK) {
        dp->obj.fs = nullptr;
        return res;
    }
    init_dir(dp, fs);
    res = follow_path(dp, path);
    BYTE lockid = 0;
    if (res == FR_OK && !(dp->fn[11] & NS_NONAME)) {
        if (!(dp->dir[DIR_Attr] & AM_DIR)) {
            res = FR_NO_PATH;
        } else if ((res = chk_lock(dp, ACC_READ)) == FR_OK) {
            lockid = inc_lock(dp, false);
            dp->obj.sclust = dir_start(fs, dp->dir);
        }
    }
    if (res == FR_OK) {
        res = dir_sdi(dp, 0);
        if (res != FR_OK && lockid) {
            dp->obj.lockid = lockid;
            dec_lock(&dp->obj);
            lockid = 0;
        }
    }
    if (res != FR_OK) {
        dp->obj.fs = nullptr;
        return res == FR_NO_FILE ? FR_NO_PATH : res;
    }
    dp->obj.lockid = lockid;
    return FR_OK;
}

FRESULT f_readdir(FF_DIR *dp, FILINFO *fno) {
    FATFS *fs;
    FRESULT res = validate(dp ? &dp->obj : nullptr, &fs);
    if (res != FR_OK) {
        return res;
    }
    if (fno == nullptr) {
        return dir_sdi(dp, 0);
    }
    res = dir_read(dp, false);
    if (res == FR_NO_FILE) {
        fno->fname[0] = 0;
        return FR_OK;
    }
    if (res != FR_OK) {
        return res;
    }
    get_fileinfo(dp, fno);
    res = dir_next(dp, false);
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT f_closedir(FF_DIR *dp) {
    FATFS *fs;
    FRESULT res = validate(dp ? &dp->obj : nullptr, &fs);
    if (res == FR_OK) {
        dec_lock(&dp->obj);
        dp->obj.fs = nullptr;
    }
    return res;
}

FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno) {
    FRESULT res = check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    FF_DIR dj;
    init_dir(&dj, fs);
    res = follow_path(&dj, path);
    if (res == FR_OK) {
        if (dj.fn[11] & NS_NONAME) {
            return FR_INVALID_NAME; // a starting directory has no entry of its own
        }
        if (fno) {
            res = load_lfn(&dj);
            if (res == FR_OK) {
                get_fileinfo(&dj, fno);
            }
        }
    }
    return res;
}

// Is the directory starting at cluster dcl empty?
static FRESULT dir_is_empty(FATFS *fs, DWORD dcl) {
    FF_DIR sdj;
    init_dir(&sdj, fs);
    sdj.obj.sclust = dcl;
    FRESULT res = dir_sdi(&sdj, 0);
    if (res == FR_OK) {
        res = dir_read(&sdj, false);
        if (res == FR_OK) {
            return FR_DENIED;
        }
        if (res == FR_NO_FILE) {
            return FR_OK;
        }
    }
    return res;
}

FRESULT f_unlink(FATFS *fs, const TCHAR *path) {
    FRESULT res = check_mounted(fs);
    if (res != FR_OK || (res = check_writable(fs)) != FR_OK) {
        return res;
    }
    FF_DIR dj;
    init_dir(&dj, fs);
    res = follow_path(&dj, path);
    if (res != FR_OK) {
        return res;
    }
    if (dj.fn[11] & (NS_DOT | NS_NONAME)) {
        return FR_INVALID_NAME;
    }
    if ((res = chk_lock(&dj, ACC_REMOVE)) != FR_OK) {
        return res;
    }
    if (dj.dir[DIR_Attr] & AM_RDO) {
        return FR_DENIED;
    }
    DWORD dclst = ld_clust(fs, dj.dir);
    if (dclst == 1 || dclst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    if (dj.dir[DIR_Attr] & AM_DIR) {
        if (dclst == 0) {
            return FR_INT_ERR; // a subdirectory always has clusters
        }
        if (dclst == fs->cdir) {
            return FR_DENIED;
        }
        if ((res = dir_is_empty(fs, dclst)) != FR_OK) {
            return res;
        }
        // dir_is_empty moved the window: find the entry again
        if ((res = move_window(fs, dj.sect)) != FR_OK) {
            return res;
        }
    }
    res = dir_remove(&dj);
    if (res == FR_OK && dclst) {
        res = remove_chain(fs, dclst, 0);
    }
    if (res == FR_OK) {
        res = sync_fs(fs);
    }
    return res;
}

FRESULT f_mkdir(FATFS *fs, const TCHAR *path) {
    FRESULT res = check_mounted(fs);
    if (res != FR_OK || (res = check_writable(fs)) != FR_OK) {
        return res;
    }
    FF_DIR dj;
    init_dir(&dj, fs);
    res = follow_path(&dj, path);
    if (res == FR_OK) {
        return FR_EXIST;
    }
    if (res != FR_NO_FILE || (dj.fn[11] & NS_DOT)) {
        return res == FR_NO_FILE ? FR_INVALID_NAME : res;
    }
    DWORD dcl = create_chain(fs, 0);
    if (dcl == 0) {
        return FR_DENIED;
    }
    if (dcl == CLUST_INT_ERR) {
        return FR_INT_ERR;
    }
    if (dcl == CLUST_DISK_ERR) {
        return FR_DISK_ERR;
    }
    DWORD tm = now(fs);
    res = dir_clear(fs, dcl);
    if (res == FR_OK) {
        BYTE *d = fs->win;
        memset(d, ' ', 11);
        d[DIR_Name] = '.';
        d[DIR_Attr] = AM_DIR;
        st_dword(d + DIR_ModTime, tm);
        st_clust(fs, d, dcl);
        memcpy(d + SZDIRE, d, SZDIRE);
        d[SZDIRE + 1] = '.';
        // ".." of a directory in the root holds 0, also on FAT32
        DWORD pcl = dj.obj.sclust;
        if (fs->fs_type == FS_FAT32 && pcl == fs->dirbase) {
            pcl = 0;
        }
        st_clust(fs, d + SZDIRE, pcl);
        fs->wflag = 1;
        res = dir_register(&dj);
    }
    if (res == FR_OK) {
        BYTE *d = dj.dir;
        st_dword(d + DIR_ModTime, tm);
        st_dword(d + DIR_CrtTime, tm);
        st_clust(fs, d, dcl);
        d[DIR_Attr] = AM_DIR;
        fs->wflag = 1;
        res = sync_fs(fs);
    } else {
        (void)remove_chain(fs, dcl, 0); // give back the cluster; the first error is reported
    }
    return res;
}

// Reads the ".." entry of the directory at cluster dcl: its parent's cluster (0 = root).
static FRESULT parent_of(FATFS *fs, DWORD dcl, DWORD *parent) {
    LBA_t sect = clst2sect(fs, dcl);
    if (sect == 0) {
        return FR_INT_ERR;
    }
    FRESULT res = move_window(fs, sect);
    if (res != FR_OK) {
        return res;
    }
    const BYTE *d = fs->win + SZDIRE;
    if (d[0] != '.' || d[1] != '.' || !(d[DIR_Attr] & AM_DIR)) {
        return FR_INT_ERR;
    }
    *parent = dir_start(fs, d);
    return FR_OK;
}

FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new) {
    FRESULT res = check_mounted(fs);
    if (res != FR_OK || (res = check_writable(fs)) != FR_OK) {
        return res;
    }
    FF_DIR djo, djn;
    init_dir(&djo, fs);
    res = follow_path(&djo, path_old);
    if (res != FR_OK) {
        return res;
    }
    if (djo.fn[11] & (NS_DOT | NS_NONAME)) {
        return FR_INVALID_NAME;
    }
    if ((res = chk_lock(&djo, ACC_REMOVE)) != FR_OK) {
        return res;
    }
    BYTE entry[SZDIRE];
    memcpy(entry, djo.dir, SZDIRE);
    bool is_dir = entry[DIR_Attr] & AM_DIR;
    DWORD dcl = ld_clust(fs, entry);
    djn = djo;
    res = follow_path(&djn, path_new);
    if (res == FR_OK) {
        bool same = djn.obj.sclust == djo.obj.sclust && djn.dptr == djo.dptr;
        res = same ? FR_NO_FILE : FR_EXIST; // same entry: a change of case only
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    if (djn.fn[11] & (NS_DOT | NS_NONAME)) {
        return FR_INVALID_NAME;
    }
    if (is_dir && djn.obj.sclust != djo.obj.sclust) {
        // moving a directory below itself would cut it off from the tree
        DWORD c = djn.obj.sclust;
        if (fs->fs_type == FS_FAT32 && c == fs->dirbase) {
            c = 0;
        }
        UINT depth = 0;
        while (c != 0) {
            if (c == dcl) {
                return FR_INVALID_NAME;
            }
            if (++depth > FF_MAX_DEPTH) {
                return FR_INT_ERR;
            }
            if ((res = parent_of(fs, c, &c)) != FR_OK) {
                return res;
            }
        }
    }
    if ((res = dir_register(&djn)) != FR_OK) {
        return res;
    }
    BYTE *d = djn.dir;
    memcpy(d + 13, entry + 13, SZDIRE - 13);
    d[DIR_Attr] = entry[DIR_Attr];
    if (!is_dir) {
        d[DIR_Attr] |= AM_ARC;
    }
    fs->wflag = 1;
    if (is_dir && djn.obj.sclust != djo.obj.sclust && dcl) {
        LBA_t sect = clst2sect(fs, dcl);
        if (sect == 0) {
            return FR_INT_ERR;
        }
        if ((res = move_window(fs, sect)) != FR_OK) {
            return res;
        }
        BYTE *dd = fs->win + SZDIRE;
        if (dd[1] == '.') {
            DWORD pcl = djn.obj.sclust;
            if (fs->fs_type == FS_FAT32 && pcl == fs->dirbase) {
                pcl = 0;
            }
            st_clust(fs, dd, pcl);
            fs->wflag = 1;
        }
    }
    if ((res = dir_remove(&djo)) != FR_OK) {
        return res;
    }
    return sync_fs(fs);
}

FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno) {
    FRESULT res = check_mounted(fs);
    if (res != FR_OK || (res = check_writable(fs)) != FR_OK) {
        return res;
    }
    FF_DIR dj;
    init_dir(&dj, fs);
    res = follow_path(&dj, path);
    if (res == FR_OK && (dj.fn[11] & (NS_DOT | NS_NONAME))) {
        res = FR_INVALID_NAME;
    }
    if (res != FR_OK) {
        return res;
    }
    st_word(dj.dir + DIR_ModTime, fno->ftime);
    st_word(dj.dir + DIR_ModDate, fno->fdate);
    fs->wflag = 1;
    return sync_fs(fs);
}

FRESULT f_chdir(FATFS *fs, const TCHAR *path) {
    FRESULT res = check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    FF_DIR dj;
    init_dir(&dj, fs);
    res = follow_path(&dj, path);
    if (res == FR_OK) {
        if (dj.fn[11] & NS_NONAME) {
            fs->cdir = dj.obj.sclust;
        } else if (dj.dir[DIR_Attr] & AM_DIR) {
            fs->cdir = dir_start(fs, dj.dir);
        } else {
            res = FR_NO_PATH;
        }
    }
    return res == FR_NO_FILE ? FR_NO_PATH : res;
}

FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len) {
    FRESULT res = check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    if (len < 2) {
        return FR_NOT_ENOUGH_CORE;
    }
    // The path is built backwards at the end of buff, one name per step up the tree.
    UINT i = len - 1;
    buff[i] = 0;
    DWORD ccl = fs->cdir;
    UINT depth = 0;
    FILINFO fno;
    while (ccl != 0) {
        if (++depth > FF_MAX_DEPTH) {
            return FR_INT_ERR;
        }
        DWORD pcl;
        if ((res = parent_of(fs, ccl, &pcl)) != FR_OK) {
            return res;
        }
        FF_DIR dj;
        init_dir(&dj, fs);
        dj.obj.sclust = pcl;
        if ((res = dir_sdi(&dj, 0)) != FR_OK) {
            return res;
        }
        for (;;) {
            res = dir_read(&dj, false);
            if (res != FR_OK) {
                return res == FR_NO_FILE ? FR_INT_ERR : res; // not listed in its parent
            }
            if ((dj.dir[DIR_Attr] & AM_DIR) && ld_clust(fs, dj.dir) == ccl) {
                break;
            }
            if ((res = dir_next(&dj, false)) != FR_OK) {
                return res == FR_NO_FILE ? FR_INT_ERR : res;
            }
        }
        get_fileinfo(&dj, &fno);
        UINT n = static_cast<UINT>(strlen(fno.fname));
        if (n + 1 > i) {
            return FR_NOT_ENOUGH_CORE;
        }
        i -= n;
        memcpy(buff + i, fno.fname, n);
        buff[--i] = '/';
        ccl = pcl;
    }
    if (i == len - 1) {
        buff[--i] = '/';
    }
    memmove(buff, buff + i, len - i);
    return FR_OK;
}

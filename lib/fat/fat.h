// FAT layer interface: volume, file and directory records, result codes and operations.
//
// The layer reads and writes FAT12, FAT16 and FAT32 volumes with long file names. It knows
// nothing of Python: every operation returns an FRESULT. It reaches its medium only through
// the small table of functions in fat_diskio_t, so it runs over a RAM image in tests and
// over the flash block device on the board.
//
// Sectors are always 512 bytes. Each volume has one sector window (`win`); open files have
// no buffer of their own and share it ("tiny" mode), so a file's partial sectors, the FAT
// and the directories all pass through the window. The layer is not re-entrant: the long
// name buffer and the table of open objects are shared by all volumes.
//
// Names at the interface are 8-bit strings in code page 437; long names are kept on disk
// in UTF-16 and converted at the boundary. Paths may use '/' or '\' and may be relative to
// the volume's current directory.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef unsigned int UINT;
typedef uint16_t WCHAR;
typedef char TCHAR;
typedef DWORD LBA_t;   // sector number
typedef QWORD FSIZE_t; // file size and position (FAT itself limits files to 4 GiB - 1)

// ---- Configuration ------------------------------------------------------------------------

// The flash, the USB host and SD cards all use 512-byte sectors; nothing else is supported.
#define FF_SS 512
// Longest long name in UTF-16 units, as the FAT format allows.
#define FF_MAX_LFN 255
// Open files and directories tracked for sharing control. Each slot costs 16 bytes; the
// board's programs rarely hold more than a handful of files open.
#define FF_FS_LOCK 16
// Deepest directory nesting that the upward walks (getcwd, rename checks) will follow; a
// deeper or looping chain of ".." entries is a corrupt volume.
#define FF_MAX_DEPTH 128

// ---- Result codes -------------------------------------------------------------------------

enum FRESULT : int {
    FR_OK = 0,
    FR_DISK_ERR,             // the medium reported an error
    FR_INT_ERR,              // inconsistent volume structure (corrupt chains, entries)
    FR_NOT_READY,            // the medium is not initialised
    FR_NO_FILE,              // no such file
    FR_NO_PATH,              // no such directory on the path
    FR_INVALID_NAME,         // the name or path is not valid
    FR_DENIED,               // refused: full directory or volume, read-only file, not empty
    FR_EXIST,                // the name is taken
    FR_INVALID_OBJECT,       // the file or directory record is not open on a mounted volume
    FR_WRITE_PROTECTED,      // the medium may not be written
    FR_INVALID_DRIVE,        // no such drive
    FR_NOT_ENABLED,          // the volume record is not mounted
    FR_NO_FILESYSTEM,        // no FAT volume found
    FR_MKFS_ABORTED,         // the volume cannot be formatted as asked
    FR_TIMEOUT,              // unused: the layer takes no locks
    FR_LOCKED,               // refused by sharing control (open elsewhere)
    FR_NOT_ENOUGH_CORE,      // a buffer given is too small
    FR_TOO_MANY_OPEN_FILES,  // the table of open objects is full
    FR_INVALID_PARAMETER,    // an argument is out of range
};

// ---- Disk access --------------------------------------------------------------------------

typedef BYTE DSTATUS;
enum : BYTE {
    STA_NOINIT = 0x01,  // not initialised
    STA_NODISK = 0x02,  // no medium
    STA_PROTECT = 0x04, // write-protected
};

enum DRESULT : int {
    RES_OK = 0,
    RES_ERROR = 1,
    RES_WRPRT = 2,
    RES_NOTRDY = 3,
    RES_PARERR = 4,
};

// ioctl commands
enum : BYTE {
    CTRL_SYNC = 0,        // finish pending writes
    GET_SECTOR_COUNT = 1, // LBA_t: sectors on the medium
    GET_SECTOR_SIZE = 2,  // WORD: must be 512
    GET_BLOCK_SIZE = 3,   // DWORD: erase block in sectors
    CTRL_TRIM = 4,        // LBA_t[2]: sectors no longer used
};

// The medium under a volume. `drv` of the volume record is passed to every call. The two
// hooks at the end may be null: timestamps are then 1980-01-01 00:00:00 and the serial
// number of a new volume is derived from the timestamp.
struct fat_diskio_t {
    DSTATUS (*status)(void *drv);
    DSTATUS (*initialize)(void *drv);
    DRESULT (*read)(void *drv, BYTE *buff, LBA_t sector, UINT count);
    DRESULT (*write)(void *drv, const BYTE *buff, LBA_t sector, UINT count);
    DRESULT (*ioctl)(void *drv, BYTE cmd, void *buff);
    DWORD (*fattime)(void *drv); // bits 31-25 year-1980, 24-21 month, 20-16 day, 15-11 hour,
                                 // 10-5 minute, 4-0 second/2
    DWORD (*volid)(void *drv);
};

// ---- Records ------------------------------------------------------------------------------

enum : BYTE { FS_FAT12 = 1, FS_FAT16 = 2, FS_FAT32 = 3, FS_EXFAT = 4 };

// One mounted volume. The caller zeroes the record and fills `diskio`, `drv` and `part`
// before the first f_mount.
struct FATFS {
    const fat_diskio_t *diskio;
    void *drv;        // the medium's own record, passed back to diskio
    BYTE part;        // 0: sector 0 or the first partition; 1-4: that partition
    BYTE fs_type;     // FS_FAT12/16/32, 0 when not mounted
    BYTE n_fats;      // 1 or 2
    BYTE wflag;       // the window holds changes not yet written
    BYTE fsi_flag;    // bit 0: the FSInfo sector needs rewriting (FAT32)
    WORD id;          // mount id: records opened under an older mount are invalid
    WORD n_rootdir;   // root entries (FAT12/16)
    WORD csize;       // sectors per cluster
    WCHAR *lfnbuf;    // the shared long-name buffer
    DWORD last_clst;  // last cluster allocated (search hint)
    DWORD free_clst;  // free clusters, 0xFFFFFFFF when not yet known
    DWORD cdir;       // current directory's start cluster, 0 for the root
    DWORD n_fatent;   // clusters + 2
    DWORD fsize;      // sectors per FAT
    LBA_t volbase;    // first sector of the volume
    LBA_t volsize;    // sectors in the volume
    LBA_t fatbase;    // first sector of the first FAT
    LBA_t dirbase;    // root directory: first sector (FAT12/16) or cluster (FAT32)
    LBA_t database;   // first sector of cluster 2
    LBA_t fsi_sector; // FSInfo sector (FAT32), 0 for none
    LBA_t winsect;    // sector held in the window, 0xFFFFFFFF for none
    alignas(4) BYTE win[FF_SS];
};

// Identity of an open file or directory.
struct FFOBJID {
    FATFS *fs;
    WORD id;       // the volume's mount id when opened
    BYTE attr;
    BYTE stat;
    DWORD sclust;  // start cluster, 0 for none (or the root directory)
    FSIZE_t objsize;
    BYTE lockid;   // slot in the open-object table + 1, 0 for none
};

struct FIL {
    FFOBJID obj;
    BYTE flag;       // FA_ bits of the open mode, plus FA_MODIFIED
    BYTE err;        // a hard error stops further access
    FSIZE_t fptr;    // file position
    DWORD clust;     // cluster at fptr (the one ending at fptr on a boundary)
    LBA_t sect;      // sector at fptr when inside a sector
    LBA_t dir_sect;  // sector holding the directory entry
    BYTE *dir_ptr;   // the entry within the window when dir_sect is loaded
    DWORD *cltbl;    // fast-seek map: [0] its length in words, then (count, start) pairs
};

struct FF_DIR {
    FFOBJID obj;
    DWORD dptr;      // offset of the current entry in the directory
    DWORD clust;     // its cluster, 0 in the fixed root of FAT12/16
    LBA_t sect;      // its sector, 0 at the end
    BYTE *dir;       // the entry within the window
    BYTE fn[12];     // short name being looked up (11 bytes and the name-status flags)
    DWORD blk_ofs;   // offset of the first long-name entry of the entry, 0xFFFFFFFF none
};

struct FILINFO {
    FSIZE_t fsize;
    WORD fdate;
    WORD ftime;
    BYTE fattrib;
    TCHAR altname[13];           // short name "NAME.EXT"
    TCHAR fname[FF_MAX_LFN + 1]; // long name, or the short name when it has none
};

// Open mode bits
enum : BYTE {
    FA_READ = 0x01,
    FA_WRITE = 0x02,
    FA_OPEN_EXISTING = 0x00,
    FA_CREATE_NEW = 0x04,
    FA_CREATE_ALWAYS = 0x08,
    FA_OPEN_ALWAYS = 0x10,
    FA_OPEN_APPEND = 0x30,
};

// Attribute bits
enum : BYTE {
    AM_RDO = 0x01,
    AM_HID = 0x02,
    AM_SYS = 0x04,
    AM_VOL = 0x08,
    AM_LFN = 0x0F,
    AM_DIR = 0x10,
    AM_ARC = 0x20,
};

// Format options of f_mkfs
enum : BYTE {
    FM_FAT = 0x01,   // FAT12 or FAT16
    FM_FAT32 = 0x02,
    FM_EXFAT = 0x04, // not supported: dropped from the choice, refused when alone
    FM_ANY = 0x07,
    FM_SFD = 0x08,   // no partition table: the volume starts at sector 0
};

// f_lseek with this offset fills the fast-seek map given in fp->cltbl.
#define CREATE_LINKMAP ((FSIZE_t)0 - 1)

// ---- Operations ---------------------------------------------------------------------------

FRESULT f_mount(FATFS *fs);
void f_unmount(FATFS *fs); // forgets the volume; objects open on it become invalid
FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode);
FRESULT f_close(FIL *fp);
FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br);
FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw);
FRESULT f_lseek(FIL *fp, FSIZE_t ofs);
FRESULT f_truncate(FIL *fp);
FRESULT f_sync(FIL *fp);
inline FSIZE_t f_tell(const FIL *fp) { return fp->fptr; }
inline FSIZE_t f_size(const FIL *fp) { return fp->obj.objsize; }
FRESULT f_opendir(FATFS *fs, FF_DIR *dp, const TCHAR *path);
FRESULT f_readdir(FF_DIR *dp, FILINFO *fno); // fno null rewinds; end: fno->fname[0] == 0
FRESULT f_closedir(FF_DIR *dp);
FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno);
FRESULT f_mkdir(FATFS *fs, const TCHAR *path);
FRESULT f_unlink(FATFS *fs, const TCHAR *path);
FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new);
FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno); // fdate and ftime
FRESULT f_chdir(FATFS *fs, const TCHAR *path);
FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len);
FRESULT f_getfree(FATFS *fs, DWORD *nclst);
FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn); // label: 12 bytes; either may be null
FRESULT f_setlabel(FATFS *fs, const TCHAR *label);
FRESULT f_mkfs(FATFS *fs, BYTE opt, DWORD au, void *work, UINT len);

// Called when sectors of a mounted volume were written behind the layer's back (the USB
// host writes the drive directly): a window holding one of them takes the new contents, and
// the cached free-cluster count is dropped when the FAT was touched.
void fat_window_patch(FATFS *fs, LBA_t sector, UINT count, const BYTE *buff);

// ---- Code page 437 and case -----------------------------------------------------------------

WCHAR ff_oem2uni(BYTE oem);   // 0 for 0
BYTE ff_uni2oem(WCHAR uni);   // 0 when the character has no code-page form
WCHAR ff_wtoupper(WCHAR uni);
WCHAR ff_wtolower(WCHAR uni);

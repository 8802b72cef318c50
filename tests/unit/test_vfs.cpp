// The virtual file system over RAM block devices: path lookup across mounts, the Python block-device protocol, VfsFat.mkfs, and the drive set-up that never formats data.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/filesystem.h"
#include "vm_fixture.h"

using namespace vm_fixture;

extern const zo_obj_module_t zo_module_storage;

namespace {

// The module table names os and storage weakly: taking their addresses links them in.
[[gnu::used]] const void *const linked_modules[] = {&zo_module_os, &zo_module_storage};

constexpr uint32_t BLOCK = 512;
// Large enough for the fresh drive's files, small enough to scan quickly for blankness.
constexpr uint32_t DRIVE_BLOCKS = 256;
alignas(4) uint8_t drive[DRIVE_BLOCKS * BLOCK];

zo_uint_t drive_read(zo_obj_t, uint8_t *buf, uint32_t block, uint32_t count) {
    if (block + count > DRIVE_BLOCKS) {
        return 1;
    }
    memcpy(buf, drive + block * BLOCK, count * BLOCK);
    return 0;
}
zo_uint_t drive_write(zo_obj_t, const uint8_t *buf, uint32_t block, uint32_t count) {
    if (block + count > DRIVE_BLOCKS) {
        return 1;
    }
    memcpy(drive + block * BLOCK, buf, count * BLOCK);
    return 0;
}
bool drive_ioctl(zo_obj_t, uint32_t cmd, uint32_t, zo_int_t *out) {
    switch (cmd) {
        case 4: *out = DRIVE_BLOCKS; return true; // block count
        case 5: *out = BLOCK; return true;        // block size
        case 1: case 2: case 3: *out = 0; return true;
        default: return false;
    }
}
void drive_blockdev_init(fs_user_mount_t *vfs) {
    zo_vfs_blockdev_init_native(&vfs->blockdev, ZO_OBJ_FROM_PTR(vfs), drive_read, drive_write, drive_ioctl);
}

std::string error_text;
void capture_strn(void *, const char *str, size_t len) { error_text.append(str, len); }
const zo_print_t capture_print = {nullptr, capture_strn};

// A block device in Python over a bytearray; a failing one answers every read with `fail`.
const char RAM_DEVICE[] = R"(
import os, storage
class RAMDev:
    def __init__(self, blocks, fail=None):
        self.data = bytearray(blocks * 512)
        self.fail = fail
    def readblocks(self, block, buf):
        if self.fail is not None:
            return self.fail
        start = block * 512
        buf[:] = self.data[start:start + len(buf)]
    def writeblocks(self, block, buf):
        start = block * 512
        self.data[start:start + len(buf)] = buf
    def ioctl(self, op, arg):
        if op == 4:
            return len(self.data) // 512
        if op == 5:
            return 512
        return 0
def raises_errno(f, errno):
    try:
        f()
    except OSError as e:
        assert e.errno == errno, e.errno
        return
    assert False, 'no OSError'
)";

// A VM over a freshly made drive at "/" on the RAM disk.
class Vfs : public vm_test<192 * 1024, 8 * 1024> {
protected:
    void SetUp() override {
        vm_test::SetUp();
        zo_stack_set_limit(256 * 1024);
        pyexec_error_print = &capture_print;
        memset(drive, 0xFF, sizeof(drive));
        ASSERT_TRUE(filesystem_init_with(drive_blockdev_init, true, false));
    }
    void TearDown() override {
        filesystem_unmount_heap_volumes();
        pyexec_error_print = &zo_plat_print;
        zo_deinit();
        vm_test::TearDown();
    }
    // The traceback the program printed, "" when it ran to the end.
    std::string run(const std::string &src) {
        error_text.clear();
        vstr_t text;
        vstr_init(&text, 0);
        vstr_add_str(&text, (std::string(RAM_DEVICE) + src).c_str());
        (void)parse_compile_execute(&text, ZO_PARSE_FILE_INPUT, PYEXEC_FLAG_FROM_TEXT, nullptr);
        return error_text;
    }
};

TEST_F(Vfs, MountAtSdTakesSdAndItsChildrenButNotSdx) {
    ASSERT_EQ(run("dev = RAMDev(128)\nstorage.VfsFat.mkfs(dev)\nstorage.mount(storage.VfsFat(dev), '/sd')\n"),
              "");
    zo_vfs_mount_t *sd = zo_vfs_mount_table();
    ASSERT_NE(sd, nullptr);
    ASSERT_EQ(std::string(sd->str, sd->len), "/sd");
    zo_vfs_mount_t *root = sd->next;
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->len, 1u);
    struct {
        const char *path;
        zo_vfs_mount_t *want;
        const char *under;
    } cases[] = {
        {"/", ZO_VFS_ROOT, nullptr}, {"/sd", sd, "/"},         {"/sd/", sd, "/"},
        {"/sd/a", sd, "/a"},         {"/sdx", root, "/sdx"},   {"/lib/x.py", root, "/lib/x.py"},
        {"rel.txt", root, "rel.txt"},
    };
    for (const auto &c : cases) {
        const char *under = nullptr;
        zo_vfs_mount_t *got = zo_vfs_lookup_path(c.path, &under);
        EXPECT_EQ(got, c.want) << c.path;
        if (c.under != nullptr && got == c.want) {
            EXPECT_STREQ(under, c.under) << c.path;
        }
    }
}

TEST_F(Vfs, SecondVolumeHidesDriveFolderAndRefusesCrossRename) {
    EXPECT_EQ(run("dev = RAMDev(128)\n"
                  "storage.VfsFat.mkfs(dev)\n"
                  "storage.mount(storage.VfsFat(dev), '/sd')\n"
                  "assert os.listdir('/sd') == [], os.listdir('/sd')\n"
                  "with open('/sd/a.txt', 'w') as f:\n"
                  "    f.write('on the card')\n"
                  "with open('/b.txt', 'w') as f:\n"
                  "    f.write('on the drive')\n"
                  "raises_errno(lambda: os.rename('/sd/a.txt', '/a.txt'), 1)\n"
                  "raises_errno(lambda: os.rename('/b.txt', '/sd/b.txt'), 1)\n"
                  "os.rename('/sd/a.txt', '/sd/c.txt')\n"
                  "assert os.listdir('/sd') == ['c.txt'], os.listdir('/sd')\n"
                  "assert open('/sd/c.txt').read() == 'on the card'\n"
                  "storage.umount('/sd')\n"
                  "assert os.listdir('/sd') == ['placeholder.txt'], os.listdir('/sd')\n"
                  "storage.mount(storage.VfsFat(dev), '/sd')\n"
                  "assert open('/sd/c.txt').read() == 'on the card'\n"),
              "");
}

TEST_F(Vfs, PythonDeviceResultsBecomeErrnos) {
    ASSERT_EQ(run("results = [None, True, False, 0, -3, 5]\n"
                  "devs = [RAMDev(1, r) for r in results]\n"),
              "");
    zo_obj_t devs = zo_load_global(qstr_from_str("devs"));
    // None and True succeed, False is EIO, zero and negatives pass through, positives are EINVAL.
    const int want[] = {0, 0, -5, 0, -3, -22};
    for (size_t i = 0; i < sizeof(want) / sizeof(want[0]); i++) {
        zo_vfs_blockdev_t bd = {};
        bd.block_size = BLOCK;
        uint8_t buf[BLOCK];
        zo_obj_t dev = zo_obj_subscr(devs, ZO_OBJ_NEW_SMALL_INT(zo_int_t(i)), ZO_OBJ_SENTINEL);
        zo_vfs_blockdev_init(&bd, dev);
        EXPECT_EQ(zo_vfs_blockdev_read(&bd, 0, 1, buf), want[i]) << "result #" << i;
    }
    // Over a volume a failing device is an I/O error, not a crash or a silent empty read.
    EXPECT_EQ(run("dev = RAMDev(128)\n"
                  "storage.VfsFat.mkfs(dev)\n"
                  "dev.fail = False\n"
                  "raises_errno(lambda: storage.VfsFat(dev).open('/x.txt', 'r'), 5)\n"),
              "");
}

TEST_F(Vfs, MkfsMakesAVolumeTheCheckerAccepts) {
    ASSERT_EQ(run("dev = RAMDev(128)\n"
                  "storage.VfsFat.mkfs(dev)\n"
                  "vfs = storage.VfsFat(dev)\n"
                  "storage.mount(vfs, '/sd')\n"
                  "os.mkdir('/sd/dir')\n"
                  "with open('/sd/dir/n.bin', 'wb') as f:\n"
                  "    f.write(bytes(range(256)) * 20)\n"
                  "assert os.stat('/sd/dir/n.bin')[6] == 5120\n"
                  "storage.umount('/sd')\n"
                  "image = bytes(dev.data)\n"),
              "");
    zo_obj_t image = zo_load_global(qstr_from_str("image"));
    zo_buffer_info_t info;
    zo_get_buffer_raise(image, &info, ZO_BUFFER_READ);
    char path[] = "/tmp/tessra-vfs-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, info.buf, info.len), ssize_t(info.len));
    close(fd);
    // fsck.fat is the oracle: the volume is sound and holds the folder and the file (it lists short names).
    std::string report = run_python(std::string("-c \"import subprocess, sys; "
                                                "r = subprocess.run(['/usr/sbin/fsck.fat', '-n', '-l', sys.argv[1]], "
                                                "capture_output=True, text=True); print(r.returncode); print(r.stdout)\" ") +
                                    path);
    unlink(path);
    EXPECT_EQ(report.substr(0, 2), "0\n") << report;
    EXPECT_NE(report.find("/DIR/N.BIN"), std::string::npos) << report;
}

TEST_F(Vfs, DriveInitFormatsOnlyBlankDrives) {
    // A drive whose volume is damaged but holds data keeps it: no format, the drive absent.
    memset(drive, 0xFF, sizeof(drive));
    memcpy(drive + 40 * BLOCK, "user data", 9);
    EXPECT_FALSE(filesystem_init_with(drive_blockdev_init, true, false));
    EXPECT_EQ(memcmp(drive + 40 * BLOCK, "user data", 9), 0);
    EXPECT_FALSE(filesystem_present());
    // Forcing formats it anyway; a blank drive (erased or zeroed) is formatted when allowed.
    EXPECT_TRUE(filesystem_init_with(drive_blockdev_init, true, true));
    memset(drive, 0x00, sizeof(drive));
    EXPECT_FALSE(filesystem_init_with(drive_blockdev_init, false, false));
    EXPECT_TRUE(filesystem_init_with(drive_blockdev_init, true, false));
    EXPECT_TRUE(filesystem_present());
    EXPECT_EQ(run("assert open('/code.py').read() == 'print(\"Hello World!\")\\n'\n"), "");
}

} // namespace

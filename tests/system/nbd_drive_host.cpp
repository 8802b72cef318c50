// A board reduced to its USB drive, for the NBD system tests: the flash, the FAT volume, the disk driver and the NBD server, driven over stdin.
//
// Usage: nbd-drive-host STATE_DIR. Prints "ready PATH" (the server's socket) once serving,
// then answers one line per command line:
//   python-owns / usb-owns   who may write the drive (as storage.remount would set it)
//   reloads                  1 when an auto-reload was triggered since the last ask, else 0
//   dirty                    1 when host writes are not yet committed to flash
//   quit                     stops the server and commits
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "platform/system.h"
#include "platform/usb_msc.h"
#include "port/supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/usb/usb_disk.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s STATE_DIR\n", argv[0]);
        return 2;
    }
    platform_set_state_dir(argv[1]);
    std::string log = std::string(argv[1]) + "/platform.log";
    if (!platform_log_open(log.c_str())) {
        return 1;
    }
    port_heap_init();
    supervisor_flash_init();
    if (!filesystem_init(true, false)) {
        fprintf(stderr, "no drive\n");
        return 1;
    }
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    autoreload_enable();
    if (!usb_disk_register() || !platform_usb_msc_start(USB_DISK_NAME)) {
        fprintf(stderr, "cannot serve the drive\n");
        return 1;
    }
    printf("ready %s/%s\n", argv[1], USB_MSC_SOCKET_NAME);
    fflush(stdout);
    char line[64];
    while (fgets(line, sizeof(line), stdin) != nullptr) {
        line[strcspn(line, "\n")] = '\0';
        if (strcmp(line, "python-owns") == 0 || strcmp(line, "usb-owns") == 0) {
            filesystem_set_internal_writable_by_usb(line[0] == 'u');
            printf("ok\n");
        } else if (strcmp(line, "reloads") == 0) {
            printf("%d\n", autoreload_pending() ? 1 : 0);
            autoreload_reset();
        } else if (strcmp(line, "dirty") == 0) {
            printf("%d\n", supervisor_flash_is_dirty() ? 1 : 0);
        } else if (strcmp(line, "quit") == 0) {
            break;
        } else {
            printf("?\n");
        }
        fflush(stdout);
    }
    platform_usb_msc_stop();
    filesystem_flush();
    platform_log_close();
    return 0;
}

// The disk-access registry and the NBD server standing for the USB mass-storage class.

#include "platform/usb_msc.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/kernel.h"
#include "platform/log.h"
#include "platform/system.h"

namespace {

// ---- Protocol constants (the NBD protocol's own numbers) ----

constexpr uint64_t NBD_INIT_MAGIC = 0x4e42444d41474943ull;  // "NBDMAGIC"
constexpr uint64_t NBD_OPTS_MAGIC = 0x49484156454f5054ull;  // "IHAVEOPT"
constexpr uint64_t NBD_REP_MAGIC = 0x0003e889045565a9ull;
constexpr uint32_t NBD_REQUEST_MAGIC = 0x25609513u;
constexpr uint32_t NBD_SIMPLE_REPLY_MAGIC = 0x67446698u;

constexpr uint16_t NBD_FLAG_FIXED_NEWSTYLE = 1 << 0;
constexpr uint16_t NBD_FLAG_NO_ZEROES = 1 << 1;
constexpr uint32_t NBD_FLAG_C_FIXED_NEWSTYLE = 1 << 0;
constexpr uint32_t NBD_FLAG_C_NO_ZEROES = 1 << 1;

constexpr uint16_t NBD_FLAG_HAS_FLAGS = 1 << 0;
constexpr uint16_t NBD_FLAG_SEND_FLUSH = 1 << 2;
constexpr uint16_t NBD_FLAG_SEND_FUA = 1 << 3;
constexpr uint16_t NBD_FLAG_SEND_TRIM = 1 << 5;
// Read-only is not among them: who owns the drive can change during a session, so writes
// are refused per request instead.
constexpr uint16_t TRANSMISSION_FLAGS = NBD_FLAG_HAS_FLAGS | NBD_FLAG_SEND_FLUSH | NBD_FLAG_SEND_FUA | NBD_FLAG_SEND_TRIM;

enum : uint32_t {
    NBD_OPT_EXPORT_NAME = 1,
    NBD_OPT_ABORT = 2,
    NBD_OPT_LIST = 3,
    NBD_OPT_INFO = 6,
    NBD_OPT_GO = 7,
};

constexpr uint32_t NBD_REP_ERR = 1u << 31;
enum : uint32_t {
    NBD_REP_ACK = 1,
    NBD_REP_SERVER = 2,
    NBD_REP_INFO = 3,
    NBD_REP_ERR_UNSUP = NBD_REP_ERR | 1,
    NBD_REP_ERR_INVALID = NBD_REP_ERR | 3,
    NBD_REP_ERR_UNKNOWN = NBD_REP_ERR | 6,
    NBD_REP_ERR_TOO_BIG = NBD_REP_ERR | 9,
};

enum : uint16_t {
    NBD_INFO_EXPORT = 0,
    NBD_INFO_BLOCK_SIZE = 3,
};

enum : uint16_t {
    NBD_CMD_READ = 0,
    NBD_CMD_WRITE = 1,
    NBD_CMD_DISC = 2,
    NBD_CMD_FLUSH = 3,
    NBD_CMD_TRIM = 4,
};
constexpr uint16_t NBD_CMD_FLAG_FUA = 1 << 0;

enum : uint32_t {
    NBD_OK = 0,
    NBD_EPERM = 1,
    NBD_EIO = 5,
    NBD_EINVAL = 22,
    NBD_ENOSPC = 28,
};

constexpr size_t REQUEST_HEADER_SIZE = 28;
constexpr size_t ZERO_PAD_SIZE = 124; // after NBD_OPT_EXPORT_NAME's answer, unless no-zeroes
// Option data worth reading: an export name (at most 4096 bytes by the protocol) and its
// list of information requests. Longer option data is skipped and refused.
constexpr uint32_t OPTION_DATA_MAX = 4096 + 64;
// The protocol's customary ceiling on one request; larger ones are refused.
constexpr uint32_t REQUEST_MAX = 32u << 20;
// Requests move through this buffer a piece at a time: one erase page of the board's flash.
constexpr uint32_t TRANSFER_CHUNK = 64u << 10;
static_assert(TRANSFER_CHUNK % USB_MSC_SECTOR_SIZE == 0);
// The export names a client may ask for: the default one and the drive's label.
constexpr const char EXPORT_NAME[] = "VELLOX";

// One session at a time (the server's thread, or a fuzzer), so the buffer is shared.
alignas(8) uint8_t transfer_buffer[TRANSFER_CHUNK];
uint8_t option_buffer[OPTION_DATA_MAX];

disk_info *disk_registry;

// ---- Byte order ----

void put_be16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put_be32(uint8_t *p, uint32_t v) {
    put_be16(p, uint16_t(v >> 16));
    put_be16(p + 2, uint16_t(v));
}
void put_be64(uint8_t *p, uint64_t v) {
    put_be32(p, uint32_t(v >> 32));
    put_be32(p + 4, uint32_t(v));
}
uint16_t get_be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t get_be32(const uint8_t *p) { return uint32_t(get_be16(p)) << 16 | get_be16(p + 2); }
uint64_t get_be64(const uint8_t *p) { return uint64_t(get_be32(p)) << 32 | get_be32(p + 4); }

// ---- One session ----

struct session_t {
    const platform_nbd_io_t *io;
    disk_info *disk;
    uint64_t size;  // bytes, fixed when transmission starts
    bool no_zeroes;
    bool unsynced;  // written since the last sync
};

bool session_send(session_t *s, const void *buf, size_t len) { return s->io->write(s->io->ctx, buf, len); }
bool session_recv(session_t *s, void *buf, size_t len) { return s->io->read(s->io->ctx, buf, len); }

bool discard(session_t *s, uint64_t len) {
    while (len > 0) {
        size_t n = len < TRANSFER_CHUNK ? size_t(len) : TRANSFER_CHUNK;
        if (!session_recv(s, transfer_buffer, n)) {
            return false;
        }
        len -= n;
    }
    return true;
}

bool option_reply(session_t *s, uint32_t option, uint32_t type, const void *data, uint32_t len) {
    uint8_t head[20];
    put_be64(head, NBD_REP_MAGIC);
    put_be32(head + 8, option);
    put_be32(head + 12, type);
    put_be32(head + 16, len);
    return session_send(s, head, sizeof(head)) && (len == 0 || session_send(s, data, len));
}

bool option_error(session_t *s, uint32_t option, uint32_t type, const char *message) {
    return option_reply(s, option, type, message, uint32_t(strlen(message)));
}

bool export_name_known(const uint8_t *name, uint32_t len) {
    return len == 0 || (len == sizeof(EXPORT_NAME) - 1 && memcmp(name, EXPORT_NAME, len) == 0);
}

// The drive's size in bytes, or false when there is no medium to serve.
bool disk_size(disk_info *disk, uint64_t *size) {
    uint32_t sectors = 0;
    if (disk->ops->ioctl(disk, DISK_IOCTL_GET_SECTOR_COUNT, &sectors) != 0) {
        return false;
    }
    *size = uint64_t(sectors) * USB_MSC_SECTOR_SIZE;
    return true;
}

int disk_sync(session_t *s) {
    s->unsynced = false;
    return s->disk->ops->ioctl(s->disk, DISK_IOCTL_CTRL_SYNC, nullptr);
}

// NBD_OPT_INFO and NBD_OPT_GO: true when the session goes on to transmission.
bool option_info(session_t *s, uint32_t option, const uint8_t *data, uint32_t len, bool *go) {
    *go = false;
    if (len < 6) {
        return option_error(s, option, NBD_REP_ERR_INVALID, "option data too short");
    }
    uint32_t name_len = get_be32(data);
    if (name_len > len - 6) {
        return option_error(s, option, NBD_REP_ERR_INVALID, "export name overruns the option");
    }
    uint16_t n_requests = get_be16(data + 4 + name_len);
    if (uint64_t(len) != 6 + uint64_t(name_len) + 2 * uint64_t(n_requests)) {
        return option_error(s, option, NBD_REP_ERR_INVALID, "information requests do not fill the option");
    }
    if (!export_name_known(data + 4, name_len)) {
        return option_error(s, option, NBD_REP_ERR_UNKNOWN, "no such export");
    }
    uint64_t size = 0;
    if (!disk_size(s->disk, &size)) {
        return option_error(s, option, NBD_REP_ERR_UNKNOWN, "no medium");
    }
    uint8_t info[12];
    put_be16(info, NBD_INFO_EXPORT);
    put_be64(info + 2, size);
    put_be16(info + 10, TRANSMISSION_FLAGS);
    if (!option_reply(s, option, NBD_REP_INFO, info, sizeof(info))) {
        return false;
    }
    const uint8_t *requests = data + 6 + name_len;
    for (uint16_t i = 0; i < n_requests; i++) {
        if (get_be16(requests + 2 * i) != NBD_INFO_BLOCK_SIZE) {
            continue;
        }
        uint8_t sizes[14];
        put_be16(sizes, NBD_INFO_BLOCK_SIZE);
        put_be32(sizes + 2, USB_MSC_SECTOR_SIZE); // minimum
        put_be32(sizes + 6, USB_MSC_SECTOR_SIZE); // preferred
        put_be32(sizes + 10, REQUEST_MAX);        // largest payload
        if (!option_reply(s, option, NBD_REP_INFO, sizes, sizeof(sizes))) {
            return false;
        }
        break;
    }
    if (!option_reply(s, option, NBD_REP_ACK, nullptr, 0)) {
        return false;
    }
    s->size = size;
    *go = option == NBD_OPT_GO;
    return true;
}

// Option haggling: true when the client chose the export and transmission begins.
bool haggle(session_t *s) {
    uint8_t greeting[18];
    put_be64(greeting, NBD_INIT_MAGIC);
    put_be64(greeting + 8, NBD_OPTS_MAGIC);
    put_be16(greeting + 16, NBD_FLAG_FIXED_NEWSTYLE | NBD_FLAG_NO_ZEROES);
    uint8_t client[4];
    if (!session_send(s, greeting, sizeof(greeting)) || !session_recv(s, client, sizeof(client))) {
        return false;
    }
    uint32_t client_flags = get_be32(client);
    // Only fixed-newstyle clients can be told that an option is unknown; and unknown
    // client flags mean a client this server cannot understand.
    if ((client_flags & NBD_FLAG_C_FIXED_NEWSTYLE) == 0 ||
        (client_flags & ~(NBD_FLAG_C_FIXED_NEWSTYLE | NBD_FLAG_C_NO_ZEROES)) != 0) {
        printk("usb_msc: client flags %08x refused\n", unsigned(client_flags));
        return false;
    }
    s->no_zeroes = (client_flags & NBD_FLAG_C_NO_ZEROES) != 0;
    for (;;) {
        uint8_t head[16];
        if (!session_recv(s, head, sizeof(head)) || get_be64(head) != NBD_OPTS_MAGIC) {
            return false;
        }
        uint32_t option = get_be32(head + 8);
        uint32_t len = get_be32(head + 12);
        if (len > OPTION_DATA_MAX) {
            if (option == NBD_OPT_EXPORT_NAME) {
                return false; // this option has no error reply
            }
            if (!discard(s, len) || !option_error(s, option, NBD_REP_ERR_TOO_BIG, "option data too long")) {
                return false;
            }
            continue;
        }
        if (!session_recv(s, option_buffer, len)) {
            return false;
        }
        switch (option) {
            case NBD_OPT_EXPORT_NAME: {
                uint64_t size = 0;
                if (!export_name_known(option_buffer, len) || !disk_size(s->disk, &size)) {
                    return false; // the only refusal this option has is hanging up
                }
                uint8_t answer[10 + ZERO_PAD_SIZE] = {};
                put_be64(answer, size);
                put_be16(answer + 8, TRANSMISSION_FLAGS);
                s->size = size;
                return session_send(s, answer, s->no_zeroes ? 10 : sizeof(answer));
            }
            case NBD_OPT_ABORT:
                (void)option_reply(s, option, NBD_REP_ACK, nullptr, 0);
                return false;
            case NBD_OPT_LIST: {
                if (len != 0) {
                    if (!option_error(s, option, NBD_REP_ERR_INVALID, "list takes no data")) {
                        return false;
                    }
                    break;
                }
                uint8_t entry[4 + sizeof(EXPORT_NAME) - 1];
                put_be32(entry, sizeof(EXPORT_NAME) - 1);
                memcpy(entry + 4, EXPORT_NAME, sizeof(EXPORT_NAME) - 1);
                if (!option_reply(s, option, NBD_REP_SERVER, entry, sizeof(entry)) ||
                    !option_reply(s, option, NBD_REP_ACK, nullptr, 0)) {
                    return false;
                }
                break;
            }
            case NBD_OPT_INFO:
            case NBD_OPT_GO: {
                bool go = false;
                if (!option_info(s, option, option_buffer, len, &go)) {
                    return false;
                }
                if (go) {
                    return true;
                }
                break;
            }
            default:
                // TLS, structured replies, metadata contexts and the rest: the client falls
                // back to what this server offers.
                if (!option_error(s, option, NBD_REP_ERR_UNSUP, "option not supported")) {
                    return false;
                }
                break;
        }
    }
}

bool simple_reply(session_t *s, uint64_t cookie, uint32_t error) {
    uint8_t reply[16];
    put_be32(reply, NBD_SIMPLE_REPLY_MAGIC);
    put_be32(reply + 4, error);
    put_be64(reply + 8, cookie);
    return session_send(s, reply, sizeof(reply));
}

// The error for a request whose range is not whole sectors inside the drive, or NBD_OK.
uint32_t check_range(const session_t *s, uint64_t offset, uint32_t length, uint32_t past_end_error) {
    if (length == 0 || offset % USB_MSC_SECTOR_SIZE != 0 || length % USB_MSC_SECTOR_SIZE != 0 ||
        length > REQUEST_MAX) {
        return NBD_EINVAL;
    }
    if (offset > s->size || length > s->size - offset) {
        return past_end_error;
    }
    return NBD_OK;
}

// Asked before every request: the host may read unless the drive is gone, and may write
// only while the drive is its to write.
uint32_t check_status(const session_t *s, bool writing) {
    int status = s->disk->ops->status(s->disk);
    if (status == DISK_STATUS_OK) {
        return NBD_OK;
    }
    if (status == DISK_STATUS_WR_PROTECT) {
        return writing ? NBD_EPERM : NBD_OK;
    }
    return NBD_EIO;
}

uint32_t sector_of(uint64_t offset) { return uint32_t(offset / USB_MSC_SECTOR_SIZE); }

bool do_read(session_t *s, uint64_t cookie, uint16_t flags, uint64_t offset, uint32_t length) {
    uint32_t error = flags != 0 ? NBD_EINVAL : check_range(s, offset, length, NBD_EINVAL);
    if (error == NBD_OK) {
        error = check_status(s, false);
    }
    if (error != NBD_OK) {
        return simple_reply(s, cookie, error);
    }
    // The first piece is read before the reply goes out, so a failing read is reported as
    // an error. A later piece failing can no longer be: the session is ended instead.
    bool header_sent = false;
    while (length > 0) {
        uint32_t n = length < TRANSFER_CHUNK ? length : TRANSFER_CHUNK;
        if (s->disk->ops->read(s->disk, transfer_buffer, sector_of(offset), n / USB_MSC_SECTOR_SIZE) != 0) {
            return header_sent ? false : simple_reply(s, cookie, NBD_EIO);
        }
        if (!header_sent && !simple_reply(s, cookie, NBD_OK)) {
            return false;
        }
        header_sent = true;
        if (!session_send(s, transfer_buffer, n)) {
            return false;
        }
        offset += n;
        length -= n;
    }
    return true;
}

bool do_write(session_t *s, uint64_t cookie, uint16_t flags, uint64_t offset, uint32_t length) {
    if (length > REQUEST_MAX) {
        // Reading that much only to refuse it would tie the server up: hang up instead.
        (void)simple_reply(s, cookie, NBD_EINVAL);
        return false;
    }
    uint32_t error = (flags & ~NBD_CMD_FLAG_FUA) != 0 ? NBD_EINVAL : check_range(s, offset, length, NBD_ENOSPC);
    if (error == NBD_OK) {
        error = check_status(s, true);
    }
    // The payload is consumed whatever happens, so the next request is found.
    while (length > 0) {
        uint32_t n = length < TRANSFER_CHUNK ? length : TRANSFER_CHUNK;
        if (!session_recv(s, transfer_buffer, n)) {
            return false;
        }
        if (error == NBD_OK) {
            s->unsynced = true;
            if (s->disk->ops->write(s->disk, transfer_buffer, sector_of(offset), n / USB_MSC_SECTOR_SIZE) != 0) {
                error = NBD_EIO;
            }
        }
        offset += n;
        length -= n;
    }
    if (error == NBD_OK && (flags & NBD_CMD_FLAG_FUA) != 0 && disk_sync(s) != 0) {
        error = NBD_EIO;
    }
    return simple_reply(s, cookie, error);
}

void transmit(session_t *s) {
    for (;;) {
        uint8_t head[REQUEST_HEADER_SIZE];
        if (!session_recv(s, head, sizeof(head))) {
            return;
        }
        if (get_be32(head) != NBD_REQUEST_MAGIC) {
            printk("usb_msc: bad request magic, dropping the client\n");
            return; // nothing marks where the next request would start
        }
        uint16_t flags = get_be16(head + 4);
        uint16_t type = get_be16(head + 6);
        uint64_t cookie = get_be64(head + 8);
        uint64_t offset = get_be64(head + 16);
        uint32_t length = get_be32(head + 24);
        bool ok = true;
        switch (type) {
            case NBD_CMD_READ:
                ok = do_read(s, cookie, flags, offset, length);
                break;
            case NBD_CMD_WRITE:
                ok = do_write(s, cookie, flags, offset, length);
                break;
            case NBD_CMD_DISC:
                return;
            case NBD_CMD_FLUSH:
                ok = simple_reply(s, cookie, flags != 0 ? NBD_EINVAL : disk_sync(s) == 0 ? NBD_OK : NBD_EIO);
                break;
            case NBD_CMD_TRIM: {
                // A hint only: the flash gains nothing from knowing a sector is unused, so
                // nothing changes, but the request is checked like a write.
                uint32_t error = flags != 0 ? NBD_EINVAL : check_range(s, offset, length, NBD_ENOSPC);
                ok = simple_reply(s, cookie, error != NBD_OK ? error : check_status(s, true));
                break;
            }
            default:
                ok = simple_reply(s, cookie, NBD_EINVAL);
                break;
        }
        if (!ok) {
            return;
        }
    }
}

// ---- The server: sockets and its thread ----

struct server_t {
    platform_thread_t thread;
    int unix_fd;
    int tcp_fd;
    int stop_pipe[2]; // a byte written here wakes every wait of the server
    int client_fd;
    bool running;
    disk_info *disk;
    char socket_path[sizeof(sockaddr_un::sun_path)];
};

server_t server = {{}, -1, -1, {-1, -1}, -1, false, nullptr, {}};
uint16_t tcp_port;
std::atomic<bool> stopping;
// The server's thread holds little on its stack beyond the disk driver's frames.
constexpr size_t SERVER_STACK_SIZE = 256 * 1024;

// Waits until fd is readable (or writable); false when the server is stopping.
bool wait_fd(int fd, short events) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {server.stop_pipe[0], POLLIN, 0}};
        int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || (fds[1].revents & POLLIN) != 0 || stopping.load()) {
            return false;
        }
        if (fds[0].revents != 0) {
            return true;
        }
    }
}

bool socket_read(void *ctx, void *buf, size_t len) {
    int fd = *static_cast<int *>(ctx);
    uint8_t *p = static_cast<uint8_t *>(buf);
    while (len > 0) {
        if (!wait_fd(fd, POLLIN)) {
            return false;
        }
        ssize_t n = recv(fd, p, len, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= size_t(n);
    }
    return true;
}

bool socket_write(void *ctx, const void *buf, size_t len) {
    int fd = *static_cast<int *>(ctx);
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    while (len > 0) {
        if (!wait_fd(fd, POLLOUT)) {
            return false;
        }
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL); // a vanished client must not end the board
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= size_t(n);
    }
    return true;
}

int open_unix_listener(const char *path) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(addr.sun_path)) {
        printk("usb_msc: socket path too long: %s\n", path);
        return -1;
    }
    strcpy(addr.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    (void)unlink(path); // left behind by an earlier run of the board
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0) {
        printk("usb_msc: cannot listen on %s: %s\n", path, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

int open_tcp_listener(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int one = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // never beyond this machine
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0) {
        printk("usb_msc: cannot listen on 127.0.0.1:%u: %s\n", unsigned(port), strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

void close_fd(int *fd) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

void server_thread_main(void *) {
    while (!stopping.load()) {
        pollfd fds[3] = {{server.unix_fd, POLLIN, 0}, {server.tcp_fd, POLLIN, 0}, {server.stop_pipe[0], POLLIN, 0}};
        int n = poll(fds, 3, -1); // a negative fd (no TCP) is ignored
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || (fds[2].revents & POLLIN) != 0) {
            break;
        }
        int listener = (fds[0].revents & POLLIN) != 0 ? server.unix_fd : (fds[1].revents & POLLIN) != 0 ? server.tcp_fd : -1;
        if (listener < 0) {
            continue;
        }
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        server.client_fd = fd;
        printk("usb_msc: client connected\n");
        platform_nbd_io_t io = {&server.client_fd, socket_read, socket_write};
        platform_nbd_serve(&io, server.disk);
        printk("usb_msc: client gone\n");
        close_fd(&server.client_fd);
    }
}

} // namespace

int disk_access_register(disk_info *disk) {
    if (disk_access_find(disk->name) != nullptr) {
        return -EALREADY;
    }
    disk->next = disk_registry;
    disk_registry = disk;
    return 0;
}

disk_info *disk_access_find(const char *name) {
    for (disk_info *d = disk_registry; d != nullptr; d = d->next) {
        if (strcmp(d->name, name) == 0) {
            return d;
        }
    }
    return nullptr;
}

void platform_nbd_serve(const platform_nbd_io_t *io, disk_info *disk) {
    session_t s = {io, disk, 0, false, false};
    if (haggle(&s)) {
        transmit(&s);
    }
    // A host that leaves without syncing still expects its writes kept.
    if (s.unsynced) {
        (void)disk_sync(&s);
    }
}

void platform_usb_msc_set_tcp_port(uint16_t port) { tcp_port = port; }

bool platform_usb_msc_start(const char *disk_name) {
    if (server.running) {
        return true;
    }
    disk_info *disk = disk_access_find(disk_name);
    if (disk == nullptr) {
        printk("usb_msc: no disk %s\n", disk_name);
        return false;
    }
    if (disk->ops->init != nullptr) {
        (void)disk->ops->init(disk);
    }
    if (snprintf(server.socket_path, sizeof(server.socket_path), "%s/%s", platform_state_dir(), USB_MSC_SOCKET_NAME) >=
        int(sizeof(server.socket_path))) {
        printk("usb_msc: state directory path too long for a socket\n");
        return false;
    }
    server.disk = disk;
    server.unix_fd = open_unix_listener(server.socket_path);
    server.tcp_fd = tcp_port != 0 ? open_tcp_listener(tcp_port) : -1;
    if (server.unix_fd < 0 || (tcp_port != 0 && server.tcp_fd < 0) || pipe2(server.stop_pipe, O_CLOEXEC) != 0) {
        close_fd(&server.unix_fd);
        close_fd(&server.tcp_fd);
        return false;
    }
    stopping.store(false);
    if (!platform_thread_create(&server.thread, "usb-msc", server_thread_main, nullptr, nullptr, SERVER_STACK_SIZE)) {
        close_fd(&server.unix_fd);
        close_fd(&server.tcp_fd);
        close_fd(&server.stop_pipe[0]);
        close_fd(&server.stop_pipe[1]);
        return false;
    }
    server.running = true;
    (void)platform_at_shutdown(platform_usb_msc_stop);
    printk("usb_msc: serving %s on %s\n", disk_name, server.socket_path);
    return true;
}

void platform_usb_msc_stop() {
    if (!server.running) {
        return;
    }
    stopping.store(true);
    uint8_t byte = 1;
    (void)!write(server.stop_pipe[1], &byte, 1);
    platform_thread_join(&server.thread);
    server.running = false;
    close_fd(&server.unix_fd);
    close_fd(&server.tcp_fd);
    close_fd(&server.stop_pipe[0]);
    close_fd(&server.stop_pipe[1]);
    (void)unlink(server.socket_path);
}

// Byte readers over memory buffers and over files opened through the file system hook.
#include "py/reader.h"

#include "py/runtime.h"

// errno reported when no file system has been attached yet ("No such device").
#define ZO_READER_ENODEV (19)

// ---- Memory reader ----

// Four words, in this order; start keeps a heap buffer alive as long as the reader.
struct zo_reader_mem_t {
    size_t free_len; // 0: the caller owns the buffer; ZO_READER_IS_ROM: read-only text
    const byte *beg;
    const byte *cur;
    const byte *end;
};
static_assert(sizeof(zo_reader_mem_t) == 4 * sizeof(void *), "a memory reader is four words");

static uintptr_t mem_readbyte(void *data) {
    zo_reader_mem_t *r = static_cast<zo_reader_mem_t *>(data);
    if (r->cur < r->end) {
        return *r->cur++;
    }
    return ZO_READER_EOF;
}

static void mem_close(void *data) {
    zo_reader_mem_t *r = static_cast<zo_reader_mem_t *>(data);
    if (r->free_len != 0 && r->free_len != ZO_READER_IS_ROM) {
        m_free(const_cast<byte *>(r->beg));
    }
    m_del(r);
}

// ---- File reader ----

// Bytes buffered per read: the record with its buffer fills exactly two heap blocks.
#define ZO_READER_FILE_RECORD_SIZE (2 * ZO_BYTES_PER_GC_BLOCK)

struct zo_reader_file_header_t {
    void *file;
    const zo_reader_file_ops_t *ops;
    uint8_t pos; // next byte of buf to hand out
    uint8_t len; // valid bytes in buf
    bool eof;    // the file said it has no more: never ask again
};

struct zo_reader_file_t : zo_reader_file_header_t {
    byte buf[ZO_READER_FILE_RECORD_SIZE - sizeof(zo_reader_file_header_t)];
};
static_assert(sizeof(zo_reader_file_t) == ZO_READER_FILE_RECORD_SIZE, "record and buffer share two blocks");
static_assert(sizeof(zo_reader_file_t::buf) <= 255, "buffer positions are 8-bit");

static uintptr_t file_readbyte(void *data) {
    zo_reader_file_t *r = static_cast<zo_reader_file_t *>(data);
    if (r->pos >= r->len) {
        if (r->eof) {
            return ZO_READER_EOF;
        }
        int n = r->ops->read(r->file, r->buf, sizeof(r->buf));
        if (n < 0) {
            zo_raise_OSError(-n);
        }
        // A short read is not taken as the end: only a read that returns nothing is.
        if (n == 0) {
            r->eof = true;
            return ZO_READER_EOF;
        }
        r->pos = 0;
        r->len = static_cast<uint8_t>(n > static_cast<int>(sizeof(r->buf)) ? sizeof(r->buf) : n);
    }
    return r->buf[r->pos++];
}

static void file_close(void *data) {
    zo_reader_file_t *r = static_cast<zo_reader_file_t *>(data);
    r->ops->close(r->file);
    m_del(r);
}

// ---- Public interface ----

zo_reader_file_open_fun_t zo_reader_file_open_hook = nullptr;

void zo_reader_new_mem(zo_reader_t *reader, const byte *buf, size_t len, size_t free_len) {
    zo_reader_mem_t *r = m_new<zo_reader_mem_t>(1);
    r->free_len = free_len;
    r->beg = buf;
    r->cur = buf;
    r->end = buf + len;
    reader->data = r;
    reader->readbyte = mem_readbyte;
    reader->close = mem_close;
}

void zo_reader_new_file_from(zo_reader_t *reader, void *file, const zo_reader_file_ops_t *ops) {
    zo_reader_file_t *r = m_new_maybe<zo_reader_file_t>(1);
    if (r == nullptr) {
        ops->close(file); // the reader owns the file from the call on, even when it fails
        m_malloc_fail(sizeof(zo_reader_file_t));
    }
    r->file = file;
    r->ops = ops;
    r->pos = 0;
    r->len = 0;
    r->eof = false;
    reader->data = r;
    reader->readbyte = file_readbyte;
    reader->close = file_close;
}

void zo_reader_new_file(zo_reader_t *reader, qstr filename) {
    if (zo_reader_file_open_hook == nullptr) {
        zo_raise_OSError(ZO_READER_ENODEV);
    }
    const zo_reader_file_ops_t *ops = nullptr;
    void *file = zo_reader_file_open_hook(filename, &ops);
    zo_reader_new_file_from(reader, file, ops);
}

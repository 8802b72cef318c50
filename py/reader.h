// Byte readers: the sources the lexer and the compiled-file loader pull bytes from.
//
// A reader is three words: an opaque data pointer and two functions over it. readbyte
// hands out one byte at a time, so a source file is never held whole in RAM; it returns
// ZO_READER_EOF once the input is exhausted and on every call after that. close releases
// whatever the reader holds and is called exactly once, by whoever owns the reader.
#pragma once

#include "py/misc.h"
#include "py/qstr.h"

// The end value: all bits set, so it can never be mistaken for a byte.
#define ZO_READER_EOF (~static_cast<uintptr_t>(0))

// free_len of a memory reader over text that lives in read-only memory (never freed).
#define ZO_READER_IS_ROM (~static_cast<size_t>(0))

struct zo_reader_t {
    void *data;
    uintptr_t (*readbyte)(void *data); // a byte 0..255, or ZO_READER_EOF
    void (*close)(void *data);
};

// Reads len bytes at buf. close frees buf when free_len is neither 0 (the caller keeps
// it) nor ZO_READER_IS_ROM.
void zo_reader_new_mem(zo_reader_t *reader, const byte *buf, size_t len, size_t free_len);

// ---- Files ----
//
// The reader knows a file only through these two operations, so it needs no POSIX and no
// knowledge of the volume behind the file. The file system layer supplies them by setting
// zo_reader_file_open_hook when it starts.

struct zo_reader_file_ops_t {
    // Reads up to len bytes into buf. Returns the count (0 only at the end of the file),
    // or a negative errno on failure.
    int (*read)(void *file, byte *buf, size_t len);
    void (*close)(void *file);
};

// Opens the named file for reading: returns the file and sets *ops, or raises OSError.
typedef void *(*zo_reader_file_open_fun_t)(qstr filename, const zo_reader_file_ops_t **ops);

// Null until a file system is attached; zo_reader_new_file then raises OSError.
extern zo_reader_file_open_fun_t zo_reader_file_open_hook;

// Opens filename through the hook and reads it a small buffer at a time. A read error
// raises OSError (from readbyte), so a failing drive never looks like a short file.
void zo_reader_new_file(zo_reader_t *reader, qstr filename);

// The same over a file that is already open; the reader owns it from now on.
void zo_reader_new_file_from(zo_reader_t *reader, void *file, const zo_reader_file_ops_t *ops);

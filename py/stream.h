// The stream layer: operations every stream-like object shares (files, serial ports,
// in-memory buffers), over the stream protocol record of its type.
//
// A stream type supplies read, write and ioctl functions that move raw bytes and report
// failure as ZO_STREAM_ERROR with an errno in *errcode; ZO_EAGAIN means "nothing now", not a
// failure. Everything Python sees (method objects, counts, None for "nothing now", OSError
// for a failure, str for a text stream) is built here once over those three functions.
#pragma once

#include "py/obj.h"

// A position or offset in a stream.
typedef zo_int_t zo_off_t;

// The record a seek request points to: the offset and whence going in, the new position
// coming out in offset.
struct zo_stream_seek_t {
    zo_off_t offset;
    int whence;
};

// What zo_get_stream_raise checks the stream can do.
enum : uint8_t {
    ZO_STREAM_OP_READ = 1,
    ZO_STREAM_OP_WRITE = 2,
    ZO_STREAM_OP_IOCTL = 4,
};

// Flags of zo_stream_rw.
enum : uint8_t {
    ZO_STREAM_RW_READ = 0,
    ZO_STREAM_RW_ONCE = 1, // return after the first partial transfer
    ZO_STREAM_RW_WRITE = 2,
};

// The stream record of o, or null.
const zo_stream_p_t *zo_get_stream(zo_const_obj_t o);
// The record, checked to offer the operations in needs; OSError "stream operation not
// supported" otherwise.
const zo_stream_p_t *zo_get_stream_raise(zo_obj_t o, uint8_t needs);

// Moves size bytes, looping over short transfers. Returns the count moved; an error with
// nothing moved returns ZO_STREAM_ERROR with *errcode set, while EAGAIN after some bytes
// just ends the transfer. *errcode is 0 when nothing went wrong.
zo_uint_t zo_stream_rw(zo_obj_t stream, void *buf, zo_uint_t size, int *errcode, uint8_t flags);

// Writes len bytes the way the write method does: the count as an int, None on EAGAIN,
// OSError on failure.
zo_obj_t zo_stream_write(zo_obj_t stream, const void *buf, size_t len, uint8_t flags);
// A printer's write function over a stream (the printer's data is the stream object);
// raises OSError on failure.
void zo_stream_write_adaptor(void *stream, const char *buf, size_t len);

// Flush and close requests; OSError on failure.
void zo_stream_flush(zo_obj_t stream);
void zo_stream_close(zo_obj_t stream);
// The new position, or -1 with *errcode set.
zo_off_t zo_stream_seek(zo_obj_t stream, zo_off_t offset, int whence, int *errcode);

// The next line of a stream for iteration, or ZO_OBJ_STOP_ITERATION at an empty line.
zo_obj_t zo_stream_unbuffered_iter(zo_obj_t self);

// The generic Python methods, for stream types' locals tables.
extern const zo_obj_fun_builtin_var_t zo_stream_read_obj;
extern const zo_obj_fun_builtin_var_t zo_stream_readinto_obj;
extern const zo_obj_fun_builtin_var_t zo_stream_unbuffered_readline_obj;
extern const zo_obj_fun_builtin_fixed_t zo_stream_unbuffered_readlines_obj;
extern const zo_obj_fun_builtin_var_t zo_stream_write_obj;
extern const zo_obj_fun_builtin_var_t zo_stream_seek_obj;
extern const zo_obj_fun_builtin_fixed_t zo_stream_tell_obj;
extern const zo_obj_fun_builtin_fixed_t zo_stream_flush_obj;
extern const zo_obj_fun_builtin_fixed_t zo_stream_close_obj;
extern const zo_obj_fun_builtin_fixed_t zo_stream___enter___obj; // returns the stream itself
extern const zo_obj_fun_builtin_var_t zo_stream___exit___obj;    // closes the stream

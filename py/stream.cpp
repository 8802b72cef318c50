// The stream layer: the shared stream operations and the generic Python stream methods.
#include "py/stream.h"

#include "py/objstr.h"
#include "py/runtime.h"

// read() without a size takes the stream in pieces of this many bytes: big enough that a
// file comes in few calls, small enough to sit on the heap of a small board comfortably.
static constexpr size_t STREAM_READALL_CHUNK = 256;

// ---- Helpers ----

static bool stream_is_text(zo_obj_t self) { return zo_get_stream(self)->is_text; }

// The bytes read as the stream's kind of object: str for a text stream, bytes otherwise.
static zo_obj_t stream_result_from_vstr(zo_obj_t self, vstr_t *vstr) {
    if (stream_is_text(self)) {
        return zo_obj_new_str(vstr->buf, vstr->len); // checks the UTF-8
    }
    return zo_obj_new_bytes_from_vstr(vstr);
}

// Expected length of the UTF-8 sequence a lead byte starts (1 for anything else).
static size_t utf8_sequence_len(byte lead) {
    // The ranges are tested from the top down, so each needs only its lower bound: 0xE2 fails the
    // first test, passes the second and gives 3.
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    return lead >= 0xC0 ? 2 : 1;
}

// Bytes still missing from the last code point of data.
static size_t utf8_tail_missing(const byte *data, size_t len) {
    // Steps back over the trailing continuation bytes, which leaves data[i - 1] as the lead byte
    // of the last sequence.
    size_t i = len;
    while (i > 0 && UTF8_IS_CONT(data[i - 1])) {
        --i;
    }
    if (i == 0) {
        return 0; // only continuation bytes: bad text, left to the str check
    }
    size_t want = utf8_sequence_len(data[i - 1]);
    // The lead byte itself counts as present. For the bytes E2 82, i stops at 1, want is 3 and
    // have is 2, so one byte is missing; a last byte of plain ASCII gives 1 and 1, so nothing is.
    size_t have = len - (i - 1);
    // Surplus continuation bytes would make have the larger; the comparison keeps the unsigned
    // subtraction from wrapping round.
    return want > have ? want - have : 0;
}

// EAGAIN with nothing read: None, unless the type asks for an empty result instead.
static zo_obj_t stream_nothing_now(zo_obj_t self, const zo_stream_p_t *proto) {
    // The empty result has to match the kind of the stream, so that a caller joining pieces
    // together never mixes str and bytes.
    if (proto->pyserial_dont_return_none_compatibility) {
        return stream_is_text(self) ? ZO_OBJ_NEW_QSTR(ZO_QSTR_) : zo_const_empty_bytes;
    }
    return zo_const_none;
}

// Reads pieces until the stream reports 0 bytes. A short piece does not end the loop, since a
// stream may deliver less than asked for before its end: 300 bytes held in full come as 256, then
// 44, then the 0 that stops it.
static zo_obj_t stream_readall(zo_obj_t self, const zo_stream_p_t *proto) {
    vstr_t vstr;
    vstr_init(&vstr, STREAM_READALL_CHUNK);
    for (;;) {
        int errcode = 0;
        // Room for a whole piece is added before the read and the unused part cut off after it, so
        // vstr.len counts only real bytes again at the end of the round. dest is fetched anew each
        // time because growing may move the buffer.
        char *dest = vstr_add_len(&vstr, STREAM_READALL_CHUNK);
        zo_uint_t n = proto->read(self, dest, STREAM_READALL_CHUNK, &errcode);
        if (n == ZO_STREAM_ERROR) {
            // A failed read filled nothing, so the whole piece is taken off; the length test below
            // then tells whether earlier rounds brought anything.
            vstr_cut_tail_bytes(&vstr, STREAM_READALL_CHUNK);
            if (errcode == ZO_EAGAIN) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return stream_nothing_now(self, proto);
                }
                // Bytes that came before the stream ran dry are returned as they are; the
                // nothing-now result is kept for when there are none.
                break;
            }
            zo_raise_OSError(errcode);
        }
        // With n = 44 this removes 212 bytes; with n = 0 it removes the entire piece before the
        // loop ends.
        vstr_cut_tail_bytes(&vstr, STREAM_READALL_CHUNK - n);
        if (n == 0) {
            break;
        }
    }
    return stream_result_from_vstr(self, &vstr);
}

// read(n) of a text stream: n code points, so reading goes on until the text holds n
// complete ones (or the stream ends).
static zo_obj_t stream_read_text(zo_obj_t self, const zo_stream_p_t *proto, size_t n_chars, uint8_t rw_flags) {
    // Works in two phases: first it asks for as many bytes as code points are still due, then for
    // the rest of the last one. Reading 2 code points from C3 A9 E2 82 AC takes 2 bytes (one code
    // point), 1 byte (the second begins), then the 2 bytes missing from it.
    vstr_t vstr;
    vstr_init(&vstr, n_chars);
    size_t chars = 0;
    for (;;) {
        size_t want;
        if (chars < n_chars) {
            want = n_chars - chars; // each code point is at least one byte: never too many
        } else {
            // The count is reached as soon as the last lead byte arrives, so its continuation
            // bytes may still be in the stream. For a size of 0 the text is empty, nothing is
            // missing and the result is an empty str.
            want = utf8_tail_missing(reinterpret_cast<const byte *>(vstr.buf), vstr.len);
            if (want == 0) {
                break;
            }
        }
        int errcode = 0;
        char *dest = vstr_add_len(&vstr, want);
        zo_uint_t n = zo_stream_rw(self, dest, want, &errcode, rw_flags);
        if (n == ZO_STREAM_ERROR) {
            vstr_cut_tail_bytes(&vstr, want);
            if (errcode == ZO_EAGAIN && vstr.len == 0) {
                vstr_clear(&vstr);
                return stream_nothing_now(self, proto);
            }
            zo_raise_OSError(errcode);
        }
        vstr_cut_tail_bytes(&vstr, want - n);
        for (size_t i = 0; i < n; ++i) {
            // A code point is counted at its first byte; continuation bytes add nothing, so a
            // sequence split over two reads is still counted once.
            chars += !UTF8_IS_CONT(static_cast<byte>(dest[i]));
        }
        if (n < want) {
            break; // the end of the stream, or nothing more now
        }
    }
    return stream_result_from_vstr(self, &vstr);
}

// Shared body of the sized and unsized read. rw_flags reaches only the sized paths; reading
// everything has its own loop and ignores it.
static zo_obj_t stream_read_generic(size_t n_args, const zo_obj_t *args, uint8_t rw_flags) {
    zo_obj_t self = args[0];
    const zo_stream_p_t *proto = zo_get_stream_raise(self, ZO_STREAM_OP_READ);
    // A missing size and None both become -1, and any negative size means read to the end.
    zo_int_t size = n_args > 1 && args[1] != zo_const_none ? zo_obj_get_int(args[1]) : -1;
    if (size < 0) {
        return stream_readall(self, proto);
    }
    if (proto->is_text) {
        return stream_read_text(self, proto, static_cast<size_t>(size), rw_flags);
    }
    vstr_t vstr;
    // The full size is allocated before anything is read, so a large size costs that much heap
    // even if the stream holds little.
    vstr_init_len(&vstr, static_cast<size_t>(size));
    int errcode = 0;
    zo_uint_t n = zo_stream_rw(self, vstr.buf, static_cast<zo_uint_t>(size), &errcode, rw_flags);
    if (n == ZO_STREAM_ERROR) {
        vstr_clear(&vstr);
        if (errcode == ZO_EAGAIN) {
            return stream_nothing_now(self, proto);
        }
        zo_raise_OSError(errcode);
    }
    // The transfer may have ended early, so the length is set to what arrived; otherwise the
    // result would carry unread buffer contents at its end.
    vstr.len = n;
    return stream_result_from_vstr(self, &vstr);
}

static zo_obj_t stream_read(size_t n_args, const zo_obj_t *args) {
    const zo_stream_p_t *proto = zo_get_stream_raise(args[0], ZO_STREAM_OP_READ);
    // With the compatibility flag a sized read returns after the first transfer that brings bytes,
    // instead of looping until the size is filled.
    return stream_read_generic(n_args, args, proto->pyserial_read_compatibility ? ZO_STREAM_RW_ONCE : 0);
}

static zo_obj_t stream_readinto(size_t n_args, const zo_obj_t *args) {
    zo_obj_t self = args[0];
    const zo_stream_p_t *proto = zo_get_stream_raise(self, ZO_STREAM_OP_READ);
    zo_buffer_info_t bufinfo;
    // Raises if the object offers no writable buffer, before any byte is taken from the stream.
    zo_get_buffer_raise(args[1], &bufinfo, ZO_BUFFER_WRITE);
    size_t len = bufinfo.len;
    if (n_args > 2) {
        zo_int_t n = zo_obj_get_int(args[2]);
        // The count can only shorten the transfer: for a 10-byte buffer, 4 reads at most 4 bytes,
        // while 20 or a negative count leaves the limit at 10.
        if (n >= 0 && static_cast<size_t>(n) < len) {
            len = static_cast<size_t>(n);
        }
    }
    int errcode = 0;
    uint8_t flags = proto->pyserial_readinto_compatibility ? ZO_STREAM_RW_ONCE : 0;
    // Bytes go straight into the caller's buffer with no text check, so the result is a count of
    // bytes for a text stream too.
    zo_uint_t n = zo_stream_rw(self, bufinfo.buf, len, &errcode, flags);
    if (n == ZO_STREAM_ERROR) {
        if (errcode == ZO_EAGAIN) {
            return stream_nothing_now(self, proto);
        }
        zo_raise_OSError(errcode);
    }
    return zo_obj_new_int_from_uint(n);
}

// One byte at a time, so nothing past the newline is taken from the stream.
static zo_obj_t stream_unbuffered_readline(size_t n_args, const zo_obj_t *args) {
    zo_obj_t self = args[0];
    const zo_stream_p_t *proto = zo_get_stream_raise(self, ZO_STREAM_OP_READ);
    // As in read, a missing or None size gives -1, which here means no limit: the line then ends
    // at a newline, at the end of the stream or when nothing more is there now.
    zo_int_t max = n_args > 1 && args[1] != zo_const_none ? zo_obj_get_int(args[1]) : -1;
    // A text stream's limit counts code points, so the line never ends in half of one.
    bool text = proto->is_text;
    size_t chars = 0;
    vstr_t vstr;
    vstr_init(&vstr, 16);
    for (;;) {
        if (max >= 0) {
            size_t limit = static_cast<size_t>(max);
            // The limit is tested before the read, so a limit of 0 takes nothing from the stream.
            // For text with a limit of 1, C3 already makes chars 1, but one byte is still missing,
            // so A9 is read before the line ends.
            if (text ? chars >= limit && utf8_tail_missing(reinterpret_cast<const byte *>(vstr.buf), vstr.len) == 0
                     : vstr.len >= limit) {
                break;
            }
        }
        int errcode = 0;
        char *dest = vstr_add_len(&vstr, 1);
        zo_uint_t n = proto->read(self, dest, 1, &errcode);
        if (n == ZO_STREAM_ERROR) {
            vstr_cut_tail_bytes(&vstr, 1);
            if (errcode == ZO_EAGAIN) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return stream_nothing_now(self, proto);
                }
                break;
            }
            zo_raise_OSError(errcode);
        }
        if (n == 0) {
            // Removes the byte reserved for this read, which was never filled.
            vstr_cut_tail_bytes(&vstr, 1);
            break;
        }
        chars += !UTF8_IS_CONT(static_cast<byte>(*dest));
        // The newline has already been added, so it stays part of the line. An empty line in the
        // text is thus one byte long, and length 0 is left to mean the end.
        if (*dest == '\n') {
            break;
        }
    }
    return stream_result_from_vstr(self, &vstr);
}

static zo_obj_t stream_unbuffered_readlines(zo_obj_t self) {
    zo_obj_t lines = zo_obj_new_list(0, nullptr);
    for (;;) {
        zo_obj_t line = stream_unbuffered_readline(1, &self);
        // None has no length, so it must be ruled out first. A stream with nothing to give now
        // ends the list just as the end of the stream does.
        if (line == zo_const_none || zo_obj_len(line) == ZO_OBJ_NEW_SMALL_INT(0)) {
            return lines;
        }
        zo_obj_list_append(lines, line);
    }
}

static zo_obj_t stream_write_method(size_t n_args, const zo_obj_t *args) {
    zo_buffer_info_t bufinfo;
    zo_get_buffer_raise(args[1], &bufinfo, ZO_BUFFER_READ);
    size_t off = 0;
    size_t len = bufinfo.len;
    if (n_args > 2) {
        zo_int_t o = zo_obj_get_int(args[2]);
        off = o < 0 ? 0 : static_cast<size_t>(o);
        // An offset beyond the end is pulled back to it, which keeps the subtraction below from
        // wrapping. For 10 bytes, offset 4 and count 3 write bytes 4 to 6; offset 12 becomes 10
        // and writes nothing, returning 0.
        off = off > bufinfo.len ? bufinfo.len : off;
        len = bufinfo.len - off;
        if (n_args > 3) {
            zo_int_t n = zo_obj_get_int(args[3]);
            // A negative count, or one larger than what follows the offset, leaves len at the
            // whole remainder.
            if (n >= 0 && static_cast<size_t>(n) < len) {
                len = static_cast<size_t>(n);
            }
        }
    }
    return zo_stream_write(args[0], static_cast<const byte *>(bufinfo.buf) + off, len, ZO_STREAM_RW_WRITE);
}

static zo_obj_t stream_seek_method(size_t n_args, const zo_obj_t *args) {
    zo_off_t offset = zo_obj_get_int(args[1]);
    int whence = n_args > 2 ? static_cast<int>(zo_obj_get_int(args[2])) : 0;
    // Only an absolute seek is refused here; with another whence a negative offset is a legitimate
    // move backwards and goes on to the stream.
    if (whence == 0 && offset < 0) {
        zo_raise_OSError(ZO_EINVAL); // no stream ever sees a negative absolute position
    }
    int errcode = 0;
    zo_off_t pos = zo_stream_seek(args[0], offset, whence, &errcode);
    if (pos < 0) {
        zo_raise_OSError(errcode);
    }
    return zo_obj_new_int(pos);
}

static zo_obj_t stream_tell_method(zo_obj_t self) {
    // Telling the position is a seek by 0 from the current one (whence 1): nothing moves, and the
    // position reached is returned.
    zo_obj_t args[3] = {self, ZO_OBJ_NEW_SMALL_INT(0), ZO_OBJ_NEW_SMALL_INT(1)};
    return stream_seek_method(3, args);
}

static zo_obj_t stream_flush_method(zo_obj_t self) {
    zo_stream_flush(self);
    return zo_const_none;
}

static zo_obj_t stream_close_method(zo_obj_t self) {
    zo_stream_close(self);
    return zo_const_none;
}

static zo_obj_t stream_enter(zo_obj_t self) { return self; }

static zo_obj_t stream_exit(size_t n_args, const zo_obj_t *args) {
    (void)n_args;
    // The exception details a with statement passes are ignored, and the None returned lets an
    // exception from its body carry on after the close.
    zo_stream_close(args[0]);
    return zo_const_none;
}

// ---- Shared operations ----

const zo_stream_p_t *zo_get_stream(zo_const_obj_t o) {
    return static_cast<const zo_stream_p_t *>(zo_proto_get(ZO_QSTR_stream, o));
}

const zo_stream_p_t *zo_get_stream_raise(zo_obj_t o, uint8_t needs) {
    const zo_stream_p_t *proto = zo_get_stream(o);
    // The null test must come first, as the others read the record. Only the operations named in
    // needs are tested, so a write-only stream passes when just writing is asked for.
    if (proto == nullptr || ((needs & ZO_STREAM_OP_READ) && proto->read == nullptr) ||
        ((needs & ZO_STREAM_OP_WRITE) && proto->write == nullptr) ||
        ((needs & ZO_STREAM_OP_IOCTL) && proto->ioctl == nullptr)) {
        zo_raise_OSError_msg(ZO_ERROR_TEXT("stream operation not supported"));
    }
    return proto;
}

zo_uint_t zo_stream_rw(zo_obj_t stream, void *buf_in, zo_uint_t size, int *errcode, uint8_t flags) {
    // The record is used unchecked, so the caller must first have called zo_get_stream_raise for
    // the direction that flags selects.
    const zo_stream_p_t *proto = zo_get_stream(stream);
    byte *buf = static_cast<byte *>(buf_in);
    zo_uint_t done = 0;
    *errcode = 0;
    while (size > 0) {
        // A size of 10 of which the first call moves 4 leads to a second call for 6 at buf + 4. A
        // size of 0 makes no call at all and returns 0.
        zo_uint_t n = (flags & ZO_STREAM_RW_WRITE) ? proto->write(stream, buf, size, errcode)
                                                    : proto->read(stream, buf, size, errcode);
        if (n == ZO_STREAM_ERROR) {
            if (*errcode == ZO_EAGAIN && done > 0) {
                *errcode = 0; // some bytes came: that is what there is for now
                return done;
            }
            // A real error after some bytes still returns their count, with *errcode left set;
            // only with nothing moved does the caller see ZO_STREAM_ERROR.
            return done > 0 ? done : ZO_STREAM_ERROR;
        }
        if (n == 0) {
            return done; // the end of the stream (or a full device)
        }
        done += n;
        buf += n;
        size -= n;
        // Tested after the counters are updated, so the partial count is right; an error or a 0
        // has already returned above.
        if (flags & ZO_STREAM_RW_ONCE) {
            break;
        }
    }
    return done;
}

zo_obj_t zo_stream_write(zo_obj_t stream, const void *buf, size_t len, uint8_t flags) {
    zo_get_stream_raise(stream, ZO_STREAM_OP_WRITE);
    int errcode = 0;
    // The const is cast away because zo_stream_rw has one buffer parameter for both directions;
    // with the write flag it only hands the buffer to the stream's write function.
    zo_uint_t n = zo_stream_rw(stream, const_cast<void *>(buf), len, &errcode, flags | ZO_STREAM_RW_WRITE);
    if (n == ZO_STREAM_ERROR) {
        if (errcode == ZO_EAGAIN) {
            return zo_const_none;
        }
        zo_raise_OSError(errcode);
    }
    return zo_obj_new_int_from_uint(n);
}

void zo_stream_write_adaptor(void *stream, const char *buf, size_t len) {
    zo_obj_t self = ZO_OBJ_FROM_PTR(stream);
    const zo_stream_p_t *proto = zo_get_stream_raise(self, ZO_STREAM_OP_WRITE);
    while (len > 0) {
        int errcode = 0;
        // Calls write directly rather than through zo_stream_rw, because a printer has no way to
        // report a short count: the loop ends when everything is taken or an exception is raised.
        zo_uint_t n = proto->write(self, buf, len, &errcode);
        if (n == ZO_STREAM_ERROR) {
            if (errcode == ZO_EAGAIN) {
                continue; // nothing taken yet: a printer cannot give up, offer it again
            }
            zo_raise_OSError(errcode);
        }
        if (n == 0) {
            zo_raise_OSError(ZO_ENOSPC); // a stream that takes nothing would loop for ever
        }
        buf += n;
        len -= n;
    }
}

void zo_stream_flush(zo_obj_t stream) {
    const zo_stream_p_t *proto = zo_get_stream_raise(stream, ZO_STREAM_OP_IOCTL);
    int errcode = 0;
    if (proto->ioctl(stream, ZO_STREAM_FLUSH, 0, &errcode) == ZO_STREAM_ERROR) {
        zo_raise_OSError(errcode);
    }
}

void zo_stream_close(zo_obj_t stream) {
    const zo_stream_p_t *proto = zo_get_stream_raise(stream, ZO_STREAM_OP_IOCTL);
    int errcode = 0;
    if (proto->ioctl(stream, ZO_STREAM_CLOSE, 0, &errcode) == ZO_STREAM_ERROR) {
        zo_raise_OSError(errcode);
    }
}

zo_off_t zo_stream_seek(zo_obj_t stream, zo_off_t offset, int whence, int *errcode) {
    const zo_stream_p_t *proto = zo_get_stream_raise(stream, ZO_STREAM_OP_IOCTL);
    // The request travels by pointer in the ioctl argument. The record lives in this frame, so it
    // is valid only during the call, and the stream's ioctl must overwrite offset with the new
    // position.
    zo_stream_seek_t seek = {offset, whence};
    *errcode = 0;
    if (proto->ioctl(stream, ZO_STREAM_SEEK, reinterpret_cast<uintptr_t>(&seek), errcode) == ZO_STREAM_ERROR) {
        return -1;
    }
    return seek.offset;
}

zo_obj_t zo_stream_unbuffered_iter(zo_obj_t self) {
    // The lone self serves as a one-element argument array, so no limit applies and whole lines
    // are returned.
    zo_obj_t line = stream_unbuffered_readline(1, &self);
    // Nothing to read now also stops the iteration, whether it shows as None or as an empty
    // result.
    if (line == zo_const_none || zo_obj_len(line) == ZO_OBJ_NEW_SMALL_INT(0)) {
        return ZO_OBJ_STOP_ITERATION;
    }
    return line;
}

// ---- The generic methods ----

ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zo_stream_read_obj, 1, 2, stream_read);
// The two numbers are the least and greatest argument counts, with the stream itself included.
// Here args[1] is always present and only args[2] needs a check of n_args; widening the range
// means adding such checks to the function.
ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zo_stream_readinto_obj, 2, 3, stream_readinto);
ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zo_stream_unbuffered_readline_obj, 1, 2, stream_unbuffered_readline);
ZO_DEFINE_CONST_FUN_OBJ_1(zo_stream_unbuffered_readlines_obj, stream_unbuffered_readlines);
ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zo_stream_write_obj, 2, 4, stream_write_method);
ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zo_stream_seek_obj, 2, 3, stream_seek_method);
ZO_DEFINE_CONST_FUN_OBJ_1(zo_stream_tell_obj, stream_tell_method);
ZO_DEFINE_CONST_FUN_OBJ_1(zo_stream_flush_obj, stream_flush_method);
ZO_DEFINE_CONST_FUN_OBJ_1(zo_stream_close_obj, stream_close_method);
ZO_DEFINE_CONST_FUN_OBJ_1(zo_stream___enter___obj, stream_enter);
// Four allows for the stream and the three exception arguments of a with statement; one allows a
// direct call without them.
ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zo_stream___exit___obj, 1, 4, stream_exit);

// The console's standard streams: one text stream type over the console for fds 0, 1 and 2.
//
// Reading takes bytes from the console as they are typed, a carriage return standing for a
// line feed (a terminal's Enter key sends CR). The console has no end of file of its own, so
// the reads that have no size (read(), readline(), readlines()) end at Ctrl-D, as a terminal's
// end-of-file key would end them; reads of a given size take exactly that many characters.

#include "shared/runtime/stdio_streams.h"

#include "py/objlist.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "supervisor/shared/serial.h"

// Typed on the console, ends an unbounded read.
static constexpr int CHAR_CTRL_D = 0x04;

static const zo_obj_stdio_t *stdio_self(zo_obj_t self_in) { return ZO_OBJ_TO_PTR<zo_obj_stdio_t>(self_in); }

// ---- The stream protocol ----

static zo_uint_t stdio_read(zo_obj_t self_in, void *buf, zo_uint_t size, int *errcode) {
    if (stdio_self(self_in)->fd != 0) {
        *errcode = ZO_EPERM;
        return ZO_STREAM_ERROR;
    }
    byte *out = static_cast<byte *>(buf);
    for (zo_uint_t i = 0; i < size; i++) {
        int c = zo_hal_stdin_rx_chr();
        out[i] = static_cast<byte>(c == '\r' ? '\n' : c);
    }
    return size;
}

static zo_uint_t stdio_write(zo_obj_t self_in, const void *buf, zo_uint_t size, int *errcode) {
    int fd = stdio_self(self_in)->fd;
    if (fd == 0) {
        *errcode = ZO_EPERM;
        return ZO_STREAM_ERROR;
    }
    const char *text = static_cast<const char *>(buf);
    if (fd == 2) {
        zo_hal_stderr_tx_strn_cooked(text, size);
    } else {
        zo_hal_stdout_tx_strn_cooked(text, size);
    }
    return size;
}

static zo_uint_t stdio_ioctl(zo_obj_t self_in, zo_uint_t request, uintptr_t arg, int *errcode) {
    (void)self_in;
    switch (request) {
        case ZO_STREAM_POLL:
            return zo_hal_stdio_poll(arg);
        case ZO_STREAM_CLOSE:
        case ZO_STREAM_FLUSH: // written as it comes: nothing is held back
            return 0;
        default:
            *errcode = ZO_EINVAL;
            return ZO_STREAM_ERROR;
    }
}

static const zo_stream_p_t stdio_stream_p = {ZO_QSTR_stream, stdio_read, stdio_write, stdio_ioctl, 1, 0, 0, 0};

// ---- Helpers of the methods ----

static void check_fd(zo_obj_t self_in, bool reading) {
    int fd = stdio_self(self_in)->fd;
    if ((fd == 0) != reading) {
        zo_raise_OSError(ZO_EPERM);
    }
}

static byte read_byte(zo_obj_t self_in) {
    byte b;
    int errcode = 0;
    if (stdio_read(self_in, &b, 1, &errcode) == ZO_STREAM_ERROR) {
        zo_raise_OSError(errcode);
    }
    return b;
}

// Continuation bytes a UTF-8 lead byte announces (0 for anything else: the text check
// rejects what is not UTF-8).
static size_t utf8_continuations(byte lead) {
    return lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
}

// Appends one character (its lead byte already read) to text.
static void add_char(zo_obj_t self_in, vstr_t *text, byte lead) {
    vstr_add_byte(text, lead);
    for (size_t n = utf8_continuations(lead); n > 0; n--) {
        vstr_add_byte(text, read_byte(self_in));
    }
}

// One line of at most limit characters (limit < 0: any length), with its line feed. Sets
// *eof when Ctrl-D ended it.
static zo_obj_t read_line(zo_obj_t self_in, zo_int_t limit, bool *eof) {
    vstr_t text;
    vstr_init(&text, 16);
    *eof = false;
    for (zo_int_t n = 0; limit < 0 || n < limit; n++) {
        byte c = read_byte(self_in);
        if (c == CHAR_CTRL_D) {
            *eof = true;
            break;
        }
        add_char(self_in, &text, c);
        if (c == '\n') {
            break;
        }
    }
    return zo_obj_new_str_from_vstr(&text);
}

static zo_int_t size_arg(size_t n_args, const zo_obj_t *args, size_t index) {
    return n_args > index && args[index] != zo_const_none ? zo_obj_get_int(args[index]) : -1;
}

// ---- Methods ----

static zo_obj_t stdio_read_meth(size_t n_args, const zo_obj_t *args) {
    check_fd(args[0], true);
    zo_int_t size = size_arg(n_args, args, 1);
    vstr_t text;
    vstr_init(&text, size > 0 && size < 256 ? static_cast<size_t>(size) : 16);
    for (zo_int_t n = 0; size < 0 || n < size; n++) {
        byte c = read_byte(args[0]);
        if (size < 0 && c == CHAR_CTRL_D) {
            break;
        }
        add_char(args[0], &text, c);
    }
    return zo_obj_new_str_from_vstr(&text);
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(stdio_read_obj, 1, 2, stdio_read_meth);

static zo_obj_t stdio_readinto_meth(size_t n_args, const zo_obj_t *args) {
    check_fd(args[0], true);
    zo_buffer_info_t bufinfo;
    zo_get_buffer_raise(args[1], &bufinfo, ZO_BUFFER_WRITE);
    size_t len = bufinfo.len;
    zo_int_t limit = size_arg(n_args, args, 2);
    if (limit >= 0 && static_cast<size_t>(limit) < len) {
        len = static_cast<size_t>(limit);
    }
    int errcode = 0;
    if (stdio_read(args[0], bufinfo.buf, len, &errcode) == ZO_STREAM_ERROR) {
        zo_raise_OSError(errcode);
    }
    return zo_obj_new_int_from_uint(len);
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(stdio_readinto_obj, 2, 3, stdio_readinto_meth);

static zo_obj_t stdio_readline_meth(size_t n_args, const zo_obj_t *args) {
    check_fd(args[0], true);
    bool eof;
    return read_line(args[0], size_arg(n_args, args, 1), &eof);
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(stdio_readline_obj, 1, 2, stdio_readline_meth);

static zo_obj_t stdio_readlines_meth(size_t n_args, const zo_obj_t *args) {
    (void)n_args; // the size hint is accepted and, as lines come one at a time, not needed
    check_fd(args[0], true);
    zo_obj_t lines = zo_obj_new_list(0, nullptr);
    for (;;) {
        bool eof;
        zo_obj_t line = read_line(args[0], -1, &eof);
        size_t len;
        (void)zo_obj_str_get_data(line, &len);
        if (len > 0) {
            zo_obj_list_append(lines, line);
        }
        if (eof) {
            return lines;
        }
    }
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(stdio_readlines_obj, 1, 2, stdio_readlines_meth);

static zo_obj_t stdio_write_meth(zo_obj_t self_in, zo_obj_t text) {
    check_fd(self_in, false);
    if (!zo_obj_is_str(text)) {
        zo_raise_TypeError(ZO_ERROR_TEXT("write() argument must be str"));
    }
    size_t len;
    const char *data = zo_obj_str_get_data(text, &len);
    int errcode = 0;
    if (stdio_write(self_in, data, len, &errcode) == ZO_STREAM_ERROR) {
        zo_raise_OSError(errcode);
    }
    // A text stream counts characters, not bytes.
    return zo_obj_new_int_from_uint(utf8_charlen(reinterpret_cast<const byte *>(data), len));
}
static ZO_DEFINE_CONST_FUN_OBJ_2(stdio_write_obj, stdio_write_meth);

// close() and flush() have nothing to do: the console stays open and holds nothing back.
static zo_obj_t stdio_nothing(zo_obj_t self_in) {
    (void)self_in;
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_1(stdio_close_obj, stdio_nothing);
static ZO_DEFINE_CONST_FUN_OBJ_1(stdio_flush_obj, stdio_nothing);

static zo_obj_t stdio_enter(zo_obj_t self_in) { return self_in; }
static ZO_DEFINE_CONST_FUN_OBJ_1(stdio_enter_obj, stdio_enter);

static zo_obj_t stdio_exit(size_t n_args, const zo_obj_t *args) {
    (void)n_args;
    (void)args;
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(stdio_exit_obj, 1, 4, stdio_exit);

static void stdio_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    zo_printf(print, "<io.%q %d>", static_cast<qstr>(zo_type_stdio.name), stdio_self(self_in)->fd);
}

static const zo_rom_map_elem_t stdio_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___enter__), ZO_ROM_PTR(&stdio_enter_obj)},
    {ZO_ROM_QSTR(ZO_QSTR___exit__), ZO_ROM_PTR(&stdio_exit_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_close), ZO_ROM_PTR(&stdio_close_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_flush), ZO_ROM_PTR(&stdio_flush_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_read), ZO_ROM_PTR(&stdio_read_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_readinto), ZO_ROM_PTR(&stdio_readinto_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_readline), ZO_ROM_PTR(&stdio_readline_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_readlines), ZO_ROM_PTR(&stdio_readlines_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_write), ZO_ROM_PTR(&stdio_write_obj)},
};
static ZO_DEFINE_CONST_DICT(stdio_locals, stdio_locals_table);

// ---- The objects ----

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_stdio, ZO_QSTR_FileIO, ZO_TYPE_FLAG_NONE, print, stdio_print, protocol,
                         &stdio_stream_p, locals_dict, &stdio_locals);

const zo_obj_stdio_t zo_sys_stdin_obj = {{&zo_type_stdio}, 0};
const zo_obj_stdio_t zo_sys_stdout_obj = {{&zo_type_stdio}, 1};
const zo_obj_stdio_t zo_sys_stderr_obj = {{&zo_type_stdio}, 2};

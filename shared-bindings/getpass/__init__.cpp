// The getpass module: a prompt, then a line read from the console without echo.
#include <cstring>

#include "py/nlr.h"
#include "py/runtime.h"
#include "shared-bindings/getpass/__init__.h"
#include "supervisor/shared/serial.h"

// Console bytes with a meaning while a password is typed.
#define CHAR_CTRL_C (3)
#define CHAR_CTRL_D (4)
#define CHAR_BACKSPACE (8)
#define CHAR_CR (13)
#define CHAR_DEL (127)

static void getpass_write(zo_obj_t stream, const char *text) {
    if (stream == zo_const_none) {
        zo_hal_stdout_tx_strn_cooked(text, strlen(text));
        return;
    }
    zo_call_function_1(zo_load_attr(stream, ZO_QSTR_write), zo_obj_new_str(text, strlen(text)));
}

// Removes the last character typed: a UTF-8 lead byte and the continuation bytes after it,
// so that what remains is never a sequence cut in half.
static void getpass_erase(vstr_t *typed) {
    size_t len = vstr_len(typed);
    const byte *s = reinterpret_cast<const byte *>(vstr_str(typed));
    while (len > 0 && (s[len - 1] & 0xC0) == 0x80) {
        len--;
    }
    if (len > 0) {
        len--;
    }
    vstr_cut_tail_bytes(typed, vstr_len(typed) - len);
}

static zo_obj_t getpass_getpass(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    enum { ARG_prompt, ARG_stream };
    static const zo_arg_t allowed_args[] = {
        {ZO_QSTR_prompt, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
        {ZO_QSTR_stream, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed_args)];
    zo_arg_parse_all(n_args, args, kw_args, ZO_ARRAY_SIZE(allowed_args), allowed_args, vals);
    zo_obj_t stream = vals[ARG_stream].u_obj;
    const char *prompt = vals[ARG_prompt].u_obj == zo_const_none ? "Password: " : zo_obj_str_get_str(vals[ARG_prompt].u_obj);
    getpass_write(stream, prompt);

    // The typed text lives on the GC heap: a jump (Ctrl-C, EOFError) just drops it.
    vstr_t typed;
    vstr_init(&typed, 16);
    for (;;) {
        int c = zo_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_C) {
            nlr_raise(zo_obj_new_exception(&zo_type_KeyboardInterrupt));
        }
        if (c == CHAR_CTRL_D) {
            if (vstr_len(&typed) == 0) {
                nlr_raise(zo_obj_new_exception(&zo_type_EOFError));
            }
            continue;
        }
        if (c == CHAR_BACKSPACE || c == CHAR_DEL) {
            getpass_erase(&typed);
            continue;
        }
        if (c == CHAR_CR) {
            getpass_write(stream, "\r\n");
            // Raw bytes may still be malformed UTF-8 (a lone continuation byte): the str
            // constructor refuses them with UnicodeError rather than making a broken str.
            return zo_obj_new_str(vstr_str(&typed), vstr_len(&typed));
        }
        if (c < 0x20) {
            continue; // other control characters
        }
        vstr_add_byte(&typed, static_cast<byte>(c));
    }
}
static ZO_DEFINE_CONST_FUN_OBJ_KW(getpass_getpass_obj, 0, getpass_getpass);

static const zo_rom_map_elem_t getpass_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_getpass)},
    {ZO_ROM_QSTR(ZO_QSTR_getpass), ZO_ROM_PTR(&getpass_getpass_obj)},
};
static ZO_DEFINE_CONST_DICT(getpass_module_globals, getpass_module_globals_table);

const zo_obj_module_t zo_module_getpass = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&getpass_module_globals)};

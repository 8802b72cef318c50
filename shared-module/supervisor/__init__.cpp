// The supervisor module's operations: the next-code block in the port heap, the traceback as a str, the wrapping clock.

#include "shared-module/supervisor/__init__.h"

#include <cstring>

#include "port/supervisor/port.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "shared-module/os/__init__.h"
#include "supervisor/shared/run_cycle.h"

bool shared_module_supervisor_path_exists(const char *path) {
    nlr_buf_t nlr;
    // Any exception raised in the guarded part, whether from building the path or from stat, lands
    // here as a nonzero return and reads as "does not exist". The handler is popped by hand only
    // on the normal path.
    if (nlr_push(&nlr) != 0) {
        return false;
    }
    common_hal_os_stat(common_hal_os_path_abspath(path));
    nlr_pop();
    return true;
}

void shared_module_supervisor_set_next_code_file(const char *filename, size_t filename_len,
                                                 const char *working_directory, size_t working_directory_len,
                                                 uint8_t options) {
    if (options == 0 && filename_len == 0) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
        return;
    }
    // One block holds the struct, the name and the optional directory, each text with its
    // terminator, so a single port_free releases it all. A 7-byte name and a 4-byte directory add
    // 8 + 5 bytes to the struct.
    size_t size = zo_size_add(sizeof(supervisor_next_code_info_t), zo_size_add(filename_len, 1));
    if (working_directory_len != 0) {
        size = zo_size_add(size, zo_size_add(working_directory_len, 1));
    }
    // The new block is taken before the old one goes: when there is no room, the
    // configuration already chosen stays in force.
    auto *info = static_cast<supervisor_next_code_info_t *>(port_malloc(size, false));
    if (info == nullptr) {
        m_malloc_fail(size);
    }
    // The texts are copied after this, so neither argument may point into the old block.
    port_free(next_code_configuration);
    char *name = reinterpret_cast<char *>(info + 1);
    memcpy(name, filename, filename_len);
    name[filename_len] = '\0';
    info->filename = name;
    info->working_directory = nullptr;
    if (working_directory_len != 0) {
        char *dir = name + filename_len + 1;
        memcpy(dir, working_directory, working_directory_len);
        dir[working_directory_len] = '\0';
        info->working_directory = dir;
    }
    info->options = options | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    next_code_configuration = info;
}

zo_obj_t shared_module_supervisor_get_previous_traceback() {
    if (prev_traceback_string == nullptr || prev_traceback_string[0] == '\0') {
        return zo_const_none;
    }
    // The str borrows the kept buffer instead of copying it, so that text must stay in place and
    // unchanged while the str is in use.
    zo_obj_str_t *str = zo_obj_malloc<zo_obj_str_t>(&zo_type_str);
    str->len = strlen(prev_traceback_string);
    str->data = reinterpret_cast<const byte *>(prev_traceback_string);
    str->hash = 0; // computed when first asked for
    return ZO_OBJ_FROM_PTR(str);
}

zo_int_t shared_module_supervisor_ticks_ms(uint64_t monotonic_ms) {
    constexpr uint64_t OFFSET = 0x1FFF0000;
    constexpr uint64_t WRAP = uint64_t(1) << 29;
    // The result stays in 0..2^29 - 1. At 0 ms it is 0x1FFF0000, and 65536 ms later it wraps to 0.
    return zo_int_t((monotonic_ms + OFFSET) % WRAP);
}

// Interpreter state: the thread, the virtual machine and the memory manager of one run.
//
// The collector scans, as one root area, the words from thread.dict_locals up to (not
// including) vm.qstr_last_chunk. Anything that must survive a collection and is only
// reachable from here belongs between those two fields.
#pragma once

#include "py/gc.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objexcept.h"

#define ZO_READLINE_HIST_SIZE (8)
// sys attributes Python may replace, kept here so they live as long as the run.
enum : uint8_t {
    ZO_SYS_MUTABLE_PATH = 0, // sys.path
    ZO_NUM_SYS_MUTABLE,
};

struct zo_state_mem_t {
    zo_state_mem_area_t area; // the first area
    int gc_stack_overflow;
    size_t gc_block_stack[ZO_GC_STACK_SIZE];
    zo_state_mem_area_t *gc_area_stack[ZO_GC_STACK_SIZE];
    uint16_t gc_auto_collect_enabled;
    zo_state_mem_area_t *gc_last_free_area;
};

struct zo_state_thread_t {
    // C stack and frame stack bounds
    char *stack_top;
    size_t stack_limit;
    byte *pystack_start;
    byte *pystack_end;
    byte *pystack_cur;
    uint16_t gc_lock_depth; // bit 0: a collection runs; non-zero: heap locked

    // ---- root area starts here ----
    zo_obj_dict_t *dict_locals;
    zo_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    volatile zo_obj_t zo_pending_exception; // written from the console receive path
    zo_obj_t stop_iteration_arg;
};

struct zo_state_vm_t {
    const qstr_pool_t *last_pool;

    // Stand-ins when the heap cannot hold a new exception or traceback; the traceback keeps
    // its entries here (four frames) and never grows.
    zo_obj_exception_t zo_emergency_exception_obj;
    zo_obj_traceback_t zo_emergency_traceback_obj;
    size_t zo_emergency_traceback_data[3 * 4];
    // Raised from other contexts without allocating (py/scheduler.cpp).
    zo_obj_exception_t zo_kbd_exception;
    zo_obj_exception_t zo_reload_exception;

    zo_obj_dict_t zo_loaded_modules_dict; // sys.modules
    zo_obj_dict_t dict_main;              // __main__
    zo_obj_dict_t *zo_module_builtins_override_dict;

    zo_obj_t cur_dir; // the current directory of the virtual file system
    zo_obj_t repl_line;
    zo_obj_t readline_hist[ZO_READLINE_HIST_SIZE];

    zo_obj_t zo_sys_argv_obj; // the sys.argv list
    zo_obj_t sys_mutable[ZO_NUM_SYS_MUTABLE];

    void *vfs_mount_table; // head of the mount table
    void *vfs_cur;         // volume of relative paths (an entry, or a lookup sentinel)
    // ---- root area ends here ----
    char *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;

    uint16_t zo_optimise_value;
    bool vfs_readonly_root;
    uint8_t warnings_action; // the warnings filter (shared-bindings/warnings), reset by zo_init
};

struct zo_state_ctx_t {
    zo_state_thread_t thread;
    zo_state_vm_t vm;
    zo_state_mem_t mem;
};

extern zo_state_ctx_t zo_state_ctx;

#define ZO_STATE_VM(x) (zo_state_ctx.vm.x)
#define ZO_STATE_MEM(x) (zo_state_ctx.mem.x)
#define ZO_STATE_THREAD(x) (zo_state_ctx.thread.x)
#define ZO_STATE_MAIN_THREAD(x) (zo_state_ctx.thread.x)

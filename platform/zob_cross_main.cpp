// The cross compiler `zob-cross`: a Python source file in, the board's compiled module file (.zob) out.
//
// It runs the firmware's own lexer, parser and compiler in a VM of its own on the host, so
// the file holds exactly the bytecode the board would make from the same source, and writes
// it with the firmware's writer. Nothing is executed.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/persistentcode.h"
#include "py/runtime.h"

namespace {

// The host is not the board: the compiler gets room for large modules.
constexpr size_t HEAP_SIZE = 8 * 1024 * 1024;
constexpr size_t PYSTACK_SIZE = 64 * 1024;
// The C-stack depth the compiler's recursion may use on the host's main thread.
constexpr size_t CSTACK_LIMIT = 2 * 1024 * 1024;

constexpr int EXIT_COMPILE_ERROR = 1;
constexpr int EXIT_USAGE = 2;

void stderr_strn(void *, const char *str, size_t len) { fwrite(str, 1, len, stderr); }
const zo_print_t stderr_print = {nullptr, stderr_strn};

void usage() { fprintf(stderr, "usage: zob-cross FILE.py -o FILE.zob\n"); }

// The whole file in a malloc'd buffer; null on failure (reported).
char *read_file(const char *path, size_t *len) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        fprintf(stderr, "zob-cross: cannot open '%s': %s\n", path, strerror(errno));
        return nullptr;
    }
    size_t alloc = 4096, used = 0;
    char *buf = static_cast<char *>(malloc(alloc));
    while (buf != nullptr) {
        used += fread(buf + used, 1, alloc - used, f);
        if (used < alloc) {
            break;
        }
        alloc *= 2;
        char *bigger = static_cast<char *>(realloc(buf, alloc));
        if (bigger == nullptr) {
            free(buf);
        }
        buf = bigger;
    }
    bool failed = ferror(f) != 0 || buf == nullptr;
    fclose(f);
    if (failed) {
        fprintf(stderr, "zob-cross: cannot read '%s'\n", path);
        free(buf);
        return nullptr;
    }
    *len = used;
    return buf;
}

bool write_file(const char *path, const vstr_t *data) {
    FILE *f = fopen(path, "wb");
    if (f == nullptr) {
        fprintf(stderr, "zob-cross: cannot create '%s': %s\n", path, strerror(errno));
        return false;
    }
    bool ok = fwrite(data->buf, 1, data->len, f) == data->len;
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        fprintf(stderr, "zob-cross: cannot write '%s'\n", path);
        remove(path);
    }
    return ok;
}

// Compiles the source; returns false after printing the error.
bool compile_to(const char *source_name, const char *text, size_t len, vstr_t *out) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qstr name = qstr_from_str(source_name);
        zo_lexer_t *lex = zo_lexer_new_from_str_len(name, text, len, 0);
        zo_parse_tree_t tree = zo_parse(lex, ZO_PARSE_FILE_INPUT);
        zo_compiled_module_t cm = zo_compile_to_raw_code(&tree, name, false);
        zo_print_t print;
        vstr_init_print(out, 1024, &print);
        zo_raw_code_save(&cm, &print);
        nlr_pop();
        return true;
    }
    zo_obj_print_exception(&stderr_print, ZO_OBJ_FROM_PTR(nlr.ret_val));
    return false;
}

} // namespace

int main(int argc, char **argv) {
    const char *input = nullptr;
    const char *output = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            output = argv[++i];
        } else if (argv[i][0] == '-' || input != nullptr) {
            usage();
            return EXIT_USAGE;
        } else {
            input = argv[i];
        }
    }
    if (input == nullptr || output == nullptr) {
        usage();
        return EXIT_USAGE;
    }
    size_t len;
    char *text = read_file(input, &len);
    if (text == nullptr) {
        return EXIT_USAGE;
    }

    int stack_top;
    zo_stack_ctrl_init();
    zo_stack_set_top(&stack_top);
    zo_stack_set_limit(CSTACK_LIMIT);
    void *pystack = malloc(PYSTACK_SIZE);
    void *heap = malloc(HEAP_SIZE);
    if (pystack == nullptr || heap == nullptr) {
        fprintf(stderr, "zob-cross: out of memory\n");
        return EXIT_USAGE;
    }
    zo_pystack_init(pystack, static_cast<char *>(pystack) + PYSTACK_SIZE);
    gc_init(heap, static_cast<char *>(heap) + HEAP_SIZE);
    zo_init();

    // The name recorded for tracebacks is the file's own name, as the board imports it.
    const char *slash = strrchr(input, '/');
    const char *source_name = slash != nullptr ? slash + 1 : input;
    vstr_t out;
    bool ok = compile_to(source_name, text, len, &out) && write_file(output, &out);

    zo_deinit();
    gc_deinit();
    free(heap);
    free(pystack);
    free(text);
    return ok ? 0 : EXIT_COMPILE_ERROR;
}

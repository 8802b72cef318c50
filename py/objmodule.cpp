// Modules as objects: the module type, its attribute access, and the table of modules built into the firmware.
#include "py/builtin.h"
#include "py/runtime.h"
#include "py/zoprint.h"

// ---- The built-in module tables ----

// Every module the firmware may hold. Only those built into this image are defined; the
// others resolve to null and are skipped, so a module joins the table by being written.
extern const zo_obj_module_t zo_module_kelvane_bus_device __attribute__((weak));
extern const zo_obj_module_t zo_module_kelvane_bus_device_i2c_device __attribute__((weak));
extern const zo_obj_module_t zo_module_kelvane_bus_device_spi_device __attribute__((weak));
extern const zo_obj_module_t zo_module_aesio __attribute__((weak));
extern const zo_obj_module_t zo_module_bitmapfilter __attribute__((weak));
extern const zo_obj_module_t zo_module_bitmaptools __attribute__((weak));
extern const zo_obj_module_t zo_module_board __attribute__((weak));
extern const zo_obj_module_t zo_module_busdisplay __attribute__((weak));
extern const zo_obj_module_t zo_module_busio __attribute__((weak));
extern const zo_obj_module_t zo_module_digitalio __attribute__((weak));
extern const zo_obj_module_t zo_module_displayio __attribute__((weak));
extern const zo_obj_module_t zo_module_epaperdisplay __attribute__((weak));
extern const zo_obj_module_t zo_module_fontio __attribute__((weak));
extern const zo_obj_module_t zo_module_fourwire __attribute__((weak));
extern const zo_obj_module_t zo_module_framebufferio __attribute__((weak));
extern const zo_obj_module_t zo_module_gc __attribute__((weak));
extern const zo_obj_module_t zo_module_getpass __attribute__((weak));
extern const zo_obj_module_t zo_module_gifio __attribute__((weak));
extern const zo_obj_module_t zo_module_hashlib __attribute__((weak));
extern const zo_obj_module_t zo_module_i2cdisplaybus __attribute__((weak));
extern const zo_obj_module_t zo_module_jpegio __attribute__((weak));
extern const zo_obj_module_t zo_module_lvfontio __attribute__((weak));
extern const zo_obj_module_t zo_module_math __attribute__((weak));
extern const zo_obj_module_t zo_module_microcontroller __attribute__((weak));
extern const zo_obj_module_t zo_module_zorvan __attribute__((weak));
extern const zo_obj_module_t zo_module_msgpack __attribute__((weak));
extern const zo_obj_module_t zo_module_nvm __attribute__((weak));
extern const zo_obj_module_t zo_module_os __attribute__((weak));
extern const zo_obj_module_t zo_module_rainbowio __attribute__((weak));
extern const zo_obj_module_t zo_module_random __attribute__((weak));
extern const zo_obj_module_t zo_module_rotaryio __attribute__((weak));
extern const zo_obj_module_t zo_module_sdcardio __attribute__((weak));
extern const zo_obj_module_t zo_module_sharpdisplay __attribute__((weak));
extern const zo_obj_module_t zo_module_storage __attribute__((weak));
extern const zo_obj_module_t zo_module_struct __attribute__((weak));
extern const zo_obj_module_t zo_module_supervisor __attribute__((weak));
extern const zo_obj_module_t zo_module_sys __attribute__((weak));
extern const zo_obj_module_t zo_module_terminalio __attribute__((weak));
extern const zo_obj_module_t zo_module_tilepalettemapper __attribute__((weak));
extern const zo_obj_module_t zo_module_time __attribute__((weak));
extern const zo_obj_module_t zo_module_usb_cdc __attribute__((weak));
extern const zo_obj_module_t zo_module_vectorio __attribute__((weak));
extern const zo_obj_module_t zo_module_warnings __attribute__((weak));
extern const zo_obj_module_t zo_module_zlib __attribute__((weak));
extern const zo_obj_module_t zo_module___future__ __attribute__((weak));
// The modules declared from here to json are listed in the extensible table further down, so a
// lookup in the main table does not find them.
extern const zo_obj_module_t zo_module_array __attribute__((weak));
extern const zo_obj_module_t zo_module_collections __attribute__((weak));
extern const zo_obj_module_t zo_module_io __attribute__((weak));
extern const zo_obj_module_t zo_module_json __attribute__((weak));

// __main__ is the run's main dictionary in the interpreter state.
const zo_obj_module_t zo_module___main__ = {{&zo_type_module}, &zo_state_ctx.vm.dict_main};

// A new module needs both a declaration that can resolve to null and a row here. A submodule is
// keyed by its whole dotted name as one qstr, so looking it up takes a single step and does not go
// through its parent. A row stays in the map even when its module is not in the image; just its
// value is null then, so finding a row does not prove that the module exists.
static const zo_rom_map_elem_t builtin_module_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_kelvane_bus_device), ZO_ROM_PTR(&zo_module_kelvane_bus_device)},
    {ZO_ROM_QSTR(ZO_QSTR_kelvane_bus_device_dot_i2c_device), ZO_ROM_PTR(&zo_module_kelvane_bus_device_i2c_device)},
    {ZO_ROM_QSTR(ZO_QSTR_kelvane_bus_device_dot_spi_device), ZO_ROM_PTR(&zo_module_kelvane_bus_device_spi_device)},
    {ZO_ROM_QSTR(ZO_QSTR_aesio), ZO_ROM_PTR(&zo_module_aesio)},
    {ZO_ROM_QSTR(ZO_QSTR_bitmapfilter), ZO_ROM_PTR(&zo_module_bitmapfilter)},
    {ZO_ROM_QSTR(ZO_QSTR_bitmaptools), ZO_ROM_PTR(&zo_module_bitmaptools)},
    {ZO_ROM_QSTR(ZO_QSTR_board), ZO_ROM_PTR(&zo_module_board)},
    {ZO_ROM_QSTR(ZO_QSTR_builtins), ZO_ROM_PTR(&zo_module_builtins)},
    {ZO_ROM_QSTR(ZO_QSTR_busdisplay), ZO_ROM_PTR(&zo_module_busdisplay)},
    {ZO_ROM_QSTR(ZO_QSTR_busio), ZO_ROM_PTR(&zo_module_busio)},
    {ZO_ROM_QSTR(ZO_QSTR_digitalio), ZO_ROM_PTR(&zo_module_digitalio)},
    {ZO_ROM_QSTR(ZO_QSTR_displayio), ZO_ROM_PTR(&zo_module_displayio)},
    {ZO_ROM_QSTR(ZO_QSTR_epaperdisplay), ZO_ROM_PTR(&zo_module_epaperdisplay)},
    {ZO_ROM_QSTR(ZO_QSTR_fontio), ZO_ROM_PTR(&zo_module_fontio)},
    {ZO_ROM_QSTR(ZO_QSTR_fourwire), ZO_ROM_PTR(&zo_module_fourwire)},
    {ZO_ROM_QSTR(ZO_QSTR_framebufferio), ZO_ROM_PTR(&zo_module_framebufferio)},
    {ZO_ROM_QSTR(ZO_QSTR_gc), ZO_ROM_PTR(&zo_module_gc)},
    {ZO_ROM_QSTR(ZO_QSTR_getpass), ZO_ROM_PTR(&zo_module_getpass)},
    {ZO_ROM_QSTR(ZO_QSTR_gifio), ZO_ROM_PTR(&zo_module_gifio)},
    {ZO_ROM_QSTR(ZO_QSTR_hashlib), ZO_ROM_PTR(&zo_module_hashlib)},
    {ZO_ROM_QSTR(ZO_QSTR_i2cdisplaybus), ZO_ROM_PTR(&zo_module_i2cdisplaybus)},
    {ZO_ROM_QSTR(ZO_QSTR_jpegio), ZO_ROM_PTR(&zo_module_jpegio)},
    {ZO_ROM_QSTR(ZO_QSTR_lvfontio), ZO_ROM_PTR(&zo_module_lvfontio)},
    {ZO_ROM_QSTR(ZO_QSTR_math), ZO_ROM_PTR(&zo_module_math)},
    {ZO_ROM_QSTR(ZO_QSTR_microcontroller), ZO_ROM_PTR(&zo_module_microcontroller)},
    {ZO_ROM_QSTR(ZO_QSTR_zorvan), ZO_ROM_PTR(&zo_module_zorvan)},
    {ZO_ROM_QSTR(ZO_QSTR_msgpack), ZO_ROM_PTR(&zo_module_msgpack)},
    {ZO_ROM_QSTR(ZO_QSTR_nvm), ZO_ROM_PTR(&zo_module_nvm)},
    {ZO_ROM_QSTR(ZO_QSTR_os), ZO_ROM_PTR(&zo_module_os)},
    {ZO_ROM_QSTR(ZO_QSTR_rainbowio), ZO_ROM_PTR(&zo_module_rainbowio)},
    {ZO_ROM_QSTR(ZO_QSTR_random), ZO_ROM_PTR(&zo_module_random)},
    {ZO_ROM_QSTR(ZO_QSTR_rotaryio), ZO_ROM_PTR(&zo_module_rotaryio)},
    {ZO_ROM_QSTR(ZO_QSTR_sdcardio), ZO_ROM_PTR(&zo_module_sdcardio)},
    {ZO_ROM_QSTR(ZO_QSTR_sharpdisplay), ZO_ROM_PTR(&zo_module_sharpdisplay)},
    {ZO_ROM_QSTR(ZO_QSTR_storage), ZO_ROM_PTR(&zo_module_storage)},
    {ZO_ROM_QSTR(ZO_QSTR_struct), ZO_ROM_PTR(&zo_module_struct)},
    {ZO_ROM_QSTR(ZO_QSTR_supervisor), ZO_ROM_PTR(&zo_module_supervisor)},
    {ZO_ROM_QSTR(ZO_QSTR_sys), ZO_ROM_PTR(&zo_module_sys)},
    {ZO_ROM_QSTR(ZO_QSTR_terminalio), ZO_ROM_PTR(&zo_module_terminalio)},
    {ZO_ROM_QSTR(ZO_QSTR_tilepalettemapper), ZO_ROM_PTR(&zo_module_tilepalettemapper)},
    {ZO_ROM_QSTR(ZO_QSTR_time), ZO_ROM_PTR(&zo_module_time)},
    {ZO_ROM_QSTR(ZO_QSTR_traceback), ZO_ROM_PTR(&zo_module_traceback)},
    {ZO_ROM_QSTR(ZO_QSTR_usb_cdc), ZO_ROM_PTR(&zo_module_usb_cdc)},
    {ZO_ROM_QSTR(ZO_QSTR_vectorio), ZO_ROM_PTR(&zo_module_vectorio)},
    {ZO_ROM_QSTR(ZO_QSTR_warnings), ZO_ROM_PTR(&zo_module_warnings)},
    {ZO_ROM_QSTR(ZO_QSTR_zlib), ZO_ROM_PTR(&zo_module_zlib)},
    {ZO_ROM_QSTR(ZO_QSTR___future__), ZO_ROM_PTR(&zo_module___future__)},
    {ZO_ROM_QSTR(ZO_QSTR___main__), ZO_ROM_PTR(&zo_module___main__)},
};
ZO_DEFINE_CONST_MAP(zo_builtin_module_map, builtin_module_table);

// These names are found only when zo_module_get_builtin is called with extensible true. With
// false, a request for json gives null even if the module is in the image, so the caller can treat
// these modules differently from those of the main table.
static const zo_rom_map_elem_t builtin_extensible_module_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_array), ZO_ROM_PTR(&zo_module_array)},
    {ZO_ROM_QSTR(ZO_QSTR_collections), ZO_ROM_PTR(&zo_module_collections)},
    {ZO_ROM_QSTR(ZO_QSTR_errno), ZO_ROM_PTR(&zo_module_errno)},
    {ZO_ROM_QSTR(ZO_QSTR_io), ZO_ROM_PTR(&zo_module_io)},
    {ZO_ROM_QSTR(ZO_QSTR_json), ZO_ROM_PTR(&zo_module_json)},
};
ZO_DEFINE_CONST_MAP(zo_builtin_extensible_module_map, builtin_extensible_module_table);

// Constant modules that hand some attributes to a handler of their own.
extern void zo_module_sys_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) __attribute__((weak));
// Both columns may be null, since the module and its handler are weak symbols that link
// independently. Readers of this table must check each of them, as delegation_handler does.
static const zo_module_delegation_t module_delegations[] = {
    {&zo_module_sys, zo_module_sys_attr},
};

// ---- Helpers ----

static zo_obj_module_t *as_module(zo_obj_t o) { return ZO_OBJ_TO_PTR<zo_obj_module_t>(o); }

// Matches by address, not by name, so a different module object that happens to be called sys gets
// no handler. Rows with a null module or handler are passed over, and so a non-null result can be
// called at once.
static zo_attr_fun_t delegation_handler(zo_obj_t module) {
    for (const zo_module_delegation_t &d : module_delegations) {
        if (d.module != nullptr && d.handler != nullptr && ZO_OBJ_FROM_PTR(d.module) == module) {
            return d.handler;
        }
    }
    return nullptr;
}

// Returns the map element rather than its value, which lets callers tell a missing name (null)
// from a stored value. The lookup mode adds nothing to the map, so this also works on constant
// globals.
static zo_map_elem_t *globals_lookup(zo_obj_module_t *self, qstr q) {
    return zo_map_lookup(&self->globals->map, ZO_OBJ_NEW_QSTR(q), ZO_MAP_LOOKUP);
}

// The cast is there because zo_map_lookup takes a mutable map while the module tables are
// constant; keep to ZO_MAP_LOOKUP here, as a mode that inserts or removes would have to write to
// the table. Callers get ZO_OBJ_NULL in two cases they cannot tell apart: no row for the name, or
// a row whose module is null.
static zo_obj_t table_lookup(const zo_map_t *table, qstr name) {
    zo_map_elem_t *elem = zo_map_lookup(const_cast<zo_map_t *>(table), ZO_OBJ_NEW_QSTR(name), ZO_MAP_LOOKUP);
    return elem == nullptr ? ZO_OBJ_NULL : elem->value; // null too for a module not in this image
}

// Stores into builtins land in the override dictionary, which shadows the constant table
// for every module; deleting removes an override.
static void builtins_override_store(qstr attr, zo_obj_t value) {
    zo_obj_dict_t *over = ZO_STATE_VM(zo_module_builtins_override_dict);
    if (over == nullptr) {
        // With no override dictionary there is nothing to delete, so the KeyError is raised before
        // one is allocated.
        if (value == ZO_OBJ_NULL) {
            zo_raise_type_arg(&zo_type_KeyError, ZO_OBJ_NEW_QSTR(attr));
        }
        // Created on the first store, with room for one entry, so a program that never changes
        // builtins does not pay for it. It is put in the interpreter state because module_attr
        // reads it from there on later loads.
        over = ZO_OBJ_TO_PTR<zo_obj_dict_t>(zo_obj_new_dict(1));
        ZO_STATE_VM(zo_module_builtins_override_dict) = over;
    }
    if (value == ZO_OBJ_NULL) {
        // Only the override goes; the constant table is untouched. After storing X as len, a load
        // of len gives X, and after deleting len a load gives the built-in function again.
        zo_obj_dict_delete(ZO_OBJ_FROM_PTR(over), ZO_OBJ_NEW_QSTR(attr));
    } else {
        zo_obj_dict_store(ZO_OBJ_FROM_PTR(over), ZO_OBJ_NEW_QSTR(attr), value);
    }
}

// ---- Slots ----

static void module_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    zo_obj_module_t *self = as_module(self_in);
    zo_map_elem_t *name = globals_lookup(self, ZO_QSTR___name__);
    zo_map_elem_t *file = globals_lookup(self, ZO_QSTR___file__);
    zo_printf(print, "<module '");
    // The quotes come from the surrounding format strings, hence PRINT_STR, which adds none of its
    // own. A module foo loaded from foo.py prints as <module 'foo' from 'foo.py'>. The name can be
    // absent, as globals may lack or lose __name__, so null is handled before the value is read.
    zo_obj_print_helper(print, name != nullptr ? name->value : ZO_OBJ_NEW_QSTR(ZO_QSTR_), PRINT_STR);
    if (file != nullptr) {
        zo_printf(print, "' from '");
        zo_obj_print_helper(print, file->value, PRINT_STR);
    }
    zo_printf(print, "'>");
}

// Handles load, store and delete through dest. On entry a null dest[0] means load; otherwise
// dest[1] holds the value to store, or null to delete. A load succeeds by filling dest[0], while a
// store or delete succeeds by clearing it. Leaving dest[0] as it was tells the caller that the
// attribute was not handled, so each path that does the work must set it before returning.
static void module_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    zo_obj_module_t *self = as_module(self_in);
    if (dest[0] == ZO_OBJ_NULL) {
        zo_obj_dict_t *over = ZO_STATE_VM(zo_module_builtins_override_dict);
        if (self == &zo_module_builtins && over != nullptr) {
            // what was stored is read back first, as names are looked up
            zo_map_elem_t *elem = zo_map_lookup(&over->map, ZO_OBJ_NEW_QSTR(attr), ZO_MAP_LOOKUP);
            if (elem != nullptr) {
                dest[0] = elem->value;
                return;
            }
        }
        // For builtins this is reached only when no override has the name, which is what makes an
        // override shadow the constant entry.
        zo_map_elem_t *elem = globals_lookup(self, attr);
        if (elem != nullptr) {
            dest[0] = elem->value;
            return;
        }
        // Tested after the globals, so an entry actually named __dict__ wins. The result is the
        // module's own dictionary, not a copy: changes made through it show up in the module. For
        // builtins it does not include the overrides, which live in their own dictionary.
        if (attr == ZO_QSTR___dict__) {
            dest[0] = ZO_OBJ_FROM_PTR(self->globals);
            return;
        }
        // When attr is __getattr__ itself, the lookup above has already missed it, so searching
        // again would be pointless.
        if (attr != ZO_QSTR___getattr__) {
            zo_map_elem_t *getattr = globals_lookup(self, ZO_QSTR___getattr__);
            if (getattr != nullptr) {
                // Whatever the function returns becomes the attribute. A module that defines
                // __getattr__ therefore never gets to the delegation handler on a load.
                dest[0] = zo_call_function_1(getattr->value, ZO_OBJ_NEW_QSTR(attr));
                return;
            }
        }
        // Last resort for a load. If there is no handler, dest[0] is still null and the attribute
        // counts as missing.
        zo_attr_fun_t handler = delegation_handler(self_in);
        if (handler != nullptr) {
            handler(self_in, attr, dest);
        }
        return;
    }

    // Store (dest[1] the value) or delete (dest[1] null).
    if (!self->globals->map.is_fixed) {
        // Modules with writable globals take this path, and their attributes and global variables
        // are the same entries: a store here is seen by the module's functions at their next
        // global lookup.
        if (dest[1] == ZO_OBJ_NULL) {
            zo_obj_dict_delete(ZO_OBJ_FROM_PTR(self->globals), ZO_OBJ_NEW_QSTR(attr));
        } else {
            zo_obj_dict_store(ZO_OBJ_FROM_PTR(self->globals), ZO_OBJ_NEW_QSTR(attr), dest[1]);
        }
        // dest[0] was non-null on entry, so without this the caller would take the finished store
        // or delete as refused.
        dest[0] = ZO_OBJ_NULL;
        return;
    }
    // Reached only with fixed globals, which cannot be written; the change is kept beside them
    // instead.
    if (self == &zo_module_builtins) {
        builtins_override_store(attr, dest[1]);
        dest[0] = ZO_OBJ_NULL;
        return;
    }
    // Any other constant module accepts a store or delete only through its handler. Without one,
    // dest[0] stays non-null and the change is reported back as not done.
    zo_attr_fun_t handler = delegation_handler(self_in);
    if (handler != nullptr) {
        handler(self_in, attr, dest); // clears dest[0] when it took the value
    }
}

// Loading, storing and deleting attributes all arrive at the single attr slot, which tells them
// apart by dest.
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_module, ZO_QSTR_module, ZO_TYPE_FLAG_NONE, print, module_print, attr, module_attr);

// ---- Lookup ----

zo_obj_t zo_module_get_builtin(qstr name, bool extensible) {
    // Searches just one of the two tables, chosen by extensible, so a caller that wants either
    // kind has to ask twice. The result is null when the name is unknown or its module is not in
    // the image.
    zo_obj_t module;
    if (extensible) {
        module = table_lookup(&zo_builtin_extensible_module_map, name);
    } else {
        // usys is an alias that has no row of its own: asking for it with extensible false returns
        // the same object as sys. The alias is not applied to the extensible table. The cast gives
        // both arms of the conditional the type qstr.
        module = table_lookup(&zo_builtin_module_map, name == ZO_QSTR_usys ? static_cast<qstr>(ZO_QSTR_sys) : name);
    }
    // Must come before the __init__ lookup, which reads the module's globals and would otherwise
    // follow a null pointer.
    if (module == ZO_OBJ_NULL) {
        return ZO_OBJ_NULL;
    }
    // A module may set itself up when first imported (and is asked again on each import).
    zo_map_elem_t *init = globals_lookup(as_module(module), ZO_QSTR___init__);
    if (init != nullptr) {
        // Runs before the module is handed out, and its result is dropped. Since it runs on every
        // successful lookup, an __init__ has to tolerate being called again on a module already in
        // use.
        zo_call_function_0(init->value);
    }
    return module;
}

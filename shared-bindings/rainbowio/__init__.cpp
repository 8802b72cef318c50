// The rainbowio module: colorwheel(pos), a colour from a position on a 256-step wheel.
#include <cmath>

#include "py/runtime.h"
#include "shared-bindings/rainbowio/__init__.h"

// Steps of the wheel; a third of it (85) fades each pair of primaries into each other.
#define WHEEL_STEPS (256.0f)

// Truncates a component to an integer within a byte. The formulas keep exact positions in
// range; the clamp guards what float rounding can push just outside it.
static uint32_t wheel_component(float v) {
    if (!(v > 0.0f)) {
        return 0;
    }
    return v >= 255.0f ? 255u : static_cast<uint32_t>(v);
}

static zo_obj_t rainbowio_colorwheel(zo_obj_t pos_in) {
    float pos = zo_obj_get_float(pos_in);
    // Every position, negative ones included, is taken modulo the wheel; a NaN or an
    // infinity names no position and is read as 0. Rounding can bring a tiny negative
    // position up to exactly 256, which is 0 again.
    if (!std::isfinite(pos)) {
        pos = 0.0f;
    }
    pos = pos - WHEEL_STEPS * std::floor(pos / WHEEL_STEPS);
    if (!(pos >= 0.0f && pos < WHEEL_STEPS)) {
        pos = 0.0f;
    }
    float r, g, b;
    if (pos < 85.0f) {
        r = 255.0f - pos * 3.0f;
        g = pos * 3.0f;
        b = 0.0f;
    } else if (pos < 170.0f) {
        pos -= 85.0f;
        r = 0.0f;
        g = 255.0f - pos * 3.0f;
        b = pos * 3.0f;
    } else {
        pos -= 170.0f;
        r = pos * 3.0f;
        g = 0.0f;
        b = 255.0f - pos * 3.0f;
    }
    uint32_t rgb = (wheel_component(r) << 16) | (wheel_component(g) << 8) | wheel_component(b);
    return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(rgb));
}
static ZO_DEFINE_CONST_FUN_OBJ_1(rainbowio_colorwheel_obj, rainbowio_colorwheel);

static const zo_rom_map_elem_t rainbowio_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_rainbowio)},
    {ZO_ROM_QSTR(ZO_QSTR_colorwheel), ZO_ROM_PTR(&rainbowio_colorwheel_obj)},
};
static ZO_DEFINE_CONST_DICT(rainbowio_module_globals, rainbowio_module_globals_table);

const zo_obj_module_t zo_module_rainbowio = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&rainbowio_module_globals)};

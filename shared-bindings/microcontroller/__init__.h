// The microcontroller module: chip-level operations, the run mode for the next reset, the interrupt lock.
#pragma once

#include <cstdint>

#include "port/common-hal/microcontroller/Pin.h"
#include "port/common-hal/microcontroller/Processor.h"
#include "py/obj.h"

enum mcu_runmode_t : uint8_t {
    RUNMODE_UF2 = 0,
    RUNMODE_NORMAL = 1,
    RUNMODE_SAFE_MODE = 2,
    RUNMODE_BOOTLOADER = 3,
};

extern const zo_obj_type_t mcu_runmode_type;
extern const zo_obj_type_t mcu_reset_reason_type;
extern const zo_obj_module_t zo_module_microcontroller;

void common_hal_mcu_delay_us(uint32_t us);
// Nesting lock: the outermost disable masks interrupts, the matching enable restores them.
// An enable without a disable resets into safe mode.
void common_hal_mcu_disable_interrupts();
void common_hal_mcu_enable_interrupts();
// Depth of the interrupt lock (0 when interrupts run).
uint32_t common_hal_mcu_interrupt_nesting();
void common_hal_mcu_on_next_reset(mcu_runmode_t run_mode);
[[noreturn]] void common_hal_mcu_reset();

// For a negative driver error: logs its name and raises OSError with the positive number.
// 0 returns.
void raise_zephyr_error(int err);

// The processor object and its values: clock, reset reason, temperature, identifier, supply voltage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

enum mcu_reset_reason_t : uint8_t {
    RESET_REASON_POWER_ON = 0,
    RESET_REASON_BROWNOUT = 1,
    RESET_REASON_SOFTWARE = 2,
    RESET_REASON_DEEP_SLEEP_ALARM = 3,
    RESET_REASON_RESET_PIN = 4,
    RESET_REASON_WATCHDOG = 5,
    RESET_REASON_UNKNOWN = 6,
    RESET_REASON_RESCUE_DEBUG = 7,
};

struct mcu_processor_obj_t {
    zo_obj_base_t base;
};

// The unique identifier's length in bytes.
inline constexpr size_t COMMON_HAL_MCU_PROCESSOR_UID_LENGTH = 8;

extern const zo_obj_type_t mcu_processor_type;
extern const mcu_processor_obj_t common_hal_mcu_processor_obj;

uint32_t common_hal_mcu_processor_get_frequency();
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason();
zo_float_t common_hal_mcu_processor_get_temperature();
// Fills 8 bytes; bytes the hardware could not give are zero.
void common_hal_mcu_processor_get_uid(uint8_t *raw_id);
zo_float_t common_hal_mcu_processor_get_voltage();

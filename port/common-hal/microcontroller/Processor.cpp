// The processor's values on this port: the kernel clock rate, no reset cause, fixed readings, the hardware identifier.
#include "port/common-hal/microcontroller/Processor.h"

#include <cstring>

#include "platform/gpio.h"
#include "platform/log.h"

const mcu_processor_obj_t common_hal_mcu_processor_obj = {{&mcu_processor_type}};

// The rate the kernel clock counts at is the one the port reports.
static constexpr uint32_t PROCESSOR_FREQUENCY = 32768;
// No sensor is read on this port.
static constexpr zo_float_t PROCESSOR_TEMPERATURE = 0.0f;
static constexpr zo_float_t PROCESSOR_VOLTAGE = 3.3f;

uint32_t common_hal_mcu_processor_get_frequency() { return PROCESSOR_FREQUENCY; }

mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason() { return RESET_REASON_UNKNOWN; }

zo_float_t common_hal_mcu_processor_get_temperature() { return PROCESSOR_TEMPERATURE; }

zo_float_t common_hal_mcu_processor_get_voltage() { return PROCESSOR_VOLTAGE; }

void common_hal_mcu_processor_get_uid(uint8_t *raw_id) {
    memset(raw_id, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    int got = hwinfo_get_device_id(raw_id, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    if (got < 0) {
        printk("UID retrieval failed: %d\n", got);
        got = 0;
    }
    if (static_cast<size_t>(got) < COMMON_HAL_MCU_PROCESSOR_UID_LENGTH) {
        printk("UID shorter %d than defined length %d\n", got, int(COMMON_HAL_MCU_PROCESSOR_UID_LENGTH));
        memset(raw_id + got, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH - size_t(got));
    }
}

// microcontroller.Processor: the read-only properties of the single processor object.
#include "port/common-hal/microcontroller/Processor.h"

#include <cmath>

#include "py/objarray.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/__init__.h"

// None stands in for a reading that is not a number.
static zo_obj_t float_or_none(zo_float_t value) { return std::isnan(value) ? zo_const_none : zo_obj_new_float(value); }

// Each access asks the port again and nothing is cached here, so two reads of temperature or
// voltage may differ.
static zo_obj_t processor_value(qstr attr) {
    switch (attr) {
    case ZO_QSTR_frequency:
        return zo_obj_new_int_from_uint(common_hal_mcu_processor_get_frequency());
    case ZO_QSTR_reset_reason:
        // The raw reason is turned into the member object of ResetReason, so scripts compare it
        // with the enumeration instead of a number.
        return ts_enum_find(&mcu_reset_reason_type, common_hal_mcu_processor_get_reset_reason());
    case ZO_QSTR_temperature:
        return float_or_none(common_hal_mcu_processor_get_temperature());
    case ZO_QSTR_voltage:
        return float_or_none(common_hal_mcu_processor_get_voltage());
    case ZO_QSTR_uid: {
        uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
        common_hal_mcu_processor_get_uid(raw_id);
        // sizeof gives the full identifier length only because raw_id is an array here; with a
        // pointer it would give the pointer's size.
        return zo_obj_new_bytearray(sizeof(raw_id), raw_id);
    }
    default:
        // Null leaves dest[0] empty in processor_attr, which tells the runtime that there is no
        // such attribute.
        return ZO_OBJ_NULL;
    }
}

static void processor_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    (void)self_in;
    // On a load dest[0] arrives null; a store or delete arrives with it set. Returning without
    // clearing it reports the operation as not handled.
    if (dest[0] != ZO_OBJ_NULL) {
        return; // the properties are read-only
    }
    dest[0] = processor_value(attr);
}

ZO_DEFINE_CONST_OBJ_TYPE(mcu_processor_type, ZO_QSTR_Processor, ZO_TYPE_FLAG_NONE, attr, processor_attr);

// usb_cdc.Serial: a USB serial port as a byte stream with pyserial-style properties.
#pragma once

#include "port/common-hal/usb_cdc/Serial.h"
#include "py/obj.h"

extern const zo_obj_type_t usb_cdc_serial_type;

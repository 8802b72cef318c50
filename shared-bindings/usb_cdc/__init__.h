// The usb_cdc module: the choice of USB serial ports and the serial objects behind them.
#pragma once

#include "py/obj.h"

extern const zo_obj_module_t zo_module_usb_cdc;

// Replace the module's `console` or `data` entry with a serial object or None (the USB
// set-up's calls). The objects must live for the whole power-up.
void usb_cdc_set_console(zo_obj_t serial);
void usb_cdc_set_data(zo_obj_t serial);

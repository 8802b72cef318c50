// The serial-port choice of the usb_cdc module: console on, data off unless boot.py says otherwise.

#include "port/common-hal/usb_cdc/__init__.h"

static bool usb_cdc_console_is_enabled = true;
static bool usb_cdc_data_is_enabled = false;

void usb_cdc_set_defaults() {
    usb_cdc_console_is_enabled = true;
    usb_cdc_data_is_enabled = false;
}

bool usb_cdc_console_enabled() { return usb_cdc_console_is_enabled; }

bool usb_cdc_data_enabled() { return usb_cdc_data_is_enabled; }

bool common_hal_usb_cdc_enable(bool console, bool data) {
    usb_cdc_console_is_enabled = console;
    usb_cdc_data_is_enabled = data;
    return true;
}

bool common_hal_usb_cdc_disable() { return common_hal_usb_cdc_enable(false, false); }

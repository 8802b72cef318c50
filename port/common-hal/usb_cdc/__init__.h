// The serial-port choice: which USB serial ports the next USB set-up presents.
//
// Kept across runs and reset to the defaults (console on, data off) before every start-up
// script; read once, by the USB set-up that follows it.
#pragma once

void usb_cdc_set_defaults();
bool usb_cdc_console_enabled();
bool usb_cdc_data_enabled();
// Store the choices; always succeed on this port.
bool common_hal_usb_cdc_enable(bool console, bool data);
bool common_hal_usb_cdc_disable();

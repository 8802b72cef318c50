// The board's composite USB device: serial-port defaults before boot.py, the set-up after it, the console's serial.
//
// The device is one full-speed configuration with up to three functions, in this order: the
// console serial port ("cdc_acm_0"), the data serial port ("cdc_acm_1", only when boot.py
// enabled it) and the drive ("msc_0"). The set-up runs once a power-up; each step prints
// its diagnostic line on the platform log, and a failed step leaves the device unstarted
// while the firmware goes on without it. The serial objects and their receive buffers live
// for the whole power-up.
#pragma once

#include <cstdint>

#include "platform/usb_device.h"
#include "port/common-hal/usb_cdc/Serial.h"

// Build settings of the board's USB identity.
inline constexpr uint16_t USB_VENDOR_ID = 0x1209;
inline constexpr uint16_t USB_PRODUCT_ID = 0x7E55;
inline constexpr uint16_t USB_DEVICE_RELEASE = 0x0100;
inline constexpr const char USB_MANUFACTURER[] = "Vellox";
inline constexpr const char USB_PRODUCT[] = "Vellox nRF52840";
// Each serial port's receive queue, from the port heap.
inline constexpr uint16_t USB_CDC_RX_BUFFER_SIZE = 128;

// Builds and starts the device (after boot.py, once a power-up).
void usb_init();
// The serial-port choices back to their defaults (before boot.py).
void usb_set_defaults();
// Nothing to do on this port.
void usb_setup_with_vm();
// Always false on this port.
bool usb_connected();
void usb_disconnect();

// The console's serial object when the console port is enabled and was set up, else null.
usb_cdc_serial_obj_t *usb_cdc_serial_get_console();

// The device as built, for tests and tools.
const usbd_context *usb_device();

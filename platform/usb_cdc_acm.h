// The USB serial ports of the USB stand-in: two CDC ACM devices driven like UARTs, over the host's serial lines.
//
// "cdc_acm_0" (the console port) rides on the console line and "cdc_acm_1" (the data port)
// on the data port's pseudo-terminal (platform/console.h). Received bytes wait in the line's
// receive queue, which is the device's FIFO: the receive callback runs on the line's reader
// thread whenever bytes arrive, and on the caller's thread when receive interrupts are
// enabled with bytes already waiting. A callback that leaves bytes in the FIFO holds the
// sender back until it is called again, as a USB host is held back by a full endpoint.
#pragma once

#include "platform/uart.h"

extern const uart_device_t platform_cdc_acm_0;
extern const uart_device_t platform_cdc_acm_1;

// The device of that devicetree name, or null.
const uart_device_t *platform_cdc_acm_device(const char *name);

// Brings the port's line up, as the host computer opening the function does: the data
// port's pseudo-terminal is opened and published (the console's line exists from the
// start). False when the line cannot be had.
[[nodiscard]] bool platform_cdc_acm_start(const uart_device_t *dev);

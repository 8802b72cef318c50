// The UART object and its port layer over the UART driver: polled output, interrupt-driven input into a queue.
//
// The receive callback runs in interrupt context and moves bytes from the driver's FIFO into
// a queue of one-byte messages over a buffer the owner supplies. The interrupt character
// never enters the queue: it empties it and requests a keyboard interrupt instead. When the
// queue is full the callback stops taking bytes (rx_paused) and turns receive interrupts
// off, so the rest waits in the driver and the sender is held back; the next read that
// takes a byte turns them on again. Reads wait up to `timeout` for each byte, as the main
// thread's low-power wait, which a received byte, a keyboard interrupt or a reload ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel.h"
#include "platform/uart.h"
#include "py/obj.h"

struct busio_uart_obj_t {
    zo_obj_base_t base;
    const uart_device_t *uart_device;
    platform_msgq_t msgq;
    platform_ticks_t timeout; // kernel ticks; PLATFORM_FOREVER waits for ever
    platform_ticks_t write_timeout;
    bool rx_paused; // the queue filled up; shared with the receive callback
};

// Binds self to the device: registers the receive callback (logging when the driver has no
// interrupt support), makes the queue of buffer_size one-byte entries over buffer, both
// timeouts for ever, and enables receive interrupts. The type pointer is the caller's.
void common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const uart_device_t *dev,
                                                 uint16_t buffer_size, uint8_t *buffer);
// Does nothing: the objects live for the whole power-up.
void common_hal_busio_uart_deinit(busio_uart_obj_t *self);
// The device is not ready.
bool common_hal_busio_uart_deinited(busio_uart_obj_t *self);

// Takes up to len bytes, waiting up to the timeout for each and stopping at the first that
// does not come (or when an exception becomes pending). The count; *errcode is always 0.
size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len, int *errcode);
// Sends every byte; returns len (*errcode 0).
size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len, int *errcode);
uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self);
// Empties the queue (a paused receiver stays paused until a read).
void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self);

// Seconds; a negative value (or NaN) is the wait-for-ever timeout, which reads back as -1.0.
zo_float_t common_hal_busio_uart_get_timeout(busio_uart_obj_t *self);
void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, zo_float_t seconds);
zo_float_t common_hal_busio_uart_get_write_timeout(busio_uart_obj_t *self);
void common_hal_busio_uart_set_write_timeout(busio_uart_obj_t *self, zo_float_t seconds);

// Kernel ticks for seconds (taken to the nearest microsecond), rounded up; PLATFORM_FOREVER for a
// negative value or NaN. Very long waits are capped (at more than 68 years).
platform_ticks_t busio_uart_timeout_from_seconds(zo_float_t seconds);
zo_float_t busio_uart_timeout_to_seconds(platform_ticks_t ticks);

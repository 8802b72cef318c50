// The UART driver calls as the board's drivers offer them: polled output and interrupt-driven input.
//
// A UART device is a name and a table of driver operations. Received bytes wait in the
// driver's FIFO; while receive interrupts are enabled, the driver calls the registered
// callback (in interrupt context: on the host, the thread that received the bytes, or the
// caller of uart_irq_rx_enable when bytes are already waiting), which takes them with
// uart_fifo_read. Bytes the callback leaves in the FIFO stay there, and the sender is held
// back, until the next call. Error codes are negative board errno numbers.
#pragma once

#include <cstddef>
#include <cstdint>

struct uart_device_t;

typedef void (*uart_irq_callback_user_data_t)(const uart_device_t *dev, void *user_data);

struct uart_driver_api_t {
    void (*poll_out)(const uart_device_t *dev, unsigned char c);
    int (*fifo_read)(const uart_device_t *dev, uint8_t *buf, int size);
    int (*irq_callback_set)(const uart_device_t *dev, uart_irq_callback_user_data_t cb, void *user_data);
    void (*irq_rx_enable)(const uart_device_t *dev);
    void (*irq_rx_disable)(const uart_device_t *dev);
    int (*irq_update)(const uart_device_t *dev);
    int (*irq_rx_ready)(const uart_device_t *dev);
    bool (*is_ready)(const uart_device_t *dev);
};

struct uart_device_t {
    const char *name;  // the devicetree name ("cdc_acm_0")
    const char *label; // what a host computer shows for it
    const uart_driver_api_t *api;
};

// Sends one byte. On the host it never blocks: with nobody listening the byte is dropped.
inline void uart_poll_out(const uart_device_t *dev, unsigned char c) { dev->api->poll_out(dev, c); }
// Takes up to size bytes from the receive FIFO; the count taken.
inline int uart_fifo_read(const uart_device_t *dev, uint8_t *buf, int size) {
    return dev->api->fifo_read(dev, buf, size);
}
// 0, or a negative error (-ENOTSUP when the driver has no interrupt support).
inline int uart_irq_callback_user_data_set(const uart_device_t *dev, uart_irq_callback_user_data_t cb,
                                           void *user_data) {
    return dev->api->irq_callback_set(dev, cb, user_data);
}
inline void uart_irq_rx_enable(const uart_device_t *dev) { dev->api->irq_rx_enable(dev); }
inline void uart_irq_rx_disable(const uart_device_t *dev) { dev->api->irq_rx_disable(dev); }
// Latches the interrupt state for the _ready queries of one callback; 1 when done.
inline int uart_irq_update(const uart_device_t *dev) { return dev->api->irq_update(dev); }
// 1 while the receive FIFO holds a byte.
inline int uart_irq_rx_ready(const uart_device_t *dev) { return dev->api->irq_rx_ready(dev); }
inline bool device_is_ready(const uart_device_t *dev) { return dev != nullptr && dev->api->is_ready(dev); }

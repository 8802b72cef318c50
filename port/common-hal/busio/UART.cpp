// The UART port layer: the receive callback and its queue, reads that wait per byte, polled writes, the timeouts.

#include "port/common-hal/busio/UART.h"

#include "platform/log.h"
#include "port/supervisor/port.h"
#include "py/runtime.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"

// Longest wait a timeout holds, in seconds (2^31: over 68 years), so that the conversion to
// ticks below stays within 64 bits.
static constexpr double UART_MAX_TIMEOUT_S = 2147483648.0;
// Kernel ticks per microsecond as a reduced fraction: 32768 / 1000000.
static constexpr uint64_t TICKS_PER_US_NUM = 512;
static constexpr uint64_t TICKS_PER_US_DEN = 15625;
static_assert(PLATFORM_CLOCK_HZ * TICKS_PER_US_DEN == 1000000 * TICKS_PER_US_NUM);
// Kernel ticks per raw tick of the port's idle deadline.
static constexpr platform_ticks_t KERNEL_TICKS_PER_RAW_TICK = PLATFORM_CLOCK_HZ / PORT_RAW_TICKS_PER_SECOND;

// ---- Helpers ----

static bool rx_paused(busio_uart_obj_t *self) { return __atomic_load_n(&self->rx_paused, __ATOMIC_ACQUIRE); }

static bool queue_full(busio_uart_obj_t *self) {
    return platform_msgq_num_used(&self->msgq) >= self->msgq.max_items;
}

// Interrupt context: moves bytes from the driver's FIFO into the queue while it has room.
static void serial_cb(const uart_device_t *dev, void *user_data) {
    busio_uart_obj_t *self = static_cast<busio_uart_obj_t *>(user_data);
    if (!uart_irq_update(dev) || !uart_irq_rx_ready(dev)) {
        return;
    }
    bool queued = false;
    for (;;) {
        if (queue_full(self)) {
            // Left in the driver, the rest holds the sender back until a read makes room.
            __atomic_store_n(&self->rx_paused, true, __ATOMIC_RELEASE);
            uart_irq_rx_disable(dev);
            break;
        }
        uint8_t c;
        if (uart_fifo_read(dev, &c, 1) != 1) {
            break;
        }
        int interrupt_char = __atomic_load_n(&zo_interrupt_char, __ATOMIC_RELAXED);
        if (interrupt_char >= 0 && c == interrupt_char) {
            platform_msgq_purge(&self->msgq); // what was typed ahead goes with it
            zo_sched_keyboard_interrupt();
            continue;
        }
        (void)platform_msgq_put(&self->msgq, &c, 0); // room was checked, and only this callback puts
        queued = true;
    }
    if (queued) {
        port_wake_main_task(); // a main thread waiting for input looks again
    }
}

// Lets the receive callback take bytes again once the queue has room.
static void resume_rx(busio_uart_obj_t *self) {
    if (rx_paused(self)) {
        __atomic_store_n(&self->rx_paused, false, __ATOMIC_RELEASE);
        uart_irq_rx_enable(self->uart_device); // raises the callback for what waits in the driver
    }
}

static bool take_byte(busio_uart_obj_t *self, uint8_t *c) {
    if (!platform_msgq_get(&self->msgq, c, 0)) {
        return false;
    }
    resume_rx(self);
    return true;
}

// One byte within the timeout. The wait is the main thread's idle, so that a keyboard
// interrupt or a reload ends it (the exception stays pending for the interpreter to raise)
// and background work goes on meanwhile.
static bool wait_for_byte(busio_uart_obj_t *self, uint8_t *c) {
    if (take_byte(self, c)) {
        return true;
    }
    if (self->timeout == 0) {
        return false;
    }
    platform_ticks_t deadline = platform_deadline_after(self->timeout);
    for (;;) {
        if (zo_hal_is_interrupted()) {
            return false;
        }
        platform_ticks_t now = platform_clock_ticks();
        if (now >= deadline) {
            return false;
        }
        if (deadline != PLATFORM_FOREVER) {
            platform_ticks_t raw = (deadline - now + KERNEL_TICKS_PER_RAW_TICK - 1) / KERNEL_TICKS_PER_RAW_TICK;
            port_interrupt_after_ticks(raw < UINT32_MAX ? uint32_t(raw) : UINT32_MAX);
        }
        port_idle_until_interrupt();
        if (take_byte(self, c)) {
            return true;
        }
        background_callback_run_all();
    }
}

// ---- Timeouts ----

platform_ticks_t busio_uart_timeout_from_seconds(zo_float_t seconds) {
    if (!(seconds >= 0)) { // also NaN
        return PLATFORM_FOREVER;
    }
    double s = seconds < UART_MAX_TIMEOUT_S ? double(seconds) : UART_MAX_TIMEOUT_S;
    uint64_t us = uint64_t(s * 1e6 + 0.5); // the nearest microsecond: 1e-6 in single precision is just below it
    return (us * TICKS_PER_US_NUM + TICKS_PER_US_DEN - 1) / TICKS_PER_US_DEN;
}

zo_float_t busio_uart_timeout_to_seconds(platform_ticks_t ticks) {
    if (ticks == PLATFORM_FOREVER) {
        return -1.0f;
    }
    return zo_float_t(double(ticks) / PLATFORM_CLOCK_HZ);
}

// ---- Construction ----

void common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const uart_device_t *dev,
                                                 uint16_t buffer_size, uint8_t *buffer) {
    self->uart_device = dev;
    platform_msgq_init(&self->msgq, buffer, 1, buffer_size);
    self->timeout = PLATFORM_FOREVER;
    self->write_timeout = PLATFORM_FOREVER;
    self->rx_paused = false;
    int err = uart_irq_callback_user_data_set(dev, serial_cb, self);
    if (err != 0) {
        printk("Failed to set UART IRQ callback: %d\n", err);
    }
    uart_irq_rx_enable(dev);
}

void common_hal_busio_uart_deinit(busio_uart_obj_t *) {}

bool common_hal_busio_uart_deinited(busio_uart_obj_t *self) { return !device_is_ready(self->uart_device); }

// ---- Transfers ----

size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len, int *errcode) {
    *errcode = 0;
    size_t n = 0;
    while (n < len && wait_for_byte(self, &data[n])) {
        n++;
    }
    return n;
}

size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len, int *errcode) {
    *errcode = 0;
    for (size_t i = 0; i < len; i++) {
        uart_poll_out(self->uart_device, data[i]);
    }
    return len;
}

uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self) {
    return uint32_t(platform_msgq_num_used(&self->msgq));
}

void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self) {
    platform_msgq_purge(&self->msgq);
    // Left paused, an empty queue would never see another byte: no read could take one.
    resume_rx(self);
}

zo_float_t common_hal_busio_uart_get_timeout(busio_uart_obj_t *self) {
    return busio_uart_timeout_to_seconds(self->timeout);
}

void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, zo_float_t seconds) {
    self->timeout = busio_uart_timeout_from_seconds(seconds);
}

zo_float_t common_hal_busio_uart_get_write_timeout(busio_uart_obj_t *self) {
    return busio_uart_timeout_to_seconds(self->write_timeout);
}

void common_hal_busio_uart_set_write_timeout(busio_uart_obj_t *self, zo_float_t seconds) {
    self->write_timeout = busio_uart_timeout_from_seconds(seconds);
}

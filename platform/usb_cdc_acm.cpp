// The two CDC ACM devices of the USB stand-in: the UART driver operations over the console and data lines.

#include "platform/usb_cdc_acm.h"

#include <atomic>
#include <cstring>
#include <pthread.h>

#include "platform/console.h"

namespace {

// The driver's state of one port. irq_lock serialises the receive callback, as one
// interrupt line would; it is recursive so that a callback may call back into the driver.
struct cdc_acm_state_t {
    platform_line_t line;
    pthread_mutex_t irq_lock;
    std::atomic<uart_irq_callback_user_data_t> callback;
    std::atomic<void *> user_data;
    std::atomic<bool> rx_enabled;
};

cdc_acm_state_t port_states[2] = {
    {PLATFORM_LINE_CONSOLE, PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, {nullptr}, {nullptr}, {false}},
    {PLATFORM_LINE_DATA, PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, {nullptr}, {nullptr}, {false}},
};

cdc_acm_state_t *state_of(const uart_device_t *dev) {
    return &port_states[dev == &platform_cdc_acm_1 ? 1 : 0];
}

// The receive interrupt: raised while enabled and bytes wait.
void raise_rx(const uart_device_t *dev) {
    cdc_acm_state_t *s = state_of(dev);
    pthread_mutex_lock(&s->irq_lock);
    uart_irq_callback_user_data_t cb = s->callback.load();
    if (cb != nullptr && s->rx_enabled.load() && platform_line_rx_available(s->line) > 0) {
        cb(dev, s->user_data.load());
    }
    pthread_mutex_unlock(&s->irq_lock);
}

void line_rx_notify(void *arg) { raise_rx(static_cast<const uart_device_t *>(arg)); }

void acm_poll_out(const uart_device_t *dev, unsigned char c) { (void)platform_line_write(state_of(dev)->line, &c, 1); }

int acm_fifo_read(const uart_device_t *dev, uint8_t *buf, int size) {
    return size > 0 ? int(platform_line_read(state_of(dev)->line, buf, size_t(size))) : 0;
}

int acm_irq_callback_set(const uart_device_t *dev, uart_irq_callback_user_data_t cb, void *user_data) {
    cdc_acm_state_t *s = state_of(dev);
    pthread_mutex_lock(&s->irq_lock);
    s->user_data.store(user_data);
    s->callback.store(cb);
    pthread_mutex_unlock(&s->irq_lock);
    platform_line_set_rx_notify(s->line, line_rx_notify, const_cast<uart_device_t *>(dev));
    return 0;
}

void acm_irq_rx_enable(const uart_device_t *dev) {
    state_of(dev)->rx_enabled.store(true);
    raise_rx(dev); // bytes already waiting raise the interrupt at once
}

void acm_irq_rx_disable(const uart_device_t *dev) { state_of(dev)->rx_enabled.store(false); }

int acm_irq_update(const uart_device_t *) { return 1; }

int acm_irq_rx_ready(const uart_device_t *dev) { return platform_line_rx_available(state_of(dev)->line) > 0 ? 1 : 0; }

bool acm_is_ready(const uart_device_t *) { return true; }

constexpr uart_driver_api_t cdc_acm_api = {
    acm_poll_out,       acm_fifo_read,  acm_irq_callback_set, acm_irq_rx_enable,
    acm_irq_rx_disable, acm_irq_update, acm_irq_rx_ready,     acm_is_ready,
};

} // namespace

const uart_device_t platform_cdc_acm_0 = {"cdc_acm_0", "Tessra Console", &cdc_acm_api};
const uart_device_t platform_cdc_acm_1 = {"cdc_acm_1", "Tessra Data", &cdc_acm_api};

const uart_device_t *platform_cdc_acm_device(const char *name) {
    for (const uart_device_t *dev : {&platform_cdc_acm_0, &platform_cdc_acm_1}) {
        if (name != nullptr && strcmp(dev->name, name) == 0) {
            return dev;
        }
    }
    return nullptr;
}

bool platform_cdc_acm_start(const uart_device_t *dev) {
    if (dev == &platform_cdc_acm_1) {
        return platform_data_port_start();
    }
    return dev == &platform_cdc_acm_0;
}

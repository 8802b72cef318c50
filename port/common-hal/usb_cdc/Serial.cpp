// The USB serial object's port layer: each operation is the UART's on the same record.

#include "port/common-hal/usb_cdc/Serial.h"

#include "shared-bindings/usb_cdc/Serial.h"

// Passes reads, writes, timeouts and input-buffer calls straight to the busio UART functions. No
// cast or copy is needed, because the serial object type is a typedef of the UART record.
// Construction has to come first, as it prepares the record the forwarded calls work on.
void common_hal_usb_cdc_serial_construct_from_device(usb_cdc_serial_obj_t *self, const uart_device_t *device,
                                                     uint16_t buffer_size, uint8_t *buffer) {
    common_hal_busio_uart_construct_from_device(self, device, buffer_size, buffer);
    // Set after the UART construction, so the object ends up as usb_cdc.Serial whatever type that
    // call leaves behind.
    self->base.type = &usb_cdc_serial_type;
}

size_t common_hal_usb_cdc_serial_read(usb_cdc_serial_obj_t *self, uint8_t *data, size_t len, int *errcode) {
    return common_hal_busio_uart_read(self, data, len, errcode);
}

size_t common_hal_usb_cdc_serial_write(usb_cdc_serial_obj_t *self, const uint8_t *data, size_t len, int *errcode) {
    return common_hal_busio_uart_write(self, data, len, errcode);
}

uint32_t common_hal_usb_cdc_serial_get_in_waiting(usb_cdc_serial_obj_t *self) {
    return common_hal_busio_uart_rx_characters_available(self);
}

// The record is not consulted, so the answer is 0 in every state.
uint32_t common_hal_usb_cdc_serial_get_out_waiting(usb_cdc_serial_obj_t *) { return 0; }

void common_hal_usb_cdc_serial_reset_input_buffer(usb_cdc_serial_obj_t *self) {
    common_hal_busio_uart_clear_rx_buffer(self);
}

// With no output ever reported as waiting, there is nothing to discard.
void common_hal_usb_cdc_serial_reset_output_buffer(usb_cdc_serial_obj_t *) {}

zo_float_t common_hal_usb_cdc_serial_get_timeout(usb_cdc_serial_obj_t *self) {
    return common_hal_busio_uart_get_timeout(self);
}

void common_hal_usb_cdc_serial_set_timeout(usb_cdc_serial_obj_t *self, zo_float_t timeout) {
    // Passed on without conversion or a range check here, so a negative value reaches the UART as
    // given.
    common_hal_busio_uart_set_timeout(self, timeout);
}

zo_float_t common_hal_usb_cdc_serial_get_write_timeout(usb_cdc_serial_obj_t *self) {
    return common_hal_busio_uart_get_write_timeout(self);
}

void common_hal_usb_cdc_serial_set_write_timeout(usb_cdc_serial_obj_t *self, zo_float_t write_timeout) {
    common_hal_busio_uart_set_write_timeout(self, write_timeout);
}

bool common_hal_usb_cdc_serial_get_connected(usb_cdc_serial_obj_t *self) {
    // Derived solely from the UART's deinited state; no host or line state is examined here.
    return !common_hal_busio_uart_deinited(self);
}

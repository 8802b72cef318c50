// The USB serial object: the UART record bound to a CDC ACM device, with the type usb_cdc.Serial.
#pragma once

#include "port/common-hal/busio/UART.h"

// Exactly the UART record; only its type pointer differs.
typedef busio_uart_obj_t usb_cdc_serial_obj_t;

// The UART construction on the device, then the type pointer := usb_cdc.Serial.
void common_hal_usb_cdc_serial_construct_from_device(usb_cdc_serial_obj_t *self, const uart_device_t *device,
                                                     uint16_t buffer_size, uint8_t *buffer);

// Each the UART operation of the same name on the record.
size_t common_hal_usb_cdc_serial_read(usb_cdc_serial_obj_t *self, uint8_t *data, size_t len, int *errcode);
size_t common_hal_usb_cdc_serial_write(usb_cdc_serial_obj_t *self, const uint8_t *data, size_t len, int *errcode);
uint32_t common_hal_usb_cdc_serial_get_in_waiting(usb_cdc_serial_obj_t *self);
// Writes complete before they return.
uint32_t common_hal_usb_cdc_serial_get_out_waiting(usb_cdc_serial_obj_t *self);
void common_hal_usb_cdc_serial_reset_input_buffer(usb_cdc_serial_obj_t *self);
void common_hal_usb_cdc_serial_reset_output_buffer(usb_cdc_serial_obj_t *self);
// Seconds, negative for the wait-for-ever timeout.
zo_float_t common_hal_usb_cdc_serial_get_timeout(usb_cdc_serial_obj_t *self);
void common_hal_usb_cdc_serial_set_timeout(usb_cdc_serial_obj_t *self, zo_float_t timeout);
zo_float_t common_hal_usb_cdc_serial_get_write_timeout(usb_cdc_serial_obj_t *self);
void common_hal_usb_cdc_serial_set_write_timeout(usb_cdc_serial_obj_t *self, zo_float_t write_timeout);
bool common_hal_usb_cdc_serial_get_connected(usb_cdc_serial_obj_t *self);

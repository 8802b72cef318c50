// usb_cdc.Serial: the stream functions over the port layer, the generic stream methods and the properties.

#include "shared-bindings/usb_cdc/Serial.h"

#include "py/map.h"
#include "py/objexcept.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"

// Poll flags of the stream's poll request.
static constexpr uintptr_t SERIAL_POLL_RD = 0x0001;
// The two flags are separate bits, so a request can hold both: 0x0001 and 0x0004 together are
// 0x0005.
static constexpr uintptr_t SERIAL_POLL_WR = 0x0004;

// A plain cast without a type check, so callers must pass a Serial object. The functions here are
// reached through that type's own tables.
static usb_cdc_serial_obj_t *serial_of(zo_obj_t self_in) { return ZO_OBJ_TO_PTR<usb_cdc_serial_obj_t>(self_in); }

// ---- Stream functions ----

static zo_uint_t serial_read(zo_obj_t self_in, void *buf, zo_uint_t size, int *errcode) {
    *errcode = 0;
    // A read of nothing returns at once with no error and doesn't reach the port layer, so it
    // can't wait for a timeout.
    if (size == 0) {
        return 0;
    }
    return common_hal_usb_cdc_serial_read(serial_of(self_in), static_cast<uint8_t *>(buf), size, errcode);
}

// Unlike the read, this passes a size of zero on as well. The count and the error code both come
// from the port layer.
static zo_uint_t serial_write(zo_obj_t self_in, const void *buf, zo_uint_t size, int *errcode) {
    return common_hal_usb_cdc_serial_write(serial_of(self_in), static_cast<const uint8_t *>(buf), size, errcode);
}

static zo_uint_t serial_ioctl(zo_obj_t self_in, zo_uint_t request, uintptr_t arg, int *errcode) {
    switch (request) {
    case ZO_STREAM_FLUSH:
        return 0; // writes complete before they return
    case ZO_STREAM_POLL: {
        zo_uint_t ready = 0;
        // Input is counted only if the caller asked about reading. The answer holds only requested
        // bits: a request for 0x0005 gives 0x0004 with no input waiting and 0x0005 with at least
        // one byte.
        if ((arg & SERIAL_POLL_RD) && common_hal_usb_cdc_serial_get_in_waiting(serial_of(self_in)) > 0) {
            ready |= SERIAL_POLL_RD;
        }
        // Writing is reported as ready whenever it is asked for, without a look at the output
        // side. A ready answer therefore says nothing about how long the write will take.
        if (arg & SERIAL_POLL_WR) {
            ready |= SERIAL_POLL_WR;
        }
        return ready;
    }
    default:
        *errcode = ZO_EINVAL;
        // The error value tells the stream layer to read errcode, which is why the code is set
        // before returning. A new request needs its own case, or it ends here as EINVAL.
        return ZO_STREAM_ERROR;
    }
}

// ---- Methods and properties ----

static zo_obj_t serial_reset_input_buffer(zo_obj_t self_in) {
    // Only the input side is reset; the output side has its own method, so a caller that wants
    // both empty must call both.
    common_hal_usb_cdc_serial_reset_input_buffer(serial_of(self_in));
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_1(serial_reset_input_buffer_obj, serial_reset_input_buffer);

static zo_obj_t serial_reset_output_buffer(zo_obj_t self_in) {
    common_hal_usb_cdc_serial_reset_output_buffer(serial_of(self_in));
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_1(serial_reset_output_buffer_obj, serial_reset_output_buffer);

static zo_obj_t serial_get_in_waiting(zo_obj_t self_in) {
    return zo_obj_new_int_from_uint(common_hal_usb_cdc_serial_get_in_waiting(serial_of(self_in)));
}
static ZO_DEFINE_CONST_FUN_OBJ_1(serial_get_in_waiting_obj, serial_get_in_waiting);
// Without a setter the count is read-only. It is the same count that the poll request compares
// with zero.
static ZO_DEFINE_CONST_PROPERTY_GETTER(serial_in_waiting_obj, &serial_get_in_waiting_obj);

static zo_obj_t serial_get_out_waiting(zo_obj_t self_in) {
    return zo_obj_new_int_from_uint(common_hal_usb_cdc_serial_get_out_waiting(serial_of(self_in)));
}
static ZO_DEFINE_CONST_FUN_OBJ_1(serial_get_out_waiting_obj, serial_get_out_waiting);
static ZO_DEFINE_CONST_PROPERTY_GETTER(serial_out_waiting_obj, &serial_get_out_waiting_obj);

// A timeout as Python sees it: None for the wait-for-ever timeout (any negative value).
static zo_obj_t timeout_to_obj(zo_float_t seconds) { return seconds < 0 ? zo_const_none : zo_obj_new_float(seconds); }
// The reverse of timeout_to_obj: None becomes -1 and reads back as None. A negative number such as
// -3 also reads back as None, while 0 stays 0.0 and does not mean waiting for ever. A value that
// is not a number raises here, before the port layer is called.
static zo_float_t timeout_from_obj(zo_obj_t value) { return value == zo_const_none ? -1.0f : zo_obj_get_float(value); }

static zo_obj_t serial_get_timeout(zo_obj_t self_in) {
    return timeout_to_obj(common_hal_usb_cdc_serial_get_timeout(serial_of(self_in)));
}
static ZO_DEFINE_CONST_FUN_OBJ_1(serial_get_timeout_obj, serial_get_timeout);

static zo_obj_t serial_set_timeout(zo_obj_t self_in, zo_obj_t value) {
    // The conversion is complete before the port layer is called, so a bad value leaves the old
    // timeout in force.
    common_hal_usb_cdc_serial_set_timeout(serial_of(self_in), timeout_from_obj(value));
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_2(serial_set_timeout_obj, serial_set_timeout);
static ZO_DEFINE_CONST_PROPERTY_GETSET(serial_timeout_obj, &serial_get_timeout_obj, &serial_set_timeout_obj);

// The write timeout is stored apart from the read timeout but uses the same pair of conversions,
// so None means the same for both.
static zo_obj_t serial_get_write_timeout(zo_obj_t self_in) {
    return timeout_to_obj(common_hal_usb_cdc_serial_get_write_timeout(serial_of(self_in)));
}
static ZO_DEFINE_CONST_FUN_OBJ_1(serial_get_write_timeout_obj, serial_get_write_timeout);

static zo_obj_t serial_set_write_timeout(zo_obj_t self_in, zo_obj_t value) {
    common_hal_usb_cdc_serial_set_write_timeout(serial_of(self_in), timeout_from_obj(value));
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_2(serial_set_write_timeout_obj, serial_set_write_timeout);
static ZO_DEFINE_CONST_PROPERTY_GETSET(serial_write_timeout_obj, &serial_get_write_timeout_obj,
                                       &serial_set_write_timeout_obj);

static zo_obj_t serial_get_connected(zo_obj_t self_in) {
    return zo_obj_new_bool(common_hal_usb_cdc_serial_get_connected(serial_of(self_in)));
}
static ZO_DEFINE_CONST_FUN_OBJ_1(serial_get_connected_obj, serial_get_connected);
static ZO_DEFINE_CONST_PROPERTY_GETTER(serial_connected_obj, &serial_get_connected_obj);

// The zo_stream entries are generic and know nothing of this class: they reach the port through
// the protocol table below, read and write by its functions and flush by its ioctl. The unbuffered
// readline takes single bytes, so input after the newline stays with the port for the next read.
static const zo_rom_map_elem_t serial_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_flush), ZO_ROM_PTR(&zo_stream_flush_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_read), ZO_ROM_PTR(&zo_stream_read_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_readinto), ZO_ROM_PTR(&zo_stream_readinto_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_readline), ZO_ROM_PTR(&zo_stream_unbuffered_readline_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_readlines), ZO_ROM_PTR(&zo_stream_unbuffered_readlines_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_write), ZO_ROM_PTR(&zo_stream_write_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_in_waiting), ZO_ROM_PTR(&serial_in_waiting_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_out_waiting), ZO_ROM_PTR(&serial_out_waiting_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_reset_input_buffer), ZO_ROM_PTR(&serial_reset_input_buffer_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_reset_output_buffer), ZO_ROM_PTR(&serial_reset_output_buffer_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_timeout), ZO_ROM_PTR(&serial_timeout_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_write_timeout), ZO_ROM_PTR(&serial_write_timeout_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_connected), ZO_ROM_PTR(&serial_connected_obj)},
};
static ZO_DEFINE_CONST_DICT(serial_locals_dict, serial_locals_table);

// The initialisers are positional, so the three functions must stay in the order read, write,
// ioctl. The type below refers to this table as its protocol, which is how the generic methods
// find them.
static const zo_stream_p_t serial_stream_p = {ZO_QSTR_stream, serial_read, serial_write, serial_ioctl, 0, 1, 1, 1};

// Special accessors: the properties in the locals table.
ZO_DEFINE_CONST_OBJ_TYPE(usb_cdc_serial_type, ZO_QSTR_Serial, ZO_TYPE_FLAG_ITER_STREAM | ZO_TYPE_FLAG_SPECIAL_ACCESSORS,
                         iter, zo_stream_unbuffered_iter, protocol, &serial_stream_p, locals_dict, &serial_locals_dict);

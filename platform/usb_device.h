// The USB device stack stand-in: the calls that build and start the board's composite USB device.
//
// The firmware describes its device (identity, string descriptors, one configuration, the
// functions in registration order) and enables it. On the host there is no bus: the stand-in
// checks and records what was built, for tests and the log, and enabling brings up the
// registered functions' host side (the serial ports' lines; the drive is served by the
// mass-storage stand-in, platform/usb_msc.h). The controller cannot detect bus power here.
// Results are 0 or a negative board errno number.
#pragma once

#include <cstddef>
#include <cstdint>

enum usbd_speed_t : uint8_t {
    USBD_SPEED_FS = 1, // full speed, the only one this board has
};

enum usbd_desc_kind_t : uint8_t {
    USBD_DESC_LANGUAGE,
    USBD_DESC_MANUFACTURER,
    USBD_DESC_PRODUCT,
};

// A string descriptor (the language descriptor holds a language id instead of text).
struct usbd_desc_node {
    usbd_desc_kind_t kind;
    uint16_t language_id;
    const char *text;
};

struct usbd_config_node {
    const char *name; // the configuration's string
    uint8_t attributes;
    uint8_t max_power; // in units of 2 mA
};

enum usbd_msg_type_t : uint8_t {
    USBD_MSG_VBUS_READY,
    USBD_MSG_VBUS_REMOVED,
};

struct usbd_msg {
    usbd_msg_type_t type;
    int status;
};

// Room for the functions of one configuration: two serial ports and the drive, and a spare.
inline constexpr size_t USBD_MAX_CLASSES = 4;
inline constexpr size_t USBD_MAX_DESCRIPTORS = 4;

struct usbd_context;
typedef void (*usbd_msg_cb_t)(usbd_context *ctx, const usbd_msg *msg);

// One USB device: its identity, set by the firmware, and the stack's state, zero at first.
struct usbd_context {
    const char *name;
    uint16_t vendor_id;
    uint16_t product_id;
    uint16_t device_release;
    uint8_t ep0_size;
    // stack-owned
    const usbd_desc_node *descriptors[USBD_MAX_DESCRIPTORS] = {};
    size_t descriptor_count = 0;
    const usbd_config_node *configuration = nullptr;
    const char *classes[USBD_MAX_CLASSES] = {}; // registration order
    size_t class_count = 0;
    uint8_t code_class = 0, code_subclass = 0, code_protocol = 0;
    bool self_powered = false;
    usbd_msg_cb_t msg_cb = nullptr;
    bool initialized = false;
    bool enabled = false;
};

int usbd_add_descriptor(usbd_context *ctx, const usbd_desc_node *desc);
// Configuration numbers start at 1; this board has one configuration.
int usbd_add_configuration(usbd_context *ctx, usbd_speed_t speed, const usbd_config_node *cfg);
// Adds the function instance of that name ("cdc_acm_0", "cdc_acm_1", "msc_0") to the
// configuration: -ENOENT for an unknown instance, -EALREADY for one already registered.
int usbd_register_class(usbd_context *ctx, const char *name, usbd_speed_t speed, uint8_t cfg);
int usbd_device_set_code_triple(usbd_context *ctx, usbd_speed_t speed, uint8_t base_class, uint8_t subclass,
                                uint8_t protocol);
int usbd_self_powered(usbd_context *ctx, bool self_powered);
int usbd_msg_register_cb(usbd_context *ctx, usbd_msg_cb_t cb);
int usbd_init(usbd_context *ctx);
bool usbd_can_detect_vbus(usbd_context *ctx);
// Brings up the registered functions' host side (after usbd_init).
int usbd_enable(usbd_context *ctx);
int usbd_disable(usbd_context *ctx);

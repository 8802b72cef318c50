// The USB device stack stand-in: checks and records the device the firmware builds, and brings its functions up.

#include "platform/usb_device.h"

#include <cstring>

#include "platform/gpio.h"
#include "platform/log.h"
#include "platform/usb_cdc_acm.h"

namespace {

// Builds up a usbd_context step by step and then starts the serial ports named in it. The
// configuration has to be added before any class, and usbd_init needs it too. Once usbd_init
// succeeds, descriptors, configuration and classes are frozen, and usbd_enable becomes possible.
// All state lives in the caller's context, which takes no lock here, and refusals leave it
// unchanged.
constexpr int PLATFORM_EALREADY = 114;
constexpr int PLATFORM_ENOENT = 2;
constexpr int PLATFORM_ENOMEM = 12;
constexpr int PLATFORM_EPERM = 1;

// The function instances this board's stack is built with.
constexpr const char *KNOWN_CLASSES[] = {"cdc_acm_0", "cdc_acm_1", "msc_0"};

// Returns the table's own string, not the caller's, so a context can keep the pointer after the
// caller's buffer is gone. A null name matches nothing.
const char *known_class(const char *name) {
    for (const char *known : KNOWN_CLASSES) {
        if (name != nullptr && strcmp(known, name) == 0) {
            return known;
        }
    }
    return nullptr;
}

bool registered(const usbd_context *ctx, const char *name) {
    for (size_t i = 0; i < ctx->class_count; i++) {
        if (strcmp(ctx->classes[i], name) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

int usbd_add_descriptor(usbd_context *ctx, const usbd_desc_node *desc) {
    if (ctx == nullptr || desc == nullptr || ctx->initialized) {
        return -PLATFORM_EINVAL;
    }
    for (size_t i = 0; i < ctx->descriptor_count; i++) {
        // Duplicates are found by address: two nodes with equal contents both get in.
        if (ctx->descriptors[i] == desc) {
            return -PLATFORM_EALREADY;
        }
    }
    if (ctx->descriptor_count == USBD_MAX_DESCRIPTORS) {
        return -PLATFORM_ENOMEM;
    }
    // Only the pointer is kept, so the node must outlive the context's use of it.
    ctx->descriptors[ctx->descriptor_count++] = desc;
    return 0;
}

int usbd_add_configuration(usbd_context *ctx, usbd_speed_t speed, const usbd_config_node *cfg) {
    if (ctx == nullptr || cfg == nullptr || speed != USBD_SPEED_FS || ctx->initialized) {
        return -PLATFORM_EINVAL;
    }
    if (ctx->configuration != nullptr) {
        return -PLATFORM_EALREADY;
    }
    ctx->configuration = cfg;
    return 0;
}

int usbd_register_class(usbd_context *ctx, const char *name, usbd_speed_t speed, uint8_t cfg) {
    // A class needs the configuration to be there already, and cfg can only be 1 because a context
    // holds a single one.
    if (ctx == nullptr || speed != USBD_SPEED_FS || cfg != 1 || ctx->configuration == nullptr || ctx->initialized) {
        return -PLATFORM_EINVAL;
    }
    const char *known = known_class(name);
    if (known == nullptr) {
        return -PLATFORM_ENOENT;
    }
    if (registered(ctx, known)) {
        return -PLATFORM_EALREADY;
    }
    if (ctx->class_count == USBD_MAX_CLASSES) {
        return -PLATFORM_ENOMEM;
    }
    ctx->classes[ctx->class_count++] = known;
    return 0;
}

int usbd_device_set_code_triple(usbd_context *ctx, usbd_speed_t speed, uint8_t base_class, uint8_t subclass,
                                uint8_t protocol) {
    if (ctx == nullptr || speed != USBD_SPEED_FS) {
        return -PLATFORM_EINVAL;
    }
    ctx->code_class = base_class;
    ctx->code_subclass = subclass;
    ctx->code_protocol = protocol;
    return 0;
}

int usbd_self_powered(usbd_context *ctx, bool self_powered) {
    if (ctx == nullptr) {
        return -PLATFORM_EINVAL;
    }
    ctx->self_powered = self_powered;
    return 0;
}

int usbd_msg_register_cb(usbd_context *ctx, usbd_msg_cb_t cb) {
    if (ctx == nullptr) {
        return -PLATFORM_EINVAL;
    }
    ctx->msg_cb = cb;
    return 0;
}

int usbd_init(usbd_context *ctx) {
    // Classes are not required here: a device with a configuration and no functions initializes.
    if (ctx == nullptr || ctx->configuration == nullptr) {
        return -PLATFORM_EINVAL;
    }
    if (ctx->initialized) {
        return -PLATFORM_EALREADY;
    }
    ctx->initialized = true;
    return 0;
}

bool usbd_can_detect_vbus(usbd_context *) { return false; }

int usbd_enable(usbd_context *ctx) {
    if (ctx == nullptr || !ctx->initialized) {
        return -PLATFORM_EPERM;
    }
    if (ctx->enabled) {
        return -PLATFORM_EALREADY;
    }
    int result = 0;
    for (size_t i = 0; i < ctx->class_count; i++) {
        const uart_device_t *port = platform_cdc_acm_device(ctx->classes[i]);
        // A class that is no serial port, such as msc_0, yields null and is passed over without an
        // error.
        if (port != nullptr && !platform_cdc_acm_start(port)) {
            printk("usb: %s (%s) could not be brought up\n", port->name, port->label);
            // The loop goes on, so one failing port does not keep the next from starting.
            result = -PLATFORM_EIO;
        }
    }
    // Set even when a port failed: the caller gets -PLATFORM_EIO once, and a repeated call gets
    // -PLATFORM_EALREADY until usbd_disable.
    ctx->enabled = true;
    return result;
}

int usbd_disable(usbd_context *ctx) {
    if (ctx == nullptr) {
        return -PLATFORM_EINVAL;
    }
    // Ports are not stopped here and initialized stays set, so usbd_enable can follow without
    // another usbd_init and starts each port again.
    ctx->enabled = false;
    return 0;
}

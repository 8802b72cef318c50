// The USB device set-up: descriptors, the serial objects, the disk, the configuration and its functions, enabling.

#include "supervisor/shared/usb/usb.h"

#include "platform/log.h"
#include "platform/usb_cdc_acm.h"
#include "port/common-hal/usb_cdc/__init__.h"
#include "port/supervisor/port.h"
#include "shared-bindings/usb_cdc/__init__.h"
#include "supervisor/shared/usb/usb_disk.h"

namespace {

// Composite device with interface association descriptors.
constexpr uint8_t USB_CLASS_MISC = 0xEF;
constexpr uint8_t USB_SUBCLASS_COMMON = 0x02;
constexpr uint8_t USB_PROTOCOL_IAD = 0x01;
constexpr uint16_t USB_LANGUAGE_EN_US = 0x0409;
constexpr uint8_t USB_EP0_SIZE = 64;
constexpr uint8_t USB_CONFIG_ATTR_BUS_POWERED = 0x80;
constexpr uint8_t USB_CONFIG_MAX_POWER = 100; // 200 mA
constexpr uint8_t USB_CONFIGURATION_NUMBER = 1;

// The identity is the board's; the rest is the stack's, zero until the set-up.
usbd_context device = {"tessra_usbd", USB_VENDOR_ID, USB_PRODUCT_ID, USB_DEVICE_RELEASE, USB_EP0_SIZE};

const usbd_desc_node language_desc = {USBD_DESC_LANGUAGE, USB_LANGUAGE_EN_US, nullptr};
const usbd_desc_node manufacturer_desc = {USBD_DESC_MANUFACTURER, USB_LANGUAGE_EN_US, USB_MANUFACTURER};
const usbd_desc_node product_desc = {USBD_DESC_PRODUCT, USB_LANGUAGE_EN_US, USB_PRODUCT};
const usbd_config_node fs_configuration = {"FS Configuration", USB_CONFIG_ATTR_BUS_POWERED, USB_CONFIG_MAX_POWER};

usb_cdc_serial_obj_t console_serial;
usb_cdc_serial_obj_t data_serial;
bool console_ready;

// Constructs the serial object of a port and registers it (None when the port is off or its
// buffer cannot be had). True when the object exists.
bool set_up_serial(bool enabled, usb_cdc_serial_obj_t *self, const uart_device_t *dev, void (*set)(zo_obj_t)) {
    uint8_t *buffer = enabled ? static_cast<uint8_t *>(port_malloc(USB_CDC_RX_BUFFER_SIZE, true)) : nullptr;
    if (buffer == nullptr) {
        set(zo_const_none);
        return false;
    }
    common_hal_usb_cdc_serial_construct_from_device(self, dev, USB_CDC_RX_BUFFER_SIZE, buffer);
    set(ZO_OBJ_FROM_PTR(self));
    return true;
}

void enable_device(usbd_context *ctx) {
    if (usbd_enable(ctx) != 0) {
        printk("Failed to enable device support\n");
        return;
    }
    printk("usbd enabled\n");
}

// Bus power comes and goes (only where the controller can tell).
void msg_cb(usbd_context *ctx, const usbd_msg *msg) {
    if (msg->type == USBD_MSG_VBUS_READY && usbd_enable(ctx) != 0) {
        printk("Failed to enable device support\n");
    }
    if (msg->type == USBD_MSG_VBUS_REMOVED && usbd_disable(ctx) != 0) {
        printk("Failed to disable device support\n");
    }
}

} // namespace

void usb_init() {
    printk("Initializing USB\n");
    printk("Adding language descriptor\n");
    if (int err = usbd_add_descriptor(&device, &language_desc); err != 0) {
        printk("Failed to initialize language descriptor (%d)\n", err);
        return;
    }
    if (int err = usbd_add_descriptor(&device, &manufacturer_desc); err != 0) {
        printk("Failed to initialize manufacturer descriptor (%d)\n", err);
        return;
    }
    if (int err = usbd_add_descriptor(&device, &product_desc); err != 0) {
        printk("Failed to initialize product descriptor (%d)\n", err);
        return;
    }

    bool console = usb_cdc_console_enabled();
    bool data = usb_cdc_data_enabled();
    console_ready = set_up_serial(console, &console_serial, &platform_cdc_acm_0, usb_cdc_set_console);
    (void)set_up_serial(data, &data_serial, &platform_cdc_acm_1, usb_cdc_set_data);

    if (!usb_disk_register()) {
        return; // the disk layer printed why
    }

    printk("Adding Full-Speed configuration\n");
    if (usbd_add_configuration(&device, USBD_SPEED_FS, &fs_configuration) != 0) {
        printk("Failed to add Full-Speed configuration\n");
        return;
    }
    const char *ports[] = {console ? "cdc_acm_0" : nullptr, data ? "cdc_acm_1" : nullptr};
    for (const char *port : ports) {
        if (port == nullptr) {
            continue;
        }
        printk("Registering Full-Speed cdc_acm class\n");
        if (usbd_register_class(&device, port, USBD_SPEED_FS, USB_CONFIGURATION_NUMBER) != 0) {
            printk("Failed to add register classes\n");
            return;
        }
    }
    if (int err = usbd_register_class(&device, "msc_0", USBD_SPEED_FS, USB_CONFIGURATION_NUMBER); err != 0) {
        printk("Failed to add register MSC class %d\n", err);
        return;
    }

    (void)usbd_device_set_code_triple(&device, USBD_SPEED_FS, USB_CLASS_MISC, USB_SUBCLASS_COMMON, USB_PROTOCOL_IAD);
    printk("Setting self powered\n");
    (void)usbd_self_powered(&device, false);

    printk("Registering callback\n");
    if (usbd_msg_register_cb(&device, msg_cb) != 0) {
        printk("Failed to register message callback\n");
    }
    printk("usbd_init\n");
    if (usbd_init(&device) != 0) {
        printk("Failed to initialize device support\n");
        return;
    }
    printk("USB initialized\n");
    if (usbd_can_detect_vbus(&device)) {
        return; // the message callback enables the device when bus power arrives
    }
    enable_device(&device);
}

void usb_set_defaults() { usb_cdc_set_defaults(); }

void usb_setup_with_vm() {}

bool usb_connected() { return false; }

void usb_disconnect() {}

usb_cdc_serial_obj_t *usb_cdc_serial_get_console() {
    return console_ready ? &console_serial : nullptr; // what the set-up presented, not a later choice
}

const usbd_context *usb_device() { return &device; }

// The GPIO stand-in's line model, the digital I/O port layer over it, the status LED pin and the device identifier.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/gpio.h"
#include "port/common-hal/digitalio/DigitalInOut.h"
#include "port/common-hal/microcontroller/Processor.h"
#include "supervisor/shared/status_led.h"

namespace {

class Pins : public ::testing::Test {
  protected:
    void SetUp() override { platform_gpio_reset(); }
    void TearDown() override { platform_gpio_reset(); }
};

TEST_F(Pins, LineLevelFollowsDriveModeOutsideDriveAndPull) {
    digitalio_digitalinout_obj_t io{};
    ASSERT_EQ(common_hal_digitalio_digitalinout_construct(&io, &pin_P0_05), DIGITALINOUT_OK);
    const device *port = &platform_gpio_port0;
    EXPECT_EQ(platform_gpio_level(port, 5), PLATFORM_GPIO_FLOAT);
    EXPECT_FALSE(common_hal_digitalio_digitalinout_get_value(&io)); // floating reads low
    (void)common_hal_digitalio_digitalinout_switch_to_input(&io, PULL_UP);
    EXPECT_TRUE(common_hal_digitalio_digitalinout_get_value(&io));
    platform_gpio_drive(port, 5, 0);
    EXPECT_FALSE(common_hal_digitalio_digitalinout_get_value(&io));
    platform_gpio_drive(port, 5, PLATFORM_GPIO_FLOAT);

    // An open-drain output lets go for 1 and pulls low for 0; the reported value is the
    // last one written even while the line is held low from outside.
    (void)common_hal_digitalio_digitalinout_switch_to_output(&io, true, DRIVE_MODE_OPEN_DRAIN);
    EXPECT_EQ(platform_gpio_level(port, 5), PLATFORM_GPIO_FLOAT);
    platform_gpio_drive(port, 5, 0);
    EXPECT_TRUE(common_hal_digitalio_digitalinout_get_value(&io));
    common_hal_digitalio_digitalinout_set_value(&io, false);
    EXPECT_EQ(platform_gpio_level(port, 5), 0);
    (void)common_hal_digitalio_digitalinout_switch_to_output(&io, true, DRIVE_MODE_PUSH_PULL);
    EXPECT_EQ(platform_gpio_level(port, 5), 1);

    // Deinitialising keeps the pin's configuration and level.
    common_hal_digitalio_digitalinout_deinit(&io);
    EXPECT_TRUE(common_hal_digitalio_digitalinout_deinited(&io));
    EXPECT_EQ(platform_gpio_level(port, 5), 1);
}

TEST_F(Pins, DriverFaultsBecomeResults) {
    digitalio_digitalinout_obj_t io{};
    platform_gpio_set_ready(&platform_gpio_port1, false);
    EXPECT_EQ(common_hal_digitalio_digitalinout_construct(&io, &pin_P1_02), DIGITALINOUT_PIN_BUSY);
    platform_gpio_set_ready(&platform_gpio_port1, true);
    ASSERT_EQ(common_hal_digitalio_digitalinout_construct(&io, &pin_P1_02), DIGITALINOUT_OK);
    platform_gpio_inject_error(&platform_gpio_port1, 2, PLATFORM_EIO);
    EXPECT_EQ(common_hal_digitalio_digitalinout_set_pull(&io, PULL_UP), DIGITALINOUT_INVALID_PULL);
    EXPECT_EQ(common_hal_digitalio_digitalinout_get_pull(&io), PULL_NONE); // not stored on failure
    EXPECT_EQ(common_hal_digitalio_digitalinout_set_drive_mode(&io, DRIVE_MODE_OPEN_DRAIN), DIGITALINOUT_PIN_BUSY);
    EXPECT_FALSE(common_hal_digitalio_digitalinout_get_value(&io)); // a read error counts as low
    EXPECT_EQ(gpio_pin_configure(&platform_gpio_port1, 16, GPIO_INPUT), -PLATFORM_EINVAL); // past the 16 pins
}

TEST_F(Pins, StatusLedDrivesItsPinAndThePinKeepsTheLightsHistory) {
    status_led_set(0x003000);
    EXPECT_EQ(platform_gpio_level(&platform_gpio_port1, 9), 1);
    status_led_set(0x000100); // another colour: the light does not change
    status_led_set(0);
    EXPECT_EQ(platform_gpio_level(&platform_gpio_port1, 9), 0); // put out before release
    platform_led_change_t h[PLATFORM_STATUS_LED_HISTORY];
    ASSERT_EQ(platform_status_led_history(h, PLATFORM_STATUS_LED_HISTORY), 2u);
    EXPECT_TRUE(h[0].lit);
    EXPECT_FALSE(h[1].lit);
    // Driven from outside, the line lights the LED as well; the ring keeps the newest.
    platform_gpio_reset();
    for (size_t i = 0; i < PLATFORM_STATUS_LED_HISTORY + 3; i++) {
        platform_gpio_drive(&platform_gpio_port1, 9, int(i % 2 == 0));
    }
    ASSERT_EQ(platform_status_led_history(h, PLATFORM_STATUS_LED_HISTORY), PLATFORM_STATUS_LED_HISTORY);
    EXPECT_FALSE(h[0].lit);
    EXPECT_TRUE(h[PLATFORM_STATUS_LED_HISTORY - 1].lit);
    EXPECT_TRUE(platform_status_led_lit());
    platform_status_led_history_clear();
    EXPECT_EQ(platform_status_led_history(h, PLATFORM_STATUS_LED_HISTORY), 0u);
}

TEST_F(Pins, UidIsStableAndZeroFilledWhenShort) {
    uint8_t a[8];
    uint8_t b[8];
    common_hal_mcu_processor_get_uid(a);
    common_hal_mcu_processor_get_uid(b);
    EXPECT_EQ(memcmp(a, b, 8), 0);
    platform_hwinfo_inject(0, 3);
    common_hal_mcu_processor_get_uid(b);
    EXPECT_EQ(memcmp(a, b, 3), 0);
    EXPECT_EQ(b[3] | b[4] | b[5] | b[6] | b[7], 0);
    platform_hwinfo_inject(PLATFORM_EIO, 0);
    common_hal_mcu_processor_get_uid(b);
    EXPECT_EQ(b[0] | b[7], 0);
}

} // namespace

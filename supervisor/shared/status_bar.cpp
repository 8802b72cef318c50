// Status bar: the title sequence, its mute rules per destination and the deferred update.
//
// Updates may be asked for from any context but are only written from the main thread, by a
// background callback, so a title sequence never lands in the middle of other output.

#include "supervisor/shared/status_bar.h"

#include "py/zoconfig.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"

// Operating-system command "set window title" and its string terminator; the display terminal
// reads the same sequence into its status line.
static constexpr char TITLE_START[] = "\x1b]0;";
static constexpr char TITLE_END[] = "\x1b\\";
// U+1F40D in UTF-8: the mark that starts every status text.
static constexpr char STATUS_MARK[] = "\xf0\x9f\x90\x8d";

// The binding's type (the supervisor module); absent until that module is linked.
extern const zo_obj_type_t supervisor_status_bar_type __attribute__((weak));

supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj = {{&supervisor_status_bar_type}, true, true,
                                                                       false};

static bool _suspended;
static volatile bool _forced_dirty;
static background_callback_t status_bar_background_cb;

static void status_bar_background(void *data) {
    (void)data;
    if (_suspended || !_forced_dirty) {
        return;
    }
    supervisor_status_bar_update();
}

// ---- Functions other files call ----

void supervisor_status_bar_init() {
    status_bar_background_cb = {status_bar_background, nullptr, nullptr, nullptr};
    shared_module_supervisor_status_bar_obj.console = true;
    shared_module_supervisor_status_bar_obj.display = true;
    shared_module_supervisor_status_bar_obj.updated = false;
    _suspended = false;
    _forced_dirty = false;
}

void supervisor_status_bar_update() {
    if (_suspended) {
        supervisor_status_bar_request_update(true);
        return;
    }
    supervisor_status_bar_obj_t *self = &shared_module_supervisor_status_bar_obj;
    _forced_dirty = false;
    self->updated = true;
    // A mute the caller had set stays: the status bar only ever adds muting.
    bool console_was = serial_console_write_disable(true);
    bool display_was = serial_display_write_disable(true);
    (void)serial_console_write_disable(console_was || !self->console || !serial_connected());
    (void)serial_display_write_disable(display_was || !self->display);
    (void)serial_write(TITLE_START);
    (void)serial_write(STATUS_MARK);
    if (supervisor_execution_status != nullptr) {
        supervisor_execution_status();
    }
    (void)serial_write(" | ");
    (void)serial_write(ZO_FIRMWARE_VERSION);
    (void)serial_write(TITLE_END);
    (void)serial_console_write_disable(console_was);
    (void)serial_display_write_disable(display_was);
}

void supervisor_status_bar_request_update(bool force_dirty) {
    if (force_dirty) {
        _forced_dirty = true;
    }
    background_callback_add(&status_bar_background_cb, status_bar_background, nullptr);
}

void supervisor_status_bar_suspend() { _suspended = true; }

void supervisor_status_bar_resume() {
    _suspended = false;
    background_callback_add(&status_bar_background_cb, status_bar_background, nullptr);
}

void supervisor_status_bar_clear() {
    if (_suspended) {
        return;
    }
    (void)serial_write(TITLE_START);
    (void)serial_write(TITLE_END);
}

bool shared_module_supervisor_status_bar_get_console(supervisor_status_bar_obj_t *self) { return self->console; }

void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool enabled) {
    if (self->console == enabled) {
        return;
    }
    if (self->updated) {
        // the empty title on the console only
        bool display_was = serial_display_write_disable(true);
        (void)serial_write(TITLE_START);
        (void)serial_write(TITLE_END);
        (void)serial_display_write_disable(display_was);
    }
    self->console = enabled;
    supervisor_status_bar_update();
}

bool shared_module_supervisor_status_bar_get_display(supervisor_status_bar_obj_t *self) { return self->display; }

void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool enabled) {
    if (self->display == enabled) {
        return;
    }
    if (self->updated && supervisor_terminal_clear_status_bar != nullptr) {
        supervisor_terminal_clear_status_bar();
    }
    self->display = enabled;
    supervisor_status_bar_update();
}

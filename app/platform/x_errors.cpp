/*
 * Replaces Xlib's fatal default X error handler with one that logs the error text, the request
 * codes and the resource, then lets the program go on.
 */
#include "platform/x_errors.hpp"

#include <X11/Xlib.h>

#include "sf/base/log.hpp"

namespace sf::app::platform {
namespace {

auto log() {
    static auto logger = base::logger("sailingFireflies::ui::runner");
    return logger;
}

int on_x_error(Display* display, XErrorEvent* error) {
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    log()->warn("X error: {} (request {}.{}, resource 0x{:x})", text, static_cast<int>(error->request_code),
                static_cast<int>(error->minor_code), error->resourceid);
    // Xlib ignores the return value.
    return 0;
}

}  // namespace

void install_x_error_handler() { XSetErrorHandler(on_x_error); }

}  // namespace sf::app::platform

// GTK on X11 for the views, and the X focus of the window they live in.
#include <X11/Xlib.h>

#include <clocale>

#include "sf/webengine/webkit_view.hpp"
#include "webkit_glib.hpp"

namespace sf::webengine {

std::expected<void, std::string> init_gtk() {
    static bool tried = false;
    static bool ok = false;
    if (!tried) {
        tried = true;
        gdk_set_allowed_backends("x11");
        ok = gtk_init_check(nullptr, nullptr);
        // gtk_init applies the user's locale; numbers we read and write stay in "C".
        std::setlocale(LC_NUMERIC, "C");
    }
    if (!ok) return std::unexpected("GTK could not open the display");
    if (!detail::gdk_xdisplay()) return std::unexpected("GTK does not run on X11");
    return {};
}

void focus_native_window(NativeWindow window) {
    if (window.xid == 0) return;
    detail::with_x_errors_trapped([&](Display* display) {
        XSetInputFocus(display, window.xid, RevertToParent, CurrentTime);
        XFlush(display);
    });
}

}  // namespace sf::webengine

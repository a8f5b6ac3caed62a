#pragma once
// Ownership helpers for the GLib objects the web-view layer holds. Private to the library.

#include <gdk/gdkx.h>
#include <glib-object.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace sf::webengine::detail {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// Takes a GError and gives its message (or `fallback` without one), freeing the error.
inline std::string take_error(GError* error, const char* fallback = "unknown error") {
    if (!error) return fallback;
    std::string message = error->message ? error->message : fallback;
    g_error_free(error);
    return message;
}

// The X display GDK talks to, or null when GDK is not on X11.
inline Display* gdk_xdisplay() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return gdk_x11_display_get_xdisplay(display);
}

// Runs `fn` with X errors trapped; gives the X error code (0: none). The host window may
// be gone (its owner destroyed it first), and GLFW may have replaced GDK's handler with
// Xlib's fatal default: a stray BadWindow must not end the process.
template <typename Fn>
int with_x_errors_trapped(Fn&& fn) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return -1;
    gdk_x11_display_error_trap_push(display);
    fn(gdk_x11_display_get_xdisplay(display));
    return gdk_x11_display_error_trap_pop(display);
}

}  // namespace sf::webengine::detail

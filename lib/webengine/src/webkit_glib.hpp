#pragma once
// What the web-view layer's sources share: the reference functions of WebKit's boxed
// types for glib::Ref (sf/base/glib.hpp), and GDK's X connection with its error traps.
// Private to the library.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "sf/base/glib.hpp"

namespace sf::base::glib {

template <>
struct RefTraits<WebKitUserScript> {
    static WebKitUserScript* ref(WebKitUserScript* p) noexcept { return webkit_user_script_ref(p); }
    static void unref(WebKitUserScript* p) noexcept { webkit_user_script_unref(p); }
};

template <>
struct RefTraits<WebKitUserContentFilter> {
    static WebKitUserContentFilter* ref(WebKitUserContentFilter* p) noexcept { return webkit_user_content_filter_ref(p); }
    static void unref(WebKitUserContentFilter* p) noexcept { webkit_user_content_filter_unref(p); }
};

template <>
struct RefTraits<WebKitUserStyleSheet> {
    static WebKitUserStyleSheet* ref(WebKitUserStyleSheet* p) noexcept { return webkit_user_style_sheet_ref(p); }
    static void unref(WebKitUserStyleSheet* p) noexcept { webkit_user_style_sheet_unref(p); }
};

template <>
struct RefTraits<WebKitFeatureList> {
    static WebKitFeatureList* ref(WebKitFeatureList* p) noexcept { return webkit_feature_list_ref(p); }
    static void unref(WebKitFeatureList* p) noexcept { webkit_feature_list_unref(p); }
};

template <>
struct RefTraits<WebKitScriptMessageReply> {
    static WebKitScriptMessageReply* ref(WebKitScriptMessageReply* p) noexcept {
        return webkit_script_message_reply_ref(p);
    }
    static void unref(WebKitScriptMessageReply* p) noexcept { webkit_script_message_reply_unref(p); }
};

}  // namespace sf::base::glib

namespace sf::webengine {
namespace glib = base::glib;
}  // namespace sf::webengine

namespace sf::webengine::detail {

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

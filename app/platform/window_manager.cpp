/*
 * Lets the window manager move or resize the undecorated window: a resize edge is turned into its
 * _NET_WM_MOVERESIZE number, and the request is sent as a client message to the root window.
 */
#include "platform/window_manager.hpp"

#include <X11/Xlib.h>

namespace sf::app::platform {

// The edge numbers run clockwise from the top-left corner, 0 to 7.
long window_manager_direction(ResizeDirection direction) noexcept {
    switch (direction) {
        case ResizeDirection::NorthWest: return 0;
        case ResizeDirection::North: return 1;
        case ResizeDirection::NorthEast: return 2;
        case ResizeDirection::East: return 3;
        case ResizeDirection::SouthEast: return 4;
        case ResizeDirection::South: return 5;
        case ResizeDirection::SouthWest: return 6;
        case ResizeDirection::West: return 7;
    }
    // Reached only for a value outside the enumeration.
    return 0;
}

bool ask_window_manager_to_move_resize(Display* display, unsigned long window, long direction) {
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    // XQueryPointer returns false when the pointer is on another screen; the root coordinates are
    // needed because the message carries them.
    if (!XQueryPointer(display, window, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) return false;
    // The implicit grab from the button press is released so that the window manager can take the
    // pointer.
    XUngrabPointer(display, CurrentTime);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = root_x;
    event.xclient.data.l[1] = root_y;
    event.xclient.data.l[2] = direction;
    event.xclient.data.l[3] = Button1;
    event.xclient.data.l[4] = 1;  // a normal application asks
    // The request goes to the root window with the substructure masks, which is where the window
    // manager listens.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(display);
    return true;
}

}  // namespace sf::app::platform

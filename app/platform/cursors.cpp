/*
 * Maps ImGui's cursor kinds onto the application's cursor set, and creates X cursors for those
 * kinds on demand, one per kind, cached until the cache is destroyed, which frees them all. Each
 * is looked up by name in the cursor theme through Xcursor first, with the core X cursor font as
 * the fallback.
 */
#include "platform/cursors.hpp"

#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>

namespace sf::app::platform {

// Kinds without a case, such as the arrow, fall to Default; the two diagonal resizes map onto the
// north-east and north-west kinds.
Cursor cursor_of(ImGuiMouseCursor c) {
    switch (c) {
        case ImGuiMouseCursor_TextInput: return Cursor::Text;
        case ImGuiMouseCursor_ResizeAll: return Cursor::Move;
        case ImGuiMouseCursor_ResizeNS: return Cursor::ResizeVertical;
        case ImGuiMouseCursor_ResizeEW: return Cursor::ResizeHorizontal;
        case ImGuiMouseCursor_ResizeNESW: return Cursor::ResizeNorthEast;
        case ImGuiMouseCursor_ResizeNWSE: return Cursor::ResizeNorthWest;
        case ImGuiMouseCursor_Hand: return Cursor::PointingHand;
        case ImGuiMouseCursor_NotAllowed: return Cursor::NotAllowed;
        default: return Cursor::Default;
    }
}

XCursors::~XCursors() {
    // Frees every cursor made, on the same display, which must still be open here.
    for (const auto& [c, cursor] : made_) XFreeCursor(display_, cursor);
}

unsigned long XCursors::get(Cursor c) {
    // A cached kind returns at once, so each kind is created at most once.
    if (auto it = made_.find(c); it != made_.end()) return it->second;
    struct Shape {
        const char* name;
        unsigned int font_shape;
    };
    // Default keeps this left pointer; every other kind replaces both the theme name and the font
    // fallback.
    Shape shape{"left_ptr", XC_left_ptr};
    switch (c) {
        case Cursor::Default: break;
        case Cursor::Text: shape = {"xterm", XC_xterm}; break;
        case Cursor::PointingHand: shape = {"hand2", XC_hand2}; break;
        case Cursor::Grab: shape = {"grab", XC_hand1}; break;
        case Cursor::Grabbing: shape = {"grabbing", XC_fleur}; break;
        case Cursor::Move: shape = {"fleur", XC_fleur}; break;
        case Cursor::NotAllowed: shape = {"crossed_circle", XC_X_cursor}; break;
        case Cursor::ResizeNorth: shape = {"top_side", XC_top_side}; break;
        case Cursor::ResizeSouth: shape = {"bottom_side", XC_bottom_side}; break;
        case Cursor::ResizeEast: shape = {"right_side", XC_right_side}; break;
        case Cursor::ResizeWest: shape = {"left_side", XC_left_side}; break;
        case Cursor::ResizeNorthEast: shape = {"top_right_corner", XC_top_right_corner}; break;
        case Cursor::ResizeNorthWest: shape = {"top_left_corner", XC_top_left_corner}; break;
        case Cursor::ResizeSouthEast: shape = {"bottom_right_corner", XC_bottom_right_corner}; break;
        case Cursor::ResizeSouthWest: shape = {"bottom_left_corner", XC_bottom_left_corner}; break;
        case Cursor::ResizeHorizontal: shape = {"sb_h_double_arrow", XC_sb_h_double_arrow}; break;
        case Cursor::ResizeVertical: shape = {"sb_v_double_arrow", XC_sb_v_double_arrow}; break;
    }
    unsigned long cursor = XcursorLibraryLoadCursor(display_, shape.name);
    // None from the theme loader means the name is missing from the theme; the font cursor is made
    // instead and cached like any other.
    if (cursor == None) cursor = XCreateFontCursor(display_, shape.font_shape);
    made_.emplace(c, cursor);
    return cursor;
}

}  // namespace sf::app::platform

/*
 * Turns X key symbols into the window's Key values. Letters become upper-case ASCII, punctuation
 * and digits keep their ASCII value, editing and cursor keys are named, and F1 to F12 are counted
 * from Key::F1.
 */
#include "platform/x_keys.hpp"

#include <X11/keysym.h>

namespace sf::app::platform {

Key key_from_keysym(unsigned long keysym) noexcept {
    // The printable keys are numbered as their upper-case ASCII characters.
    if (keysym >= XK_a && keysym <= XK_z) return static_cast<Key>(keysym - XK_a + 'A');
    switch (keysym) {
        case XK_space: case XK_apostrophe: case XK_comma: case XK_minus: case XK_period: case XK_slash:
        case XK_0: case XK_1: case XK_2: case XK_3: case XK_4: case XK_5: case XK_6: case XK_7: case XK_8:
        case XK_9: case XK_semicolon: case XK_equal: case XK_bracketleft: case XK_backslash:
        case XK_bracketright: case XK_grave:
            // These keysyms equal the ASCII codes of their characters, so each value is returned
            // unchanged.
            return static_cast<Key>(keysym);
        case XK_Escape: return Key::Escape;
        case XK_Return: return Key::Enter;
        case XK_KP_Enter: return Key::KeypadEnter;
        // Shift+Tab arrives as ISO_Left_Tab; both give Tab.
        case XK_Tab: case XK_ISO_Left_Tab: return Key::Tab;
        case XK_BackSpace: return Key::Backspace;
        case XK_Insert: return Key::Insert;
        case XK_Delete: return Key::Delete;
        case XK_Right: return Key::Right;
        case XK_Left: return Key::Left;
        case XK_Down: return Key::Down;
        case XK_Up: return Key::Up;
        case XK_Page_Up: return Key::PageUp;
        case XK_Page_Down: return Key::PageDown;
        case XK_Home: return Key::Home;
        case XK_End: return Key::End;
        default: break;
    }
    // The keysyms F1 to F12 are consecutive, so F5 becomes Key::F1 plus 4.
    if (keysym >= XK_F1 && keysym <= XK_F12) {
        return static_cast<Key>(static_cast<int>(Key::F1) + static_cast<int>(keysym - XK_F1));
    }
    return Key::Unknown;
}

}  // namespace sf::app::platform

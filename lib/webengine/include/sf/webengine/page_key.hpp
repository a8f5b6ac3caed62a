#pragma once
// A key pressed while a page has the keyboard, as the view saw it before the page did, and
// the dialogs that keep the keyboard in a page.

#include <cstdint>

namespace sf::webengine {

struct PageKey {
    // The X key symbol, lower-case: Shift+Tab's ISO_Left_Tab is Tab, and a letter typed on
    // a non-Latin layout is the key's symbol in the first layout, so that Ctrl+T is the same
    // key whatever layout is in force.
    unsigned long keysym = 0;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    // The character the key types in the layout in force (Shift applied); 0 when it types
    // none or Ctrl or Alt is held.
    char32_t text = 0;
    bool operator==(const PageKey&) const = default;
};

// Who a key pressed in a page belongs to.
enum class KeyTaker : std::uint8_t {
    page,
    // One of the window's shortcuts: the page never sees it.
    window,
    // A shortcut after which the window has the keyboard (the address field takes it): the
    // view hands the keyboard over at once, and keys typed after it that still reach the
    // view, because the X server had not moved the focus yet, are the window's too.
    window_keyboard,
};

// A dialog WebKit shows inside a view, over its page.
enum class PageDialogKind : std::uint8_t { authentication, alert, confirm, prompt, before_unload };

}  // namespace sf::webengine

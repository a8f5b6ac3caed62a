#pragma once
// A key pressed while a page has the keyboard, as the view saw it before the page did.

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
    bool operator==(const PageKey&) const = default;
};

}  // namespace sf::webengine

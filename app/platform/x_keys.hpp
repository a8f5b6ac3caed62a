#pragma once
// X key symbols as the window's keys: what a page's view reports of a key press, in the
// numbering the window's own input uses.

#include "platform/input.hpp"

namespace sf::app::platform {

// The key of a lower-case X key symbol (Latin-1 and the function, cursor and editing
// keys); Unknown for any other.
Key key_from_keysym(unsigned long keysym) noexcept;

}  // namespace sf::app::platform

#pragma once
// Who takes a key pressed while a page has the keyboard. The key itself and the dialogs
// that keep the keyboard in a page are the core's (sf/application/engine_events.hpp).

#include <cstdint>

#include "sf/application/engine_events.hpp"

namespace sf::webengine {

using application::PageDialogKind;
using application::PageKey;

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

}  // namespace sf::webengine

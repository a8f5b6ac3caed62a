#pragma once
// The window's keyboard shortcuts: one table from a key with modifiers to an action. Each
// frame, before the panels are drawn, the table takes the frame's matching key presses out
// of the input (so neither ImGui nor a later row sees them) and queues each matched row's
// action once. The presses reach the table whatever has the keyboard focus in the chrome:
// a shortcut typed into the address field fires and the field does not get the key.

#include <array>

#include <optional>
#include <vector>

#include "chrome/actions.hpp"
#include "platform/input.hpp"
#include "sf/webengine/page_key.hpp"

namespace sf::app::chrome {

struct Shortcut {
    platform::Modifiers modifiers;
    platform::Key key = platform::Key::Unknown;
    Action action;
};

inline constexpr std::size_t kShortcutCount = 18;
// In matching order: a row with Shift comes before the row of the same key without it.
const std::array<Shortcut, kShortcutCount>& shortcuts();

// Consumes the frame's presses of every row in table order; queues a row's action once
// when at least one press matched it.
void consume_shortcuts(platform::InputQueue& input, ActionQueue& actions);

// The action of the first row a press of `key` with `held` matches; none when no row does.
std::optional<Action> shortcut_action(platform::Key key, const platform::HeldModifiers& held);
// The same for a key pressed while a page has the keyboard: the table answers there as it
// does in the chrome, so the window's shortcuts work whichever of the two has the keys.
std::optional<Action> page_shortcut(const webengine::PageKey& key);
// Whether the action gives the address field the keyboard (Ctrl+L, F6, Ctrl+T): what is
// typed right after it belongs there.
bool focuses_address_field(const Action& action);
// Who has a key pressed in a page: the page, or the window for its shortcuts; after those
// that give the address field the keyboard (Ctrl+L, F6, Ctrl+T), what is typed next is the
// window's too.
webengine::KeyTaker page_key_taker(const webengine::PageKey& key);
// A key typed ahead into a page, as the window's input would have had it: the press, the
// character it types and the release.
std::vector<platform::InputEvent> typed_ahead_input(const webengine::PageKey& key);

}  // namespace sf::app::chrome

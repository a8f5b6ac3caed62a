#pragma once
// The window's keyboard shortcuts: one table from a key with modifiers to an action. Each
// frame, before the panels are drawn, the table takes the first matching key press out of
// the input (so ImGui never sees it) once every key typed before it reaches its widget in
// that frame, and queues its row's action; what was typed after it waits for the next
// frame. The presses reach the table whatever has the keyboard focus in the chrome: a
// shortcut typed into the address field fires and the field does not get the key.

#include <array>

#include <optional>
#include <vector>

#include "sf/application/actions.hpp"
#include "platform/input.hpp"
#include "sf/webengine/page_key.hpp"

namespace sf::app::chrome {

struct Shortcut {
    platform::Modifiers modifiers;
    platform::Key key = platform::Key::Unknown;
    application::Action action;
};

inline constexpr std::size_t kShortcutCount = 18;
// In matching order: a row with Shift comes before the row of the same key without it.
const std::array<Shortcut, kShortcutCount>& shortcuts();

// Takes the frame's shortcut press, in typing order (InputQueue::take_shortcut), and
// queues the action of the first row it matches.
void consume_shortcuts(platform::InputQueue& input, application::ActionQueue& actions);

// The action of the first row a press of `key` with `held` matches; none when no row does.
std::optional<application::Action> shortcut_action(platform::Key key, const platform::HeldModifiers& held);
// The same for a key pressed while a page has the keyboard: the table answers there as it
// does in the chrome, so the window's shortcuts work whichever of the two has the keys.
std::optional<application::Action> page_shortcut(const webengine::PageKey& key);
// Who has a key pressed in a page: the page, or the window for its shortcuts; after those
// that give the address field the keyboard (Ctrl+L, F6, Ctrl+T), what is typed next is the
// window's too.
webengine::KeyTaker page_key_taker(const webengine::PageKey& key);
// A key typed ahead into a page, as the window's input would have had it: the press, the
// character it types and the release.
std::vector<platform::InputEvent> typed_ahead_input(const webengine::PageKey& key);

}  // namespace sf::app::chrome

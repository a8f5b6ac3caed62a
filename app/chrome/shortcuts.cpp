/*
 * Maps key presses to window actions through one static table, used both for input the chrome
 * receives and for keys pressed while a page has the keyboard. consume_shortcuts asks the input
 * queue for the first press that any row matches, and queues that row's action. shortcut_action
 * scans the rows in table order and returns the first match. For page keys, the keysym is
 * converted to a platform key and the page's modifier flags to HeldModifiers before the same
 * lookup, and page_key_taker decides from that answer who gets the key.
 */
#include "chrome/shortcuts.hpp"

#include "platform/x_keys.hpp"

namespace sf::app::chrome {

using platform::Key;

using platform::Modifiers;

namespace {

// The command flag is the platform's command modifier: Ctrl here.
constexpr Modifiers kCtrl{.command = true};
constexpr Modifiers kCtrlShift{.shift = true, .command = true};
constexpr Modifiers kCtrlAlt{.alt = true, .command = true};
constexpr Modifiers kAlt{.alt = true};
constexpr Modifiers kNone{};

}  // namespace

const std::array<Shortcut, kShortcutCount>& shortcuts() {
    // Built once, on the first call. Row order matters because the lookup returns the first match:
    // Ctrl+Shift+Tab (CycleTab -1) is listed before Ctrl+Tab (CycleTab +1).
    static const std::array<Shortcut, kShortcutCount> table = {{
        {kCtrl, Key::T, application::Action::NewTab{}},
        {kCtrlShift, Key::N, application::Action::NewPrivateWindow{}},
        {kCtrl, Key::W, application::Action::CloseActiveTab{}},
        {kCtrlShift, Key::Tab, application::Action::CycleTab{-1}},
        {kCtrl, Key::Tab, application::Action::CycleTab{1}},
        {kCtrl, Key::L, application::Action::FocusAddressBar{}},
        {kNone, Key::F6, application::Action::FocusAddressBar{}},
        {kCtrl, Key::R, application::Action::Reload{}},
        {kNone, Key::F5, application::Action::Reload{}},
        {kAlt, Key::Left, application::Action::Back{}},
        {kAlt, Key::Right, application::Action::Forward{}},
        {kAlt, Key::Home, application::Action::GoHome{}},
        {kCtrl, Key::D, application::Action::ToggleBookmark{}},
        {kNone, Key::F12, application::Action::OpenDevTools{}},
        {kCtrlShift, Key::I, application::Action::OpenDevTools{}},
        {kCtrlAlt, Key::I, application::Action::OpenDevTools{}},
        {kCtrl, Key::H, application::Action::TogglePanel{application::PanelSection::History}},
        {kCtrlShift, Key::O, application::Action::TogglePanel{application::PanelSection::Bookmarks}},
    }};
    return table;
}

void consume_shortcuts(platform::InputQueue& input, application::ActionQueue& actions) {
    // The predicate runs the same table lookup, so take_shortcut only pulls out a press that some
    // row matches.
    const auto press = input.take_shortcut(
        [](const platform::InputEvent& e) { return shortcut_action(e.key, e.mods).has_value(); });
    // The action is looked up again; the predicate already proved that a row matches, so the
    // dereference holds.
    if (press) actions.push(*shortcut_action(press->key, press->mods));
}

std::optional<application::Action> shortcut_action(platform::Key key, const platform::HeldModifiers& held) {
    // An unknown key never matches, whatever modifiers are held.
    if (key == Key::Unknown) return std::nullopt;
    for (const Shortcut& row : shortcuts()) {
        if (row.key == key && platform::modifiers_match(row.modifiers, held)) return row.action;
    }
    return std::nullopt;
}

std::optional<application::Action> page_shortcut(const webengine::PageKey& key) {
    return shortcut_action(platform::key_from_keysym(key.keysym),
                           platform::HeldModifiers{key.alt, key.ctrl, key.shift, key.super});
}

webengine::KeyTaker page_key_taker(const webengine::PageKey& key) {
    const std::optional<application::Action> action = page_shortcut(key);
    // No row matched, so the page keeps the key.
    if (!action) return webengine::KeyTaker::page;
    return application::focuses_address_field(*action) ? webengine::KeyTaker::window_keyboard
                                                       : webengine::KeyTaker::window;
}

std::vector<platform::InputEvent> typed_ahead_input(const webengine::PageKey& key) {
    using platform::InputEvent;
    const platform::Key k = platform::key_from_keysym(key.keysym);
    const platform::HeldModifiers held{key.alt, key.ctrl, key.shift, key.super};
    std::vector<InputEvent> events;
    // Press and release are only built for keys the platform knows. A key with only a character
    // yields a single text event, and a zero text adds none.
    if (k != platform::Key::Unknown) events.push_back(InputEvent::key_event(k, platform::KeyAction::Press, held));
    if (key.text != 0) events.push_back(InputEvent::text_event(key.text));
    if (k != platform::Key::Unknown) events.push_back(InputEvent::key_event(k, platform::KeyAction::Release, held));
    return events;
}

}  // namespace sf::app::chrome

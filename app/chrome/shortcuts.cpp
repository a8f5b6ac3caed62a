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
    static const std::array<Shortcut, kShortcutCount> table = {{
        {kCtrl, Key::T, Action::NewTab{}},
        {kCtrlShift, Key::N, Action::NewPrivateWindow{}},
        {kCtrl, Key::W, Action::CloseActiveTab{}},
        {kCtrlShift, Key::Tab, Action::CycleTab{-1}},
        {kCtrl, Key::Tab, Action::CycleTab{1}},
        {kCtrl, Key::L, Action::FocusAddressBar{}},
        {kNone, Key::F6, Action::FocusAddressBar{}},
        {kCtrl, Key::R, Action::Reload{}},
        {kNone, Key::F5, Action::Reload{}},
        {kAlt, Key::Left, Action::Back{}},
        {kAlt, Key::Right, Action::Forward{}},
        {kAlt, Key::Home, Action::GoHome{}},
        {kCtrl, Key::D, Action::ToggleBookmark{}},
        {kNone, Key::F12, Action::OpenDevTools{}},
        {kCtrlShift, Key::I, Action::OpenDevTools{}},
        {kCtrlAlt, Key::I, Action::OpenDevTools{}},
        {kCtrl, Key::H, Action::TogglePanel{PanelSection::History}},
        {kCtrlShift, Key::O, Action::TogglePanel{PanelSection::Bookmarks}},
    }};
    return table;
}

void consume_shortcuts(platform::InputQueue& input, ActionQueue& actions) {
    const auto press = input.take_shortcut(
        [](const platform::InputEvent& e) { return shortcut_action(e.key, e.mods).has_value(); });
    if (press) actions.push(*shortcut_action(press->key, press->mods));
}

std::optional<Action> shortcut_action(platform::Key key, const platform::HeldModifiers& held) {
    if (key == Key::Unknown) return std::nullopt;
    for (const Shortcut& row : shortcuts()) {
        if (row.key == key && platform::modifiers_match(row.modifiers, held)) return row.action;
    }
    return std::nullopt;
}

std::optional<Action> page_shortcut(const webengine::PageKey& key) {
    return shortcut_action(platform::key_from_keysym(key.keysym),
                           platform::HeldModifiers{key.alt, key.ctrl, key.shift, key.super});
}

webengine::KeyTaker page_key_taker(const webengine::PageKey& key) {
    const std::optional<Action> action = page_shortcut(key);
    if (!action) return webengine::KeyTaker::page;
    return focuses_address_field(*action) ? webengine::KeyTaker::window_keyboard : webengine::KeyTaker::window;
}

std::vector<platform::InputEvent> typed_ahead_input(const webengine::PageKey& key) {
    using platform::InputEvent;
    const platform::Key k = platform::key_from_keysym(key.keysym);
    const platform::HeldModifiers held{key.alt, key.ctrl, key.shift, key.super};
    std::vector<InputEvent> events;
    if (k != platform::Key::Unknown) events.push_back(InputEvent::key_event(k, platform::KeyAction::Press, held));
    if (key.text != 0) events.push_back(InputEvent::text_event(key.text));
    if (k != platform::Key::Unknown) events.push_back(InputEvent::key_event(k, platform::KeyAction::Release, held));
    return events;
}

}  // namespace sf::app::chrome

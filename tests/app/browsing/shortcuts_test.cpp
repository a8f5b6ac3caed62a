// The shortcut table: which presses queue which action, and that a press is used once.
#include <gtest/gtest.h>

#include "chrome/shortcuts.hpp"

namespace sf::test {
namespace {

using application::Action;
using app::platform::HeldModifiers;
using app::platform::InputEvent;
using app::platform::Key;
using app::platform::KeyAction;

constexpr HeldModifiers kNone{};
constexpr HeldModifiers kCtrl{.ctrl = true};
constexpr HeldModifiers kCtrlShift{.ctrl = true, .shift = true};
constexpr HeldModifiers kAlt{.alt = true};

std::vector<Action> run(std::vector<InputEvent> events) {
    app::platform::InputQueue input;
    for (const auto& e : events) input.push(e);
    application::ActionQueue actions;
    app::chrome::consume_shortcuts(input, actions);
    return actions.take();
}

InputEvent press(Key key, HeldModifiers mods) { return InputEvent::key_event(key, KeyAction::Press, mods); }

TEST(Shortcuts, Table) {
    struct Case {
        Key key;
        HeldModifiers mods;
        std::optional<Action> action;
    };
    const std::vector<Case> cases = {
        {Key::T, kCtrl, Action::NewTab{}},
        {Key::T, kCtrlShift, Action::NewTab{}},  // an extra Shift is allowed
        {Key::T, kNone, std::nullopt},
        {Key::N, kCtrlShift, Action::NewPrivateWindow{}},
        {Key::N, kCtrl, std::nullopt},
        {Key::W, kCtrl, Action::CloseActiveTab{}},
        {Key::W, kCtrlShift, Action::CloseActiveTab{}},
        {Key::Tab, kCtrl, Action::CycleTab{1}},
        {Key::Tab, kCtrlShift, Action::CycleTab{-1}},
        {Key::Tab, kNone, std::nullopt},
        {Key::L, kCtrl, Action::FocusAddressBar{}},
        {Key::F6, kNone, Action::FocusAddressBar{}},
        {Key::R, kCtrl, Action::Reload{}},
        {Key::F5, kNone, Action::Reload{}},
        {Key::F5, kCtrl, std::nullopt},  // Ctrl where the row has none
        {Key::Left, kAlt, Action::Back{}},
        {Key::Left, HeldModifiers{.alt = true, .shift = true}, Action::Back{}},
        {Key::Left, kNone, std::nullopt},
        {Key::Right, kAlt, Action::Forward{}},
        {Key::Home, kAlt, Action::GoHome{}},
        {Key::D, kCtrl, Action::ToggleBookmark{}},
        {Key::F12, kNone, Action::OpenDevTools{}},
        {Key::I, kCtrlShift, Action::OpenDevTools{}},
        {Key::I, HeldModifiers{.alt = true, .ctrl = true}, Action::OpenDevTools{}},
        {Key::I, kCtrl, std::nullopt},
        {Key::H, kCtrl, Action::TogglePanel{application::PanelSection::History}},
        {Key::O, kCtrlShift, Action::TogglePanel{application::PanelSection::Bookmarks}},
        {Key::O, kCtrl, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto actions = run({press(c.key, c.mods)});
        if (!c.action) {
            EXPECT_TRUE(actions.empty()) << static_cast<int>(c.key);
            continue;
        }
        ASSERT_EQ(actions.size(), 1u) << static_cast<int>(c.key);
        EXPECT_EQ(actions[0], *c.action) << static_cast<int>(c.key);
    }
}

TEST(Shortcuts, APressIsUsedByTheFirstRowAndCountedOncePerFrame) {
    // Ctrl+Shift+Tab goes back and does not also go forward.
    EXPECT_EQ(run({press(Key::Tab, kCtrlShift)}), std::vector<Action>{Action::CycleTab{-1}});
    // Three presses in one frame: one action.
    EXPECT_EQ(run({press(Key::Tab, kCtrl), InputEvent::key_event(Key::Tab, KeyAction::Repeat, kCtrl),
                   press(Key::Tab, kCtrl)}),
              std::vector<Action>{Action::CycleTab{1}});
    // Ctrl+Alt+Shift+I: row 15 takes the press, row 16 does not see it.
    EXPECT_EQ(run({press(Key::I, HeldModifiers{.alt = true, .ctrl = true, .shift = true})}),
              std::vector<Action>{Action::OpenDevTools{}});
    // Releases are not presses.
    EXPECT_TRUE(run({InputEvent::key_event(Key::T, KeyAction::Release, kCtrl)}).empty());
}

TEST(Shortcuts, ConsumedPressesAreGoneFromTheInputOthersStay) {
    app::platform::InputQueue input;
    input.push(press(Key::T, kCtrl));
    input.push(InputEvent::text_event(U'x'));
    input.push(press(Key::A, kNone));
    application::ActionQueue actions;
    app::chrome::consume_shortcuts(input, actions);
    ASSERT_EQ(input.events().size(), 2u);
    EXPECT_EQ(input.events()[0].type, InputEvent::Type::Text);
    EXPECT_EQ(input.events()[1].key, Key::A);
}

// A key pressed while a page has the keyboard answers to the same table, by its X symbol.
TEST(Shortcuts, KeysOfAPageUseTheSameTable) {
    using app::chrome::page_shortcut;
    using webengine::PageKey;
    struct Case {
        PageKey key;
        std::optional<Action> action;
    };
    const std::vector<Case> cases = {
        {{.keysym = 't', .ctrl = true}, Action::NewTab{}},
        {{.keysym = 'l', .ctrl = true}, Action::FocusAddressBar{}},
        {{.keysym = 0xffc3 /* F6 */}, Action::FocusAddressBar{}},
        {{.keysym = 'w', .ctrl = true}, Action::CloseActiveTab{}},
        {{.keysym = 0xff09 /* Tab */, .ctrl = true}, Action::CycleTab{1}},
        {{.keysym = 0xff09, .ctrl = true, .shift = true}, Action::CycleTab{-1}},
        {{.keysym = 0xfe20 /* ISO_Left_Tab */, .ctrl = true, .shift = true}, Action::CycleTab{-1}},
        {{.keysym = 0xff51 /* Left */, .alt = true}, Action::Back{}},
        {{.keysym = 0xffc9 /* F12 */}, Action::OpenDevTools{}},
        {{.keysym = 'i', .ctrl = true, .shift = true}, Action::OpenDevTools{}},
        // What the page keeps: typing, editing, its own shortcuts.
        {{.keysym = 't'}, std::nullopt},
        {{.keysym = 't', .shift = true}, std::nullopt},
        {{.keysym = 'a', .ctrl = true}, std::nullopt},
        {{.keysym = 'c', .ctrl = true}, std::nullopt},
        {{.keysym = 0xff09}, std::nullopt},
        {{.keysym = 0xff51}, std::nullopt},
        {{.keysym = 0xff0d /* Return */}, std::nullopt},
        {{.keysym = 0x6c5 /* Cyrillic_ie */, .ctrl = true}, std::nullopt},
        {{.keysym = 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page_shortcut(c.key), c.action) << std::hex << c.key.keysym << " ctrl " << c.key.ctrl;
    }
}

// After the shortcuts that give the address field the keyboard, what the user types next
// is the window's: the view hands the keyboard over as soon as it sees one of them.
TEST(Shortcuts, OnlyTheShortcutsThatFocusTheAddressFieldTakeTheKeyboardFromAPage) {
    using app::chrome::page_key_taker;
    using webengine::KeyTaker;
    using webengine::PageKey;
    const std::vector<std::pair<PageKey, KeyTaker>> cases = {
        {{.keysym = 'l', .ctrl = true}, KeyTaker::window_keyboard},
        {{.keysym = 0xffc3 /* F6 */}, KeyTaker::window_keyboard},
        {{.keysym = 't', .ctrl = true}, KeyTaker::window_keyboard},
        {{.keysym = 't', .ctrl = true, .shift = true}, KeyTaker::window_keyboard},
        {{.keysym = 'w', .ctrl = true}, KeyTaker::window},
        {{.keysym = 0xff09 /* Tab */, .ctrl = true}, KeyTaker::window},
        {{.keysym = 'r', .ctrl = true}, KeyTaker::window},
        {{.keysym = 'l'}, KeyTaker::page},
        {{.keysym = 'a', .ctrl = true}, KeyTaker::page},
    };
    for (const auto& [key, taker] : cases) {
        EXPECT_EQ(page_key_taker(key), taker) << std::hex << key.keysym << " ctrl " << key.ctrl;
    }
}

// A key typed ahead into a page reaches the chrome as the window would have had it: a
// letter presses, types (Shift applied) and releases its key; an editing key has no text;
// a key the window does not name still types its character.
TEST(Shortcuts, KeysTypedAheadIntoAPageBecomeTheWindowsInput) {
    using app::chrome::typed_ahead_input;
    using webengine::PageKey;
    const auto text = [](char32_t c) { return InputEvent::text_event(c); };
    const auto release = [](Key key, HeldModifiers mods) { return InputEvent::key_event(key, KeyAction::Release, mods); };
    const auto same = [](const std::vector<InputEvent>& a, const std::vector<InputEvent>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].type != b[i].type || a[i].key != b[i].key || a[i].action != b[i].action ||
                a[i].mods != b[i].mods || a[i].text != b[i].text) {
                return false;
            }
        }
        return true;
    };
    constexpr HeldModifiers kShift{.shift = true};
    struct Case {
        PageKey key;
        std::vector<InputEvent> events;
    };
    const std::vector<Case> cases = {
        {{.keysym = 'l', .text = U'l'}, {press(Key::L, kNone), text(U'l'), release(Key::L, kNone)}},
        {{.keysym = 'l', .shift = true, .text = U'L'}, {press(Key::L, kShift), text(U'L'), release(Key::L, kShift)}},
        {{.keysym = 0xff08 /* BackSpace */}, {press(Key::Backspace, kNone), release(Key::Backspace, kNone)}},
        {{.keysym = 0xff0d /* Return */}, {press(Key::Enter, kNone), release(Key::Enter, kNone)}},
        {{.keysym = 'a', .ctrl = true}, {press(Key::A, kCtrl), release(Key::A, kCtrl)}},
        {{.keysym = 0xe9 /* eacute */, .text = U'\u00e9'}, {text(U'\u00e9')}},
        {{.keysym = 0}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(same(typed_ahead_input(c.key), c.events)) << std::hex << c.key.keysym;
    }
}

}  // namespace
}  // namespace sf::test

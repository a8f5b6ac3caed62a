// The input queue in front of ImGui: shortcut matching and taking in typing order, and the
// feed that keeps presses, clicks and text that arrive within one frame, and ends a frame's
// input only where ImGui must see a state between two events.
#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "support/headless_imgui.hpp"
#include "platform/input.hpp"

namespace sf::app::platform {
namespace {

constexpr HeldModifiers kNone{};
constexpr HeldModifiers kCtrl{.ctrl = true};
constexpr HeldModifiers kCtrlShift{.ctrl = true, .shift = true};
constexpr HeldModifiers kAltShift{.alt = true, .shift = true};
constexpr HeldModifiers kCtrlAlt{.alt = true, .ctrl = true};
constexpr HeldModifiers kCtrlAltShift{.alt = true, .ctrl = true, .shift = true};

constexpr Modifiers kRowCommand{.command = true};
constexpr Modifiers kRowCommandShift{.shift = true, .command = true};
constexpr Modifiers kRowCommandAlt{.alt = true, .command = true};
constexpr Modifiers kRowAlt{.alt = true};
constexpr Modifiers kRowNone{};

TEST(ModifiersMatch, FollowsTheShortcutRules) {
    struct Case {
        Modifiers row;
        HeldModifiers held;
        bool match;
    };
    const std::vector<Case> cases = {
        {kRowCommand, kCtrl, true},
        {kRowCommand, kCtrlShift, true},  // Ctrl+Shift+T still opens a tab
        {kRowCommand, kCtrlAlt, true},
        {kRowCommand, kNone, false},
        {kRowCommand, HeldModifiers{.super = true}, false},
        {Modifiers{.ctrl = true}, kCtrl, true},
        {kRowCommandShift, kCtrl, false},
        {kRowCommandShift, kCtrlShift, true},
        {kRowNone, kNone, true},
        {kRowNone, kCtrl, false},  // F5 with Ctrl held does nothing
        {kRowNone, HeldModifiers{.shift = true}, true},
        {kRowAlt, kAltShift, true},  // Alt+Shift+Left goes back
        {kRowAlt, kCtrlAlt, false},
        {kRowAlt, kNone, false},
        {Modifiers{.mac_cmd = true}, kCtrl, false},
        {Modifiers{.mac_cmd = true}, kNone, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(modifiers_match(cases[i].row, cases[i].held), cases[i].match) << "case " << i;
    }
}

TEST(InputQueue, ConsumesEveryMatchingPressAndKeepsTheRest) {
    InputQueue q;
    for (int i = 0; i < 3; ++i) {
        q.push(InputEvent::key_event(Key::Tab, KeyAction::Press, kCtrl));
        q.push(InputEvent::key_event(Key::Tab, KeyAction::Release, kCtrl));
    }
    q.push(InputEvent::key_event(Key::Tab, KeyAction::Repeat, kCtrl));
    q.push(InputEvent::text_event(U'x'));
    // Ctrl+Shift+Tab comes first in the table and must not take plain Ctrl+Tab.
    EXPECT_EQ(q.consume_key(kRowCommandShift, Key::Tab), 0);
    EXPECT_EQ(q.consume_key(kRowCommand, Key::Tab), 4);  // three presses and a repeat
    EXPECT_EQ(q.consume_key(kRowCommand, Key::Tab), 0);
    ASSERT_EQ(q.events().size(), 4u);  // the releases and the text stay
    EXPECT_EQ(q.events()[3].type, InputEvent::Type::Text);
}

TEST(InputQueue, AnEarlierRowTakesThePressFirst) {
    InputQueue q;
    q.push(InputEvent::key_event(Key::I, KeyAction::Press, kCtrlAltShift));
    EXPECT_EQ(q.consume_key(kRowCommandShift, Key::I), 1);
    EXPECT_EQ(q.consume_key(kRowCommandAlt, Key::I), 0);
}

TEST(InputQueue, ReportsButtonPresses) {
    InputQueue q;
    q.push(InputEvent::move(1, 2));
    EXPECT_FALSE(q.any_button_pressed());
    q.push(InputEvent::button_event(PointerButton::Middle, true));
    EXPECT_TRUE(q.any_button_pressed());
    EXPECT_TRUE(q.button_pressed(PointerButton::Middle));
    EXPECT_FALSE(q.button_pressed(PointerButton::Primary));
}

InputEvent press(Key k, HeldModifiers m = kNone) { return InputEvent::key_event(k, KeyAction::Press, m); }
InputEvent release(Key k, HeldModifiers m = kNone) { return InputEvent::key_event(k, KeyAction::Release, m); }

// What xdotool sends for each character of `text` (US layout): Shift around the shifted
// ones, then the key's press, its character and its release.
std::vector<InputEvent> typed(std::u32string_view text) {
    std::vector<InputEvent> events;
    const std::u32string_view shifted_from = U":?&ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::u32string_view unshifted = U";/7abcdefghijklmnopqrstuvwxyz";
    for (char32_t c : text) {
        const std::size_t s = shifted_from.find(c);
        const char32_t base = s == std::u32string_view::npos ? c : unshifted[s];
        const Key key = base >= U'a' && base <= U'z' ? static_cast<Key>(base - U'a' + 'A') : static_cast<Key>(base);
        const HeldModifiers mods{.shift = s != std::u32string_view::npos};
        if (mods.shift) events.push_back(press(Key::LeftShift));
        events.push_back(press(key, mods));
        events.push_back(InputEvent::text_event(c));
        events.push_back(release(key, mods));
        if (mods.shift) events.push_back(release(Key::LeftShift, mods));
    }
    return events;
}

bool is_window_shortcut(const InputEvent& e) {
    return (e.key == Key::T || e.key == Key::W) && e.mods.ctrl;
}

TEST(InputQueue, TakesAShortcutInTypingOrderAndEndsTheFramesInputThere) {
    InputQueue q;
    q.start({}, {press(Key::T, kCtrl), InputEvent::text_event(U'x'), press(Key::W, kCtrl)});
    const auto taken = q.take_shortcut(is_window_shortcut);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->key, Key::T);
    // One a frame: the second acts after what was typed between the two reached ImGui.
    EXPECT_FALSE(q.take_shortcut(is_window_shortcut));
    EXPECT_TRUE(q.for_imgui().empty());
    ASSERT_EQ(q.events().size(), 2u);
    EXPECT_EQ(q.events()[0].type, InputEvent::Type::Text);

    // Next frame: the text reaches ImGui first, then the shortcut is taken.
    InputQueue next;
    next.start(q.take(), {});
    const auto second = next.take_shortcut(is_window_shortcut);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->key, Key::W);
    ASSERT_EQ(next.for_imgui().size(), 1u);
    EXPECT_EQ(next.for_imgui()[0].text, U'x');
}

// A shortcut waits for the keys typed before it, however many frames ImGui takes for them.
TEST(InputQueue, AShortcutWaitsUntilWhatWasTypedBeforeItReachedImGui) {
    test::HeadlessImGui imgui(ImVec2(800, 600));
    configure_key_map(ImGui::GetIO());
    ImGuiFeed feed;
    std::vector<InputEvent> events = typed(U"ab");
    events.push_back(press(Key::Backspace));
    events.push_back(release(Key::Backspace));
    for (const InputEvent& e : typed(U"c")) events.push_back(e);
    events.push_back(press(Key::LeftControl));
    events.push_back(press(Key::T, kCtrl));
    events.push_back(release(Key::T, kCtrl));
    events.push_back(release(Key::LeftControl, kCtrl));
    for (const InputEvent& e : typed(U"d")) events.push_back(e);

    std::u32string before_shortcut;
    std::u32string after_shortcut;
    bool shortcut_taken = false;
    std::vector<InputEvent> waiting;
    for (int frame = 0; frame < 20 && !(events.empty() && waiting.empty()); ++frame) {
        InputQueue q;
        q.start(std::exchange(waiting, {}), std::exchange(events, {}), &feed);
        if (q.take_shortcut(is_window_shortcut)) {
            EXPECT_FALSE(shortcut_taken);
            shortcut_taken = true;
        }
        const auto fed = q.for_imgui();
        const std::size_t applied = feed.apply(fed, q.text_held());
        for (std::size_t i = 0; i < applied; ++i) {
            if (fed[i].type == InputEvent::Type::Text) (shortcut_taken ? after_shortcut : before_shortcut) += fed[i].text;
        }
        waiting.assign(q.events().begin() + static_cast<std::ptrdiff_t>(applied), q.events().end());
        ImGui::NewFrame();
        ImGui::EndFrame();
    }
    EXPECT_TRUE(shortcut_taken);
    EXPECT_EQ(before_shortcut, U"abc");
    EXPECT_EQ(after_shortcut, U"d");
}

TEST(InputQueue, HeldTextHoldsTheShortcutTypedAfterIt) {
    test::HeadlessImGui imgui(ImVec2(800, 600));
    ImGuiFeed feed;
    InputQueue q;
    q.start({}, {InputEvent::text_event(U'a'), press(Key::W, kCtrl)}, &feed);
    q.hold_text();
    EXPECT_FALSE(q.take_shortcut(is_window_shortcut));
    EXPECT_EQ(q.events().size(), 2u);
}

// A click is offered to the application in the frame it arrives, not again while it waits
// for ImGui; keys typed into a page before the window had the keyboard go in front of the
// window's own new keys, behind what still waits from earlier frames.
TEST(InputQueue, OffersNewClicksOnceAndPutsTypedAheadKeysBeforeTheNewOnes) {
    InputQueue q;
    q.start({InputEvent::button_event(PointerButton::Primary, true), InputEvent::text_event(U'1')},
            {InputEvent::text_event(U'3')});
    EXPECT_FALSE(q.any_button_pressed());
    EXPECT_FALSE(q.button_pressed(PointerButton::Primary));
    const std::vector<InputEvent> ahead = {InputEvent::text_event(U'2')};
    q.insert_before_arrived(ahead);
    std::u32string order;
    for (const InputEvent& e : q.events()) {
        if (e.type == InputEvent::Type::Text) order += e.text;
    }
    EXPECT_EQ(order, U"123");
    q.start({}, {InputEvent::button_event(PointerButton::Primary, true)});
    EXPECT_TRUE(q.any_button_pressed());
}

class Feed : public ::testing::Test {
protected:
    void SetUp() override { configure_key_map(ImGui::GetIO()); }

    // Runs frames until every event has been fed; `body` runs inside each frame.
    template <typename Body>
    int run_frames(std::vector<InputEvent> events, Body body) {
        int frames = 0;
        do {
            const std::size_t applied = feed_.apply(events);
            events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(applied));
            ImGui::NewFrame();
            body(frames);
            ImGui::EndFrame();
            ++frames;
        } while (!events.empty() && frames < 50);
        return frames;
    }

    test::HeadlessImGui imgui_{ImVec2(800, 600)};
    ImGuiFeed feed_;
};

TEST_F(Feed, APressAndReleaseInOneFrameIsSeenAsAPress) {
    std::vector<bool> pressed;
    const int frames = run_frames({InputEvent::key_event(Key::Enter, KeyAction::Press),
                                   InputEvent::key_event(Key::Enter, KeyAction::Release)},
                                  [&](int) { pressed.push_back(ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter))); });
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(pressed, (std::vector<bool>{true, false}));
    EXPECT_FALSE(ImGui::GetIO().KeysDown[static_cast<int>(Key::Enter)]);
}

TEST_F(Feed, AClickWithinOneFrameIsSeenAtItsPosition) {
    std::vector<bool> clicked;
    std::vector<ImVec2> where;
    run_frames({InputEvent::move(10, 10), InputEvent::button_event(PointerButton::Primary, true),
                InputEvent::button_event(PointerButton::Primary, false), InputEvent::move(300, 300)},
               [&](int) {
                   clicked.push_back(ImGui::IsMouseClicked(ImGuiMouseButton_Left));
                   where.push_back(ImGui::GetIO().MousePos);
               });
    ASSERT_GE(clicked.size(), 2u);
    EXPECT_TRUE(clicked[0]);
    EXPECT_EQ(where[0].x, 10);  // the move after the click waits
    EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
    EXPECT_EQ(ImGui::GetIO().MousePos.x, 300);
}

TEST_F(Feed, ModifiersFollowTheModifierKeys) {
    run_frames({InputEvent::key_event(Key::LeftControl, KeyAction::Press)}, [](int) {});
    EXPECT_TRUE(ImGui::GetIO().KeyCtrl);
    run_frames({InputEvent::key_event(Key::RightShift, KeyAction::Press),
                InputEvent::key_event(Key::LeftControl, KeyAction::Release)},
               [](int) {});
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl);
    EXPECT_TRUE(ImGui::GetIO().KeyShift);
}

// Typing into a text field: text and editing keys that arrive in one burst reach the field
// in their order, even though ImGui inserts a frame's text before it applies its keys.
TEST_F(Feed, TextAndEditingKeysKeepTheirOrder) {
    char buffer[64] = "";
    auto field = [&](int frame) {
        ImGui::Begin("w");
        if (frame == 0) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", buffer, sizeof buffer);
        ImGui::End();
    };
    // Focus the field first.
    run_frames({}, field);
    run_frames({}, field);
    auto key = [](Key k, KeyAction a) { return InputEvent::key_event(k, a); };
    run_frames({InputEvent::text_event(U'a'), InputEvent::text_event(U'b'), key(Key::Backspace, KeyAction::Press),
                key(Key::Backspace, KeyAction::Release), InputEvent::text_event(U'c'),
                key(Key::Backspace, KeyAction::Press), key(Key::Backspace, KeyAction::Release),
                key(Key::Backspace, KeyAction::Press), key(Key::Backspace, KeyAction::Release),
                InputEvent::text_event(U'\u00e9'), InputEvent::text_event(U'\U0001F600')},
               [&](int f) { field(f + 2); });
    run_frames({}, [&](int f) { field(f + 10); });
    EXPECT_STREQ(buffer, "\u00e9\U0001F600");
}

// Letters typed with the shortcut that focuses a field reach it once it is active: until
// then they wait (keys before them still apply), as ImGui gives a frame's text to the
// active field only.
TEST_F(Feed, HeldTextWaitsForTheFieldFocusedByCode) {
    char buffer[64] = "";
    bool active = false;
    std::vector<InputEvent> events = {InputEvent::key_event(Key::F6, KeyAction::Press), InputEvent::text_event(U'a'),
                                      InputEvent::text_event(U'b')};
    std::vector<std::size_t> applied;
    for (int frame = 0; frame < 6; ++frame) {
        applied.push_back(feed_.apply(events, /*hold_text=*/!active));
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(applied.back()));
        ImGui::NewFrame();
        ImGui::Begin("w");
        if (frame == 0) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", buffer, sizeof buffer);
        active = ImGui::IsItemActive();
        ImGui::End();
        ImGui::EndFrame();
    }
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(applied.front(), 1u) << "the key before the held text waited too";
    EXPECT_TRUE(events.empty());
}

// How much of a burst one frame takes: all of plain typing, Shift included; up to where
// ImGui would see a key change twice, text after an editing key, a modifier changing after
// something that reads it, or text with Ctrl going down after it.
TEST_F(Feed, OneFrameTakesAllItCanTellApart) {
    const InputEvent a = InputEvent::text_event(U'a');
    struct Case {
        const char* name;
        std::vector<InputEvent> events;
        std::size_t taken;
        bool hold_text = false;
    };
    const std::vector<Case> cases = {
        {"typing", typed(U"http://Example.org/?a=1&b=2"), typed(U"http://Example.org/?a=1&b=2").size()},
        {"typing, then Return", [] {
             auto e = typed(U"ab");
             e.push_back(press(Key::Enter));
             e.push_back(release(Key::Enter));
             return e;
         }(), typed(U"ab").size() + 1},
        {"text after an editing key", {a, press(Key::Backspace), release(Key::Backspace), a}, 2},
        {"Ctrl after text", {a, press(Key::LeftControl), press(Key::A, kCtrl)}, 1},
        {"Shift after an editing key", {press(Key::Left), press(Key::LeftShift)}, 1},
        {"Shift before an editing key", {press(Key::LeftShift), press(Key::Left, {.shift = true})}, 2},
        {"Shift after a click", {InputEvent::button_event(PointerButton::Primary, true), press(Key::LeftShift)}, 1},
        {"a key after the focus went", {InputEvent::focus(false), press(Key::Enter)}, 1},
        {"Ctrl+A pressed and released", {press(Key::A, kCtrl), release(Key::A, kCtrl)}, 1},
        {"the release of a key ImGui never saw down", {release(Key::T, kCtrl), release(Key::Enter), a}, 3},
        {"held text", {press(Key::F6), a}, 1, true},
    };
    for (const Case& c : cases) {
        ImGuiFeed fresh;
        EXPECT_EQ(fresh.reach(c.events, c.hold_text), c.taken) << c.name;
        EXPECT_EQ(fresh.apply(c.events, c.hold_text), c.taken) << c.name;
    }
}

// A burst of typing and Return, as a fast typist or xdotool sends it: the field has every
// character and ImGui sees Return in the first frame, so the address is taken at once.
TEST_F(Feed, TypingAndReturnReachTheFieldInOneFrame) {
    std::string buffer(128, '\0');
    auto field = [&](int frame) {
        ImGui::Begin("w");
        if (frame == 0) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", buffer.data(), buffer.size());
        const bool entered = ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
        ImGui::End();
        return entered;
    };
    run_frames({}, field);
    run_frames({}, field);
    std::vector<InputEvent> events = typed(U"http://127.0.0.1:8080/typed?n=01&p=x");
    events.push_back(press(Key::Enter));
    events.push_back(release(Key::Enter));
    std::vector<bool> entered;
    run_frames(events, [&](int f) { entered.push_back(field(f + 2)); });
    ASSERT_FALSE(entered.empty());
    EXPECT_TRUE(entered.front());
    EXPECT_STREQ(buffer.c_str(), "http://127.0.0.1:8080/typed?n=01&p=x");
}

// Letters typed before Ctrl+A reach the field before it selects, and the letter after it
// replaces them all: Ctrl going down after text waits for the next frame (ImGui would drop
// the frame's text with Ctrl down), and so does text after the shortcut.
TEST_F(Feed, CtrlATypedRightAfterLettersSelectsThem) {
    char buffer[64] = "";
    auto field = [&](int frame) {
        ImGui::Begin("w");
        if (frame == 0) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", buffer, sizeof buffer);
        ImGui::End();
    };
    run_frames({}, field);
    run_frames({}, field);
    std::vector<InputEvent> events = typed(U"abc");
    events.push_back(press(Key::LeftControl));
    events.push_back(press(Key::A, kCtrl));
    events.push_back(release(Key::A, kCtrl));
    events.push_back(release(Key::LeftControl, kCtrl));
    for (const InputEvent& e : typed(U"x")) events.push_back(e);
    run_frames(events, [&](int f) { field(f + 2); });
    run_frames({}, [&](int f) { field(f + 10); });
    EXPECT_STREQ(buffer, "x");
}

TEST_F(Feed, ReleaseAllLetsGoOfEverything) {
    run_frames({InputEvent::key_event(Key::A, KeyAction::Press), InputEvent::button_event(PointerButton::Primary, true)},
               [](int) {});
    feed_.release_all();
    EXPECT_FALSE(ImGui::GetIO().KeysDown[static_cast<int>(Key::A)]);
    EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
}

}  // namespace
}  // namespace sf::app::platform

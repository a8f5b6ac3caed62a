// The input queue in front of ImGui: shortcut matching and consuming, and the feed that
// keeps presses, clicks and text that arrive within one frame.
#include <gtest/gtest.h>
#include <imgui.h>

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

TEST_F(Feed, ReleaseAllLetsGoOfEverything) {
    run_frames({InputEvent::key_event(Key::A, KeyAction::Press), InputEvent::button_event(PointerButton::Primary, true)},
               [](int) {});
    feed_.release_all();
    EXPECT_FALSE(ImGui::GetIO().KeysDown[static_cast<int>(Key::A)]);
    EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
}

}  // namespace
}  // namespace sf::app::platform

// The widget helpers answer clicks like ImGui's own widgets, in both themes.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "support/headless_imgui.hpp"
#include "platform/input.hpp"
#include "chrome/chrome_widgets.hpp"
#include "chrome/widgets.hpp"

namespace sf::app::chrome {

using platform::InputEvent;
using platform::Key;
using platform::KeyAction;
using platform::PointerButton;

namespace {

// Tooltips go below the pointer and the item, or above the item when there is no room.
TEST(Tooltip, BelowThePointerClearOfTheItem) {
    // Each case gives a pointer, the vertical span of the item under it, and the top-left corner
    // the tooltip must get.
    struct Case {
        ImVec2 pointer;
        float item_top, item_bottom;
        ImVec2 at;
    };
    // With a 120 by 24 tooltip on an 800 by 600 display, the expected corners keep a 4-point
    // margin from the display's edges. For example, pointer x 750 gives 800 - 120 - 4 = 676, and
    // pointer x 2 is pushed to 4.
    const ImVec2 size(120, 24), display(800, 600);
    const std::vector<Case> cases = {
        {{100, 20}, 6, 36, {100, 42}},     // a tab: under the pointer's arrow, which reaches past the tab
        {{100, 10}, 6, 60, {100, 64}},     // a tall item: under the item
        {{750, 20}, 6, 36, {676, 42}},     // near the right edge: moved left, inside the window
        {{100, 580}, 570, 590, {100, 542}},  // near the bottom: above the item
        {{2, 20}, 6, 36, {4, 42}},         // never off the left edge
    };
    // Each case is checked twice: against its exact corner, and against the two placement rules,
    // which must hold whatever the numbers are.
    for (const Case& c : cases) {
        const ImVec2 at = tooltip_position(c.pointer, c.item_top, c.item_bottom, size, display);
        EXPECT_FLOAT_EQ(at.x, c.at.x) << c.pointer.x << "," << c.pointer.y;
        EXPECT_FLOAT_EQ(at.y, c.at.y) << c.pointer.x << "," << c.pointer.y;
        // Never over the item nor under the pointer.
        EXPECT_TRUE(at.y >= c.item_bottom || at.y + size.y <= c.item_top);
        // The pointer must fall outside the tooltip's rectangle, taken as closed on the left and
        // top and open on the right and bottom.
        EXPECT_FALSE(c.pointer.x >= at.x && c.pointer.x < at.x + size.x && c.pointer.y >= at.y &&
                     c.pointer.y < at.y + size.y);
    }
}

// Owns a headless ImGui context and the feed that turns platform input events into ImGui input, so
// widgets can be driven frame by frame without a display.
class Widgets : public ::testing::Test {
protected:
    // One frame per batch of events; returns what `widget` answered in each frame.
    template <typename Widget>
    std::vector<bool> frames(const std::vector<std::vector<InputEvent>>& batches, Widget widget) {
        // Holds one answer per batch, in batch order, so a test can name the frame in which a
        // widget reported a click.
        std::vector<bool> answers;
        for (const auto& batch : batches) {
            // The batch is applied before NewFrame so that ImGui sees it in the frame about to
            // start; a press and its release in separate batches land in separate frames.
            feed_.apply(batch);
            ImGui::NewFrame();
            // The window is pinned at the origin with no decoration, so a widget's position
            // depends only on the window padding and fixed pointer coordinates can hit it.
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 300));
            ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
            answers.push_back(widget());
            ImGui::End();
            ImGui::EndFrame();
        }
        return answers;
    }

    // The display size matches the 400 by 300 window that frames() lays out.
    test::HeadlessImGui imgui_{ImVec2(400, 300)};
    platform::ImGuiFeed feed_;
};

TEST_F(Widgets, ButtonAndHyperlinkAnswerAClick) {
    const auto at = [](float x, float y) { return InputEvent::move(x, y); };
    const auto press = InputEvent::button_event(PointerButton::Primary, true);
    const auto release = InputEvent::button_event(PointerButton::Primary, false);
    // Both themes are checked, since the visuals are rebuilt and installed before each round of
    // frames.
    for (bool light : {false, true}) {
        set_current_visuals(build_visuals(light));
        // The button sits at the window's padding, 8 points in.
        EXPECT_EQ(frames({{at(12, 12)}, {press}, {release}, {}}, [] { return button("Install"); }),
                  (std::vector<bool>{false, false, true, false}));
        // A pointer far from the button leaves every frame false, even after a full press and
        // release.
        EXPECT_EQ(frames({{at(300, 250)}, {press}, {release}}, [] { return button("Install"); }),
                  (std::vector<bool>{false, false, false}));
        // The hyperlink answers in the press frame, the second one, while the button above answers
        // only in its release frame, the third one.
        EXPECT_EQ(frames({{at(12, 12)}, {press}, {release}}, [] { return hyperlink("What's new"); }),
                  (std::vector<bool>{false, true, false}));
    }
}

TEST_F(Widgets, FramelessButtonTellsPrimaryFromMiddleAndIgnoresTheRightButton) {
    set_current_visuals(build_visuals(false));
    // The pointer goes to the same spot the button test uses, inside the first widget past the
    // padding.
    const auto at = InputEvent::move(12, 12);
    const auto down = [](PointerButton b) { return InputEvent::button_event(b, true); };
    const auto up = [](PointerButton b) { return InputEvent::button_event(b, false); };
    // Records every frame's Click value; the lambda returns false only because frames() needs a
    // bool.
    std::vector<Click> clicks;
    const auto widget = [&] {
        clicks.push_back(frameless_button("Docs"));
        return false;
    };
    frames({{at}, {down(PointerButton::Primary)}, {up(PointerButton::Primary)}, {down(PointerButton::Middle)},
            {up(PointerButton::Middle)}, {down(PointerButton::Secondary)}, {up(PointerButton::Secondary)}, {}},
           widget);
    // Primary and Middle are each reported once, in the frame of their release; the secondary
    // button's press and release give Nothing.
    EXPECT_EQ(clicks, (std::vector<Click>{Click::Nothing, Click::Nothing, Click::Primary, Click::Nothing,
                                          Click::Middle, Click::Nothing, Click::Nothing, Click::Nothing}));
}

TEST_F(Widgets, TextFieldGrowsItsStringAndAnswersEnter) {
    set_current_visuals(build_visuals(false));
    // The key map is set so that End and Enter events reach ImGui as its own keys.
    platform::configure_key_map(ImGui::GetIO());
    std::string text = "ab";
    std::vector<InputEvent> typing;
    // The typed text includes a non-ASCII letter, so the string grows by more than one byte per
    // character, and all of it arrives in a single frame.
    for (char32_t c : std::u32string(U"cd\u00e9fghijklmnopqrstuvwxyz0123456789")) typing.push_back(InputEvent::text_event(c));
    const auto enter = [](KeyAction a) { return InputEvent::key_event(Key::Enter, a); };
    // The order matters: a click at (20,12) focuses the field, then End moves the caret past "ab",
    // so the typing appends instead of inserting at the start.
    const auto answers = frames({{InputEvent::move(20, 12)},
                                 {InputEvent::button_event(PointerButton::Primary, true)},
                                 {InputEvent::button_event(PointerButton::Primary, false)},
                                 {InputEvent::key_event(Key::End, KeyAction::Press)},
                                 {InputEvent::key_event(Key::End, KeyAction::Release)},
                                 typing,
                                 {},
                                 {enter(KeyAction::Press)},
                                 {enter(KeyAction::Release)}},
                                [&] {
                                    // With EnterReturnsTrue the field answers true only when Enter
                                    // is pressed, so typing alone does not make it answer.
                                    return text_field("##f", text, "Filter", ImGuiInputTextFlags_EnterReturnsTrue);
                                });
    EXPECT_EQ(text, "abcd\u00e9fghijklmnopqrstuvwxyz0123456789");
    // Only the eighth frame, the Enter press, answers true; the click, End and typing frames all
    // stay false.
    EXPECT_EQ(answers, (std::vector<bool>{false, false, false, false, false, false, false, true, false}));
}

}  // namespace
}  // namespace sf::app::chrome

// The widget helpers answer clicks like ImGui's own widgets, in both themes.
#include <gtest/gtest.h>
#include <imgui.h>

#include <vector>

#include "ui/input.hpp"
#include "ui/widgets.hpp"

namespace sf::app::ui {
namespace {

class Widgets : public ::testing::Test {
protected:
    // Each test gets a fresh context. A null IniFilename keeps ImGui from writing its settings
    // file, and NewFrame needs a positive DeltaTime and a built font atlas.
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(400, 300);
        io.DeltaTime = 1.0f / 60;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // One frame per batch of events; returns what `widget` answered in each frame.
    template <typename Widget>
    std::vector<bool> frames(const std::vector<std::vector<InputEvent>>& batches, Widget widget) {
        std::vector<bool> answers;
        for (const auto& batch : batches) {
            // Events are applied before NewFrame so the widget sees them in this same frame.
            feed_.apply(batch);
            ImGui::NewFrame();
            // A full-size undecorated window at the origin puts the first widget at the window
            // padding.
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 300));
            ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
            answers.push_back(widget());
            ImGui::End();
            // Frames end without rendering, since only the widget answers matter.
            ImGui::EndFrame();
        }
        return answers;
    }

    ImGuiFeed feed_;
};

TEST_F(Widgets, ButtonAndHyperlinkAnswerAClick) {
    const auto at = [](float x, float y) { return InputEvent::move(x, y); };
    const auto press = InputEvent::button_event(PointerButton::Primary, true);
    const auto release = InputEvent::button_event(PointerButton::Primary, false);
    for (bool light : {false, true}) {
        set_current_visuals(build_visuals(light));
        // The button sits at the window's padding, 8 points in.
        EXPECT_EQ(frames({{at(12, 12)}, {press}, {release}, {}}, [] { return button("Install"); }),
                  (std::vector<bool>{false, false, true, false}));
        // A press and release away from the button answer nothing.
        EXPECT_EQ(frames({{at(300, 250)}, {press}, {release}}, [] { return button("Install"); }),
                  (std::vector<bool>{false, false, false}));
        // The hyperlink answers in the press frame instead.
        EXPECT_EQ(frames({{at(12, 12)}, {press}, {release}}, [] { return hyperlink("What's new"); }),
                  (std::vector<bool>{false, true, false}));
    }
}

}  // namespace
}  // namespace sf::app::ui

// The profile avatar: its colours, its letter, and the square that answers clicks.
#include <gtest/gtest.h>
#include <imgui.h>

#include "support/headless_imgui.hpp"
#include "chrome/avatar.hpp"
#include "platform/input.hpp"

namespace sf::app::chrome {

using platform::InputEvent;

namespace {

TEST(Avatar, ColourAndLetter) {
    EXPECT_EQ(profile_color(0), Color::rgb(0x7c5cd6));
    EXPECT_EQ(profile_color(7), Color::rgb(0x6b7280));
    EXPECT_EQ(profile_color(9), Color::rgb(0xd64f8c));  // masked to 0-7
    EXPECT_EQ(avatar_fill(0, false), Color::rgb(0x7c5cd6));
    EXPECT_EQ(avatar_fill(0, true), (Color{105, 78, 182, 217}));  // every channel, alpha too

    EXPECT_EQ(avatar_initial("work"), "W");
    EXPECT_EQ(avatar_initial("\u00e9cole"), "\u00c9");
    EXPECT_EQ(avatar_initial("\u00dfa"), "SS");  // upper case may be longer
    EXPECT_EQ(avatar_initial("istanbul"), "I");  // no Turkish rules, whatever the locale
    EXPECT_EQ(avatar_initial(""), "");
}

TEST(Avatar, SquareAnswersClicksAndHover) {
    const test::HeadlessImGui imgui(ImVec2(200, 200));
    platform::ImGuiFeed feed;
    const domain::Profile profile{"work", "Work", 2};
    std::vector<AvatarResponse> answers;
    for (const auto& batch : std::vector<std::vector<InputEvent>>{
             {},  // the window exists from the second frame on
             {InputEvent::move(20, 20)},
             {InputEvent::button_event(platform::PointerButton::Primary, true)},
             {InputEvent::button_event(platform::PointerButton::Primary, false)},
             {InputEvent::move(150, 150)}}) {
        feed.apply(batch);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 200));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        answers.push_back(paint_profile_avatar(profile, 28));
        ImGui::End();
        ImGui::EndFrame();
    }
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_FLOAT_EQ(answers[1].max.x - answers[1].min.x, 28);
    EXPECT_TRUE(answers[1].hovered);
    EXPECT_FALSE(answers[2].clicked);
    EXPECT_TRUE(answers[3].clicked);
    EXPECT_FALSE(answers[4].hovered);
}

}  // namespace
}  // namespace sf::app::chrome

// The chrome's look: premultiplied colours as ImGui takes them, the dark and light visuals,
// and the bar style that looks the same in both themes.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <vector>

#include "chrome/style.hpp"

namespace sf::app::chrome {
namespace {

TEST(Color, TimesRoundsEveryChannel) {
    struct Case {
        float f;
        Color expected;
    };
    const std::vector<Case> cases = {
        {0.35f, {32, 77, 89, 89}},
        {0.5f, {45, 110, 128, 128}},
        {0.6f, {54, 132, 153, 153}},
        {1.0f, kDarkAccent},
        {0.0f, Color::transparent()},
    };
    for (const auto& c : cases) EXPECT_EQ(kDarkAccent.times(c.f), c.expected) << c.f;
    EXPECT_EQ(kLightAccent.times(0.5f), (Color{46, 32, 83, 128}));
}

TEST(Color, ConvertsToStraightAlpha) {
    auto near = [](ImVec4 got, ImVec4 want) {
        return std::abs(got.x - want.x) < 0.01f && std::abs(got.y - want.y) < 0.01f &&
               std::abs(got.z - want.z) < 0.01f && std::abs(got.w - want.w) < 0.005f;
    };
    EXPECT_TRUE(near(Color::rgb(0x1C1430).to_imvec4(), {0x1C / 255.f, 0x14 / 255.f, 0x30 / 255.f, 1}));
    // The accent at half strength is the accent, half covering.
    EXPECT_TRUE(near(kDarkAccent.times(0.5f).to_imvec4(), {0x5A / 255.f, 0xDC / 255.f, 1, 128 / 255.f}));
    // A premultiplied white brighter than its alpha (a linear-light white) is full white.
    EXPECT_TRUE(near(Color{93, 93, 93, 28}.to_imvec4(), {1, 1, 1, 28 / 255.f}));
    EXPECT_TRUE(near(Color::transparent().to_imvec4(), {0, 0, 0, 0}));
}

class Style : public ::testing::Test {
protected:
    void SetUp() override { ImGui::CreateContext(); }
    void TearDown() override { ImGui::DestroyContext(); }
    static ImU32 u32(ImGuiCol c) { return ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[c]); }
};

TEST_F(Style, ThemesFillPanelsWithTheirBackground) {
    apply_visuals(build_visuals(false), ImGui::GetStyle());
    EXPECT_EQ(u32(ImGuiCol_WindowBg), Color::rgb(0x1C1430).to_u32());
    EXPECT_EQ(u32(ImGuiCol_FrameBg), Color::rgb(0x140E24).to_u32());
    EXPECT_EQ(ImGui::GetStyle().WindowRounding, 10);
    EXPECT_EQ(ImGui::GetStyle().FrameRounding, 8);
    apply_visuals(build_visuals(true), ImGui::GetStyle());
    EXPECT_EQ(u32(ImGuiCol_WindowBg), Color::rgb(0xFAF8FF).to_u32());
    EXPECT_EQ(u32(ImGuiCol_Text), Color::rgb(0x241B3D).to_u32());
    EXPECT_EQ(u32(ImGuiCol_TextSelectedBg), kLightAccent.times(0.35f).to_u32());
}

TEST_F(Style, BarsLookTheSameInBothThemesAndRestoreTheTheme) {
    const Color fill = Color::rgb(0x241A3D);
    const Color hover = Color::rgb(0x3A2C63);
    std::vector<ImU32> seen[2];
    for (bool light : {false, true}) {
        const Visuals theme = build_visuals(light);
        apply_visuals(theme, ImGui::GetStyle());
        set_current_visuals(theme);
        {
            BarStyle bar(fill, hover);
            for (ImGuiCol c = 0; c < ImGuiCol_COUNT; ++c) seen[light].push_back(u32(c));
            EXPECT_EQ(u32(ImGuiCol_WindowBg), fill.to_u32());
            EXPECT_EQ(u32(ImGuiCol_Button), 0u);  // resting buttons are unfilled
            EXPECT_EQ(u32(ImGuiCol_ButtonHovered), hover.to_u32());
            EXPECT_EQ(current_visuals().text, Color::rgb(0xE9E4FF));
        }
        EXPECT_EQ(u32(ImGuiCol_WindowBg), theme.panel_fill.to_u32());
        EXPECT_EQ(current_visuals().panel_fill, theme.panel_fill);
    }
    EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace
}  // namespace sf::app::chrome

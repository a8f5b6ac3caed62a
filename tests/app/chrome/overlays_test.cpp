// The rectangles cut out of the page for the chrome's floating windows.
#include <gtest/gtest.h>
#include <imgui.h>

#include "support/headless_imgui.hpp"
#include "chrome/overlays.hpp"

namespace sf::app::chrome {
namespace {

using webengine::ViewRect;

TEST(Overlays, FloatingWindowsOverThePageOnly) {
    const test::HeadlessImGui imgui(ImVec2(800, 600));
    ImGui::GetIO().MousePos = ImVec2(300, 300);

    const auto window = [](const char* name, ImVec2 pos, ImVec2 size, bool mark) {
        ImGui::SetNextWindowPos(pos);
        ImGui::SetNextWindowSize(size);
        ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoDecoration);
        if (mark) float_over_page();
        ImGui::BeginChild("inner", ImVec2(20, 20));  // inside its window: never counted alone
        ImGui::EndChild();
        ImGui::End();
    };
    std::vector<std::vector<ViewRect>> frames;
    for (int frame = 0; frame < 3; ++frame) {
        ImGui::NewFrame();
        window("bar", ImVec2(0, 0), ImVec2(800, 80), false);                  // a bar above the page
        window("suggestions", ImVec2(101, 60), ImVec2(300, 200), true);   // reaches into the page
        window("beside", ImVec2(700, 100), ImVec2(100, 100), frame == 1);     // marked, beside the page
        if (frame < 2) ImGui::SetTooltip("Reload (F5)");
        frames.push_back(collect_overlays(ImVec2(0, 80), ImVec2(600, 600), 1.5f));
        ImGui::EndFrame();
    }

    // The suggestion list clipped to the page and covered by whole pixels (101 to 401 points
    // at 1.5 pixels per point is 151.5 to 601.5, so 151 to 602); the tooltip
    // appears once ImGui has measured it; nothing is left once the marks and the tooltip
    // are gone, except the window marked in that frame.
    ASSERT_EQ(frames[0].size(), 1u);
    EXPECT_EQ(frames[0][0], (ViewRect{151, 120, 451, 270}));
    ASSERT_EQ(frames[1].size(), 2u);
    EXPECT_EQ(frames[1][0], (ViewRect{151, 120, 451, 270}));
    EXPECT_GT(frames[1][1].width, 0u);
    ASSERT_EQ(frames[2].size(), 1u);
    EXPECT_EQ(frames[2][0], (ViewRect{151, 120, 451, 270}));
}

// A rounded window leaves the page showing outside its corners: its rows near the top and
// the bottom are cut narrower, as the rounded corner is drawn.
TEST(Overlays, RoundedCornersLeaveThePageAroundThem) {
    // 100 x 50 points at (10, 20), radius 4, at scale 1: four rows at each end, then the rest.
    const std::vector<ViewRect> cover = rounded_cover(ImVec2(10, 20), ImVec2(110, 70), 4, ImVec2(0, 0), ImVec2(800, 600), 1);
    const std::vector<ViewRect> expected = {
        {12, 20, 96, 1}, {12, 69, 96, 1},  // rows 0: the corner's arc starts 2 pixels in (rounded)
        {11, 21, 98, 1}, {11, 68, 98, 1},    // rows 1: 1 pixel in
        {10, 22, 100, 1}, {10, 67, 100, 1},  // rows 2 and 3: less than half a pixel in
        {10, 23, 100, 1}, {10, 66, 100, 1},
        {10, 24, 100, 42},                   // the straight part
    };
    EXPECT_EQ(cover, expected);
    // Every covered pixel lies inside the window; the covered rows shrink towards the ends.
    const std::vector<ViewRect> scaled = rounded_cover(ImVec2(10, 20), ImVec2(110, 70), 8, ImVec2(0, 0), ImVec2(800, 600), 2);
    ASSERT_EQ(scaled.size(), 2u * 16 + 1);
    for (std::size_t i = 2; i + 1 < 32; i += 2) EXPECT_LE(scaled[i - 2].width, scaled[i].width);
    // Clipped to the page: a window reaching above the page loses its top rows there.
    const std::vector<ViewRect> clipped = rounded_cover(ImVec2(10, 20), ImVec2(110, 70), 4, ImVec2(0, 40), ImVec2(60, 600), 1);
    const std::vector<ViewRect> clipped_expected = {{12, 69, 48, 1}, {11, 68, 49, 1}, {10, 67, 50, 1}, {10, 66, 50, 1},
                                                    {10, 40, 50, 26}};
    EXPECT_EQ(clipped, clipped_expected);
    // Without rounding: the one rectangle of old.
    EXPECT_EQ(rounded_cover(ImVec2(10, 20), ImVec2(110, 70), 0, ImVec2(0, 0), ImVec2(800, 600), 1),
              (std::vector<ViewRect>{{10, 20, 100, 50}}));
}

}  // namespace
}  // namespace sf::app::chrome

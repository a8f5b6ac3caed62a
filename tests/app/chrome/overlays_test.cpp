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

}  // namespace
}  // namespace sf::app::chrome

#pragma once
// An ImGui context without a renderer, for the tests of the window's drawing code (they
// link the UI library, which brings ImGui): `size` points large, 60 frames a second, its
// font atlas built. Enough to run frames and read their input; gone with the object.

#include <imgui.h>

namespace sf::test {

class HeadlessImGui {
public:
    explicit HeadlessImGui(ImVec2 size) {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = size;
        io.DeltaTime = 1.0f / 60;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    }
    ~HeadlessImGui() { ImGui::DestroyContext(); }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;
};

}  // namespace sf::test

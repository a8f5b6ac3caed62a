/*
 * Draws a borderless, unmovable ImGui window over the page area, saying that the page's process
 * ended, why, and at which address, with a Reload button that queues Action::Reload. Each line is
 * centred horizontally by hand. The whole block is placed about four tenths of the way down. The
 * window's style pushes are popped after End, so they cover the window itself.
 */
#include "chrome/stopped_page.hpp"

#include <algorithm>

#include "chrome/style.hpp"
#include "chrome/widgets.hpp"
#include "platform/fonts.hpp"
#include "platform/test_hook.hpp"

namespace sf::app::chrome {

namespace {

constexpr std::string_view kHeading = "This page stopped";

// A line of text centred in the window's width, in the current font.
void centred_line(std::string_view text, float width, Color color) {
    platform::note_text(text);
    const float text_width = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    // Clamped to the window padding, so a line wider than the window starts at the left padding
    // instead of at a negative x.
    ImGui::SetCursorPosX(std::max((width - text_width) / 2, ImGui::GetStyle().WindowPadding.x));
    ImGui::PushStyleColor(ImGuiCol_Text, color.to_imvec4());
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

}  // namespace

std::string_view stopped_page_reason(domain::PageProcessEnd end) noexcept {
    switch (end) {
        case domain::PageProcessEnd::crashed:
            return "The process that showed it crashed.";
        case domain::PageProcessEnd::memory_limit:
            return "The process that showed it used more memory than a page may, and was ended.";
        case domain::PageProcessEnd::ended:
            return "The process that showed it was ended.";
    }
    // Reached only for a value outside the three enumerators; it falls back to the plain "ended"
    // sentence.
    return "The process that showed it was ended.";
}

void stopped_page(ImVec2 min, ImVec2 max, domain::PageProcessEnd end, std::string_view address,
                  application::ActionQueue& actions) {
    const Visuals& visuals = current_visuals();
    // Each side is at least one point, so an empty or inverted page area still gives ImGui a
    // positive window size.
    const ImVec2 size(std::max(max.x - min.x, 1.0f), std::max(max.y - min.y, 1.0f));
    ImGui::SetNextWindowPos(min, ImGuiCond_Always);
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, visuals.extreme_bg.to_imvec4());
    // NoFocusOnAppearing leaves the keyboard focus where it was when this window first appears.
    ImGui::Begin("##stopped_page", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    const platform::test_hook::Scope scope("stopped page");
    // Heading, reason, address and button, as one block a little above the middle.
    const float body = ImGui::GetTextLineHeightWithSpacing();
    // The block's estimated height: the heading at 1.4 times its text size, three body lines, the
    // button's frame with spacing, and three item gaps.
    const float block = platform::text_size(platform::TextStyle::Heading) * 1.4f + body * 3 +
                        ImGui::GetFrameHeightWithSpacing() + ImGui::GetStyle().ItemSpacing.y * 3;
    // For example, size.y 600 and block 200 put the heading at y 160. A block taller than the area
    // starts at the top padding.
    ImGui::SetCursorPosY(std::max((size.y - block) * 0.4f, ImGui::GetStyle().WindowPadding.y));
    ImGui::PushFont(platform::font(platform::TextStyle::Heading));
    centred_line(kHeading, size.x, visuals.text);
    ImGui::PopFont();
    platform::test_hook::label("heading", kHeading);
    ImGui::Spacing();
    const std::string_view reason = stopped_page_reason(end);
    centred_line(reason, size.x, visuals.text);
    platform::test_hook::label("reason", reason);
    ImGui::PushFont(platform::font(platform::TextStyle::Small));
    centred_line(address, size.x, visuals.weak_text);
    ImGui::PopFont();
    ImGui::Spacing();
    ImGui::Spacing();
    const char* label = "Reload";
    const float button_width = ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2;
    ImGui::SetCursorPosX(std::max((size.x - button_width) / 2, ImGui::GetStyle().WindowPadding.x));
    if (button(label)) actions.push(application::Action::Reload{});
    platform::test_hook::item("reload");
    ImGui::End();
    ImGui::PopStyleColor();
    // The two style vars pushed before Begin are popped here, after the colour and after End.
    ImGui::PopStyleVar(2);
}

}  // namespace sf::app::chrome

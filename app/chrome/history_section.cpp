#include "chrome/history_section.hpp"

#include <algorithm>

#include "platform/fonts.hpp"
#include "chrome/link_row.hpp"
#include "chrome/widgets.hpp"
#include "platform/test_hook.hpp"

namespace sf::app::chrome {
namespace {

constexpr char32_t kClearGlyph = 0xE4A6;
// The room the "Clear history" button needs under the list.
constexpr float kButtonRoom = 36;

// The height of one link_row: the label button, the small address line and 4 points.
float row_pitch() {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImFont* small = platform::font(platform::TextStyle::Small);
    const float small_height = small ? small->FontSize : ImGui::GetFontSize();
    return ImGui::GetFontSize() + 4 + style.ItemSpacing.y + small_height + style.ItemSpacing.y + 4;
}

}  // namespace

void history_section(std::span<const domain::Visit> visits, std::uint64_t revision, std::uint64_t now,
                     std::string& filter, application::HistoryRows& rows, application::ActionQueue& actions) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    text_field("##history_filter", filter, "Filter");

    const std::span<const std::size_t> shown = rows.rows(visits, revision, filter);
    if (shown.empty()) ImGui::TextUnformatted("No pages.");

    // As tall as the rows need, at most what is left above the button.
    const float pitch = row_pitch();
    const float room = std::max(ImGui::GetContentRegionAvail().y - kButtonRoom, 1.0f);
    const float height = std::min(room, static_cast<float>(shown.size()) * pitch + 2);
    if (!shown.empty()) {
        ImGui::BeginChild("##history_rows", ImVec2(0, height));
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(shown.size()), pitch);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const domain::Visit& visit = visits[shown[static_cast<std::size_t>(i)]];
                const std::string age = application::format_age_at(now, visit.at);
                const platform::test_hook::Scope scope("history row", static_cast<std::size_t>(i));
                link_row(application::history_label(visit), visit.url, age, actions);
            }
        }
        ImGui::EndChild();
    }

    // Enabled whenever there is history, even when the filter hides all of it.
    ImGui::BeginDisabled(visits.empty());
    if (button(platform::glyph(kClearGlyph) + " Clear history")) actions.push(application::Action::ClearHistory{});
    platform::test_hook::item("clear history");
    ImGui::EndDisabled();
}

}  // namespace sf::app::chrome

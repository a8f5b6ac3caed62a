#include "ui/notice_bar.hpp"

#include "ui/fonts.hpp"
#include "ui/widgets.hpp"

namespace sf::app::ui {

// The text and a dismiss button; the download buttons come with the chrome.
bool notice_bar(PanelContext&, const Notice& notice) {
    const Visuals& visuals = current_visuals();
    ImGui::PushStyleColor(ImGuiCol_Text, (notice.is_error ? visuals.error_text : visuals.text).to_imvec4());
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(notice.text.c_str());
    ImGui::PopStyleColor();
    ImGui::SameLine();
    return button("Dismiss");
}

}  // namespace sf::app::ui

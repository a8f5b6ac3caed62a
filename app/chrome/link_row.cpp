#include "chrome/link_row.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "platform/fonts.hpp"
#include "chrome/chrome_widgets.hpp"
#include "chrome/widgets.hpp"
#include "platform/test_hook.hpp"

namespace sf::app::chrome {
namespace {

// How far below a line's height glyphs may reach, as a share of the font's size.
constexpr float kDescenderRoom = 0.35f;

// Pushes a font of the atlas when it has one (tests draw without the chrome's fonts).
class FontScope {
public:
    explicit FontScope(platform::TextStyle style) : pushed_(platform::font(style) != nullptr) {
        if (pushed_) ImGui::PushFont(platform::font(style));
    }
    ~FontScope() {
        if (pushed_) ImGui::PopFont();
    }
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;

private:
    bool pushed_;
};

}  // namespace

void text_ellipsis(std::string_view text, float max_width) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    const ImVec2 size = ImGui::CalcTextSize(begin, end, false);
    const float width = std::max(std::min(size.x, max_width), 1.0f);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, size.y));
    // Descenders reach below the line's height in some fonts: the clip leaves them room.
    const ImVec2 max(min.x + width, min.y + size.y + kDescenderRoom * ImGui::GetFontSize());
    platform::note_text(std::string_view(begin, end));
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), min, max, max.x, max.x, begin, end, &size);
}

void link_row(std::string_view label_text, const domain::NavigableUrl& url, std::optional<std::string_view> age,
              application::ActionQueue& actions) {
    // A page title may hold line breaks; the row shows one line.
    std::string one_line(label_text);
    std::replace(one_line.begin(), one_line.end(), '\n', ' ');
    std::replace(one_line.begin(), one_line.end(), '\r', ' ');
    const std::string_view label = one_line;
    const float available = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushID(url.text().c_str());

    // The label: a frameless button, as wide as its text but never wider than the panel;
    // a longer label ends in "…".
    const ImVec2 padding(4, 2);
    const ImVec2 text_size = ImGui::CalcTextSize(label.data(), label.data() + label.size(), false);
    const ImVec2 size(std::min(text_size.x + padding.x * 2, available), text_size.y + padding.y * 2);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const Click click = frameless_button("", size);
    platform::test_hook::item("link");
    hover_text(url.text());
    const ImVec2 text_min(at.x + padding.x, at.y + padding.y);
    const ImVec2 text_max(at.x + size.x - padding.x,
                          at.y + padding.y + text_size.y + kDescenderRoom * ImGui::GetFontSize());
    ImGui::PushStyleColor(ImGuiCol_Text, current_visuals().text.to_imvec4());
    platform::note_text(label);
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), text_min, text_max, text_max.x, text_max.x, label.data(),
                              label.data() + label.size(), &text_size);
    ImGui::PopStyleColor();
    if (click == Click::Primary) actions.push(application::Action::Open{url, false});
    if (click == Click::Middle) actions.push(application::Action::Open{url, true});

    // The address, dimmed and small, and the age at the right end.
    {
        FontScope small(platform::TextStyle::Small);
        float address_width = available;
        float age_width = 0;
        if (age) {
            age_width = ImGui::CalcTextSize(age->data(), age->data() + age->size()).x;
            address_width = std::max(available - age_width - style.ItemSpacing.x, 1.0f);
        }
        ImGui::PushStyleColor(ImGuiCol_Text, current_visuals().weak_text.to_imvec4());
        text_ellipsis(url.text(), address_width);
        ImGui::PopStyleColor();
        if (age) {
            ImGui::SameLine(0, 0);
            const float x = ImGui::GetCursorPosX();
            const float right = x - ImGui::GetItemRectSize().x + available;
            ImGui::SetCursorPosX(std::max(right - age_width, x + style.ItemSpacing.x));
            ImGui::TextUnformatted(age->data(), age->data() + age->size());
        }
    }
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4);
    ImGui::PopID();
}

}  // namespace sf::app::chrome

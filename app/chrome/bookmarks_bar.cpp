#include "chrome/bookmarks_bar.hpp"

#include <algorithm>

#include "chrome/address_field.hpp"
#include "chrome/widgets.hpp"
#include "platform/test_hook.hpp"

namespace sf::app::chrome {


namespace {

constexpr std::size_t kLabelChars = 20;
constexpr Color kLabelColor = Color::rgb(0xB9B0D8);
const ImVec2 kSmallPadding(4, 1);

}  // namespace

void bookmarks_row(const domain::Bookmarks& bookmarks, Color line, ActionQueue& actions) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float width = ImGui::GetContentRegionAvail().x;
    const float content_left = ImGui::GetCursorScreenPos().x;

    std::vector<std::string> labels;
    labels.reserve(bookmarks.bookmarks.size());
    float row_width = 0;
    for (const domain::Bookmark& bookmark : bookmarks.bookmarks) {
        std::string label = truncate_chars(domain::display_label(bookmark), kLabelChars);
        std::replace(label.begin(), label.end(), '\n', ' ');  // one line, whatever the title holds
        std::replace(label.begin(), label.end(), '\r', ' ');
        labels.push_back(std::move(label));
        if (row_width > 0) row_width += style.ItemSpacing.x;
        row_width += ImGui::CalcTextSize(labels.back().c_str()).x + kSmallPadding.x * 2;
    }

    // One row that scrolls sideways (the wheel scrolls it too) instead of wrapping; the
    // scroll bar takes room only when the row is wider than the bar.
    const float button_height = ImGui::GetTextLineHeight() + kSmallPadding.y * 2;
    const bool overflows = row_width > width;
    const float height = button_height + (overflows ? style.ScrollbarSize : 0);
    ImGui::BeginChild("##bookmarks_row", ImVec2(width, height), false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const domain::Bookmark& bookmark = bookmarks.bookmarks[i];
        if (i > 0) ImGui::SameLine();
        ImGui::PushID(static_cast<int>(i));
        const Click click = frameless_button(labels[i], ImVec2(0, 0), kLabelColor, kSmallPadding);
        platform::test_hook::item("bookmark", i);
        ImGui::PopID();
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", bookmark.url.text().c_str());
        if (click == Click::Primary) actions.push(Action::Open{bookmark.url, false});
        if (click == Click::Middle) actions.push(Action::Open{bookmark.url, true});
    }
    if (overflows && ImGui::IsWindowHovered()) {
        const ImGuiIO& io = ImGui::GetIO();
        const float wheel = io.MouseWheel + io.MouseWheelH;
        if (wheel != 0) ImGui::SetScrollX(ImGui::GetScrollX() - wheel * 40);
    }
    ImGui::EndChild();

    // A one-point line across the content, at the bar's bottom edge (its bottom margin,
    // 3 points, below the content).
    const float y = ImGui::GetCursorScreenPos().y - style.ItemSpacing.y + 3 - 0.5f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRectFullScreen();
    dl->AddLine(ImVec2(content_left, y), ImVec2(content_left + width, y), line.to_u32(), 1);
    dl->PopClipRect();
}

void bookmarks_bar(PanelContext& panel) {
    bookmarks_row(panel.app.browser->bookmarks(), panel.palette.entry(5), panel.actions);
}

}  // namespace sf::app::chrome

#include "chrome/notice_bar.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/std.h>

#include "sf/base/log.hpp"
#include "platform/fonts.hpp"
#include "platform/opener.hpp"
#include "chrome/widgets.hpp"
#include "platform/test_hook.hpp"

namespace sf::app::chrome {

namespace {

auto log() {
    static auto logger = base::logger("sailingFireflies::ui::downloads");
    return logger;
}

}  // namespace

NoticeAnswer act_on_notice(const application::Notice& notice, NoticeButton button, const Opener& opener) {
    NoticeAnswer answer{true, std::nullopt};
    if (button == NoticeButton::Ok || !notice.path) return answer;
    const std::filesystem::path& file = *notice.path;
    if (button == NoticeButton::Open) {
        if (auto opened = opener(file); !opened) {
            log()->warn("open {}: {}", file.string(), opened.error());
            answer.replacement = application::Notice{
                fmt::format("Could not open {}: {}", file.string(), opened.error()), std::nullopt, true};
        }
    } else {
        if (auto opened = opener(platform::containing_folder(file)); !opened) {
            log()->warn("reveal {}: {}", file.string(), opened.error());
            answer.replacement = application::Notice{
                fmt::format("Could not show {} in its folder: {}", file.string(), opened.error()), std::nullopt, true};
        }
    }
    return answer;
}

namespace {

// Narrower than this, the text beside the buttons would wrap every few words.
constexpr float kMinTextColumn = 160;
// The share of the height the bars at the top leave that the notice bar may take, and the
// most lines it shows however tall the window.
constexpr float kNoticeShareOfHeight = 0.4f;
constexpr int kNoticeMaxLines = 8;

// The bar's contents, at most `max_height` points high.
NoticeAnswer notice_row(const Palette& palette, const application::Notice& notice, float max_height,
                        const Opener& opener) {
    BarStyle style(palette.entry(4), palette.entry(5));
    const Visuals& visuals = current_visuals();
    const ImGuiStyle& st = ImGui::GetStyle();
    platform::note_text(notice.text);

    struct BarButton {
        const char* label;
        const char* hook_name;
        NoticeButton button;
    };
    std::vector<BarButton> buttons;
    if (notice.path) {
        buttons.push_back({"Open", "open", NoticeButton::Open});
        buttons.push_back({"Show in folder", "show in folder", NoticeButton::ShowInFolder});
    }
    buttons.push_back({"OK", "ok", NoticeButton::Ok});
    float buttons_width = st.ItemSpacing.x * static_cast<float>(buttons.size() - 1);
    for (const BarButton& b : buttons) buttons_width += ImGui::CalcTextSize(b.label).x + st.FramePadding.x * 2;

    // The text runs beside the buttons, unless that leaves it too narrow to read: then it
    // takes the bar's whole width and the buttons go below it.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float beside = width - buttons_width - st.ItemSpacing.x;
    const bool below = beside < kMinTextColumn;
    const float widest = below ? width : beside;
    const float line = ImGui::GetTextLineHeight();
    const float button_height = line + st.FramePadding.y * 2;
    const float room = max_height - (below ? button_height + st.ItemSpacing.y : 0) - st.FramePadding.y * 2;
    const int lines = std::clamp(static_cast<int>(std::floor(room / line)), 1, kNoticeMaxLines);

    const char* begin = notice.text.data();
    const char* end = begin + notice.text.size();
    // As wide as its longest line, so that a short notice keeps its buttons right after it.
    float column = std::clamp(ImGui::CalcTextSize(begin, end).x, 1.0f, widest);
    float wrap = column;
    const bool scrolls = ImGui::CalcTextSize(begin, end, false, wrap).y > static_cast<float>(lines) * line + 0.5f;
    if (scrolls) {
        // The scroll bar takes its width from the text's.
        column = std::min(column + st.ScrollbarSize, widest);
        wrap = std::max(column - st.ScrollbarSize, 1.0f);
    }

    // Which text the bar showed last: another one is shown from its first line.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID shown = ImGui::GetID("##notice_shown");
    const int hash = static_cast<int>(std::hash<std::string_view>{}(notice.text));
    const bool fresh = storage->GetInt(shown, ~hash) != hash;
    storage->SetInt(shown, hash);

    const platform::test_hook::Scope scope("notice");
    const float start_x = ImGui::GetCursorPosX();
    ImGui::PushStyleColor(ImGuiCol_Text, (notice.is_error ? visuals.error_text : visuals.text).to_imvec4());
    if (scrolls) {
        // The scroll bar in the bar's outline colours, which show on its fill (the fields'
        // fill the bar style gives it would hardly show).
        ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, visuals.inactive.outline.color.to_imvec4());
        ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, visuals.hovered.outline.color.to_imvec4());
        ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, visuals.active.outline.color.to_imvec4());
        ImGui::BeginChild("##notice_text", ImVec2(column, static_cast<float>(lines) * line + st.FramePadding.y * 2));
        if (fresh) ImGui::SetScrollY(0);
    }
    ImGui::AlignTextToFramePadding();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::TextUnformatted(begin, end);
    ImGui::PopTextWrapPos();
    if (scrolls) {
        // As much room under the last line, scrolled to the end, as over the first.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() - st.ItemSpacing.y + st.FramePadding.y);
        ImGui::Dummy(ImVec2(0, 0));
        ImGui::EndChild();
        ImGui::PopStyleColor(3);
    }
    ImGui::PopStyleColor();
    platform::test_hook::item("text");

    std::optional<NoticeButton> clicked;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (i > 0) {
            ImGui::SameLine();
        } else if (!below) {
            ImGui::SameLine(start_x + column + st.ItemSpacing.x);
        }
        if (button(buttons[i].label)) clicked = buttons[i].button;
        platform::test_hook::item(buttons[i].hook_name);
    }
    if (clicked) return act_on_notice(notice, *clicked, opener);
    return {};
}

}  // namespace

NoticeAnswer notice_bar(FrameLayout& layout, const Palette& palette, const application::Notice& notice,
                        const Opener& opener) {
    const Margins margins{8, 8, 4, 4};
    const float max_height = (layout.max().y - layout.min().y) * kNoticeShareOfHeight - margins.top - margins.bottom;
    NoticeAnswer answer;
    layout.bottom_bar("##notice_bar", palette.entry(4), margins,
                      [&] { answer = notice_row(palette, notice, max_height, opener); });
    return answer;
}

}  // namespace sf::app::chrome

#include "chrome/notice_bar.hpp"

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

NoticeAnswer act_on_notice(const Notice& notice, NoticeButton button, const Opener& opener) {
    NoticeAnswer answer{true, std::nullopt};
    if (button == NoticeButton::Ok || !notice.path) return answer;
    const std::filesystem::path& file = *notice.path;
    if (button == NoticeButton::Open) {
        if (auto opened = opener(file); !opened) {
            log()->warn("open {}: {}", file.string(), opened.error());
            answer.replacement = Notice{fmt::format("Could not open {}: {}", file.string(), opened.error()), std::nullopt, true};
        }
    } else {
        if (auto opened = opener(platform::containing_folder(file)); !opened) {
            log()->warn("reveal {}: {}", file.string(), opened.error());
            answer.replacement =
                Notice{fmt::format("Could not show {} in its folder: {}", file.string(), opened.error()), std::nullopt, true};
        }
    }
    return answer;
}

NoticeAnswer notice_bar(PanelContext& panel, const Notice& notice) {
    BarStyle style(panel.palette.entry(4), panel.palette.entry(5));
    const Visuals& visuals = current_visuals();
    NoticeAnswer answer;
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, (notice.is_error ? visuals.error_text : visuals.text).to_imvec4());
    platform::note_text(notice.text);
    ImGui::TextUnformatted(notice.text.c_str());
    ImGui::PopStyleColor();
    std::optional<NoticeButton> clicked;
    const platform::test_hook::Scope scope("notice");
    if (notice.path) {
        ImGui::SameLine();
        if (button("Open")) clicked = NoticeButton::Open;
        platform::test_hook::item("open");
        ImGui::SameLine();
        if (button("Show in folder")) clicked = NoticeButton::ShowInFolder;
        platform::test_hook::item("show in folder");
    }
    ImGui::SameLine();
    if (button("OK")) clicked = NoticeButton::Ok;
    platform::test_hook::item("ok");
    if (clicked) answer = act_on_notice(notice, *clicked, platform::open_with_desktop);
    return answer;
}

}  // namespace sf::app::chrome

/*
 * Draws the update banner's row and the side panel's About section from the background updater's
 * state; clicks are not acted on here but pushed as actions on the application's queue.
 * update_banner(PanelContext&) reads the updater's state, draws the row through the state-based
 * overload and asks the window for another frame while that overload reports a moving spinner,
 * then pads the bar to a fixed height. about_section shows the version, the text from
 * update_status_text and a check button that can_check_for_updates enables. The "What's new" link
 * checks the address with openable_release_page before handing it to the opener.
 */
#include "chrome/update_banner.hpp"

#include <chrono>

#include <fmt/format.h>

#include "sf/base/log.hpp"
#include "sf/url/url.hpp"
#include "chrome/chrome_widgets.hpp"
#include "chrome/widgets.hpp"
#include "platform/fonts.hpp"
#include "platform/opener.hpp"
#include "platform/test_hook.hpp"

namespace sf::app::chrome {

namespace {

using updater::UpdateState;

constexpr char32_t kAvailableGlyph = 0xE030;
constexpr char32_t kReadyGlyph = 0xE184;
constexpr char32_t kCheckGlyph = 0xE036;

// The logger is created once, on the first call, and shared by every later call.
auto log() {
    static auto logger = base::logger("sailingFireflies::ui::app");
    return logger;
}

// A vertical gap of `points` in total: ImGui adds the item spacing after the dummy, so that
// spacing is subtracted, and the dummy never goes below zero. Example: with an item spacing of 4,
// space(8) makes a 4-point dummy, which with the spacing gives 8.
void space(float points) { ImGui::Dummy(ImVec2(0, std::max(points - ImGui::GetStyle().ItemSpacing.y, 0.0f))); }

// A label vertically centred on the row of buttons it stands in.
void row_label(std::string_view text, std::string_view report) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    // The test hook sees the label's text under the report name, so tests can read what the banner
    // says.
    platform::test_hook::label(report, text);
}

// The "What's new" link: its hover text is the address; a click hands the address to the
// desktop's opener, which starts without being waited for.
void release_page_link(const std::string& address, const Opener& opener) {
    ImGui::AlignTextToFramePadding();
    const bool clicked = hyperlink("What's new");
    platform::test_hook::item("update whats new");
    // The hover text is set before the click test, so it shows on every frame the link is hovered,
    // clicked or not.
    hover_text(address);
    if (!clicked) return;
    // Any address that is not http or https is logged and dropped without reaching the opener.
    if (!openable_release_page(address)) {
        log()->warn("not opening the release page {}: not an http or https address", address);
        return;
    }
    // A failing opener only logs its error; the banner goes on drawing.
    if (auto opened = opener(address); !opened) {
        log()->warn("could not open the release page: {}", opened.error());
    }
}

}  // namespace

std::optional<std::string> update_status_text(const UpdateState& state) {
    // One branch per alternative, chosen at compile time; every alternative not named above falls
    // to the last branch, which reads `install` to pick the install or check wording and appends
    // `error`.
    return std::visit(
        [](const auto& s) -> std::optional<std::string> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, UpdateState::Idle>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<S, UpdateState::Checking>) {
                return "Checking for updates\u2026";
            } else if constexpr (std::is_same_v<S, UpdateState::UpToDate>) {
                return "Up to date.";
            } else if constexpr (std::is_same_v<S, UpdateState::Available>) {
                return fmt::format("Version {} is available.", s.release.version.to_string());
            } else if constexpr (std::is_same_v<S, UpdateState::Installing>) {
                return fmt::format("Downloading version {}\u2026", s.release.version.to_string());
            } else if constexpr (std::is_same_v<S, UpdateState::Installed>) {
                return fmt::format("Version {} is ready: restart to use it.", s.release.version.to_string());
            } else {
                return (s.install ? "Update install failed: " : "Update check failed: ") + s.error;
            }
        },
        state.value);
}

bool can_check_for_updates(const UpdateState& state) noexcept {
    // True in every state except Checking and Installing, so a manual check cannot start while one
    // is running or a download is in progress.
    return !state.is<UpdateState::Checking>() && !state.is<UpdateState::Installing>();
}

bool openable_release_page(std::string_view address) {
    auto parsed = url::Url::parse(address);
    // An address that does not parse is refused as well as any scheme other than these two.
    return parsed && (parsed->scheme() == "https" || parsed->scheme() == "http");
}

bool update_banner(const UpdateState& state, const Palette& palette, application::ActionQueue& actions,
                   const Opener& opener) {
    // The bar is dark in both themes: the light theme's text and link would not show on it.
    BarStyle style(palette.entry(4), palette.entry(5));
    // A state holds one alternative, so at most one of the three branches draws. Available: a
    // label, three buttons that each push their action, then the link.
    if (const auto* available = state.get<UpdateState::Available>()) {
        row_label(fmt::format("{} sailingFireflies {} is available.", platform::glyph(kAvailableGlyph),
                              available->release.version.to_string()),
                  "update text");
        ImGui::SameLine();
        if (button("Install")) actions.push(application::Action::InstallUpdate{});
        platform::test_hook::item("update install");
        ImGui::SameLine();
        if (button("Later")) actions.push(application::Action::DismissUpdate{});
        platform::test_hook::item("update later");
        ImGui::SameLine();
        if (button("Skip this version")) actions.push(application::Action::SkipUpdate{});
        platform::test_hook::item("update skip");
        ImGui::SameLine();
        release_page_link(available->release.page_url, opener);
        // Nothing moves in this state, so the caller needs no repaint.
        return false;
    }
    if (const auto* installing = state.get<UpdateState::Installing>()) {
        // A row as high as the other states' buttons.
        ImGui::AlignTextToFramePadding();
        spinner_item();
        ImGui::SameLine();
        row_label(fmt::format("Downloading sailingFireflies {}\u2026", installing->release.version.to_string()),
                  "update text");
        // The only branch returning true: the spinner turns with time and needs new frames to
        // move.
        return true;
    }
    if (const auto* installed = state.get<UpdateState::Installed>()) {
        row_label(fmt::format("{} sailingFireflies {} is ready.", platform::glyph(kReadyGlyph),
                              installed->release.version.to_string()),
                  "update text");
        ImGui::SameLine();
        if (button("Restart now")) actions.push(application::Action::RestartToUpdate{});
        platform::test_hook::item("update restart");
        ImGui::SameLine();
        if (button("Later")) actions.push(application::Action::DismissUpdate{});
        platform::test_hook::item("update later");
    }
    // Installed, and every state the branches above skip, such as idle or a failure, return false;
    // those other states draw nothing here.
    return false;
}

void update_banner(PanelContext& panel) {
    // Without an updater neither the row nor the 20-point filler is drawn.
    if (!panel.app.updater) return;
    // At least 20 points high, whatever the state draws.
    const float top = ImGui::GetCursorPosY();
    if (update_banner(panel.app.updater->state(), panel.palette, panel.actions, platform::open_with_desktop)) {
        // 33 milliseconds is about 30 frames a second while the spinner shows.
        panel.window.request_repaint_after(std::chrono::milliseconds(33));
    }
    // What is missing of the 20 points, less the spacing the filler brings with it.
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    // Example: with a spacing of 4 and nothing drawn, missing is 20 - (0 - 4) = 24, the dummy is
    // 20 high, and with its spacing the bar measures 20. A row that moved the cursor 26 points
    // gives 20 - 22 = -2, so nothing is added.
    const float missing = 20 - (ImGui::GetCursorPosY() - top - spacing);
    if (missing > spacing) ImGui::Dummy(ImVec2(0, missing - spacing));
}

void about_section(const updater::BackgroundUpdater& updater, application::ActionQueue& actions) {
    const UpdateState& state = updater.state();
    {
        ImFont* face = platform::font(platform::TextStyle::Heading);
        // Without a heading font the name is drawn in the current font; push and pop are skipped
        // together so they stay paired.
        if (face) ImGui::PushFont(face);
        ImGui::TextUnformatted("sailingFireflies");
        if (face) ImGui::PopFont();
    }
    const std::string version = fmt::format("Version {}", updater.config().version);
    ImGui::TextUnformatted(version.c_str());
    platform::test_hook::label("about version", version);
    space(8);
    if (auto status = update_status_text(state)) {
        // A wrap position of 0 wraps at the window's right edge, so a long failure message stays
        // in view.
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(status->c_str());
        ImGui::PopTextWrapPos();
        platform::test_hook::label("about status", *status);
    }
    const bool enabled = can_check_for_updates(state);
    // Inside the disabled block the button is greyed and ignores clicks; EndDisabled follows on
    // every path.
    ImGui::BeginDisabled(!enabled);
    if (button(platform::glyph(kCheckGlyph) + " Check for updates")) {
        actions.push(application::Action::CheckForUpdates{});
    }
    ImGui::EndDisabled();
    platform::test_hook::label("check for updates", enabled ? "enabled" : "disabled");
}

}  // namespace sf::app::chrome

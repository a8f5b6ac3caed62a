/*
 * Builds the ad-blocker pop-up. Pure functions turn the switches and the filter readiness into the
 * status sentence, the toolbar shield and the lists line. blocker_popup draws the heading, the two
 * checkboxes and that line. It pushes SetSiteBlocking and SetBlockerEnabled actions instead of
 * changing any state, and test hooks name its items.
 */
#include "chrome/blocker_popup.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "chrome/chrome_widgets.hpp"
#include "platform/fonts.hpp"
#include "sf/application/panel_rules.hpp"
#include "chrome/style.hpp"
#include "chrome/widgets.hpp"
#include "platform/test_hook.hpp"

namespace sf::app::chrome {

namespace {

constexpr char32_t kShieldOnGlyph = 0xE40C;
constexpr char32_t kShieldOffGlyph = 0xE410;
constexpr char32_t kCloseGlyph = 0xE4F6;

}  // namespace

std::string_view blocker_status(const BlockerPopupState& state) noexcept {
    // The checks run in order of precedence: the blocker's switch first, then the site, then
    // filter readiness.
    if (!state.enabled) return "The ad blocker is off.";
    if (!state.active) return "Not blocking on this site.";
    switch (state.filter) {
        // InForce leaves the switch and falls through to the active sentence.
        case application::FilterReadiness::InForce: break;
        case application::FilterReadiness::Preparing: return "Preparing the filters\u2026";
        case application::FilterReadiness::NoLists: return "Not blocking: the lists are not downloaded yet.";
    }
    return "Active: blocking ads and trackers.";
}

BlockerShield blocker_shield(bool active, application::FilterReadiness filter) noexcept {
    if (!active) return {false, "Ad blocker: off for this site"};
    switch (filter) {
        case application::FilterReadiness::InForce: break;
        case application::FilterReadiness::Preparing: return {false, "Ad blocker: preparing the filters\u2026"};
        case application::FilterReadiness::NoLists: return {false, "Ad blocker: the lists are not downloaded yet"};
    }
    return {true, "Ad blocker: on for this site"};
}

std::string lists_line(std::optional<WallTime> updated, WallTime now) {
    if (!updated) return "Lists: EasyList, EasyPrivacy \u00b7 not downloaded yet";
    // An update time in the future gives a negative count, which is clamped to 0.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *updated).count();
    const std::string age = application::format_age(elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0);
    // format_age's "now" becomes "just now"; any other age gets " ago" appended.
    return fmt::format("Lists: EasyList, EasyPrivacy \u00b7 updated {}", age == "now" ? "just now" : age + " ago");
}

void popup_close_button(bool& open) {
    const std::string close = platform::glyph(kCloseGlyph);
    const float side = ImGui::GetFrameHeight();
    const float right = ImGui::GetWindowContentRegionMax().x;
    // The button is placed one frame height from the content's right edge, but never left of the
    // current cursor, so it cannot overlap the text already on the row.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - side));
    if (toolbar_button("##popup_close", close, "Close", true)) open = false;
    platform::test_hook::item("popup close");
}

bool blocker_popup(const BlockerPopupState& state, std::string_view site, bool site_has_host, WallTime now,
                   application::ActionQueue& actions) {
    bool open = true;
    // The shield glyph is lit only when the blocker is on, the site is blocked and the filter is
    // in force.
    const bool shielded = state.enabled && state.active && state.filter == application::FilterReadiness::InForce;
    ImGui::AlignTextToFramePadding();
    const std::string heading = platform::glyph(shielded ? kShieldOnGlyph : kShieldOffGlyph) + " " + std::string(site);
    ImGui::TextUnformatted(heading.c_str());
    ImGui::SameLine(0, 12);
    const std::string_view status = blocker_status(state);
    ImGui::TextUnformatted(status.data(), status.data() + status.size());
    popup_close_button(open);

    // This is a local copy: the checkbox flips it, and the new value travels in the action. The
    // box shows state.active until that action is applied.
    bool site_box = state.active;
    // The disabled span covers the site checkbox and its test hook, and is closed before the
    // blocker's own switch, which stays usable.
    ImGui::BeginDisabled(!state.enabled || !site_has_host);
    if (ImGui::Checkbox("Block on this site", &site_box)) {
        actions.push(application::Action::SetSiteBlocking{std::string(site), site_box});
    }
    platform::test_hook::item("blocker site");
    ImGui::EndDisabled();
    ImGui::SameLine(0, 16);
    bool blocker_box = state.enabled;
    if (ImGui::Checkbox("Ad blocker", &blocker_box)) actions.push(application::Action::SetBlockerEnabled{blocker_box});
    platform::test_hook::item("blocker enabled");

    weak_text(lists_line(state.lists_updated, now));
    return open;
}

}  // namespace sf::app::chrome

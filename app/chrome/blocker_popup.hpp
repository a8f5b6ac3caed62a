#pragma once
// The ad-blocker pop-up of the active tab's site: what the blocker does there, the switch
// for the site and the blocker's own switch, and when the lists were last updated. It
// only queues actions; the pop-up closes itself through its close button.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "sf/application/actions.hpp"
#include "window/blocker_frame.hpp"

namespace sf::app::chrome {

using WallTime = std::chrono::system_clock::time_point;

struct BlockerPopupState {
    std::optional<WallTime> lists_updated;  // of the installed filter engine; none without one
    bool enabled = false;                   // the blocker's switch
    bool active = false;                    // blocking acts on the site
    application::FilterReadiness filter = application::FilterReadiness::InForce;
};

// The status sentence: "The ad blocker is off.", "Not blocking on this site.", "Active:
// blocking ads and trackers." only with the filter in force, else "Preparing the
// filters…" or, without lists, "Not blocking: the lists are not downloaded yet."
std::string_view blocker_status(const BlockerPopupState& state) noexcept;

// The toolbar's shield for the active tab's site: lit only where blocking is in force,
// and its hover text.
struct BlockerShield {
    bool lit = false;
    std::string_view hover;
};
BlockerShield blocker_shield(bool active, application::FilterReadiness filter) noexcept;

// "Lists: EasyList, EasyPrivacy · not downloaded yet", or "… · updated just now" / "…
// updated 3 h ago" (a time in the future counts as now).
std::string lists_line(std::optional<WallTime> updated, WallTime now);

// Draws the pop-up for `site`: the host of the page, or its whole address when it has no
// host (`site_has_host` false), whose site box is then disabled since no allowlist entry
// could stand for it. False when the close button was clicked.
bool blocker_popup(const BlockerPopupState& state, std::string_view site, bool site_has_host, WallTime now,
                   application::ActionQueue& actions);

// The close button of the toolbar's pop-ups, at the right end of the row: the cross glyph
// with the hover text "Close"; clears `open` when clicked.
void popup_close_button(bool& open);

}  // namespace sf::app::chrome

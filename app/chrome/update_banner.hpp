#pragma once
// The update banner, shown while an update is available, installing or installed, and the
// About section of the side panel with the program's version and the manual check.

#include <optional>
#include <string_view>

#include "sf/updater/background.hpp"
#include "sf/application/actions.hpp"
#include "chrome/notice_bar.hpp"
#include "chrome/panel.hpp"

namespace sf::app::chrome {

// Drawn inside a bar at the top of the window, under the bookmarks bar.
void update_banner(PanelContext& panel);
// The banner's row for the state, in the bar style of the palette's bar (entry 4, the
// fill the frame loop gives the banner's bar), whatever the theme; true while it shows
// something that moves (the spinner of a download). "What's new" hands the release's page
// to `opener`.
bool update_banner(const updater::UpdateState& state, const Palette& palette, application::ActionQueue& actions,
                   const Opener& opener);

// The About section (side panel), also in private windows.
void about_section(const updater::BackgroundUpdater& updater, application::ActionQueue& actions);

// The About section's status line for the state; none while idle.
std::optional<std::string> update_status_text(const updater::UpdateState& state);
// Whether a manual check may start: not during a check or a download.
bool can_check_for_updates(const updater::UpdateState& state) noexcept;
// Whether the desktop may be handed a release's page: only an http or https address
// (the feed's text goes to the opener as its argument).
bool openable_release_page(std::string_view address);

}  // namespace sf::app::chrome

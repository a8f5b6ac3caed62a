#pragma once
// The bookmarks bar under the toolbar, shown while there is at least one bookmark: one
// small button per bookmark in one row that scrolls sideways.

#include <cstdint>

#include "sf/domain/bookmarks.hpp"
#include "sf/application/actions.hpp"
#include "chrome/panel.hpp"

namespace sf::app::chrome {

// Drawn inside the third bar at the top of the window, with the bar style applied.
void bookmarks_bar(PanelContext& panel);

// The row itself: a primary click (or keyboard activation) opens the bookmark in the
// current tab, a middle click in a new tab. `line` is the colour of the line under the bar.
// `revision` changes whenever the bookmarks do (the browser's bookmarks_revision).
void bookmarks_row(const domain::Bookmarks& bookmarks, std::uint64_t revision, BookmarksRowLayout& layout, Color line,
                   application::ActionQueue& actions);

}  // namespace sf::app::chrome

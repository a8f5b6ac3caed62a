#pragma once
// One clickable address row of the side panel (History and Bookmarks sections): the label
// on the first line, the address dimmed and small on the second, with an age at its right
// end when one is given.

#include <optional>
#include <string_view>

#include "sf/domain/navigable_url.hpp"
#include "sf/application/actions.hpp"

namespace sf::app::chrome {

// A primary click (or keyboard activation) on the label opens the address in the current
// tab, a middle click in a new tab; other buttons do nothing. Hovering the label shows
// the address.
void link_row(std::string_view label, const domain::NavigableUrl& url, std::optional<std::string_view> age,
              application::ActionQueue& actions);

// Text on one line at the cursor, cut with "…" to `max_width` points.
void text_ellipsis(std::string_view text, float max_width);

}  // namespace sf::app::chrome

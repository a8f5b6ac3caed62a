#pragma once
// The side panel's Bookmarks section: the filter, the bookmarks in their stored order with
// a remove button each, and the hint when none is shown.

#include <string>

#include "sf/domain/bookmarks.hpp"
#include "sf/application/actions.hpp"

namespace sf::app::chrome {

// `filter` is the panel's shared filter text.
void bookmarks_section(const domain::Bookmarks& bookmarks, std::string& filter, application::ActionQueue& actions);

}  // namespace sf::app::chrome

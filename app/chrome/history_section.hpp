#pragma once
// The side panel's History section: the filter, the newest 300 matching pages with their
// ages, and "Clear history".

#include <cstdint>
#include <span>
#include <string>

#include "sf/domain/visits.hpp"
#include "sf/application/actions.hpp"
#include "sf/application/panel_rules.hpp"

namespace sf::app::chrome {

// `revision` changes whenever the visits do; `now` in Unix seconds; `filter` is the
// panel's shared filter text; `rows` keeps the search between frames.
void history_section(std::span<const domain::Visit> visits, std::uint64_t revision, std::uint64_t now,
                     std::string& filter, application::HistoryRows& rows, application::ActionQueue& actions);

}  // namespace sf::app::chrome

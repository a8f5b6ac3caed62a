#pragma once
// The ad-blocker pop-up of the active tab's site.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ui/panel.hpp"

namespace sf::app::ui {

struct BlockerPopupState {
    std::optional<std::uint64_t> lists_updated;  // the filter lists' update time, none without an engine
    bool enabled = false;                        // the blocker's switch
    bool active = false;                         // blocking acts on the site
};

// Draws the pop-up for `site`; false when it was closed.
bool blocker_popup(PanelContext& panel, const BlockerPopupState& state, std::string_view site);

}  // namespace sf::app::ui

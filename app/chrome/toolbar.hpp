#pragma once
// The toolbar: navigation buttons, the address field and the buttons after it.

#include <optional>
#include <span>

#include "sf/domain/navigable_url.hpp"
#include "sf/webengine/webkit_view.hpp"
#include "chrome/blocker_popup.hpp"
#include "chrome/panel.hpp"
#include "chrome/toolbar_icons.hpp"

namespace sf::app::chrome {

// Whether the toolbar calls the page's connection secure: an https address whose last
// load did not fail its certificate checks and was not shown despite certificate errors.
bool connection_is_secure(const domain::NavigableUrl& url, const std::optional<webengine::TlsStatus>& tls);

// Drawn inside the second bar at the top of the window. `shield`: what the ad blocker does
// on the active tab's site; `extensions`: the extensions' buttons after the star.
void toolbar(PanelContext& panel, const BlockerShield& shield, std::span<const ToolbarExtension> extensions = {});

struct SuggestionPopupAnswer {
    bool hovered = false;                         // the pointer is over the pop-up
    std::optional<domain::NavigableUrl> clicked;  // the row clicked
};
// Floats under the address field while AddressFieldState::popup_shown().
SuggestionPopupAnswer suggestion_popup(PanelContext& panel);

// Whether the address field was asked to take the keyboard and has not taken it yet (with
// its whole text selected). Call it before the frame's UI begins.
bool address_field_taking_focus(const application::AddressFieldState& field);

}  // namespace sf::app::chrome

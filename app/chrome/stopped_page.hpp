#pragma once
// What the page area shows for a tab whose page's process ended: the view is off the screen
// (it would show the dead page's last frame), and in its place the window says that the
// page stopped and why, with a button that loads it again.

#include <imgui.h>

#include <string>
#include <string_view>

#include "sf/domain/page_view.hpp"
#include "sf/application/actions.hpp"

namespace sf::app::chrome {

// The sentence under the heading: why the page stopped.
std::string_view stopped_page_reason(domain::PageProcessEnd end) noexcept;

// Draws over the page area (min, max in points); "Reload" queues Action::Reload.
void stopped_page(ImVec2 min, ImVec2 max, domain::PageProcessEnd end, std::string_view address,
                  application::ActionQueue& actions);

}  // namespace sf::app::chrome

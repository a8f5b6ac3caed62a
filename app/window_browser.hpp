#pragma once
// The window's browsing core (tabs, settings, visits, bookmarks and the rules that keep
// them) lives in the application library; the shell names it here, beside its engine.

#include "webkit_engine.hpp"
#include "sf/application/browser.hpp"

namespace sf::app {

using application::Browser;
using application::SteadyClock;

}  // namespace sf::app

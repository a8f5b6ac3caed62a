#pragma once
// The steps of a tab's resource loads are the core's (sf/application/engine_events.hpp);
// the engine reports them under these names.

#include "sf/application/engine_events.hpp"

namespace sf::webengine {

using application::HeaderList;
using application::ResourceLoad;

}  // namespace sf::webengine

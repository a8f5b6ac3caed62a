#pragma once
// The user's commands are the core's (sf/application/actions.hpp); the chrome pushes them
// onto its frame's queue under these names.

#include "sf/application/actions.hpp"

namespace sf::app::chrome {

using application::Action;
using application::ActionQueue;
using application::ActionTraits;
using application::AnchorRect;
using application::DeclaresActionTraits;
using application::PanelSection;
using application::ProfileAction;

}  // namespace sf::app::chrome

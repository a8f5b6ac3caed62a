#pragma once
// The answer of the Extensions section's file picker, taken in by the frame loop.

#include "window/app_state.hpp"

namespace sf::app::chrome {

// The file or folder the picker answered with, installed whatever the side panel shows by
// then; a cancelled picker starts nothing.
void take_picker_answer(AppState& state);

}  // namespace sf::app::chrome

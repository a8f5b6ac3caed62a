/*
 * Takes the picker's answer, if one has arrived with a chosen path, and applies it as an extension
 * install.
 */
#include "chrome/results.hpp"

#include "platform/picker.hpp"

namespace sf::app::chrome {

void take_picker_answer(AppState& state) {
    const auto& picker = state.chrome.panel_inputs.picker;
    if (!picker) return;
    auto answer = picker->take();
    if (answer && answer->chosen) state.apply(application::Action::InstallExtension{answer->chosen->string()});
}

}  // namespace sf::app::chrome

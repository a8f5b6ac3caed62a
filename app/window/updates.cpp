/*
 * Turns each update event into a notice, or none, which the window takes in place of the update
 * notice shown before.
 */
#include "window/updates.hpp"

namespace sf::app {

void take_updater_message(AppState& state) {
    if (!state.updater) return;
    if (auto event = state.updater->poll()) take_update_event(state, *event);
}

void take_update_event(AppState& state, const updater::UpdateEvent& event) {
    std::optional<application::Notice> notice;
    if (auto shown = updater::notice_for(event, state.updater->config())) {
        notice = application::Notice{shown->text, std::nullopt, shown->error};
    }
    // An event without a notice still goes on, as none.
    state.take_update_notice(std::move(notice));
}

}  // namespace sf::app

#include "chrome/results.hpp"
#include "chrome/dispatch.hpp"
#include "platform/picker.hpp"

#include <fmt/format.h>

namespace sf::app::chrome {

void take_extension_install_result(AppState& state) {
    auto result = state.extension_installs.receiver.try_recv();
    if (!result) return;
    state.extension_install_running.reset();
    if (!*result) {
        state.extension_install_status = InstallStatus::error(result->error());
    } else {
        const std::string message = fmt::format("{} {} installed.", (*result)->name, (*result)->version);
        // The installed files are new even when the version is not.
        state.toolbar_icons.forget((*result)->id);
        if (auto saved = state.extensions->add_installed(std::move(**result), state.browser->engine()); !saved) {
            state.extension_install_status = InstallStatus::error(saved.error().message());
        } else {
            state.extension_install_status = InstallStatus::message(message);
        }
    }
    // The next source asked for meanwhile; the line keeps this install's outcome until then.
    while (!state.extension_install_running && !state.extension_installs_waiting.empty()) {
        std::string next = std::move(state.extension_installs_waiting.front());
        state.extension_installs_waiting.pop_front();
        start_extension_install(state, next);
    }
}

void take_picker_answer(AppState& state) {
    const auto& picker = state.chrome.panel_inputs.picker;
    if (!picker) return;
    auto answer = picker->take();
    if (answer && answer->chosen) apply_action(state, Action::InstallExtension{answer->chosen->string()});
}

void take_user_script_install_result(AppState& state) {
    auto result = state.script_installs.receiver.try_recv();
    if (!result) return;
    state.script_install_running = false;
    if (!*result) {
        state.script_install_status = InstallStatus::error(result->error());
        return;
    }
    const std::string message = fmt::format("{} {} installed: it runs from the next page load.",
                                            (*result)->meta.name, (*result)->meta.version);
    if (auto saved = state.user_scripts->add_installed(std::move(**result), state.browser->engine()); !saved) {
        state.script_install_status = InstallStatus::error(saved.error().message());
    } else {
        state.script_install_status = InstallStatus::message(message);
    }
}

void take_updater_message(AppState& state) {
    if (!state.updater) return;
    if (auto event = state.updater->poll()) take_update_event(state, *event);
}

void take_update_event(AppState& state, const updater::UpdateEvent& event) {
    // Only the updater's own notice goes: one the user or another part of the window
    // has put in its place stays.
    if (state.update_notice && state.notice == state.update_notice) state.notice.reset();
    state.update_notice.reset();
    if (auto notice = updater::notice_for(event, state.updater->config())) {
        state.notice = Notice{notice->text, std::nullopt, notice->error};
        state.update_notice = state.notice;
    }
}

void take_store_notices(AppState& state) {
    const auto& notices = state.browser->stores().notices;
    if (!notices) return;
    for (std::string& text : notices->take()) state.show_info(std::move(text));
}

}  // namespace sf::app::chrome

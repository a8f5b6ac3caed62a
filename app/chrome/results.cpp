#include "chrome/results.hpp"
#include "platform/picker.hpp"
#include "disk_probe.hpp"

#include <fmt/format.h>

#include <chrono>

#include "sf/base/log.hpp"

namespace sf::app::chrome {

namespace {

// A load that has not ended by then is stuck on its disk: the window closes without it.
constexpr std::chrono::seconds kLoadWaitAtExit{10};

void apply_loaded_data(AppState& state, Browser::LoadedData data) {
    Browser::DataArrival arrival = state.browser->take_loaded_data(std::move(data));
    for (const base::AppError& error : arrival.errors) {
        base::logger("sailingFireflies::ui::app")->warn("profile: {}", error.display());
    }
    if (arrival.bookmarks_changed) state.queue_bookmark_save();
    state.chrome_requests.suggestions_stale = true;
}

}  // namespace

void take_extension_install_result(AppState& state) {
    auto result = state.extension_installs.receiver.try_recv();
    if (!result) return;
    if (!*result) {
        state.extension_install_status = InstallStatus::error(result->error().display());
    } else {
        const std::string message = fmt::format("{} {} installed.", (*result)->name, (*result)->version);
        // The installed files are new even when the version is not.
        state.toolbar_icons.forget((*result)->id);
        const std::string id = (*result)->id;
        if (auto saved = state.extensions->add_installed(std::move(**result), state.browser->engine()); !saved) {
            state.extension_install_status = InstallStatus::error(saved.error().message());
        } else {
            // Installed again: its files are whole.
            state.extension_damage.erase(id);
            state.extension_install_status = InstallStatus::message(message);
        }
    }
    state.take_install_step(state.extension_install_queue.finished(disk_probe()));
}

void take_picker_answer(AppState& state) {
    const auto& picker = state.chrome.panel_inputs.picker;
    if (!picker) return;
    auto answer = picker->take();
    if (answer && answer->chosen) state.apply(Action::InstallExtension{answer->chosen->string()});
}

void take_user_script_install_result(AppState& state) {
    auto result = state.script_installs.receiver.try_recv();
    if (!result) return;
    state.script_install_running = false;
    if (!*result) {
        state.script_install_status = InstallStatus::error(result->error().display());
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
    std::vector<std::string> texts = notices->take();
    if (texts.empty()) return;
    // Files found damaged at start come in at different frames (the settings and the
    // session at once, history and bookmarks when their load ends): each adds to the
    // notice the stores showed before while it is still shown, so that none goes unseen.
    std::string text;
    if (state.notice && !state.notice->is_error && state.notice->text == state.store_notice) text = state.store_notice;
    for (std::string& t : texts) {
        if (!text.empty()) text += '\n';
        text += t;
    }
    state.store_notice = text;
    state.show_info(std::move(text));
}

void take_loaded_data(AppState& state) {
    if (state.browser->data_loaded()) return;
    if (auto data = state.data_load.receiver.try_recv()) apply_loaded_data(state, std::move(*data));
}

void finish_loading_data(AppState& state) {
    if (state.browser->data_loaded()) return;
    if (auto data = state.data_load.receiver.recv_for(kLoadWaitAtExit)) {
        apply_loaded_data(state, std::move(*data));
    } else {
        base::logger("sailingFireflies::ui::app")->warn("profile: history and bookmarks were not read in time");
    }
}

}  // namespace sf::app::chrome

// Results of the window's background work, taken in by the frame: finished extension and
// user-script installs, updater notices, the stores' notices and the start's data load.

#include <fmt/format.h>

#include <chrono>

#include "sf/application/window.hpp"
#include "sf/base/log.hpp"

namespace sf::application {

namespace {

// A load that has not ended by then is stuck on its disk: the window closes without it.
constexpr std::chrono::seconds kLoadWaitAtExit{10};

auto log() {
    static auto logger = base::logger("application::window");
    return logger;
}

void apply_loaded_data(Window& window, Browser::LoadedData data) {
    Browser::DataArrival arrival = window.browser->take_loaded_data(std::move(data));
    for (const base::AppError& error : arrival.errors) log()->warn("profile: {}", error.display());
    if (arrival.bookmarks_changed) window.queue_bookmark_save();
    window.chrome_requests.suggestions_stale = true;
}

// An install whose list could not be written: the line under its field tells it, and the
// list is owed (retried until it lands, which clears the line).
void owed_by_install(Window& window, SavedData data, std::string text) {
    window.save_failures[data] = std::move(text);
    window.save_retry.failed(SteadyClock::now());
}

}  // namespace

void Window::take_extension_install_result() {
    auto result = extension_installs.receiver.try_recv();
    if (!result) return;
    if (!*result) {
        extension_install_status = InstallStatus::error(result->error().display());
    } else {
        const std::string message = fmt::format("{} {} installed.", (*result)->name, (*result)->version);
        // The installed files are new even when the version is not.
        chrome_requests.stale_icons.push_back((*result)->id);
        const std::string id = (*result)->id;
        if (auto saved = extensions->add_installed(std::move(**result), browser->engine()); !saved) {
            extension_install_status = InstallStatus::error(saved.error().message());
            if (extensions->owes()) owed_by_install(*this, SavedData::Extensions, saved.error().message());
        } else {
            save_landed(SavedData::Extensions);
            // Installed again: its files are whole.
            extension_damage.erase(id);
            extension_install_status = InstallStatus::message(message);
        }
    }
    take_install_step(extension_install_queue.finished(services->disk()));
}

void Window::take_user_script_install_result() {
    auto result = script_installs.receiver.try_recv();
    if (!result) return;
    script_install_running = false;
    if (!*result) {
        script_install_status = InstallStatus::error(result->error().display());
        return;
    }
    const std::string message = fmt::format("{} {} installed: it runs from the next page load.",
                                            (*result)->meta.name, (*result)->meta.version);
    if (auto saved = user_scripts->add_installed(std::move(**result), browser->engine()); !saved) {
        script_install_status = InstallStatus::error(saved.error().message());
        if (user_scripts->owes()) owed_by_install(*this, SavedData::UserScripts, saved.error().message());
    } else {
        save_landed(SavedData::UserScripts);
        script_install_status = InstallStatus::message(message);
    }
}

void Window::take_update_notice(std::optional<Notice> shown) {
    // Only the updater's own notice goes: one the user or another part of the window
    // has put in its place stays.
    if (update_notice && notice == update_notice) notice.reset();
    update_notice.reset();
    if (shown) {
        notice = std::move(shown);
        update_notice = notice;
    }
}

void Window::take_store_notices() {
    const auto& notices = browser->stores().notices;
    if (!notices) return;
    std::vector<std::string> texts = notices->take();
    if (texts.empty()) return;
    // Files found damaged at start come in at different frames (the settings and the
    // session at once, history and bookmarks when their load ends): each adds to the
    // notice the stores showed before while it is still shown, so that none goes unseen.
    std::string text;
    if (notice && !notice->is_error && notice->text == store_notice) text = store_notice;
    for (std::string& t : texts) {
        if (!text.empty()) text += '\n';
        text += t;
    }
    store_notice = text;
    show_info(std::move(text));
}

void Window::take_loaded_data() {
    if (browser->data_loaded()) return;
    if (auto data = data_load.receiver.try_recv()) apply_loaded_data(*this, std::move(*data));
}

void Window::finish_loading_data() {
    if (browser->data_loaded()) return;
    if (auto data = data_load.receiver.recv_for(kLoadWaitAtExit)) {
        apply_loaded_data(*this, std::move(*data));
    } else {
        log()->warn("profile: history and bookmarks were not read in time");
    }
}

}  // namespace sf::application

#include "chrome/history_saves.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "chrome/app_state.hpp"

namespace sf::app::chrome {

namespace {

constexpr std::chrono::seconds kLastSaveWait{10};

void take(AppState& state, const HistorySaves::Result& result) {
    state.history_saves.running = false;
    if (result) return;
    // Marked again: the next save writes the visits, as one on the frame did after a failure.
    state.browser->visits_not_saved();
    state.show_error(base::AppError(result.error()));
}

}  // namespace

std::expected<bool, base::AppError> start_due_save(AppState& state) {
    HistorySaves& saves = state.history_saves;
    application::Browser& browser = *state.browser;
    if (auto saved = browser.save_all_but_visits(); !saved) return std::unexpected(std::move(saved.error()));
    // While a save runs, the visits stay marked and wait for the next one.
    if (saves.running) return true;
    std::optional<std::vector<domain::Visit>> visits = browser.take_visits_to_save();
    if (!visits) return true;
    // The job owns its copy and a share of the store, so it never reads the window's state.
    std::shared_ptr<application::HistoryRepository> store = browser.stores().history;
    const bool started = state.jobs.start(base::JobKind::Save, [store, copy = std::move(*visits), sender = saves.channel.sender,
                                                                hook = saves.channel.hook](std::stop_token) {
        // A save that has begun is finished even when the window closes: the file is
        // replaced whole or not at all.
        sender.send(store->save(copy));
        if (hook) hook();
    });
    if (!started) {
        // The runner has stopped: the window is closing, and its last save writes them.
        browser.visits_not_saved();
        return true;
    }
    saves.running = true;
    saves.report_when_done = true;
    return false;
}

bool take_history_save_result(AppState& state) {
    HistorySaves& saves = state.history_saves;
    if (!saves.running) return false;
    auto result = saves.channel.receiver.try_recv();
    if (!result) return false;
    take(state, *result);
    return std::exchange(saves.report_when_done, false) && result->has_value();
}

void finish_history_saves(AppState& state) {
    HistorySaves& saves = state.history_saves;
    saves.report_when_done = false;
    if (!saves.running) return;
    // A save waiting behind long jobs is not waited for: the window's last save writes the
    // same visits and more, and the file merges either order the same way.
    if (auto result = saves.channel.receiver.recv_for(kLastSaveWait)) {
        take(state, *result);
    } else {
        saves.running = false;
        state.browser->visits_not_saved();
    }
}

}  // namespace sf::app::chrome

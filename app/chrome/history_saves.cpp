#include "chrome/history_saves.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "chrome/app_state.hpp"

namespace sf::app::chrome {

namespace {

constexpr std::chrono::seconds kLastSaveWait{10};

bool take(AppState& state, const HistorySaves::Result& result) {
    auto ended = state.history_saves.ended(*state.browser, result);
    if (!ended) {
        state.show_not_saved("History", ended.error());
        return false;
    }
    return *ended;
}

}  // namespace

std::expected<bool, base::AppError> start_due_save(AppState& state) {
    HistorySaves& saves = state.history_saves;
    // The job owns its copy and a share of the store, so it never reads the window's state.
    auto start_job = [&state, &saves](std::vector<domain::Visit> visits) {
        std::shared_ptr<application::HistoryRepository> store = state.browser->stores().history;
        return state.jobs.start(base::JobKind::Save, [store, copy = std::move(visits), sender = saves.channel.sender,
                                                      hook = saves.channel.hook](std::stop_token) {
            // A save that has begun is finished even when the window closes: the file is
            // replaced whole or not at all.
            sender.send(store->save(copy));
            if (hook) hook();
        });
    };
    return saves.due(*state.browser, start_job, SteadyClock::now());
}

bool take_history_save_result(AppState& state) {
    HistorySaves& saves = state.history_saves;
    if (!saves.running) return false;
    auto result = saves.channel.receiver.try_recv();
    if (!result) return false;
    return take(state, *result);
}

void finish_history_saves(AppState& state) {
    HistorySaves& saves = state.history_saves;
    saves.closing();
    if (!saves.running) return;
    if (auto result = saves.channel.receiver.recv_for(kLastSaveWait)) {
        take(state, *result);
    } else {
        saves.abandoned(*state.browser);
    }
}

}  // namespace sf::app::chrome

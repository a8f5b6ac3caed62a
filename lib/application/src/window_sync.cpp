#include "sf/application/window_sync.hpp"

namespace sf::application {

std::optional<SteadyClock::duration> start_sync_when_due(Browser& browser, SyncCycles& cycles,
                                                         SteadyClock::time_point now) {
    // The cycle took the data as it is now: later changes are owed to the next one, and
    // the next one's wait counts from here.
    if (cycles.start_if_due(now, browser)) browser.sync_started();
    auto wait = cycles.cycle_wait(now, browser.sync_pending());
    if (const auto leave = cycles.run_due_leaves(now)) {
        if (!wait || *leave < *wait) wait = leave;
    }
    return wait;
}

std::expected<void, base::AppError> save_merged(Browser& browser, MergedParts changed) {
    ProfileStores& stores = browser.stores();
    if (changed.bookmarks) {
        if (auto saved = stores.bookmarks->save(browser.bookmarks()); !saved) {
            return std::unexpected(base::AppError(saved.error()));
        }
    }
    if (changed.settings) {
        if (auto saved = stores.settings->save(browser.settings()); !saved) {
            return std::unexpected(base::AppError(saved.error()));
        }
    }
    return {};
}

std::optional<SteadyClock::duration> sync_spinner_wait(bool sync_section_shown, bool cycle_running) {
    if (!sync_section_shown || !cycle_running) return std::nullopt;
    return kSyncSpinnerFrame;
}

}  // namespace sf::application

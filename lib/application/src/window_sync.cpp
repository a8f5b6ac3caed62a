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

void save_merged(Window& window, MergedParts changed) {
    if (changed.bookmarks) window.queue_bookmark_save();
    if (changed.settings) {
        // The merge has left them owed to their store.
        if (auto saved = window.browser->save_owed_settings(); !saved) {
            window.save_failed(SavedData::Settings, saved.error());
        } else {
            window.save_landed(SavedData::Settings);
        }
    }
}

std::optional<SteadyClock::duration> sync_spinner_wait(bool sync_section_shown, bool cycle_running) {
    if (!sync_section_shown || !cycle_running) return std::nullopt;
    return kSyncSpinnerFrame;
}

}  // namespace sf::application

/*
 * Adapts the window's sync state, job runner and outcome channel to the core's sync rules. A cycle
 * that falls due runs as a Sync job that owns its round, sends its outcome into the window's
 * channel and then calls the wake hook. On a later frame take_sync_outcome receives that outcome
 * and merges it through the browser, saving what changed. report_sync_state compares a JSON
 * picture of the sync state with the one reported last and emits a test-hook event only on a
 * change.
 */
#include "window/sync_frame.hpp"

#include <utility>

#include "sf/application/window_sync.hpp"
#include "sf/sync/sync_round.hpp"
#include "platform/test_hook.hpp"

namespace sf::app {

namespace {

// The window's sync state, its jobs and their channel, as the core's sync rules ask for them.
class WindowSyncCycles final : public application::SyncCycles {
public:
    // Lives for one call of start_sync_when_due and holds only a reference to the window's state.
    explicit WindowSyncCycles(AppState& state) : state_(state) {}

    bool start_if_due(application::SteadyClock::time_point now, const application::Browser& browser) override {
        // begin_sync_round gives nothing when no cycle is due; then no job starts and false tells
        // the core nothing began.
        auto round = sync::begin_sync_round(state_.sync, now, browser.sync_pending(), browser.now(), browser.bookmarks(),
                                            browser.visits(), browser.session(), browser.settings());
        if (!round) return false;
        // The job captures the round, the sender and the hook by value, so it never reaches into
        // the window's state from its thread; mutable lets it move the round's transport and
        // record out.
        state_.jobs.start(base::JobKind::Sync, [round = std::move(*round), sender = state_.sync_outcomes.sender,
                           hook = state_.sync_outcomes.hook](std::stop_token stop) mutable {
            sender.send(sync::run_sync_round(std::move(round.transport), std::move(round.record), stop, round.tabs));
            // The outcome is sent before the hook wakes the window, so the woken frame finds it in
            // the channel.
            hook();
        });
        return true;
    }

    std::optional<application::SteadyClock::duration> cycle_wait(application::SteadyClock::time_point now,
                                                                 bool sync_pending) const override {
        return sync::sync_wait(state_.sync, now, sync_pending);
    }

    std::optional<application::SteadyClock::duration> run_due_leaves(
        application::SteadyClock::time_point now) override {
        // Leaves whose time has come start as jobs that wake the window with the same hook as a
        // cycle does.
        return sync::run_pending_leaves(state_.sync, now, state_.jobs, state_.sync_outcomes.hook);
    }

private:
    AppState& state_;
};

}  // namespace

void take_sync_outcome(AppState& state, std::chrono::steady_clock::time_point now) {
    // try_recv does not block, so a frame with no finished cycle returns at once, and each call
    // takes at most one outcome.
    auto outcome = state.sync_outcomes.receiver.try_recv();
    if (!outcome) return;
    application::Browser& browser = *state.browser;
    // What came from the other devices is theirs already: it does not make this device
    // owe the group a cycle, so the browser's `sync_pending` stays as it is.
    auto merged = browser.merge_synced([&](domain::Bookmarks& bookmarks, std::vector<domain::Visit>& visits,
                                           domain::Settings& settings, std::optional<std::uint64_t> cleared_at) {
        return sync::take_sync_outcome(state.sync, std::move(*outcome), now, bookmarks, visits, settings, cleared_at);
    });
    // When the browser reports no merge, nothing is saved.
    if (!merged) return;
    application::save_merged(state, {merged->bookmarks_changed, merged->settings_changed});
}

std::optional<std::chrono::steady_clock::duration> start_sync_when_due(AppState& state,
                                                                        std::chrono::steady_clock::time_point now) {
    WindowSyncCycles cycles(state);
    return application::start_sync_when_due(*state.browser, cycles, now);
}

// A spin is due only while the Sync section is shown and the status says a cycle is running.
std::optional<std::chrono::steady_clock::duration> sync_spinner_wait(const AppState& state) {
    return application::sync_spinner_wait(state.panel_section == application::PanelSection::Sync,
                                          state.sync.status.kind == sync::SyncStatus::Kind::Syncing);
}

void report_sync_state(const AppState& state) {
    if (!platform::test_hook::on()) return;
    // The JSON reported last, kept across calls; it starts as null, so the first call with the
    // hook on always reports.
    static nlohmann::json reported;
    const sync::SyncStatus& status = state.sync.status;
    // Any kind not listed below is reported as "not yet".
    const char* kind = "not yet";
    switch (status.kind) {
        case sync::SyncStatus::Kind::NotYet: kind = "not yet"; break;
        case sync::SyncStatus::Kind::Syncing: kind = "syncing"; break;
        case sync::SyncStatus::Kind::Synced: kind = "synced"; break;
        case sync::SyncStatus::Kind::Failed: kind = "failed"; break;
    }
    nlohmann::json devices = nlohmann::json::array();
    for (const domain::OtherDevice& device : state.browser->other_devices()) {
        nlohmann::json tabs = nlohmann::json::array();
        for (const domain::SyncedTab& tab : device.tabs) tabs.push_back(tab.url.text());
        devices.push_back({{"name", device.name}, {"tabs", std::move(tabs)}});
    }
    nlohmann::json now = {{"on", state.sync.config.has_value()},
                          {"status", kind},
                          {"error", status.error},
                          {"devices", std::move(devices)},
                          {"leaving", state.sync.leaves.entries.size()}};
    // A new cycle's end is news even when nothing else changed.
    if (status.kind == sync::SyncStatus::Kind::Synced) {
        // The stamp changes with each finished cycle, so a second Synced outcome differs from the
        // one reported before.
        now["finished"] = std::chrono::duration_cast<std::chrono::milliseconds>(status.finished.time_since_epoch()).count();
    }
    if (now == reported) return;
    reported = now;
    // The stamp stays in the remembered copy for the next comparison but is left out of the event,
    // which carries only the documented fields.
    now.erase("finished");
    platform::test_hook::event("sync", std::move(now));
}

}  // namespace sf::app

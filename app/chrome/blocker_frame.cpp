/*
 * Keeps the window's ad blocker in step with the browser engine. It builds the window's blocker
 * with its folder, filter lists and list-download job, starts a rule compilation when the
 * blocker's generation or settings change, copies settings changes from the browser, and starts
 * list downloads when the window gains focus. Reloading after a blocking decision takes two steps:
 * reload_for_blocker_decision stores a BlockerReload, and reload_after_blocker_change fires it
 * once blocker_reload_due allows. Every function reads state.browser's engine.
 */
#include "chrome/blocker_frame.hpp"

#include "sf/blocker/blocker_rules.hpp"
#include "chrome/app_state.hpp"

namespace sf::app::chrome {

using blocker::BlockerSettings;

bool blocker_reload_due(const BlockerReload& reload, std::uint64_t started, std::uint64_t settled,
                        std::chrono::steady_clock::time_point now) {
    // With after_generation 5: settled 5 makes it due, and so does started 4. With started 5 and
    // settled 4, it waits for the deadline.
    return settled >= reload.after_generation || started < reload.after_generation || now >= reload.deadline;
}

WindowBlocker make_window_blocker(const domain::Settings& settings, bool may_download, base::RepaintHook hook) {
    WindowBlocker made;
    made.blocker.set_settings(BlockerSettings::of(settings));
    made.folder = blocker::blocker_dir();
    made.filter_lists = blocker::filter_lists(blocker::filter_list_origin());
    made.lists.hook = std::move(hook);
    made.lists.blocker = made.blocker;
    made.lists.may_download = may_download;
    // Without a folder no job is made, so check_filter_lists never starts a download for this
    // window.
    if (made.folder) {
        made.lists.job = std::make_shared<const blocker::ListJob>(
            blocker::ListJob{*made.folder, made.filter_lists, net::build_http_agent()});
    }
    return made;
}

void recompile_blocker_rules(AppState& state) {
    WindowBlocker& b = state.blocker;
    auto current = std::make_pair(b.blocker.generation(), b.blocker.settings());
    // The pair of generation and settings makes each change compile only once.
    if (b.compiled_for == current) return;
    std::optional<application::RulesTarget> target = state.browser->engine().next_blocker_rules();
    // compiled_for is left unchanged when the engine offers no target, so the next call tries
    // again.
    if (!target) return;
    b.compiled_for = std::move(current);
    blocker::start_blocker_rules(blocker::BlockerRulesJob{
        std::move(target->sender), b.blocker.settings(), b.folder, b.lists.hook, target->generation,
        b.filter_lists}, state.jobs);
}

void reload_after_blocker_change(AppState& state, std::chrono::steady_clock::time_point now) {
    WindowBlocker& b = state.blocker;
    if (!b.reload) return;
    const std::optional<application::FilterProgress> filter = state.browser->engine().blocker_filter();
    // Without filter progress both counts are 0, so a reload that waits for generation 1 or later
    // is due at once.
    const std::uint64_t started = filter ? filter->generation : 0;
    const std::uint64_t settled = filter ? filter->settled_generation : 0;
    if (!blocker_reload_due(*b.reload, started, settled, now)) return;
    const domain::TabId tab = b.reload->tab;
    // The reload is cleared before it is issued, so it fires only once.
    b.reload.reset();
    state.browser->engine().reload(tab);
}

void check_filter_lists(AppState& state, bool focused) {
    blocker::ListUpdater& lists = state.blocker.lists;
    // A download is considered only on the frame that focus is gained (false to true), and only
    // when downloads are allowed, a job exists and lists_due agrees.
    if (focused && !lists.was_focused && lists.may_download && lists.job && blocker::lists_due(lists.job->folder))
        blocker::start_list_update(lists, /*load_cached=*/false, state.jobs);
    // This is stored on every call so that the next call can detect a gain of focus.
    lists.was_focused = focused;
}

bool push_blocker_settings(AppState& state) {
    BlockerSettings wanted = BlockerSettings::of(state.browser->settings());
    // False means nothing changed, and the blocker is left untouched.
    if (state.blocker.blocker.settings() == wanted) return false;
    state.blocker.blocker.set_settings(std::move(wanted));
    return true;
}

FilterReadiness filter_readiness(bool in_force, bool has_engine, bool busy) noexcept {
    if (in_force) return FilterReadiness::InForce;
    // For example, no engine and not busy gives NoLists; an engine that is not yet in force gives
    // Preparing.
    return has_engine || busy ? FilterReadiness::Preparing : FilterReadiness::NoLists;
}

FilterReadiness blocker_filter_readiness(const AppState& state) {
    const std::optional<application::FilterProgress> filter = state.browser->engine().blocker_filter();
    // When the engine reports no filter progress, the blocker is treated as in force.
    if (!filter) return FilterReadiness::InForce;
    // For example, generation 3 with settled 2 means a worker has not finished yet.
    const bool busy = filter->restoring || filter->settled_generation < filter->generation;
    return filter_readiness(filter->in_force, state.blocker.blocker.engine() != nullptr, busy);
}

void reload_for_blocker_decision(AppState& state, bool blocker_changed, std::chrono::steady_clock::time_point now) {
    const std::optional<domain::TabId> active = state.browser->session().active;
    if (!active) return;
    const std::optional<application::FilterProgress> filter = state.browser->engine().blocker_filter();
    // The active tab reloads at once when the blocker did not change or there is no filter
    // progress to wait for.
    if (!blocker_changed || !filter) {
        state.browser->engine().reload(*active);
        return;
    }
    // The worker for the change starts in the next frame, with the next generation.
    state.blocker.reload = BlockerReload{*active, filter->generation + 1, now + kBlockerReloadWait};
}

}  // namespace sf::app::chrome

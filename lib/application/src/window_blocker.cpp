/*
 * Works out how near the ad blocker's filter is to being in force, and when to reload the active
 * tab after a blocker setting changes. A change that starts a new filter generation parks a
 * BlockerReload instead of reloading at once. reload_after_blocker_change, called again later,
 * reloads that tab once the due test passes.
 */
#include "sf/application/window_blocker.hpp"

namespace sf::application {

FilterReadiness filter_readiness(bool in_force, bool has_engine, bool busy) noexcept {
    if (in_force) return FilterReadiness::InForce;
    // Not in force: an engine or a busy worker means preparing; neither means no lists.
    return has_engine || busy ? FilterReadiness::Preparing : FilterReadiness::NoLists;
}

FilterReadiness filter_readiness(const std::optional<FilterProgress>& filter, bool has_engine) noexcept {
    // No filter progress at all counts as in force.
    if (!filter) return FilterReadiness::InForce;
    // Busy while restoring or while a started generation has not settled, as with generation 5 and
    // settled 4.
    const bool busy = filter->restoring || filter->settled_generation < filter->generation;
    return filter_readiness(filter->in_force, has_engine, busy);
}

bool blocker_reload_due(const BlockerReload& reload, std::uint64_t started, std::uint64_t settled,
                        SteadyClock::time_point now) {
    // For after_generation 6: settled 6 reloads; started still 5 means the worker has not begun
    // it, and this also reloads. Otherwise the deadline decides.
    return settled >= reload.after_generation || started < reload.after_generation || now >= reload.deadline;
}

void reload_for_blocker_decision(Browser& browser, std::optional<BlockerReload>& waiting, bool blocker_changed,
                                 SteadyClock::time_point now) {
    const std::optional<domain::TabId> active = browser.session().active;
    if (!active) return;
    const std::optional<FilterProgress> filter = browser.engine().blocker_filter();
    // No change, or no filter: reload at once.
    if (!blocker_changed || !filter) {
        browser.engine().reload(*active);
        return;
    }
    // The worker for the change starts in the next frame, with the next generation.
    waiting = BlockerReload{*active, filter->generation + 1, now + kBlockerReloadWait};
}

void reload_after_blocker_change(Browser& browser, std::optional<BlockerReload>& waiting,
                                 SteadyClock::time_point now) {
    if (!waiting) return;
    const std::optional<FilterProgress> filter = browser.engine().blocker_filter();
    const std::uint64_t started = filter ? filter->generation : 0;
    const std::uint64_t settled = filter ? filter->settled_generation : 0;
    if (!blocker_reload_due(*waiting, started, settled, now)) return;
    const domain::TabId tab = waiting->tab;
    // Cleared before the reload, so each parked reload fires once.
    waiting.reset();
    browser.engine().reload(tab);
}

}  // namespace sf::application

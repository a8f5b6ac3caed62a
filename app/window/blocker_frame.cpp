/*
 * Builds the window's blocker and runs its frame steps, mostly by handing the window's Blocker,
 * list updater and reload slot to the blocker and application libraries.
 */
#include "window/blocker_frame.hpp"

#include "sf/blocker/blocker_rules.hpp"
#include "window/app_state.hpp"

namespace sf::app {

using blocker::BlockerSettings;

// The list updater is handed `blocker`, the repaint hook and the download permission; it gets a
// list job only when a blocker folder exists, so without a data root no lists are fetched.
WindowBlocker make_window_blocker(const domain::Settings& settings, bool may_download, base::RepaintHook hook) {
    WindowBlocker made;
    made.blocker.set_settings(BlockerSettings::of(settings));
    made.folder = blocker::blocker_dir();
    made.filter_lists = blocker::filter_lists(blocker::filter_list_origin());
    made.lists.hook = std::move(hook);
    made.lists.blocker = made.blocker;
    made.lists.may_download = may_download;
    if (made.folder) {
        made.lists.job = std::make_shared<const blocker::ListJob>(
            blocker::ListJob{*made.folder, made.filter_lists, net::build_http_agent()});
    }
    return made;
}

void recompile_blocker_rules(AppState& state) {
    WindowBlocker& b = state.blocker;
    auto current = std::make_pair(b.blocker.generation(), b.blocker.settings());
    // Nothing happens while the engine's generation and the settings match those last compiled;
    // since `compiled_for` starts empty, the first call always goes on.
    if (b.compiled_for == current) return;
    std::optional<application::RulesTarget> target = state.browser->engine().next_blocker_rules();
    if (!target) return;
    // `compiled_for` is recorded only once the engine offered a rules target, so a frame without
    // one tries again on the next frame.
    b.compiled_for = std::move(current);
    blocker::start_blocker_rules(blocker::BlockerRulesJob{
        std::move(target->sender), b.blocker.settings(), b.folder, b.lists.hook, target->generation,
        b.filter_lists}, state.jobs);
}

void reload_after_blocker_change(AppState& state, std::chrono::steady_clock::time_point now) {
    application::reload_after_blocker_change(*state.browser, state.blocker.reload, now);
}

void check_filter_lists(AppState& state, bool focused) {
    blocker::check_lists_on_focus(state.blocker.lists, focused, state.jobs);
}

bool push_blocker_settings(AppState& state) {
    BlockerSettings wanted = BlockerSettings::of(state.browser->settings());
    // Returns false without touching the blocker when the settings already match, so the caller
    // learns whether anything changed.
    if (state.blocker.blocker.settings() == wanted) return false;
    state.blocker.blocker.set_settings(std::move(wanted));
    return true;
}

application::FilterReadiness blocker_filter_readiness(const AppState& state) {
    // A blocker with no engine loaded yet is passed on as false.
    return application::filter_readiness(state.browser->engine().blocker_filter(),
                                         state.blocker.blocker.engine() != nullptr);
}

void reload_for_blocker_decision(AppState& state, bool blocker_changed, std::chrono::steady_clock::time_point now) {
    application::reload_for_blocker_decision(*state.browser, state.blocker.reload, blocker_changed, now);
}

}  // namespace sf::app

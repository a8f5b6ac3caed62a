#include "chrome/tab_windows.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "window_browser.hpp"

namespace sf::app::chrome {

void tear_off(AppState& state, const Action::TearOffTab& action) {
    if (state.is_private() || !state.launcher) return;
    Browser& browser = *state.browser;
    if (state.launcher->tab_window_pending(action.tab)) return;
    // A tab whose window is starting leaves as soon as it shows: what stays must keep a tab,
    // or this window would close once the windows have shown theirs.
    const auto& tabs = browser.session().tabs;
    const auto leaving = std::ranges::count_if(
        tabs, [&](const domain::BrowserTab& t) { return state.launcher->tab_window_pending(t.id); });
    if (tabs.size() - static_cast<std::size_t>(leaving) < 2) return;
    const domain::BrowserTab* tab = browser.session().find_tab(action.tab);
    if (!tab || !tab->address()) return;
    const std::string url = tab->address()->text();
    if (auto started = state.launcher->open_tab_window(state.profiles->current_id(), url, action.geometry, action.tab);
        !started) {
        state.show_message(fmt::format("Could not open a new window: {}", started.error()));
    }
}

std::size_t take_tab_window_reports(AppState& state) {
    if (!state.launcher) return 0;
    const std::vector<TabWindowReport> reports = state.launcher->take_tab_window_reports();
    for (const TabWindowReport& report : reports) {
        if (report.failure) {
            state.show_message(fmt::format("Could not open a new window: {}", *report.failure));
        } else {
            // Closed here meanwhile: nothing is left to close.
            state.browser->close_tab(report.tab);
        }
    }
    return reports.size();
}

}  // namespace sf::app::chrome

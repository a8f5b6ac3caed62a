#include "chrome/tab_windows.hpp"

#include <fmt/format.h>

#include "browser.hpp"

namespace sf::app::chrome {

void tear_off(AppState& state, const Action::TearOffTab& action) {
    if (state.is_private() || !state.launcher) return;
    Browser& browser = *state.browser;
    if (browser.session().tabs.size() < 2) return;
    const domain::BrowserTab* tab = browser.session().find_tab(action.tab);
    if (!tab || !tab->address()) return;
    if (state.launcher->tab_window_pending(action.tab)) return;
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

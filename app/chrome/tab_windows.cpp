/*
 * Connects the window's launcher to the core's tear-off rules. tear_off asks
 * application::tear_off_address for the address to open, giving it an adapter that answers from
 * the launcher whether a tab's window is already starting, and then asks the launcher to open that
 * window. take_tab_window_reports drains the launcher's reports, shows each failure and passes
 * every outcome to the core. Without a launcher both do nothing.
 */
#include "chrome/tab_windows.hpp"

#include <fmt/format.h>

#include "sf/application/tab_windows.hpp"
#include "window_browser.hpp"

namespace sf::app::chrome {
namespace {

// The launcher answers the tear-off rules' question.
class LauncherTabWindows final : public application::PendingTabWindows {
public:
    // Holds only a reference, so it must not outlive the launcher; tear_off uses it as a temporary
    // for one call.
    explicit LauncherTabWindows(const WindowLauncher& launcher) : launcher_(launcher) {}
    bool tab_window_pending(domain::TabId tab) const override { return launcher_.tab_window_pending(tab); }

private:
    const WindowLauncher& launcher_;
};

}  // namespace

void tear_off(AppState& state, const Action::TearOffTab& action) {
    if (!state.launcher) return;
    // No address means the core keeps the tab, and nothing is opened.
    const std::optional<std::string> url = application::tear_off_address(
        *state.browser, LauncherTabWindows(*state.launcher), action.tab, state.is_private());
    if (!url) return;
    // The geometry and tab go with the request so the new window can be placed and its report
    // matched to the tab.
    if (auto started = state.launcher->open_tab_window(state.profiles->current_id(), *url, action.geometry, action.tab);
        !started) {
        state.show_message(fmt::format("Could not open a new window: {}", started.error()));
    }
}

std::size_t take_tab_window_reports(AppState& state) {
    if (!state.launcher) return 0;
    const std::vector<TabWindowReport> reports = state.launcher->take_tab_window_reports();
    for (const TabWindowReport& report : reports) {
        if (report.failure) state.show_message(fmt::format("Could not open a new window: {}", *report.failure));
        // Success is reported to the core exactly when the report carries no failure text.
        application::tab_window_reported(*state.browser, report.tab, !report.failure);
    }
    // Zero when the launcher had nothing to report.
    return reports.size();
}

}  // namespace sf::app::chrome

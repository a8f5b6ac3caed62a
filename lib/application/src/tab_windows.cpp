/*
 * Decides whether a tab may be torn off into a window of its own and which address that window
 * opens. It also closes the tab once the window is reported shown.
 */
#include "sf/application/tab_windows.hpp"

#include <algorithm>

namespace sf::application {

std::optional<std::string> tear_off_address(const Browser& browser, const PendingTabWindows& pending,
                                            domain::TabId tab, bool private_window) {
    if (private_window) return std::nullopt;
    if (pending.tab_window_pending(tab)) return std::nullopt;
    const auto& tabs = browser.session().tabs;
    const auto leaving = std::ranges::count_if(
        tabs, [&](const domain::BrowserTab& t) { return pending.tab_window_pending(t.id); });
    // Counts the tab itself. With 3 tabs and 1 already leaving, 2 remain and the tear-off is
    // allowed; with 2 tabs and 1 leaving, it is refused.
    if (tabs.size() - static_cast<std::size_t>(leaving) < 2) return std::nullopt;
    const domain::BrowserTab* found = browser.session().find_tab(tab);
    // A tab without an address has nothing to open.
    if (!found || !found->address()) return std::nullopt;
    return found->address()->text();
}

bool tab_window_reported(Browser& browser, domain::TabId tab, bool shown) {
    return shown && browser.close_tab(tab);
}

}  // namespace sf::application

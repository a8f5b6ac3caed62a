#pragma once
// Torn-off tabs as rules: which tab may leave the window for a window of its own, and what
// becomes of it once that window reports. A tab leaves only once its window shows it; when
// that window fails first, the tab stays here with its history. The windows themselves are
// new processes the window's launcher starts; the one question the rules ask of it, whether
// a tab's window is still starting, goes to the PendingTabWindows the caller hands in.

#include <optional>
#include <string>

#include "sf/application/browser.hpp"
#include "sf/domain/session.hpp"

namespace sf::application {

// The windows started for torn-off tabs, as the rules see them. The window's launcher
// answers; tests give a made-up one.
class PendingTabWindows {
public:
    virtual ~PendingTabWindows() = default;
    // Whether a window was started for the tab and has not reported yet.
    virtual bool tab_window_pending(domain::TabId tab) const = 0;
};

// The address the new window opens when `tab` may leave: only from a normal window, not
// while the tab's window is already starting, and only while two tabs or more stay besides
// those whose windows are starting (they leave as soon as they show, and what stays must
// keep a tab, or the window would close once they have), and only with an address to
// open there. None when it stays.
std::optional<std::string> tear_off_address(const Browser& browser, const PendingTabWindows& pending,
                                            domain::TabId tab, bool private_window);

// The window started for `tab` reported: once it shows the tab the tab leaves this window
// (closed here meanwhile: nothing is left to close); when it failed, the tab stays. Whether
// a tab left.
bool tab_window_reported(Browser& browser, domain::TabId tab, bool shown);

}  // namespace sf::application

#pragma once
// The extension pop-up as rules: which one is open, what toggling its button does, and
// when it closes. The panel that shows its page, and the extension hub's record of it,
// are the window's: it places or closes the panel once these rules have spoken in a frame.
// Main thread only; the time is passed in.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sf/domain/extensions.hpp"
#include "sf/domain/session.hpp"

namespace sf::application {

// A rectangle on the screen in points (the button an extension pop-up hangs from).
struct AnchorRect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const AnchorRect&) const = default;
};

// A toggle this soon after the pop-up closed on its own is the click that closed it.
inline constexpr std::chrono::milliseconds kExtensionPopupReopenGuard{500};

// The extension pop-up: the one open and the one the frame loop closed last.
struct ExtensionPopup {
    struct Open {
        std::optional<domain::TabId> tab;  // the active tab when it opened
        std::string extension;
        std::string page;
        AnchorRect anchor;
        bool operator==(const Open&) const = default;
    };
    struct Closed {
        std::string extension;
        std::chrono::steady_clock::time_point at;
    };
    std::optional<Open> open;
    std::optional<Closed> last_closed;

    // Closes the open pop-up of the same extension; otherwise opens this one, unless the
    // frame loop closed it less than 500 ms ago (the click that took its focus away).
    void toggle(std::string extension, std::string page, AnchorRect anchor, std::optional<domain::TabId> tab,
                std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

    // Its page lost the focus, or a mouse button was pressed outside it (most often the
    // click about to toggle it): it closes, remembering when, so that the click's own
    // toggle of its button, if that is what was clicked, does not open it again.
    void dismiss(std::chrono::steady_clock::time_point now);
    // After the frame's actions: it stays only with the tab that was active when it opened
    // and with an extension that is still installed and enabled (a disabled one's pages get
    // nothing more). Without a list of extensions (`extensions` null) only the tab counts.
    void follow(std::optional<domain::TabId> active, const std::vector<domain::InstalledExtension>* extensions);
    // Its page asked to close (window.close()) or Escape was pressed in it: it closes as
    // its button would close it.
    void close() noexcept { open.reset(); }
};

}  // namespace sf::application

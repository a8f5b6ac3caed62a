/*
 * Tracks the single open extension popup. toggle closes the popup of the same extension, and
 * otherwise opens the new one. dismiss records which extension closed and when.
 */
#include "sf/application/extension_popup.hpp"

#include <utility>

namespace sf::application {

void ExtensionPopup::toggle(std::string extension, std::string page, AnchorRect anchor,
                            std::optional<domain::TabId> tab, std::chrono::steady_clock::time_point now) {
    if (open && open->extension == extension) {
        open.reset();
        return;
    }
    // Within the guard after a dismissal of the same extension, a toggle neither opens nor closes
    // anything.
    if (last_closed && last_closed->extension == extension && now - last_closed->at < kExtensionPopupReopenGuard) {
        return;
    }
    open = Open{tab, std::move(extension), std::move(page), anchor};
}

void ExtensionPopup::dismiss(std::chrono::steady_clock::time_point now) {
    if (!open) return;
    last_closed = Closed{open->extension, now};
    open.reset();
}

void ExtensionPopup::follow(std::optional<domain::TabId> active,
                            const std::vector<domain::InstalledExtension>* extensions) {
    // With no extension list given, only a change of active tab closes the popup.
    if (open && open->tab != active) open.reset();
    if (open && extensions) {
        const domain::InstalledExtension* extension = domain::find_extension(*extensions, open->extension);
        if (!extension || !extension->enabled) open.reset();
    }
}

}  // namespace sf::application

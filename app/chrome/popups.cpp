/*
 * Toggling an extension's pop-up closes it when it is already open. A toggle within 500 ms of that
 * extension's pop-up closing is ignored. Otherwise the pop-up opens for the given page, anchor and
 * tab.
 */
#include "chrome/popups.hpp"

namespace sf::app::chrome {

void ExtensionPopup::toggle(std::string extension, std::string page, AnchorRect anchor,
                            std::optional<domain::TabId> tab, std::chrono::steady_clock::time_point now) {
    if (open && open->extension == extension) {
        open.reset();
        return;
    }
    if (last_closed && last_closed->extension == extension && now - last_closed->at < std::chrono::milliseconds(500)) {
        return;
    }
    open = Open{tab, std::move(extension), std::move(page), anchor};
}

}  // namespace sf::app::chrome

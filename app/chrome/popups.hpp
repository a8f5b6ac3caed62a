#pragma once
// The state of the pop-ups that hang from the toolbar: the site-information pop-up, the
// ad-blocker pop-up and the extension pop-up. Opened and closed by actions; the frame
// loop drops a pop-up whose page is no longer shown.

#include <chrono>
#include <optional>
#include <string>

#include "sf/domain/navigable_url.hpp"
#include "sf/domain/session.hpp"
#include "chrome/actions.hpp"

namespace sf::app::chrome {

struct CertificateStatus {
    enum class Kind { Reading, Unavailable };
    Kind kind = Kind::Reading;
    std::string text;  // why it is unavailable
    bool operator==(const CertificateStatus&) const = default;
};

// The site-information pop-up, open for one address.
struct SiteInfo {
    domain::NavigableUrl url;
    CertificateStatus certificate;
    bool operator==(const SiteInfo&) const = default;
};

// The ad-blocker pop-up, open for one address.
struct BlockerPopup {
    domain::NavigableUrl url;
    bool operator==(const BlockerPopup&) const = default;
};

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
};

}  // namespace sf::app::chrome

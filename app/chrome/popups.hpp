#pragma once
// The state of the pop-ups that hang from the toolbar: the site-information pop-up, the
// ad-blocker pop-up and the extension pop-up. Opened and closed by actions; the frame
// loop drops a pop-up whose page is no longer shown.

#include <chrono>
#include <optional>
#include <string>

#include "sf/application/extension_popup.hpp"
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

// The extension pop-up's rules are the core's.
using application::ExtensionPopup;

}  // namespace sf::app::chrome

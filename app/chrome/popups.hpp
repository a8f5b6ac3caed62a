#pragma once
// The state of the pop-ups that hang from the toolbar: the site-information pop-up, the
// ad-blocker pop-up and the extension pop-up. Opened and closed by actions; the frame
// loop drops a pop-up whose page is no longer shown.

#include <chrono>
#include <optional>
#include <string>

#include "sf/application/extension_popup.hpp"
#include "sf/application/window.hpp"
#include "sf/domain/navigable_url.hpp"
#include "sf/domain/session.hpp"
#include "chrome/actions.hpp"

namespace sf::app::chrome {

// The pop-ups' state is the core's.
using application::BlockerPopup;
using application::CertificateStatus;
using application::SiteInfo;

// The extension pop-up's rules are the core's.
using application::ExtensionPopup;

}  // namespace sf::app::chrome

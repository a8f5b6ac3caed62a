#pragma once
// The site-information pop-up of the active tab's page: its host, whether the connection
// is encrypted, and what can be said about its certificate (the web view does not give
// the certificate of a page, so an https page says it is not available).

#include "sf/application/window.hpp"

namespace sf::app::chrome {

// The certificate status an https page's pop-up shows.
inline constexpr std::string_view kCertificateUnavailable = "this system's web view doesn't tell";

// The pop-up's sentence on the connection.
std::string_view site_info_sentence(bool secure);

// Draws the pop-up; false when its close button was clicked. `secure`: the toolbar's
// verdict on the connection (https with a certificate that passed its checks).
bool site_info_popup(const application::SiteInfo& info, bool secure);

}  // namespace sf::app::chrome

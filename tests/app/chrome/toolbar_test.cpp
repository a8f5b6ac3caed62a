// The connection icon: secure only for https whose certificate passed its checks.
#include <gtest/gtest.h>

#include "chrome/toolbar.hpp"

namespace sf::app::chrome {
namespace {

// An https address is secure with no TLS status or a default one; either flag set in the status
// makes it insecure, and so does any address that is not https.
TEST(Toolbar, ConnectionSecureOnlyWithAGoodCertificate) {
    // The parse result is dereferenced without a check, so every address in the cases must parse.
    const auto url = [](std::string_view text) { return *domain::parse_navigable_url(text); };
    using webengine::TlsStatus;
    struct Case {
        const char* address;
        std::optional<TlsStatus> tls;
        bool secure;
    };
    const std::vector<Case> cases = {
        {"https://example.com/", std::nullopt, true},
        {"https://example.com/", TlsStatus{}, true},
        {"http://example.com/", TlsStatus{}, false},
        {"file:///tmp/a.html", std::nullopt, false},
        {"https://example.com/", TlsStatus{true, false, "https://example.com/", 8}, false},  // refused
        {"https://example.com/", TlsStatus{false, true, "https://example.com/", 8}, false},  // shown anyway
    };
    for (const Case& c : cases) EXPECT_EQ(connection_is_secure(url(c.address), c.tls), c.secure) << c.address;
}

}  // namespace
}  // namespace sf::app::chrome

// The address patterns of the user style sheets that stand in for styles a page's policy
// refused: WebKit's patterns name no port, and take "*" in the host only on its own.
#include <gtest/gtest.h>

#include "sf/webengine/user_styles.hpp"

namespace sf::webengine {
namespace {

TEST(UserStylePattern, KeepsSchemeHostAndPathAndDropsThePort) {
    const struct {
        const char* given;
        const char* pattern;
    } cases[] = {
        {"https://example.com/a/b*", "https://example.com/a/b*"},
        {"http://127.0.0.1:8080/page*", "http://127.0.0.1/page*"},
        {"http://[::1]:9000/x*", "http://[::1]/x*"},
        {"http://[::1]/x*", "http://[::1]/x*"},
        {"file:///home/user/page.html*", ""},  // no host
        {"https://example.com", ""},           // no path
        {"example.com/page*", ""},
        {"://example.com/*", ""},
        {"https://*.example.com/*", ""},
        {"https://:443/*", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(user_style_pattern(c.given), c.pattern) << c.given;
}

TEST(UserStylePattern, NoSheetForAPatternWebKitWouldNotTake) {
    EXPECT_EQ(add_user_style(nullptr, "p { color: red }", "not a pattern"), nullptr);
    EXPECT_NE(add_user_style(nullptr, "p { color: red }", "http://127.0.0.1:1/x*"), nullptr);
}

}  // namespace
}  // namespace sf::webengine

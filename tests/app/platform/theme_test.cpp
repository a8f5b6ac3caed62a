// The theme follower's decision between dark and light from what the desktop says.
#include <gtest/gtest.h>

#include <vector>

#include "platform/theme.hpp"

namespace sf::app::platform {
namespace {

TEST(PrefersLight, DarkUnlessTheDesktopSaysLight) {
    struct Case {
        DesktopPreference p;
        bool light;
    };
    const std::vector<Case> cases = {
        {{}, false},  // nothing reported
        {{.portal = 1u, .gtk_theme_name = "Breeze"}, false},
        {{.portal = 2u, .gtk_prefer_dark = true}, true},  // the portal decides first
        {{.portal = 0u, .gtk_theme_name = "Adwaita"}, false},
        {{.portal = 0u, .gtk_theme_name = "Breeze"}, true},
        {{.portal = 7u, .gtk_theme_name = "Adwaita-dark"}, false},
        {{.gtk_prefer_dark = true, .gtk_theme_name = "Breeze"}, false},
        {{.gtk_theme_name = "Arc-Dark"}, false},
        {{.gtk_theme_name = "Adwaita"}, false},  // GTK's own default says nothing
        {{.gtk_theme_name = "Yaru"}, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(prefers_light(cases[i].p), cases[i].light) << i;
}

}  // namespace
}  // namespace sf::app::platform

// The theme follower's decision between dark and light from what the desktop says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The first frame's theme comes from the files GTK's settings read, before GTK makes them
// (no display here: the X settings say nothing).
TEST(EarlyDesktopPreference, ReadsTheUsersGtkSettingsFile) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(config && *config) << "runs under tools/test-env, with a config folder of its own";
    const std::filesystem::path file = std::filesystem::path(config) / "gtk-3.0" / "settings.ini";
    std::filesystem::remove(file);
    EXPECT_FALSE(prefers_light(early_desktop_preference())) << "nothing said: dark";

    std::filesystem::create_directories(file.parent_path());
    struct Case {
        const char* text;
        bool prefer_dark;
        const char* theme;
        bool light;
    };
    const std::vector<Case> cases = {
        {"[Settings]\ngtk-theme-name=Yaru\n", false, "Yaru", true},
        {"[Settings]\ngtk-theme-name=Yaru\ngtk-application-prefer-dark-theme=true\n", true, "Yaru", false},
        {"[Settings]\ngtk-theme-name=Arc-Dark\ngtk-application-prefer-dark-theme=0\n", false, "Arc-Dark", false},
        {"[Other]\ngtk-theme-name=Yaru\n", false, "", false},
        {"not a key file [", false, "", false},
    };
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::trunc) << c.text;
        const DesktopPreference p = early_desktop_preference();
        EXPECT_EQ(p.gtk_prefer_dark, c.prefer_dark) << c.text;
        EXPECT_EQ(p.gtk_theme_name, c.theme) << c.text;
        EXPECT_FALSE(p.portal.has_value()) << c.text;
        EXPECT_EQ(prefers_light(p), c.light) << c.text;
    }
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace sf::app::platform

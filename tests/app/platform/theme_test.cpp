// The theme follower's decision between dark and light from what the desktop says.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/theme.hpp"

namespace sf::app::platform {
namespace {

// Each case pairs what the desktop reported with whether the result is light. A portal value of 1
// or 2 decides alone, while 0 and 7 fall through to GTK. There a prefer-dark flag or a dark theme
// name wins, Adwaita counts as no answer, and any other name gives light.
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
    // Streaming the index names the failing case in the message.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(prefers_light(cases[i].p), cases[i].light) << i;
}

// The first frame's theme comes from the files GTK's settings read, before GTK makes them
// (no display here: the X settings say nothing).
TEST(EarlyDesktopPreference, ReadsTheUsersGtkSettingsFile) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(config && *config) << "runs under tools/test-env, with a config folder of its own";
    const std::filesystem::path file = std::filesystem::path(config) / "gtk-3.0" / "settings.ini";
    // Starting with no file at all, the first read must find nothing and so give dark.
    std::filesystem::remove(file);
    EXPECT_FALSE(prefers_light(early_desktop_preference(nullptr))) << "nothing said: dark";

    // The folder may not exist in a fresh environment, and without it the stream below could not
    // open the file.
    std::filesystem::create_directories(file.parent_path());
    struct Case {
        const char* text;
        bool prefer_dark;
        const char* theme;
        bool light;
    };
    // A key outside the Settings group and an unparsable file both read as nothing said; for the
    // dark flag, "0" reads as false and "true" as true.
    const std::vector<Case> cases = {
        {"[Settings]\ngtk-theme-name=Yaru\n", false, "Yaru", true},
        {"[Settings]\ngtk-theme-name=Yaru\ngtk-application-prefer-dark-theme=true\n", true, "Yaru", false},
        {"[Settings]\ngtk-theme-name=Arc-Dark\ngtk-application-prefer-dark-theme=0\n", false, "Arc-Dark", false},
        {"[Other]\ngtk-theme-name=Yaru\n", false, "", false},
        {"not a key file [", false, "", false},
    };
    for (const Case& c : cases) {
        // The temporary stream is destroyed, and so flushed and closed, at the end of this
        // statement, before the read below; truncation replaces the previous case's text.
        std::ofstream(file, std::ios::trunc) << c.text;
        const DesktopPreference p = early_desktop_preference(nullptr);
        EXPECT_EQ(p.gtk_prefer_dark, c.prefer_dark) << c.text;
        EXPECT_EQ(p.gtk_theme_name, c.theme) << c.text;
        // The early read fills only the GTK fields; the portal stays unset.
        EXPECT_FALSE(p.portal.has_value()) << c.text;
        EXPECT_EQ(prefers_light(p), c.light) << c.text;
    }
    // Removed again so later tests start without a settings file.
    std::filesystem::remove(file);
}

// The X settings a settings daemon publishes, as bytes: the theme name is read in either byte
// order past settings of every type, and malformed bytes give none at all (as GDK drops them).
TEST(XSettingsThemeName, ReadsNetThemeNameFromTheProperty) {
    using Bytes = std::vector<unsigned char>;
    // Builds an X settings property, in the byte order msb picks, to feed the parser.
    struct Writer {
        bool msb;
        Bytes bytes;
        // Writes the low size bytes of value: for 0x01020304 and size 4, the default order gives
        // 04 03 02 01, and msb gives 01 02 03 04 because its first shift is 24.
        void number(std::uint32_t value, int size) {
            for (int i = 0; i < size; ++i) {
                const int shift = 8 * (msb ? size - 1 - i : i);
                bytes.push_back(static_cast<unsigned char>(value >> shift));
            }
        }
        // Pads with zeros to a multiple of 4, so Net/ThemeName, 13 bytes, is followed by 3.
        void text(std::string_view s) {
            bytes.insert(bytes.end(), s.begin(), s.end());
            while (bytes.size() % 4) bytes.push_back(0);
        }
        void header(std::uint32_t count) {
            bytes.push_back(msb ? 1 : 0);
            bytes.insert(bytes.end(), 3, 0);
            number(7, 4);  // serial
            number(count, 4);
        }
        // The common head of a setting; the value follows it.
        void setting(int type, std::string_view name) {
            bytes.push_back(static_cast<unsigned char>(type));
            bytes.push_back(0);
            number(static_cast<std::uint32_t>(name.size()), 2);
            text(name);
            number(3, 4);  // last change
        }
        void string_setting(std::string_view name, std::string_view value) {
            setting(1, name);
            number(static_cast<std::uint32_t>(value.size()), 4);
            text(value);
        }
    };
    // Four settings of types 0, 2, 1 and 1, with the theme name last, so reaching it means
    // skipping an integer, four two-byte colour channels and another string.
    auto settings = [](bool msb) {
        Writer w{msb, {}};
        w.header(4);
        w.setting(0, "Net/CursorBlink");
        w.number(1, 4);
        w.setting(2, "Gtk/Colour");
        for (std::uint32_t channel : {0xFFFFu, 0u, 0u, 0xFFFFu}) w.number(channel, 2);
        w.string_setting("Net/IconThemeName", "Adwaita");
        w.string_setting("Net/ThemeName", "Arc-Dark");
        return w.bytes;
    };
    for (bool msb : {false, true}) {
        const Bytes bytes = settings(msb);
        EXPECT_EQ(xsettings_theme_name(bytes), "Arc-Dark") << msb;
        // Cut anywhere, the bytes are malformed.
        for (std::size_t size = 0; size < bytes.size(); ++size) {
            // Every proper prefix, down to empty, must give no name.
            EXPECT_EQ(xsettings_theme_name(std::span(bytes).first(size)), std::nullopt) << msb << " " << size;
        }
    }

    Writer none{false, {}};
    none.header(1);
    none.string_setting("Net/IconThemeName", "Adwaita");
    EXPECT_EQ(xsettings_theme_name(none.bytes), std::nullopt) << "no theme name";

    // The unknown type comes after the theme name, yet the whole property is refused.
    Writer unknown{false, {}};
    unknown.header(2);
    unknown.string_setting("Net/ThemeName", "Yaru");
    unknown.setting(9, "Some/Thing");
    EXPECT_EQ(xsettings_theme_name(unknown.bytes), std::nullopt) << "a type no one knows";

    Writer huge{false, {}};
    huge.header(1);
    huge.setting(1, "Net/ThemeName");
    huge.number(0xFFFFFFFFu, 4);  // a length beyond the bytes
    huge.text("Yaru");
    EXPECT_EQ(xsettings_theme_name(huge.bytes), std::nullopt) << "a length beyond the property";

    Bytes other_order = settings(false);
    // The byte-order byte is now neither 0 nor 1.
    other_order[0] = 2;
    EXPECT_EQ(xsettings_theme_name(other_order), std::nullopt) << "no such byte order";
}

}  // namespace
}  // namespace sf::app::platform

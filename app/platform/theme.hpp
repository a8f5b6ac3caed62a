#pragma once
// The theme that follows the desktop's dark or light preference: the XDG desktop portal's
// colour scheme over D-Bus, else GTK's settings.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct _XDisplay;

namespace sf::app::platform {

// The desktop's colour-scheme preference, as far as it says anything.
enum class ColorScheme { NoPreference, Dark, Light };

// Reads the portal's answer first, then GTK's settings; the decision rule is pure so that it
// can be tested: dark unless something says light.
struct DesktopPreference {
    std::optional<std::uint32_t> portal{};  // org.freedesktop.appearance color-scheme: 0, 1, 2
    bool gtk_prefer_dark = false;
    std::string gtk_theme_name{};
};
bool prefers_light(const DesktopPreference& preference) noexcept;

// What GTK's settings will say, read without GTK (which the first frame does not wait
// for): the settings.ini files GTK reads and the X settings of `display` (none when null)
// that override them. The window's first frame takes its theme from this; the follower,
// made later, has the last word (and the portal's).
DesktopPreference early_desktop_preference(_XDisplay* display);

// The theme name a settings daemon publishes in the X settings ("Net/ThemeName", GTK's
// gtk-theme-name; the only one of its theme settings GDK takes from them), parsed from the
// bytes of the _XSETTINGS_SETTINGS property. None when they do not name one or are
// malformed (GDK then ignores all of them).
std::optional<std::string> xsettings_theme_name(std::span<const unsigned char> bytes);

// Follows the desktop's preference for as long as it lives: asks the XDG desktop portal
// over D-Bus (and listens to its changes), falls back to GTK's settings (and follows their
// changes), and calls `on_change(light)` on the main thread whenever the answer changes.
// GTK must be initialised.
class ThemeFollower {
public:
    explicit ThemeFollower(std::function<void(bool light)> on_change);
    ~ThemeFollower();
    ThemeFollower(const ThemeFollower&) = delete;
    ThemeFollower& operator=(const ThemeFollower&) = delete;
    bool light() const noexcept;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace sf::app::platform

/*
 * Works out whether the desktop prefers a light theme and follows changes to that preference.
 * prefers_light is the rule, fed by a DesktopPreference. Before GTK is ready,
 * early_desktop_preference fills one from GTK's settings.ini files and the X settings.
 * ThemeFollower later fills it from the portal's colour scheme and GTK's live settings. The
 * follower's State is shared through heap-allocated shared pointers with every pending D-Bus call,
 * signal subscription and GObject handler, so callbacks that arrive after the follower is
 * destroyed find the state alive, see it marked dead and do nothing but release their hold.
 */
#include "platform/theme.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sf/base/glib.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"

namespace sf::app::platform {
namespace {

auto log() {
    static auto logger = base::logger("sailingFireflies::ui::theme");
    return logger;
}

}  // namespace

// The portal wins when it says 1 (dark) or 2 (light); 0, any other number, or no answer falls
// through to GTK. For example, no portal and the theme "Arc" gives light; "Adwaita-Dark" lowers to
// "adwaita-dark" and gives dark.
bool prefers_light(const DesktopPreference& p) noexcept {
    if (p.portal == 1u) return false;
    if (p.portal == 2u) return true;
    if (p.gtk_prefer_dark) return false;
    const std::string lower = base::ascii_lower(p.gtk_theme_name);
    if (lower.ends_with("-dark")) return false;
    // GTK names its built-in theme even when nothing chose it: only a theme that something
    // set counts as saying "light".
    if (lower.empty() || lower == "adwaita") return false;
    return true;
}

namespace glib = base::glib;

namespace {

// One settings.ini as GTK reads it: its [Settings] group, where a key that is there wins.
void read_settings_file(const std::string& path, DesktopPreference& p) {
    // The unique pointer frees the key file on every return below.
    GKeyFile* raw = g_key_file_new();
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(raw, &g_key_file_free);
    // A missing or unreadable file leaves the preference as the earlier files set it.
    if (!g_key_file_load_from_file(raw, path.c_str(), G_KEY_FILE_NONE, nullptr)) return;
    glib::ErrorPtr error;
    // A key that is absent or not a boolean sets the error and keeps the earlier value.
    const gboolean dark = g_key_file_get_boolean(raw, "Settings", "gtk-application-prefer-dark-theme", error.out());
    if (!error) p.gtk_prefer_dark = dark;
    glib::CharPtr name(g_key_file_get_string(raw, "Settings", "gtk-theme-name", nullptr));
    if (name) p.gtk_theme_name = name.str();
}

// The X settings' format: a byte-order byte, then numbers of one, two or four bytes in that
// order; every name and string padded to four bytes.
class XSettingsReader {
public:
    explicit XSettingsReader(std::span<const unsigned char> bytes) : bytes_(bytes) {}
    // Set by the caller from the first byte of the data.
    bool most_significant_first = false;

    // Comparing against what remains, rather than adding n to the position, keeps the check free
    // of overflow.
    bool skip(std::size_t n) {
        if (bytes_.size() - at_ < n) return false;
        at_ += n;
        return true;
    }
    // Bytes are assembled in the stated order: for the two bytes 01 02, most-significant-first
    // gives 0x0102 and the other order gives 0x0201.
    std::optional<std::uint32_t> number(std::size_t size) {
        if (bytes_.size() - at_ < size) return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t byte = most_significant_first ? i : size - 1 - i;
            value = (value << 8) | bytes_[at_ + byte];
        }
        at_ += size;
        return value;
    }
    // The view has the name's length but the position advances past the padding: a length of 5
    // consumes 8 bytes. The view points into the caller's bytes and lives only as long as they do.
    std::optional<std::string_view> text(std::size_t length) {
        const std::size_t padded = (length + 3) & ~std::size_t{3};
        if (length > bytes_.size() || bytes_.size() - at_ < padded) return std::nullopt;
        std::string_view value(reinterpret_cast<const char*>(bytes_.data() + at_), length);
        at_ += padded;
        return value;
    }

private:
    std::span<const unsigned char> bytes_;
    std::size_t at_ = 0;
};

// Finds the X settings owner for the default screen and hands the raw property bytes to
// xsettings_theme_name.
std::optional<std::string> read_xsettings_theme_name(Display* display) {
    if (!display) return std::nullopt;
    const std::string selection = fmt::format("_XSETTINGS_S{}", DefaultScreen(display));
    // Atoms no one made mean no settings daemon ran on this display.
    const Atom selection_atom = XInternAtom(display, selection.c_str(), True);
    const Atom property = XInternAtom(display, "_XSETTINGS_SETTINGS", True);
    if (selection_atom == None || property == None) return std::nullopt;
    const Window owner = XGetSelectionOwner(display, selection_atom);
    if (owner == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // An owner that went away meanwhile is an X error: the window's handler logs it.
    if (XGetWindowProperty(display, owner, property, 0, 1 << 16, False, property, &type, &format, &items, &after,
                           &data) != Success ||
        !data) {
        return std::nullopt;
    }
    // Frees the data that Xlib returned on every path below.
    const std::unique_ptr<unsigned char, int (*)(void*)> held(data, &XFree);
    if (type != property || format != 8) return std::nullopt;
    // With format 8, the item count is the byte count.
    return xsettings_theme_name({data, items});
}

}  // namespace

// The first byte gives the byte order: 0 means least significant first and 1 means most
// significant first. Anything else is malformed.
std::optional<std::string> xsettings_theme_name(std::span<const unsigned char> bytes) {
    if (bytes.empty() || bytes[0] > 1) return std::nullopt;
    XSettingsReader reader(bytes);
    reader.most_significant_first = bytes[0] == 1;
    // The four skipped bytes are the byte-order byte and its three bytes of padding; the serial
    // that follows is not used.
    if (!reader.skip(4) || !reader.number(4)) return std::nullopt;  // byte order, serial
    const auto count = reader.number(4);
    if (!count) return std::nullopt;
    std::optional<std::string> theme;
    // If a later setting is malformed, the whole result is dropped, even when the theme name was
    // already found. If the name appears twice, the last one wins.
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto type = reader.number(1);
        // One pad byte follows the type.
        if (!type || !reader.skip(1)) return std::nullopt;
        const auto name_length = reader.number(2);
        if (!name_length) return std::nullopt;
        const auto name = reader.text(*name_length);
        if (!name || !reader.number(4)) return std::nullopt;  // the name, its last change
        switch (*type) {
            case 0:  // an integer
                if (!reader.skip(4)) return std::nullopt;
                break;
            case 1: {  // a string
                const auto length = reader.number(4);
                const auto value = length ? reader.text(*length) : std::nullopt;
                if (!value) return std::nullopt;
                if (*name == "Net/ThemeName") theme = std::string(*value);
                break;
            }
            case 2:  // a colour
                if (!reader.skip(8)) return std::nullopt;
                break;
            default: return std::nullopt;
        }
    }
    return theme;
}

// Files read later override earlier ones. g_get_system_config_dirs lists the most important folder
// first, so inserting each one at the front reverses the list. For folders [A, B], the order is B,
// A, then the user's file.
DesktopPreference early_desktop_preference(Display* display) {
    DesktopPreference p;
    // GTK's order: the system's folders, the most important last, then the user's.
    std::vector<std::string> files;
    for (const gchar* const* dir = g_get_system_config_dirs(); dir && *dir; ++dir)
        files.insert(files.begin(), glib::CharPtr(g_build_filename(*dir, "gtk-3.0", "settings.ini", nullptr)).str());
    files.push_back(glib::CharPtr(g_build_filename(g_get_user_config_dir(), "gtk-3.0", "settings.ini", nullptr)).str());
    for (const auto& file : files) read_settings_file(file, p);
    // The X settings (a settings daemon's) override the files.
    if (auto theme = read_xsettings_theme_name(display)) p.gtk_theme_name = std::move(*theme);
    return p;
}

// The follower and every callback registration hold this state; it is freed when the last holder
// is released.
struct ThemeFollower::State {
    std::function<void(bool)> on_change;
    // Cancelled by the destructor so that the bus lookup and the portal read finish early.
    glib::Ref<GCancellable> cancellable = glib::Ref<GCancellable>::adopt(g_cancellable_new());
    glib::Ref<GDBusConnection> bus;
    guint portal_subscription = 0;
    // Empty until the portal answers, or when its answer is not a uint32.
    std::optional<std::uint32_t> portal;
    glib::Ref<GtkSettings> gtk;
    // Handler ids for the two notify signals; 0 means not connected.
    gulong gtk_handlers[2] = {0, 0};
    // The last answer computed, compared by refresh to report only changes.
    bool light = false;
    // Set by the destructor; every callback checks it before touching anything else.
    bool dead = false;

    // Combines the portal's last answer with GTK's current settings. Without GtkSettings, only the
    // portal counts.
    DesktopPreference read() const {
        DesktopPreference p;
        p.portal = portal;
        if (gtk) {
            gboolean dark = FALSE;
            glib::CharPtr theme;
            g_object_get(gtk.get(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", theme.out(), nullptr);
            p.gtk_prefer_dark = dark;
            p.gtk_theme_name = theme.str();
        }
        return p;
    }

    // on_change runs only when the answer flips, so repeated notifications with the same outcome
    // stay silent.
    void refresh() {
        const bool now = prefers_light(read());
        if (now == light) return;
        light = now;
        log()->debug("theme: {}", light ? "light" : "dark");
        if (on_change) on_change(light);
    }
};

namespace {

using Holder = std::shared_ptr<ThemeFollower::State>;

// Each asynchronous call and the signal subscription hold the state, so that a reply that
// comes after the follower is gone finds it alive and does nothing.
gpointer hold(const Holder& state) { return new Holder(state); }
// Each hold is matched by exactly one release, by a callback or by a GLib destroy notify.
void release(gpointer data) { delete static_cast<Holder*>(data); }
ThemeFollower::State& state_of(gpointer data) { return **static_cast<Holder*>(data); }

// A value that is not a uint32 after unwrapping, such as a string, gives no answer, and
// prefers_light then falls back to GTK.
std::optional<std::uint32_t> color_scheme_of(GVariant* value) {
    // Read wraps the value in one or two variants, depending on the portal's version.
    auto v = glib::Variant::retain(value);
    while (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_VARIANT)) v = glib::Variant::adopt(g_variant_get_variant(v.get()));
    if (!g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
    return g_variant_get_uint32(v.get());
}

// This holder belongs to the subscription and is released by GDBus when the subscription is
// removed, not here.
void on_portal_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                       gpointer data) {
    auto& state = state_of(data);
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    glib::Variant value;
    g_variant_get(params, "(&s&sv)", &ns, &key, value.out());
    if (!state.dead && g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
        state.portal = color_scheme_of(value.get());
        state.refresh();
    }
}

// Runs once per read, including after cancellation or the 3000 ms timeout, so it always releases
// its holder.
void on_portal_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto& state = state_of(data);
    glib::ErrorPtr error;
    auto reply = glib::Variant::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (!reply) {
        if (!state.dead) log()->debug("no colour scheme from the desktop portal: {}", error.message());
    } else if (!state.dead) {
        auto value = glib::Variant::adopt(g_variant_get_child_value(reply.get(), 0));
        state.portal = color_scheme_of(value.get());
        state.refresh();
    }
    release(data);
}

// After a successful lookup, the subscription and the read each take their own holder. This
// callback's holder, taken by the constructor, is released at the end on every path.
void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto& state = state_of(data);
    glib::ErrorPtr error;
    auto bus = glib::Ref<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
    if (!bus) {
        if (!state.dead) log()->debug("no session bus for the colour scheme: {}", error.message());
    } else if (!state.dead) {
        state.bus = std::move(bus);
        state.portal_subscription = g_dbus_connection_signal_subscribe(
            state.bus.get(), "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings", "SettingChanged",
            "/org/freedesktop/portal/desktop", "org.freedesktop.appearance", G_DBUS_SIGNAL_FLAGS_NONE,
            on_portal_changed, hold(*static_cast<Holder*>(data)), release);
        g_dbus_connection_call(state.bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                               "org.freedesktop.portal.Settings", "Read",
                               g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 3000, state.cancellable.get(),
                               on_portal_read, hold(*static_cast<Holder*>(data)));
    }
    release(data);
}

// Either watched GTK property re-runs the whole rule, because the portal may still override it.
void on_gtk_setting(GObject*, GParamSpec*, gpointer data) {
    auto& state = state_of(data);
    if (!state.dead) state.refresh();
}

// The closure's destroy notify releases the holder when the handler is disconnected.
gulong follow_gtk_setting(const Holder& state, const char* signal) {
    return g_signal_connect_data(state->gtk.get(), signal, G_CALLBACK(on_gtk_setting), hold(state),
                                 [](gpointer d, GClosure*) { release(d); }, GConnectFlags{});
}

}  // namespace

// GtkSettings is taken only when GDK has a default display; without one, only the portal can
// decide.
ThemeFollower::ThemeFollower(std::function<void(bool)> on_change) : state_(std::make_shared<State>()) {
    state_->on_change = std::move(on_change);
    if (gdk_display_get_default()) state_->gtk = glib::Ref<GtkSettings>::retain(gtk_settings_get_default());
    if (state_->gtk) {
        state_->gtk_handlers[0] = follow_gtk_setting(state_, "notify::gtk-application-prefer-dark-theme");
        state_->gtk_handlers[1] = follow_gtk_setting(state_, "notify::gtk-theme-name");
    }
    // The first answer comes from GTK alone, before the portal replies, and on_change is not
    // called for it.
    state_->light = prefers_light(state_->read());
    // The bus lookup is asynchronous; on_bus releases the holder taken here.
    g_bus_get(G_BUS_TYPE_SESSION, state_->cancellable.get(), on_bus, hold(state_));
}

// Marking the state dead comes first, so callbacks already queued only release their holders.
// Clearing on_change frees whatever it captured now rather than when the last holder goes.
ThemeFollower::~ThemeFollower() {
    State& s = *state_;
    s.dead = true;
    s.on_change = nullptr;
    g_cancellable_cancel(s.cancellable.get());
    // Removing the subscription and the handlers makes GLib run their destroy notifies, which drop
    // their holders.
    if (s.bus && s.portal_subscription) g_dbus_connection_signal_unsubscribe(s.bus.get(), s.portal_subscription);
    if (s.gtk) {
        for (gulong h : s.gtk_handlers) {
            if (h) g_signal_handler_disconnect(s.gtk.get(), h);
        }
    }
}

// The initial answer, or the last one refresh stored.
bool ThemeFollower::light() const noexcept { return state_->light; }

}  // namespace sf::app::platform

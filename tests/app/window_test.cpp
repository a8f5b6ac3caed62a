// The real program under Xvfb: how its window presents itself, where it opens, that a
// failed start maps nothing, how it closes, and what it draws.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <gio/gio.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "sf/base/glib.hpp"
#include "support/scoped_env.hpp"
#include "support/waiting.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
namespace glib = base::glib;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";
// The window's title ends with the program's name (the page's title comes first).
const std::string kTitle = "Sailing Fireflies";
// Every start opens about:blank, so that no test reaches the internet for the home page
// (and the test environment has the update check done, for the same reason).
const std::string kPage = "about:blank";

TEST(Window, PresentsItselfToTheWindowSystem) {
    Process browser({kBinary, kPage});
    const auto window = wait_for_window(kTitle, 60s);
    ASSERT_TRUE(window) << browser.stderr_text();
    // The first frame titles the window after its tab.
    std::string props;
    for (int i = 0; i < 100; ++i) {
        props = command_output("xprop -id " + std::to_string(*window) + " WM_CLASS _NET_WM_NAME WM_NORMAL_HINTS");
        if (props.find("New tab") != std::string::npos) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(props.find("WM_CLASS(STRING) = \"sailingFireflies\", \"sailingFireflies\""), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"New tab — Sailing Fireflies\""), std::string::npos) << props;
    EXPECT_NE(props.find("program specified minimum size: 480 by 320"), std::string::npos) << props;
    // The embedded icon.
    const std::string icon =
        command_output("xprop -id " + std::to_string(*window) + " -notype 32c _NET_WM_ICON | head -c 40");
    EXPECT_NE(icon.find("= 256, 256,"), std::string::npos) << icon;
    const Placement p = placement(*window);
    EXPECT_EQ(p.width, 1280);
    EXPECT_EQ(p.height, 800);
    // No state file of the toolkit, in the working folder or anywhere in the home.
    EXPECT_FALSE(std::filesystem::exists("imgui.ini"));

    ask_to_close(*window);
    EXPECT_EQ(browser.wait(10s), 0) << browser.stderr_text();
    EXPECT_FALSE(std::filesystem::exists("imgui.ini"));
}

TEST(Window, OpensWhereTheGeometrySays) {
    struct Case {
        std::string argument;
        Placement expected;
        bool check_position;
    };
    const std::vector<Case> cases = {
        {"--geometry=10,20,800,600", {10, 20, 800, 600}, true},
        {"--geometry=10,20,0,600", {0, 0, 1280, 800}, false},
        {"--geometry=1,2,3", {0, 0, 1280, 800}, false},
        {"--geometry=inf,20,800,600", {0, 0, 1280, 800}, false},
        {"--geometry=10,20,nan,600", {0, 0, 1280, 800}, false},
        // Finite but far out: clamped, not undefined.
        {"--geometry=-1e30,1e30,800,600", {0, 0, 800, 600}, false},
    };
    for (const auto& c : cases) {
        Process browser({kBinary, c.argument, kPage});
        const auto window = wait_for_window(kTitle, 60s);
        ASSERT_TRUE(window) << c.argument << browser.stderr_text();
        Placement p = placement(*window);
        if (!c.check_position) p.x = p.y = 0;
        EXPECT_EQ(p, c.expected) << c.argument;
        ask_to_close(*window);
        EXPECT_EQ(browser.wait(10s), 0) << c.argument;
    }
}

// Watches the root window for top-level windows being created and mapped.
class MapWatcher {
public:
    MapWatcher() : display_(XOpenDisplay(nullptr)) {
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~MapWatcher() { XCloseDisplay(display_); }
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    struct Seen {
        int created = 0;
        int mapped = 0;
    };
    Seen drain() {
        XSync(display_, False);
        Seen seen;
        while (XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == CreateNotify) ++seen.created;
            if (e.type == MapNotify) ++seen.mapped;
        }
        return seen;
    }

private:
    Display* display_;
};

TEST(Window, AFailedStartMapsNoWindowAndReportsTheError) {
    MapWatcher watcher;
    Process browser({kBinary, "--private"}, {"SF_TEST_FAIL_START=could not read the profiles"});
    ASSERT_EQ(browser.wait(20s), 1);
    const std::string err = browser.stderr_text();
    EXPECT_NE(err.find("Error: the start was refused by SF_TEST_FAIL_START: could not read the profiles"),
              std::string::npos)
        << err;
    const auto seen = watcher.drain();
    EXPECT_GE(seen.created, 1);  // the window existed while the start ran...
    EXPECT_EQ(seen.mapped, 0);   // ...and was never shown

    // The same watch sees a normal start map its window.
    Process normal({kBinary, kPage});
    const auto window = wait_for_window(kTitle, 60s);
    ASSERT_TRUE(window);
    EXPECT_GE(watcher.drain().mapped, 1);
    ask_to_close(*window);
    EXPECT_EQ(normal.wait(10s), 0);
}

// The pages' engine is made after the first frame: when it cannot be made, the start still
// ends with its error and exit status 1, not with an empty window. GTK, asked for a back
// end other than X11, cannot start, and the engine needs it.
TEST(Window, AWebEngineFailureAfterTheFirstFrameEndsTheStartWithItsError) {
    const ScopedEnv backend("GDK_BACKEND", "wayland");
    Process browser({kBinary, kPage});
    ASSERT_EQ(browser.wait(60s), 1) << browser.stderr_text();
    const std::string err = browser.stderr_text();
    EXPECT_NE(err.find("Error: could not open the first tab: GTK does not run on X11\n"), std::string::npos) << err;
    // Nothing of the window's was saved: its start never finished.
    EXPECT_FALSE(std::filesystem::exists(env_path("SF_PROFILE_DIR") / "session.json"));
}

TEST(Window, ClosesNormallyWhenAskedToTerminate) {
    Process browser({kBinary, kPage});
    ASSERT_TRUE(wait_for_window(kTitle, 60s));
    kill(browser.pid(), SIGTERM);
    EXPECT_EQ(browser.wait(10s), 0) << browser.stderr_text();
}

TEST(Window, StaysUndecoratedAndAtLeastItsMinimumUnderAWindowManager) {
    WindowManager wm;
    Process browser({kBinary, kPage});
    const auto window = wait_for_window(kTitle, 60s);
    ASSERT_TRUE(window) << browser.stderr_text();
    const std::string id = std::to_string(*window);
    EXPECT_NE(command_output("xprop -id " + id + " _NET_FRAME_EXTENTS").find("= 0, 0, 0, 0"), std::string::npos);
    command_output("xdotool windowsize " + id + " 100 100");
    // Nothing is what this waits for (the window manager refuses the size), so the wait is
    // bounded: it ends early only when the window shrinks below its minimum.
    wait_until(
        [&] {
            const Placement now = placement(*window);
            return now.width < 480 || now.height < 320;
        },
        500ms);
    const Placement p = placement(*window);
    EXPECT_GE(p.width, 480);
    EXPECT_GE(p.height, 320);
    ask_to_close(*window);
    EXPECT_EQ(browser.wait(10s), 0);
}

// Stands in for the XDG desktop portal on the test's session bus: answers the colour-scheme
// read and sends changes.
class FakePortal {
public:
    explicit FakePortal(std::uint32_t scheme) : scheme_(scheme) {
        std::promise<bool> owned;
        auto ready = owned.get_future();
        thread_ = std::thread([this, &owned] { serve(owned); });
        EXPECT_TRUE(ready.get());
    }
    ~FakePortal() {
        g_main_loop_quit(loop_.get());
        thread_.join();
    }
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    void change(std::uint32_t scheme) {
        scheme_ = scheme;
        g_dbus_connection_emit_signal(bus_.get(), nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Settings", "SettingChanged",
                                      g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                    g_variant_new_uint32(scheme)),
                                      nullptr);
        g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
    }

private:
    void serve(std::promise<bool>& owned) {
        auto context = glib::Ref<GMainContext>::adopt(g_main_context_new());
        g_main_context_push_thread_default(context.get());
        loop_ = glib::Ref<GMainLoop>::adopt(g_main_loop_new(context.get(), FALSE));
        bus_ = glib::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        static const char* xml =
            "<node><interface name='org.freedesktop.portal.Settings'>"
            "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='v' direction='out'/></method>"
            "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
            "</interface></node>";
        auto info = glib::Ref<GDBusNodeInfo>::adopt(g_dbus_node_info_new_for_xml(xml, nullptr));
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<FakePortal*>(data);
                g_dbus_method_invocation_return_value(
                    invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(self->scheme_))));
            },
            nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus_.get(), "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable,
                                          this, nullptr, nullptr);
        auto reply = glib::Variant::adopt(g_dbus_connection_call_sync(
            bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
        owned.set_value(static_cast<bool>(reply));
        g_main_loop_run(loop_.get());
        info.reset();
        bus_.reset();
        loop_.reset();
        g_main_context_pop_thread_default(context.get());
    }

    std::atomic<std::uint32_t> scheme_;
    glib::Ref<GMainLoop> loop_;
    glib::Ref<GDBusConnection> bus_;
    std::thread thread_;
};

bool wait_for_pixel(int x, int y, Pixel want, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (screen_pixel(x, y) == want) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The bars keep their own colours in both themes; the side panel (opened with Ctrl+H) shows
// the theme's panel background, here near its bottom right corner.
constexpr int kPanelX = 700, kPanelY = 560;

void open_side_panel() { command_output("xdotool key ctrl+h"); }

TEST(Window, DrawsTheThemeAndFollowsTheDesktopLive) {
    FakePortal portal(1);  // prefers dark
    Process browser({kBinary, "--geometry=0,0,800,600", kPage});
    ASSERT_TRUE(wait_for_window(kTitle, 60s)) << browser.stderr_text();
    open_side_panel();
    EXPECT_TRUE(wait_for_pixel(kPanelX, kPanelY, {0x1C, 0x14, 0x30}, 5s)) << "dark panel background";
    save_screenshot(artifact("window-dark.png"));
    portal.change(2);  // prefers light
    EXPECT_TRUE(wait_for_pixel(kPanelX, kPanelY, {0xFA, 0xF8, 0xFF}, 5s)) << "light panel background, without a restart";
    save_screenshot(artifact("window-light.png"));
    portal.change(1);
    EXPECT_TRUE(wait_for_pixel(kPanelX, kPanelY, {0x1C, 0x14, 0x30}, 5s));
    EXPECT_TRUE(browser.running());
}

TEST(Window, IsDarkWhenTheDesktopSaysNothing) {
    Process browser({kBinary, "--geometry=0,0,800,600", kPage});
    ASSERT_TRUE(wait_for_window(kTitle, 60s)) << browser.stderr_text();
    open_side_panel();
    EXPECT_TRUE(wait_for_pixel(kPanelX, kPanelY, {0x1C, 0x14, 0x30}, 5s));
}

}  // namespace
}  // namespace sf::test

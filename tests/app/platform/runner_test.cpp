// The app runner in this process: an idle window that sleeps, frames drawn only when
// something is pending, the repaint hook and requests, X errors that must not
// end the process, the GTK clipboard, typed keys that all arrive, and the window's focus;
// the theme a settings daemon publishes, read before GTK starts.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <imgui.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sf/base/glib.hpp"
#include "support/x_support.hpp"
#include "platform/fonts.hpp"
#include "platform/runner.hpp"
#include "platform/theme.hpp"
#include "chrome/widgets.hpp"

namespace sf::app::platform {
namespace {

using namespace sf::app::chrome;
using namespace std::chrono_literals;

const char* const kTitle = "Runner Test";

class TestApp final : public Application {
public:
    explicit TestApp(std::function<void(Frame&)> body) : body_(std::move(body)) {}
    void update(Frame& frame) override { body_(frame); }
    void on_exit(Context&) override { exited = true; }
    static inline bool exited = false;

private:
    std::function<void(Frame&)> body_;
};

// Runs a window whose every update calls `body`; a safety stop closes it after 30 s. The
// loop sleeps until something is due: unless `sleeps`, every update asks for the next one
// within 16 ms, so that `body` can watch the time go by.
void run_window(std::function<void(Frame&)> body, bool sleeps = false) {
    TestApp::exited = false;
    WindowOptions options;
    options.title = kTitle;
    options.app_id = "sfRunnerTest";
    options.width = 640;
    options.height = 480;
    auto ran = run(options, [&](Context& context) -> std::expected<std::unique_ptr<Application>, StartError> {
        context.install_fonts_and_theme(apply_theme);
        return std::make_unique<TestApp>([&body, sleeps](Frame& frame) {
            if (frame.time() > 30) frame.context().close();
            frame.context().request_update_after(sleeps ? 30s : 16ms);
            body(frame);
        });
    });
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_TRUE(TestApp::exited);
}

// Waits (on a thread of the test) until the window's updates stop coming: start-up, mapping
// and the settle frames are over, however slow the machine is today. The update count then.
// Quiet means no update for a whole second: under a sanitizer on a busy machine one frame
// of the start can take longer than 300 ms, and a shorter wait took the pause inside it
// for the end.
int wait_for_quiet(const std::atomic<int>& updates) {
    const auto started = std::chrono::steady_clock::now();
    int seen = -1;
    int unchanged = 0;
    while (std::chrono::steady_clock::now() - started < 20s) {
        std::this_thread::sleep_for(250ms);
        if (updates == seen) {
            if (++unchanged == 4) break;
            continue;
        }
        seen = updates;
        unchanged = 0;
    }
    return seen;
}

void draw_something() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted("idle");
    ImGui::End();
}

// The window is quiet when nothing has been drawn for a while: start-up, mapping and its
// settle frames are over, however slow the machine is today.
struct Quiet {
    double last_draw = 0;
    void drew(double t) { last_draw = t; }
    bool now(double t) const { return t > 0.3 && t - last_draw > 0.3; }
};

TEST(Runner, SleepsUntilSomethingIsDueAndDrawsOnlyWhatIsPending) {
    std::atomic<int> updates{0}, draws{0}, undrawn_after_request{0};
    std::atomic<double> last_update{0};
    std::atomic<bool> hook_called{false}, update_asked{false};
    std::atomic<int> idle_updates{-1};
    std::thread watcher;
    run_window(
        [&](Frame& frame) {
            const double t = frame.time();
            ++updates;
            last_update = t;
            // A far repaint request (as a save schedule makes) must not keep frames coming.
            frame.context().request_repaint_after(10s);
            const bool drawing = frame.begin_ui();
            if (drawing) {
                ++draws;
                draw_something();
            }
            if (update_asked && !drawing) ++undrawn_after_request;
            // An update asked for comes undrawn (each update declares again what it waits
            // for: the settle frames after the hook's come first).
            if (hook_called && drawing) update_asked = true;
            if (update_asked) frame.context().request_update_after(100ms);
            if (undrawn_after_request > 0) frame.context().close();
            if (watcher.joinable()) return;
            watcher = std::thread([&, hook = frame.context().repaint_hook()] {
                const int seen = wait_for_quiet(updates);
                // One second of an idle window: the quantity under test.
                std::this_thread::sleep_for(1s);
                idle_updates = updates - seen;
                hook_called = true;
                hook();
            });
        },
        /*sleeps=*/true);
    if (watcher.joinable()) watcher.join();
    EXPECT_EQ(idle_updates, 0) << "an idle window ran updates";
    EXPECT_TRUE(update_asked) << "the repaint hook drew a frame";
    EXPECT_EQ(undrawn_after_request, 1);
}

// ImGui hides a window whose size it picks in the frame the window first appears in: that
// frame shows none of it. The chrome counts as shown (and GTK and the first views may come)
// only after the next frame, which follows at once; a window with its size given is shown
// by the first frame.
TEST(Runner, TheChromeIsShownOnceImGuiHasMeasuredItsNewWindows) {
    for (const bool sized : {false, true}) {
        int drawn = 0;
        int drawn_before_shown = -1;
        run_window([&](Frame& frame) {
            if (drawn_before_shown < 0 && frame.chrome_shown()) drawn_before_shown = drawn;
            if (frame.begin_ui()) {
                ++drawn;
                if (sized) ImGui::SetNextWindowSize(ImVec2(200, 100));
                ImGui::Begin("measured");
                ImGui::TextUnformatted("a window ImGui measures");
                ImGui::End();
            }
            if (drawn_before_shown >= 0) frame.context().close();
        });
        EXPECT_EQ(drawn_before_shown, sized ? 1 : 2) << (sized ? "sized" : "measured");
    }
}

// The update hook (page messages) wakes an update that is not drawn; a repaint hook called
// during an update (what that message changed shows) makes that same update a drawn frame.
TEST(Runner, TheUpdateHookRunsAnUndrawnUpdateThatTheRepaintHookCanDraw) {
    std::atomic<int> updates{0}, phase{0};
    std::optional<bool> woken_drawn, repainted_drawn;
    std::thread watcher;
    run_window(
        [&](Frame& frame) {
            ++updates;
            if (phase == 1) {
                woken_drawn = frame.begin_ui();
                if (*woken_drawn) draw_something();
                phase = 2;
                frame.context().update_hook()();
                return;
            }
            if (phase == 2) {
                frame.context().repaint_hook()();
                repainted_drawn = frame.begin_ui();
                if (*repainted_drawn) draw_something();
                frame.context().close();
                return;
            }
            if (frame.begin_ui()) draw_something();
            if (watcher.joinable()) return;
            watcher = std::thread([&, wake = frame.context().update_hook()] {
                wait_for_quiet(updates);
                phase = 1;
                wake();
            });
        },
        /*sleeps=*/true);
    if (watcher.joinable()) watcher.join();
    ASSERT_TRUE(woken_drawn.has_value()) << "the update hook woke no update";
    EXPECT_FALSE(*woken_drawn);
    ASSERT_TRUE(repainted_drawn.has_value()) << "an update hook called during an update woke no update";
    EXPECT_TRUE(*repainted_drawn);
}

// A frame drawn only to settle the last one can still show something new: a repaint asked
// for during its update (a tab that a page message opened) gets settle frames of its own,
// or what ImGui lays out from the previous frame's measures would stay half done on screen.
TEST(Runner, ARepaintAskedForInASettleFrameGetsItsOwnSettleFrames) {
    std::atomic<int> updates{0}, phase{0}, drawn_after{0};
    std::atomic<bool> done{false};
    std::thread watcher;
    run_window(
        [&](Frame& frame) {
            ++updates;
            if (done) {
                frame.context().close();
                return;
            }
            if (phase == 2) frame.context().repaint_hook()();
            const bool drawing = frame.begin_ui();
            if (drawing) draw_something();
            if (!drawing) return;
            if (phase == 3) ++drawn_after;
            // The hook's frame, then the first of its settle frames.
            if (phase == 1 || phase == 2) ++phase;
            if (watcher.joinable()) return;
            watcher = std::thread([&, repaint = frame.context().repaint_hook(), wake = frame.context().update_hook()] {
                wait_for_quiet(updates);
                phase = 1;
                repaint();
                wait_for_quiet(updates);
                done = true;
                wake();
            });
        },
        /*sleeps=*/true);
    if (watcher.joinable()) watcher.join();
    EXPECT_EQ(phase, 3) << "the repaint hook's frame was not followed by a settle frame";
    EXPECT_GE(drawn_after, 2) << "the repaint asked for in a settle frame got " << drawn_after << " frames after it";
}

// The loop blocks in GLib: GTK's and WebKit's sources run while the window idles, without the
// application pumping anything, and a GTK window lives beside the GLFW one (made once GTK
// started, after the first frame).
TEST(Runner, RunsGlibSourcesWhileIdle) {
    struct Seen {
        int timeouts = 0;
        RepaintHook hook;
    } seen;
    bool drawn_after = false, drawn = false;
    GtkWidget* gtk_window = nullptr;
    run_window([&](Frame& frame) {
        if (!seen.hook && drawn) {
            seen.hook = frame.context().repaint_hook();
            g_timeout_add(
                100,
                [](gpointer data) -> gboolean {
                    auto* s = static_cast<Seen*>(data);
                    ++s->timeouts;
                    s->hook();
                    return s->timeouts < 3 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
                },
                &seen);
            gtk_window = gtk_window_new(GTK_WINDOW_POPUP);
            gtk_widget_realize(gtk_window);
        }
        if (frame.begin_ui()) {
            draw_something();
            drawn = true;
            if (seen.timeouts == 3) drawn_after = true;
        }
        if (drawn_after || frame.time() > 10) frame.context().close();
    });
    if (gtk_window) gtk_widget_destroy(gtk_window);
    EXPECT_EQ(seen.timeouts, 3);
    EXPECT_TRUE(drawn_after);
}

TEST(Runner, TheShortestRepaintRequestWins) {
    Quiet quiet;
    double asked_at = -1;
    std::vector<double> drawn;  // after the requests, seconds since them
    run_window([&](Frame& frame) {
        const double t = frame.time();
        const bool drawing = frame.begin_ui();
        if (drawing) {
            draw_something();
            quiet.drew(t);
            if (asked_at > 0) drawn.push_back(t - asked_at);
        }
        if (asked_at < 0 && quiet.now(t)) {
            asked_at = t;
            frame.context().request_repaint_after(1500ms);
            frame.context().request_repaint_after(50ms);
            frame.context().request_repaint_after(700ms);
        }
        if ((asked_at > 0 && t > asked_at + 2) || t > 20) frame.context().close();
    });
    // A frame comes for the 50 ms request (something else may draw earlier: that does not
    // use up the request); the longer requests were superseded, so nothing comes later.
    const auto in = [&](double from, double to) {
        return std::ranges::count_if(drawn, [&](double d) { return d >= from && d < to; });
    };
    EXPECT_GE(in(0.045, 0.3), 1);
    EXPECT_EQ(in(0.6, 3), 0);
}

TEST(Runner, AnXErrorDoesNotEndTheProcess) {
    int frames_after = 0;
    bool provoked = false;
    run_window([&](Frame& frame) {
        if (frame.begin_ui()) draw_something();
        // GTK starts right after the frame that first shows the chrome.
        if (!provoked && frame.chrome_shown()) {
            provoked = true;
            // On the window's connection, and on GDK's outside any trap.
            Display* glfw_display = frame.context().native_window().display;
            XMapWindow(glfw_display, 0x3fffff1);
            XSync(glfw_display, False);
            Display* gdk_display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
            XUnmapWindow(gdk_display, 0x3fffff2);
            XSync(gdk_display, False);
        } else if (provoked && ++frames_after > 5) {
            frame.context().close();
        }
    });
    EXPECT_GT(frames_after, 5);
}

TEST(Runner, TheClipboardGoesThroughGtk) {
    std::string read_back, gtk_saw;
    run_window([&](Frame& frame) {
        if (frame.begin_ui()) draw_something();
        // GTK starts right after the frame that first shows the chrome.
        if (frame.chrome_shown() && read_back.empty()) {
            // GTK owns the selection in this very process: a clipboard that asked the X
            // server would wait for an answer that this thread can never give.
            gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "copied in a page \u2713", -1);
            read_back = ImGui::GetClipboardText();
            ImGui::SetClipboardText("copied in the chrome");
            base::glib::CharPtr text(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
            gtk_saw = text.str();
            frame.context().close();
        }
    });
    EXPECT_EQ(read_back, "copied in a page \u2713");
    EXPECT_EQ(gtk_saw, "copied in the chrome");
}

// The first frame's theme comes before GTK starts: a settings daemon's X settings are read
// from the window's own connection.
TEST(EarlyDesktopPreference, TakesTheThemeNameOfASettingsDaemon) {
    Display* daemon = XOpenDisplay(nullptr);
    ASSERT_NE(daemon, nullptr);
    Display* window = XOpenDisplay(nullptr);
    ASSERT_NE(window, nullptr);
    const std::string files_say = early_desktop_preference(window).gtk_theme_name;

    const Window owner = XCreateSimpleWindow(daemon, DefaultRootWindow(daemon), 0, 0, 1, 1, 0, 0, 0);
    const Atom settings = XInternAtom(daemon, "_XSETTINGS_SETTINGS", False);
    // One setting, least significant byte first: Net/ThemeName = "Yaru".
    std::vector<unsigned char> bytes = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 13, 0};
    for (char c : std::string_view("Net/ThemeName")) bytes.push_back(static_cast<unsigned char>(c));
    bytes.insert(bytes.end(), 3, 0);  // the name padded to four bytes
    bytes.insert(bytes.end(), {0, 0, 0, 0, 4, 0, 0, 0, 'Y', 'a', 'r', 'u'});
    XChangeProperty(daemon, owner, settings, settings, 8, PropModeReplace, bytes.data(),
                    static_cast<int>(bytes.size()));
    const std::string selection = fmt::format("_XSETTINGS_S{}", DefaultScreen(daemon));
    XSetSelectionOwner(daemon, XInternAtom(daemon, selection.c_str(), False), owner, CurrentTime);
    XSync(daemon, False);
    const DesktopPreference p = early_desktop_preference(window);
    EXPECT_EQ(p.gtk_theme_name, "Yaru");
    EXPECT_TRUE(prefers_light(p));

    // The selection goes with its window: the files have the word again.
    XDestroyWindow(daemon, owner);
    XSync(daemon, False);
    EXPECT_EQ(early_desktop_preference(window).gtk_theme_name, files_say);
    XCloseDisplay(window);
    XCloseDisplay(daemon);
}

TEST(Runner, NoKeyPressIsLostAndShortcutsTakeTheirs) {
    char buffer[128] = "";
    int shortcut_presses = 0;
    bool started = false;
    bool field_active = false;
    std::unique_ptr<test::Process> typist;
    const std::string expected = "Hello, fireflies";
    run_window([&](Frame& frame) {
        shortcut_presses += frame.input().consume_key(Modifiers{.command = true}, Key::L);
        if (!started && field_active) {
            started = true;
            // xdotool sends each key's press and release back to back: many land in one frame.
            typist = std::make_unique<test::Process>(std::vector<std::string>{
                "sh", "-c",
                std::string("xdotool search --sync --name '") + kTitle +
                    "' windowfocus --sync && xdotool type --delay 1 'Hello,' && "
                    "xdotool key --delay 1 ctrl+l ctrl+l && xdotool type --delay 1 ' fireflies'"});
        }
        if ((typist && !typist->running() && std::string(buffer) == expected) || frame.time() > 15) {
            frame.context().close();
        }
        if (!frame.begin_ui()) return;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
        if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", buffer, sizeof buffer);
        // Typing starts once the field takes keys.
        if (ImGui::IsItemActive()) field_active = true;
        ImGui::End();
    });
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(shortcut_presses, 2);
}

// Draws every text size with the chrome's glyphs, for a person to look at, and checks that
// an icon glyph puts ink on the screen.
TEST(Runner, DrawsTextAndIconGlyphsAtEverySize) {
    bool shot = false;
    int ink = 0;
    double next_look = 0.3;
    const ImVec2 icon_at(20, 400);
    run_window([&](Frame& frame) {
        if (frame.begin_ui()) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
            const std::string icons = [] {
                std::string all;
                for (char32_t c : chrome_glyphs()) all += glyph(c);
                return all;
            }();
            const std::pair<const char*, ImFont*> rows[] = {
                {"small", font(TextStyle::Small)},     {"body", font(TextStyle::Body)},
                {"heading", font(TextStyle::Heading)}, {"monospace", font(TextStyle::Monospace)},
                {"14", font_of_size(14)},              {"15", font_of_size(15)},
                {"16", font_of_size(16)},
            };
            for (const auto& [name, f] : rows) {
                ImGui::PushFont(f);
                ImGui::Text("%s: Sailing Fireflies \u2014 \u2190 \u2192 \u2026 \u00e9\u00df \u0416 \u03a9", name);
                ImGui::TextUnformatted(icons.c_str());
                ImGui::PopFont();
            }
            button("A button");
            ImGui::SameLine();
            static char text[32] = "a text field";
            ImGui::SetNextItemWidth(200);
            ImGui::InputText("##t", text, sizeof text);
            outline_last_item();
            ImGui::SameLine();
            hyperlink("a link");
            ImGui::SameLine();
            weak_text("dimmed text");
            // A card with its shadow, as pop-ups get them.
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const ImVec2 card(300, 330);
            draw_shadow(dl, card, ImVec2(card.x + 200, card.y + 80), current_visuals().popup_shadow,
                        current_visuals().menu_rounding);
            dl->AddRectFilled(card, ImVec2(card.x + 200, card.y + 80), current_visuals().faint_bg.to_u32(),
                              current_visuals().menu_rounding);
            // One glyph alone, in white, where the test looks for it: the close cross.
            ImGui::GetWindowDrawList()->AddText(font_of_size(16), 32, icon_at, IM_COL32_WHITE,
                                                glyph(0xE4F6).c_str());
            ImGui::End();
        }
        // Look at the screen every 100 ms until the glyph is there (or 10 s have passed).
        if (!shot && frame.time() > next_look) {
            next_look = frame.time() + 0.1;
            ink = 0;
            for (const auto& p : test::screen_pixels(20, 400, 32, 32)) {
                if (p.r > 120 && p.g > 120 && p.b > 120) ++ink;  // well above the #1C1430 panel
            }
            if (ink > 20 || frame.time() > 10) {
                shot = true;
                test::save_screenshot(test::artifact("runner-glyphs.png"));
                frame.context().close();
            }
        }
    });
    EXPECT_GT(ink, 20) << "the close glyph drew white pixels";
    // Its coverage, not its box: a font texture read without its alpha fills every glyph's quad.
    EXPECT_LT(ink, 250) << "the close glyph is a cross, not a filled square";
}

// An idle window with a focused text field still draws the caret's blinking, and only that.
TEST(Runner, AFocusedFieldKeepsItsCaretBlinking) {
    char buffer[16] = "";
    double watch_from = -1;
    int draws = 0;
    run_window([&](Frame& frame) {
        const double t = frame.time();
        if (frame.begin_ui()) {
            if (watch_from > 0) ++draws;
            ImGui::Begin("panel");
            if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
            ImGui::InputText("##field", buffer, sizeof buffer);
            ImGui::End();
        }
        if (watch_from < 0 && t > 1) watch_from = t;
        if (watch_from > 0 && t > watch_from + 2.4) frame.context().close();
    });
    // Two blink periods: the caret turns on and off four times, each a frame and its settle
    // frames; an application drawing every tick would have drawn about 150.
    EXPECT_GE(draws, 4);
    EXPECT_LE(draws, 20);
}

// Moving, resizing, maximising and minimising go through the window manager, which the
// undecorated window leaves them to.
TEST(Runner, WindowCommandsReachTheWindowManager) {
    test::WindowManager wm;
    Quiet quiet;
    enum class Step { Wait, Pressed, Moving, Resizing, Maximising, Restoring, Minimising, Done };
    Step step = Step::Wait;
    Rect before{}, moved{}, resized{};
    bool maximised = false, restored = false;
    std::string hidden_state;
    std::unique_ptr<test::Process> pointer;
    double step_started = 0;
    auto xdotool = [&](const std::string& commands) {
        pointer = std::make_unique<test::Process>(std::vector<std::string>{"sh", "-c", commands});
    };
    run_window([&](Frame& frame) {
        Context& ctx = frame.context();
        const double t = frame.time();
        const bool pressed = frame.input().button_pressed(PointerButton::Primary);
        if (frame.begin_ui()) {
            draw_something();
            quiet.drew(t);
        }
        auto next = [&](Step s) {
            step = s;
            step_started = t;
        };
        switch (step) {
            case Step::Wait:
                if (quiet.now(t)) {
                    before = ctx.outer_rect();
                    // Press inside the window, as on its title bar.
                    xdotool(fmt::format("xdotool mousemove --sync {} {} mousedown 1", before.x + 100, before.y + 40));
                    next(Step::Pressed);
                }
                break;
            case Step::Pressed:
                if (pressed) {
                    ctx.start_move();
                    xdotool("sleep 0.2; xdotool mousemove_relative --sync 120 90; sleep 0.2; xdotool mouseup 1");
                    next(Step::Moving);
                }
                break;
            case Step::Moving:
                moved = ctx.outer_rect();
                if ((moved.x != before.x && !pointer->running()) || t - step_started > 5) {
                    // Now from the bottom-right corner.
                    xdotool(fmt::format("xdotool mousemove --sync {} {} mousedown 1", moved.x + moved.width - 3,
                                        moved.y + moved.height - 3));
                    next(Step::Resizing);
                }
                break;
            case Step::Resizing:
                if (pressed) {
                    ctx.begin_resize(ResizeDirection::SouthEast);
                    xdotool("sleep 0.2; xdotool mousemove_relative --sync 100 60; sleep 0.2; xdotool mouseup 1");
                }
                resized = ctx.outer_rect();
                if ((resized.width != moved.width && !pointer->running()) || t - step_started > 5) {
                    ctx.set_maximized(true);
                    next(Step::Maximising);
                }
                break;
            case Step::Maximising:
                if (ctx.maximized() || t - step_started > 5) {
                    maximised = ctx.maximized();
                    ctx.set_maximized(false);
                    next(Step::Restoring);
                }
                break;
            case Step::Restoring:
                if (!ctx.maximized() || t - step_started > 5) {
                    restored = !ctx.maximized();
                    ctx.minimize();
                    next(Step::Minimising);
                }
                break;
            case Step::Minimising:
                if (t - step_started > 0.5) {
                    hidden_state = test::command_output(
                        "xprop -id " + std::to_string(ctx.native_window().window) + " _NET_WM_STATE");
                    next(Step::Done);
                }
                break;
            case Step::Done:
                ctx.close();
                break;
        }
    });
    EXPECT_NEAR(moved.x - before.x, 120, 2);
    EXPECT_NEAR(moved.y - before.y, 90, 2);
    EXPECT_NEAR(resized.width - moved.width, 100, 2);
    EXPECT_NEAR(resized.height - moved.height, 60, 2);
    EXPECT_TRUE(maximised);
    EXPECT_TRUE(restored);
    EXPECT_NE(hidden_state.find("_NET_WM_STATE_HIDDEN"), std::string::npos) << hidden_state;
}

// With a 2x content scale the application works in points and the window, the fonts and the
// pointer follow in pixels.
TEST(Runner, PointsArePixelsTimesTheContentScale) {
    {
        // What a desktop's resources say on a high-density screen (read when GLFW connects).
        Display* d = XOpenDisplay(nullptr);
        const std::string resources = "Xft.dpi:\t192\n";
        XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
        XCloseDisplay(d);
    }
    float scale = 0;
    ImVec2 size, display, framebuffer_scale;
    float body_pixels = 0;
    std::optional<ImVec2> pointer;
    std::string window_info;
    std::unique_ptr<test::Process> mover;
    Quiet quiet;
    run_window([&](Frame& frame) {
        Context& ctx = frame.context();
        const double t = frame.time();
        if (frame.begin_ui()) {
            quiet.drew(t);
            draw_something();
            display = ImGui::GetIO().DisplaySize;
            framebuffer_scale = ImGui::GetIO().DisplayFramebufferScale;
            body_pixels = font(TextStyle::Body)->FontSize;
        }
        if (!mover && quiet.now(t)) {
            scale = ctx.content_scale();
            size = ctx.inner_size();
            const auto id = std::to_string(ctx.native_window().window);
            window_info = test::command_output("xwininfo -id " + id);
            mover = std::make_unique<test::Process>(
                std::vector<std::string>{"xdotool", "mousemove", "--window", id, "200", "100"});
        }
        // The pointer was in the window before the move: its motion event may come some
        // frames after the mover has ended, so wait for the place it moved to.
        bool moved = false;
        if (mover && !mover->running() && ctx.pointer()) {
            pointer = ctx.pointer();
            moved = pointer->x == 100 && pointer->y == 50;
        }
        if (moved || t > 15) ctx.close();
    });
    EXPECT_EQ(scale, 2.0f);
    EXPECT_EQ(size.x, 640);
    EXPECT_EQ(size.y, 480);
    EXPECT_NE(window_info.find("Width: 1280"), std::string::npos) << window_info;
    EXPECT_NE(window_info.find("Height: 960"), std::string::npos) << window_info;
    EXPECT_EQ(display.x, 640);
    EXPECT_EQ(framebuffer_scale.x, 2);
    EXPECT_EQ(body_pixels, text_size(TextStyle::Body) * 2);
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->x, 100);
    EXPECT_EQ(pointer->y, 50);
}

// The window's focus as the application reads it follows the X server's: lost to a child
// window (where an embedded page takes the keys) and to another window, and back again.
TEST(Runner, TheFocusFollowsTheWindowSystem) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Window child = 0, other = 0;
    enum class Step { First, Child, Back, Other, Again, Done };
    Step step = Step::First;
    const char* const names[] = {"focused at first", "lost to a child", "back", "lost to another window",
                                 "back again"};
    std::vector<std::string> seen;  // the steps whose focus was seen in time
    double step_started = 0;
    run_window([&](Frame& frame) {
        Context& ctx = frame.context();
        const double t = frame.time();
        if (frame.begin_ui()) draw_something();
        auto focus_on = [&](Window w, Step next) {
            XSetInputFocus(d, w, RevertToParent, CurrentTime);
            XSync(d, False);
            step = next;
            step_started = t;
        };
        const bool wanted = step == Step::First || step == Step::Back || step == Step::Again;
        const bool timed_out = t - step_started > 3;
        if (step == Step::Done || (ctx.focused() != wanted && !timed_out)) {
            if (step == Step::Done) ctx.close();
            return;
        }
        if (ctx.focused() == wanted) seen.emplace_back(names[static_cast<int>(step)]);
        const Window own = ctx.native_window().window;
        switch (step) {
            case Step::First:
                child = XCreateSimpleWindow(d, own, 10, 10, 50, 50, 0, 0, 0);
                other = XCreateSimpleWindow(d, DefaultRootWindow(d), 700, 0, 50, 50, 0, 0, 0);
                XMapWindow(d, child);
                XMapWindow(d, other);
                XSync(d, False);
                focus_on(child, Step::Child);
                break;
            case Step::Child: focus_on(own, Step::Back); break;
            case Step::Back: focus_on(other, Step::Other); break;
            case Step::Other: focus_on(own, Step::Again); break;
            case Step::Again: step = Step::Done; break;
            case Step::Done: break;
        }
    });
    XCloseDisplay(d);
    EXPECT_EQ(seen, std::vector<std::string>(std::begin(names), std::end(names)));
}

TEST(Runner, TellsTheApplicationAboutItsWindow) {
    NativeWindow native;
    float scale = 0;
    ImVec2 size;
    run_window([&](Frame& frame) {
        native = frame.context().native_window();
        scale = frame.context().content_scale();
        size = frame.context().inner_size();
        frame.context().set_title("Runner Test \u2014 renamed");
        frame.context().close();
    });
    EXPECT_NE(native.display, nullptr);
    EXPECT_NE(native.window, 0u);
    EXPECT_EQ(scale, 1.0f);  // Xvfb reports no DPI
    EXPECT_EQ(size.x, 640);
    EXPECT_EQ(size.y, 480);
}

}  // namespace
}  // namespace sf::app::platform

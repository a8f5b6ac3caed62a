#include "platform/runner.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <GL/gl.h>
#include <X11/Xatom.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>
#include <stb_image.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstdint>
#include <cmath>
#include <future>
#include <map>
#include <utility>
#include <time.h>
#include <unistd.h>

#include "sf/base/log.hpp"
#include "platform/fonts.hpp"
#include "platform/theme.hpp"

namespace sf::app::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The longest the application goes without an update call.
constexpr auto kTick = 16ms;
// Frames drawn for repaint requests alone keep at least this much apart, so that a busy
// producer calling the repaint hook cannot spin the loop.
constexpr auto kMinDrawGap = 4ms;
// Frames drawn after any other drawn frame, so that what takes ImGui a frame or two (focus
// requests, layouts measured in the previous frame) settles without waiting for input.
constexpr int kSettleFrames = 2;

auto log() {
    static auto logger = base::logger("sailingFireflies::ui::runner");
    return logger;
}

// Xlib's default handler prints the error and exits, and GLFW puts it back after each call
// it traps: an X error must never end the browser. GDK installs its own handler while one
// of its traps is pushed, so errors it expects still reach it.
int on_x_error(Display* display, XErrorEvent* error) {
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    log()->warn("X error: {} (request {}.{}, resource 0x{:x})", text, static_cast<int>(error->request_code),
                static_cast<int>(error->minor_code), error->resourceid);
    return 0;
}

// Called at points of the loop where no GDK trap is pushed (GDK pushes and pops its traps
// within one call), after every GLFW call that may have reset the handler.
void install_x_error_handler() { XSetErrorHandler(on_x_error); }

struct XSource {
    GSource source;
    Runner* runner;
    gpointer tag;
};

// The loop's timer for the next tick or repaint: its poll timeout comes from the deadline
// the loop sets before it blocks. A GLib ready time would do the same, but every change of
// it wakes the context, which then runs a second, empty iteration in every tick.
struct FrameTimer {
    GSource source;
    bool armed;
    std::chrono::steady_clock::time_point deadline;
    bool fired;  // dispatched in the loop's last wait
};
// Below every source of GTK, GDK and WebKit: GLib dispatches only the most urgent of the
// sources that are ready together, so the timer fires only when nothing else was ready.
constexpr int kFrameTimerPriority = G_PRIORITY_LOW + 100;

// Runs what became ready in GLib since the loop last waited, so that the frame sees the
// views' newest events. Bounded, so that a source that is always ready cannot hold the frame.
void pump_gtk() {
    for (int i = 0; i < 256 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

Cursor cursor_of(ImGuiMouseCursor c) {
    switch (c) {
        case ImGuiMouseCursor_TextInput: return Cursor::Text;
        case ImGuiMouseCursor_ResizeAll: return Cursor::Move;
        case ImGuiMouseCursor_ResizeNS: return Cursor::ResizeVertical;
        case ImGuiMouseCursor_ResizeEW: return Cursor::ResizeHorizontal;
        case ImGuiMouseCursor_ResizeNESW: return Cursor::ResizeNorthEast;
        case ImGuiMouseCursor_ResizeNWSE: return Cursor::ResizeNorthWest;
        case ImGuiMouseCursor_Hand: return Cursor::PointingHand;
        case ImGuiMouseCursor_NotAllowed: return Cursor::NotAllowed;
        default: return Cursor::Default;
    }
}

// Milliseconds since the process was started (exec), from /proc: start-up timings in the
// debug log.
double ms_since_exec() {
    std::FILE* f = std::fopen("/proc/self/stat", "re");
    if (!f) return -1;
    char buffer[1024] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    // Field 22 (start time in clock ticks since boot) counts from after the ")" of the name.
    std::string_view stat(buffer, n);
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return -1;
    std::size_t pos = close + 2;
    for (int field = 3; field < 22 && pos < stat.size(); ++field) pos = stat.find(' ', pos) + 1;
    const double start_ticks = std::strtod(stat.data() + pos, nullptr);
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double now_ms = static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
    return now_ms - start_ticks * 1000 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Waker {
    std::atomic<bool> pending{false};
};

int clamp_to_int(float value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::lround(std::clamp(value, -32767.0f, 32767.0f)));
}

HeldModifiers held(int mods) {
    return {(mods & GLFW_MOD_ALT) != 0, (mods & GLFW_MOD_CONTROL) != 0, (mods & GLFW_MOD_SHIFT) != 0,
            (mods & GLFW_MOD_SUPER) != 0};
}

}  // namespace

std::expected<Image, std::string> decode_image(std::string_view bytes) {
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                                  static_cast<int>(bytes.size()), &w, &h, &channels, 4);
    if (!pixels) return std::unexpected(std::string(stbi_failure_reason() ? stbi_failure_reason() : "unknown"));
    Image image;
    image.width = w;
    image.height = h;
    image.rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    stbi_image_free(pixels);
    return image;
}

class Runner {
public:
    explicit Runner(const WindowOptions& options) : options_(options), context_(*this) {}
    ~Runner() { close_window(); }

    std::expected<void, StartError> open();
    std::expected<void, StartError> create_app(const AppCreator& creator);
    void loop();
    void finish();

    // Context's side.
    NativeWindow native_window() const { return {display_, glfwGetX11Window(window_)}; }
    float scale() const { return scale_; }
    RepaintHook repaint_hook() const {
        return RepaintHook([waker = waker_] {
            waker->pending.store(true);
            g_main_context_wakeup(nullptr);
        });
    }
    void request_repaint_after(Clock::duration delay) {
        const auto at = Clock::now() + std::max(delay, Clock::duration::zero());
        if (!repaint_at_ || at < *repaint_at_) repaint_at_ = at;
    }
    void close() {
        if (window_) glfwSetWindowShouldClose(window_, GLFW_TRUE);
    }
    void set_maximized(bool on) {
        if (on) {
            glfwMaximizeWindow(window_);
        } else {
            glfwRestoreWindow(window_);
        }
        install_x_error_handler();
    }
    void minimize() {
        glfwIconifyWindow(window_);
        install_x_error_handler();
    }
    void move_resize(long direction);
    void set_title(std::string_view title) { glfwSetWindowTitle(window_, std::string(title).c_str()); }
    void set_cursor(Cursor c) { cursor_override_ = c; }
    bool focused() const { return focused_; }
    bool maximized() const { return glfwGetWindowAttrib(window_, GLFW_MAXIMIZED) != 0; }
    bool fullscreen() const { return glfwGetWindowMonitor(window_) != nullptr; }
    Rect outer_rect() const;
    ImVec2 inner_size() const;
    std::optional<ImVec2> pointer() const { return pointer_; }
    void install_fonts_and_theme();
    bool light() const { return light_; }

    // Frame's side.
    bool draw_due(bool decided) const { return decided || waker_->pending.load(); }
    void begin_imgui_frame(InputQueue& input);
    double time() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

private:
    static Runner& of(GLFWwindow* w) { return *static_cast<Runner*>(glfwGetWindowUserPointer(w)); }
    void install_callbacks();
    void poll_window_events();
    bool draw_pending(Clock::time_point now) const;
    void run_frame(bool draw_due, Clock::time_point now);
    void render();
    void block_until(Clock::time_point deadline);
    void apply_theme(bool light);
    void rebuild_fonts();
    void update_cursor();
    void schedule_cursor_blink();
    unsigned long x_cursor(Cursor c);
    void close_window();

    WindowOptions options_;
    Context context_;
    GLFWwindow* window_ = nullptr;
    Display* display_ = nullptr;
    bool glfw_ready_ = false;
    bool imgui_ready_ = false;
    bool gl_objects_ = false;
    bool gl_init_ = false;
    bool settle_only_ = false;
    bool first_frame_logged_ = false;
    std::optional<float> pending_scale_;
    Visuals theme_visuals_ = build_visuals(false);
    bool gtk_ready_ = false;
    float scale_ = 1;
    std::unique_ptr<Application> app_;

    std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
    std::optional<Clock::time_point> repaint_at_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_draw_{};
    Clock::time_point last_imgui_frame_{};
    bool damaged_ = true;
    bool iconified_ = false;
    bool focused_ = false;
    int settle_ = 0;
    // The number the window's connection gives its next request, as of the last flush.
    unsigned long flushed_before_ = 0;

    InputQueue incoming_;
    InputQueue frame_input_;
    std::vector<InputEvent> deferred_;
    ImGuiFeed feed_;
    std::optional<ImVec2> pointer_;

    std::optional<Cursor> cursor_override_;
    std::optional<Cursor> shown_cursor_;
    std::map<Cursor, unsigned long> x_cursors_;

    std::unique_ptr<FontFiles> font_files_;
    // Fonts prepared on a thread of their own while GTK and the window start, adopted when the
    // application installs its fonts.
    struct PreparedFonts {
        std::unique_ptr<FontFiles> files;
        ImFontAtlas* atlas = nullptr;  // IM_NEW'd: the ImGui context frees what it owns
        float scale = 1;
    };
    std::future<PreparedFonts> font_job_;
    PreparedFonts prepared_fonts_;
    bool font_texture_stale_ = false;
    std::unique_ptr<ThemeFollower> theme_;
    bool light_ = false;
    std::optional<bool> theme_pending_;

    std::string clipboard_;
    GSource* x_source_ = nullptr;
    GSource* wake_source_ = nullptr;
    std::vector<guint> signal_sources_;
};

// Context and Frame forward to the runner.
NativeWindow Context::native_window() const { return runner_.native_window(); }
float Context::content_scale() const { return runner_.scale(); }
RepaintHook Context::repaint_hook() const { return runner_.repaint_hook(); }
void Context::request_repaint() { runner_.request_repaint_after(Clock::duration::zero()); }
void Context::request_repaint_after(std::chrono::steady_clock::duration delay) { runner_.request_repaint_after(delay); }
void Context::close() { runner_.close(); }
void Context::set_maximized(bool maximized) { runner_.set_maximized(maximized); }
void Context::minimize() { runner_.minimize(); }
void Context::start_move() { runner_.move_resize(8); }
void Context::begin_resize(ResizeDirection direction) {
    // _NET_WM_MOVERESIZE's numbering of the edges.
    long d = 0;
    switch (direction) {
        case ResizeDirection::NorthWest: d = 0; break;
        case ResizeDirection::North: d = 1; break;
        case ResizeDirection::NorthEast: d = 2; break;
        case ResizeDirection::East: d = 3; break;
        case ResizeDirection::SouthEast: d = 4; break;
        case ResizeDirection::South: d = 5; break;
        case ResizeDirection::SouthWest: d = 6; break;
        case ResizeDirection::West: d = 7; break;
    }
    runner_.move_resize(d);
}
void Context::set_title(std::string_view title) { runner_.set_title(title); }
void Context::set_cursor(Cursor cursor) { runner_.set_cursor(cursor); }
bool Context::focused() const { return runner_.focused(); }
bool Context::maximized() const { return runner_.maximized(); }
bool Context::fullscreen() const { return runner_.fullscreen(); }
Rect Context::outer_rect() const { return runner_.outer_rect(); }
ImVec2 Context::inner_size() const { return runner_.inner_size(); }
std::optional<ImVec2> Context::pointer() const { return runner_.pointer(); }
void Context::install_fonts_and_theme() { runner_.install_fonts_and_theme(); }
bool Context::light_theme() const { return runner_.light(); }

bool Frame::draw_due() const { return runner_.draw_due(draw_due_); }
bool Frame::begin_ui() {
    if (began_) return true;
    if (!draw_due()) return false;
    runner_.begin_imgui_frame(input_);
    began_ = true;
    return true;
}
double Frame::time() const { return runner_.time(); }

std::expected<void, StartError> Runner::open() {
    log()->debug("runner started {:.0f} ms after exec", ms_since_exec());
    glfwSetErrorCallback([](int code, const char* text) { log()->warn("GLFW error {}: {}", code, text); });
    // GLFW first: it calls XInitThreads, which must come before any other Xlib call.
    if (!glfwInit()) return std::unexpected(StartError{"could not open the window", "no X display could be opened"});
    glfw_ready_ = true;
    // Asked to end (logout, kill, Ctrl+C in a terminal): close like the close button does,
    // so the application still saves on the way out. Taken over before the window can be
    // seen; a request that comes during the start is carried out by the loop.
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        signal_sources_.push_back(g_unix_signal_add(
            signal_number,
            [](gpointer data) -> gboolean {
                static_cast<Runner*>(data)->close();
                return G_SOURCE_CONTINUE;
            },
            this));
    }
    display_ = glfwGetX11Display();
    install_x_error_handler();

    float xscale = 1, yscale = 1;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &xscale, &yscale);
    scale_ = (std::isfinite(xscale) && xscale > 0) ? xscale : 1;
    // Finding, reading and rasterising the fonts takes about as long as GTK's start: do it
    // meanwhile. The thread ends before the ImGui context exists (the atlas's allocations
    // count in the current context).
    font_job_ = std::async(std::launch::async, [scale = scale_] {
        PreparedFonts prepared;
        prepared.files = std::make_unique<FontFiles>(load_font_files());
        prepared.atlas = IM_NEW(ImFontAtlas)();
        prepared.scale = scale;
        build_font_atlas(*prepared.atlas, *prepared.files, scale);
        return prepared;
    });

    // GTK on the same thread, on X11 whatever the session is, with its own connection.
    gdk_set_allowed_backends("x11");
    gtk_ready_ = gtk_init_check(nullptr, nullptr);
    if (!gtk_ready_) log()->error("GTK initialisation failed: no X11 display for GTK");
    // gtk_init sets the locale from the environment: numbers keep their C form.
    std::setlocale(LC_NUMERIC, "C");
    install_x_error_handler();

    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, options_.decorated ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options_.app_id.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options_.app_id.c_str());
    const int width = std::max(1, clamp_to_int(std::max(options_.width, options_.min_width) * scale_));
    const int height = std::max(1, clamp_to_int(std::max(options_.height, options_.min_height) * scale_));
    window_ = glfwCreateWindow(width, height, options_.title.c_str(), nullptr, nullptr);
    install_x_error_handler();
    if (!window_) {
        return std::unexpected(StartError{"could not open the window", "no OpenGL window could be made"});
    }
    glfwSetWindowUserPointer(window_, this);
    glfwSetWindowSizeLimits(window_, clamp_to_int(options_.min_width * scale_),
                            clamp_to_int(options_.min_height * scale_), GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (options_.position) {
        glfwSetWindowPos(window_, clamp_to_int(options_.position->x * scale_),
                         clamp_to_int(options_.position->y * scale_));
    }
    if (options_.icon && options_.icon->width > 0) {
        GLFWimage image{options_.icon->width, options_.icon->height, options_.icon->rgba.data()};
        glfwSetWindowIcon(window_, 1, &image);
    }
    install_x_error_handler();
    glfwMakeContextCurrent(window_);
    // Presenting never waits for the display: the loop paces itself and must stay free to
    // run GTK.
    glfwSwapInterval(0);

    prepared_fonts_ = font_job_.get();
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    imgui_ready_ = true;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no state kept between runs
    io.LogFilename = nullptr;
    io.BackendPlatformName = "sailing-fireflies-x11";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.FontGlobalScale = 1.0f / scale_;
    configure_key_map(io);
    // The GLFW clipboard waits for an X answer that GTK, on this same thread, can never give
    // when GTK owns the selection: the clipboard goes through GTK.
    io.ClipboardUserData = this;
    io.GetClipboardTextFn = [](void* data) -> const char* {
        auto& self = *static_cast<Runner*>(data);
        self.clipboard_.clear();
        if (self.gtk_ready_) {
            gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
            if (text) self.clipboard_ = text;
            g_free(text);
        }
        return self.clipboard_.c_str();
    };
    io.SetClipboardTextFn = [](void* data, const char* text) {
        auto& self = *static_cast<Runner*>(data);
        if (self.gtk_ready_) gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text, -1);
    };
    apply_theme(false);
    if (!ImGui_ImplOpenGL3_Init(nullptr)) {
        return std::unexpected(StartError{"could not open the window", "the OpenGL renderer could not start"});
    }
    gl_init_ = true;
    install_callbacks();
    return {};
}

void Runner::install_callbacks() {
    glfwSetKeyCallback(window_, [](GLFWwindow* w, int key, int, int action, int mods) {
        if (key < 0) return;
        const KeyAction a = action == GLFW_PRESS    ? KeyAction::Press
                            : action == GLFW_REPEAT ? KeyAction::Repeat
                                                    : KeyAction::Release;
        of(w).incoming_.push(InputEvent::key_event(static_cast<Key>(key), a, held(mods)));
    });
    glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned int c) {
        of(w).incoming_.push(InputEvent::text_event(static_cast<char32_t>(c)));
    });
    glfwSetCursorPosCallback(window_, [](GLFWwindow* w, double x, double y) {
        Runner& r = of(w);
        const ImVec2 p(static_cast<float>(x) / r.scale_, static_cast<float>(y) / r.scale_);
        r.pointer_ = p;
        r.incoming_.push(InputEvent::move(p.x, p.y));
    });
    glfwSetCursorEnterCallback(window_, [](GLFWwindow* w, int entered) {
        Runner& r = of(w);
        if (!entered) {
            r.pointer_.reset();
            r.incoming_.push(InputEvent::leave());
        }
    });
    glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int button, int action, int mods) {
        if (button < 0 || button > 4) return;
        of(w).incoming_.push(
            InputEvent::button_event(static_cast<PointerButton>(button), action == GLFW_PRESS, held(mods)));
    });
    glfwSetScrollCallback(window_, [](GLFWwindow* w, double dx, double dy) {
        of(w).incoming_.push(InputEvent::scroll(static_cast<float>(dx), static_cast<float>(dy)));
    });
    // Asking GLFW for the focus asks the X server (a round trip in every frame): the focus is
    // kept from the focus events instead, which GLFW reads for the window itself alone, so
    // focus moving into an embedded page's window counts as lost in both.
    glfwSetWindowFocusCallback(window_, [](GLFWwindow* w, int focused) {
        Runner& r = of(w);
        r.focused_ = focused != 0;
        r.incoming_.push(InputEvent::focus(focused));
    });
    glfwSetWindowRefreshCallback(window_, [](GLFWwindow* w) { of(w).damaged_ = true; });
    // Asking GLFW whether the window is iconified reads a property from the X server: the
    // answer is kept from its callback instead, so that an idle tick makes no round trip.
    glfwSetWindowIconifyCallback(window_, [](GLFWwindow* w, int iconified) {
        Runner& r = of(w);
        r.iconified_ = iconified != 0;
        if (!r.iconified_) r.damaged_ = true;
    });
    glfwSetFramebufferSizeCallback(window_, [](GLFWwindow* w, int, int) { of(w).damaged_ = true; });
    glfwSetWindowContentScaleCallback(window_, [](GLFWwindow* w, float xs, float) {
        // Applied at the start of the next frame: this may run inside a frame (a nested
        // GLib loop), where the font atlas must not change.
        Runner& r = of(w);
        if (std::isfinite(xs) && xs > 0 && xs != r.scale_) r.pending_scale_ = xs;
    });
}

std::expected<void, StartError> Runner::create_app(const AppCreator& creator) {
    log()->debug("window and OpenGL ready {:.0f} ms after exec", ms_since_exec());
    auto made = creator(context_);
    if (!made) return std::unexpected(made.error());
    app_ = std::move(*made);
    log()->debug("application made {:.0f} ms after exec", ms_since_exec());
    // Only now does the window appear: a failed start never shows one.
    glfwShowWindow(window_);
    install_x_error_handler();
    // Once, for a window manager that gives the focus before any event of this window is
    // read; later changes come through the focus callback.
    focused_ = glfwGetWindowAttrib(window_, GLFW_FOCUSED) != 0;
    return {};
}

void Runner::poll_window_events() {
    glfwPollEvents();
    install_x_error_handler();
}

bool Runner::draw_pending(Clock::time_point now) const {
    if (iconified_) return false;
    if (!incoming_.empty() || !deferred_.empty() || damaged_ || theme_pending_ || pending_scale_) return true;
    const bool requested = waker_->pending.load() || (repaint_at_ && *repaint_at_ <= now) || settle_ > 0;
    return requested && now - last_draw_ >= kMinDrawGap;
}

void Runner::block_until(Clock::time_point deadline) {
    auto* timer = reinterpret_cast<FrameTimer*>(wake_source_);
    timer->fired = false;
    // What the frame and GTK's callbacks asked of the window's connection reaches the server
    // before the loop sleeps. Flushing also reads: events that came in with the answer to a
    // request of Xlib or the GL driver, which the poll can no longer see, are queued now.
    // Without a request since the last flush there is neither (and an idle tick makes
    // none): the flush's reads would be wasted.
    if (const unsigned long next = XNextRequest(display_); next != flushed_before_) {
        XFlush(display_);
        flushed_before_ = XNextRequest(display_);
    }
    if (XEventsQueued(display_, QueuedAlready) > 0) return;
    if (deadline <= Clock::now()) return;
    timer->armed = true;
    timer->deadline = deadline;
    g_main_context_iteration(nullptr, TRUE);
    timer->armed = false;
}

void Runner::loop() {
    // GLib's poll waits on the window's X connection, GTK's and WebKit's sources and a timer
    // for the next tick or repaint; the window's events are read as soon as they come.
    static GSourceFuncs x_funcs = {
        [](GSource*, gint* timeout) -> gboolean {
            *timeout = -1;
            return XEventsQueued(glfwGetX11Display(), QueuedAlready) > 0;
        },
        [](GSource* source) -> gboolean {
            auto* x = reinterpret_cast<XSource*>(source);
            return (g_source_query_unix_fd(source, x->tag) & G_IO_IN) != 0 ||
                   XEventsQueued(glfwGetX11Display(), QueuedAlready) > 0;
        },
        [](GSource* source, GSourceFunc, gpointer) -> gboolean {
            reinterpret_cast<XSource*>(source)->runner->poll_window_events();
            return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr, nullptr};
    static GSourceFuncs wake_funcs = {
        [](GSource* source, gint* timeout) -> gboolean {
            const auto* timer = reinterpret_cast<FrameTimer*>(source);
            *timeout = -1;
            if (!timer->armed) return FALSE;
            const auto remaining = timer->deadline - Clock::now();
            if (remaining <= Clock::duration::zero()) return TRUE;
            // Rounded up, as GLib does for its own timers: waking before the deadline would
            // only mean blocking once more.
            *timeout = static_cast<gint>(std::min<std::int64_t>(
                std::chrono::ceil<std::chrono::milliseconds>(remaining).count(), G_MAXINT));
            return FALSE;
        },
        [](GSource* source) -> gboolean {
            const auto* timer = reinterpret_cast<FrameTimer*>(source);
            return timer->armed && timer->deadline <= Clock::now();
        },
        [](GSource* source, GSourceFunc, gpointer) -> gboolean {
            auto* timer = reinterpret_cast<FrameTimer*>(source);
            timer->armed = false;
            timer->fired = true;
            return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr, nullptr};
    x_source_ = g_source_new(&x_funcs, sizeof(XSource));
    auto* xs = reinterpret_cast<XSource*>(x_source_);
    xs->runner = this;
    xs->tag = g_source_add_unix_fd(x_source_, ConnectionNumber(display_), G_IO_IN);
    g_source_set_name(x_source_, "window events");
    g_source_attach(x_source_, nullptr);
    // g_source_new zeroes the rest of the structure: the timer starts disarmed.
    wake_source_ = g_source_new(&wake_funcs, sizeof(FrameTimer));
    g_source_set_name(wake_source_, "frame timer");
    g_source_set_priority(wake_source_, kFrameTimerPriority);
    g_source_attach(wake_source_, nullptr);

    auto next_tick = Clock::now();
    // Later events reach GLFW through the window-events source as soon as the connection has
    // any; here only those that Xlib took in while the frame asked it something.
    poll_window_events();
    while (true) {
        if (XEventsQueued(display_, QueuedAlready) > 0) poll_window_events();
        if (glfwWindowShouldClose(window_)) break;
        const auto now = Clock::now();
        const bool draw = draw_pending(now);
        if (draw || now >= next_tick) {
            next_tick = now + kTick;
            run_frame(draw, now);
            if (glfwWindowShouldClose(window_)) break;
            continue;
        }
        auto deadline = next_tick;
        // An iconified window draws nothing before its tick: a due request would only make
        // the loop spin until then.
        if (!iconified_) {
            if (repaint_at_) deadline = std::min(deadline, std::max(*repaint_at_, last_draw_ + kMinDrawGap));
            if (waker_->pending.load() || settle_ > 0) deadline = std::min(deadline, last_draw_ + kMinDrawGap);
        }
        block_until(deadline);
    }
}

void Runner::run_frame(bool draw_due, Clock::time_point now) {
    const bool repaint_due = repaint_at_ && *repaint_at_ <= now;
    if (repaint_due) {
        // Taken now, so drawn now (even in a tick that came before the drawing gap was over).
        repaint_at_.reset();
        draw_due = true;
    }
    // A frame drawn only to settle counts down; anything else starts the count again.
    settle_only_ = draw_due && settle_ > 0 && incoming_.empty() && deferred_.empty() && !damaged_ &&
                   !waker_->pending.load() && !repaint_due && !pending_scale_ && !theme_pending_;
    if (pending_scale_) {
        scale_ = *pending_scale_;
        pending_scale_.reset();
        glfwSetWindowSizeLimits(window_, clamp_to_int(options_.min_width * scale_),
                                clamp_to_int(options_.min_height * scale_), GLFW_DONT_CARE, GLFW_DONT_CARE);
        rebuild_fonts();
        draw_due = true;
    }
    if (theme_pending_) {
        apply_theme(*theme_pending_);
        theme_pending_.reset();
        draw_due = true;
    }
    // The application sees each event once: what ImGui could not take last frame waits in
    // front of the new events for ImGui alone.
    frame_input_.clear();
    for (const auto& e : incoming_.take()) frame_input_.push(e);
    if (!frame_input_.empty() || !deferred_.empty()) draw_due = true;
    cursor_override_.reset();

    if (log()->should_log(spdlog::level::trace)) {
        log()->trace("frame: due {} input {} waiting {} damaged {} hook {} repaint {} settle {}", draw_due,
                     frame_input_.events().size(), deferred_.size(), damaged_, waker_->pending.load(), repaint_due,
                     settle_);
    }
    // GTK and WebKit run while the loop waits. A frame that follows the loop's timer finds
    // nothing new there (the timer fires only when nothing else is ready); any other frame
    // first runs what is ready, so that the application sees the views' newest events.
    if (!std::exchange(reinterpret_cast<FrameTimer*>(wake_source_)->fired, false)) pump_gtk();
    Frame frame(context_, frame_input_, draw_due, *this);
    app_->update(frame);
    if (!frame.drawing()) {
        // Not drawn after all: nothing reached ImGui, so all of it waits.
        for (const auto& e : frame_input_.events()) deferred_.push_back(e);
    } else {
        render();
        last_draw_ = Clock::now();
        if (!first_frame_logged_) {
            first_frame_logged_ = true;
            log()->debug("first frame drawn {:.0f} ms after exec", ms_since_exec());
        }
    }
}

void Runner::begin_imgui_frame(InputQueue& input) {
    if (font_texture_stale_ && gl_objects_) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    font_texture_stale_ = false;
    waker_->pending.store(false);
    if (repaint_at_ && *repaint_at_ <= Clock::now()) repaint_at_.reset();
    damaged_ = false;
    settle_ = settle_only_ ? settle_ - 1 : kSettleFrames;

    ImGuiIO& io = ImGui::GetIO();
    int w = 0, h = 0, fw = 0, fh = 0;
    glfwGetWindowSize(window_, &w, &h);
    glfwGetFramebufferSize(window_, &fw, &fh);
    io.DisplaySize = ImVec2(static_cast<float>(w) / scale_, static_cast<float>(h) / scale_);
    if (w > 0 && h > 0) {
        io.DisplayFramebufferScale = ImVec2(static_cast<float>(fw) / io.DisplaySize.x,
                                            static_cast<float>(fh) / io.DisplaySize.y);
    }
    io.FontGlobalScale = 1.0f / scale_;
    const auto now = Clock::now();
    const double dt = last_imgui_frame_ == Clock::time_point{}
                          ? 1.0 / 60.0
                          : std::chrono::duration<double>(now - last_imgui_frame_).count();
    io.DeltaTime = static_cast<float>(std::max(dt, 1e-5));
    last_imgui_frame_ = now;

    std::vector<InputEvent> events = std::move(deferred_);
    events.insert(events.end(), input.events().begin(), input.events().end());
    const std::size_t applied = feed_.apply(events);
    deferred_.assign(events.begin() + static_cast<std::ptrdiff_t>(applied), events.end());

    ImGui_ImplOpenGL3_NewFrame();
    gl_objects_ = true;
    // Once the atlas is in the GL texture its pixels (and their RGBA copy) are not read
    // again: a rebuild for a new scale makes them anew.
    if (io.Fonts->TexPixelsAlpha8 || io.Fonts->TexPixelsRGBA32) io.Fonts->ClearTexData();
    ImGui::NewFrame();
}

void Runner::render() {
    ImGui::Render();
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(window_, &fw, &fh);
    glViewport(0, 0, fw, fh);
    const ImVec4 bg = theme_visuals_.panel_fill.to_imvec4();
    glClearColor(bg.x, bg.y, bg.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window_);
    update_cursor();
    schedule_cursor_blink();
}

void Runner::schedule_cursor_blink() {
    // Frames are drawn only when something is pending, so a focused text field would freeze
    // its caret in whatever phase the last frame left it: draw again when it next turns on
    // or off. (ImGui shows it 0.8 s and hides it 0.4 s; after an edit it stays on a while.)
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiInputTextState& field = g.InputTextState;
    if (!g.IO.ConfigInputTextCursorBlink || field.ID == 0 || field.ID != g.ActiveId) return;
    const float anim = field.CursorAnim;
    float wait = 0;
    if (anim <= 0) {
        wait = -anim;
    } else {
        const float phase = std::fmod(anim, 1.2f);
        wait = phase <= 0.8f ? 0.8f - phase : 1.2f - phase;
    }
    request_repaint_after(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<float>(wait)) + 2ms);
}

void Runner::update_cursor() {
    const Cursor wanted = cursor_override_.value_or(cursor_of(ImGui::GetMouseCursor()));
    if (shown_cursor_ == wanted) return;
    shown_cursor_ = wanted;
    XDefineCursor(display_, glfwGetX11Window(window_), x_cursor(wanted));
}

unsigned long Runner::x_cursor(Cursor c) {
    if (auto it = x_cursors_.find(c); it != x_cursors_.end()) return it->second;
    struct Shape {
        const char* name;
        unsigned int font_shape;
    };
    Shape shape{"left_ptr", XC_left_ptr};
    switch (c) {
        case Cursor::Default: break;
        case Cursor::Text: shape = {"xterm", XC_xterm}; break;
        case Cursor::PointingHand: shape = {"hand2", XC_hand2}; break;
        case Cursor::Grab: shape = {"grab", XC_hand1}; break;
        case Cursor::Grabbing: shape = {"grabbing", XC_fleur}; break;
        case Cursor::Move: shape = {"fleur", XC_fleur}; break;
        case Cursor::NotAllowed: shape = {"crossed_circle", XC_X_cursor}; break;
        case Cursor::ResizeNorth: shape = {"top_side", XC_top_side}; break;
        case Cursor::ResizeSouth: shape = {"bottom_side", XC_bottom_side}; break;
        case Cursor::ResizeEast: shape = {"right_side", XC_right_side}; break;
        case Cursor::ResizeWest: shape = {"left_side", XC_left_side}; break;
        case Cursor::ResizeNorthEast: shape = {"top_right_corner", XC_top_right_corner}; break;
        case Cursor::ResizeNorthWest: shape = {"top_left_corner", XC_top_left_corner}; break;
        case Cursor::ResizeSouthEast: shape = {"bottom_right_corner", XC_bottom_right_corner}; break;
        case Cursor::ResizeSouthWest: shape = {"bottom_left_corner", XC_bottom_left_corner}; break;
        case Cursor::ResizeHorizontal: shape = {"sb_h_double_arrow", XC_sb_h_double_arrow}; break;
        case Cursor::ResizeVertical: shape = {"sb_v_double_arrow", XC_sb_v_double_arrow}; break;
    }
    // The desktop's cursor theme first, the core cursor font when the theme lacks the shape.
    unsigned long cursor = XcursorLibraryLoadCursor(display_, shape.name);
    if (cursor == None) cursor = XCreateFontCursor(display_, shape.font_shape);
    x_cursors_.emplace(c, cursor);
    return cursor;
}

void Runner::move_resize(long direction) {
    const Window window = glfwGetX11Window(window_);
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, window, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) return;
    // The press that started this holds an implicit grab the window manager needs.
    XUngrabPointer(display_, CurrentTime);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_WM_MOVERESIZE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = root_x;
    event.xclient.data.l[1] = root_y;
    event.xclient.data.l[2] = direction;
    event.xclient.data.l[3] = Button1;
    event.xclient.data.l[4] = 1;  // a normal application asks
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(display_);
    // The release goes to the window manager now: let ImGui see it anyway.
    incoming_.push(InputEvent::button_event(PointerButton::Primary, false));
}

Rect Runner::outer_rect() const {
    int x = 0, y = 0, w = 0, h = 0, left = 0, top = 0, right = 0, bottom = 0;
    glfwGetWindowPos(window_, &x, &y);
    glfwGetWindowSize(window_, &w, &h);
    glfwGetWindowFrameSize(window_, &left, &top, &right, &bottom);
    return {static_cast<float>(x - left) / scale_, static_cast<float>(y - top) / scale_,
            static_cast<float>(w + left + right) / scale_, static_cast<float>(h + top + bottom) / scale_};
}

ImVec2 Runner::inner_size() const {
    int w = 0, h = 0;
    glfwGetWindowSize(window_, &w, &h);
    return {static_cast<float>(w) / scale_, static_cast<float>(h) / scale_};
}

void Runner::apply_theme(bool light) {
    light_ = light;
    theme_visuals_ = build_visuals(light);
    apply_visuals(theme_visuals_, ImGui::GetStyle());
    set_current_visuals(theme_visuals_);
}

void Runner::install_fonts_and_theme() {
    if (!font_files_ && prepared_fonts_.atlas) {
        // The context owns its atlas and frees it with IM_DELETE, as it does the one it made.
        ImGuiIO& io = ImGui::GetIO();
        IM_DELETE(io.Fonts);
        io.Fonts = std::exchange(prepared_fonts_.atlas, nullptr);
        font_files_ = std::move(prepared_fonts_.files);
        font_texture_stale_ = true;
        if (prepared_fonts_.scale != scale_) rebuild_fonts();
    }
    if (!theme_) {
        theme_ = std::make_unique<ThemeFollower>([this](bool light) {
            theme_pending_ = light;
            g_main_context_wakeup(nullptr);
        });
        apply_theme(theme_->light());
    }
}

void Runner::rebuild_fonts() {
    if (!font_files_) return;
    build_font_atlas(*ImGui::GetIO().Fonts, *font_files_, scale_);
    font_texture_stale_ = true;
}

void Runner::finish() {
    if (app_) {
        app_->on_exit(context_);
        // The application's teardown waits for WebKit's processes to end: the window
        // goes from the screen meanwhile (the views inside it are destroyed before it).
        glfwHideWindow(window_);
        install_x_error_handler();
        app_.reset();
    }
    close_window();
}

void Runner::close_window() {
    if (x_source_) {
        g_source_destroy(x_source_);
        g_source_unref(x_source_);
        x_source_ = nullptr;
    }
    for (guint id : signal_sources_) g_source_remove(id);
    signal_sources_.clear();
    if (wake_source_) {
        g_source_destroy(wake_source_);
        g_source_unref(wake_source_);
        wake_source_ = nullptr;
    }
    app_.reset();
    theme_.reset();
    if (font_job_.valid()) prepared_fonts_ = font_job_.get();
    if (prepared_fonts_.atlas) {
        IM_DELETE(prepared_fonts_.atlas);
        prepared_fonts_.atlas = nullptr;
    }
    if (imgui_ready_) {
        if (gl_init_) ImGui_ImplOpenGL3_Shutdown();
        ImGui::DestroyContext();
        imgui_ready_ = false;
        gl_init_ = false;
    }
    if (window_) {
        for (const auto& [c, cursor] : x_cursors_) XFreeCursor(display_, cursor);
        x_cursors_.clear();
        glfwDestroyWindow(window_);
        window_ = nullptr;
    }
    if (glfw_ready_) {
        glfwTerminate();
        glfw_ready_ = false;
    }
}

std::expected<void, StartError> run(const WindowOptions& options, AppCreator creator) {
    Runner runner(options);
    if (auto opened = runner.open(); !opened) return opened;
    if (auto created = runner.create_app(creator); !created) return created;
    runner.loop();
    runner.finish();
    return {};
}

}  // namespace sf::app::platform

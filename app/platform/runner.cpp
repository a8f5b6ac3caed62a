#include "platform/runner_internal.hpp"

#include <gdk/gdkx.h>
// After Xlib, which GDK's header brings.
#include <X11/Xutil.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <imgui_impl_opengl2.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <csignal>

#include "sf/base/exec_clock.hpp"
#include "platform/font_texture.hpp"
#include "platform/test_hook.hpp"
#include "platform/window_manager.hpp"
#include "platform/window_size.hpp"
#include "platform/x_errors.hpp"

namespace sf::app::platform {

namespace {
auto log() { return runner_log(); }
}  // namespace

int clamp_to_int(float value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::lround(std::clamp(value, -32767.0f, 32767.0f)));
}

std::expected<void, StartError> Runner::open() {
    log()->debug("runner started {:.0f} ms after exec", base::ms_since_exec());
    test_hook::open_from_environment();
    if (auto started = start_glfw(); !started) return started;
    base::startup_step("GLFW");
    prepare_fonts();
    if (auto made = create_window(); !made) return made;
    base::startup_step("window and GL context");
    if (auto imgui = start_imgui(); !imgui) return imgui;
    base::startup_step("ImGui and fonts adopted");
    // The first frame's OpenGL work runs meanwhile: the application's start needs no OpenGL.
    // GTK starts after the first frame, which needs nothing of it.
    start_gl_warm_up();
    return {};
}

std::expected<void, StartError> Runner::start_glfw() {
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
    return {};
}

void Runner::start_gtk() {
    // GTK on the same thread, on X11 whatever the session is, with its own connection.
    gdk_set_allowed_backends("x11");
    gtk_ready_ = gtk_init_check(nullptr, nullptr);
    if (!gtk_ready_) log()->error("GTK initialisation failed: no X11 display for GTK");
    // gtk_init sets the locale from the environment: numbers keep their C form.
    std::setlocale(LC_NUMERIC, "C");
    install_x_error_handler();
    clipboard_.install(ImGui::GetIO(), gtk_ready_);
    base::startup_step("GTK");
}

std::expected<void, StartError> Runner::create_window() {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, options_.decorated ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
    // The chrome is flat 2D drawn in order: no depth or stencil buffer, which the software
    // rasteriser would otherwise keep beside the colour buffer at the window's size.
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options_.app_id.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options_.app_id.c_str());
    std::optional<PixelSize> work_area;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        int x = 0, y = 0, w = 0, h = 0;
        glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
        if (w > 0 && h > 0) work_area = PixelSize{w, h};
    }
    const PixelSize size =
        first_window_size(options_.width, options_.height, options_.min_width, options_.min_height, scale_, work_area);
    window_ = glfwCreateWindow(size.width, size.height, options_.title.c_str(), nullptr, nullptr);
    base::startup_step("window made (with the GL driver)");
    install_x_error_handler();
    if (!window_) {
        return std::unexpected(StartError{"could not open the window", "no OpenGL window could be made"});
    }
    x_cursors_ = std::make_unique<XCursors>(display_);
    glfwSetWindowUserPointer(window_, this);
    glfwSetWindowSizeLimits(window_, clamp_to_int(options_.min_width * scale_),
                            clamp_to_int(options_.min_height * scale_), GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (options_.position) {
        const int x = clamp_to_int(options_.position->x * scale_), y = clamp_to_int(options_.position->y * scale_);
        glfwSetWindowPos(window_, x, y);
        // The place was chosen by the user (where a tab was dropped): said so, window
        // managers keep it instead of placing the window by their own rule.
        if (XSizeHints* hints = XAllocSizeHints()) {
            long supplied = 0;
            const ::Window xid = glfwGetX11Window(window_);
            if (XGetWMNormalHints(display_, xid, hints, &supplied) == 0) hints->flags = 0;
            hints->flags |= USPosition | PPosition;
            hints->x = x;
            hints->y = y;
            XSetWMNormalHints(display_, xid, hints);
            XFree(hints);
        }
    }
    if (options_.icon && options_.icon->width > 0) {
        GLFWimage image{options_.icon->width, options_.icon->height, options_.icon->rgba.data()};
        glfwSetWindowIcon(window_, 1, &image);
    }
    // The X server holds the icon now.
    options_.icon.reset();
    install_x_error_handler();
    glfwMakeContextCurrent(window_);
    // Presenting never waits for the display: the loop paces itself and must stay free to
    // run GTK.
    glfwSwapInterval(0);
    return {};
}

std::expected<void, StartError> Runner::start_imgui() {
    prepared_fonts_ = font_job_.get();
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    imgui_ready_ = true;
    test_hook::listen_to_items();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no state kept between runs
    io.LogFilename = nullptr;
    io.BackendPlatformName = "sailing-fireflies-x11";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.FontGlobalScale = 1.0f / scale_;
    configure_key_map(io);
    apply_theme(false);
    if (!ImGui_ImplOpenGL2_Init()) {
        return std::unexpected(StartError{"could not open the window", "the OpenGL renderer could not start"});
    }
    gl_init_ = true;
    install_callbacks();
    adopt_prepared_fonts();
    return {};
}

std::expected<void, StartError> Runner::create_app(const AppCreator& creator) {
    log()->debug("window and OpenGL ready {:.0f} ms after exec", base::ms_since_exec());
    auto made = creator(context_);
    finish_gl_warm_up();
    base::startup_step("GL warm-up joined");
    if (!made) return std::unexpected(made.error());
    app_ = std::move(*made);
    log()->debug("application made {:.0f} ms after exec", base::ms_since_exec());
    // Only now does the window appear: a failed start never shows one.
    glfwShowWindow(window_);
    install_x_error_handler();
    base::startup_step("window shown");
    test_hook::window_shown(glfwGetX11Window(window_), scale_);
    // Once, for a window manager that gives the focus before any event of this window is
    // read; later changes come through the focus callback.
    focused_ = glfwGetWindowAttrib(window_, GLFW_FOCUSED) != 0;
    return {};
}

void Runner::finish() {
    if (app_) {
        // An application whose start failed has nothing of its own to save yet.
        if (!start_failure_) app_->on_exit(context_);
        // The application's teardown waits for WebKit's processes to end: the window
        // goes from the screen meanwhile (the views inside it are destroyed before it).
        glfwHideWindow(window_);
        install_x_error_handler();
        app_.reset();
    }
    close_window();
}

void Runner::close_window() {
    finish_gl_warm_up();
    sources_.reset();
    for (guint id : signal_sources_) g_source_remove(id);
    signal_sources_.clear();
    app_.reset();
    theme_.reset();
    if (font_job_.valid()) prepared_fonts_ = font_job_.get();
    if (prepared_fonts_.atlas) {
        IM_DELETE(prepared_fonts_.atlas);
        prepared_fonts_.atlas = nullptr;
    }
    if (imgui_ready_) {
        if (gl_init_) {
            release_font_texture();
            ImGui_ImplOpenGL2_Shutdown();
        }
        ImGui::DestroyContext();
        imgui_ready_ = false;
        gl_init_ = false;
    }
    if (window_) {
        x_cursors_.reset();
        glfwDestroyWindow(window_);
        window_ = nullptr;
    }
    if (glfw_ready_) {
        glfwTerminate();
        glfw_ready_ = false;
    }
}

// Window commands, for the Context.
void Runner::set_maximized(bool on) {
    if (on) {
        glfwMaximizeWindow(window_);
    } else {
        glfwRestoreWindow(window_);
    }
    install_x_error_handler();
}

void Runner::set_title(std::string_view title) {
    note_text(title);
    glfwSetWindowTitle(window_, std::string(title).c_str());
    test_hook::title_changed(title);
}

void Runner::minimize() {
    glfwIconifyWindow(window_);
    install_x_error_handler();
}

void Runner::move_resize(long direction) {
    if (!ask_window_manager_to_move_resize(display_, glfwGetX11Window(window_), direction)) return;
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

std::optional<Rect> Runner::work_area(ImVec2 at) const {
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    std::optional<Rect> primary;
    for (int i = 0; i < count; ++i) {
        int x = 0, y = 0, w = 0, h = 0;
        glfwGetMonitorWorkarea(monitors[i], &x, &y, &w, &h);
        if (w <= 0 || h <= 0) continue;
        const Rect area{static_cast<float>(x) / scale_, static_cast<float>(y) / scale_,
                        static_cast<float>(w) / scale_, static_cast<float>(h) / scale_};
        // The monitor's own rectangle decides, so that a point on a panel still finds its monitor.
        int mx = 0, my = 0;
        glfwGetMonitorPos(monitors[i], &mx, &my);
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        const float left = static_cast<float>(mx) / scale_, top = static_cast<float>(my) / scale_;
        const float width = mode ? static_cast<float>(mode->width) / scale_ : area.width;
        const float height = mode ? static_cast<float>(mode->height) / scale_ : area.height;
        if (at.x >= left && at.y >= top && at.x < left + width && at.y < top + height) return area;
        if (i == 0) primary = area;
    }
    return primary;
}

ImVec2 Runner::inner_size() const {
    int w = 0, h = 0;
    glfwGetWindowSize(window_, &w, &h);
    return {static_cast<float>(w) / scale_, static_cast<float>(h) / scale_};
}

std::expected<void, StartError> run(WindowOptions options, AppCreator creator) {
    Runner runner(std::move(options));
    if (auto opened = runner.open(); !opened) return opened;
    if (auto created = runner.create_app(creator); !created) return created;
    runner.loop();
    runner.finish();
    if (auto failed = runner.take_start_failure()) return std::unexpected(std::move(*failed));
    return {};
}

}  // namespace sf::app::platform

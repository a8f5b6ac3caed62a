#pragma once
// The runner behind `run`, `Context` and `Frame`: the window, the loop and the frame's
// steps. Private to app/platform; its parts live in runner.cpp (opening and closing),
// frame_loop.cpp (the loop and drawing), glfw_input.cpp (GLFW's callbacks) and
// runner_fonts.cpp (fonts and theme).

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "sf/base/log.hpp"
#include "platform/clipboard.hpp"
#include "platform/cursors.hpp"
#include "platform/fonts.hpp"
#include "platform/heap_trim.hpp"
#include "platform/loop_sources.hpp"
#include "platform/runner.hpp"
#include "platform/theme.hpp"

namespace sf::app::platform {

using Clock = std::chrono::steady_clock;

inline auto runner_log() {
    static auto logger = base::logger("sailingFireflies::ui::runner");
    return logger;
}

int clamp_to_int(float value);

class Runner {
public:
    explicit Runner(WindowOptions options) : options_(std::move(options)), context_(*this) {}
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
    RepaintHook update_hook() const {
        return RepaintHook([waker = waker_] {
            waker->update.store(true);
            g_main_context_wakeup(nullptr);
        });
    }
    void request_repaint_after(Clock::duration delay) {
        const auto at = Clock::now() + std::max(delay, Clock::duration::zero());
        if (!repaint_at_ || at < *repaint_at_) repaint_at_ = at;
    }
    void request_update_after(Clock::duration delay) {
        const auto at = Clock::now() + std::max(delay, Clock::duration::zero());
        if (!update_at_ || at < *update_at_) update_at_ = at;
    }
    void close() {
        if (window_) glfwSetWindowShouldClose(window_, GLFW_TRUE);
    }
    void fail_start(StartError error) {
        if (!start_failure_) start_failure_ = std::move(error);
        close();
    }
    // The application's start that failed after the window was shown, if it did.
    std::optional<StartError> take_start_failure() { return std::exchange(start_failure_, std::nullopt); }
    void set_maximized(bool on);
    void minimize();
    void move_resize(long direction);
    void set_title(std::string_view title);
    void set_cursor(Cursor c) { cursor_override_ = c; }
    bool focused() const { return focused_; }
    bool maximized() const { return glfwGetWindowAttrib(window_, GLFW_MAXIMIZED) != 0; }
    bool fullscreen() const { return glfwGetWindowMonitor(window_) != nullptr; }
    Rect outer_rect() const;
    ImVec2 inner_size() const;
    std::optional<Rect> work_area(ImVec2 at) const;
    std::optional<ImVec2> pointer() const { return pointer_; }
    void install_fonts_and_theme(std::function<void(bool light)> apply_theme);
    bool light() const { return light_; }

    // Frame's side.
    bool draw_due(bool decided) const { return decided || waker_->pending.load(); }
    bool chrome_shown() const { return first_frame_logged_; }
    void begin_imgui_frame(InputQueue& input);
    double time() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

private:
    std::optional<StartError> start_failure_;

    struct Waker {
        std::atomic<bool> pending{false};  // a drawn frame was asked for
        std::atomic<bool> update{false};   // an update was asked for, drawn or not
    };
    // Fonts prepared on a thread of their own while GTK and the window start, adopted when
    // the application installs its fonts.
    struct PreparedFonts {
        std::unique_ptr<FontFiles> files;
        ImFontAtlas* atlas = nullptr;  // IM_NEW'd: the ImGui context frees what it owns
        float scale = 1;
    };

    static Runner& of(GLFWwindow* w) { return *static_cast<Runner*>(glfwGetWindowUserPointer(w)); }
    // Opening, in order.
    std::expected<void, StartError> start_glfw();
    void start_gtk();
    std::expected<void, StartError> create_window();
    std::expected<void, StartError> start_imgui();
    void install_callbacks();
    void prepare_fonts();
    void adopt_prepared_fonts();
    // The first frame's OpenGL work on a thread while the application is made; finished
    // (the context current on the main thread again) before anything else draws.
    void start_gl_warm_up();
    void finish_gl_warm_up();

    void poll_window_events();
    bool draw_pending(Clock::time_point now) const;
    bool update_pending(Clock::time_point now) const;
    std::optional<Clock::time_point> next_deadline() const;
    void run_frame(bool draw_due, Clock::time_point now);
    bool apply_pending_changes();
    void feed_imgui(const InputQueue& input);
    void render();
    void block_until(std::optional<Clock::time_point> deadline);
    void apply_theme(bool light);
    // Starts following the desktop's theme, once, after the first frames.
    void follow_theme();
    void rebuild_fonts();
    void update_cursor();
    void schedule_cursor_blink();
    void close_window();

    WindowOptions options_;
    Context context_;
    GLFWwindow* window_ = nullptr;
    Display* display_ = nullptr;
    bool glfw_ready_ = false;
    bool imgui_ready_ = false;
    bool gl_objects_ = false;  // the atlas is in a GL texture
    bool gl_init_ = false;
    bool settle_only_ = false;
    bool first_frame_logged_ = false;  // the first frame that showed the chrome was drawn
    int measuring_frames_ = 0;        // frames before it in which ImGui hid windows
    std::optional<float> pending_scale_;
    bool gtk_ready_ = false;
    float scale_ = 1;
    std::unique_ptr<Application> app_;

    std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
    std::optional<Clock::time_point> repaint_at_;
    std::optional<Clock::time_point> update_at_;
    // How often the loop woke from its sleep, and how many of the wake-ups ran an update.
    unsigned long wakes_ = 0;
    unsigned long updates_ = 0;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_draw_{};
    Clock::time_point last_imgui_frame_{};
    bool damaged_ = true;
    bool iconified_ = false;
    bool focused_ = false;
    int settle_ = 0;
    HeapTrimmer heap_trimmer_;
    // The number the window's connection gives its next request, as of the last flush.
    unsigned long flushed_before_ = 0;

    InputQueue incoming_;
    InputQueue frame_input_;
    std::vector<InputEvent> deferred_;
    ImGuiFeed feed_;
    std::optional<ImVec2> pointer_;
    // Where the pointer was last seen, kept while it is outside the window.
    std::optional<ImVec2> last_pointer_;

    std::optional<Cursor> cursor_override_;
    std::optional<Cursor> shown_cursor_;
    std::unique_ptr<XCursors> x_cursors_;

    std::unique_ptr<FontFiles> font_files_;
    std::future<PreparedFonts> font_job_;
    std::future<void> gl_warm_up_;
    PreparedFonts prepared_fonts_;
    bool font_texture_stale_ = false;
    std::unique_ptr<ThemeFollower> theme_;
    std::function<void(bool light)> apply_theme_;
    bool light_ = false;
    std::optional<bool> theme_pending_;

    GtkClipboard clipboard_;
    std::unique_ptr<LoopSources> sources_;
    std::vector<guint> signal_sources_;
};

}  // namespace sf::app::platform

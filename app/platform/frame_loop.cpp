// The loop: sleeping in GLib until input, a view's event, a repaint or an update the
// application asked for, and each frame's steps (what changed, the application's update,
// ImGui's frame, drawing).
#include "platform/runner_internal.hpp"

#include <GL/gl.h>
#include <X11/Xlib.h>
#include <imgui_impl_opengl2.h>
#include <imgui_internal.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "sf/base/exec_clock.hpp"
#include "platform/code_pages.hpp"
#include "platform/font_texture.hpp"
#include "platform/test_hook.hpp"
#include "platform/x_errors.hpp"

namespace sf::app::platform {
namespace {

using namespace std::chrono_literals;

auto log() { return runner_log(); }

// Frames drawn for repaint requests alone keep at least this much apart, so that a busy
// producer calling the repaint hook cannot spin the loop.
constexpr auto kMinDrawGap = 4ms;
// Frames drawn after any other drawn frame, so that what takes ImGui a frame or two (focus
// requests, layouts measured in the previous frame) settles without waiting for input.
constexpr int kSettleFrames = 2;
// At most this many frames in a row in which ImGui measures new windows before the chrome
// counts as shown: a window it kept hiding must not hold the first tabs back.
constexpr int kMeasuringFrames = 3;

// Whether ImGui hid a window in the frame just built, as it does in the frame a window
// first appears in when its size is left to ImGui.
bool measuring_windows() {
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        const bool measured = window->HiddenFramesCannotSkipItems > 0 || window->HiddenFramesCanSkipItems > 0;
        if (window->Active && window->Hidden && measured) return true;
    }
    return false;
}

}  // namespace

void Runner::poll_window_events() {
    glfwPollEvents();
    install_x_error_handler();
}

bool Runner::draw_pending(Clock::time_point now) const {
    // An iconified window shows nothing, but what the producers delivered is still taken
    // (and drawn, as ImGui wants its frames) at the repaint hook's pace.
    if (iconified_) return waker_->pending.load() && now - last_draw_ >= kMinDrawGap;
    if (!incoming_.empty() || !deferred_.empty() || damaged_ || theme_pending_ || pending_scale_) return true;
    const bool requested = waker_->pending.load() || (repaint_at_ && *repaint_at_ <= now) || settle_ > 0;
    return requested && now - last_draw_ >= kMinDrawGap;
}

// An update without a draw: the update hook was called, or an update the application asked
// for is due. Not held back by the drawing gap: it costs no drawing, and each hook call
// runs at most one.
bool Runner::update_pending(Clock::time_point now) const {
    return waker_->update.load() || (update_at_ && *update_at_ <= now);
}

// The earliest moment the loop has something to do without new input or a hook's call;
// none: it sleeps until one of those.
std::optional<Clock::time_point> Runner::next_deadline() const {
    std::optional<Clock::time_point> deadline = update_at_;
    auto earliest = [&deadline](Clock::time_point at) {
        if (!deadline || at < *deadline) deadline = at;
    };
    if (waker_->pending.load() || (!iconified_ && settle_ > 0)) earliest(last_draw_ + kMinDrawGap);
    // An iconified window draws nothing for a request: it would only make the loop spin.
    if (!iconified_ && repaint_at_) earliest(std::max(*repaint_at_, last_draw_ + kMinDrawGap));
    return deadline;
}

void Runner::block_until(std::optional<Clock::time_point> deadline) {
    sources_->forget_fired();
    // What the frame and GTK's callbacks asked of the window's connection reaches the server
    // before the loop sleeps. Flushing also reads: events that came in with the answer to a
    // request of Xlib or the GL driver, which the poll can no longer see, are queued now.
    // Without a request since the last flush there is neither: the flush's reads would be
    // wasted.
    if (const unsigned long next = XNextRequest(display_); next != flushed_before_) {
        XFlush(display_);
        flushed_before_ = XNextRequest(display_);
    }
    if (XEventsQueued(display_, QueuedAlready) > 0) return;
    // Before a pause, the free pages that the work since the last one left go back.
    const auto now = Clock::now();
    if (heap_trimmer_.on_sleep(now, deadline)) {
        // So does the code that the work ran once (the shader compiler, the start's own).
        static const std::string program = [] {
            std::error_code ec;
            return std::filesystem::read_symlink("/proc/self/exe", ec).string();
        }();
        const CodePagesReleased code =
            release_code_pages([](std::string_view path) { return code_run_in_bursts(path, program); });
        log()->debug("heap trimmed and {} KiB of code and read-only data unmapped in {} us", code.bytes / 1024,
                     std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - now).count());
    }
    if (const auto trim_at = heap_trimmer_.wake_at(now, deadline)) deadline = trim_at;
    if (deadline && *deadline <= Clock::now()) return;
    if (test_hook::on()) test_hook::sleeping(wakes_, updates_);
    sources_->wait_until(deadline);
    ++wakes_;
}

void Runner::loop() {
    // GLib's poll waits on the window's X connection, GTK's and WebKit's sources and a timer
    // for the next repaint or update; the window's events are read as soon as they come.
    sources_ = std::make_unique<LoopSources>(display_, [this] { poll_window_events(); });

    // Later events reach GLFW through the window-events source as soon as the connection has
    // any; here only those that Xlib took in while the frame asked it something.
    poll_window_events();
    while (true) {
        if (XEventsQueued(display_, QueuedAlready) > 0) poll_window_events();
        if (glfwWindowShouldClose(window_)) break;
        const auto now = Clock::now();
        const bool draw = draw_pending(now);
        if (draw || update_pending(now)) {
            run_frame(draw, now);
            if (glfwWindowShouldClose(window_)) break;
            continue;
        }
        block_until(next_deadline());
    }
}

// A new content scale or theme, taken at the start of a frame (never inside one, where the
// font atlas must not change); true when there was one, which the frame then shows.
bool Runner::apply_pending_changes() {
    bool changed = false;
    if (pending_scale_) {
        scale_ = *pending_scale_;
        pending_scale_.reset();
        glfwSetWindowSizeLimits(window_, clamp_to_int(options_.min_width * scale_),
                                clamp_to_int(options_.min_height * scale_), GLFW_DONT_CARE, GLFW_DONT_CARE);
        rebuild_fonts();
        changed = true;
    } else if (glyphs_pending()) {
        // Texts of the last frame need glyphs the atlas lacks: it drew them as the fallback.
        rebuild_fonts();
        changed = true;
    }
    if (theme_pending_) {
        apply_theme(*theme_pending_);
        theme_pending_.reset();
        changed = true;
    }
    return changed;
}

void Runner::run_frame(bool draw_due, Clock::time_point now) {
    ++updates_;
    heap_trimmer_.note_work();
    // Used up: the update declares again what it still waits for. A call of the update hook
    // from here on (while GTK runs below, or during the application's update) asks for the
    // next one, so nothing delivered after this point waits for other input.
    update_at_.reset();
    waker_->update.store(false);
    const bool repaint_due = repaint_at_ && *repaint_at_ <= now;
    if (repaint_due) {
        // Taken now, so drawn now (even in an update that came before the drawing gap was over).
        repaint_at_.reset();
        draw_due = true;
    }
    // A frame drawn only to settle counts down; anything else starts the count again.
    settle_only_ = draw_due && settle_ > 0 && incoming_.empty() && deferred_.empty() && !damaged_ &&
                   !waker_->pending.load() && !repaint_due && !pending_scale_ && !theme_pending_;
    if (apply_pending_changes()) draw_due = true;
    // What ImGui could not take last frame comes first, then what arrived since; the
    // application is offered the new events' clicks once, and takes each shortcut press
    // only when what came before it reaches ImGui.
    const std::size_t waiting = deferred_.size();
    frame_input_.start(std::exchange(deferred_, {}), incoming_.take(), &feed_);
    if (!frame_input_.empty()) draw_due = true;
    cursor_override_.reset();

    if (log()->should_log(spdlog::level::trace)) {
        log()->trace("frame: due {} input {} waiting {} damaged {} hook {} repaint {} settle {}", draw_due,
                     frame_input_.events().size(), waiting, damaged_, waker_->pending.load(), repaint_due, settle_);
    }
    // GTK and WebKit run while the loop waits. A frame that follows the loop's timer finds
    // nothing new there (the timer fires only when nothing else is ready); any other frame
    // first runs what is ready, so that the application sees the views' newest events.
    if (gtk_ready_ && !sources_->take_fired()) pump_gtk();
    const bool drawn_before = first_frame_logged_;
    Frame frame(context_, frame_input_, draw_due, *this);
    app_->update(frame);
    // After the update that followed the first frame (which made the first tabs' views):
    // the page's start never waits for the theme follower either.
    if (drawn_before) follow_theme();
    if (!frame.drawing()) {
        // Not drawn after all: nothing reached ImGui, so all of it waits.
        deferred_ = frame_input_.take();
    } else if (!first_frame_logged_ && measuring_frames_ < kMeasuringFrames && measuring_windows()) {
        // ImGui hides a window in the frame it first appears in, while it measures it: at
        // the start that frame would show none of the chrome, so it is not drawn (nor is the
        // software rasteriser's time spent on it). The next one comes at once, before GTK.
        ++measuring_frames_;
        ImGui::Render();
        damaged_ = true;
    } else {
        render();
        // Drawn again at once with the glyphs its texts asked for.
        if (glyphs_pending() || missing_glyphs_drawn(*ImGui::GetDrawData())) damaged_ = true;
        test_hook::frame_drawn(scale_);
        last_draw_ = Clock::now();
        if (!first_frame_logged_) {
            first_frame_logged_ = true;
            log()->debug("first frame drawn {:.0f} ms after exec", base::ms_since_exec());
            base::startup_step("first frame drawn");
            // Then GTK, before the update that makes the first tabs' views.
            start_gtk();
            // What the start allocated and freed (font rasterising, the atlas's copies,
            // parsing the profile's files) goes back to the system.
            malloc_trim(0);
            heap_trimmer_.trimmed(last_draw_);
        }
    }
}

void Runner::begin_imgui_frame(InputQueue& input) {
    // The renderer's own NewFrame is not called: it would make an RGBA copy of the atlas as
    // a texture of its own, where the atlas is uploaded here as one channel.
    if (font_texture_stale_ || !gl_objects_) upload_font_texture();
    font_texture_stale_ = false;
    gl_objects_ = true;
    // A repaint asked for since the update began (by a GTK signal while GTK ran, or by the
    // application's own update, such as a tab a page message opened) makes this frame more
    // than a settle frame: what it shows anew needs its own settle frames.
    const bool settle_only = settle_only_ && !waker_->pending.load() && !damaged_;
    waker_->pending.store(false);
    if (repaint_at_ && *repaint_at_ <= Clock::now()) repaint_at_.reset();
    damaged_ = false;
    settle_ = settle_only ? settle_ - 1 : kSettleFrames;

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
    feed_imgui(input);

    // Once the atlas is in the GL texture its pixels (and their RGBA copy) are not read
    // again: a rebuild for a new scale makes them anew.
    if (io.Fonts->TexPixelsAlpha8 || io.Fonts->TexPixelsRGBA32) io.Fonts->ClearTexData();
    ImGui::NewFrame();
}

// What ImGui cannot take now (or must not: what came after the frame's shortcut) waits.
void Runner::feed_imgui(const InputQueue& input) {
    const std::size_t applied = feed_.apply(input.for_imgui(), input.text_held());
    const auto events = input.events();
    deferred_.assign(events.begin() + static_cast<std::ptrdiff_t>(applied), events.end());
}

void Runner::render() {
    ImGui::Render();
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(window_, &fw, &fh);
    glViewport(0, 0, fw, fh);
    // The theme's panel fill, which the application's theme puts in ImGui's style.
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(bg.x, bg.y, bg.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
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
    XDefineCursor(display_, glfwGetX11Window(window_), x_cursors_->get(wanted));
}

}  // namespace sf::app::platform

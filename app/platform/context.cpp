// Context and Frame: what the application asks of the runner.
#include "platform/runner_internal.hpp"

#include "platform/window_manager.hpp"

namespace sf::app::platform {

NativeWindow Context::native_window() const { return runner_.native_window(); }
float Context::content_scale() const { return runner_.scale(); }
RepaintHook Context::repaint_hook() const { return runner_.repaint_hook(); }
RepaintHook Context::update_hook() const { return runner_.update_hook(); }
// An immediate repaint is a delayed one with zero delay, so both go through the runner's single
// scheduling call.
void Context::request_repaint() { runner_.request_repaint_after(Clock::duration::zero()); }
void Context::request_repaint_after(std::chrono::steady_clock::duration delay) { runner_.request_repaint_after(delay); }
void Context::request_update_after(std::chrono::steady_clock::duration delay) { runner_.request_update_after(delay); }
void Context::close() { runner_.close(); }
void Context::fail_start(StartError error) { runner_.fail_start(std::move(error)); }
void Context::set_maximized(bool maximized) { runner_.set_maximized(maximized); }
void Context::minimize() { runner_.minimize(); }
// Moves and resizes are both handed to the window manager: a move as a fixed code, a resize with
// its direction mapped to the manager's code.
void Context::start_move() { runner_.move_resize(kWindowManagerMove); }
void Context::begin_resize(ResizeDirection direction) { runner_.move_resize(window_manager_direction(direction)); }
void Context::set_title(std::string_view title) { runner_.set_title(title); }
void Context::set_cursor(Cursor cursor) { runner_.set_cursor(cursor); }
bool Context::focused() const { return runner_.focused(); }
bool Context::maximized() const { return runner_.maximized(); }
bool Context::fullscreen() const { return runner_.fullscreen(); }
Rect Context::outer_rect() const { return runner_.outer_rect(); }
ImVec2 Context::inner_size() const { return runner_.inner_size(); }
std::optional<Rect> Context::work_area(ImVec2 at) const { return runner_.work_area(at); }
std::optional<ImVec2> Context::pointer() const { return runner_.pointer(); }
void Context::install_fonts_and_theme(std::function<void(bool light)> apply_theme) {
    runner_.install_fonts_and_theme(std::move(apply_theme));
}
bool Context::light_theme() const { return runner_.light(); }

// The runner decides, given this frame's own draw_due_ value.
bool Frame::draw_due() const { return runner_.draw_due(draw_due_); }
// Begins the ImGui frame at most once per Frame; later calls return true without starting another.
bool Frame::begin_ui() {
    if (began_) return true;
    // When no draw is due nothing is begun, and the caller learns from false not to build its UI.
    if (!draw_due()) return false;
    // This frame's input_ is handed to the runner as the ImGui frame starts.
    runner_.begin_imgui_frame(input_);
    began_ = true;
    return true;
}
double Frame::time() const { return runner_.time(); }
bool Frame::chrome_shown() const { return runner_.chrome_shown(); }

}  // namespace sf::app::platform

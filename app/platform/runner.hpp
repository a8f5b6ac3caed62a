#pragma once
// The app runner: one native window (GLFW on X11) with an OpenGL context, Dear ImGui
// drawing the chrome, GTK initialised on the main thread and pumped by the loop, and the
// application object called once per frame.
//
// How an application plugs in:
//   - `run` creates the window hidden, initialises ImGui and the OpenGL renderer, then
//     calls the creator once with the `Context`. A creator that fails ends `run` with its
//     error before the window was ever mapped; otherwise the window is shown and the loop
//     starts. GTK starts right after the first frame is drawn (which waits for nothing of
//     it): the creator, and updates until then, make nothing of GTK's.
//   - The loop blocks in GLib's main context, with the window's X connection in its poll,
//     so GTK and WebKit callbacks run as soon as they are due. An idle window costs nothing:
//     the loop sleeps until input, a call of the repaint hook or the update hook, a repaint
//     request that is due or the earliest update the application asked for, and calls
//     `Application::update` only then. Only a frame with something to show is drawn (an
//     update the update hook woke is not, unless something else asks): input, a repaint
//     request that is due, a call of the repaint hook, a theme or scale change, an exposed
//     window, a focused text field's caret blinking, and two settle frames after any of
//     these (ImGui needs a frame or two for focus requests and new layouts). Before each `update` the
//     runner runs what became ready in GLib since the loop last waited (nothing, when the
//     loop woke for the frame's timer: the timer fires only when no other source is ready),
//     so the application sees the views' newest events; a repaint hook called then or
//     during `update` makes that same frame a drawn one. An
//     application that animates something (a spinner) asks for repaints while it does.
//     `update` does its non-drawing work every time and
//     calls `Frame::begin_ui()`, which starts an ImGui frame and returns true only when the
//     frame is drawn; the runner renders and presents it after `update` returns.
//   - Nothing polls: every producer of results calls the repaint hook when it delivers, and
//     work that falls due at a time (a save, a sync round) asks for an update then with
//     `request_update_after`. Such a request is used up by the next update, which declares
//     anew what it still waits for. A repaint request asks for a drawn frame (after a delay:
//     the shortest request wins).
//   - When the window closes (the close command, the window manager, or SIGTERM, SIGINT or
//     SIGHUP), `on_exit` runs once, then the application is destroyed, then the window.
//   - X errors never end the process: they are logged (GDK's own error traps still work).
//     The clipboard of ImGui goes through GTK (once it started).
// Sizes and positions are in logical points; the runner converts them to pixels once, with
// the content scale (fonts are rasterised at the pixel size, so text stays sharp).

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "sf/base/image.hpp"
#include "sf/base/repaint.hpp"
#include "platform/input.hpp"

struct _XDisplay;

namespace sf::app::platform {

// A request for a new drawn frame, callable from any thread; copies share the window.
using RepaintHook = base::RepaintHook;

struct WindowOptions {
    std::string title;
    std::string app_id;  // WM_CLASS (instance and class)
    float width = 1280;  // inner size, points
    float height = 800;
    std::optional<ImVec2> position;  // top-left corner, points; none: the window system decides
    float min_width = 480;
    float min_height = 320;
    bool decorated = false;
    std::optional<base::Image> icon;
};

enum class ResizeDirection { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

enum class Cursor {
    Default,
    Text,
    PointingHand,
    Grab,
    Grabbing,
    Move,
    NotAllowed,
    ResizeNorth,
    ResizeSouth,
    ResizeEast,
    ResizeWest,
    ResizeNorthEast,
    ResizeNorthWest,
    ResizeSouthEast,
    ResizeSouthWest,
    ResizeHorizontal,
    ResizeVertical,
};

// The native window pages are embedded in.
struct NativeWindow {
    _XDisplay* display = nullptr;  // the runner's X connection (GLFW's)
    unsigned long window = 0;      // the X window id
};

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
};

class Runner;

// The start-up error of an application: a context sentence and its cause.
struct StartError {
    std::string context;
    std::string cause;  // may be empty
    std::string message() const { return cause.empty() ? context : context + ": " + cause; }
};

// What the application can ask of the window and the loop, during creation and in every frame.
class Context {
public:
    explicit Context(Runner& runner) : runner_(runner) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    NativeWindow native_window() const;
    // Pixels per point.
    float content_scale() const;

    RepaintHook repaint_hook() const;
    // A request for an update that is drawn only when something else asks for it, callable
    // from any thread: for producers whose deliveries the application takes in without
    // showing anything (page messages answered to their pages); the application calls the
    // repaint hook itself during that update when what it took in changed the window.
    RepaintHook update_hook() const;
    void request_repaint();
    void request_repaint_after(std::chrono::steady_clock::duration delay);
    // An update within `delay`, drawn or not (the earliest request wins); each update's
    // requests replace those made before it.
    void request_update_after(std::chrono::steady_clock::duration delay);

    // Window commands.
    void close();
    // The start went on after the first frame (the pages' engine is made then) and failed
    // there: the window closes as by close(), and `run` returns the error.
    void fail_start(StartError error);
    void set_maximized(bool maximized);
    void minimize();
    // Hands the pointer to the window manager to move the window or resize it from an edge
    // (the primary button must be down); the button's release then goes to the window
    // manager, so the runner releases it in ImGui itself.
    void start_move();
    void begin_resize(ResizeDirection direction);
    void set_title(std::string_view title);
    // The pointer's shape for this frame, instead of the one ImGui asks for.
    void set_cursor(Cursor cursor);

    bool focused() const;
    bool maximized() const;
    bool fullscreen() const;
    // The window's rectangle on the screen, frame included when the window manager gives it
    // one, in points.
    Rect outer_rect() const;
    // The drawing area's size in points.
    ImVec2 inner_size() const;
    // The work area (the screen less the desktop's panels), in points, of the monitor that
    // holds `at` (a point on the screen, in points), else of the primary monitor; none when
    // the window system tells none.
    std::optional<Rect> work_area(ImVec2 at) const;
    // The pointer in the window, in points, when it is over the window's own area (not over
    // an embedded view).
    std::optional<ImVec2> pointer() const;

    // Installs the interface fonts and follows the desktop's dark or light preference (once,
    // from the application's constructor): `apply_theme(light)` runs now and, at the start
    // of a frame, whenever the preference changes; what it leaves in ImGui's style is what
    // the window shows (the window's background is the style's window fill). Never fails:
    // what cannot be had is logged and replaced.
    void install_fonts_and_theme(std::function<void(bool light)> apply_theme);
    // Whether the light visuals are in force.
    bool light_theme() const;

private:
    Runner& runner_;
};

class Frame {
public:
    Frame(Context& context, InputQueue& input, bool draw_due, Runner& runner)
        : context_(context), input_(input), draw_due_(draw_due), runner_(runner) {}
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    Context& context() { return context_; }
    // The events ImGui has yet to see: those it could not take in earlier frames, then those
    // that arrived since. Shortcuts take their presses here (InputQueue::take_shortcut),
    // each in its turn; a new click is offered to the application once.
    InputQueue& input() { return input_; }
    // Whether this frame will be drawn if the application asks now.
    bool draw_due() const;
    // Starts the ImGui frame when the frame is to be drawn (feeding ImGui what is left of
    // the input); returns false, and does nothing, when there is nothing to show. Call it
    // at most once, after the shortcuts and before drawing.
    bool begin_ui();
    bool drawing() const { return began_; }
    // Typed text (and what comes after it) waits for the next frame instead of reaching
    // ImGui in this one: a text field asked to take the keyboard takes it a frame later,
    // and letters typed in between would reach no field. Call it before the shortcuts are
    // taken (a shortcut typed after such letters waits for them).
    void hold_text_input() { input_.hold_text(); }
    // Seconds on the steady clock since the runner started.
    double time() const;
    // Whether a frame before this one showed the chrome (not only the windows ImGui hides
    // in the frame they first appear in, while it measures them).
    bool chrome_shown() const;

private:
    Context& context_;
    InputQueue& input_;
    bool draw_due_;
    bool began_ = false;
    Runner& runner_;
};

class Application {
public:
    virtual ~Application() = default;
    virtual void update(Frame& frame) = 0;
    // Once, when the window is closing, before the application is destroyed.
    virtual void on_exit(Context&) {}
};

using AppCreator = std::function<std::expected<std::unique_ptr<Application>, StartError>(Context&)>;

// Runs the window until it closes. Fails when the window cannot be made or the creator
// fails (nothing has been mapped then), or when the application ended its start with
// Context::fail_start.
std::expected<void, StartError> run(WindowOptions options, AppCreator creator);

}  // namespace sf::app::platform
